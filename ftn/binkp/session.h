// One binkp/1.1 session of the calling side: handshake, authentication, the batches in which both
// sides offer and acknowledge files, and the polite end of the connection.
//
// States and the events that move between them:
//   handshake  — our M_NUL lines (SYS, ZYZ, LOC, TIME, VER, OPT) and M_ADR went out; waiting for
//                the uplink's M_ADR. May send: nothing more. Left on M_ADR (→ auth), on M_ERR,
//                M_BSY, a data frame, the end of input or the frame time-out (→ shutdown).
//   auth       — the uplink's M_ADR named the configured uplink address (else → shutdown,
//                no password sent); M_PWD went out. May send: nothing more. Left on M_OK
//                (→ transfer) or as handshake.
//   transfer   — batches: each runs from our first offer until both M_EOBs have passed and
//                nothing is outstanding; then another batch follows (binkp/1.1, at most
//                maxBatches) or the session ends. Phases receiving / sending / finishing.
//                May send: M_FILE with data, M_EOB, M_GET, M_GOT, M_SKIP, M_ERR (before ending).
//   shutdown   — half-close, drain for at most drainTimeout, close. Sends nothing.
//   closed     — run() has returned its result.
//
// What is durable when a state is left:
//   - A received file is committed (fsync of file and directory, its spool row recorded by the
//     sink's callback) before its M_GOT goes out. The files that complete while the previous
//     group is being made durable form the next group (FileSpoolSink::commitGroup, at most
//     kGroupFiles files), and each group's M_GOTs go out in order once it is durable. A group
//     never waits for more files: a sender lets only a few files go unacknowledged before it
//     waits for our M_GOTs (binkd does), so a wait would stall it. The syncs run off the event
//     loop: frames keep being read and written to the next file meanwhile, and a lone file is
//     acknowledged as soon as it is durable. A complete file goes to the committer once the
//     frames read with its last data are handled: the uplink's next offer, which mostly comes
//     with them, is answered first. With an ND uplink the complete file is made durable as held
//     before its M_GOT (InboundFile::secureHeld: data synced, renamed to ".held", folder
//     synced) and becomes a spool file only on the sender's proof (its next M_FILE or M_EOB); a
//     session that ends first leaves it held and marked "kept" for the re-offer, and a crash
//     leaves it for the next exchange's reconciliation to commit.
//   - A file being received keeps its partial content whenever reception stops early.
//   - Our files are reported through onAcked (awaited) before anything else is offered; the
//     transport records the delivery, and in ND mode the ND status, there.
//
// Invariants:
//   1. At most one frame read is outstanding; a time-out never loses a frame.
//   2. At most one file is received and at most one is held at any time.
//   3. No log line carries the password or the CRAM response (M_PWD is logged as "***").
//   4. Two files of ours with the same wire name never share a batch; files keep their order
//      across batches (from the second file of a name on, the rest waits for the next batch).
//   5. Our file data is read only as the connection drains (FrameSender).
//   6. run() never throws; the connection is half-closed, drained and closed whatever the end.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "ftn/binkp/connection.h"
#include "ftn/binkp/cram.h"
#include "ftn/binkp/frame.h"
#include "ftn/binkp/frame_sender.h"
#include "ftn/binkp/outbound_file.h"

namespace lw {

class FileSpoolSink;
class InboundFile;

struct BinkpSessionConfig {
  QStringList addresses;  // our AKAs, sent in M_ADR
  QString password;       // "" when none
  QString uplinkAddress;  // must appear in the uplink's M_ADR; "" accepts any
  QString systemName = QStringLiteral("LarkwingZireze");
  QString sysopName;
  QString location;
  QString versionText;  // "<identity> binkp/1.1"
  std::chrono::milliseconds frameTimeout = std::chrono::seconds(300);
  int maxBatches = 4;
  std::chrono::milliseconds batchStartTimeout = std::chrono::seconds(30);
  bool ndMode = true;
  std::chrono::milliseconds getTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds lingerTimeout = std::chrono::seconds(2);
  std::chrono::milliseconds drainTimeout = std::chrono::seconds(5);
};

struct BinkpFailure {
  BinkpFailureKind kind = BinkpFailureKind::other;
  BinkpPhase phase = BinkpPhase::handshake;
  std::optional<QString> waitingFor;
  bool operator==(const BinkpFailure&) const = default;
};

struct BinkpSessionResult {
  BinkpOutcome outcome = BinkpOutcome::failed;
  BinkpAuth auth = BinkpAuth::none;
  bool passwordExposed = false;
  std::optional<QString> error;
  std::optional<BinkpFailure> failure;
  std::optional<QString> unprovenFile;
  bool ndStatusSkipped = false;
  bool ndSend = false;
  bool transferStarted = false;
  bool completed = false;
};

// No frame arrived within the wait.
class BinkpTimeoutError : public TimeoutError {
 public:
  BinkpTimeoutError(std::chrono::milliseconds waited, QString waitingFor);
  const QString& waitingFor() const { return _waitingFor; }
  const QString& text() const { return _text; }

 private:
  QString _waitingFor;
  QString _text;
};

class BinkpSession {
 public:
  using AckedCallback = std::function<QCoro::Task<bool>(const BinkpOutboundFile&, bool ndUnproven)>;
  using ProgressCallback = std::function<void(BinkpPhase)>;
  using LogCallback = std::function<void(BinkpLogLevel, const QString&)>;

  // `clock` and `timers` default to the wall clock and the event loop's timers.
  BinkpSession(BinkpSessionConfig config, BinkpConnection& connection, FileSpoolSink& sink,
               QList<BinkpOutboundFile> files, AckedCallback onAcked, ProgressCallback onProgress,
               LogCallback onLog, const Clock* clock = nullptr, TimerService* timers = nullptr);
  ~BinkpSession();
  BinkpSession(const BinkpSession&) = delete;
  BinkpSession& operator=(const BinkpSession&) = delete;

  // Runs the whole session once; never throws.
  QCoro::Task<BinkpSessionResult> run();
  BinkpPhase phase() const;

 private:
  struct IncomingTransfer {
    QString localName;
    QString wireName;
    qint64 size = 0;
    qint64 time = 0;
    std::unique_ptr<InboundFile> file;
    qint64 position = 0;
    qint64 held = 0;
    bool awaitingGrant = false;
    bool acked = false;  // ND: its M_GOT went out when it was held; the proof came since
  };
  struct FileOffer {
    QString wireName;
    QString name;
    QString localName;
    qint64 size = 0;
    qint64 time = 0;
    qint64 offset = 0;
    QString argument;
  };
  struct Batch {
    std::deque<BinkpOutboundFile> queue;
    bool hadTraffic = false;
    bool restart = false;
    // Files of ours were queued at its start (a restarted batch: files deferred from an earlier
    // one). Such a batch ends as the first one does: its failures are the session's.
    bool carriesOurs = false;
    int framesReceived = 0;
    bool eobSent = false;
    bool remoteEob = false;
    std::optional<BinkpOutboundFile> awaitingGet;
    std::unique_ptr<IncomingTransfer> inbound;
  };
  struct BoundExpired {};
  // Stops a wait's timer on every way out of the reader.
  struct TimerGuard {
    TimerGuard(TimerService& service, TimerId timer) : timers(service), id(timer) {}
    TimerGuard(const TimerGuard&) = delete;
    TimerGuard& operator=(const TimerGuard&) = delete;
    ~TimerGuard() { timers.cancel(id); }
    TimerService& timers;
    TimerId id;
  };
  using HandlerResult = std::optional<BinkpSessionResult>;

  // Checks invariants 2 and 4 and the bookkeeping of our offers (debug builds).
  void assertInvariants() const;
  // Input and the frame reader.
  void onChunk(QByteArray chunk);
  void wake();
  QCoro::Task<std::optional<BinkpFrame>> next(QString waitingFor,
                                              std::optional<std::chrono::milliseconds> within = {});
  // Sending.
  void send(const CommandFrame& frame);
  void streamFrom(const BinkpOutboundFile& file, qint64 offset);
  void log(BinkpLogLevel level, const QString& text);
  BinkpSessionResult result(BinkpOutcome outcome, std::optional<QString> error = {},
                            BinkpFailureKind kind = BinkpFailureKind::other,
                            std::optional<QString> waitingFor = {});
  BinkpSessionResult resultFromError(std::exception_ptr error);
  // Handshake.
  QCoro::Task<std::optional<BinkpSessionResult>> handshake();
  QString passwordResponse();
  void handleNul(const QString& argument);
  bool ndSend() const;
  QCoro::Task<void> gracefulShutdown();
  // Transfer.
  QCoro::Task<BinkpSessionResult> transferLoop();
  QCoro::Task<bool> peerOpensRound();
  QString waitingFor(const Batch& batch) const;
  BinkpPhase transferPhaseOf(const Batch& batch) const;
  bool batchOver(const Batch& batch) const;
  // Files of ours still to offer, or offered and not answered.
  bool oursOutstanding(const Batch& batch) const;
  // A restarted batch without files of ours: an error or a stop of the uplink there ends the
  // session clean.
  static bool endsClean(const Batch& batch) { return batch.restart && !batch.carriesOurs; }
  void offerNext(Batch& batch);
  void sendEob(Batch& batch);
  void armGetTimer(Batch& batch, const BinkpOutboundFile& file);
  void cancelGetTimer();
  // The uplink answered our file of that name (M_GOT or M_SKIP).
  void settled(const QString& name);
  QCoro::Task<HandlerResult> onMGot(Batch& batch, const QString& argument);
  QCoro::Task<HandlerResult> onMSkip(Batch& batch, const QString& argument);
  void onMGet(Batch& batch, const QString& argument);
  QCoro::Task<void> onMEob(Batch& batch);
  QCoro::Task<HandlerResult> onRemoteStop(Batch& batch, const CommandFrame& frame);
  QCoro::Task<void> endEarly(Batch& batch);
  bool withdrawsInbound(const QString& argument, const QString& name, const Batch& batch) const;
  // Reception.
  QCoro::Task<void> onMFile(Batch& batch, const QString& argument);
  QCoro::Task<HandlerResult> onData(Batch& batch, const DataFrame& frame);
  // `fields`: the argument's blank-separated fields.
  std::optional<FileOffer> parseOffer(const QString& argument, const QStringList& fields);
  QCoro::Task<void> beginFile(Batch& batch, const FileOffer& offer);
  QCoro::Task<void> finishCurrent(Batch& batch);
  QCoro::Task<void> commitHeld();
  QCoro::Task<void> abortHeld();
  // Starts the group committer when files wait for it and it is not running.
  void startCommitter();
  // Commits the waiting files group by group, each group's M_GOTs in order once it is durable,
  // until none waits; a failure is kept for the frame reader to report.
  QCoro::Task<void> runCommitter();
  // Waits until the committer has committed every waiting file; rethrows its failure.
  QCoro::Task<void> drainCommits();
  // The same on the way out of a session: failures are only logged, files of ours proven by the
  // sender (ND) still go in, and the files nobody acknowledged stay complete in ".partial".
  QCoro::Task<void> settleCommits();
  bool commitsOutstanding() const { return _committerBusy || !_sealed.empty(); }
  // A file of that offer is complete and not yet committed.
  bool sealedHas(const QString& wireName, qint64 size, qint64 time) const;
  QCoro::Task<void> abortCurrent(Batch& batch);
  static QString offerKey(const QString& wireName, qint64 size, qint64 time);
  static QString fileArgument(const QString& name, qint64 size, qint64 time);

  BinkpSessionConfig _config;
  BinkpConnection& _connection;
  FileSpoolSink& _sink;
  QList<BinkpOutboundFile> _files;
  AckedCallback _onAcked;
  ProgressCallback _onProgress;
  LogCallback _onLog;
  const Clock& _clock;
  std::unique_ptr<TimerService> _ownTimers;
  TimerService& _timers;
  std::unique_ptr<QObject> _context;  // posted wake-ups die with the session
  FrameSender _sender;

  // Learned from the uplink.
  std::optional<QString> _remoteSystem;
  std::optional<QString> _remoteVersion;
  int _major = 1;
  int _minor = 0;
  QStringList _remoteAddresses;
  std::optional<CramChallenge> _cram;
  bool _nrMode = false;
  bool _remoteNd = false;
  bool _remoteNda = false;
  BinkpAuth _auth = BinkpAuth::none;
  bool _passwordExposed = false;
  std::optional<BinkpPhase> _failurePhase;

  // Input (1).
  FrameDecoder _decoder;
  std::deque<BinkpFrame> _incoming;
  qint64 _incomingBytes = 0;
  bool _inputEnded = false;
  std::optional<QString> _inputError;
  std::exception_ptr _decodeError;
  std::optional<BinkpFrame> _pushedBack;
  std::optional<Completer<>> _waiter;

  // Transfer.
  std::unique_ptr<Batch> _batch;            // the current (or last) batch
  std::deque<BinkpOutboundFile> _deferred;  // 4
  bool _transferStarted = false;
  bool _restartRound = false;
  int _batchesDone = 0;
  int _batchCommands = 0;
  QHash<QString, BinkpOutboundFile> _offered;
  QSet<QString> _pendingAcks;
  QSet<QString> _streamed;
  QHash<QString, int> _getCounts;
  TimerId _getTimer = 0;
  std::optional<QString> _unprovenFile;
  int _unprovenBatch = 0;  // the batch (0 = the first) in which it was acknowledged
  bool _ndStatusSkipped = false;
  bool _completed = false;

  // Reception (2).
  std::unique_ptr<IncomingTransfer> _heldInbound;
  // Complete files (their data syncs on their way) waiting for the next group, and the group
  // being made durable; files proven by an ND sender go the same way without a second M_GOT.
  std::vector<std::unique_ptr<IncomingTransfer>> _sealed;
  std::vector<std::unique_ptr<IncomingTransfer>> _committing;
  bool _committerBusy = false;
  std::exception_ptr _commitError;
  bool _commitErrorRaised = false;
  std::optional<Completer<>> _committerIdle;
  // The most files one group commits.
  static constexpr std::size_t kGroupFiles = 64;
  QSet<QString> _receivedKeys;
  QSet<QString> _resumeRequested;
  std::optional<QString> _ackedWithoutTransfer;
};

}  // namespace lw
