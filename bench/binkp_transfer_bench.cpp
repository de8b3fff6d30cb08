// Our binkp client fetching files from binkd over loopback against binkd itself as the client
// fetching the same files, in interleaved pairs (the order alternates from pair to pair): many
// small files, 200 x 1 MiB and one large file, each plain and ND. binkd runs without encrypted
// traffic (-r), as we speak binkp. Ours records each received file's spool row in a real
// database, as the transport does. Prints one line per run (wall time, throughput, CPU seconds,
// peak memory) and per row the ratios binkd time / our time of its pairs: lowest, median,
// highest. With nothing to send ours asks for NR mode (so that partial files resume), and binkd
// then waits for our M_GET after each offer; binkd's own client does not ask for it (its -nr
// would, but then it stalls on every file), so in the plain rows binkd streams to its own client
// back to back, and ours pays one round trip per file.
//
//   bench_binkp_transfer_bench [--pairs N] [--big-mib N] [--small-count N] [--small-kib N]
//                              [--rows a,b,...] [--only ours|binkd] [--legs] [--hub-dir DIR]
//
// With --legs each of our runs also prints the two legs of the NR exchange of a file, median and
// mean over the run: from the read that brought an offer at -1 to our M_GET for it (our side),
// and from that M_GET to the read that brought the sender's answer (the sender and the network).
//
// Rows are numbered from 1 in the order small plain, small ND, medium plain, medium ND, large
// plain, large ND. The large file is 120 MiB by default: the spool tosser reads at most 128 MiB.
// On a shared machine, pin it (taskset -c ...) and read the ranges, not one figure. The
// receiving side's files go under TMPDIR: point it at the file system to measure (the receiver's
// syncs cost most on one with a journal, as most desktops have). The hub's go under TMPDIR too,
// or under --hub-dir: a hub is another machine, and on one journaled file system with the
// receiver binkd's deletions and log writes after each file wait behind our syncs.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <variant>

#include "core/model/sync_types.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_spool_repository.h"
#include "ftn/binkp/connection.h"
#include "ftn/binkp/frame.h"
#include "ftn/binkp/session.h"
#include "ftn/binkp/tcp_connection.h"
#include "ftn/inbound_sink.h"
#include "testing/binkd_fixture.h"
#include "testing/peer_process.h"
#include "testing/test_support.h"

using namespace lw;
using namespace lw::testing;

namespace {
namespace binkp_transfer_bench_detail {

struct Figure {
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMib = 0;
  qint64 bytes = 0;
  bool ok = false;
};

double cpuNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void resetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

double peakMib() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024.0;
  }
  return 0;
}

// The NR legs of one run, in microseconds.
struct Legs {
  QList<double> ours;
  QList<double> sender;
};

// Passes everything through to the session's connection and times the NR exchanges on the way.
class TimedConnection final : public BinkpConnection {
 public:
  TimedConnection(BinkpConnection& inner, Legs& legs) : _inner(inner), _legs(legs) {
    _clock.start();
  }

  void setListener(Listener listener) override {
    if (listener.onChunk) {
      listener.onChunk = [this, onChunk = std::move(listener.onChunk)](QByteArray chunk) {
        noteChunk(chunk);
        onChunk(std::move(chunk));
      };
    }
    _inner.setListener(std::move(listener));
  }
  void setInputPaused(bool paused) override { _inner.setInputPaused(paused); }
  void send(const QByteArray& bytes) override {
    // One frame per call; M_GET is command 9.
    const bool get = bytes.size() > 2 && (quint8(bytes[0]) & 0x80) && bytes[2] == 9;
    _inner.send(bytes);
    if (!get || _offerAt < 0) return;
    _getAt = _clock.nsecsElapsed();
    _legs.ours.append(double(_getAt - _offerAt) / 1000.0);
    _offerAt = -1;
  }
  qint64 bytesToWrite() const override { return _inner.bytesToWrite(); }
  QCoro::Task<void> shutdownSend() override { return _inner.shutdownSend(); }
  QCoro::Task<void> close() override { return _inner.close(); }

 private:
  void noteChunk(const QByteArray& chunk) {
    const qint64 now = _clock.nsecsElapsed();
    QList<BinkpFrame> frames;
    try {
      frames = _decoder.add(chunk);
    } catch (...) {
      return;  // the session reports it
    }
    for (const BinkpFrame& frame : frames) {
      const auto* c = std::get_if<CommandFrame>(&frame);
      if (!c || !c->is(BinkpCommand::file)) continue;
      if (c->argument().endsWith(QStringLiteral(" -1"))) {
        _offerAt = now;
      } else if (_getAt >= 0) {
        _legs.sender.append(double(now - _getAt) / 1000.0);
        _getAt = -1;
      }
    }
  }

  BinkpConnection& _inner;
  Legs& _legs;
  QElapsedTimer _clock;
  FrameDecoder _decoder;
  qint64 _offerAt = -1;
  qint64 _getAt = -1;
};

QString medianAndMean(QList<double> values) {
  if (values.isEmpty()) return QStringLiteral("-");
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  return QStringLiteral("median %1 us, mean %2 us")
      .arg(QString::number(values[values.size() / 2], 'f', 0),
           QString::number(sum / double(values.size()), 'f', 0));
}

struct Load {
  QString label;
  int count;
  qint64 size;
};

void queue(BinkdFixture& hub, const Load& load) {
  const QByteArray bytes = lw::testing::patternBytes(int(load.size), 1);
  for (int i = 0; i < load.count; ++i)
    hub.queueForPoint(QStringLiteral("f%1.bin").arg(i, 6, 10, QLatin1Char('0')), bytes);
}

Figure runOurs(BinkdFixture& hub, const QString& password, const Load& load, bool nd, bool quickAck,
               Legs* legs) {
  queue(hub, load);
  QTemporaryDir spool;
  QTemporaryDir data;
  LarkwingDatabase database(data.filePath(QStringLiteral("larkwing.db")));
  DriftSpoolRepository rows(database);
  auto entryOf = [](const ReceivedSpoolFile& file) {
    SpoolEntry::Fields f;
    f.serverId = 1;
    f.direction = SpoolDirection::inbound;
    f.filename = file.name;
    f.sizeBytes = file.size;
    f.receivedAt = QDateTime::currentDateTimeUtc();
    f.ackedAt = f.receivedAt;
    f.status = SpoolStatus::received;
    return SpoolEntry(f);
  };
  FileSpoolSink sink(
      spool.path(), [](const QString&) { return std::optional<qint64>(); },
      [&](ReceivedSpoolFile file) -> QCoro::Task<void> {
        auto upserting = rows.upsert(entryOf(file));
        co_await upserting;
      });
  sink.setGroupCallback([&](QList<ReceivedSpoolFile> files) -> QCoro::Task<void> {
    QList<SpoolEntry> entries;
    for (const ReceivedSpoolFile& file : files) entries.append(entryOf(file));
    co_await rows.insertAll(std::move(entries));
  });
  BinkpSessionConfig config;
  config.addresses = {QString::fromLatin1(BinkdFixture::kPoint)};
  config.password = password;
  config.uplinkAddress = QString::fromLatin1(BinkdFixture::kNode);
  config.sysopName = QStringLiteral("Bench");
  config.versionText = QStringLiteral("LarkwingZireze/0.1.20+102 (Linux) binkp/1.1");
  config.ndMode = nd;
  Figure fig;
  resetPeak();
  const double cpu0 = cpuNow();
  QElapsedTimer t;
  t.start();
  bool done = false;
  QEventLoop loop;
  BinkpSessionResult result;
  auto body = [&]() -> QCoro::Task<> {
    try {
      auto connecting = connectBinkpTcp(QStringLiteral("127.0.0.1"), hub.port(),
                                        std::chrono::seconds(10), quickAck);
      auto connection = co_await connecting;
      std::optional<TimedConnection> timed;
      if (legs) timed.emplace(*connection, *legs);
      BinkpConnection& used = timed ? static_cast<BinkpConnection&>(*timed) : *connection;
      BinkpSession session(config, used, sink, {}, {}, {}, {});
      result = co_await session.run();
    } catch (...) {}
    done = true;
    loop.quit();
  };
  auto task = body();
  if (!done) loop.exec();
  fig.seconds = double(t.nsecsElapsed()) / 1e9;
  fig.cpuSeconds = cpuNow() - cpu0;
  fig.peakMib = peakMib();
  for (const QFileInfo& fi : QDir(spool.path()).entryInfoList(QDir::Files)) fig.bytes += fi.size();
  fig.ok = result.outcome == BinkpOutcome::ok && fig.bytes == load.count * load.size;
  return fig;
}

Figure runBinkdClient(BinkdFixture& hub, const QString& program, const QString& password,
                      const Load& load, bool nd) {
  queue(hub, load);
  PeerProcess client(QStringLiteral("binkd-client"));
  for (const char* d : {"outbound", "inbound", "inbound-unsecure", "temp"})
    client.makeDir(QString::fromLatin1(d));
  const QString dir = client.dir();
  const QStringList lines{
      QStringLiteral("domain fidonet ") + dir + QStringLiteral("/outbound 2"),
      QStringLiteral("address ") + QString::fromLatin1(BinkdFixture::kPoint),
      QStringLiteral("sysname \"bench client\""),
      QStringLiteral("sysop \"Bench\""),
      QStringLiteral("location \"loopback\""),
      QStringLiteral("nodeinfo 115200,TCP,BINKP"),
      QStringLiteral("inbound ") + dir + QStringLiteral("/inbound"),
      QStringLiteral("inbound-nonsecure ") + dir + QStringLiteral("/inbound-unsecure"),
      QStringLiteral("temp-inbound ") + dir + QStringLiteral("/temp"),
      QStringLiteral("log ") + dir + QStringLiteral("/binkd.log"),
      QStringLiteral("loglevel 2"),
      QStringLiteral("conlog 0"),
      QStringLiteral("node ") + QString::fromLatin1(BinkdFixture::kNode) +
          (nd ? QStringLiteral(" -nd") : QString()) + QStringLiteral(" 127.0.0.1:") +
          QString::number(hub.port()) + u' ' + password};
  client.writeFile(QStringLiteral("binkd.cfg"), (lines.join(u'\n') + u'\n').toUtf8());
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer t;
  t.start();
  p.start(QStringLiteral("/usr/bin/time"),
          {QStringLiteral("-f"), QStringLiteral("@@ %U %S %M"), program, QStringLiteral("-p"),
           QStringLiteral("-r"), QStringLiteral("-P"), QString::fromLatin1(BinkdFixture::kNode),
           client.path(QStringLiteral("binkd.cfg"))});
  p.waitForFinished(600000);
  Figure fig;
  fig.seconds = double(t.nsecsElapsed()) / 1e9;
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  const QString stats = err.mid(err.lastIndexOf(QStringLiteral("@@ ")) + 3).trimmed();
  const QStringList parts = stats.split(u' ');
  if (parts.size() >= 3) {
    fig.cpuSeconds = parts[0].toDouble() + parts[1].toDouble();
    fig.peakMib = parts[2].toDouble() / 1024.0;
  }
  for (const QFileInfo& fi :
       QDir(client.path(QStringLiteral("inbound"))).entryInfoList(QDir::Files))
    fig.bytes += fi.size();
  fig.ok = fig.bytes == load.count * load.size;
  return fig;
}

void printRange(const QString& what, QList<double> ratios) {
  if (ratios.isEmpty()) return;
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios.size() % 2
                            ? ratios[ratios.size() / 2]
                            : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  std::printf("%s\n", (what.leftJustified(44) + QStringLiteral(" ratio %1-%2 (median %3, %4 pairs)")
                                                    .arg(QString::number(ratios.first(), 'f', 2),
                                                         QString::number(ratios.last(), 'f', 2),
                                                         QString::number(median, 'f', 2),
                                                         QString::number(ratios.size())))
                          .toLocal8Bit()
                          .constData());
  std::fflush(stdout);
}

void print(const QString& what, const Figure& f, const Figure* reference) {
  const double mibps = double(f.bytes) / 1048576.0 / std::max(f.seconds, 1e-9);
  QString line = what.leftJustified(44) + QStringLiteral(" %1 s  %2 MiB/s  cpu %3 s  peak %4 MiB")
                                              .arg(QString::number(f.seconds, 'f', 2),
                                                   QString::number(mibps, 'f', 1),
                                                   QString::number(f.cpuSeconds, 'f', 2),
                                                   QString::number(f.peakMib, 'f', 1));
  if (reference && reference->seconds > 0)
    line +=
        QStringLiteral("  ratio %1").arg(QString::number(reference->seconds / f.seconds, 'f', 2));
  if (!f.ok) line += QStringLiteral("  INCOMPLETE");
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

}  // namespace binkp_transfer_bench_detail
}  // namespace

using namespace binkp_transfer_bench_detail;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 bigMib = 120;
  int smallCount = 2000;
  qint64 smallKib = 8;
  int pairs = 3;
  QString only;
  QString hubDir;  // the hub's folder is made under it when given
  QList<int> rowsWanted;
  const QStringList args = app.arguments();
  const bool showLegs = args.contains(QStringLiteral("--legs"));
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == u"--big-mib") bigMib = args[i + 1].toLongLong();
    if (args[i] == u"--small-count") smallCount = args[i + 1].toInt();
    if (args[i] == u"--small-kib") smallKib = args[i + 1].toLongLong();
    if (args[i] == u"--pairs") pairs = std::max(1, args[i + 1].toInt());
    if (args[i] == u"--only") only = args[i + 1];
    if (args[i] == u"--hub-dir") hubDir = args[i + 1];
    if (args[i] == u"--rows")
      for (const QString& n : args[i + 1].split(u',')) rowsWanted.append(n.toInt());
  }
  const QString program = findProgram(QStringLiteral("binkd"));
  if (program.isEmpty()) {
    std::fprintf(stderr, "binkd is missing\n");
    return 1;
  }
  const QByteArray tmpdir = qgetenv("TMPDIR");
  if (!hubDir.isEmpty()) qputenv("TMPDIR", QFile::encodeName(hubDir));
  BinkdFixture hub;
  if (!hubDir.isEmpty()) {
    if (tmpdir.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", tmpdir);
  }
  BinkdOptions options;
  options.crypt = false;
  options.logLevel = 2;  // as the client binkd's: the sender's log writes are not what is measured
  if (!hub.start(program, options)) {
    std::fprintf(stderr, "%s\n", hub.errorText().toLocal8Bit().constData());
    return 1;
  }
  const Load loads[] = {
      {QStringLiteral("%1 x %2 KiB").arg(QString::number(smallCount), QString::number(smallKib)),
       smallCount, smallKib * 1024},
      {QStringLiteral("200 x 1 MiB"), 200, 1048576},
      {QStringLiteral("1 x %1 MiB").arg(bigMib), 1, bigMib * 1048576},
  };
  int row = 0;
  for (const Load& load : loads) {
    for (bool nd : {false, true}) {
      ++row;
      if (!rowsWanted.isEmpty() && !rowsWanted.contains(row)) continue;
      const QString mode = nd ? QStringLiteral("ND") : QStringLiteral("plain");
      QList<double> ratios;
      for (int pair = 0; pair < pairs; ++pair) {
        Figure theirs, ours;
        auto runTheirs = [&] {
          if (only == u"ours") return;
          theirs = runBinkdClient(hub, program, options.password, load, nd);
          print(QStringLiteral("binkd client  ") + load.label + u' ' + mode, theirs, nullptr);
        };
        auto runMine = [&] {
          if (only == u"binkd") return;
          Legs legs;
          ours = runOurs(hub, options.password, load, nd, true, showLegs ? &legs : nullptr);
          print(QStringLiteral("our client    ") + load.label + u' ' + mode, ours,
                theirs.seconds > 0 ? &theirs : nullptr);
          if (showLegs) {
            const QString line =
                QStringLiteral("  NR legs: offer read -> our M_GET ") + medianAndMean(legs.ours) +
                QStringLiteral("; our M_GET -> sender's answer read ") + medianAndMean(legs.sender);
            std::printf("%s\n", line.toLocal8Bit().constData());
            std::fflush(stdout);
          }
        };
        if (pair % 2 == 0) {
          runTheirs();
          runMine();
        } else {
          runMine();
          runTheirs();
        }
        if (theirs.ok && ours.ok && ours.seconds > 0) ratios.append(theirs.seconds / ours.seconds);
      }
      printRange(QStringLiteral("ROW %1  ").arg(row) + load.label + u' ' + mode, ratios);
    }
  }
  return 0;
}
