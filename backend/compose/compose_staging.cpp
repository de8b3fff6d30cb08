/*
 * Turns a picked file into a staged copy on disk and gives it a name limited to plain ASCII. The
 * source is either a byte array held in memory or a path that is read in chunks, and both ways are
 * held to the same byte limit. Once the target is open, each failure the copy detects goes through
 * one helper that removes the partial file before throwing. The naming and size functions depend
 * only on their arguments and keep no state between calls.
 */
#include "backend/compose/compose_staging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "core/runtime/atomic_file.h"

namespace lw {

namespace {
namespace compose_staging_detail {

// 65,536 bytes per read, so memory use does not grow with the size of the file.
constexpr qint64 kStagingCopyChunk = 1 << 16;

bool isWireNameUnit(char16_t u) {
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         u == u'-' || u == u'.' || u == u'_';
}

// Removes the partial copy and fails with `error`.
[[noreturn]] void abandonCopy(QFile& out, const Error& error) {
  // Both steps come before the throw, so the caller gets the exception with the removal already
  // attempted.
  out.close();
  out.remove();
  // The error arrives as a base reference, so its dynamic type decides what is thrown: the size
  // error keeps its own type for callers to catch, and any other kind leaves as FileWriteError
  // with the same message.
  if (dynamic_cast<const AttachTooLargeError*>(&error)) throw AttachTooLargeError(error.message());
  throw FileWriteError(error.message());
}

QString cannot(const char* verb, const QString& path, const QFileDevice& device) {
  return QStringLiteral("Cannot ") + QLatin1String(verb) + QStringLiteral(" ") + path +
         QStringLiteral(": ") + device.errorString();
}

}  // namespace compose_staging_detail
}  // namespace

QString formatUueByteSize(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1048576) {
    return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
  }
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString pickedFileBaseName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

QString attachWireName(const QString& baseName, const QList<DraftFile>& attached) {
  QString name;
  name.reserve(baseName.size());
  for (QChar c : baseName) {
    // Works per UTF-16 unit, so a character outside the basic plane becomes two underscores.
    name += compose_staging_detail::isWireNameUnit(c.unicode()) ? c : QChar(u'_');
  }
  // Leading dots go before the empty check, so a name made only of dots ends up as "file".
  qsizetype lead = 0;
  while (lead < name.size() && name.at(lead) == u'.') ++lead;
  name.remove(0, lead);
  if (name.isEmpty() || name == QStringLiteral("_")) name = QStringLiteral("file");

  QSet<QString> taken;
  for (const DraftFile& f : attached) taken.insert(f.wireName().toLower());
  if (!taken.contains(name.toLower())) return name;
  // Leading dots are already gone, so a dot found here is never at index 0. With "a.tar.gz" taken,
  // the first candidate is "a.tar-1.gz".
  const qsizetype dot = name.lastIndexOf(u'.');
  for (int n = 1;; ++n) {
    const QString counter = QStringLiteral("-") + QString::number(n);
    const QString candidate = dot > 0 ? name.left(dot) + counter + name.mid(dot) : name + counter;
    if (!taken.contains(candidate.toLower())) return candidate;
  }
}

QString composeStagingId(const QDateTime& startedAt) {
  return QString::number(startedAt.toMSecsSinceEpoch() * 1000, 36);
}

qint64 pickedFileLength(const PickedFile& file) {
  if (file.bytes) return file.bytes->size();
  const QFileInfo info(file.path);
  // A folder or a missing path gives -1, which keeps it apart from an empty file of length 0.
  return info.isFile() ? info.size() : -1;
}

qint64 copyPickedFileCapped(const PickedFile& file, const QString& target, qint64 maxBytes) {
  using compose_staging_detail::abandonCopy;
  using compose_staging_detail::cannot;
  const QString dir = QFileInfo(target).absolutePath();
  if (!QDir().mkpath(dir)) throw FileWriteError(QStringLiteral("Cannot create the folder ") + dir);
  QFile out(target);
  // An existing target is emptied here, before the source is opened, so `target` must not be the
  // source file itself.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw FileWriteError(cannot("write", target, out));
  }
  const AttachTooLargeError tooLarge(QStringLiteral("larger than the file-attach limit"));
  if (file.bytes) {
    if (file.bytes->size() > maxBytes) abandonCopy(out, tooLarge);
    if (out.write(*file.bytes) != file.bytes->size() || !out.flush()) {
      // The message is built before abandonCopy closes the file, while `out` still holds the error
      // of the failed write.
      abandonCopy(out, FileWriteError(cannot("write", target, out)));
    }
    return file.bytes->size();
  }
  QFile in(file.path);
  if (!in.open(QIODevice::ReadOnly))
    abandonCopy(out, FileWriteError(cannot("read", file.path, in)));
  qint64 copied = 0;
  while (true) {
    const QByteArray chunk = in.read(compose_staging_detail::kStagingCopyChunk);
    // An empty chunk means either the end of the file or a failed read; only the error state tells
    // them apart.
    if (chunk.isEmpty()) {
      if (in.error() != QFileDevice::NoError) {
        abandonCopy(out, FileWriteError(cannot("read", file.path, in)));
      }
      break;
    }
    copied += chunk.size();
    // Counted as copied: a file that grew after its length was read is still held to the cap.
    if (copied > maxBytes) abandonCopy(out, tooLarge);
    if (out.write(chunk) != chunk.size()) {
      abandonCopy(out, FileWriteError(cannot("write", target, out)));
    }
  }
  // Pushes out buffered data, so a late write failure is reported here instead of after a count
  // has been returned.
  if (!out.flush()) abandonCopy(out, FileWriteError(cannot("write", target, out)));
  return copied;
}

}  // namespace lw
