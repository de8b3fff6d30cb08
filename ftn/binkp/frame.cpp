/*
 * Converts between frames and wire bytes. Encoding is stateless, while the decoder appends each
 * chunk to its buffer, cuts off the frames that are complete and keeps the rest for the next call.
 */
#include "ftn/binkp/frame.h"

#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace frame_detail {

// One wide character changes the encoding of the whole argument: "é" alone goes out as the byte
// E9, but next to a "€" it takes two UTF-8 bytes.
QByteArray argumentBytes(const QString& argument) {
  for (QChar c : argument) {
    if (c.unicode() > 255) return argument.toUtf8();
  }
  return argument.toLatin1();
}

// The text ends at the first zero byte, if there is one. Each byte becomes one character, so an
// argument that was sent as UTF-8 comes back as its single bytes, not as the original characters.
QString argumentText(const char* data, qsizetype size) {
  const void* zero = memchr(data, 0, size_t(size));
  if (zero) size = static_cast<const char*>(zero) - data;
  return QString::fromLatin1(data, size);
}

}  // namespace frame_detail
}  // namespace

QString binkpCommandName(int number) {
  static const char* const names[] = {"M_NUL", "M_ADR", "M_PWD", "M_FILE", "M_OK",  "M_EOB",
                                      "M_GOT", "M_ERR", "M_BSY", "M_GET",  "M_SKIP"};
  if (number >= 0 && number <= 10) return QString::fromLatin1(names[number]);
  return QStringLiteral("M_") + QString::number(number);
}

QByteArray CommandFrame::encode() const {
  const QByteArray arg = frame_detail::argumentBytes(_argument);
  // The command number counts towards the length, which leaves at most 32766 bytes for the
  // argument.
  const qsizetype length = 1 + arg.size();
  if (length > kBinkpMaxPayload)
    throw ArgumentError(QStringLiteral("command frame too long: ") + QString::number(length));
  QByteArray out;
  out.reserve(2 + length);
  // The high bit marks a command. An argument of 299 bytes gives length 300, so the header is 81
  // 2C.
  out.append(char(0x80 | (length >> 8)));
  out.append(char(length & 0xFF));
  out.append(char(_command & 0xFF));
  out.append(arg);
  return out;
}

QString CommandFrame::toString() const {
  return binkpCommandName(_command) + u' ' + _argument;
}

QByteArray DataFrame::encode(QByteArrayView data) {
  const qsizetype length = data.size();
  if (length > kBinkpMaxPayload)
    throw ArgumentError(QStringLiteral("data frame too long: ") + QString::number(length));
  QByteArray out;
  out.reserve(2 + length);
  out.append(char(length >> 8));
  out.append(char(length & 0xFF));
  out.append(data);
  return out;
}

QByteArray DataFrame::encode() const {
  return encode(_data);
}

QString DataFrame::toString() const {
  return QStringLiteral("DATA[") + QString::number(_data.size()) + u']';
}

QList<BinkpFrame> FrameDecoder::add(QByteArrayView chunk) {
  _buffer.append(chunk);
  QList<BinkpFrame> frames;
  qsizetype at = 0;
  const auto* bytes = reinterpret_cast<const uchar*>(_buffer.constData());
  while (_buffer.size() - at >= 2) {
    // The mask drops the command bit: 81 2C gives 0x100 | 0x2C = 300. The result cannot exceed
    // 32767, so no upper check is needed.
    const int length = ((bytes[at] << 8) & 0x7FFF) | bytes[at + 1];
    if (_buffer.size() - at - 2 < length) break;
    const char* payload = _buffer.constData() + at + 2;
    if (bytes[at] & 0x80) {
      if (length == 0) {
        // Emptied before the throw, so that a later add() does not meet the same bad header again.
        _buffer.clear();
        throw FormatError(QStringLiteral("empty command frame"));
      }
      frames.append(
          CommandFrame(uchar(payload[0]), frame_detail::argumentText(payload + 1, length - 1)));
    } else {
      // Copies the payload, because the buffer is cut below while the frame lives on.
      frames.append(DataFrame(QByteArray(payload, length)));
    }
    at += 2 + length;
  }
  // Consumed bytes go in one step after the loop; `bytes` and `at` refer to the unshifted buffer
  // until then.
  if (at > 0) _buffer.remove(0, at);
  return frames;
}

}  // namespace lw
