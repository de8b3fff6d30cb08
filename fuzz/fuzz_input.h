// What the harnesses share: the fuzzer's bytes as Qt values, cut into the pieces a harness needs.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace lw::fuzz {

// Where a harness keeps its scratch files: /dev/shm where it can write there (its syncs cost
// nothing), else the system's temporary folder. A pattern for QTemporaryDir.
inline QString scratchPattern() {
  const QFileInfo shm(QStringLiteral("/dev/shm"));
  const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
  return base + QStringLiteral("/larkwing-fuzz-XXXXXX");
}

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size)
      : _bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)) {}
  explicit FuzzInput(QByteArray bytes) : _bytes(std::move(bytes)) {}

  const QByteArray& bytes() const { return _bytes; }
  // The bytes as UTF-8 (malformed sequences become U+FFFD).
  QString text() const { return QString::fromUtf8(_bytes); }
  // The bytes one character each, as a header field read off the wire.
  QString latin1() const { return QString::fromLatin1(_bytes); }
  // The first byte (0 for empty input), for the harnesses that pick options with it.
  quint8 first() const { return _bytes.isEmpty() ? 0 : quint8(_bytes[0]); }
  // The bytes after the first.
  QByteArray rest() const { return _bytes.mid(1); }
  FuzzInput afterFirst() const { return FuzzInput(rest()); }
  // The bytes from `from` on as turns of a scripted peer: each a little-endian 16-bit length and
  // that many bytes (the last one cut short where the input ends); at most `max` of them.
  QList<QByteArray> turns(qsizetype from, int max) const {
    QList<QByteArray> out;
    qsizetype at = from;
    while (at + 2 <= _bytes.size() && out.size() < max) {
      const qsizetype length = quint8(_bytes[at]) | (qsizetype(quint8(_bytes[at + 1])) << 8);
      at += 2;
      out.append(_bytes.mid(at, length));
      at += length;
    }
    return out;
  }
  // The bytes cut at every NUL, as UTF-8 texts; always `count` pieces (missing ones empty).
  QList<QString> pieces(int count) const {
    QList<QString> out;
    qsizetype from = 0;
    for (int i = 0; i < count; ++i) {
      const qsizetype at = i + 1 < count ? _bytes.indexOf('\0', from) : -1;
      const qsizetype end = at < 0 ? _bytes.size() : at;
      out.append(from < _bytes.size() ? QString::fromUtf8(_bytes.mid(from, end - from))
                                      : QString());
      from = at < 0 ? _bytes.size() : at + 1;
    }
    return out;
  }

 private:
  QByteArray _bytes;
};

}  // namespace lw::fuzz
