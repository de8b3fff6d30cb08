/*
 * Stores outbound bytes as a file in a per-server folder under the spool root, then records that
 * file in the spool ledger. Both the existence check and the write get their path from pathOf, so
 * they look at the same place. An artifact is only unpacked into bytes and name and handed to
 * spoolOutboundBytes. There the file comes first and the entry second, so a failed write throws
 * before an entry is recorded.
 */
#include "ftn/outbound_spool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"
#include "core/runtime/private_files.h"
#include "core/runtime/safe_join.h"

namespace lw {

QString spoolServerDirName(qint64 serverId) {
  return QStringLiteral("server_") + QString::number(serverId);
}

QString IoSpoolFiles::pathOf(qint64 serverId, const QString& name) const {
  return safeJoin(_root, spoolServerDirName(serverId) + u'/' + name);
}

bool IoSpoolFiles::exists(qint64 serverId, const QString& name) const {
  return QFileInfo::exists(pathOf(serverId, name));
}

void IoSpoolFiles::writeBytes(qint64 serverId, const QString& name, const QByteArray& bytes) const {
  const QString path = pathOf(serverId, name);
  // Taken from the joined path, so this is the folder the file lands in even if the name holds a
  // subfolder.
  const QString dir = QFileInfo(path).absolutePath();
  // Packets carry the packet password: the spool folders and files are the user's alone.
  if (!QFileInfo::exists(dir) && !makePrivateFolders(dir))
    throw StateError(QStringLiteral("cannot create spool directory ") + dir);
  try {
    writeFileAtomically(path, bytes);  // private, like the folder
  } catch (const FileWriteError& e) {
    throw StateError(QStringLiteral("cannot write spool file ") + path + QStringLiteral(": ") +
                     e.message());
  }
}

QCoro::Task<qint64> spoolOutboundBytes(QByteArray bytes, QString name, const IoSpoolFiles& files,
                                       QDateTime time, qint64 serverId, SpoolRepository& spool) {
  // writeBytes replaces an existing file, so without this check a second file of the same name
  // would overwrite one still queued.
  if (files.exists(serverId, name)) {
    throw StateError(QStringLiteral("outbound spool collision: ") + name +
                     QStringLiteral(" already queued"));
  }
  files.writeBytes(serverId, name, bytes);
  // Named for co_await (core/runtime/async.h).
  SpoolEntry entry(SpoolEntry::Fields{
      .serverId = serverId,
      .direction = SpoolDirection::outbound,
      .filename = name,
      .sizeBytes = bytes.size(),
      .receivedAt = time,
      .status = SpoolStatus::received,
      .tossProgress = 0,
  });
  const qint64 id = co_await spool.upsert(entry);
  co_return id;
}

QCoro::Task<qint64> spoolOutboundArtifact(OutboundArtifact artifact, const IoSpoolFiles& files,
                                          QDateTime time, qint64 serverId, SpoolRepository& spool) {
  const QByteArray bytes = artifact.bytes();
  const QString name = artifact.name();
  const qint64 id = co_await spoolOutboundBytes(bytes, name, files, time, serverId, spool);
  co_return id;
}

}  // namespace lw
