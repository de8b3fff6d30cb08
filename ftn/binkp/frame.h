// Binkp frames: a two-byte header (bit 7 marks a command, 15 bits of length) and a payload of at
// most 32767 bytes. A command's payload is its number and an argument; a data frame's payload is
// the data. FrameDecoder cuts an incoming byte stream into frames, whatever the chunking.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <variant>

namespace lw {

// The command numbers of binkp/1.1.
enum class BinkpCommand : int {
  nul = 0,
  adr = 1,
  pwd = 2,
  file = 3,
  ok = 4,
  eob = 5,
  got = 6,
  err = 7,
  bsy = 8,
  get = 9,
  skip = 10,
};

// "M_NUL" … "M_SKIP"; any other number is "M_" and the number.
QString binkpCommandName(int number);

// The largest payload of any frame.
inline constexpr int kBinkpMaxPayload = 32767;

class CommandFrame {
 public:
  CommandFrame(int command, QString argument) : _command(command), _argument(std::move(argument)) {}
  CommandFrame(BinkpCommand command, QString argument)
      : CommandFrame(int(command), std::move(argument)) {}

  int command() const { return _command; }
  bool is(BinkpCommand c) const { return _command == int(c); }
  const QString& argument() const { return _argument; }

  // The header, number and argument bytes. The argument goes out as UTF-8 when any code unit
  // exceeds 255, otherwise one byte per code unit. ArgumentError "command frame too long: <n>".
  QByteArray encode() const;
  // "M_NUL SYS LarkwingZireze"; the name and a blank for an empty argument.
  QString toString() const;
  bool operator==(const CommandFrame&) const = default;

 private:
  int _command;
  QString _argument;
};

class DataFrame {
 public:
  explicit DataFrame(QByteArray data) : _data(std::move(data)) {}
  const QByteArray& data() const { return _data; }
  // ArgumentError "data frame too long: <n>" from 32768 bytes on.
  QByteArray encode() const;
  static QByteArray encode(QByteArrayView data);
  QString toString() const;  // "DATA[<length>]"
  bool operator==(const DataFrame&) const = default;

 private:
  QByteArray _data;
};

using BinkpFrame = std::variant<CommandFrame, DataFrame>;

// Holds the bytes received but not yet consumed: after each add() at most one incomplete frame.
class FrameDecoder {
 public:
  // The frames that the chunk completes, in wire order. FormatError "empty command frame" for a
  // command header of length 0 (the frames of the same chunk before it are lost with it).
  QList<BinkpFrame> add(QByteArrayView chunk);
  qsizetype buffered() const { return _buffer.size(); }

 private:
  QByteArray _buffer;
};

}  // namespace lw
