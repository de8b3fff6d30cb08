/*
 * Builds an outgoing packet: a 58-byte header, the packed messages one after another, and two
 * closing zero bytes. writePacket joins the parts; packedMessage writes the fixed words, date,
 * names and subject, and body adds the control lines, the text and the trailing lines in the order
 * they have on the wire. Names, subject and text go through the codec that renderWire supplies,
 * while addressing lines are written one byte per character. The layout matches what PktReader
 * reads back.
 */
#include "ftn/pkt_writer.h"

#include "core/model/attr_word.h"
#include "core/runtime/errors.h"
#include "ftn/wire_text.h"

namespace lw {

namespace {
namespace pkt_writer_detail {

constexpr int kHeaderSize = 58;
// The control character that starts a kludge line.
const QString kSoh = QStringLiteral("\x01");
constexpr char kCr = '\r';

// Overwrites two bytes that must already exist, low byte first, so 0x0100 is stored as 00 01. Bits
// above the low 16 are dropped.
void putWord(QByteArray& out, qsizetype offset, qint64 value) {
  out[offset] = char(value & 0xFF);
  out[offset + 1] = char((value >> 8) & 0xFF);
}

void appendWord(QByteArray& out, qint64 value) {
  out.append(char(value & 0xFF));
  out.append(char((value >> 8) & 0xFF));
}

// One byte per UTF-16 unit; a unit above 255 becomes "?".
QByteArray bytesVerbatim(QStringView text) {
  QByteArray out;
  out.reserve(text.size());
  for (QChar c : text) out.append(c.unicode() > 0xFF ? '?' : char(c.unicode()));
  return out;
}

// The low 8 bits of each unit.
QByteArray ascii(QStringView text) {
  QByteArray out;
  out.reserve(text.size());
  for (QChar c : text) out.append(char(c.unicode() & 0xFF));
  return out;
}

// Shorter input is padded with NULs and longer input is cut. Input that fills the width has no
// closing NUL, so a reader must stop at the width as well.
void writeFixed(QByteArray& out, qsizetype offset, qsizetype width, const QByteArray& bytes) {
  for (qsizetype i = 0; i < width; ++i) out[offset + i] = i < bytes.size() ? bytes[i] : '\0';
}

// Each run of C0 control characters becomes one blank.
QString blankControls(const QString& text) {
  QString out;
  out.reserve(text.size());
  // A line break inside a value would end its kludge line early. "a\r\nb" becomes "a b", with one
  // blank for the pair.
  bool inRun = false;
  for (QChar c : text) {
    if (c.unicode() < 0x20) {
      if (!inRun) out += u' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return out;
}

QByteArray clamp(const QByteArray& bytes, qsizetype max, bool utf8) {
  if (bytes.size() <= max) return bytes;
  qsizetype cut = max;
  // bytes[cut] is the first byte dropped; if it is a continuation byte, the cut would split a
  // character. With max 35 and a two-byte character at 34 and 35, the cut moves to 34 and the
  // whole character goes.
  if (utf8) {
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  }
  return bytes.left(cut);
}

// A missing zone is written as 0. The point is left out, since INTL has no place for it and FMPT
// and TOPT carry it.
QString zoneNetNode(const FtnAddress& a) {
  return QString::number(a.zone().value_or(0)) + u':' + QString::number(a.net()) + u'/' +
         QString::number(a.node());
}

// The longest SEEN-BY or PATH line, in characters before its CR (the SOH of PATH counted).
constexpr qsizetype kTraceLineMax = 80;

// `prefix` followed by the addresses in 2D form, an address in the previous address's net written
// as the node alone; wrapped into further lines of the same prefix where a line would pass
// kTraceLineMax characters, each new line starting with a full net/node.
QStringList traceLines(const QString& prefix, const QList<FtnAddress>& list) {
  QStringList lines;
  QString line;
  std::optional<int> net;
  for (const FtnAddress& a : list) {
    const QString node = QString::number(a.node());
    const QString full = QString::number(a.net()) + u'/' + node;
    // 5020/1, 5020/2 and 5030/3 give " 5020/1 2 5030/3" after the prefix.
    QString part = u' ' + (net && *net == a.net() ? node : full);
    if (!line.isEmpty() && line.size() + part.size() > kTraceLineMax) {
      lines.append(line);
      line.clear();
      // A node alone takes its net from earlier on the same line, so the first address of a new
      // line is written in full again.
      part = u' ' + full;
    }
    if (line.isEmpty()) line = prefix;
    line += part;
    net = a.net();
  }
  if (!line.isEmpty()) lines.append(line);
  return lines;
}

// The sign is split off first so that division and remainder work on a positive number. 19800
// seconds give "0530" and -12600 give "-0330"; a positive offset has no plus sign.
QString tzUtc(std::chrono::seconds offset) {
  const qint64 minutes = offset.count() / 60;  // truncated toward zero
  const qint64 abs = minutes < 0 ? -minutes : minutes;
  return (minutes < 0 ? QStringLiteral("-") : QString()) + _two(abs / 60) + _two(abs % 60);
}

// "05 Mar 24  09:07:03".
QString formatDate(const NaiveDateTime& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = t.month();
  const QString name =
      month >= 1 && month <= 12 ? QString::fromLatin1(kMonths[month - 1]) : QStringLiteral("???");
  // The second modulo keeps a negative year within 0 to 99: -1 gives 99.
  const int yy = ((t.year() % 100) + 100) % 100;
  return _two(t.day()) + u' ' + name + u' ' + _two(yy) + QStringLiteral("  ") + _two(t.hour()) +
         u':' + _two(t.minute()) + u':' + _two(t.second());
}

QByteArray header(const FtnAddress& from, const FtnAddress& to, const QString& password,
                  const NaiveDateTime& date) {
  // Fields not set below stay zero. That includes the word at 16, where a 2 would make
  // PktHeader::parse take the header for type 2.2.
  QByteArray h(kHeaderSize, '\0');
  putWord(h, 0, from.node());
  putWord(h, 2, to.node());
  putWord(h, 4, date.year());
  // Months count from 0 in the header, so March is written as 2.
  putWord(h, 6, date.month() - 1);
  putWord(h, 8, date.day());
  putWord(h, 10, date.hour());
  putWord(h, 12, date.minute());
  putWord(h, 14, date.second());
  putWord(h, 18, 2);
  putWord(h, 20, from.net());
  putWord(h, 22, to.net());
  // The low byte of the product code; the high byte at 42 stays 0, so parse() reads 254.
  h[24] = char(0xFE);
  writeFixed(h, 26, 8, ascii(password));
  putWord(h, 34, from.zone().value_or(0));
  putWord(h, 36, to.zone().value_or(0));
  // The capability word and its byte-swapped copy must agree. If one is changed without the other,
  // parse() falls back to plain type 2 and loses the points.
  putWord(h, 40, 0x0100);
  putWord(h, 44, 0x0001);
  putWord(h, 46, from.zone().value_or(0));
  putWord(h, 48, to.zone().value_or(0));
  putWord(h, 50, from.pointOrZero());
  putWord(h, 52, to.pointOrZero());
  return h;
}

QByteArray body(const OutgoingMessage& m, const WireRender& r) {
  const CharsetCodec& codec = *r.codec();
  QByteArray out;
  const auto verbatimLine = [&out](const QString& line) {
    out += bytesVerbatim(line);
    out += kCr;
  };
  const auto kludge = [&verbatimLine](const QString& text) { verbatimLine(kSoh + text); };
  const auto codedLine = [&out, &codec](const QString& line) {
    out += codec.encode(line);
    out += kCr;
  };

  // The area line comes ahead of the kludges and has no SOH. The area is dereferenced unchecked,
  // so a message that is not netmail must have one.
  if (!m.isNetmail()) verbatimLine(QStringLiteral("AREA:") + *m.area());
  if (m.isNetmail()) {
    // The destination comes first, then the origin.
    kludge(QStringLiteral("INTL ") + zoneNetNode(m.to()) + u' ' + zoneNetNode(m.from()));
    if (m.from().hasPoint())
      kludge(QStringLiteral("FMPT ") + QString::number(m.from().pointOrZero()));
    if (m.to().hasPoint()) kludge(QStringLiteral("TOPT ") + QString::number(m.to().pointOrZero()));
  }
  kludge(QStringLiteral("MSGID: ") + m.msgId().origin() + u' ' + m.msgId().serial());
  if (m.replyTo()) {
    kludge(QStringLiteral("REPLY: ") + m.replyTo()->origin() + u' ' + m.replyTo()->serial());
  }
  kludge(QStringLiteral("CHRS: ") + r.chrs());
  if (m.tzOffset()) kludge(QStringLiteral("TZUTC: ") + tzUtc(*m.tzOffset()));
  if (m.isNetmail()) {
    const QStringList flags = FtnFlags::forWire(m.flags());
    if (!flags.isEmpty()) kludge(QStringLiteral("FLAGS ") + flags.join(u' '));
  }
  if (m.forward()) {
    for (const auto& [name, value] : m.forward()->lines()) {
      // These four values are taken from the rendered message and encoded with its codec, and an
      // empty one is left out. Other forward lines keep their own value, with control characters
      // blanked.
      const QString* folded = name == u"FWDFROM"   ? &r.fwdFrom()
                              : name == u"FWDTO"   ? &r.fwdTo()
                              : name == u"FWDSUBJ" ? &r.fwdSubject()
                              : name == u"FWDAREA" ? &r.fwdArea()
                                                   : nullptr;
      if (folded) {
        if (!folded->isEmpty()) codedLine(kSoh + name + u' ' + *folded);
      } else {
        kludge(name + u' ' + blankControls(value));
      }
    }
  }
  codedLine(kSoh + QStringLiteral("PID: ") + r.pid());

  QString text =
      m.withoutFooter() ? ftnBodyWithoutFooter(r.body()) : ftnBodyWithFooterGap(r.body());
  text = escapeSeenByLines(text);
  // Lines end in CR on the wire. This comes after the helpers above, so they see the text with its
  // line feeds.
  text.replace(u'\n', u'\r');
  out += codec.encode(text);

  // Leaving out the footer drops the tearline, but an echomail message still gets its origin line
  // below.
  if (!m.withoutFooter()) codedLine(ftnTearlineLine(r.tearline()));
  if (!m.isNetmail()) {
    codedLine(ftnOriginLine(r.origin(), m.from()));
    for (const QString& line : traceLines(QStringLiteral("SEEN-BY:"), m.seenBy())) codedLine(line);
    for (const QString& line : traceLines(kSoh + QStringLiteral("PATH:"), m.path()))
      codedLine(line);
  }
  for (const QString& via : m.via()) codedLine(kSoh + QStringLiteral("Via ") + blankControls(via));
  return out;
}

QByteArray packedMessage(const OutgoingMessage& m, const CharsetCodecRegistry& registry) {
  QByteArray out;
  // The same word order as in readMessage: both nodes come before both nets.
  appendWord(out, 2);
  appendWord(out, m.from().node());
  appendWord(out, m.to().node());
  appendWord(out, m.from().net());
  appendWord(out, m.to().net());
  appendWord(out, AttrWord::forWire(m.attrs()));
  appendWord(out, 0);
  // The date has 19 characters and the NUL makes 20, the fixed width the reader steps over.
  out += ascii(formatDate(m.writtenAt()));
  out += '\0';

  const WireRender r = renderWire(m, registry);
  const bool utf8 = r.codec()->name().toUpper() == u"UTF-8";
  // The limit counts encoded bytes, so the cut follows the encoding; 35 and the NUL make 36.
  // Twenty two-byte letters are 40 bytes in UTF-8 and come out as 17 letters in 34 bytes.
  out += clamp(r.codec()->encode(r.toName()), 35, utf8);
  out += '\0';
  out += clamp(r.codec()->encode(r.fromName()), 35, utf8);
  out += '\0';
  out += clamp(r.codec()->encode(r.subject()), 71, utf8);
  out += '\0';
  out += body(m, r);
  out += '\0';
  return out;
}

}  // namespace pkt_writer_detail
}  // namespace

QByteArray writePacket(const FtnAddress& from, const QList<OutgoingMessage>& messages,
                       const QString& password, const FtnAddress& to) {
  // The header takes its date from the first message, so an empty list has to be refused before
  // that.
  if (messages.isEmpty()) {
    throw StateError(QStringLiteral("a packet needs at least one message"));
  }
  const CharsetCodecRegistry& registry = standardWireCharsets();
  QByteArray out = pkt_writer_detail::header(from, to, password, messages.first().writtenAt());
  for (const OutgoingMessage& m : messages) out += pkt_writer_detail::packedMessage(m, registry);
  // A zero word where the next message type would stand, which PktReader::next() takes as the end
  // of the packet.
  out += QByteArray(2, '\0');
  return out;
}

}  // namespace lw
