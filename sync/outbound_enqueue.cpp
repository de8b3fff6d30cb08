/*
 * Puts outgoing bytes or a copied file into a server's spool directory and records a matching
 * entry, and builds checked paths for spool entries. Both spooling coroutines go the same way:
 * check that the name is free, write the file, then store the row. Nothing suspends before the row
 * is stored, and that order has to stay, because the name check holds only as long as no other
 * call runs between it and the write.
 */
#include "sync/outbound_enqueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/runtime/errors.h"
#include "core/runtime/private_files.h"

namespace lw {

namespace {
namespace outbound_enqueue_detail {

// Looks at the spool files and not at the repository rows, so a file left behind without a row
// still blocks its name.
void checkFree(const IoSpoolFiles& files, qint64 serverId, const QString& name) {
  if (files.exists(serverId, name)) {
    throw StateError(QStringLiteral("outbound spool collision: ") + name +
                     QStringLiteral(" already queued"));
  }
}

// Copies `source` to the spool path through a temporary file with private permissions; returns
// the copy's length.
qint64 copyInto(const IoSpoolFiles& files, qint64 serverId, const QString& name,
                const QString& source) {
  const QString path = files.pathOf(serverId, name);
  const QString dir = QFileInfo(path).absolutePath();
  if (!QFileInfo::exists(dir) && !makePrivateFolders(dir))
    throw StateError(QStringLiteral("cannot create spool directory ") + dir);
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    throw StateError(QStringLiteral("cannot read ") + source + QStringLiteral(": ") +
                     in.errorString());
  }
  QSaveFile out(path);
  // The permissions are narrowed before the first byte is written, so the content is at no time
  // readable by others, not even under the temporary name.
  if (!out.open(QIODevice::WriteOnly) ||
      !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    throw StateError(QStringLiteral("cannot write spool file ") + path + QStringLiteral(": ") +
                     out.errorString());
  }
  qint64 total = 0;
  QByteArray chunk;
  // Copies in chunks of 65,536 bytes: a source of 150,000 bytes takes two full chunks and one of
  // 18,928. An empty chunk means either the end of the file or a read error, which the check after
  // the loop tells apart.
  while (!(chunk = in.read(1 << 16)).isEmpty()) {
    // Leaving the loop is enough: QSaveFile remembers the write error, and commit() below then
    // returns false.
    if (out.write(chunk) != chunk.size()) break;
    total += chunk.size();
  }
  // Has to be checked before commit(), or a source that broke off halfway would be spooled as a
  // complete file.
  if (in.error() != QFileDevice::NoError) {
    out.cancelWriting();
    throw StateError(QStringLiteral("cannot read ") + source + QStringLiteral(": ") +
                     in.errorString());
  }
  if (!out.commit()) {
    throw StateError(QStringLiteral("cannot write spool file ") + path + QStringLiteral(": ") +
                     out.errorString());
  }
  // Counted from the bytes copied and not asked of the source, so the recorded size fits the spool
  // file even if the source changes meanwhile.
  return total;
}

SpoolEntry outboundEntry(qint64 serverId, const QString& name, qint64 size, const QDateTime& now,
                         const OutboundSpoolExtras& extras) {
  return SpoolEntry(SpoolEntry::Fields{
      .serverId = serverId,
      .direction = SpoolDirection::outbound,
      .wireName = extras.wireName,
      .groupId = extras.groupId,
      .kind = extras.kind,
      .filename = name,
      .sizeBytes = size,
      .receivedAt = now,
      .status = SpoolStatus::received,
      .tossProgress = 0,
  });
}

}  // namespace outbound_enqueue_detail
}  // namespace

using namespace outbound_enqueue_detail;

QCoro::Task<qint64> spoolOutboundBytes(QByteArray bytes, QString name, const IoSpoolFiles& files,
                                       QDateTime now, qint64 serverId, SpoolRepository& spool,
                                       OutboundSpoolExtras extras) {
  // The check and the write are one synchronous step: two calls for one name cannot both pass.
  checkFree(files, serverId, name);
  files.writeBytes(serverId, name, bytes);
  // Named rather than a temporary inside the co_await expression: GCC 12 destroys such
  // temporaries twice.
  SpoolEntry entry = outboundEntry(serverId, name, bytes.size(), now, extras);
  const qint64 id = co_await spool.upsert(entry);
  co_return id;
}

QCoro::Task<qint64> spoolOutboundFile(QString name, const IoSpoolFiles& files,
                                      std::optional<QString> groupId, QDateTime now,
                                      qint64 serverId, QString sourcePath, SpoolRepository& spool,
                                      std::optional<QString> wireName) {
  // The check and the copy run without a suspension, so a large source occupies the calling thread
  // until it is copied.
  checkFree(files, serverId, name);
  const qint64 size = copyInto(files, serverId, name, sourcePath);
  // Filled by position: the group and the wire name have the same type, so swapping them would
  // still compile.
  OutboundSpoolExtras extras{groupId, SpoolFileKind::file, wireName};
  SpoolEntry entry = outboundEntry(serverId, name, size, now, extras);
  const qint64 id = co_await spool.upsert(entry);
  co_return id;
}

// The test for a leading dot also refuses "." and "..", while dots further on pass: "a..b" is
// accepted.
bool isSafeSpoolFilename(const QString& name) {
  if (name.isEmpty() || name.startsWith(u'.')) return false;
  if (name.contains(u'/') || name.contains(u'\\')) return false;
  // NUL and other control characters never name a spool file.
  for (QChar c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return true;
}

// Only builds the path and does not look whether the file exists. The name is checked first, so an
// unsafe one never becomes part of a path.
std::optional<QString> spoolEntryFile(const QString& spoolRoot, qint64 serverId,
                                      const QString& filename) {
  if (!isSafeSpoolFilename(filename)) return std::nullopt;
  return QDir(QDir(spoolRoot).filePath(spoolServerDirName(serverId))).filePath(filename);
}

}  // namespace lw
