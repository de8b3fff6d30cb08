// One file we offer to the uplink, and the lazy reader of its content.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>

#include "core/runtime/errors.h"

namespace lw {

// A file of ours that could not be read while it was sent.
class BinkpFileError : public Error {
 public:
  using Error::Error;
};

struct BinkpOutboundFile {
  QString name;                 // offered unchanged
  QByteArray bytes;             // content held in memory
  std::optional<QString> path;  // content on disk
  // The re-offer of an unproven acknowledgement: offered without content. A `path` holds our
  // copy, sent only when the uplink asks from an offset below the size (it lost its copy).
  bool ndStatus = false;
  qint64 length = 0;  // size of a file on disk or of an ND status
  qint64 time = 0;    // Unix seconds
  // The caller's own reference to what the file stands for, handed back unchanged through the
  // session's acknowledgement callback (two files may share a wire name); -1 for none.
  qsizetype item = -1;

  qint64 size() const { return (ndStatus || path) ? length : bytes.size(); }
};

// The content from an offset to the file's size in pieces of at most 32767 bytes, read one piece
// at a time; a file on disk that grew is read only up to its size.
class OutboundChunkReader {
 public:
  OutboundChunkReader(const BinkpOutboundFile& file, qint64 from);
  // The next piece, or none at the end. BinkpFileError "readSync failed" when a read fails.
  std::optional<QByteArray> next();

 private:
  const BinkpOutboundFile& _file;
  qint64 _position;
  std::unique_ptr<QFile> _disk;
  bool _done = false;
};

}  // namespace lw
