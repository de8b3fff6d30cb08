#include "backend/startup/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "backend/diagnostics/diagnostics_log.h"

namespace lw {

namespace {
namespace instance_lock_detail {

// The locked files of this process by path; their descriptors stay open until it ends.
QHash<QString, int>& held() {
  static QHash<QString, int> files;
  return files;
}

// The codes by which the platforms say that another process holds the lock: EAGAIN and
// EWOULDBLOCK (11 here, 35 on the BSDs), EACCES (13), and the Windows lock violation (33).
bool heldElsewhere(int code) {
  return code == EWOULDBLOCK || code == EAGAIN || code == EACCES || code == 11 || code == 13 ||
         code == 33 || code == 35;
}

// One name per directory, however the caller spelled it.
QString lockPath(const QString& supportDir) {
  return QDir::cleanPath(QDir(supportDir).absoluteFilePath(QStringLiteral("instance.lock")));
}

}  // namespace instance_lock_detail
}  // namespace

using namespace instance_lock_detail;

bool acquireInstanceLock(const QString& supportDir) {
  const QString path = lockPath(supportDir);
  if (held().contains(path)) return true;
  QDir().mkpath(supportDir);
  // Close-on-exec: a program this process starts must not inherit the lock.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    DiagnosticsLog::record(QStringLiteral("startup: instance lock not opened — ") +
                           QString::fromLocal8Bit(std::strerror(errno)));
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (heldElsewhere(code)) return false;
    DiagnosticsLog::record(QStringLiteral("startup: instance lock failed — ") +
                           QString::fromLocal8Bit(std::strerror(code)));
    return true;
  }
  held().insert(path, fd);
  return true;
}

bool instanceLockHeld(const QString& supportDir) {
  return held().contains(lockPath(supportDir));
}

}  // namespace lw
