/*
 * Locates the data directory and its settings file, refuses a directory this user does not own or
 * cannot write, strips group and other permission bits, and measures free disk space.
 * makeSupportDirPrivate runs checkSupportDirUsable before it changes anything, so a refused
 * directory stays as it was found. Both walk the names from privateFileNames and read modes
 * through entryStatus, so a name added to that list is checked and protected alike. The free-space
 * functions stand apart from this and share no state with it.
 */
#include "backend/startup/support_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace support_directory_detail {

// An empty path answers nothing here; QDir would otherwise take it for the current directory and
// measure an unrelated volume.
std::optional<qint64> volumeFree(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
  // The spool directory may not exist before the first exchange: ask for the nearest ancestor.
  QString probe = info.absoluteFilePath();
  // Climbs one parent at a time: with only /home/u present, /home/u/a/b leads to /home/u/a and
  // then /home/u. The root is its own parent, which ends the loop.
  while (!QFileInfo::exists(probe)) {
    const QString parent = QFileInfo(probe).absolutePath();
    if (parent == probe) return std::nullopt;
    probe = parent;
  }
  QStorageInfo storage(probe);
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  const qint64 free = storage.bytesAvailable();
  // A negative count means unknown to Qt; passed on, it would win the std::min in freeBytesFor.
  if (free < 0) return std::nullopt;
  return free;
}

// The program's files in the support directory whose mode it keeps private.
QStringList privateFileNames(const QString& supportDir) {
  // Nine names in all: two databases with three companion files each, and the settings file.
  QStringList files;
  for (const QString& base : {QStringLiteral("larkwing.db"), QStringLiteral("sync_status.db")}) {
    files << base;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      files << base + QString::fromLatin1(suffix);
  }
  files << QFileInfo(settingsFilePath(supportDir)).fileName();
  return files;
}

// Without following a link: a link is neither checked nor changed.
std::optional<struct stat> entryStatus(const QString& path) {
  struct stat st {};
  // Any failure of lstat gives nothing, not only a missing entry, and the callers treat both as
  // absent.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return st;
}

constexpr mode_t kGroupAndOther = S_IRWXG | S_IRWXO;

}  // namespace support_directory_detail
}  // namespace

using namespace support_directory_detail;

QString appSupportDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString settingsFilePath(const QString& supportDir) {
  return QDir(supportDir).filePath(QStringLiteral("settings.json"));
}

void checkSupportDirUsable(const QString& supportDir) {
  const std::optional<struct stat> dir = entryStatus(supportDir);
  if (!dir) return;
  const QString shown = QDir::toNativeSeparators(supportDir);
  // entryStatus does not follow links, so a symbolic link in place of the directory is refused
  // here as well.
  if (!S_ISDIR(dir->st_mode))
    throw StateError(QStringLiteral("The data directory ") + shown +
                     QStringLiteral(" is not a folder"));
  const uid_t me = ::geteuid();
  if (dir->st_uid != me)
    throw StateError(QStringLiteral("The data directory ") + shown +
                     QStringLiteral(" belongs to another user (uid ") +
                     QString::number(dir->st_uid) +
                     QStringLiteral("); Larkwing changes nothing there"));
  // Compared with the whole mask because all three owner bits are needed: 0700 passes, 0500 does
  // not.
  if ((dir->st_mode & S_IRWXU) != S_IRWXU)
    throw StateError(QStringLiteral("The data directory ") + shown +
                     QStringLiteral(" is read-only; Larkwing changes nothing there. Give it back "
                                    "its owner's write permission (chmod u+rwx) to start"));
  const QDir folder(supportDir);
  QStringList files = privateFileNames(supportDir);
  // Added only for this check: makeSupportDirPrivate leaves the lock file's mode alone.
  files << QStringLiteral("instance.lock");
  for (const QString& name : files) {
    const std::optional<struct stat> file = entryStatus(folder.filePath(name));
    if (!file || !S_ISREG(file->st_mode)) continue;
    if (file->st_uid != me || (file->st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
      throw StateError(QStringLiteral("The data directory ") + shown +
                       QStringLiteral(" is read-only: ") + name +
                       QStringLiteral(" cannot be written; Larkwing changes nothing there"));
  }
}

void makeSupportDirPrivate(const QString& supportDir) {
  checkSupportDirUsable(supportDir);
  if (!QFileInfo::exists(supportDir)) {
    const QFileInfo info(supportDir);
    // mkpath makes only the parents, with default permissions; the last level is made by mkdir
    // with 0700, so it is at no moment open to others. Neither result is looked at, since the
    // status read next decides.
    QDir().mkpath(info.absolutePath());
    ::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), S_IRWXU);
  }
  const std::optional<struct stat> dir = entryStatus(supportDir);
  if (!dir || !S_ISDIR(dir->st_mode))
    throw StateError(QStringLiteral("Cannot create the data directory ") + supportDir);
  const QByteArray dirName = QFile::encodeName(supportDir);
  // 07777 drops the file type bits that st_mode also carries: a directory of 0755 becomes 0700.
  // Without group or other bits chmod is not called.
  if ((dir->st_mode & kGroupAndOther) != 0 &&
      ::chmod(dirName.constData(), dir->st_mode & 07777 & ~kGroupAndOther) != 0)
    throw StateError(QStringLiteral("Cannot make the data directory private: ") + supportDir);
  const QDir folder(supportDir);
  for (const QString& name : privateFileNames(supportDir)) {
    const QString path = folder.filePath(name);
    const std::optional<struct stat> file = entryStatus(path);
    // Missing files, links and files that are private already are left out; 0644 would become
    // 0600.
    if (!file || !S_ISREG(file->st_mode) || (file->st_mode & kGroupAndOther) == 0) continue;
    if (::chmod(QFile::encodeName(path).constData(), file->st_mode & 07777 & ~kGroupAndOther) != 0)
      throw StateError(QStringLiteral("Cannot make ") + path + QStringLiteral(" private"));
  }
}

std::optional<qint64> freeBytesFor(const QString& path, const QString& databaseDir) {
  const std::optional<qint64> here = volumeFree(path);
  const std::optional<qint64> database = volumeFree(databaseDir);
  // With 5 GB free at the path and 2 GB at the database the answer is 2 GB, as either volume can
  // run full first.
  if (here && database) return std::min(*here, *database);
  return here ? here : database;
}

FreeSpaceProbe freeSpaceProbe(QString databaseDir) {
  return [databaseDir](const QString& path) { return freeBytesFor(path, databaseDir); };
}

}  // namespace lw
