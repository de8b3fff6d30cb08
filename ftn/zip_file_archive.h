// ZIP archives too large for memory: a reader with random access to single members of an open
// file, and a writer that streams members one after another into an open file. Same subset,
// layout and errors as the in-memory code in ftn/zip_archive.h.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

#include "ftn/zip_archive.h"

class QFile;

namespace lw {

// One member as the central directory describes it.
struct ZipFileEntry {
  QString name;        // decoded from Latin-1
  quint16 method = 0;  // 0 stored, 8 deflate
  quint32 crc = 0;
  qint64 compressedSize = 0;
  qint64 size = 0;  // declared uncompressed size
  qint64 localHeaderOffset = 0;

  friend bool operator==(const ZipFileEntry&, const ZipFileEntry&) = default;
};
size_t qHash(const ZipFileEntry& e, size_t seed = 0) noexcept;

// Reads the central directory of an open file once (at most 16 MiB of it) and then gives single
// members, into memory or straight into a file. The file is opened and closed by the caller and
// must outlive the archive. Every read failure is a ZipFormatError.
class ZipFileArchive {
 public:
  static constexpr qint64 kMaxDirectoryBytes = 16 * 1024 * 1024;
  static constexpr qint64 kMaxInMemoryMember = 8 * 1024 * 1024;

  static ZipFileArchive open(QFile& file);

  // Members in central-directory order, without directory entries.
  const QList<ZipFileEntry>& entries() const { return _entries; }
  // The first entry with exactly this name (case matters).
  std::optional<ZipFileEntry> entry(const QString& name) const;

  // The content of a member of at most 8 MiB.
  QByteArray readBytes(const ZipFileEntry& entry) const;

  // Writes the member's content to the file `relativePath` (default: the member's own name)
  // under `root`, creating missing folders, and returns its path. The path is built by safeJoin,
  // so a name that is absolute, climbs out with "..", holds a backslash or a drive letter fails
  // with an ArgumentError before anything is written. A file written partly before a failure is
  // left for the caller to remove.
  QString extractToFile(const ZipFileEntry& entry, const QString& root,
                        const std::optional<QString>& relativePath = std::nullopt) const;

 private:
  explicit ZipFileArchive(QFile& file) : _file(&file) {}

  QFile* _file;
  QList<ZipFileEntry> _entries;
};

// Writes members into an open file from position 0 onwards, deflating each as it streams, and the
// central directory at finish(). The caller opens, flushes and closes the file. Every member is
// stamped 1 January 1980, 00:00:00.
class ZipFileWriter {
 public:
  static constexpr qint64 kMaxMembers = 8192;

  explicit ZipFileWriter(QFile& file) : _file(&file) {}

  void addBytes(const QString& name, QByteArrayView bytes);
  // The content of the file at `sourcePath`, read in chunks of 64 KiB.
  void addFile(const QString& name, const QString& sourcePath);
  // Writes the central directory and the end record; nothing can be added afterwards.
  void finish();

  class Source;  // where a member's content comes from (defined with the writer)

 private:
  void add(const QString& name, Source& source);

  QFile* _file;
  QByteArray _directory;
  qint64 _count = 0;
  bool _finished = false;
};

}  // namespace lw
