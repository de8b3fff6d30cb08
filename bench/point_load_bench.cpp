// Our point against a hub of real programs (binkd and crashmail, e2e/ftn_hub.h) for many exchanges
// in a row: each round the hub's feed brings a packet of echomail into RU.TEST, crashmail tosses
// it and exports it to the points, and our backend, opened as start-up opens it, fetches it over
// binkp and tosses it into its database. Shows whether the time per exchange stays flat, how the
// database grows, and whether file descriptors or memory leak over the run.
//
//   bench_point_load_bench [--rounds N] [--messages N] [--every N] [--body-bytes N] [--keep]
//
// Defaults: 200 rounds of 500 messages, a table line per 20 rounds, bodies of about 1,000 bytes;
// --keep leaves the point's support directory behind for a look at the database.
// The feed's packet is written with our own packet writer straight into the hub's inbound (one
// crashwrite per message would make the hub's side dominate); the hub's own copies (its message
// base and the second point's bundles) are removed after each round, so that the hub's work stays
// the same from round to round. Columns:
//   hub ms       crashmail tossing the round's packet (not ours)
//   exch ms      our exchange from the engine's enqueue to the end of the consumer chain
//   binkp ms     of which the binkp session (up to the session's security report)
//   toss ms      of which the toss and store after it
//   cpu ms       CPU time of this process (all its threads) over the exchange: unlike the times
//                above, it hardly moves with the load of other programs on the machine
//   db KiB       larkwing.db; wal KiB: its -wal; log KiB: sync_status.db with its -wal
//   spool KiB    the point's inbound spool (tossed bundles stay until maintenance's cutoff)
//   fds          entries of /proc/self/fd; rss MiB: VmRSS of /proc/self/status
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>
#include <optional>
#include <sqlite3.h>
#include <sys/resource.h>

#include "backend/app_backend.h"
#include "backend/sync/sync_services.h"
#include "bench/bench_support.h"
#include "core/ports/repositories.h"
#include "e2e/ftn_hub.h"
#include "e2e/hub_point.h"
#include "ftn/pkt_writer.h"
#include "sync/default_sync_engine.h"
#include "testing/async_testing.h"

using namespace lw;
using lw::e2e::FtnHub;
using lw::testing::runTask;
using lw::testing::spinUntil;

namespace {
namespace point_load_bench_detail {

constexpr int kExchangeLimitMs = 300000;

struct Options {
  int rounds = 200;
  int messages = 500;
  int every = 20;
  int bodyBytes = 1000;
  bool keep = false;
};

// One round's figures.
struct Sample {
  double hubMs = 0;
  double exchangeMs = 0;
  double binkpMs = 0;
  double tossMs = 0;
  double cpuMs = 0;
  qint64 dbBytes = 0;
  qint64 walBytes = 0;
  qint64 logBytes = 0;
  qint64 spoolBytes = 0;
  int fds = 0;
  double rssMib = 0;
  double anonMib = 0;
  double heapMib = 0;
  double arenaMib = 0;
  double sqliteMib = 0;
  qint64 received = 0;
};

qint64 fileSize(const QString& path) {
  return QFileInfo(path).size();
}

qint64 treeSize(const QString& dir) {
  qint64 total = 0;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) total += it.nextFileInfo().size();
  return total;
}

int openFds() {
  return int(QDir(QStringLiteral("/proc/self/fd"))
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                 .size());
}

// A "<key>: <n> kB" line of /proc/self/status, in MiB.
double statusMib(const QByteArray& key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(key + ':'))
      return line.mid(key.size() + 1).trimmed().split(' ')[0].toDouble() / 1024.0;
  }
  return 0;
}

// What malloc has handed out and not been given back, over all arenas (the worker threads have
// their own): the system bytes of the arenas less their free chunks, plus the mmapped chunks; and
// what the arenas hold from the system, free chunks included.
struct HeapFigures {
  double inUseMib = 0;
  double arenaMib = 0;
};

HeapFigures heapFigures() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return {};
  malloc_info(0, out);
  std::fclose(out);
  const QByteArray xml(text, qsizetype(size));
  std::free(text);
  // The totals follow the last arena.
  const QByteArray totals = xml.mid(xml.lastIndexOf("</heap>"));
  auto attribute = [&](const QByteArray& element) -> double {
    const qsizetype at = totals.indexOf(element);
    if (at < 0) return 0;
    const qsizetype sizeAt = totals.indexOf("size=\"", at) + 6;
    return totals.mid(sizeAt, totals.indexOf('"', sizeAt) - sizeAt).toDouble();
  };
  const double current = attribute("<system type=\"current\"");
  const double mmapped = attribute("<total type=\"mmap\"");
  const double inUse =
      current - attribute("<total type=\"fast\"") - attribute("<total type=\"rest\"") + mmapped;
  return {inUse / 1048576.0, (current + mmapped) / 1048576.0};
}

// CPU time of the whole process so far, user and system, in milliseconds.
double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The point, timed.
class Point : public lw::e2e::HubPoint {
 public:
  explicit Point(quint16 port) : HubPoint(port, 60000) {
    for (const QString& line : stderrLines)
      std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  }

  // One exchange through the engine, timed; false with `failure` when it did not succeed.
  bool exchange(Sample& sample, QString& failure) {
    std::optional<SyncResult> result;
    std::optional<qint64> establishedAt;
    QStringList transcript;
    QElapsedTimer t;
    auto sub = backend->syncEngine->events().listen([&](const ServerSyncEvent& e) {
      if (e.serverId != serverId) return;
      if (const auto* log = std::get_if<SyncLog>(&e.event)) transcript.append(log->text);
      if (std::holds_alternative<SyncSessionEstablished>(e.event)) establishedAt = t.nsecsElapsed();
      if (const auto* c = std::get_if<SyncCompleted>(&e.event)) result = c->result;
    });
    const double cpuAtStart = processCpuMs();
    t.start();
    runTask(backend->syncEngine->enqueue(serverId));
    const bool completed = spinUntil([&] { return result.has_value(); }, kExchangeLimitMs);
    // The consumer chain finishes the session's last steps after its SyncCompleted.
    spinUntil([&] { return !backend->exchangeRunning(serverId); }, kExchangeLimitMs);
    const qint64 end = t.nsecsElapsed();
    sample.cpuMs = processCpuMs() - cpuAtStart;
    // Dropping the handle would leave the listener on the engine: every later round's events
    // would queue for it (a copy of each received message) and reach this frame's dead locals.
    sub.cancel();
    sample.exchangeMs = double(end) / 1e6;
    sample.binkpMs = double(establishedAt.value_or(end)) / 1e6;
    sample.tossMs = sample.exchangeMs - sample.binkpMs;
    if (!completed || !result->ok) {
      failure = (completed ? result->errors.join(QStringLiteral("; "))
                           : QStringLiteral("no SyncCompleted")) +
                u'\n' + transcript.join(u'\n');
      return false;
    }
    sample.received = result->received;
    return true;
  }

  std::optional<GroupCounts> counts(const QString& groupName) {
    const std::optional<Group> g =
        runTask(backend->storage->groups->getByName(serverId, groupName));
    if (!g) return std::nullopt;
    std::optional<GroupCounts> out;
    auto sub = backend->storage->groups->watchCounts(g->id()).listen(
        [&](const GroupCounts& c) { out = c; });
    spinUntil([&] { return out.has_value(); }, 60000);
    sub.cancel();
    return out;
  }
};

// The feed's packet for one round: `count` echomails into RU.TEST, each with its own MSGID.
QByteArray feedPacket(int round, int count, int bodyBytes, QRandomGenerator& rng) {
  const FtnAddress feed = *FtnAddress::tryParse(QString::fromLatin1(FtnHub::kFeedAddress));
  const FtnAddress hub = *FtnAddress::tryParse(QString::fromLatin1(FtnHub::kHubAddress));
  QList<OutgoingMessage> messages;
  messages.reserve(count);
  for (int i = 0; i < count; ++i) {
    OutgoingMessage::Fields f;
    f.from = feed;
    f.to = hub;
    f.fromName = QStringLiteral("Feed Sysop");
    f.toName = QStringLiteral("All");
    f.subject =
        QStringLiteral("Round %1 message %2").arg(QString::number(round), QString::number(i));
    f.body = lw::bench::benchText(rng, bodyBytes);
    f.writtenAt = NaiveDateTime(2026, 12, 15, 12, i / 60 % 60, i % 60);
    f.msgId = FtnMsgId(
        QString::fromLatin1(FtnHub::kFeedAddress),
        QStringLiteral("%1").arg(quint32(round) * 100000u + quint32(i), 8, 16, QLatin1Char('0')));
    f.area = QString::fromLatin1(FtnHub::kArea);
    f.charset = QStringLiteral("CP866");
    f.seenBy = {feed};
    f.path = {feed};
    f.pid = f.tearline = QStringLiteral("point_load_bench");
    messages.append(OutgoingMessage(f));
  }
  return writePacket(feed, messages, QString(), hub);
}

// Removes what the hub keeps of a round besides our point's outbound: the area's *.MSG files and
// whatever waits for the second point, which never calls.
void clearHubCopies(const FtnHub& hub) {
  QDir area(hub.path(QStringLiteral("msg/rutest")));
  for (const QString& name : area.entryList({QStringLiteral("*.msg")}, QDir::Files))
    area.remove(name);
  const QString flo = hub.path(QStringLiteral("outbound/139c0412.pnt/00000008.flo"));
  QFile list(flo);
  if (list.open(QIODevice::ReadOnly)) {
    for (QByteArray line : list.readAll().split('\n')) {
      line = line.trimmed();
      if (line.startsWith('^') || line.startsWith('#') || line.startsWith('~')) line.remove(0, 1);
      if (!line.isEmpty()) QFile::remove(QString::fromLocal8Bit(line));
    }
    list.close();
  }
  QFile::remove(flo);
  QDir pnt(hub.path(QStringLiteral("outbound/139c0412.pnt")));
  for (const QString& name : pnt.entryList({QStringLiteral("00000008.*")}, QDir::Files))
    pnt.remove(name);
}

// Least-squares slope of y over x.
double slope(const QList<double>& x, const QList<double>& y) {
  const qsizetype n = x.size();
  if (n < 2) return 0;
  double mx = 0, my = 0;
  for (qsizetype i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= double(n);
  my /= double(n);
  double sxy = 0, sxx = 0;
  for (qsizetype i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxx == 0 ? 0 : sxy / sxx;
}

double mean(const QList<double>& v, qsizetype from, qsizetype to) {
  double sum = 0;
  for (qsizetype i = from; i < to; ++i) sum += v[i];
  return to > from ? sum / double(to - from) : 0;
}

Options parse(const QStringList& args) {
  Options o;
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == u"--rounds") o.rounds = std::max(1, args[i + 1].toInt());
    if (args[i] == u"--messages") o.messages = std::max(1, args[i + 1].toInt());
    if (args[i] == u"--every") o.every = std::max(1, args[i + 1].toInt());
    if (args[i] == u"--body-bytes") o.bodyBytes = std::max(1, args[i + 1].toInt());
  }
  o.keep = args.contains(QStringLiteral("--keep"));
  return o;
}

void printLine(const char* format, auto... values) {
  std::printf(format, values...);
  std::fflush(stdout);
}

}  // namespace point_load_bench_detail
}  // namespace

using namespace point_load_bench_detail;

int main(int argc, char** argv) {
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);  // for the memory figures below
  QCoreApplication app(argc, argv);
  const Options o = parse(app.arguments());
  FtnHub hub;
  if (!hub.start()) {
    std::fprintf(stderr, "hub: %s\n", hub.errorText().toLocal8Bit().constData());
    return 1;
  }
  Point point(hub.port());
  const QDir support(point.supportDir());
  QRandomGenerator rng(46);
  printLine("%d rounds of %d messages (bodies of about %d bytes)\n", o.rounds, o.messages,
            o.bodyBytes);
  if (o.keep) {
    point.keepSupportDir();
    printLine("support directory kept: %s\n", point.supportDir().toLocal8Bit().constData());
  }
  printLine("%6s %8s %8s %8s %8s %8s %10s %8s %8s %10s %4s %8s %8s %9s %8s %8s\n", "round",
            "hub ms", "exch ms", "binkp ms", "toss ms", "cpu ms", "db KiB", "wal KiB", "log KiB",
            "spool KiB", "fds", "rss MiB", "anon MiB", "arena MiB", "heap MiB", "sqlt MiB");

  QList<Sample> samples;
  QElapsedTimer wall;
  wall.start();
  qint64 received = 0;
  for (int round = 1; round <= o.rounds; ++round) {
    Sample s;
    const QByteArray packet = feedPacket(round, o.messages, o.bodyBytes, rng);
    const QString name =
        QStringLiteral("inbound/%1.pkt").arg(quint32(round), 8, 16, QLatin1Char('0'));
    QFile pkt(hub.path(name));
    if (!pkt.open(QIODevice::WriteOnly) || pkt.write(packet) != packet.size()) {
      std::fprintf(stderr, "cannot write %s\n", pkt.fileName().toLocal8Bit().constData());
      return 1;
    }
    pkt.close();
    QElapsedTimer hubTime;
    hubTime.start();
    if (!hub.toss()) {
      std::fprintf(stderr, "round %d: %s\n", round, hub.errorText().toLocal8Bit().constData());
      return 1;
    }
    s.hubMs = double(hubTime.nsecsElapsed()) / 1e6;
    clearHubCopies(hub);

    QString failure;
    if (!point.exchange(s, failure)) {
      std::fprintf(stderr, "round %d: exchange failed: %s\n", round,
                   failure.toLocal8Bit().constData());
      return 1;
    }
    received += s.received;
    if (s.received != o.messages)
      std::fprintf(stderr, "round %d: %lld messages received, %d expected\n", round,
                   static_cast<long long>(s.received), o.messages);
    s.dbBytes = fileSize(support.filePath(QStringLiteral("larkwing.db")));
    s.walBytes = fileSize(support.filePath(QStringLiteral("larkwing.db-wal")));
    s.logBytes = fileSize(support.filePath(QStringLiteral("sync_status.db"))) +
                 fileSize(support.filePath(QStringLiteral("sync_status.db-wal")));
    s.spoolBytes = treeSize(support.filePath(QStringLiteral("spool")));
    s.fds = openFds();
    s.rssMib = statusMib("VmRSS");
    s.anonMib = statusMib("RssAnon");
    const HeapFigures heap = heapFigures();
    s.heapMib = heap.inUseMib;
    s.arenaMib = heap.arenaMib;
    s.sqliteMib = double(sqlite3_memory_used()) / 1048576.0;
    samples.append(s);
    if (round % o.every == 0 || round == o.rounds) {
      const qsizetype from = samples.size() - ((round - 1) % o.every + 1);
      QList<double> hubMs, exch, binkp, toss, cpu;
      for (qsizetype i = from; i < samples.size(); ++i) {
        hubMs.append(samples[i].hubMs);
        exch.append(samples[i].exchangeMs);
        binkp.append(samples[i].binkpMs);
        toss.append(samples[i].tossMs);
        cpu.append(samples[i].cpuMs);
      }
      const auto n = hubMs.size();
      printLine(
          "%6d %8.0f %8.0f %8.0f %8.0f %8.0f %10lld %8lld %8lld %10lld %4d %8.1f %8.1f %9.1f %8.1f %8.1f\n",
          round, mean(hubMs, 0, n), mean(exch, 0, n), mean(binkp, 0, n), mean(toss, 0, n),
          mean(cpu, 0, n), static_cast<long long>(s.dbBytes / 1024),
          static_cast<long long>(s.walBytes / 1024), static_cast<long long>(s.logBytes / 1024),
          static_cast<long long>(s.spoolBytes / 1024), s.fds, s.rssMib, s.anonMib, s.arenaMib,
          s.heapMib, s.sqliteMib);
    }
  }

  // Summary: slopes over the rounds; the first block is the warm-up, so memory and descriptors are
  // judged from the end of it.
  QList<double> x, exch, binkp, toss, cpu, db, fds, rss, heap, sqliteHeap;
  for (qsizetype i = 0; i < samples.size(); ++i) {
    x.append(double(i + 1));
    exch.append(samples[i].exchangeMs);
    binkp.append(samples[i].binkpMs);
    toss.append(samples[i].tossMs);
    cpu.append(samples[i].cpuMs);
    db.append(double(samples[i].dbBytes));
    fds.append(samples[i].fds);
    rss.append(samples[i].rssMib);
    heap.append(samples[i].heapMib);
    sqliteHeap.append(samples[i].sqliteMib);
  }
  const qsizetype n = samples.size();
  const qsizetype block = std::min<qsizetype>(o.every, n);
  const qsizetype warm = n > 2 * block ? block : 0;
  const QList<double> xs = x.mid(warm), rssAfter = rss.mid(warm), fdsAfter = fds.mid(warm);
  // Linearity of the database: the growth per round over the first and the second half of the
  // run, and the largest distance of a round's size from the line fitted over the whole run.
  const double dbSlope = slope(x, db);
  const qsizetype half = n / 2;
  const double firstHalf = slope(x.mid(0, half), db.mid(0, half));
  const double secondHalf = slope(x.mid(half), db.mid(half));
  const double dbMean = mean(db, 0, n), xMean = mean(x, 0, n);
  double dbWorst = 0;
  for (qsizetype i = 0; i < n; ++i)
    dbWorst = std::max(dbWorst, std::abs(db[i] - (dbMean + dbSlope * (x[i] - xMean))));
  printLine("\nsummary: %d rounds, %lld messages stored of %lld sent, %.1f s in all\n", o.rounds,
            static_cast<long long>(received), static_cast<long long>(qint64(o.rounds) * o.messages),
            double(wall.elapsed()) / 1000.0);
  if (const std::optional<GroupCounts> c = point.counts(QString::fromLatin1(FtnHub::kArea)))
    printLine("RU.TEST counters: %lld total, %lld unread\n", static_cast<long long>(c->total()),
              static_cast<long long>(c->unread()));
  printLine("exchange ms: first %lld rounds %.0f, last %lld rounds %.0f, slope %.3f ms per round\n",
            static_cast<long long>(block), mean(exch, 0, block), static_cast<long long>(block),
            mean(exch, n - block, n), slope(x, exch));
  printLine(
      "  binkp ms slope %.3f per round; toss ms: first %.0f, last %.0f, slope %.3f per round\n",
      slope(x, binkp), mean(toss, 0, block), mean(toss, n - block, n), slope(x, toss));
  printLine("  cpu ms: first %.0f, last %.0f, slope %.3f per round\n", mean(cpu, 0, block),
            mean(cpu, n - block, n), slope(x, cpu));
  printLine(
      "db: %.1f MiB after the last round (without -wal), slope %.0f bytes per round (%.0f per "
      "message); first half %.0f, second half %.0f bytes per round; largest distance from the "
      "line %.1f%% of the final size\n",
      db.last() / 1048576.0, dbSlope, dbSlope / o.messages, firstHalf, secondHalf,
      db.last() > 0 ? 100.0 * dbWorst / db.last() : 0.0);
  printLine(
      "fds: %d after round 1, %d after round %lld, %d at the end (slope %.4f per round "
      "after it)\n",
      int(fds.first()), int(fdsAfter.first()), static_cast<long long>(warm + 1), int(fds.last()),
      slope(xs, fdsAfter));
  printLine(
      "rss MiB: %.1f after round 1, %.1f after round %lld, %.1f at the end (slope %.3f MiB "
      "per round after it)\n",
      rss.first(), rssAfter.first(), static_cast<long long>(warm + 1), rss.last(),
      slope(xs, rssAfter));
  printLine(
      "heap in use MiB: %.1f after round %lld, %.1f at the end (slope %.3f MiB per round); "
      "of it SQLite %.1f, %.1f (slope %.3f)\n",
      heap[warm], static_cast<long long>(warm + 1), heap.last(), slope(xs, heap.mid(warm)),
      sqliteHeap[warm], sqliteHeap.last(), slope(xs, sqliteHeap.mid(warm)));
  const double rssBeforeTrim = statusMib("VmRSS");
  malloc_trim(0);
  printLine("rss MiB after handing free heap back to the system (malloc_trim): %.1f -> %.1f\n",
            rssBeforeTrim, statusMib("VmRSS"));
  point.close();
  const qint64 closed = fileSize(support.filePath(QStringLiteral("larkwing.db")));
  printLine(
      "db after closing the backend (checkpointed): %.1f MiB, %.0f bytes per message stored\n",
      double(closed) / 1048576.0, received > 0 ? double(closed) / double(received) : 0.0);
  return received == qint64(o.rounds) * o.messages ? 0 : 2;
}
