// Reading received FTN packets: the header in its type 2, 2+ (with the point form of 2+) and 2.2
// forms, and the packed messages after it, read tolerantly (damage becomes a warning and ends the
// reading; what was read before stands).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"
#include "core/runtime/naive_date_time.h"

namespace lw {

class CharsetCodec;

// A packet whose header cannot be used. what() reads "PktFormatException: <message>".
class PktFormatError : public FormatError {
 public:
  explicit PktFormatError(QString message);
};

class PktHeader {
 public:
  PktHeader(FtnAddress orig, FtnAddress dest, int productCode, QStringList warnings = {})
      : _orig(std::move(orig)),
        _dest(std::move(dest)),
        _productCode(productCode),
        _warnings(std::move(warnings)) {}

  // Throws PktFormatError for fewer than 58 bytes or a packet version other than 2.
  static PktHeader parse(QByteArrayView bytes);

  const FtnAddress& orig() const { return _orig; }
  const FtnAddress& dest() const { return _dest; }
  int productCode() const { return _productCode; }
  const QStringList& warnings() const { return _warnings; }

 private:
  FtnAddress _orig;
  FtnAddress _dest;
  int _productCode;
  QStringList _warnings;
};

// One packed message as it stands in a packet. The byte fields are views into the packet's
// bytes; the message holds a shared (not copied) reference to those bytes, so the views stay valid
// as long as the message lives. Compared by identity.
class PackedMessage {
 public:
  struct Fields {
    int origNet = 0;
    int origNode = 0;
    int destNet = 0;
    int destNode = 0;
    int attr = 0;
    int cost = 0;
    // The date field up to its first NUL, one character per byte.
    QString dateTime;
    QByteArrayView toUserName;
    QByteArrayView fromUserName;
    QByteArrayView subject;
    QByteArrayView text;
    // From the type word to the terminating NUL of the text (included).
    QByteArrayView raw;
  };

  PackedMessage(QByteArray owner, Fields f) : _owner(std::move(owner)), _f(std::move(f)) {}

  int origNet() const { return _f.origNet; }
  int origNode() const { return _f.origNode; }
  int destNet() const { return _f.destNet; }
  int destNode() const { return _f.destNode; }
  int attr() const { return _f.attr; }
  int cost() const { return _f.cost; }
  const QString& dateTime() const { return _f.dateTime; }
  QByteArrayView toUserName() const { return _f.toUserName; }
  QByteArrayView fromUserName() const { return _f.fromUserName; }
  QByteArrayView subject() const { return _f.subject; }
  QByteArrayView text() const { return _f.text; }
  QByteArrayView raw() const { return _f.raw; }

  // The date field read as "05 Mar 24  09:07:03" (years 80-99 are 1980-1999, 0-79 are
  // 2000-2079); nothing when it does not read as a real calendar date and time.
  std::optional<NaiveDateTime> writtenAt() const;

 private:
  QByteArray _owner;
  Fields _f;
};

// A read packet. `warnings` holds the header's warnings followed by those of the message reading.
// Compared by identity.
class PktFile {
 public:
  PktFile(PktHeader header, QList<PackedMessage> messages, QStringList warnings)
      : _header(std::move(header)),
        _messages(std::move(messages)),
        _warnings(std::move(warnings)) {}

  const PktHeader& header() const { return _header; }
  const QList<PackedMessage>& messages() const { return _messages; }
  const QStringList& warnings() const { return _warnings; }

 private:
  PktHeader _header;
  QList<PackedMessage> _messages;
  QStringList _warnings;
};

// Where the reading of a damaged packet stopped: the byte offset from the start of the packet at
// which no further packed message could be read (the start of the one that could not be
// delimited, or the end of the bytes when the terminator is missing), and the warning naming why.
struct PktStop {
  qsizetype offset = 0;
  QString cause;
  friend bool operator==(const PktStop&, const PktStop&) = default;
};

// Reads a packet's packed messages one at a time, so that a caller that handles each message
// before it asks for the next holds only the packet's bytes and that one message, however many
// messages the packet has. The messages share `bytes` (no copy); `bytes` must own its data (not
// QByteArray::fromRawData over a buffer that goes away).
//
// States: reading -> ended (the 00 00 terminator was read) or stopped (damage: a packed message
// that cannot be delimited, an unknown packed-message type, or the bytes ran out first).
// Events: next() reads one message or moves to ended/stopped.
// Invariants: (1) once ended or stopped, next() gives none again and nothing changes;
// (2) warnings() only grows, in reading order, starting with the header's;
// (3) stop() is set exactly in the stopped state.
class PktReader {
 public:
  // Throws PktFormatError for an unusable header; nothing else throws.
  explicit PktReader(QByteArray bytes);

  const PktHeader& header() const { return _header; }
  // The next packed message, or none at the terminator or where reading stopped.
  std::optional<PackedMessage> next();
  // The header's warnings followed by those of the messages read so far.
  const QStringList& warnings() const { return _warnings; }
  // Messages given by next() so far.
  qsizetype messagesRead() const { return _count; }
  bool atEnd() const { return _done; }
  // Set when reading stopped short of the terminator.
  const std::optional<PktStop>& stop() const { return _stop; }

 private:
  QByteArray _bytes;
  PktHeader _header;
  QStringList _warnings;
  qsizetype _offset;
  qsizetype _count = 0;
  bool _done = false;
  std::optional<PktStop> _stop;
  // The warning of a message text that ran to the end of the bytes, the cause should the
  // terminator then be missing.
  std::optional<QString> _openText;
};

// The whole packet at once (PktReader collected). Throws PktFormatError only for an unusable
// header. The messages share `bytes` (no copy), with the same condition as PktReader.
PktFile readPkt(const QByteArray& bytes);

// One packed message at offset 0, as stored in a message's raw bytes; nothing when the bytes do
// not start with packed-message type 2 or the message cannot be delimited.
std::optional<PackedMessage> readPackedMessage(const QByteArray& raw);

// The raw view of one stored packed message: the fixed fields, the decoded names and subject, a
// blank line and the text lines (kludge lines shown with "@"); nothing for bytes that are not one
// packed message.
std::optional<QString> renderRawPackedMessage(const QByteArray& raw, const CharsetCodec& codec);

}  // namespace lw
