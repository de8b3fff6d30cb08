// The bytes of one nodelist file (or of the index kept beside it) as the parse and the entries
// read them: a read-only map of the stored file where the system offers one, else a buffer.
//
// A map is read without a fresh buffer faulted in page by page: its pages come from the file
// cache, filled in when it is made. The parsed entries keep offsets into these bytes, so they
// keep a copy of this value, and the map lives as long as any copy. That is safe only because
// nothing of ours changes a stored nodelist file in place: every writer of the nodelists folder
// writes a new file and renames it over the name (or deletes the name), which leaves the mapped
// file's bytes as they were until the last copy goes. A file that is not a regular file (a pipe),
// an empty file and a file the system will not map are read into a buffer instead.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

namespace lw {

// Copies are cheap and share the bytes; they never change.
class NodelistBytes {
 public:
  NodelistBytes() = default;
  // The bytes of a buffer (shared, not copied). Implicit: a parse of bytes in memory.
  NodelistBytes(QByteArray buffer);  // NOLINT(google-explicit-constructor)

  // The file's bytes, mapped when it can be; StateError "cannot read <path>: <reason>" when it
  // cannot be opened or read.
  static NodelistBytes readFile(const QString& path);

  const char* constData() const { return _data; }
  qsizetype size() const { return _size; }
  bool isEmpty() const { return _size == 0; }
  QByteArrayView view() const { return QByteArrayView(_data, _size); }
  // Whether the bytes are a map of the file rather than a buffer.
  bool isMapped() const;

 private:
  class Held;
  explicit NodelistBytes(std::shared_ptr<const Held> held);
  std::shared_ptr<const Held> _held;
  const char* _data = nullptr;
  qsizetype _size = 0;
};

}  // namespace lw
