/*
 * Turns the bytes of an FTN packet into a header and packed messages, and a single stored packed
 * message into fields or readable text. PktReader parses the header in its constructor; next()
 * then reads one message at the current offset and moves past it, until the terminator or damage
 * ends the reading. readPkt runs that loop to its end. Packet reading and stored-message reading
 * share readMessage, which finds where a message stops. The byte fields are views into one shared
 * buffer, so no message text is copied.
 */
#include "ftn/pkt_reader.h"

#include <cstring>

#include "core/charset/charset_codecs.h"
#include "core/model/attr_word.h"
#include "core/text/text.h"
#include "ftn/packed_message.h"

namespace lw {

namespace {
namespace pkt_reader_detail {

// The first packed message starts here. parse() checks for this many bytes once, which covers its
// fixed offsets, the highest being the word at 52.
constexpr qsizetype kHeaderSize = 58;
// Seven words (type, two nodes, two nets, attributes, cost) and the 20-byte date: 14 + 20 = 34.
constexpr qsizetype kFixedSize = 34;

// Low byte first, so the bytes 02 01 give 258. The casts keep a byte of 0x80 or more from turning
// negative. The caller must have checked that offset + 1 is inside the bytes.
int wordAt(QByteArrayView b, qsizetype offset) {
  return static_cast<unsigned char>(b[offset]) | (static_cast<unsigned char>(b[offset + 1]) << 8);
}

int byteAt(QByteArrayView b, qsizetype offset) {
  return static_cast<unsigned char>(b[offset]);
}

// A fixed-width text field up to its first NUL, one character per byte.
QString fixedText(QByteArrayView b, qsizetype offset, qsizetype width) {
  QByteArrayView field = b.sliced(offset, width);
  const qsizetype nul = field.indexOf('\0');
  if (nul >= 0) field = field.first(nul);
  return QString::fromLatin1(field.data(), field.size());
}

// A field that is blank after trimming counts as no domain, not as an empty one.
std::optional<QString> domainAt(QByteArrayView b, qsizetype offset) {
  const QString text = trimText(fixedText(b, offset, 8));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

std::optional<int> zoneOrNone(int zone) {
  if (zone == 0) return std::nullopt;
  return zone;
}

QString n(qint64 v) {
  return QString::number(v);
}

// The packed message at `offset` and the offset after it; nothing when it cannot be delimited.
std::optional<std::pair<PackedMessage, qsizetype>> readMessage(const QByteArray& owner,
                                                               qsizetype offset,
                                                               QStringList& warnings) {
  const QByteArrayView bytes(owner);
  const qsizetype size = bytes.size();
  // This one check also covers the word reads at the end of the function.
  if (size - offset < kFixedSize) {
    warnings.append(QStringLiteral("truncated packed-message header at offset ") + n(offset));
    return std::nullopt;
  }
  PackedMessage::Fields f;
  f.dateTime = fixedText(bytes, offset + 14, 20);
  // The date takes its 20 bytes wherever its NUL stands, so the names start at a fixed place.
  qsizetype cursor = offset + kFixedSize;

  // Reads one NUL-terminated field at the cursor and moves the cursor behind the NUL. The calls
  // share that cursor, so they must follow the order of the fields in the packet.
  const auto readZ = [&](qsizetype max, const char* name, QByteArrayView& into) {
    const qsizetype nul = bytes.indexOf('\0', cursor);
    if (nul < 0) {
      warnings.append(QStringLiteral("unterminated ") + QLatin1String(name) +
                      QStringLiteral(" at offset ") + n(cursor));
      return false;
    }
    const qsizetype length = nul - cursor;
    // An overlong field still ends at its NUL, so the fields after it are found as usual and a
    // warning is enough.
    if (length > max) {
      warnings.append(QLatin1String(name) + QStringLiteral(" exceeds the FTS-0001 maximum (") +
                      n(length) + QStringLiteral(" > ") + n(max) +
                      QStringLiteral(") \u2014 kept in full"));
    }
    into = bytes.sliced(cursor, length);
    cursor = nul + 1;
    return true;
  };
  if (!readZ(36, "toUserName", f.toUserName)) return std::nullopt;
  if (!readZ(36, "fromUserName", f.fromUserName)) return std::nullopt;
  if (!readZ(72, "subject", f.subject)) return std::nullopt;

  qsizetype end;
  const qsizetype nul = bytes.indexOf('\0', cursor);
  // A text without its NUL still gives a message. Its end is then the end of the bytes, so the
  // following next() finds no type word and stops.
  if (nul < 0) {
    warnings.append(QStringLiteral("unterminated message text at offset ") + n(cursor) +
                    QStringLiteral(" \u2014 took the rest of the file"));
    f.text = bytes.sliced(cursor);
    end = size;
  } else {
    f.text = bytes.sliced(cursor, nul - cursor);
    end = nul + 1;
  }
  f.origNode = wordAt(bytes, offset + 2);
  f.destNode = wordAt(bytes, offset + 4);
  f.origNet = wordAt(bytes, offset + 6);
  f.destNet = wordAt(bytes, offset + 8);
  f.attr = wordAt(bytes, offset + 10);
  f.cost = wordAt(bytes, offset + 12);
  f.raw = bytes.sliced(offset, end - offset);
  // The message gets its own reference to the byte array; without it the views in f would dangle
  // once the caller lets go of the packet.
  return std::make_pair(PackedMessage(owner, std::move(f)), end);
}

}  // namespace pkt_reader_detail
}  // namespace

// The parameter has been moved from by the time the body runs, hence this->message() for the
// stored text.
PktFormatError::PktFormatError(QString message) : FormatError(std::move(message)) {
  setWhat(QStringLiteral("PktFormatException: ") + this->message());
}

PktHeader PktHeader::parse(QByteArrayView b) {
  using namespace pkt_reader_detail;
  if (b.size() < kHeaderSize) {
    throw PktFormatError(QStringLiteral("file too short for a packet header: ") + n(b.size()) +
                         QStringLiteral(" bytes"));
  }
  const int version = wordAt(b, 18);
  if (version != 2) {
    throw PktFormatError(QStringLiteral("packet version ") + n(version) +
                         QStringLiteral(" at offset 0x12, expected 2"));
  }
  // Tested before the capability words, because in this form bytes 38 to 53 hold the two domains.
  // Returning here also skips the date check, as bytes 4 to 7 are points.
  if (wordAt(b, 16) == 2) {
    // Type 2.2: points and domains in place of the date.
    const FtnAddress orig(wordAt(b, 34), wordAt(b, 20), wordAt(b, 0), wordAt(b, 4),
                          domainAt(b, 38));
    const FtnAddress dest(wordAt(b, 36), wordAt(b, 22), wordAt(b, 2), wordAt(b, 6),
                          domainAt(b, 46));
    return PktHeader(orig, dest, byteAt(b, 24));
  }

  const int capability = wordAt(b, 44);
  const int capabilityCopy = wordAt(b, 40);
  // The capability word is stored twice, the copy with its bytes swapped: 0x0001 at 44 goes with
  // 0x0100 at 40. Stray bytes that do not match in this way leave the header read as plain type 2.
  const int swapped = ((capabilityCopy & 0xFF) << 8) | (capabilityCopy >> 8);
  std::optional<FtnAddress> orig, dest;
  int productCode;
  if (capability != 0 && (capability & 1) != 0 && capability == swapped) {
    // The zones at 46 and 48 win; a zero there falls back to the pair at 34 and 36.
    const int origZone = wordAt(b, 46) != 0 ? wordAt(b, 46) : wordAt(b, 34);
    const int destZone = wordAt(b, 48) != 0 ? wordAt(b, 48) : wordAt(b, 36);
    const int origPoint = wordAt(b, 50);
    const int destPoint = wordAt(b, 52);
    int origNet = wordAt(b, 20);
    // For a point sender, net 0xFFFF is a placeholder and the real net stands at 38. Without a
    // point the value is kept as read.
    if (origNet == 0xFFFF && origPoint != 0) origNet = wordAt(b, 38);
    orig = FtnAddress(zoneOrNone(origZone), origNet, wordAt(b, 0), origPoint);
    dest = FtnAddress(zoneOrNone(destZone), wordAt(b, 22), wordAt(b, 2), destPoint);
    productCode = byteAt(b, 24) + 256 * byteAt(b, 42);
  } else {
    // The words from 46 on are ignored in this form, so both points are 0.
    orig = FtnAddress(zoneOrNone(wordAt(b, 34)), wordAt(b, 20), wordAt(b, 0), 0);
    dest = FtnAddress(zoneOrNone(wordAt(b, 36)), wordAt(b, 22), wordAt(b, 2), 0);
    productCode = byteAt(b, 24);
  }

  QStringList warnings;
  const int year = wordAt(b, 4), month = wordAt(b, 6), day = wordAt(b, 8);
  const int hour = wordAt(b, 10), minute = wordAt(b, 12), second = wordAt(b, 14);
  // The date is checked but not stored, so a bad one costs a warning and no more. Months count
  // from 0 in the packet: 11 is December, and 12 is reported as 13.
  if (year < 1980 || year > 2999 || month > 11 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    warnings.append(QStringLiteral("unparseable packet date ") + n(year) + u'-' + n(month + 1) +
                    u'-' + n(day) + u' ' + n(hour) + u':' + n(minute) + u':' + n(second) +
                    QStringLiteral(" \u2014 kept null"));
  }
  return PktHeader(*orig, *dest, productCode, warnings);
}

// The members are initialised in the order of their declaration: the header is parsed from the
// stored bytes, and the warnings start with the header's own.
PktReader::PktReader(QByteArray bytes)
    : _bytes(std::move(bytes)),
      _header(PktHeader::parse(_bytes)),
      _warnings(_header.warnings()),
      _offset(pkt_reader_detail::kHeaderSize) {}

std::optional<PackedMessage> PktReader::next() {
  using namespace pkt_reader_detail;
  if (_done) return std::nullopt;
  // Records the current offset, so it must run while _offset still points at the place that could
  // not be read.
  const auto stopHere = [this](QString cause) {
    _done = true;
    _stop = PktStop{_offset, std::move(cause)};
    return std::nullopt;
  };
  if (_bytes.size() - _offset < 2) {
    const QString missing = QStringLiteral("packet ends without the 00 00 terminator");
    _warnings.append(missing);
    // If the previous message's text ran to the end of the bytes, that is the real cause and the
    // missing terminator just follows from it.
    return stopHere(_openText.value_or(missing));
  }
  const int type = wordAt(_bytes, _offset);
  // A zero type word is the terminator. Bytes after it give a warning, but _stop stays unset
  // because the reading did not stop short.
  if (type == 0) {
    const qsizetype trailing = _bytes.size() - _offset - 2;
    if (trailing > 0)
      _warnings.append(n(trailing) + QStringLiteral(" trailing bytes after terminator"));
    _done = true;
    return std::nullopt;
  }
  // The length of an unknown type cannot be told, so there is no way to skip it and find the next
  // message.
  if (type != 2) {
    _warnings.append(QStringLiteral("unknown packed-message type ") + n(type) +
                     QStringLiteral(" at offset ") + n(_offset) +
                     QStringLiteral(" \u2014 stopped reading (") + n(_count) +
                     QStringLiteral(" messages parsed)"));
    return stopHere(_warnings.last());
  }
  const qsizetype before = _warnings.size();
  auto read = readMessage(_bytes, _offset, _warnings);
  if (!read) {
    // Taken before the next line appends its general warning, which would otherwise be the last
    // one.
    const QString cause = _warnings.size() > before ? _warnings.last() : QString();
    _warnings.append(QStringLiteral("packet ends without the 00 00 terminator"));
    return stopHere(cause);
  }
  // A text without its NUL took the rest of the bytes: the terminator will be missing.
  if (read->second == _bytes.size() && _warnings.size() > before &&
      _warnings.last().startsWith(QStringLiteral("unterminated message text")))
    _openText = _warnings.last();
  // Moved after a successful read, so a failed one leaves the offset at the start of the message
  // that could not be delimited.
  _offset = read->second;
  ++_count;
  return std::move(read->first);
}

PktFile readPkt(const QByteArray& bytes) {
  PktReader reader(bytes);
  QList<PackedMessage> messages;
  while (std::optional<PackedMessage> m = reader.next()) messages.append(std::move(*m));
  // The warnings are complete once the loop has ended, so they are fetched here.
  return PktFile(reader.header(), std::move(messages), reader.warnings());
}

std::optional<PackedMessage> readPackedMessage(const QByteArray& raw) {
  using namespace pkt_reader_detail;
  // readMessage does not look at the type word, so it is checked here.
  if (raw.size() < 2 || wordAt(raw, 0) != 2) return std::nullopt;
  // The warnings are discarded: a message with an overlong name or a text without its NUL is still
  // returned.
  QStringList dropped;
  auto read = readMessage(raw, 0, dropped);
  if (!read) return std::nullopt;
  return std::move(read->first);
}

std::optional<NaiveDateTime> PackedMessage::writtenAt() const {
  // "DD Mon YY  HH:MM:SS", read by hand: white space before it, one or more between the date's
  // fields, a day and an hour of one or two digits, a year of two to four, anything after.
  const QStringView text = _f.dateTime;
  qsizetype at = 0;
  const auto skipSpace = [&] {
    const qsizetype from = at;
    while (at < text.size() && isEcmaWhiteSpace(text[at].unicode())) ++at;
    return at > from;
  };
  // Reads at most `most` digits and fails below `least`. "123" read with (1, 2) gives 12 and
  // leaves the 3, on which the following skipSpace() then fails.
  const auto number = [&](int least, int most) -> std::optional<int> {
    const qsizetype from = at;
    int value = 0;
    while (at < text.size() && at - from < most && text[at] >= u'0' && text[at] <= u'9')
      value = value * 10 + (text[at++].unicode() - u'0');
    if (at - from < least) return std::nullopt;
    return value;
  };
  const auto colon = [&] {
    if (at >= text.size() || text[at] != u':') return false;
    ++at;
    return true;
  };
  // Leading space is optional, so the result is ignored here, unlike between the fields.
  skipSpace();
  const std::optional<int> day = number(1, 2);
  if (!day || !skipSpace()) return std::nullopt;
  char name[3];
  for (char& c : name) {
    const char16_t u = at < text.size() ? text[at].unicode() : 0;
    if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))) return std::nullopt;
    // Setting this bit lower-cases an ASCII letter: "M" (0x4D) becomes "m" (0x6D).
    c = char(u | 0x20);
    ++at;
  }
  if (!skipSpace()) return std::nullopt;
  const std::optional<int> yearRead = number(2, 4);
  if (!yearRead || !skipSpace()) return std::nullopt;
  const std::optional<int> hour = number(1, 2);
  if (!hour || !colon()) return std::nullopt;
  const std::optional<int> minute = number(2, 2);
  if (!minute || !colon()) return std::nullopt;
  const std::optional<int> second = number(2, 2);
  if (!second) return std::nullopt;
  static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
  int month = 0;
  for (int i = 0; i < 12 && month == 0; ++i) {
    // Comparing at steps of three keeps to whole names: "mar" matches at 6, so i is 2 and the
    // month 3.
    if (std::memcmp(name, kMonths + 3 * i, 3) == 0) month = i + 1;
  }
  if (month == 0) return std::nullopt;
  // A coarse range check; a day the month does not have, such as 31 February, is left to
  // orNullIfInvalid().
  if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  int year = *yearRead;
  // 24 becomes 2024 and 85 becomes 1985; a value of 100 or more is kept as read.
  if (year < 80) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  return NaiveDateTime(year, month, *day, *hour, *minute, *second).orNullIfInvalid();
}

std::optional<QString> renderRawPackedMessage(const QByteArray& raw, const CharsetCodec& codec) {
  const std::optional<PackedMessage> m = readPackedMessage(raw);
  if (!m) return std::nullopt;
  QStringList lines;
  lines.append(QStringLiteral("Node: ") + QString::number(m->origNet()) + u'/' +
               QString::number(m->origNode()) + QStringLiteral(" -> ") +
               QString::number(m->destNet()) + u'/' + QString::number(m->destNode()));
  QString attr =
      QStringLiteral("Attr: 0x") + QStringLiteral("%1").arg(m->attr(), 4, 16, QChar(u'0'));
  const QString names = AttrWord::describe(m->attr());
  if (!names.isEmpty()) attr += QStringLiteral(" (") + names + u')';
  lines.append(attr);
  lines.append(QStringLiteral("Cost: ") + QString::number(m->cost()));
  lines.append(QStringLiteral("Date: ") + m->dateTime());
  lines.append(QStringLiteral("To:   ") + codec.decode(m->toUserName()));
  lines.append(QStringLiteral("From: ") + codec.decode(m->fromUserName()));
  lines.append(QStringLiteral("Subj: ") + codec.decode(m->subject()));
  lines.append(QString());
  WireLines text(m->text());
  while (const std::optional<QByteArrayView> line = text.next()) {
    // The emptiness test must come first, as front() needs a byte to look at.
    if (!line->isEmpty() && line->front() == '\x01') {
      lines.append(u'@' + codec.decode(line->sliced(1)));
    } else {
      lines.append(codec.decode(*line));
    }
  }
  return lines.join(u'\n');
}

}  // namespace lw
