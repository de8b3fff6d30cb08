/*
 * Runs one binkp exchange with an FTN uplink and reports it as a stream of sync events. Each
 * listener of sync() gets its own Exchange, whose run() drives body(): load the spool and the send
 * plan, dial, hold the session, account for what was acknowledged, then toss what arrived. The
 * session calls back into the exchange while it runs, and those callbacks update the same plan,
 * acknowledged rows and ND status that the later steps read. A cancel can come at any suspension,
 * so the steps test `cancelled` after their long waits, and push() drops events from then on.
 * Order matters throughout: earlier acknowledgements are settled before the plan is loaded, and
 * the ND status is settled before the toss.
 */
#include "ftn/ftn_transport.h"

#include <QDir>
#include <QMetaObject>
#include <QObject>
#include <QRandomGenerator>
#include <QTcpSocket>

#include "core/compose/compose_template.h"
#include "core/model/ftn_address.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/private_files.h"
#include "core/runtime/uncaught.h"
#include "ftn/binkp/session.h"
#include "ftn/binkp/tcp_connection.h"
#include "ftn/ftn_send_queue.h"
#include "ftn/nd_status_store.h"
#include "ftn/outbound_spool.h"
#include "ftn/spool_tosser.h"

namespace lw {

namespace {
namespace ftn_transport_detail {

SyncPhase syncPhaseOf(BinkpPhase phase) {
  switch (phase) {
    case BinkpPhase::handshake:
      return SyncPhase::handshake;
    case BinkpPhase::auth:
      return SyncPhase::authenticating;
    case BinkpPhase::receiving:
      return SyncPhase::receiving;
    case BinkpPhase::sending:
      return SyncPhase::sending;
    case BinkpPhase::finishing:
      return SyncPhase::finishing;
  }
  // Reached only by a value outside the enumerators; leaving out a default label lets the compiler
  // warn when a new phase has no case.
  return SyncPhase::handshake;
}

SyncLogLevel syncLevelOf(BinkpLogLevel level) {
  switch (level) {
    case BinkpLogLevel::debug:
      return SyncLogLevel::debug;
    case BinkpLogLevel::info:
      return SyncLogLevel::info;
    case BinkpLogLevel::warning:
      return SyncLogLevel::warning;
    case BinkpLogLevel::error:
      return SyncLogLevel::error;
  }
  return SyncLogLevel::info;
}

SyncFailureKind syncKindOf(BinkpFailureKind kind) {
  switch (kind) {
    case BinkpFailureKind::remoteBusy:
      return SyncFailureKind::remoteBusy;
    case BinkpFailureKind::authRejected:
      return SyncFailureKind::authRejected;
    case BinkpFailureKind::remoteError:
      return SyncFailureKind::remoteError;
    case BinkpFailureKind::protocolTimeout:
      return SyncFailureKind::protocolTimeout;
    case BinkpFailureKind::connectionClosed:
      return SyncFailureKind::connectionClosed;
    case BinkpFailureKind::protocolViolation:
      return SyncFailureKind::protocolViolation;
    case BinkpFailureKind::other:
      return SyncFailureKind::other;
  }
  return SyncFailureKind::other;
}

AuthMechanism mechanismOf(BinkpAuth auth) {
  switch (auth) {
    case BinkpAuth::none:
      return AuthMechanism::none;
    case BinkpAuth::plain:
      return AuthMechanism::plain;
    case BinkpAuth::cramMd5:
      return AuthMechanism::cramMd5;
    case BinkpAuth::cramSha1:
      return AuthMechanism::cramSha1;
  }
  return AuthMechanism::none;
}

// Format, state and argument errors are faults of the program or its input; anything else is
// taken as a fault of the storage (database, files).
SyncFailureKind escapedKindOf(std::exception_ptr error) {
  // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null;
  // run() calls this only after it has caught something.
  try {
    std::rethrow_exception(error);
  } catch (const FormatError&) {
    return SyncFailureKind::other;
  } catch (const StateError&) {
    return SyncFailureKind::other;
  } catch (const ArgumentError&) {
    return SyncFailureKind::other;
  } catch (...) {
    return SyncFailureKind::storage;
  }
}

// Appends the default domain only where the address has none: a formatted text of 2:5020/1 becomes
// 2:5020/1@fidonet, while an address with a domain keeps its own.
QString withDomain(const FtnAddress& address) {
  const QString text = address.format();
  return address.domain() ? text : text + QStringLiteral("@fidonet");
}

}  // namespace ftn_transport_detail
}  // namespace

// The primary address comes first and the akas follow in their configured order. A server without
// an identity gives an empty list.
QStringList ftnWireAddresses(const ServerConfig& server) {
  QStringList out;
  if (!server.identity()) return out;
  out.append(ftn_transport_detail::withDomain(server.identity()->primary()));
  for (const FtnAddress& aka : server.identity()->akas())
    out.append(ftn_transport_detail::withDomain(aka));
  return out;
}

// ---- The toss port of the program ---------------------------------------------------------------

class SpoolTosserPort::Store : public SpoolTossStore {
 public:
  // Adapts the two repositories to the interface the tosser works on. Only references are kept, so
  // both repositories must outlive the port.
  Store(GroupRepository& groups, SpoolRepository& spool) : _groups(groups), _spool(spool) {}
  QCoro::Task<QList<Group>> serverGroups(qint64 serverId) override {
    co_return co_await _groups.getByServer(serverId);
  }
  QCoro::Task<QList<SpoolEntry>> pendingToss(qint64 serverId) override {
    co_return co_await _spool.pendingToss(serverId);
  }
  QCoro::Task<> markTossed(qint64 entryId, QDateTime at) override {
    co_await _spool.markTossed(entryId, at);
  }
  QCoro::Task<> markQuarantined(qint64 entryId, QString diagnostics) override {
    co_await _spool.markQuarantined(entryId, diagnostics);
  }
  QCoro::Task<> markKind(qint64 entryId, SpoolFileKind kind) override {
    co_await _spool.markKind(entryId, kind);
  }

 private:
  GroupRepository& _groups;
  SpoolRepository& _spool;
};

// The tosser is built on *_store, and members are initialised in the order the class declares
// them, not in the order written here, so _store has to be declared ahead of _tosser.
SpoolTosserPort::SpoolTosserPort(GroupRepository& groups, SpoolRepository& spool,
                                 const Clock& clock)
    : _store(std::make_unique<Store>(groups, spool)),
      _tosser(std::make_unique<FtnSpoolTosser>(*_store, clock)) {}

// Defined here because Store is a complete type only in this source, and a unique_ptr can destroy
// only a complete type.
SpoolTosserPort::~SpoolTosserPort() = default;

EventStream<SyncEvent> SpoolTosserPort::tossPending(ServerConfig server, QString spoolDir) {
  return _tosser->tossPending(std::move(server), std::move(spoolDir));
}

// ---- One exchange ---------------------------------------------------------------------------------

struct FtnTransport::Exchange {
  // The exchange's connection: the TCP connection, and a way to end a session that the listener
  // cancelled (a closed TCP connection reports nothing to the session, which would wait for its
  // frame time-out): cancel() closes it and hands the session an input error on the next turn.
  class Connection : public BinkpConnection {
   public:
    explicit Connection(std::unique_ptr<TcpBinkpConnection> inner) : _inner(std::move(inner)) {}

    // Keeps one copy of the listener for cancel() and hands the inner connection another whose end
    // and error callbacks first set _inputEnded. That flag is how cancel() knows that the session
    // has already been told. The other callbacks reach the inner connection unchanged.
    void setListener(Listener listener) override {
      _listener = listener;
      Listener forwarded = std::move(listener);
      forwarded.onEnd = [this] {
        _inputEnded = true;
        if (_listener.onEnd) _listener.onEnd();
      };
      forwarded.onError = [this](QString error) {
        _inputEnded = true;
        if (_listener.onError) _listener.onError(std::move(error));
      };
      _inner->setListener(std::move(forwarded));
    }
    void setInputPaused(bool paused) override { _inner->setInputPaused(paused); }
    void send(const QByteArray& bytes) override {
      // Output after a cancel is dropped, and bytesToWrite() then reports 0, so nobody waits for a
      // buffer that will not be sent.
      if (!_cancelled) _inner->send(bytes);
    }
    qint64 bytesToWrite() const override { return _cancelled ? 0 : _inner->bytesToWrite(); }
    QCoro::Task<void> shutdownSend() override { return _inner->shutdownSend(); }
    QCoro::Task<void> close() override { return _inner->close(); }
    QString remote() const { return _inner->remote(); }

    void cancel() {
      if (_cancelled) return;
      _cancelled = true;
      // The pointer is a parameter, not a capture: a coroutine copies its parameters into its
      // frame, while captures live in the lambda object, which is gone once cancel() returns. A
      // failure to close is swallowed because the exchange has no listener left to tell.
      auto closing = [](TcpBinkpConnection* c) -> QCoro::Task<> {
        try {
          co_await c->close();
        } catch (...) {}
      };
      detach(closing(_inner.get()), QStringLiteral("closing a cancelled FTN exchange"));
      QMetaObject::invokeMethod(
          &_context,
          [this] {
            // The inner connection may have reported its end between cancel() and this turn; the
            // session must not hear of a second end.
            if (_inputEnded) return;
            _inputEnded = true;
            if (_listener.onError) _listener.onError(QStringLiteral("the exchange was cancelled"));
          },
          Qt::QueuedConnection);
    }

   private:
    std::unique_ptr<TcpBinkpConnection> _inner;
    Listener _listener;
    QObject _context;  // queued calls die with the connection
    bool _cancelled = false;
    bool _inputEnded = false;
  };

  // Where the exchange stands, kept for error reports: run() puts `name` at the head of the
  // message and `phase` into the failure. Each step therefore sets its name before doing anything
  // that can throw.
  struct Step {
    QString name = QStringLiteral("setup");
    SyncPhase phase = SyncPhase::connecting;
  };

  FtnTransportPorts ports;
  FtnTransportSettings settings;
  ServerConfig server;
  SyncState state;
  StreamSink<SyncEvent> sink;
  FtnSendQueue queue;

  Step step;
  QString spoolDir;
  QString sessionId;
  std::unique_ptr<FileSpoolSink> spoolSink;
  std::unique_ptr<NdStatusStore> ndStore;
  std::optional<NdStatus> status;  // pending from the last session (and not dropped)
  // Spool rows the uplink has acknowledged: filled from the last session's ND status, then passed
  // to markGroupAcked(), which adds to it during this one.
  QSet<qint64> acked;
  // Must not be reordered or shortened while the session runs, because each offered file refers to
  // its item by position.
  FtnSendPlan plan;
  std::optional<QString> dialPlan;
  // A member and not a local of body(), so that onCancel() can reach it.
  std::unique_ptr<Connection> connection;
  // True only around session.run(); outside that span a cancel leaves the connection alone.
  bool sessionRunning = false;
  bool channelClosed = false;
  qint64 lastProgressAt = 0;
  std::optional<SyncPhase> lastProgressPhase;
  bool trusted = false;
  std::optional<Subscription<SyncEvent>> toss;
  // Lets tossAll() wait for the end of an event stream; completed by the stream's end or by
  // onCancel(), failed by the stream's error.
  std::optional<Completer<void>> tossFinished;
  qint64 tossCount = 0;
  bool cancelled = false;

  Exchange(FtnTransportPorts p, FtnTransportSettings s, ServerConfig c, SyncState st,
           StreamSink<SyncEvent> out)
      : ports(p),
        settings(std::move(s)),
        server(std::move(c)),
        state(std::move(st)),
        sink(std::move(out)),
        queue(p.spool, p.clock) {}

  // The one gate to the sink for events: after a cancel they vanish here, so callers need no test
  // of their own.
  void push(SyncEvent event) {
    if (!cancelled) sink.add(std::move(event));
  }
  void log(SyncLogLevel level, QString text) { push(SyncLog{level, std::move(text)}); }
  // From the session's callbacks: nothing once the session has ended.
  void channel(SyncEvent event) {
    if (!channelClosed) push(std::move(event));
  }
  quint16 port() const { return quint16(server.port().value_or(FtnTransport::kDefaultPort)); }
  // Ends the stream: the completion event is pushed first, since nothing can follow the close. The
  // transport data goes back just as it came in, because the exchange only reads `state`.
  void complete(SyncResult result) {
    result.transportData = state.transportData();
    push(SyncCompleted{std::move(result), 0, std::nullopt});
    if (!cancelled) sink.close();
  }
  void completeFailed(QStringList errors, std::optional<SyncFailure> failure) {
    SyncResult r;
    r.ok = false;
    r.errors = std::move(errors);
    r.failure = std::move(failure);
    complete(std::move(r));
  }

  // The flag is set first, so whatever the following calls set off can no longer reach the sink.
  // Completing tossFinished releases tossAll(), which would otherwise wait on a cancelled
  // subscription, and cancelling the connection releases a running session. A cancel while loading
  // or dialling interrupts nothing; body() notices it when that wait returns.
  void onCancel() {
    cancelled = true;
    if (toss) toss->cancel();
    if (tossFinished) tossFinished->complete();
    if (sessionRunning && connection) connection->cancel();
  }

  // ---- Callbacks of the session and the sink ----

  void onProgress(BinkpPhase binkpPhase) {
    // Updated before either early return, so that a later failure names the true phase even when
    // its progress event was held back.
    step.phase = ftn_transport_detail::syncPhaseOf(binkpPhase);
    if (channelClosed) return;
    const qint64 now = ports.clock.nowMillis();
    // A change of phase passes at once, while repeats of one phase pass at most once a second: a
    // repeat after 400 ms is dropped, one after 1000 ms goes out.
    if (lastProgressPhase == step.phase && now - lastProgressAt < 1000) return;
    lastProgressAt = now;
    lastProgressPhase = step.phase;
    channel(SyncProgress{step.phase, std::nullopt, std::nullopt});
  }

  // Turns the acknowledgement of one file into spool changes. The ND status offer and a position
  // outside the plan stand for no queued item, so they are accepted without touching the spool.
  // False is returned only when the proof for an unproven file could not be kept, and then its
  // entries stay unmarked.
  QCoro::Task<bool> onAcked(BinkpOutboundFile file, bool ndUnproven) {
    // The item the acknowledged file was made from, never one found by its wire name: two
    // attach groups may each carry a file of one name.
    if (file.ndStatus || file.item < 0 || file.item >= plan.items.size()) co_return true;
    // A copy, so the coroutine has its own item across the waits below.
    const OutboundSendItem item = plan.items[file.item];
    // This has to come before the delivery: markDelivered() deletes the files of the item, and
    // keepUnproven() still has to copy the bytes from them.
    if (ndUnproven && !keepUnproven(file, item)) {
      channel(SyncLog{SyncLogLevel::error,
                      QStringLiteral("cannot write the ND status file for ") + file.name +
                          QStringLiteral(" — the session is ended and the file stays queued")});
      co_return false;
    }
    // A loose item is delivered at once with all its entries; merged packets can stand for
    // several, hence the count in the log line. An attach group has to wait for its other members.
    if (!item.groupId()) {
      const qint64 n = co_await queue.markDelivered(item, spoolDir);
      channel(SyncLog{SyncLogLevel::info, n == 1 ? QStringLiteral("delivered ") + item.name
                                                 : QStringLiteral("delivered ") + item.name +
                                                       QStringLiteral(" (") + QString::number(n) +
                                                       QStringLiteral(" messages)")});
    } else {
      const qint64 n = co_await queue.markGroupAcked(item, spoolDir, acked);
      if (n == 0)
        channel(
            SyncLog{SyncLogLevel::info, QStringLiteral("acknowledged ") + item.name +
                                            QStringLiteral(" — its attach group is still open")});
    }
    co_return true;
  }

  // The ND status of a file acknowledged without proof, and a copy of its bytes so that it can be
  // sent again if the uplink turns out not to hold it. An earlier copy goes first: the status on
  // disk never names bytes of another file.
  bool keepUnproven(const BinkpOutboundFile& file, const OutboundSendItem& item) {
    if (QFile::exists(ndStore->copyPath()) && !QFile::remove(ndStore->copyPath())) return false;
    const NdStatus fresh(NdStatus::Fields{file.name, file.size(), file.time, item.entryIds(), 0});
    if (!ndStore->save(fresh)) return false;
    // An item on disk is copied from its file, one in memory from its bytes.
    return item.path ? ndStore->keepCopyOf(*item.path) : ndStore->keepCopy(item.bytes);
  }

  QCoro::Task<void> onReceived(ReceivedSpoolFile file) {
    SpoolEntry entry = receivedEntry(file);
    auto upserting = ports.spool.upsert(std::move(entry));
    co_await upserting;
  }

  // One transaction for a group of received files.
  QCoro::Task<void> onReceivedGroup(QList<ReceivedSpoolFile> files) {
    QList<SpoolEntry> entries;
    for (const ReceivedSpoolFile& file : files) entries.append(receivedEntry(file));
    co_await ports.spool.insertAll(std::move(entries));
  }

  SpoolEntry receivedEntry(const ReceivedSpoolFile& file) {
    SpoolEntry::Fields f;
    f.serverId = server.id();
    f.direction = SpoolDirection::inbound;
    f.filename = file.name;
    // The wire name is recorded only where the file was stored under a different name; otherwise
    // the field stays unset.
    if (file.wireName != file.name) f.wireName = file.wireName;
    f.sizeBytes = file.size;
    f.receivedAt = ports.clock.now();
    f.ackedAt = f.receivedAt;
    f.status = SpoolStatus::received;
    f.sessionId = sessionId;
    return SpoolEntry(f);
  }

  // Matches on the stored name, and only among inbound entries still in the received state, so an
  // older entry of the same name that has moved on to another state does not count as the record
  // of this file.
  QCoro::Task<QList<SpoolEntry>> recordsOf(ReceivedSpoolFile file) {
    const QList<SpoolEntry> all = co_await ports.spool.getByServer(server.id());
    QList<SpoolEntry> out;
    for (const SpoolEntry& e : all)
      if (e.direction() == SpoolDirection::inbound && e.status() == SpoolStatus::received &&
          e.filename() == file.name)
        out.append(e);
    co_return out;
  }

  // Lets the sink ask whether a file has a row and take that row back. Both go through
  // recordsOf(), so after forget() has removed every match, isRecorded() answers false. The
  // lambdas use `this`, so the ledger must not outlive the exchange.
  FileSpoolSink::Ledger ledger() {
    FileSpoolSink::Ledger l;
    l.isRecorded = [this](ReceivedSpoolFile file) -> QCoro::Task<bool> {
      const QList<SpoolEntry> records = co_await recordsOf(file);
      co_return !records.isEmpty();
    };
    l.forget = [this](ReceivedSpoolFile file) -> QCoro::Task<void> {
      const QList<SpoolEntry> records = co_await recordsOf(file);
      for (const SpoolEntry& e : records) co_await ports.spool.remove(e.id());
    };
    return l;
  }

  // ---- The steps ----

  QCoro::Task<QString> sessionPassword() {
    // A non-empty password in the server configuration wins; an empty one counts as absent. Next
    // comes the secret store, if there is one, and last an empty string.
    if (server.password() && !server.password()->isEmpty()) co_return *server.password();
    if (!ports.secrets) co_return QString();
    const QString key = serverSessionSecretKey(server.id());
    const std::optional<QString> stored = co_await ports.secrets->read(key);
    co_return stored.value_or(QString());
  }

  QCoro::Task<QList<BinkpOutboundFile>> loadQueue() {
    // Prepares all that the session needs from disk and database, in a fixed order: reconcile
    // received files, settle the rows of the last ND status, load the plan, and only then build
    // the offers.
    step.name = QStringLiteral("loading the outbound queue");
    spoolDir = settings.spoolRoot + u'/' + spoolServerDirName(server.id());
    if (!makePrivateFolders(spoolDir))
      throw SpoolFileError(QStringLiteral("cannot create the spool directory ") + spoolDir);
    sessionId = FtnTransport::newSessionId();
    FileSpoolSink::FreeSpaceProbe probe = settings.freeSpace;
    // The sink gets a callable probe in any case; this one answers that the free space is not
    // known.
    if (!probe) probe = [](const QString&) { return std::optional<qint64>(); };
    spoolSink = std::make_unique<FileSpoolSink>(
        spoolDir, probe, [this](ReceivedSpoolFile f) { return onReceived(std::move(f)); },
        &ports.clock, ledger());
    spoolSink->setGroupCallback(
        [this](QList<ReceivedSpoolFile> files) { return onReceivedGroup(std::move(files)); });
    const FileSpoolSink::Reconciled reconciled = co_await spoolSink->reconcile();
    for (const QString& name : reconciled.recorded)
      log(SyncLogLevel::info,
          QStringLiteral("recorded ") + name +
              QStringLiteral(" — its reception was cut short in an earlier exchange"));
    for (const QString& name : reconciled.recovered)
      log(SyncLogLevel::info,
          QStringLiteral("recovered ") + name + QStringLiteral(" received before a restart"));
    ndStore = std::make_unique<NdStatusStore>(spoolDir);
    status = ndStore->load();
    if (status) {
      // Acknowledgements of the last session count towards the groups of this one. If a group's
      // pending rows are 11 and 12 and the status names 11, the acknowledgement of 12 delivers the
      // group.
      acked = QSet<qint64>(status->rows().begin(), status->rows().end());
      if (!status->rows().isEmpty()) {
        const QList<qint64> rows = status->rows();
        // Before queue.load(), so that loose rows the uplink has already acknowledged are settled
        // and not planned for sending again.
        const qint64 n = co_await queue.markDeliveredRows(server, rows, spoolDir);
        if (n > 0)
          log(SyncLogLevel::info, QStringLiteral("ND status ") + status->name() +
                                      QStringLiteral(": ") + QString::number(n) +
                                      QStringLiteral(" queued message(s) were already acknowledged "
                                                     "last session — marked delivered"));
      }
    }
    const QString dir = spoolDir;
    plan = co_await queue.load(server, dir, server.packBundles());
    for (const SyncLog& line : plan.log) push(line);
    // Otherwise two different files would be offered under one name in the same session. The
    // queued file wins, and the status is dropped both on disk and in memory.
    if (status && !plan.byName(status->name()).isEmpty()) {
      log(SyncLogLevel::warning, QStringLiteral("ND status ") + status->name() +
                                     QStringLiteral(" collides with a queued file — dropped"));
      ndStore->clear();
      status.reset();
    }
    QList<BinkpOutboundFile> files;
    // The pending status is offered ahead of the plan items. Its length comes from the status, not
    // from the kept copy, and ndStatus makes onAcked() leave the spool alone.
    if (status) {
      BinkpOutboundFile f;
      f.name = status->name();
      f.ndStatus = true;
      f.length = status->size();
      f.time = status->timestamp();
      f.path = ndStore->copyFor(status->size());
      files.append(f);
      log(SyncLogLevel::info, QStringLiteral("re-offering ND status ") + status->name() +
                                  QStringLiteral(" (") + QString::number(status->size()) +
                                  QStringLiteral(" bytes) so the remote can commit its held copy"));
    }
    for (qsizetype i = 0; i < plan.items.size(); ++i) {
      const OutboundSendItem& item = plan.items[i];
      BinkpOutboundFile f;
      f.name = item.name;
      f.time = item.timestamp;
      // The link from an acknowledgement back to its plan item; names cannot serve, as two groups
      // may share one.
      f.item = i;
      if (item.path) {
        f.path = item.path;
        f.length = item.size;
      } else {
        f.bytes = item.bytes;
      }
      files.append(f);
    }
    co_return files;
  }

  QCoro::Task<void> run() {
    // The exception is carried out of the handler, so the cleanup and the report below run in one
    // place whichever step failed.
    std::exception_ptr escaped;
    try {
      co_await body();
    } catch (...) {
      escaped = std::current_exception();
    }
    // Covers every way out of body(), including those that never reached the session, so a late
    // callback stays silent.
    channelClosed = true;
    // After a cancel even a real error is dropped, since nobody listens any more.
    if (!escaped || cancelled) co_return;
    // With the step name "tossing", for example, the text reads "tossing failed: " followed by the
    // exception's own text.
    const QString message = step.name + QStringLiteral(" failed: ") + exceptionText(escaped);
    push(SyncError{message, escaped});
    completeFailed({message},
                   SyncFailure(ftn_transport_detail::escapedKindOf(escaped), step.phase, message));
  }

  QCoro::Task<void> body() {
    push(SyncProgress{SyncPhase::connecting, std::nullopt, std::nullopt});
    log(SyncLogLevel::info, QStringLiteral("connecting to ") + hostPort(server.host(), port()));
    const QList<BinkpOutboundFile> files = co_await loadQueue();
    if (cancelled) co_return;

    step.name = QStringLiteral("connecting");
    DialRequest request;
    request.host = server.host();
    request.port = port();
    request.policy = server.addressFamily();
    request.timeout = settings.connectTimeout;
    request.tls = DialTls::none;
    request.noDelay = true;
    // Only stored here and logged once dial() is over, so the plan shows up in the log of a failed
    // connection too, ahead of the error.
    request.onPlan = [this](const DialPlan& p) { dialPlan = p.describe(); };
    std::unique_ptr<QTcpSocket> socket;
    std::exception_ptr connectError;
    // Caught here and not left to run(), whose escapedKindOf() would file an ordinary network
    // error under storage. classifyConnectError() picks the kind instead, and the phase stays
    // connecting.
    try {
      socket = co_await dial(request, ports.dialServices);
    } catch (...) {
      connectError = std::current_exception();
    }
    if (cancelled) co_return;
    if (dialPlan) log(SyncLogLevel::info, *dialPlan);
    if (connectError) {
      const QString text = exceptionText(connectError);
      const QString detail = QStringLiteral("connect failed: ") + text;
      push(SyncError{
          QStringLiteral("connect to ") + server.host() + QStringLiteral(" failed: ") + text,
          connectError});
      completeFailed(
          {detail}, SyncFailure(classifyConnectError(connectError), SyncPhase::connecting, detail));
      co_return;
    }
    connection =
        std::make_unique<Connection>(std::make_unique<TcpBinkpConnection>(std::move(socket)));
    log(SyncLogLevel::info, QStringLiteral("connected to ") + connection->remote());
    log(SyncLogLevel::info, QStringLiteral("connected"));

    step.name = QStringLiteral("binkp session");
    BinkpSessionConfig config;
    config.addresses = ftnWireAddresses(server);
    config.password = co_await sessionPassword();
    if (server.uplink()) config.uplinkAddress = ftn_transport_detail::withDomain(*server.uplink());
    config.systemName = QStringLiteral("LarkwingZireze");
    config.sysopName = composeFromName(server);
    config.location = server.location();
    config.versionText = settings.versionText;
    config.frameTimeout = settings.frameTimeout;
    config.maxBatches = 4;
    config.batchStartTimeout = settings.batchStartTimeout;
    config.ndMode = settings.ndMode;
    config.getTimeout = settings.getTimeout;
    config.lingerTimeout = settings.lingerTimeout;
    config.drainTimeout = settings.drainTimeout;
    // The session lives in this coroutine's frame and works on the connection and the sink by
    // reference, so both must stay in place until run() returns. The clock is passed only together
    // with timers; without timers the session gets null for both.
    BinkpSession session(
        config, *connection, *spoolSink, files,
        [this](const BinkpOutboundFile& f, bool nd) { return onAcked(f, nd); },
        [this](BinkpPhase p) { onProgress(p); },
        [this](BinkpLogLevel l, const QString& t) {
          channel(SyncLog{ftn_transport_detail::syncLevelOf(l), t});
        },
        ports.timers ? &ports.clock : nullptr, ports.timers);
    // Set before the session first reports, so that a failure ahead of any progress callback is
    // filed under the handshake.
    step.phase = SyncPhase::handshake;
    push(SyncProgress{SyncPhase::handshake, std::nullopt, std::nullopt});
    sessionRunning = true;
    std::optional<BinkpSessionResult> outcome;
    std::exception_ptr sessionError;
    try {
      outcome = co_await session.run();
    } catch (...) {
      sessionError = std::current_exception();
    }
    sessionRunning = false;
    channelClosed = true;
    // A cancelled session skips account(), which leaves the ND status on disk as onAcked() last
    // wrote it.
    if (cancelled) co_return;
    // No outcome means that run() threw. A session that failed but returned a result goes on to
    // account(), because files may have been acknowledged before the failure.
    if (!outcome) {
      const QString message =
          QStringLiteral("binkp session failed: ") + exceptionText(sessionError);
      push(SyncError{message, nullptr});
      completeFailed({message}, SyncFailure(SyncFailureKind::other, step.phase, message));
      co_return;
    }
    co_await account(*outcome);
  }

  QCoro::Task<void> account(const BinkpSessionResult& r) {
    step.name = QStringLiteral("delivery accounting");
    // If no transfer began, nothing was learned about the pending file, so its status stays on
    // disk for the next exchange.
    if (r.transferStarted) {
      if (!r.unprovenFile) {
        if (status || r.ndSend) ndStore->clear();
      } else {
        // Read again from disk, because onAcked() may have saved a newer status than the one
        // loaded at the start. A skipped status offer raises its count by one, so 2 becomes 3.
        const std::optional<NdStatus> onDisk = ndStore->load();
        if (r.ndStatusSkipped && onDisk) ndStore->save(onDisk->withSkips(onDisk->skips() + 1));
        log(SyncLogLevel::warning,
            *r.unprovenFile +
                QStringLiteral(" was acknowledged but the remote has not proven it committed the "
                               "file (ND) — it will be re-offered next time, without bytes"));
      }
    }
    // Both parts are needed: a session that ended well without authentication is not trusted, nor
    // is an authenticated one that failed.
    trusted = r.outcome == BinkpOutcome::ok && r.auth != BinkpAuth::none;
    // A session is up once both sides are past authentication; a rejected password (or a failed
    // handshake) never brought one up.
    const bool up = r.outcome == BinkpOutcome::ok || r.transferStarted ||
                    (r.failure && r.failure->phase > BinkpPhase::auth);
    // The test above compares phases with >, so it relies on BinkpPhase declaring handshake and
    // auth ahead of the transfer phases. The event precedes the failure report, so a session that
    // broke off during transfer still shows its security.
    if (up) {
      push(SyncSessionEstablished{SessionSecurityInfo{ftn_transport_detail::mechanismOf(r.auth),
                                                      r.passwordExposed, trusted}});
    }
    if (r.outcome != BinkpOutcome::ok) {
      QStringList errors;
      if (r.error) errors.append(*r.error);
      std::optional<SyncFailure> failure;
      // The structured failure needs both the kind and the text; with only one of them the result
      // carries just the error list, which may be empty.
      if (r.failure && r.error)
        failure = SyncFailure(ftn_transport_detail::syncKindOf(r.failure->kind),
                              ftn_transport_detail::syncPhaseOf(r.failure->phase), *r.error,
                              r.failure->waitingFor);
      completeFailed(errors, failure);
      co_return;
    }
    step.name = QStringLiteral("tossing");
    step.phase = SyncPhase::receiving;
    push(SyncProgress{SyncPhase::receiving, std::nullopt, std::nullopt});
    // Held files are committed only after a completed session, when the remote has had its chance
    // to offer them again, and before the toss, so that this exchange can still toss them.
    if (r.completed) {
      const QStringList held = co_await spoolSink->commitHeld();
      for (const QString& name : held)
        log(SyncLogLevel::info, QStringLiteral("committed held ") + name +
                                    QStringLiteral(" — the remote never re-offered it (ND)"));
    }
    const qint64 received = co_await tossAll();
    if (cancelled) co_return;
    SyncResult ok;
    ok.ok = true;
    ok.received = received;
    complete(ok);
  }

  // Passes on the toss events (each message marked with this session's security) and counts the
  // messages; the toss pauses while the listener does.
  QCoro::Task<qint64> tossAll() {
    tossFinished.emplace();
    // The task is taken before listening, so that a toss that ends at once still releases the wait
    // below.
    QCoro::Task<> done = tossFinished->task();
    tossCount = 0;
    const SessionSecurity security = trusted ? SessionSecurity::secure : SessionSecurity::insecure;
    toss = ports.toss.tossPending(server, spoolDir)
               .listen(
                   [this, security](const SyncEvent& e) {
                     if (const auto* m = std::get_if<SyncMessageReceived>(&e)) {
                       // Counts messages only; other events pass through unchanged and do not add
                       // to the received total. The event is const, so the security mark goes on a
                       // copy.
                       ++tossCount;
                       SyncMessageReceived marked = *m;
                       marked.message = m->message.withSecurity(security);
                       push(marked);
                       return;
                     }
                     push(e);
                   },
                   [this](std::exception_ptr e) {
                     // Makes the wait below throw, which run() then reports as a failed tossing
                     // step.
                     if (tossFinished) tossFinished->fail(e);
                   },
                   [this]() {
                     if (tossFinished) tossFinished->complete();
                   });
    // A pause requested before this point found no subscription to act on, so it is caught up
    // here.
    if (sink.isPaused()) toss->pause();
    co_await done;
    // From here on the pause, resume and cancel handlers no longer find a subscription.
    toss.reset();
    co_return tossCount;
  }
};

// ---- The transport --------------------------------------------------------------------------------

FtnTransport::FtnTransport(FtnTransportPorts ports, FtnTransportSettings settings)
    : _ports(ports), _settings(std::move(settings)) {}

FtnTransport::~FtnTransport() = default;

// Four random 16-bit values, each written as four hex digits with leading zeros, make 16
// characters; a value of 42 gives the group 002a.
QString FtnTransport::newSessionId() {
  QString id;
  for (int i = 0; i < 4; ++i)
    id += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(65536), 4, 16,
                                   QLatin1Char('0'));
  return id;
}

EventStream<SyncEvent> FtnTransport::sync(ServerConfig config, SyncScope, SyncState state) {
  const FtnTransportPorts ports = _ports;
  const FtnTransportSettings settings = _settings;
  // Captures copies and not `this`, so the stream can be listened to even after the transport is
  // gone.
  return EventStream<SyncEvent>([ports, settings, config, state](StreamSink<SyncEvent> sink) {
    auto exchange = std::make_shared<Exchange>(ports, settings, config, state, sink);
    // The handlers hold a weak pointer because the exchange owns a copy of the sink they are
    // registered on; a strong one could keep the two alive through each other.
    std::weak_ptr<Exchange> weak = exchange;
    sink.onCancel([weak]() {
      if (auto x = weak.lock()) x->onCancel();
    });
    // Only a running toss can be paused. During the session the exchange goes on adding events to
    // the sink, and tossAll() looks at the paused state once it has subscribed.
    sink.onPause([weak]() {
      if (auto x = weak.lock(); x && x->toss) x->toss->pause();
    });
    sink.onResume([weak]() {
      if (auto x = weak.lock(); x && x->toss) x->toss->resume();
    });
    // The shared pointer is a parameter, so the coroutine frame owns the exchange until run() has
    // finished. Once this function returns, that is the only strong owner; calling run() directly
    // would let the exchange die at its first suspension.
    auto runKept = [](std::shared_ptr<Exchange> x) -> QCoro::Task<> { co_await x->run(); };
    detach(runKept(exchange), QStringLiteral("FTN exchange"));
  });
}

}  // namespace lw
