// Load run: our point receives from binkd and is killed with SIGKILL at random moments, in ND mode
// and in plain mode (the point does not ask binkd for ND), with three loads: large files, many
// small files, and mail (a ZIP bundle of packets and a bare packet). After each kill the next
// exchange runs to its end (every other round of loads 8 days later, past the age at which
// partial files are swept), and the run checks: no file lost, none doubled, none corrupt, every
// message stored once, nothing left in ".partial" nor any temporary in the spool directory.
//
//   bench_nd_kill_bench [kill points, default 40]
//
// Prints one line per kill point and a summary; exits 1 when any check failed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "ftn/tests/nd_kill_point.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "ftn/zip_archive.h"
#include "testing/peer_process.h"
#include "testing/test_support.h"

using namespace lw;
using namespace lw::testing;

namespace {

const char* const kChildRoot = "LW_ND_KILL_BENCH_ROOT";
const char* const kChildPort = "LW_ND_KILL_BENCH_PORT";
const char* const kChildNd = "LW_ND_KILL_BENCH_ND";
const QString kPassword = QStringLiteral("binkd-Secret-7");

struct Load {
  const char* name;
  bool nd;
  int kind;  // 0 large files, 1 many small files, 2 mail
};

struct Queued {
  QString name;
  QByteArray bytes;
};

QByteArray packetOf(const QByteArray& prefix, int count) {
  using namespace lw::pkt_test;
  QByteArray p = plainHeader();
  for (int i = 1; i <= count; ++i)
    p += packed("Hub", "Point", prefix + ' ' + QByteArray::number(i),
                prefix + " text of message " + QByteArray::number(i) + "\r");
  return p + terminator();
}

QList<Queued> filesOf(const Load& load, int round, QStringList& subjects) {
  QList<Queued> out;
  const QString tag = QString::number(round);
  if (load.kind == 0) {
    for (int i = 0; i < 3; ++i)
      out.append({QStringLiteral("large%1-%2.bin").arg(tag).arg(i),
                  patternBytes(3 * 1024 * 1024 + i * 777, round * 10 + i)});
  } else if (load.kind == 1) {
    for (int i = 0; i < 60; ++i)
      out.append({QStringLiteral("s%1-%2.txt").arg(tag).arg(i),
                  patternBytes(500 + i * 37, round * 100 + i)});
  } else {
    QList<ZipMember> members;
    for (int p = 0; p < 3; ++p) {
      const QByteArray prefix = "r" + tag.toLatin1() + "b" + QByteArray::number(p);
      members.append(ZipMember{QStringLiteral("%1.pkt").arg(p, 8, 10, QLatin1Char('0')),
                               packetOf(prefix, 40), std::nullopt});
      for (int i = 1; i <= 40; ++i)
        subjects.append(QString::fromLatin1(prefix + ' ' + QByteArray::number(i)));
    }
    out.append({QStringLiteral("%1.mo0").arg(0xfeed0000 + round, 8, 16, QLatin1Char('0')),
                writeZipArchive(members)});
    const QByteArray prefix = "r" + tag.toLatin1() + "bare";
    out.append({QStringLiteral("%1.pkt").arg(0xbeef0000 + round, 8, 16, QLatin1Char('0')),
                packetOf(prefix, 30)});
    for (int i = 1; i <= 30; ++i)
      subjects.append(QString::fromLatin1(prefix + ' ' + QByteArray::number(i)));
  }
  return out;
}

int childMain() {
  nd_kill::Point point(qEnvironmentVariable(kChildRoot), 0, qEnvironmentVariableIntValue(kChildNd));
  const SyncResult r =
      point.exchangeWhenFree(quint16(qEnvironmentVariableIntValue(kChildPort)), kPassword);
  for (const QString& line : point.log) std::printf("%s\n", qPrintable(line));
  return r.ok ? 0 : 2;
}

// One kill point: a fresh binkd with the load queued, a child exchange killed after `delayMs`
// (never, when negative: a calibration run), then exchanges until one ends ok; the checks.
// Answers how long the child ran and whether it was killed.
std::pair<qint64, bool> killPoint(const QString& binkdPath, const Load& load, int round,
                                  int delayMs, QStringList& problems) {
  BinkdFixture binkd;
  BinkdOptions options;
  options.password = kPassword;
  // binkd takes up ND when the point asks for it: in plain mode the point does not.
  if (!binkd.start(binkdPath, options)) {
    problems.append("binkd did not start: " + binkd.errorText());
    return {0, false};
  }
  QStringList subjects;
  const QList<Queued> files = filesOf(load, round, subjects);
  for (const Queued& f : files) binkd.queueForPoint(f.name, f.bytes);
  QTemporaryDir root;

  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildRoot, root.path());
  env.insert(kChildPort, QString::number(binkd.port()));
  env.insert(kChildNd, load.nd ? QStringLiteral("1") : QStringLiteral("0"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
  if (!child.waitForStarted(10000)) {
    problems.append("child did not start");
    return {0, false};
  }
  QElapsedTimer ran;
  ran.start();
  bool killed = false;
  if (!child.waitForFinished(delayMs < 0 ? 120000 : delayMs)) {
    child.kill();  // SIGKILL
    killed = true;
  }
  child.waitForFinished(10000);
  const qint64 ranMs = ran.elapsed();
  const QString childLog = QString::fromUtf8(child.readAll());

  // Every other point comes back 8 days later, past the age at which partial files are swept.
  const qint64 later = (round / 6) % 2 == 1 ? 8 * 24 * 3600 * 1000LL : 0;
  nd_kill::Point point(root.path(), later, load.nd);
  SyncResult r;
  for (int attempt = 0; attempt < 3 && !r.ok; ++attempt)
    r = point.exchangeWhenFree(binkd.port(), kPassword);
  const QString where = QStringLiteral("%1 #%2 (%3 ms): ").arg(load.name).arg(round).arg(delayMs);
  if (!r.ok) problems.append(where + "the next exchange failed: " + r.errors.join("; "));
  for (const Queued& f : files) {
    const QByteArray got = fileBytesOrMissing(point.dir + '/' + f.name);
    if (got == "<missing>" || QFile::exists(point.dir + '/' + f.name + ".missing"))
      problems.append(where + "lost " + f.name);
    else if (got != f.bytes)
      problems.append(where + "corrupt " + f.name);
    const int rows = point.spool.inboundRowsOf(f.name);
    if (rows != 1) problems.append(where + QStringLiteral("%1 rows of ").arg(rows) + f.name);
  }
  const QStringList inSpool = QDir(point.dir).entryList(QDir::Files);
  if (inSpool.size() != files.size())
    problems.append(where + "doubled or foreign files: " + inSpool.join(", "));
  QStringList stored = point.spool.stored;
  stored.sort();
  subjects.sort();
  if (stored != subjects)
    problems.append(
        where + QStringLiteral("%1 messages stored of %2").arg(stored.size()).arg(subjects.size()));
  if (const QStringList d = point.debris(); !d.isEmpty())
    problems.append(where + "debris: " + d.join(", "));
  const bool ndSeen = childLog.contains(QStringLiteral("held until the sender's proof (ND)"));
  if (delayMs < 0 && ndSeen != load.nd)
    problems.append(where + (load.nd ? "binkd did not use ND" : "binkd used ND"));
  if (delayMs < 0)
    std::printf("%-20s calibration: an exchange takes %lld ms%s\n", load.name, ranMs,
                ndSeen ? " (ND)" : " (plain)");
  else
    std::printf("%-20s round %2d  kill at %5d ms  %s  %s%s\n", load.name, round, delayMs,
                killed ? "killed  " : "finished",
                r.ok ? "next exchange ok" : "next exchange FAILED", later ? " (8 days later)" : "");
  std::fflush(stdout);
  return {ranMs, killed};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsSet(kChildRoot)) return childMain();
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 40;
  const QString binkdPath = findProgram(QStringLiteral("binkd"));
  if (binkdPath.isEmpty()) {
    std::fprintf(stderr, "binkd is not installed (scripts/bootstrap --test)\n");
    return 1;
  }
  const Load loads[] = {
      {"ND large files", true, 0},    {"ND many small files", true, 1},
      {"ND mail bundle", true, 2},    {"plain large files", false, 0},
      {"plain many small", false, 1}, {"plain mail bundle", false, 2},
  };
  QStringList problems;
  QElapsedTimer timer;
  timer.start();
  // Kills fall anywhere from the child's start to the end of a whole exchange of its load.
  int spanMs[6];
  int rounds = 0;
  for (int i = 0; i < 6; ++i)
    spanMs[i] =
        int(std::max<qint64>(50, killPoint(binkdPath, loads[i], ++rounds, -1, problems).first));
  int kills = 0;
  auto* random = QRandomGenerator::global();
  while (kills < wanted && rounds < wanted * 3) {
    const int i = rounds % 6;
    ++rounds;
    const int delay = random->bounded(spanMs[i]);
    if (killPoint(binkdPath, loads[i], rounds, delay, problems).second) ++kills;
  }
  std::printf("\n%d kill points in %d rounds, %.1f s\n", kills, rounds, timer.elapsed() / 1000.0);
  for (const QString& p : problems) std::printf("FAIL %s\n", qPrintable(p));
  std::printf("%s: %lld problems (lost, doubled, corrupt, unstored messages, debris)\n",
              problems.isEmpty() ? "PASS" : "FAIL", qint64(problems.size()));
  return problems.isEmpty() ? 0 : 1;
}
