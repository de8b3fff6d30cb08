// Inflating a large bundle: 8,192 packets of 12,800 bytes (100 MiB of packet data) in one ZIP
// file, read by our in-memory reader and by our file archive, each timed against
// `unzip -p bundle > /dev/null` on the same file. Prints one line per figure; the best of a few
// runs counts, since the machine is shared.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/bench_support.h"
#include "ftn/zip_archive.h"
#include "ftn/zip_file_archive.h"

namespace {
namespace zip_inflate_bench {

constexpr int kMembers = 8192;
constexpr int kMemberBytes = 12800;  // 8,192 x 12,800 = 100 MiB
constexpr int kRuns = 3;

// Text that compresses about as well as packets of echomail do.
QByteArray packetText(QRandomGenerator& rng) {
  static const char* const words[] = {"the",     "point",  "echo",   "message", "area",  "reply",
                                      "from",    "to",     "node",   "net",     "zone",  "origin",
                                      "seen-by", "path",   "kludge", "mail",    "binkp", "toss",
                                      "bundle",  "packet", "hello",  "world",   "quote", "sysop"};
  QByteArray out;
  out.reserve(kMemberBytes);
  while (out.size() < kMemberBytes) {
    out.append(words[rng.bounded(int(std::size(words)))]);
    out.append(rng.bounded(12) == 0 ? '\r' : ' ');
    if (rng.bounded(40) == 0) out.append(QByteArray::number(rng.generate()));
  }
  out.truncate(kMemberBytes);
  return out;
}

template <typename F>
double bestMs(F&& run) {
  return lw::bench::bestSeconds(kRuns, run) * 1e3;
}

}  // namespace zip_inflate_bench
}  // namespace

int main(int argc, char** argv) {
  using namespace zip_inflate_bench;
  QCoreApplication app(argc, argv);
  const QString unzip = QStandardPaths::findExecutable("unzip");
  if (unzip.isEmpty()) {
    std::fprintf(stderr, "unzip not found\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("bundle.zip");
  {
    QRandomGenerator rng(20240101);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return 1;
    lw::ZipFileWriter writer(out);
    for (int i = 0; i < kMembers; ++i)
      writer.addBytes(QStringLiteral("%1.pkt").arg(i, 8, 16, QChar(u'0')), packetText(rng));
    writer.finish();
  }
  const qint64 fileSize = QFileInfo(path).size();

  qint64 checksum = 0;
  const double memoryMs = bestMs([&] {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) std::abort();
    lw::ZipArchiveReader reader(in.readAll(), qint64(1) << 30,
                                {.maxMemberBytes = qint64(128) << 20});
    while (auto member = reader.next()) checksum += member->bytes.size();
  });
  const double fileMs = bestMs([&] {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) std::abort();
    const lw::ZipFileArchive archive = lw::ZipFileArchive::open(in);
    for (const lw::ZipFileEntry& entry : archive.entries())
      checksum += archive.readBytes(entry).size();
  });
  const double unzipMs = bestMs([&] {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(unzip, {"-p", path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) std::abort();
  });
  if (checksum != qint64(2) * kRuns * kMembers * kMemberBytes) std::abort();

  std::printf(
      "zip inflate, %d members, 100 MiB packed into %.1f MiB: in-memory reader %.1f ms, unzip -p %.1f ms, "
      "ratio %.2f\n",
      kMembers, fileSize / 1048576.0, memoryMs, unzipMs, memoryMs / unzipMs);
  std::printf(
      "zip inflate, %d members, 100 MiB packed into %.1f MiB: file archive readBytes %.1f ms, unzip -p %.1f ms, "
      "ratio %.2f\n",
      kMembers, fileSize / 1048576.0, fileMs, unzipMs, fileMs / unzipMs);
  return 0;
}
