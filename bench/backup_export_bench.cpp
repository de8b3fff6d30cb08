// Export of a backup: a database of `--db-mib` MiB (default 1024) and 5,000 spool files through
// BackupService::exportToFile, against `zip -r` of the same tree. Prints the export's MB/s, the
// ratio to zip, the growth of the peak resident memory during the export (the peak is reset
// before it starts) and the longest stall of the event loop while it ran (a 5 ms timer's largest
// gap beyond its interval).
//
//   bench_backup_export_bench [--db-mib N] [--files N]
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "backend/backup/backup_service.h"
#include "backend/settings/prefs_store.h"
#include "bench/bench_support.h"
#include "core/runtime/async.h"
#include "db/drift_mail_store.h"
#include "db/sql_connection.h"
#include "ftn/zip_file_archive.h"

using namespace lw;

namespace {

qint64 statusKib(const char* field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
  return 0;
}

void resetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

template <typename T>
T wait(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

qint64 treeBytes(const QString& root) {
  qint64 total = 0;
  QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    total += it.fileInfo().size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 dbMib = 1024;
  int files = 5000;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--db-mib") dbMib = args[i + 1].toLongLong();
    if (args[i] == "--files") files = args[i + 1].toInt();
  }
  QTemporaryDir root;
  const QString support = root.filePath("support");
  QDir().mkpath(support);
  auto store = std::make_unique<DriftMailStore>(
      std::make_unique<LarkwingDatabase>(QDir(support).filePath("larkwing.db")), nullptr);

  // The database: text rows of words (compressible like mail) until the file (its pages) has
  // the size asked for.
  std::fprintf(stderr, "building a %lld MiB database and %d spool files...\n", dbMib, files);
  wait(store->database().worker().run([dbMib](SqlConnection& c) {
    c.executeScript("CREATE TABLE bench_bodies (id INTEGER PRIMARY KEY, body TEXT)");
    QRandomGenerator rng(11);
    const qint64 target = dbMib * 1024 * 1024;
    const auto fileBytes = [&c] {
      return c
          .selectOne(
              "SELECT page_count * page_size FROM pragma_page_count(), "
              "pragma_page_size()")
          ->at(0)
          .toInteger();
    };
    while (fileBytes() < target) {
      c.transaction([&] {
        for (int i = 0; i < 500; ++i) {
          const QString body = bench::benchText(rng, 4096);
          c.execute("INSERT INTO bench_bodies (body) VALUES (?)", {SqlValue(body)});
        }
      });
    }
  }));
  QRandomGenerator rng(5);
  for (int i = 0; i < files; ++i) {
    const QString path = QDir(support).filePath(QStringLiteral("spool/server_1/in/%1.pkt").arg(i));
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bench::benchText(rng, 8192).toUtf8());
  }
  PrefsStore prefs;
  BackupService service(
      *store, prefs, support,
      [](std::function<QCoro::Task<>(QSet<QString>)> action) { return action({}); });

  // The export, with the event loop watched.
  const QString target = root.filePath("backup.zip");
  qint64 longestStallMs = 0;
  QElapsedTimer sinceTick;
  QElapsedTimer sinceStart;
  // Stalls beyond 50 ms, with the moment they ended (ms since the export began).
  QList<std::pair<qint64, qint64>> stalls;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 stall = sinceTick.elapsed() - 5;
    longestStallMs = std::max(longestStallMs, stall);
    if (stall > 50) stalls.append({sinceStart.elapsed(), stall});
    sinceTick.restart();
  });
  const qint64 rssBefore = statusKib("VmRSS:");
  resetPeak();
  sinceTick.start();
  sinceStart.start();
  tick.start();
  QElapsedTimer t;
  t.start();
  wait(service.exportToFile(target, false));
  const double exportSeconds = t.nsecsElapsed() / 1e9;
  tick.stop();
  const qint64 peak = statusKib("VmHWM:");
  // What the export read: the uncompressed sizes of its members.
  qint64 input = 0;
  {
    QFile archiveFile(target);
    archiveFile.open(QIODevice::ReadOnly);
    for (const ZipFileEntry& entry : ZipFileArchive::open(archiveFile).entries())
      input += entry.size;
  }

  // zip -r of the same tree (the database as a file of its own, after the export's copy).
  double zipSeconds = 0;
  const QString zip = QStandardPaths::findExecutable("zip");
  if (!zip.isEmpty()) {
    wait(store->close());
    QElapsedTimer z;
    z.start();
    QProcess p;
    p.setWorkingDirectory(support);
    p.start(zip, {"-q", "-r", root.filePath("zip-r.zip"), "larkwing.db", "spool"});
    p.waitForFinished(-1);
    zipSeconds = z.nsecsElapsed() / 1e9;
  }
  const double mbps = input / 1e6 / exportSeconds;
  std::printf("backup export: %.1f MB in %.2f s = %.1f MB/s (archive %.1f MB)\n", input / 1e6,
              exportSeconds, mbps, QFileInfo(target).size() / 1e6);
  if (zipSeconds > 0)
    std::printf("zip -r: %.2f s = %.1f MB/s; export/zip speed ratio %.2f\n", zipSeconds,
                input / 1e6 / zipSeconds, zipSeconds / exportSeconds);
  else
    std::printf("zip -r: not installed\n");
  std::printf("peak resident memory during the export: %lld KiB (%lld KiB before it)\n", peak,
              rssBefore);
  std::printf("longest event-loop stall: %lld ms\n", longestStallMs);
  for (const auto& [at, ms] : stalls)
    std::printf("  stall of %lld ms ending %lld ms into the export\n", ms, at);
  std::printf("zip -r input: %.1f MB\n", treeBytes(support) / 1e6);
  return 0;
}
