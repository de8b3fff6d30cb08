// Tossing echomail from the spool into the database against crashmail tossing the same bundles.
//
// Usage: toss_bench [messages=50000] [pairs=2] [batch=the tosser's default] [counters=0,200]
//
// Builds `messages` echomail messages with 2 KiB bodies in 100 areas, packed into 60 ZIP
// bundles, once: every other message Russian in CP866 (Cyrillic subject and body, a few "ё"),
// as real FTN traffic is, the rest ASCII in LATIN-1 (LW_TOSS_BENCH_TEXT=ascii: all of them). Then, for each number of watched group counters (the screens' unread badges,
// re-read after every commit) and for each of `pairs` interleaved pairs: Larkwing tosses the
// bundles from a fresh spool into a fresh database (the spool tosser reading and mapping, the
// tosser filing, deduplicating and indexing for full-text search, `batch` messages per
// transaction, 0 for one transaction per message), then crashmail TOSS files the same bundles into
// 100 JAM areas. A Larkwing run ends when every message is in the full-text index (its own file,
// filled by a thread of its own while the worker writes the messages; LW_TOSS_BENCH_FTS=onwriter
// fills it on the worker instead), and every message is then checked to be in it.
// Prints messages/s, CPU per thread and peak resident memory of both (crashmail's read by
// /usr/bin/time around it, so that the bench's own pages, which a forked child's high-water mark
// inherits, do not count) and the ratio. After each Larkwing run a fixed set of searches over all
// areas (ASCII and Cyrillic words, prefixes, header columns, the headers table) is run, and the
// hits and a digest of the MSGIDs they found printed: a change of the indexing must leave them
// the same. Also prints the rate of
// reading and mapping alone (the spool tosser with a consumer that drops every event).
// LW_TOSS_BENCH_CRASHMAIL=0 leaves crashmail out, to compare two settings of Larkwing faster.
// LW_TOSS_BENCH_MEM=1 prints what the memory of each Larkwing run is made of at its peak.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "bench/bench_support.h"
#include "core/search/search_text.h"
#include "db/drift_mail_store.h"
#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/sql_connection.h"
#include "ftn/outbound_spool.h"
#include "ftn/pkt_writer.h"
#include "ftn/zip_archive.h"
#include "sync/ftn_store_adapters.h"
#include "sync/tosser.h"
#include "testing/await_task.h"

using namespace lw;

namespace {
namespace toss_bench {

using bench::mainThreadCpuSeconds;
using bench::threadCpuSeconds;

constexpr int areas = 100;
constexpr int bundles = 60;
const FtnAddress us(2, 5020, 1);
const FtnAddress uplink(2, 5020, 2);

// Russian-looking words: Cyrillic letters, one word in 40 with a "ё".
const QStringList& cyrillicWords() {
  static const QStringList words = [] {
    QStringList w;
    QRandomGenerator rng(13);
    for (int i = 0; i < 5000; ++i) {
      QString word;
      const int length = 3 + int(rng.bounded(8));
      for (int j = 0; j < length; ++j) word += QChar(char16_t(0x0430 + rng.bounded(32)));
      if (i % 40 == 0) word[int(rng.bounded(length))] = QChar(char16_t(0x0451));
      if (i % 10 == 0) word[0] = word[0].toUpper();
      w << word;
    }
    return w;
  }();
  return words;
}

QString cyrillicText(QRandomGenerator& rng, int chars) {
  QString text;
  while (text.size() < chars) text += cyrillicWords()[int(rng.bounded(5000))] + u' ';
  return text;
}

bool mixedText() {
  return qgetenv("LW_TOSS_BENCH_TEXT") != "ascii";
}

QString areaName(int i) {
  return QStringLiteral("BENCH.AREA") + QString::number(i);
}

// The bundles' file names and bytes.
QList<QPair<QString, QByteArray>> makeBundles(int messages) {
  QRandomGenerator rng(11);
  QList<QPair<QString, QByteArray>> out;
  const int perBundle = (messages + bundles - 1) / bundles;
  int next = 0;
  for (int b = 0; b < bundles && next < messages; ++b) {
    QList<OutgoingMessage> batch;
    for (int k = 0; k < perBundle && next < messages; ++k, ++next) {
      OutgoingMessage::Fields f;
      f.from = uplink;
      f.to = us;
      f.fromName = QStringLiteral("Sender ") + QString::number(next % 300);
      f.toName = QStringLiteral("All");
      const bool russian = mixedText() && next % 2 == 1;
      f.subject = (russian ? cyrillicText(rng, 40) : lw::bench::benchText(rng, 40)).trimmed();
      // 2 KiB in the packet: a Cyrillic letter is one byte of CP866.
      f.body = russian ? cyrillicText(rng, 2048) : lw::bench::benchText(rng, 2048);
      f.writtenAt = NaiveDateTime(2024, 1 + next % 12, 1 + next % 28, 12, 0, 0);
      f.msgId = FtnMsgId(QStringLiteral("2:5020/2"),
                         QStringLiteral("%1").arg(uint(next + 1), 8, 16, QLatin1Char('0')));
      f.area = areaName(next % areas);
      f.charset = russian ? QStringLiteral("CP866") : QStringLiteral("LATIN-1");
      f.seenBy = {us, uplink};
      f.path = {uplink};
      f.tearline = QStringLiteral("bench");
      batch.append(OutgoingMessage(f));
    }
    const QByteArray pkt = writePacket(uplink, batch, QString(), us);
    const QString pktName = QStringLiteral("%1.pkt").arg(b + 1, 8, 10, QLatin1Char('0'));
    out.append({QStringLiteral("0000%1.su0").arg(b + 1, 4, 16, QLatin1Char('0')),
                writeZipArchive({ZipMember{pktName, pkt, std::nullopt}})});
  }
  return out;
}

// A bundle kept on disk between the runs (held in memory, 1.25 MiB per 1,000 messages would
// count in every run's peak).
struct Bundle {
  QString name;
  QString path;
  qint64 size = 0;
};
using Bundles = QList<Bundle>;

Bundles keepBundles(const QString& dir, const QList<QPair<QString, QByteArray>>& files) {
  QDir().mkpath(dir);
  Bundles out;
  for (const auto& [name, bytes] : files) {
    QFile f(dir + u'/' + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
      qFatal("cannot write %s", qPrintable(f.fileName()));
    out.append({name, f.fileName(), bytes.size()});
  }
  return out;
}

void writeFiles(const QString& dir, const Bundles& files) {
  QDir().mkpath(dir);
  for (const Bundle& b : files)
    if (!QFile::copy(b.path, dir + u'/' + b.name)) qFatal("cannot copy %s", qPrintable(b.path));
}

// LW_TOSS_BENCH_TRACE=<file>: a timeline of every Larkwing run, appended to the file. A thread
// samples every thread's CPU and run-queue wait (/proc/self/task/*/schedstat) every 5 ms ("S"
// lines: microseconds since the run's start, thread id, name, CPU ns, wait ns, state, kernel
// wait channel); the main thread
// adds what the toss does ("E" lines: microseconds, what): batches handed in and their writes
// seen done, spool files done, the end of the toss and of the wait for the index.
class Timeline {
 public:
  static Timeline* fromEnvironment() {
    const QByteArray path = qgetenv("LW_TOSS_BENCH_TRACE");
    return path.isEmpty() ? nullptr : new Timeline(QString::fromLocal8Bit(path));
  }
  explicit Timeline(const QString& path) : _file(path) {
    _file.open(QIODevice::WriteOnly | QIODevice::Append);
  }
  ~Timeline() { stop(); }
  void start(const QString& label) {
    stop();
    _start = std::chrono::steady_clock::now();
    _out += "R " + label.toUtf8() + '\n';
    _running = true;
    _sampler = std::thread([this] {
      pthread_setname_np(pthread_self(), "lw-trace");
      while (_running.load()) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      sample();
    });
  }
  void event(const QString& what) {
    const std::lock_guard lock(_mutex);
    _out += "E " + QByteArray::number(micros()) + ' ' + what.toUtf8() + '\n';
  }
  void stop() {
    if (!_running.exchange(false)) return;
    _sampler.join();
    _file.write(_out);
    _file.flush();
    _out.clear();
  }

 private:
  qint64 micros() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 _start)
        .count();
  }
  void sample() {
    QByteArray lines;
    const qint64 at = micros();
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
      QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
      if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) continue;
      const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
      if (fields.size() < 2) continue;
      QByteArray name = comm.readAll().trimmed();
      name.replace(' ', '_');
      // The state (R running, S sleeping, D waiting for the disk) and where in the kernel it
      // waits.
      QFile procStat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
      QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(tid));
      QByteArray state = "?";
      if (procStat.open(QIODevice::ReadOnly)) {
        const QByteArray line = procStat.readAll();
        state = line.mid(line.lastIndexOf(')') + 2, 1);
      }
      QByteArray where = wchan.open(QIODevice::ReadOnly) ? wchan.readAll().trimmed() : "";
      if (where.isEmpty()) where = "-";
      lines += "S " + QByteArray::number(at) + ' ' + tid.toUtf8() + ' ' + name + ' ' + fields[0] +
               ' ' + fields[1] + ' ' + state + ' ' + where + '\n';
    }
    const std::lock_guard lock(_mutex);
    _out += lines;
  }

  QFile _file;
  std::chrono::steady_clock::time_point _start;
  std::atomic<bool> _running{false};
  std::thread _sampler;
  std::mutex _mutex;
  QByteArray _out;
};

Timeline* timeline() {
  static Timeline* const t = Timeline::fromEnvironment();
  return t;
}
void traceEvent(const QString& what) {
  if (Timeline* t = timeline()) t->event(what);
}

// The batch writer, with every hand-in and every write seen done on the timeline.
class TracedTossBatchWriter final : public TossBatchWriter {
 public:
  explicit TracedTossBatchWriter(TossBatchWriter& writer) : _writer(writer) {}
  QCoro::Task<TossBatchResult> write(TossBatch batch) override {
    const int n = ++_batches;
    const QString rows = QString::number(batch.rows.size());
    traceEvent(QStringLiteral("handin ") + QString::number(n) + u' ' + rows);
    QCoro::Task<TossBatchResult> task = _writer.write(std::move(batch));
    TossBatchResult result = co_await task;
    traceEvent(QStringLiteral("written ") + QString::number(n) + u' ' + rows);
    co_return result;
  }
  void prepare(TossRow& row) const override { _writer.prepare(row); }

 private:
  TossBatchWriter& _writer;
  int _batches = 0;
};

// LW_TOSS_BENCH_MEM=1: what the memory of a Larkwing run is made of at its peak. A thread reads
// the resident size every 2 ms and, at each new highest, what the heap and SQLite hold then
// (SQLite counts its memory only with this setting, which takes a lock on every allocation: the
// run's times are then not those of the other runs). States: idle → sampling (start) → idle
// (stop, which prints the figures).
class MemorySampler {
 public:
  static bool wanted() { return qgetenv("LW_TOSS_BENCH_MEM") == "1"; }
  void start() {
    if (!wanted()) return;
    _peak = {};
    sqlite3_memory_highwater(1);
    _running = true;
    _thread = std::thread([this] {
      while (_running.load()) {
        const double rss = residentMiBNow();
        if (rss > _peak.rss)
          _peak = {rss, double(mallinfo2().uordblks) / 1048576.0,
                   double(sqlite3_memory_used()) / 1048576.0};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void stop() {
    if (!_running.exchange(false)) return;
    _thread.join();
    std::printf(
        "  memory at the peak: resident %.1f MiB, heap in use %.1f MiB, of which SQLite %.1f MiB "
        "(SQLite's own high-water %.1f MiB)\n",
        _peak.rss, _peak.heap, _peak.sqlite, double(sqlite3_memory_highwater(0)) / 1048576.0);
  }

 private:
  struct Sample {
    double rss = 0;
    double heap = 0;
    double sqlite = 0;
  };
  static double residentMiBNow() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
  }

  std::atomic<bool> _running{false};
  std::thread _thread;
  Sample _peak;
};

MemorySampler& memorySampler() {
  static MemorySampler sampler;
  return sampler;
}

// Resets the peak resident size of this process (Linux).
void resetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}
double peakMiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  return 0;
}

double residentMiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  return 0;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
  double seconds = 0;
  double cpu = 0;
  double mainCpu = 0;     // of which the main thread (reading, mapping, filing)
  double workerCpu = 0;   // of which the database worker's thread
  double indexerCpu = 0;  // and the full-text indexer's
  double indexWait = 0;   // of the seconds, those spent waiting for the full-text index at the end
  double mergeCpu = 0;    // after those: the indexer's merging of the toss's segments once idle
  double mergeSeconds = 0;  // and how long after the end it was done
  double peak = 0;
  double base = 0;  // resident MiB when the run began (the bench's own, and the empty database's)
  qint64 stored = 0;
  QString searches;  // searchDigest of the toss's index
};

// The events of the spool tosser, each handed to `consume`.
QCoro::Task<> drainSpool(FtnSpoolTosser& spoolTosser, ServerConfig server, QString dir,
                         std::function<QCoro::Task<>(SyncEvent)> consume) {
  FtnSpoolTosser::Cursor cursor(spoolTosser, std::move(server), std::move(dir));
  for (;;) {
    QCoro::Task<std::optional<SyncEvent>> next = cursor.next();
    std::optional<SyncEvent> event = co_await next;
    if (!event) break;
    QCoro::Task<> task = consume(std::move(*event));
    co_await task;
  }
}

// The fixed searches: words of both kinds, whole and as prefixes, in all columns and in the
// headers alone, and in the headers table; the hits and a digest of the MSGIDs found.
QString searchDigest(SqlConnection& c) {
  QStringList queries;
  for (int i = 0; i < 5000; i += 250) {
    queries << lw::bench::benchWords()[i] << cyrillicWords()[i];
    queries << lw::bench::benchWords()[i + 1].left(3) << cyrillicWords()[i + 1].left(2);
    queries << lw::bench::benchWords()[i + 2] + u' ' + lw::bench::benchWords()[i + 3];
  }
  queries << QStringLiteral("Sender") << QStringLiteral("5020") << QStringLiteral("All");
  // "ё" and "е" are one letter to the search.
  queries << QString(QChar(char16_t(0x0451))) + QString(QChar(char16_t(0x0430)));
  QCryptographicHash hash(QCryptographicHash::Sha1);
  qint64 hits = 0;
  int n = 0;
  const auto run = [&](const QString& sql, const QString& match) {
    QStringList ids;
    c.selectEach(sql, {match}, [&](const SqlRowView& r) { ids << QString::fromUtf8(r.utf8(0)); });
    ids.sort();
    hits += ids.size();
    hash.addData(QByteArray::number(++n) + ':' + ids.join(u',').toUtf8() + '\n');
  };
  for (const QString& q : std::as_const(queries)) {
    const std::optional<QString> match = ftsMatchQuery(q);
    if (!match) continue;
    run(QStringLiteral("SELECT m.msgid_serial FROM messages_fts AS f JOIN messages AS m ON m.id = "
                       "f.rowid WHERE messages_fts MATCH ?"),
        *match);
    run(QStringLiteral("SELECT m.msgid_serial FROM messages_fts AS f JOIN messages AS m ON m.id = "
                       "f.rowid WHERE messages_fts MATCH ?"),
        QStringLiteral("{subject sender recipient} : (") + *match + u')');
    run(QStringLiteral("SELECT m.msgid_serial FROM message_headers_fts AS f JOIN messages AS m ON "
                       "m.id = f.rowid WHERE message_headers_fts MATCH ?"),
        *match);
  }
  return QStringLiteral("%1 searches, %2 hits, digest %3")
      .arg(QString::number(n), QString::number(hits),
           QString::fromLatin1(hash.result().toHex().left(16)));
}

Outcome larkwingRun(const Bundles& files, int counters, int batch, bool storeNothing) {
  QTemporaryDir dir;
  // LW_TOSS_BENCH_FTS=onwriter indexes on the worker after every commit instead of on the
  // indexer's own thread.
  const FullTextIndexing indexing = qgetenv("LW_TOSS_BENCH_FTS") == "onwriter"
                                        ? FullTextIndexing::onWriter
                                        : FullTextIndexing::ownThread;
  DriftMailStore store(std::make_unique<LarkwingDatabase>(dir.filePath("larkwing.db"),
                                                          upgradeLarkwingSchema, indexing));
  ServerConfig::Fields sf;
  sf.name = QStringLiteral("Uplink");
  sf.kind = ServerKind::ftn;
  sf.identity = NodeIdentity(us);
  sf.uplink = uplink;
  sf.defaultCharset = QStringLiteral("CP437");
  const qint64 serverId = testing::awaitTask(store.servers().upsert(ServerConfig(sf)));
  const ServerConfig server = *testing::awaitTask(store.servers().getById(serverId));
  QList<qint64> groupIds;
  for (int i = 0; i < areas; ++i) {
    Group::Fields g;
    g.serverId = serverId;
    g.name = areaName(i);
    g.kind = GroupKind::echo;
    g.subscribed = g.visible = true;
    groupIds << testing::awaitTask(store.groups().upsert(Group(g)));
  }
  const QString spoolDir = dir.filePath("spool/") + spoolServerDirName(serverId);
  writeFiles(spoolDir, files);
  for (const Bundle& b : files) {
    SpoolEntry::Fields e;
    e.serverId = serverId;
    e.filename = b.name;
    e.sizeBytes = b.size;
    e.receivedAt = QDateTime::currentDateTime();
    testing::awaitTask(store.spool().upsert(SpoolEntry(e)));
  }
  QList<Subscription<GroupCounts>> watched;
  qint64 counts = 0;
  for (int i = 0; i < counters; ++i)
    watched
        << store.groups().watchCounts(groupIds[i % areas]).listen([&counts](const GroupCounts&) {
             ++counts;
           });
  testing::awaitTask(store.groups().getByServer(serverId));  // let the first reads settle

  // LW_TOSS_BENCH_INDEX_SQL: statements run on the full-text index file before the toss (its
  // settings: 'hashsize', 'automerge', 'crisismerge'), through a connection of their own.
  if (const QByteArray sql = qgetenv("LW_TOSS_BENCH_INDEX_SQL"); !sql.isEmpty()) {
    const QString path = store.database().path();
    testing::awaitTask(store.database().worker().run([](SqlConnection& c) {
      ensureFullTextIndexed(c);  // the indexer's first pass is done before its settings change
    }));
    SqlConnection index(path);
    setupLarkwingConnection(index);
    attachFullTextIndex(index, path);
    index.executeScript(QString::fromUtf8(sql));
  }
  // LW_TOSS_BENCH_SQL: statements run on the database's connection before the toss (pragmas,
  // full-text settings).
  if (const QByteArray sql = qgetenv("LW_TOSS_BENCH_SQL"); !sql.isEmpty())
    testing::awaitTask(store.database().worker().run(
        [sql](SqlConnection& c) { c.executeScript(QString::fromUtf8(sql)); }));
  Outcome out;
  malloc_trim(0);
  out.base = residentMiB();
  resetPeak();
  if (!storeNothing) memorySampler().start();
  if (Timeline* trace = timeline())
    trace->start(QStringLiteral("larkwing counters=%1 batch=%2 storeNothing=%3")
                     .arg(QString::number(counters), QString::number(batch),
                          QString::number(int(storeNothing))));
  const double cpuBefore = cpuSeconds();
  const double mainBefore = mainThreadCpuSeconds();
  const double workerBefore = threadCpuSeconds("lw-db-worker");
  const double indexerBefore = threadCpuSeconds("lw-fts-indexer");
  QElapsedTimer t;
  t.start();
  TosserPorts ports{store.servers(),      store.groups(),    store.messages(),
                    store.savedFilters(), store.dupeIndex(), store.spool()};
  DatabaseTossBatchWriter databaseWriter(store.database());
  TracedTossBatchWriter traced(databaseWriter);
  TossBatchWriter& writer = timeline() ? static_cast<TossBatchWriter&>(traced) : databaseWriter;
  TosserOptions options{batch > 0 ? &writer : nullptr, batch};
  // LW_TOSS_BENCH_IDLE_BATCH: the batch handed in while the writer has nothing to write (0: a
  // batch is always full).
  if (const QByteArray idle = qgetenv("LW_TOSS_BENCH_IDLE_BATCH"); !idle.isEmpty())
    options.idleBatchSize = idle.toInt();
  Tosser tosser(ports, {}, SystemClock::instance(), options);
  RepositorySpoolTossStore tossStore(store.groups(), store.spool());
  FtnSpoolTosser spoolTosser(tossStore, SystemClock::instance());
  const SyncEmit drop = [](const SyncEvent&) {};
  const auto consume = [&](SyncEvent event) -> QCoro::Task<> {
    if (timeline()) {
      if (const auto* done = std::get_if<SyncSpoolFileDone>(&event))
        traceEvent(QStringLiteral("filedone ") + QString::number(done->spoolEntryId));
      else if (!std::holds_alternative<SyncMessageReceived>(event))
        traceEvent(QStringLiteral("event ") + QString::number(event.index()));
    }
    if (storeNothing) co_return;
    QCoro::Task<> task = tosser.handle(serverId, std::move(event), drop);
    co_await task;
  };
  testing::awaitTask(
      consume(SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}}));
  testing::awaitTask(drainSpool(spoolTosser, server, spoolDir, consume));
  testing::awaitTask(consume(SyncCompleted{SyncResult{.ok = true}}));
  // The toss is done when every message is searchable: the figure includes the indexer's
  // catching up.
  const qint64 tossed = t.nsecsElapsed();
  traceEvent(QStringLiteral("tossed"));
  testing::awaitTask(
      store.database().worker().run([](SqlConnection& c) { ensureFullTextIndexed(c); }));
  out.seconds = double(t.nsecsElapsed()) / 1e9;
  traceEvent(QStringLiteral("indexed"));
  if (Timeline* trace = timeline()) trace->stop();
  out.indexWait = out.seconds - double(tossed) / 1e9;
  out.cpu = cpuSeconds() - cpuBefore;
  out.mainCpu = mainThreadCpuSeconds() - mainBefore;
  out.workerCpu = threadCpuSeconds("lw-db-worker") - workerBefore;
  out.indexerCpu = threadCpuSeconds("lw-fts-indexer") - indexerBefore;
  out.peak = peakMiB();
  memorySampler().stop();
  // The indexer merges the toss's segments once it has nothing to index: done after the figures
  // above, and given apart.
  testing::awaitTask(
      store.database().worker().run([](SqlConnection& c) { waitFullTextIndexMerged(c); }));
  out.mergeSeconds = double(t.nsecsElapsed()) / 1e9 - out.seconds;
  out.mergeCpu = threadCpuSeconds("lw-fts-indexer") - indexerBefore - out.indexerCpu;
  for (auto& s : watched) s.cancel();
  out.stored = testing::awaitTask(store.database().worker().run([](SqlConnection& c) {
    return c.select(QStringLiteral("SELECT count(*) FROM messages"), {}).at(0).at(0).toInteger();
  }));
  if (!storeNothing) {
    const qint64 indexed = testing::awaitTask(store.database().worker().run([](SqlConnection& c) {
      ensureFullTextIndexed(c);
      return c.select(QStringLiteral("SELECT count(*) FROM messages_fts"), {})
          .at(0)
          .at(0)
          .toInteger();
    }));
    if (indexed != out.stored)
      std::printf("  not searchable: %lld of %lld messages indexed\n", indexed, out.stored);
    out.searches = testing::awaitTask(store.database().worker().run([](SqlConnection& c) {
      ensureFullTextIndexed(c);
      return searchDigest(c);
    }));
  }
  testing::awaitTask(store.close());
  return out;
}

Outcome crashmailRun(const Bundles& files) {
  QTemporaryDir dir;
  const QByteArray r = dir.path().toUtf8();
  for (const char* sub : {"in", "out", "tmp", "pkt", "jam", "bad", "netmail"})
    QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
  writeFiles(dir.filePath("in"), files);
  QByteArray prefs;
  prefs += "SYSOP \"Bench\"\nLOGFILE \"" + r + "/crashmail.log\"\nLOGLEVEL 1\n";
  prefs += "DUPEFILE \"" + r + "/dupes\" 200000\nDUPEMODE BAD\nDEFAULTZONE 2\n";
  prefs += "STATSFILE \"" + r + "/stats\"\n";
  prefs += "INBOUND \"" + r + "/in\"\nOUTBOUND \"" + r + "/out\"\nTEMPDIR \"" + r + "/tmp\"\n";
  prefs += "CREATEPKTDIR \"" + r + "/tmp\"\nPACKETDIR \"" + r + "/pkt\"\n";
  prefs += "PACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -qq -j %a\" \"PK\"\n";
  prefs += "AKA 2:5020/1.0\nNODE 2:5020/2 \"ZIP\" \"\"\n";
  prefs += "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + r + "/netmail\"\n";
  prefs += "AREA \"BAD\" 2:5020/1.0 MSG \"" + r + "/bad\"\n";
  for (int i = 0; i < areas; ++i)
    prefs += "AREA \"" + areaName(i).toUtf8() + "\" 2:5020/1.0 JAM \"" + r + "/jam/a" +
             QByteArray::number(i) + "\"\nEXPORT 2:5020/2\n";
  QFile prefsFile(dir.filePath("prefs"));
  prefsFile.open(QIODevice::WriteOnly);
  prefsFile.write(prefs);
  prefsFile.close();
  const QByteArray prefsPath = prefsFile.fileName().toUtf8();
  const QByteArray timePath = dir.filePath("time").toUtf8();
  QElapsedTimer t;
  t.start();
  std::fflush(stdout);  // the child must not write our buffered output again
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(r.constData()) != 0) _exit(126);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    execl("/usr/bin/time", "time", "-f", "%M", "-o", timePath.constData(), "crashmail", "SETTINGS",
          prefsPath.constData(), "TOSS", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Outcome out;
  out.seconds = double(t.nsecsElapsed()) / 1e9;
  out.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Its own peak, as /usr/bin/time saw it (KiB).
  QFile timeFile(QString::fromUtf8(timePath));
  if (timeFile.open(QIODevice::ReadOnly))
    out.peak = timeFile.readAll().trimmed().split('\n').last().toDouble() / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::printf("  crashmail exited with status %d\n", status);
  // Messages filed: the JAM header files hold one "JHR" record each past the 1 KiB base header.
  qint64 stored = 0;
  for (const QFileInfo& f : QDir(dir.filePath("jam")).entryInfoList({QStringLiteral("*.jdx")}))
    stored += f.size() / 8;
  out.stored = stored;
  return out;
}

}  // namespace toss_bench
}  // namespace

int main(int argc, char** argv) {
  if (toss_bench::MemorySampler::wanted()) sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);
  QCoreApplication app(argc, argv);
  using namespace toss_bench;
  const int messages = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 2;
  const int batch = argc > 3 ? std::atoi(argv[3]) : TosserOptions{}.batchSize;
  QList<int> counterSets{0, 200};
  if (argc > 4) {
    counterSets.clear();
    for (const QString& n : QString::fromLatin1(argv[4]).split(u',')) counterSets << n.toInt();
  }
  QTemporaryDir fixture;
  const Bundles files = keepBundles(fixture.path(), makeBundles(messages));
  malloc_trim(0);  // the heap the bundles were made in goes back before the first run
  qint64 bytes = 0;
  for (const Bundle& f : files) bytes += f.size;
  std::printf("%d messages in %lld bundles (%.1f MiB), %d areas, batch %d\n", messages,
              qlonglong(files.size()), double(bytes) / 1048576.0, areas, batch);

  const Outcome readOnly = larkwingRun(files, 0, batch, true);
  std::printf("read and map only: %.0f messages/s\n", messages / readOnly.seconds);

  // LW_TOSS_BENCH_CRASHMAIL=0: Larkwing alone (for comparing two settings of its own).
  const bool withCrashmail = qgetenv("LW_TOSS_BENCH_CRASHMAIL") != "0";
  for (const int counters : counterSets) {
    double bestOurs = 1e300, bestTheirs = 1e300, peakOurs = 0, peakTheirs = 0;
    for (int p = 0; p < pairs; ++p) {
      const Outcome ours = larkwingRun(files, counters, batch, false);
      const std::optional<Outcome> theirs =
          withCrashmail ? std::optional(crashmailRun(files)) : std::nullopt;
      const QString theirsText =
          theirs ? QString::asprintf(
                       ", crashmail %.0f msg/s (%.1f s, cpu %.1f s, %lld filed, peak %.0f MiB)",
                       messages / theirs->seconds, theirs->seconds, theirs->cpu,
                       qlonglong(theirs->stored), theirs->peak)
                 : QString();
      std::printf(
          "  pair %d, %d counters: larkwing %.0f msg/s (%.1f s, cpu %.1f s of which main thread "
          "%.1f s, worker %.1f s, indexer %.1f s, %.2f s waiting for the index at the end, %lld "
          "stored, peak %.0f MiB of which %.0f MiB before the toss; then the indexer merging %.2f "
          "s of CPU, done %.2f s after the end)%s\n",
          p + 1, counters, messages / ours.seconds, ours.seconds, ours.cpu, ours.mainCpu,
          ours.workerCpu, ours.indexerCpu, ours.indexWait, qlonglong(ours.stored), ours.peak,
          ours.base, ours.mergeCpu, ours.mergeSeconds, qPrintable(theirsText));
      std::printf("  pair %d, searches: %s\n", p + 1, qPrintable(ours.searches));
      bestOurs = std::min(bestOurs, ours.seconds);
      peakOurs = std::max(peakOurs, ours.peak);
      if (theirs) {
        bestTheirs = std::min(bestTheirs, theirs->seconds);
        peakTheirs = std::max(peakTheirs, theirs->peak);
      }
    }
    if (withCrashmail) {
      std::printf(
          "%d counters: larkwing %.0f msg/s (peak %.0f MiB), crashmail %.0f msg/s (peak %.0f "
          "MiB), ratio %.2fx\n",
          counters, messages / bestOurs, peakOurs, messages / bestTheirs, peakTheirs,
          bestTheirs / bestOurs);
    } else {
      std::printf("%d counters: larkwing %.0f msg/s (peak %.0f MiB)\n", counters,
                  messages / bestOurs, peakOurs);
    }
  }
  return 0;
}
