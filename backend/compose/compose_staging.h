// The names and limits of files staged for a netmail in the composer: the size text of a UUE
// block, the base and wire names of a picked file, the staging id of one composer and the copy
// of a picked file into its staging folder.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "core/model/records.h"
#include "core/runtime/errors.h"

namespace lw {

// At most this many files per draft, each of at most this many bytes (32 MiB).
inline constexpr int kMaxDraftFiles = 4;
inline constexpr qint64 kMaxDraftFileBytes = 33554432;
inline constexpr int kMaxDraftFileMib = 32;

// "0 B" … "1023 B", "1.0 KB" … "1024.0 KB" (up to 1,048,575 bytes), then "1.0 MB" and up.
QString formatUueByteSize(qint64 bytes);

// The part of a path behind its last "/", or the whole path without one.
QString pickedFileBaseName(const QString& path);

// The wire name of a file called `baseName`: every UTF-16 unit other than an ASCII letter or
// digit, "-", "." and "_" becomes "_", leading dots go, and "" or "_" becomes "file"; a name that
// one of `attached` already has (ignoring case) gets "-1", "-2", … before its last dot (or at
// its end when no dot follows the first character).
QString attachWireName(const QString& baseName, const QList<DraftFile>& attached);

// The staging id of a composer started at `startedAt`: microseconds since the epoch in base 36.
QString composeStagingId(const QDateTime& startedAt);

// A file the user picked, dropped or shared: its path, and its bytes when it exists only in
// memory.
struct PickedFile {
  QString path;
  std::optional<QByteArray> bytes;
};

// The copy ran past the limit (the file grew after its length was read).
class AttachTooLargeError : public Error {
 public:
  explicit AttachTooLargeError(QString message) : Error(std::move(message)) {}
};

// The length of the picked file: its bytes in memory, else its size on disk (-1 when it cannot
// be read).
qint64 pickedFileLength(const PickedFile& file);

// Copies the picked file to `target`, creating its folder, and answers the bytes copied. More
// than `maxBytes` copied: the partial copy is removed and AttachTooLargeError thrown. Read or
// write failures: FileWriteError with the partial copy removed. Blocking.
qint64 copyPickedFileCapped(const PickedFile& file, const QString& target, qint64 maxBytes);

}  // namespace lw
