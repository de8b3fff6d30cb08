#include "core/runtime/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lw {

namespace {
namespace atomic_file_detail {

QString errnoText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

bool realRename(const QString& from, const QString& to, bool replaceExisting) {
#ifdef Q_OS_WIN
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                  reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()), flags))
    return true;
  errno =
      GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EIO;
  return false;
#else
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  if (replaceExisting) return ::rename(a.constData(), b.constData()) == 0;
#ifdef RENAME_NOREPLACE
  // One step where the file system offers it; elsewhere a hard link, which never replaces a name.
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
  // A hard link never replaces a name; the source name goes once the link stands.
  if (::link(a.constData(), b.constData()) == 0) {
    ::unlink(a.constData());
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // A file system without hard links: check, then rename (a narrow race, no better offer there).
  if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
    errno = EEXIST;
    return false;
  }
  return ::rename(a.constData(), b.constData()) == 0;
#endif
}

std::atomic<atomic_file_testing::RenameFunction> renameFunction{nullptr};
std::atomic<atomic_file_testing::SyncObserver> syncObserver{nullptr};

void observeSync(const QString& path, bool folder) {
  if (const auto observer = syncObserver.load()) observer(path, folder);
}

bool renameFile(const QString& from, const QString& to, bool replaceExisting) {
  const auto hook = renameFunction.load();
  return hook ? hook(from, to, replaceExisting) : realRename(from, to, replaceExisting);
}

QString folderOf(const QString& path) {
  return QFileInfo(path).absolutePath();
}

// Starts writing a handle's dirty data without waiting. Done for every file of a group before
// the first of their syncs: each file's blocks are then allocated, and its size set, in the
// journal transaction that the first sync commits, so that the syncs after it find their file
// system metadata on disk already and mostly wait for their own data. Synced one after the other
// as they come, each would start a journal commit of its own.
void startWriteback(int handle) {
#ifdef Q_OS_LINUX
  if (handle >= 0) ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  Q_UNUSED(handle);
#endif
}

// Runs `work` on `count` threads at once, this one among them, and returns when all are done.
// The helpers come from a pool of their own (kept between calls: a group's syncs do not each
// start threads), which nothing else waits on.
void runTogether(size_t count, const std::function<void()>& work) {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;  // lives as long as the process; its threads expire when idle
    p->setMaxThreadCount(16);
    return p;
  }();
  if (count <= 1) {
    work();
    return;
  }
  QSemaphore done;
  for (size_t t = 1; t < count; ++t)
    pool->start([&] {
      work();
      done.release();
    });
  work();
  done.acquire(int(count - 1));
}

}  // namespace atomic_file_detail
}  // namespace

namespace atomic_file_testing {
RenameFunction setRenameFunction(RenameFunction function) {
  return atomic_file_detail::renameFunction.exchange(function);
}
SyncObserver setSyncObserver(SyncObserver observer) {
  return atomic_file_detail::syncObserver.exchange(observer);
}
}  // namespace atomic_file_testing

bool syncFile(QFile& file) {
  if (!file.isOpen()) return false;
  if (!file.flush()) return false;
  atomic_file_detail::observeSync(file.fileName(), false);
#ifdef Q_OS_WIN
  return _commit(file.handle()) == 0;
#else
  return ::fsync(file.handle()) == 0;
#endif
}

bool syncFileData(QFile& file) {
#ifdef Q_OS_LINUX
  if (!file.isOpen() || !file.flush()) return false;
  atomic_file_detail::observeSync(file.fileName(), false);
  return ::fdatasync(file.handle()) == 0;
#else
  return syncFile(file);
#endif
}

QList<qsizetype> syncFilesData(const QList<QFile*>& files) {
  QList<qsizetype> failed;
#ifdef Q_OS_LINUX
  std::vector<int> handles(files.size(), -1);
  std::vector<char> ok(files.size(), 0);
  for (qsizetype i = 0; i < files.size(); ++i) {
    QFile& f = *files[i];
    if (!f.isOpen() || !f.flush()) continue;
    atomic_file_detail::observeSync(f.fileName(), false);
    handles[size_t(i)] = f.handle();
  }
  for (const int handle : handles) atomic_file_detail::startWriteback(handle);
  std::atomic<size_t> nextIndex{0};
  auto work = [&] {
    for (size_t i = nextIndex++; i < handles.size(); i = nextIndex++)
      ok[i] = handles[i] >= 0 && ::fdatasync(handles[i]) == 0;
  };
  atomic_file_detail::runTogether(std::min<size_t>(8, handles.size()), work);
  for (qsizetype i = 0; i < files.size(); ++i)
    if (!ok[size_t(i)]) failed.append(i);
#else
  for (qsizetype i = 0; i < files.size(); ++i)
    if (!syncFile(*files[i])) failed.append(i);
#endif
  return failed;
}

void startFileWriteback(QFile& file) {
  if (!file.isOpen() || !file.flush()) return;
#ifdef Q_OS_LINUX
  ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

int duplicateHandle(QFile& file) {
  if (!file.isOpen() || !file.flush()) return -1;
#ifdef Q_OS_WIN
  return ::_dup(file.handle());
#else
  return ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
#endif
}

bool syncHandleData(int handle, const QString& path) {
  if (handle < 0) return false;
  atomic_file_detail::observeSync(path, false);
#ifdef Q_OS_WIN
  const bool ok = ::_commit(handle) == 0;
  ::_close(handle);
#else
#ifdef Q_OS_LINUX
  const bool ok = ::fdatasync(handle) == 0;
#else
  const bool ok = ::fsync(handle) == 0;
#endif
  ::close(handle);
#endif
  return ok;
}

QList<qsizetype> syncHandlesData(const QList<std::pair<int, QString>>& handles) {
  for (const auto& [handle, path] : handles) atomic_file_detail::startWriteback(handle);
  std::vector<char> ok(size_t(handles.size()), 0);
  std::atomic<size_t> nextIndex{0};
  auto work = [&] {
    for (size_t i = nextIndex++; i < ok.size(); i = nextIndex++)
      ok[i] = syncHandleData(handles[qsizetype(i)].first, handles[qsizetype(i)].second);
  };
  atomic_file_detail::runTogether(std::min<size_t>(8, ok.size()), work);
  QList<qsizetype> failed;
  for (qsizetype i = 0; i < handles.size(); ++i)
    if (!ok[size_t(i)]) failed.append(i);
  return failed;
}

void startHandleWriteback(int handle) {
  if (handle < 0) return;
#ifdef Q_OS_WIN
  ::_close(handle);
#else
#ifdef Q_OS_LINUX
  ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  ::close(handle);
#endif
}

bool syncDirectory(const QString& path) {
#ifdef Q_OS_WIN
  Q_UNUSED(path);
  return true;  // NTFS keeps renames in its journal; a folder cannot be opened for syncing
#else
  atomic_file_detail::observeSync(path, true);
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
#endif
}

AtomicFileWriter::AtomicFileWriter(QString path, AtomicWriteOptions options)
    : _path(std::move(path)), _options(options) {
  using namespace atomic_file_detail;
  const QFileInfo info(_path);
  if (!_options.replaceExisting && (info.exists() || info.isSymLink()))
    throw FileWriteError(QStringLiteral("Cannot write ") + _path +
                         QStringLiteral(": the file exists"));
  // Hidden, beside the target so the rename stays in one file system, and always the same name,
  // so a write that a crash cut short is replaced by the next one. Whatever stands there (a
  // leftover, a link) is removed, not followed; the file is created new and private.
  _temp = std::make_unique<QFile>(temporaryPathFor(_path));
  const auto mode = QIODevice::WriteOnly | QIODevice::NewOnly;
  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  if (!_temp->open(mode, owner)) {
    QFile::remove(_temp->fileName());
    if (!_temp->open(mode, owner)) fail(_temp->errorString());
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (_temp && !_committed) {
    _temp->close();
    _temp->remove();
  }
}

QString AtomicFileWriter::temporaryPathFor(const QString& path) {
  const QFileInfo info(path);
  return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
}

QString AtomicFileWriter::temporaryPath() const {
  return _temp ? _temp->fileName() : QString();
}

QFile& AtomicFileWriter::file() {
  if (_committed) throw StateError(QStringLiteral("The file was already committed: ") + _path);
  return *_temp;
}

void AtomicFileWriter::write(QByteArrayView bytes) {
  QFile& f = file();
  if (f.write(bytes.data(), bytes.size()) != bytes.size()) fail(f.errorString());
}

void AtomicFileWriter::fail(const QString& why) {
  const QString text = QStringLiteral("Cannot write ") + _path + QStringLiteral(": ") + why;
  if (_temp) {
    _temp->close();
    _temp->remove();
  }
  _temp.reset();
  _committed = true;  // nothing more can be written
  throw FileWriteError(text);
}

void AtomicFileWriter::commit() {
  using namespace atomic_file_detail;
  if (_committed) throw StateError(QStringLiteral("The file was already committed: ") + _path);
  // A writer that filled the file by name gets it reopened for the sync.
  if (!_temp->isOpen() && !_temp->open(QIODevice::ReadWrite)) fail(_temp->errorString());
  if (!syncFile(*_temp)) fail(QStringLiteral("cannot sync to disk: ") + _temp->errorString());
  if (!_temp->setPermissions(_options.permissions)) fail(_temp->errorString());
  const QString tempPath = _temp->fileName();
  _temp->close();
  if (!renameFile(tempPath, _path, _options.replaceExisting)) {
    const int code = errno;
    fail(code == EEXIST ? QStringLiteral("the file exists") : errnoText(code));
  }
  _temp.reset();  // the name is gone: it is the target now
  _committed = true;
  if (!syncDirectory(folderOf(_path)))
    throw FileWriteError(QStringLiteral("Cannot sync the folder of ") + _path);
}

void writeFileAtomically(const QString& path, QByteArrayView bytes, AtomicWriteOptions options) {
  AtomicFileWriter writer(path, options);
  writer.write(bytes);
  writer.commit();
}

bool writeNewFileDurably(const QString& path, QByteArrayView bytes) {
  using namespace atomic_file_detail;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) return false;
    throw FileWriteError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                         file.errorString());
  }
  auto fail = [&](const QString& why) {
    file.close();
    file.remove();
    throw FileWriteError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + why);
  };
  if (file.write(bytes.data(), bytes.size()) != bytes.size()) fail(file.errorString());
  if (!syncFile(file)) fail(QStringLiteral("cannot sync to disk: ") + file.errorString());
  file.close();
  if (!syncDirectory(folderOf(path))) fail(QStringLiteral("cannot sync its folder"));
  return true;
}

void moveFileUnsynced(const QString& from, const QString& to, bool replaceExisting) {
  using namespace atomic_file_detail;
  if (!renameFile(from, to, replaceExisting)) {
    const int code = errno;
    throw FileWriteError(QStringLiteral("Cannot move ") + from + QStringLiteral(" to ") + to +
                         QStringLiteral(": ") +
                         (code == EEXIST ? QStringLiteral("the file exists") : errnoText(code)));
  }
}

void moveFileDurably(const QString& from, const QString& to, bool replaceExisting) {
  using namespace atomic_file_detail;
  moveFileUnsynced(from, to, replaceExisting);
  const QString a = folderOf(from), b = folderOf(to);
  if (!syncDirectory(b) || (a != b && !syncDirectory(a)))
    throw FileWriteError(QStringLiteral("Cannot sync the folder of ") + to);
}

QString setDamagedFileAside(const QString& path) {
  for (int n = 1;; ++n) {
    const QString aside = path + QStringLiteral(".damaged") +
                          (n == 1 ? QString() : QStringLiteral("-") + QString::number(n));
    const QFileInfo taken(aside);
    if (taken.exists() || taken.isSymLink()) continue;
    moveFileDurably(path, aside);
    return aside;
  }
}

}  // namespace lw
