#include "backend/startup/support_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace support_directory_detail {

std::optional<qint64> volumeFree(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
  // The spool directory may not exist before the first exchange: ask for the nearest ancestor.
  QString probe = info.absoluteFilePath();
  while (!QFileInfo::exists(probe)) {
    const QString parent = QFileInfo(probe).absolutePath();
    if (parent == probe) return std::nullopt;
    probe = parent;
  }
  QStorageInfo storage(probe);
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  const qint64 free = storage.bytesAvailable();
  if (free < 0) return std::nullopt;
  return free;
}

}  // namespace support_directory_detail
}  // namespace

using namespace support_directory_detail;

QString appSupportDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString settingsFilePath(const QString& supportDir) {
  return QDir(supportDir).filePath(QStringLiteral("settings.json"));
}

void makeSupportDirPrivate(const QString& supportDir) {
  if (!QDir().mkpath(supportDir))
    throw StateError(QStringLiteral("Cannot create the data directory ") + supportDir);
  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  if (!QFile::setPermissions(supportDir, owner | QFileDevice::ExeOwner))
    throw StateError(QStringLiteral("Cannot make the data directory private: ") + supportDir);
  const QDir dir(supportDir);
  QStringList files;
  for (const QString& base : {QStringLiteral("larkwing.db"), QStringLiteral("sync_status.db")}) {
    files << base;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      files << base + QString::fromLatin1(suffix);
  }
  files << QFileInfo(settingsFilePath(supportDir)).fileName();
  for (const QString& name : files) {
    const QFileInfo info(dir.filePath(name));
    if (!info.exists() || info.isSymLink()) continue;
    if (!QFile::setPermissions(info.filePath(), owner))
      throw StateError(QStringLiteral("Cannot make ") + info.filePath() +
                       QStringLiteral(" private"));
  }
}

std::optional<qint64> freeBytesFor(const QString& path, const QString& databaseDir) {
  const std::optional<qint64> here = volumeFree(path);
  const std::optional<qint64> database = volumeFree(databaseDir);
  if (here && database) return std::min(*here, *database);
  return here ? here : database;
}

FreeSpaceProbe freeSpaceProbe(QString databaseDir) {
  return [databaseDir](const QString& path) { return freeBytesFor(path, databaseDir); };
}

}  // namespace lw
