// What the IMAP and NNTP sync benchmarks share: realistic messages, the program's side of a pair
// (the sync engine, the transport, the tosser and a database with its full-text index, the way
// the program runs them) and the process measures (CPU of all threads, peak resident size, the
// machine's load, from bench_support.h).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <utility>

#include "bench/bench_support.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "db/drift_mail_store.h"
#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/repositories/drift_sync_state_store.h"
#include "sync/default_sync_engine.h"
#include "sync/toss_batch.h"
#include "sync/tosser.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"

namespace lw::bench {

// User and system CPU seconds of this process (every thread), and of its waited-for children.
inline double processCpuSeconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The peak resident size of this process in KiB, and its reset to the present size.
inline long peakResidentKib() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}
inline void resetPeakResident() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// A message of 2 to 50 KiB with CR LF line ends: `head` (the protocol's own header lines, each
// ended by CR LF) and the common ones, then 8-bit UTF-8 text (a fifth quoted-printable), a third
// of them multipart with a Base64 attachment. Its Message-ID is <n.bench@larkwing.test>, and its
// text holds the word "lwmark<n>z" once. It is dated now (a news server refuses old articles).
inline QByteArray realisticMessage(int n, const QByteArray& head) {
  QRandomGenerator rng(quint32(n) * 2654435761u + 17);
  static const char* const words[] = {
      "point",   "netmail", "echo",   "tosser", "uplink",  "message", "привет",  "сеть",
      "узел",    "señal",   "größe",  "déjà",   "reply",   "quoted",  "subject", "origin",
      "gateway", "область", "тоссер", "naïve",  "archive", "packet",  "binkp",   "news"};
  const int target = 2048 + int(rng.bounded(48 * 1024));
  QByteArray text;
  int line = 0;
  while (text.size() < target * 3 / 4) {
    if (line % 9 == 0) text += "> ";
    for (int w = 0; w < 9; ++w) {
      text += words[rng.bounded(int(std::size(words)))];
      text += ' ';
    }
    if (line == 3) text += "lwmark" + QByteArray::number(n) + "z ";
    text += "\r\n";
    ++line;
  }
  const bool multipart = n % 3 == 0;
  const bool quotedPrintable = n % 5 == 0;
  QByteArray part;
  if (quotedPrintable) {
    // Soft breaks go between words, as mail programs place them: the mark stays whole also in
    // a multipart article, whose parts are stored (and indexed) with their encoding.
    QByteArray qp;
    int column = 0;
    QByteArray word;
    const auto putWord = [&] {
      if (column > 0 && column + word.size() > 74) {
        qp += "=\r\n";
        column = 0;
      }
      for (qsizetype i = 0; i < word.size();) {
        const qsizetype piece = word[i] == '=' ? 3 : 1;
        if (column + piece > 74) {
          qp += "=\r\n";
          column = 0;
        }
        qp += word.mid(i, piece);
        column += int(piece);
        i += piece;
      }
      word.clear();
    };
    for (const char c : text) {
      const uchar u = uchar(c);
      if (c == '\r' || c == '\n') {
        putWord();
        qp += c;
        column = 0;
        continue;
      }
      word += (u >= 128 || c == '=') ? "=" + QByteArray::number(u, 16).toUpper() : QByteArray(1, c);
      if (c == ' ') putWord();
    }
    putWord();
    part =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\n" +
        qp;
  } else {
    part =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
  }
  QByteArray out = head + "From: Bench Poster <poster" + QByteArray::number(n % 50) +
                   "@example.org>\r\nSubject: =?UTF-8?B?" +
                   QByteArray("Тема " + QByteArray::number(n)).toBase64() + "?=\r\nMessage-ID: <" +
                   QByteArray::number(n) + ".bench@larkwing.test>\r\nDate: " +
                   QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() +
                   "\r\nMIME-Version: 1.0\r\n";
  if (!multipart) return out + part;
  QByteArray attachment(target / 4, Qt::Uninitialized);
  for (char& c : attachment) c = char(rng.bounded(256));
  QByteArray base64 = attachment.toBase64();
  QByteArray wrapped;
  for (qsizetype i = 0; i < base64.size(); i += 76) wrapped += base64.mid(i, 76) + "\r\n";
  return out + "Content-Type: multipart/mixed; boundary=\"=-bench-" + QByteArray::number(n) +
         "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n--=-bench-" +
         QByteArray::number(n) + "\r\n" + part + "\r\n--=-bench-" + QByteArray::number(n) +
         "\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
         "filename=\"data.bin\"\r\n\r\n" +
         wrapped + "--=-bench-" + QByteArray::number(n) + "--\r\n";
}

// Feeds the articles first..last to local.test over innd's streaming port (MODE STREAM, TAKETHIS
// in batches of 500); returns how many innd accepted.
inline int feedInn(quint16 innPort, int first, int last, QString* error) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, innPort);
  if (!s.waitForConnected(10000)) {
    *error = QStringLiteral("connect to innd: ") + s.errorString();
    return 0;
  }
  auto line = [&s]() -> QByteArray {
    while (!s.canReadLine())
      if (!s.waitForReadyRead(60000)) return {};
    return s.readLine().trimmed();
  };
  const QByteArray greeting = line();
  s.write("MODE STREAM\r\n");
  const QByteArray mode = line();
  if (!mode.startsWith("203")) {
    *error = QStringLiteral("innd: %1 / %2")
                 .arg(QString::fromLatin1(greeting), QString::fromLatin1(mode));
    return 0;
  }
  int accepted = 0;
  for (int from = first; from <= last; from += 500) {
    const int to = std::min(last, from + 499);
    QByteArray batch;
    for (int n = from; n <= to; ++n) {
      const QByteArray article =
          realisticMessage(n, "Path: bench!not-for-mail\r\nNewsgroups: local.test\r\n");
      QByteArray stuffed;
      for (const QByteArray& l : article.split('\n')) {
        if (l.isEmpty()) continue;
        if (l.startsWith('.')) stuffed += '.';
        stuffed += l + '\n';
      }
      batch +=
          "TAKETHIS <" + QByteArray::number(n) + ".bench@larkwing.test>\r\n" + stuffed + ".\r\n";
    }
    s.write(batch);
    for (int n = from; n <= to; ++n) {
      const QByteArray reply = line();
      if (reply.startsWith("239"))
        ++accepted;
      else if (reply.isEmpty()) {
        *error = QStringLiteral("innd stopped answering");
        return accepted;
      } else if (error->isEmpty()) {
        *error = QString::fromLatin1(reply);
      }
    }
  }
  s.write("QUIT\r\n");
  s.waitForBytesWritten(1000);
  return accepted;
}

// The program's side: a database file (its full-text index on its own thread), the sync engine
// with the tosser as its consumer, and the transport the factory builds over the store. One
// server and one group of it.
class SyncRig {
 public:
  using MakeTransport = std::function<std::shared_ptr<MailTransport>(SyncRig&)>;

  SyncRig(ServerConfig::Fields server, const QString& group, MakeTransport make)
      : _store(std::make_unique<LarkwingDatabase>(_dir.filePath(QStringLiteral("larkwing.db")))),
        _writer(_store.database()),
        _tosser(TosserPorts{_store.servers(), _store.groups(), _store.messages(),
                            _store.savedFilters(), _store.dupeIndex(), _store.spool()},
                {}, SystemClock::instance(), TosserOptions{&_writer}) {
    server.name = QStringLiteral("Bench");
    serverId = testing::awaitTask(_store.servers().upsert(ServerConfig(server)));
    Group::Fields g;
    g.serverId = serverId;
    g.name = group;
    g.kind = GroupKind::echo;
    g.subscribed = g.visible = true;
    groupId = testing::awaitTask(_store.groups().upsert(Group(g)));
    _engine = std::make_unique<DefaultSyncEngine>(
        [this](qint64 id, SyncEvent event, SyncEmit emitEvent) -> QCoro::Task<> {
          const double at = double(_clock.nsecsElapsed()) / 1e9;
          if (std::holds_alternative<SyncMessageReceived>(event)) {
            if (_firstMessageAt < 0) _firstMessageAt = at;
            _lastMessageAt = at;
          }
          if (const auto* c = std::get_if<SyncCompleted>(&event)) {
            _last = c->result;
            _completedAt = at;
          }
          const bool completes = std::holds_alternative<SyncCompleted>(event);
          QCoro::Task<> handled = _tosser.handle(id, std::move(event), std::move(emitEvent));
          co_await handled;
          if (completes) _flushedAt = double(_clock.nsecsElapsed()) / 1e9;
        },
        _store.servers(), _store.syncStates(),
        [this, make](const ServerConfig&) { return make(*this); }, SystemClock::instance(), timers);
  }
  ~SyncRig() { testing::awaitTask(_engine->dispose()); }

  struct Session {
    double seconds = 0;
    double cpu = 0;  // the whole process: the engine, the transport, the database's threads
    // Of it: the main thread (the engine, the transport, the tosser), the full-text indexer and
    // the database worker (the writer).
    double mainCpu = 0, indexerCpu = 0, workerCpu = 0;
    qint64 received = 0;
    bool ok = false;
    QString errors;
    // Seconds from the start to the consumer's first and last message and to its SyncCompleted
    // (-1: none came).
    double firstMessageAt = -1, lastMessageAt = -1, completedAt = -1;
    double flushedAt = -1;  // when the consumer had stored what the session held back
  };
  // One session through the engine, until its state is saved and the lane is idle.
  Session runSession() {
    Session out;
    _last.reset();
    bool idle = false;
    bool started = false;
    auto busy = _engine->busyServers().listen([&](const BusyServers& b) {
      if (b.contains(serverId)) started = true;
      if (started && !b.contains(serverId)) idle = true;
    });
    const double cpu = processCpuSeconds();
    const double mainCpu = mainThreadCpuSeconds();
    const double indexerCpu = threadCpuSeconds("lw-fts-indexer");
    const double workerCpu = threadCpuSeconds("lw-db-worker");
    _clock.start();
    _firstMessageAt = _lastMessageAt = _completedAt = _flushedAt = -1;
    testing::awaitTask(_engine->enqueue(serverId));
    testing::spinUntil([&] { return idle; }, 3600000);
    out.seconds = double(_clock.nsecsElapsed()) / 1e9;
    out.firstMessageAt = _firstMessageAt;
    out.lastMessageAt = _lastMessageAt;
    out.completedAt = _completedAt;
    out.flushedAt = _flushedAt;
    out.cpu = processCpuSeconds() - cpu;
    out.mainCpu = mainThreadCpuSeconds() - mainCpu;
    out.indexerCpu = threadCpuSeconds("lw-fts-indexer") - indexerCpu;
    out.workerCpu = threadCpuSeconds("lw-db-worker") - workerCpu;
    _indexerCpuAtEnd = indexerCpu + out.indexerCpu;
    busy.cancel();
    if (_last) {
      out.received = _last->received;
      out.ok = _last->ok;
      out.errors = _last->errors.join(QStringLiteral("; "));
    }
    return out;
  }

  // Messages held in the group, and in the duplicates' group (none when it was never made).
  qint64 storedInGroup() {
    return testing::awaitTask(firstValue(_store.groups().watchCounts(groupId))).total();
  }
  qint64 duplicatesHeld() {
    qint64 total = 0;
    for (const Group& g : testing::awaitTask(_store.groups().getByServer(serverId)))
      if (g.kind() == GroupKind::dupes)
        total += testing::awaitTask(firstValue(_store.groups().watchCounts(g.id()))).total();
    return total;
  }
  // How many of the messages numbered `numbers` a full-text search for "lwmark<n>z" finds alone,
  // asking again for up to a minute while the index (on its own thread) catches up; `waited` gets
  // the seconds that took.
  int searchable(const QList<int>& numbers, double* waited = nullptr) {
    QElapsedTimer t;
    t.start();
    int found = 0;
    for (;;) {
      found = 0;
      for (const int n : numbers) {
        const QList<MessageSummary> hits = testing::awaitTask(_store.messages().searchText(
            QStringLiteral("lwmark%1z").arg(n), groupId, std::nullopt, std::nullopt, 10));
        if (hits.size() == 1) ++found;
      }
      if (found == numbers.size() || t.elapsed() > 60000) break;
      testing::spinUntil([] { return false; }, 100);
    }
    if (waited) *waited = double(t.elapsed()) / 1000.0;
    return found;
  }

  // Waits until the index holds every message and its segments are merged; returns the indexer's
  // CPU since the last session ended (what it did behind the sessions, and after them).
  double indexerCpuAfterSessions() {
    testing::awaitTask(
        _store.database().worker().run([](SqlConnection& c) { waitFullTextIndexMerged(c); }));
    return threadCpuSeconds("lw-fts-indexer") - _indexerCpuAtEnd;
  }

  DriftMailStore& store() { return _store; }
  QString directory() const { return _dir.path(); }

  QtTimerService timers;
  qint64 serverId = 0;
  qint64 groupId = 0;

 private:
  QTemporaryDir _dir;
  DriftMailStore _store;
  DatabaseTossBatchWriter _writer;
  Tosser _tosser;
  std::unique_ptr<DefaultSyncEngine> _engine;
  std::optional<SyncResult> _last;
  double _indexerCpuAtEnd = 0;
  QElapsedTimer _clock;
  double _firstMessageAt = -1, _lastMessageAt = -1, _completedAt = -1, _flushedAt = -1;
};

// One side's run of a pair.
struct PairRun {
  double seconds = 0;
  double cpu = 0;
  double mainCpu = 0, indexerCpu = 0;  // ours: as in SyncRig::Session
  qint64 messages = 0;
  double loadBefore = 0, loadAfter = 0;
  QList<double> sessions;  // ours: each session's wall time
  // ours: each session's CPU, of the process and of its main thread (steadier than the wall time
  // on a shared machine)
  QList<double> sessionCpu, sessionMainCpu;
  // ours: each session's CPU of the full-text indexer and of the database worker (the indexer
  // runs behind: its work for one session may fall into the next)
  QList<double> sessionIndexerCpu, sessionWorkerCpu;
  // ours: each session's milliseconds before its first message, from the first to the last, from
  // the last to its SyncCompleted, from that until the consumer stored what it held back, and
  // from then to the idle lane (the state saved)
  QList<std::array<double, 5>> sessionPhases;
  long peakKib = 0;  // ours: the peak resident size during the run
  QString error;
};

// Our sessions until `expected` more messages are stored (at most one beyond what the caps of
// 500 need).
inline PairRun runOurSessions(SyncRig& rig, qint64 expected) {
  PairRun r;
  r.loadBefore = loadAverage();
  resetPeakResident();
  const qint64 limit = expected / 500 + 2;
  for (qint64 i = 0; i < limit && r.messages < expected; ++i) {
    const SyncRig::Session s = rig.runSession();
    r.seconds += s.seconds;
    r.cpu += s.cpu;
    r.mainCpu += s.mainCpu;
    r.indexerCpu += s.indexerCpu;
    r.messages += s.received;
    r.sessions.append(s.seconds);
    r.sessionCpu.append(s.cpu);
    r.sessionMainCpu.append(s.mainCpu);
    r.sessionIndexerCpu.append(s.indexerCpu);
    r.sessionWorkerCpu.append(s.workerCpu);
    if (s.firstMessageAt >= 0 && s.completedAt >= 0)
      r.sessionPhases.append({1000 * s.firstMessageAt, 1000 * (s.lastMessageAt - s.firstMessageAt),
                              1000 * (s.completedAt - s.lastMessageAt),
                              1000 * (s.flushedAt - s.completedAt),
                              1000 * (s.seconds - s.flushedAt)});
    if (!s.ok) {
      r.error = s.errors;
      break;
    }
  }
  r.peakKib = peakResidentKib();
  r.loadAfter = loadAverage();
  return r;
}

// The peer's run: `program` with `args` to its end, its CPU with its children's; `held` counts
// the messages in its store, before and after.
inline PairRun runPeer(const QString& program, const QStringList& args,
                       const std::function<qint64()>& held) {
  PairRun r;
  const qint64 before = held();
  r.loadBefore = loadAverage();
  const double cpu = processCpuSeconds(RUSAGE_CHILDREN);
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(3600000) || p.exitCode() != 0)
    r.error = QStringLiteral("%1: exit %2: %3")
                  .arg(program, QString::number(p.exitCode()),
                       QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
  r.seconds = double(t.nsecsElapsed()) / 1e9;
  r.cpu = processCpuSeconds(RUSAGE_CHILDREN) - cpu;
  r.loadAfter = loadAverage();
  r.messages = held() - before;
  return r;
}

inline void printRun(const char* side, const PairRun& r) {
  std::printf(
      "  %-9s %6lld messages  wall %8.3f s  CPU %8.3f s  (%.3f ms wall, %.3f ms CPU a message)  "
      "load %.1f → %.1f",
      side, qlonglong(r.messages), r.seconds, r.cpu,
      r.seconds * 1000 / double(std::max<qint64>(1, r.messages)),
      r.cpu * 1000 / double(std::max<qint64>(1, r.messages)), r.loadBefore, r.loadAfter);
  if (r.peakKib) std::printf("  peak %ld MiB", r.peakKib / 1024);
  std::printf("\n");
  if (r.mainCpu > 0 || r.indexerCpu > 0) {
    const double n = double(std::max<qint64>(1, r.messages));
    std::printf(
        "            of the CPU: main thread %.3f ms, full-text indexer %.3f ms, the rest "
        "%.3f ms a message\n",
        r.mainCpu * 1000 / n, r.indexerCpu * 1000 / n,
        (r.cpu - r.mainCpu - r.indexerCpu) * 1000 / n);
  }
  if (!r.error.isEmpty()) std::printf("            error: %s\n", r.error.toLocal8Bit().constData());
}

// Both runs and their ratios: the peer's wall time per message over ours, our CPU per message
// over the peer's.
inline void printPair(const char* peer, const PairRun& ours, const PairRun& theirs) {
  printRun("ours", ours);
  printRun(peer, theirs);
  if (ours.messages > 0 && theirs.messages > 0) {
    const double wall =
        (theirs.seconds / double(theirs.messages)) / (ours.seconds / double(ours.messages));
    const double cpu =
        (ours.cpu / double(ours.messages)) / std::max(1e-9, theirs.cpu / double(theirs.messages));
    std::printf("  ratio %s/ours wall per message %.2f; our CPU per message %.1f× %s's\n", peer,
                wall, cpu, peer);
  }
  if (ours.sessions.size() > 1) {
    std::printf("  our sessions (s):");
    for (const double s : ours.sessions) std::printf(" %.2f", s);
    // The last session may be a short one; the last of 500 is the one before it then.
    const qsizetype full = ours.sessions.size() - 1 - (ours.messages % 500 ? 1 : 0);
    std::printf("\n  the last full session (%lld) against the first: %.0f %%\n",
                qlonglong(full + 1), 100.0 * ours.sessions[full] / ours.sessions.first());
    std::printf("  our sessions' CPU (s):");
    for (const double s : ours.sessionCpu) std::printf(" %.2f", s);
    std::printf("\n  of it the main thread's (s):");
    for (const double s : ours.sessionMainCpu) std::printf(" %.2f", s);
    std::printf("\n  the full-text indexer's (s):");
    for (const double s : ours.sessionIndexerCpu) std::printf(" %.2f", s);
    std::printf("\n  the database worker's (s):");
    for (const double s : ours.sessionWorkerCpu) std::printf(" %.2f", s);
    std::printf("\n");
  }
  if (!ours.sessionPhases.isEmpty()) {
    std::printf(
        "  our sessions' phases (ms: to the first message / the messages / to the end / storing "
        "the rest / the state's save):");
    for (const auto& p : ours.sessionPhases)
      std::printf(" %.0f/%.0f/%.0f/%.0f/%.0f", p[0], p[1], p[2], p[3], p[4]);
    std::printf("\n");
  }
}

// The two sides of a bench over one server's contents.
struct PairSides {
  const char* peer;
  std::function<std::unique_ptr<SyncRig>()> makeRig;
  // The peer's run over its store under the directory (made on the first run).
  std::function<PairRun(const QString&)> runPeer;
  // Puts the messages numbered first to last on the server; returns how many it took.
  std::function<int(int, int)> add;
  // The connections and the client's turns so far through the delaying relay (both sides reach
  // the server through it); unset without a relay.
  std::function<std::pair<qint64, qint64>()> turns;
};

// The first sync of the `messages` already on the server, `rounds` times, each with a new rig and
// a new store of the peer's, then `rounds` times 100 new messages on the last ones; the order of
// the sides alternates. True when every check held.
inline bool runPairs(const PairSides& sides, int messages, int rounds) {
  bool ok = true;
  QTemporaryDir peerDirs;
  std::unique_ptr<SyncRig> rig;
  QString peerRoot;
  const auto pair = [&](int round, qint64 expected) {
    PairRun ours, peer;
    std::pair<qint64, qint64> ourTurns, peerTurns;
    // The connections and turns a run took through the relay.
    const auto counted = [&sides](std::pair<qint64, qint64>& into, const auto& run) {
      const std::pair<qint64, qint64> before = sides.turns ? sides.turns() : into;
      run();
      const std::pair<qint64, qint64> after = sides.turns ? sides.turns() : into;
      into = {after.first - before.first, after.second - before.second};
    };
    const auto runOurs = [&] { ours = runOurSessions(*rig, expected); };
    const auto runTheirs = [&] { peer = sides.runPeer(peerRoot); };
    if (round % 2 == 0) {
      counted(ourTurns, runOurs);
      counted(peerTurns, runTheirs);
    } else {
      counted(peerTurns, runTheirs);
      counted(ourTurns, runOurs);
    }
    printPair(sides.peer, ours, peer);
    if (sides.turns)
      std::printf(
          "  client turns (round trips waited for): ours %lld in %lld connections (%.1f a "
          "session), %s %lld in %lld\n",
          qlonglong(ourTurns.second), qlonglong(ourTurns.first),
          double(ourTurns.second) / double(std::max<qint64>(1, ourTurns.first)), sides.peer,
          qlonglong(peerTurns.second), qlonglong(peerTurns.first));
    const PairRun idle = sides.runPeer(peerRoot);
    std::printf("  %s again with nothing new: %.3f s, CPU %.3f s (its fixed cost)\n", sides.peer,
                idle.seconds, idle.cpu);
    return peer.messages == expected;
  };
  for (int round = 0; round < rounds; ++round) {
    std::printf("first sync of %d messages, round %d\n", messages, round + 1);
    rig = sides.makeRig();
    peerRoot = peerDirs.filePath(QStringLiteral("peer-%1").arg(round));
    const bool peerOk = pair(round, messages);
    const qint64 stored = rig->storedInGroup();
    const qint64 dupes = rig->duplicatesHeld();
    QList<int> sample;
    for (int i = 0; i < 20; ++i) sample.append(1 + i * (messages / 20));
    double waited = 0;
    const int found = rig->searchable(sample, &waited);
    std::printf(
        "  ours stored %lld (expected %d), in the duplicates %lld; search finds %d of %lld (after "
        "%.1f s)\n",
        qlonglong(stored), messages, qlonglong(dupes), found, qlonglong(sample.size()), waited);
    ok = ok && peerOk && stored == messages && dupes == 0 && found == sample.size();
    std::printf("  the full-text indexer after our sessions, until merged: CPU %.3f s\n",
                rig->indexerCpuAfterSessions());
  }
  int total = messages;
  for (int round = 0; round < rounds; ++round) {
    const int added = sides.add(total + 1, total + 100);
    total += added;
    std::printf("%d new messages, round %d\n", added, round + 1);
    const bool peerOk = pair(round, added);
    const qint64 stored = rig->storedInGroup();
    const int found = rig->searchable({total - 99, total - 50, total});
    std::printf("  ours stored %lld (expected %d); search finds %d of 3 new\n", qlonglong(stored),
                total, found);
    ok = ok && peerOk && stored == total && found == 3;
    std::printf("  the full-text indexer after our sessions, until merged: CPU %.3f s\n",
                rig->indexerCpuAfterSessions());
  }
  return ok;
}

}  // namespace lw::bench
