// Parsing nodelists: the generated list of about 15,000 entries, a file of 100,000 data lines and
// the CRC-16 of 64 MiB, each the best of several runs (a parse timed until its result is
// returned; freeing it later is not counted); then crashlist (from crashmail) compiling
// the same list in the same run, as a ratio, the parse alone and with the index built over it. Prints one line per figure.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/bench_support.h"
#include "nodelist/crc16.h"
#include "nodelist/index.h"
#include "nodelist/parser.h"

using namespace lw;

namespace {
namespace nodelist_parse_bench_detail {

constexpr int kRuns = 7;
volatile qsizetype gSink = 0;

QString sourceDir() {
  const QByteArray env = qgetenv("LARKWING_SOURCE_DIR");
  return env.isEmpty() ? QStringLiteral(LARKWING_BENCH_SOURCE_DIR) : QString::fromLocal8Bit(env);
}

bool generate(const QString& out, const QStringList& extra) {
  QProcess p;
  p.start(QStringLiteral("python3"),
          QStringList{sourceDir() + QStringLiteral("/tools/gen_nodelist.py"),
                      QStringLiteral("--out"), out} +
              extra);
  return p.waitForFinished(300000) && p.exitCode() == 0;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The best run (on a warm heap) and the first (on a fresh one) of parsing the bytes.
double parseSeconds(const QByteArray& bytes, const char* what) {
  const NodelistParser parser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet"));
  qsizetype entries = 0;
  double best = 1e300;
  double first = 0;
  for (int i = 0; i < kRuns; ++i) {
    QElapsedTimer t;
    t.start();
    Nodelist result = parser.parse(bytes);
    const double s = double(t.nsecsElapsed()) / 1e9;  // the result is freed after the clock
    if (i == 0) first = s;
    best = std::min(best, s);
    entries = result.entries.size();
    gSink = gSink + entries;
  }
  const double mb = double(bytes.size()) / (1024.0 * 1024.0);
  std::printf("parse %-24s %7lld entries %6.2f MB  best %7.2f ms %6.1f MB/s  first %7.2f ms\n",
              what, static_cast<long long>(entries), mb, best * 1000, mb / best, first * 1000);
  return best;
}

// The best of three crashlist runs over a folder holding only the list and its prefs file;
// negative when crashlist is missing or fails.
double crashlistSeconds(const QByteArray& list) {
  const QString exe = QStandardPaths::findExecutable(QStringLiteral("crashlist"));
  if (exe.isEmpty()) return -1;
  QTemporaryDir dir;
  QFile f(dir.filePath(QStringLiteral("nodelist.005")));
  if (!f.open(QIODevice::WriteOnly) || f.write(list) != list.size()) return -1;
  f.close();
  QFile prefs(dir.filePath(QStringLiteral("cmnodelist.prefs")));
  if (!prefs.open(QIODevice::WriteOnly)) return -1;
  prefs.write("nodelist.005 2\n");
  prefs.close();
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(exe, {dir.path()});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
      std::printf("crashlist failed: %s\n", p.readAll().constData());
      return -1;
    }
    best = std::min(best, double(t.nsecsElapsed()) / 1e9);
  }
  return best;
}

}  // namespace nodelist_parse_bench_detail
}  // namespace

int main() {
  using namespace nodelist_parse_bench_detail;
  QTemporaryDir dir;
  if (!generate(dir.path(), {}) ||
      !generate(dir.filePath(QStringLiteral("big")),
                {QStringLiteral("--lines"), QStringLiteral("100000")})) {
    std::printf("the generator failed (python3 tools/gen_nodelist.py)\n");
    return 1;
  }
  const QByteArray list = readFile(dir.filePath(QStringLiteral("nodelist.005")));
  const QByteArray big = readFile(dir.filePath(QStringLiteral("big/big.txt")));
  const double ours = parseSeconds(list, "generated list (CR LF)");
  // What a lookup needs: the parse and the index over it.
  const NodelistParser parser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet"));
  const double oursIndexed = lw::bench::bestSeconds(kRuns, [&] {
    const NodelistIndex index(parser.parse(list));
    gSink = gSink + index.roots().size();
  });
  std::printf("parse and index the generated list                   best %7.2f ms\n",
              oursIndexed * 1000);
  parseSeconds(big, "100,000 data lines");

  QByteArray crcInput = list.repeated(int(64 * 1024 * 1024 / list.size()) + 1);
  crcInput.truncate(64 * 1024 * 1024);
  const double crc =
      lw::bench::bestSeconds(kRuns, [&] { gSink = gSink + nodelistCrc16(crcInput).value_or(0); });
  std::printf("crc16 of 64 MiB                                      best %7.2f ms %6.1f MB/s\n",
              crc * 1000, 64.0 / crc);

  const double theirs = crashlistSeconds(list);
  if (theirs < 0) {
    std::printf("crashlist: not run (not installed or failed)\n");
  } else {
    std::printf("crashlist compiling the same list (whole process)    best %7.2f ms\n",
                theirs * 1000);
    std::printf(
        "ratio ours / crashlist, best against best                 %5.2f (below 1: ours "
        "is faster)\n",
        ours / theirs);
    std::printf("ratio ours with the index / crashlist                     %5.2f\n",
                oursIndexed / theirs);
  }
  return 0;
}
