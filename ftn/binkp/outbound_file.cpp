/*
 * Hands out content from memory or disk; the disk file is opened at the first piece and dropped at
 * the end or on failure, after which next() answers none.
 */
#include "ftn/binkp/outbound_file.h"

#include "ftn/binkp/frame.h"

namespace lw {

OutboundChunkReader::OutboundChunkReader(const BinkpOutboundFile& file, qint64 from)
    : _file(file), _position(from) {}

std::optional<QByteArray> OutboundChunkReader::next() {
  if (_done) return std::nullopt;
  const qint64 size = _file.size();
  if (_position >= size || (_file.ndStatus && !_file.path)) {
    _done = true;
    _disk.reset();
    return std::nullopt;
  }
  const qint64 want = std::min<qint64>(size - _position, kBinkpMaxPayload);
  if (!_file.path) {
    // Not a copy: the piece points into `_file.bytes`, which must stay alive and unchanged while
    // it is used.
    QByteArray piece = QByteArray::fromRawData(_file.bytes.constData() + _position, want);
    _position += want;
    return piece;
  }
  if (!_disk) {
    _disk = std::make_unique<QFile>(*_file.path);
    if (!_disk->open(QIODevice::ReadOnly) || !_disk->seek(_position)) {
      _disk.reset();
      _done = true;
      throw BinkpFileError(QStringLiteral("readSync failed"));
    }
  }
  QByteArray piece = _disk->read(want);
  if (piece.isEmpty()) {
    // The error is read before the file object goes. An empty read without an error means the file
    // is shorter than announced, which simply ends the content.
    const bool failed = _disk->error() != QFileDevice::NoError;
    _disk.reset();
    _done = true;
    if (failed) throw BinkpFileError(QStringLiteral("readSync failed"));
    return std::nullopt;
  }
  _position += piece.size();
  return piece;
}

}  // namespace lw
