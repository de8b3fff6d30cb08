// Any bytes as a backup archive the user picked: inspection reads its directory and manifest,
// fails only with a FormatError and writes nothing; staging an archive that passes inspection
// ends in the manifest or a failure, writes nothing outside the staging folder "restore" of the
// support folder (the probe's copy is gone again), and never leaves a refused archive's staging
// with its manifest, the mark of a staging ready to apply. Every member name the staging would
// unpack joins below the staging folder, never beside or above it.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/backup/backup_manifest.h"
#include "backend/backup/backup_service.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/errors.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "ftn/zip_file_archive.h"
#include "fuzz/fuzz_input.h"

namespace {

// The files below `root`, as paths.
QStringList filesBelow(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out.append(it.next());
  return out;
}

// Every member name the staging would unpack lies below the staging folder.
void checkMemberNames(const QString& archivePath) {
  QFile file(archivePath);
  if (!file.open(QIODevice::ReadOnly)) std::abort();
  QList<lw::ZipFileEntry> entries;
  try {
    entries = lw::ZipFileArchive::open(file).entries();
  } catch (const lw::Error&) {
    return;
  }
  const QString staging = QStringLiteral("/staging/restore");
  for (const lw::ZipFileEntry& entry : entries) {
    const std::optional<QStringList> parts = lw::stagedMemberPath(entry.name);
    if (!parts) continue;
    const QString joined = QDir::cleanPath(staging + u'/' + parts->join(u'/'));
    if (!joined.startsWith(staging + u'/')) std::abort();
    for (const QString& part : *parts)
      if (part == u".." || part.contains(u'\\')) std::abort();
  }
}

struct Live {
  QTemporaryDir dir{lw::fuzz::scratchPattern()};
  std::shared_ptr<lw::MemoryPrefsBackend> settings = std::make_shared<lw::MemoryPrefsBackend>();
  lw::PrefsStore prefs{settings};
  lw::DriftMailStore store{
      std::make_unique<lw::LarkwingDatabase>(QDir(dir.path()).filePath(QStringLiteral("live.db"))),
      nullptr};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Live live;
  const lw::fuzz::FuzzInput input(data, size);
  QTemporaryDir root(lw::fuzz::scratchPattern());
  if (!root.isValid()) std::abort();
  const QString archive = QDir(root.path()).filePath(QStringLiteral("picked.zip"));
  const QString support = QDir(root.path()).filePath(QStringLiteral("support"));
  {
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly) || file.write(input.bytes()) != input.bytes().size())
      std::abort();
  }
  if (!QDir().mkpath(support)) std::abort();
  checkMemberNames(archive);

  lw::BackupService service(live.store, live.prefs, support, {});
  try {
    (void)service.inspectFile(archive);
  } catch (const lw::FormatError&) {
    if (!filesBelow(support).isEmpty()) std::abort();
    return 0;
  }

  bool done = false;
  bool staged = false;
  auto run = [&]() -> QCoro::Task<> {
    try {
      auto staging = service.stageImportFile(archive);
      co_await staging;
      staged = true;
    } catch (const lw::Error& e) {
      if (std::getenv("FUZZ_VERBOSE")) std::fprintf(stderr, "refused: %s\n", e.what());
    }
    done = true;
  };
  auto task = run();
  QElapsedTimer waited;
  waited.start();
  while (!done && waited.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (!done) std::abort();  // staging hangs

  const QString staging = QDir(support).filePath(QStringLiteral("restore"));
  const QStringList written = filesBelow(support);
  for (const QString& path : written) {
    // An unpacking that fails part way leaves a staging without its manifest, which the next
    // start discards; anything else is a leftover.
    const bool inStaging = path.startsWith(staging + u'/');
    if (inStaging && (staged || !path.endsWith(QStringLiteral("/manifest.json")))) continue;
    std::fprintf(stderr, "%s: %s\n", inStaging ? "a refused staging looks ready" : "a leftover",
                 qPrintable(path));
    std::abort();
  }
  return 0;
}
