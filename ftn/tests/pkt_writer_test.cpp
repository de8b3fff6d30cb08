// The packet writer: header bytes, the packed message's fixed part and name clamps, the order of
// kludge and footer lines, and the small encodings (date, TZUTC, address lists, password).
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "core/runtime/errors.h"
#include "ftn/ftn_outbound.h"
#include "ftn/packed_message.h"
#include "ftn/pkt_writer.h"
#include "ftn/tests/ftn_test_messages.h"

using namespace lw;
using namespace lw::ftn_test;

namespace {
namespace pkt_writer_test_detail {

// The spaces just group the digits for reading and are removed before decoding.
QByteArray hex(const char* text) {
  return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray cp866(const QString& text) {
  return CharsetCodecRegistry::standard().lookup(u"CP866")->encode(text);
}

// Writes `f` as the single message of a packet without a password and returns the message text,
// that is, the control lines, body and footer without the closing NUL. The packet addresses are
// the message's own.
QByteArray textOf(const OutgoingMessage::Fields& f) {
  return splitSinglePacket(writePacket(f.from, {OutgoingMessage(f)}, {}, f.to)).text;
}

// Keeps net and node alone. SEEN-BY and PATH lines carry no zone or point, so lists that were read
// back could not otherwise be compared with those that were written.
QStringList formattedList(const QList<FtnAddress>& list) {
  QStringList out;
  for (const FtnAddress& a : list)
    out.append(QString::number(a.net()) + u'/' + QString::number(a.node()));
  return out;
}

// Lines come back without their CR, so size() is the length that the 80-character limit applies
// to.
QList<QByteArray> linesStarting(const QByteArray& text, const QByteArray& prefix) {
  QList<QByteArray> out;
  for (const QByteArray& line : text.split('\r'))
    if (line.startsWith(prefix)) out.append(line);
  return out;
}

}  // namespace pkt_writer_test_detail
}  // namespace

using namespace pkt_writer_test_detail;

TEST(PktWriter, HeaderBytes) {
  OutgoingMessage::Fields f = netmailFields();
  const QByteArray packet = writePacket(addr("2:5020/1042.7"), {OutgoingMessage(f)},
                                        QStringLiteral("SECRETPASSWORD"), addr("3:5021/1"));
  // Words are stored low byte first: 1042 is 0x0412 and appears as 12 04, 5020 is 0x139C and
  // appears as 9c 13. The month counts from 0, so March is 0200. The password is cut to its first
  // 8 bytes, and the zones appear twice, at 34 and 36 and again at 46 and 48.
  const QByteArray expected =
      hex("1204 0100 e807 0200 0500 0900 0700 0300 0000 0200 9c13 9d13"
          "fe 00 5345435245545041 0200 0300 0000 0001 00 00 0100 0200 0300 0700 0000 00000000");
  // Guards the expected bytes themselves, since a digit too many or too few in the literal would
  // shift the fields after it.
  ASSERT_EQ(expected.size(), 58);
  EXPECT_EQ(packet.left(58).toHex(' '), expected.toHex(' '));
  EXPECT_EQ(packet.right(3), QByteArray("\0\0\0", 3));  // text NUL, then the terminator
}

TEST(PktWriter, HeaderPasswordAndZonelessAddresses) {
  // A short password is padded with NULs and a long one is cut to 8 bytes. Each character gives
  // its low byte, so U+0141 becomes 0x41, the letter A.
  const struct {
    QString password;
    QByteArray field;
  } cases[] = {
      {"", QByteArray(8, '\0')},
      {"ab", QByteArray("ab\0\0\0\0\0\0", 8)},
      {"0123456789", "01234567"},
      {QString::fromUtf16(u"\u0141X"), QByteArray("AX\0\0\0\0\0\0", 8)},
  };
  for (const auto& c : cases) {
    OutgoingMessage::Fields f = netmailFields();
    const QByteArray packet =
        writePacket(addr("100/5"), {OutgoingMessage(f)}, c.password, addr("100/1"));
    EXPECT_EQ(packet.mid(26, 8), c.field) << c.password.toStdString();
    // An address without a zone leaves both zone pairs at 0, the value that the reader takes as no
    // zone.
    for (int offset : {34, 36, 46, 48}) EXPECT_EQ(word(packet, offset), 0) << offset;
  }
}

TEST(PktWriter, EmptyMessageListIsRefused) {
  // A packet needs at least one message; an empty list throws instead of giving a packet with just
  // a header.
  EXPECT_THROW(writePacket(addr("2:5020/1"), {}, {}, addr("2:5020/2")), StateError);
}

TEST(PktWriter, PackedMessageFixedPartDateAndAttrs) {
  // The bits that reach the wire are those of 0xFA13. From 0x0100 | 0x0080 | 0x0008 nothing is
  // left, 0x0011 passes whole, and a bit above the 16-bit word, such as 0x10000, is dropped.
  const struct {
    int attrs;
    int wire;
  } cases[] = {{0xFFFF, 0xFA13},
               {0x0100 | 0x0080 | 0x0008, 0},
               {0x0001 | 0x0010, 0x0011},
               {0x10000 | 0x0002, 0x0002}};
  for (const auto& c : cases) {
    OutgoingMessage::Fields f = netmailFields();
    // Both ends share one node and differ in the point alone. The fixed words hold no point, so
    // FMPT 3 must carry it, and a recipient without a point gets no TOPT line.
    f.from = addr("99:100/5.3");
    f.to = addr("99:100/5");
    f.attrs = c.attrs;
    const PackedParts p = splitSinglePacket(writePacket(f.from, {OutgoingMessage(f)}, {}, f.to));
    EXPECT_EQ(word(p.fixed, 0), 2);
    EXPECT_EQ(word(p.fixed, 2), 5);
    EXPECT_EQ(word(p.fixed, 4), 5);
    EXPECT_EQ(word(p.fixed, 6), 100);
    EXPECT_EQ(word(p.fixed, 8), 100);
    EXPECT_EQ(word(p.fixed, 10), c.wire) << c.attrs;
    EXPECT_EQ(word(p.fixed, 12), 0);
    // The date text is 19 characters, and the NUL fills the 20-byte field.
    EXPECT_EQ(p.date, QByteArray("05 Mar 24  09:07:03\0", 20));
    EXPECT_TRUE(
        p.text.startsWith("\x01INTL 99:100/5 99:100/5\r\x01"
                          "FMPT 3\r\x01MSGID:"));
    EXPECT_FALSE(p.text.contains("TOPT"));
  }
  OutgoingMessage::Fields december = netmailFields();
  // The message date also supplies the packet header's date, so both are checked. The message has
  // the two-digit year "09", the header the full year 2009 and December as 11.
  december.writtenAt = NaiveDateTime(2009, 12, 31, 23, 59, 58);
  const QByteArray packet =
      writePacket(december.from, {OutgoingMessage(december)}, {}, december.to);
  EXPECT_EQ(splitSinglePacket(packet).date, QByteArray("31 Dec 09  23:59:58\0", 20));
  EXPECT_EQ(word(packet, 4), 2009);
  EXPECT_EQ(word(packet, 6), 11);
}

TEST(PktWriter, NameAndSubjectClamps) {
  // U+0416 takes two bytes in UTF-8 and one in CP866, so the same 40 letters reach the limit at
  // different places.
  const QString cyr40 = QString(40, QChar(0x0416));
  // The limits count encoded bytes: 35 for a name and 71 for a subject, one less than the field
  // sizes so that the NUL fits. A cut moves back to a whole character: with 2-byte letters 35
  // becomes 34, with a leading "a" it is 1 + 34 = 35, and with 3-byte characters it is 11 * 3 =
  // 33.
  const struct {
    const char* charset;
    QString toName;
    QString subject;
    qsizetype toBytes;
    qsizetype subjectBytes;
  } cases[] = {
      {"UTF-8", cyr40, QString(80, u'x'), 34, 71},            // 2-byte letters, odd cut moves back
      {"UTF-8", u'a' + cyr40, QString(71, u'x'), 35, 71},     // cut falls on a lead byte
      {"UTF-8", QString(20, QChar(0x20AC)), "short", 33, 5},  // 3-byte characters
      {"CP866", cyr40, QString(40, QChar(0x0416)), 35, 40},   // single-byte: exactly 35
      {"CP866", QString(35, u'n'), "", 35, 0},
  };
  for (const auto& c : cases) {
    OutgoingMessage::Fields f = netmailFields();
    f.charset = QString::fromLatin1(c.charset);
    f.toName = c.toName;
    f.subject = c.subject;
    const PackedParts p = splitSinglePacket(writePacket(f.from, {OutgoingMessage(f)}, {}, f.to));
    EXPECT_EQ(p.toName.size(), c.toBytes) << c.charset << " " << c.toName.toStdString();
    EXPECT_EQ(p.subject.size(), c.subjectBytes) << c.charset;
    if (QByteArray(c.charset) == "UTF-8") {
      // A character cut in half would decode to a replacement character and encode to other bytes,
      // so the round trip shows a split.
      EXPECT_TRUE(QString::fromUtf8(p.toName).toUtf8() == p.toName) << "split character";
    }
  }
}

TEST(PktWriter, NetmailLinesInOrder) {
  OutgoingMessage::Fields f = netmailFields();
  f.fromName = QString::fromUtf16(u"Иван");
  // Each CR LF or LF must come out as a single CR. The blank lines at the end are dropped, and one
  // empty line is then put before the tearline.
  f.body = QStringLiteral("Line one\r\nLine two\n\n  \n");
  f.replyTo = FtnReplyId(QStringLiteral("2:5020/1"), QStringLiteral("1234abcd"));
  // -19800 seconds is 5 hours 30 minutes west, written as -0530.
  f.tzOffset = std::chrono::seconds(-19800);
  // PVT is left out of the FLAGS line, whatever its case, and the other two come out as DIR CFM
  // and not in the order given here.
  f.flags = {QStringLiteral("pvt"), QStringLiteral("CFM"), QStringLiteral("DIR")};
  // A control character inside a value would break the line structure, so \x02 goes out as a
  // space. In the forward fields below, the run \x01\x02 becomes a single space. Empty forward
  // fields produce no line.
  f.via = {QStringLiteral("2:5020/1042.7 @20240305.040703.UTC X\x02Y")};
  f.forward = ForwardProvenance(QStringLiteral("Anna"), QStringLiteral("2:5020/9"), "",
                                QStringLiteral("2:5020/8\x01\x02x"), QStringLiteral("Old"), "",
                                QStringLiteral("2:5020/9 abcd0001"));
  // INTL must open the text and Via must close it, after the tearline. The literals are split
  // after \x01 where the next letter is a hex digit, such as the F of FMPT or the C of CHRS, which
  // the escape would take in.
  const QByteArray expected =
      "\x01INTL 2:5020/1 2:5020/1042\r"
      "\x01"
      "FMPT 7\r"
      "\x01MSGID: 2:5020/1042.7 65a1b2c3\r"
      "\x01REPLY: 2:5020/1 1234abcd\r"
      "\x01"
      "CHRS: CP866 2\r"
      "\x01TZUTC: -0530\r"
      "\x01"
      "FLAGS DIR CFM\r"
      "\x01"
      "FWDFROM Anna\r"
      "\x01"
      "FWDORIG 2:5020/9\r"
      "\x01"
      "FWDDEST 2:5020/8 x\r"
      "\x01"
      "FWDSUBJ Old\r"
      "\x01"
      "FWDMSGID 2:5020/9 abcd0001\r"
      "\x01PID: PID/1\r"
      "Line one\rLine two\r\r"
      "--- TL\r"
      "\x01Via 2:5020/1042.7 @20240305.040703.UTC X Y\r";
  const PackedParts p = splitSinglePacket(writePacket(f.from, {OutgoingMessage(f)}, {}, f.to));
  EXPECT_EQ(p.text, expected);
  EXPECT_EQ(p.fromName, cp866(f.fromName));
  // After the message just the two zero bytes of the packet terminator remain.
  EXPECT_EQ(p.tail, QByteArray(2, '\0'));
}

TEST(PktWriter, EchomailLinesInOrder) {
  OutgoingMessage::Fields f = echomailFields();
  // The spaces around the origin text are trimmed in the Origin line.
  f.origin = QStringLiteral("  My BBS  ");
  // The net is written when it changes: 5020/1 is followed by plain 1042, and then 5030/5 starts a
  // new net.
  f.seenBy = {addr("2:5020/1"), addr("2:5020/1042"), addr("2:5030/5")};
  f.path = {addr("2:5020/1042")};
  f.tzOffset = std::chrono::seconds(0);
  const QByteArray expected =
      "AREA:RU.TEST\r"
      "\x01MSGID: 2:5020/1042 65a1b2c3\r"
      "\x01"
      "CHRS: ASCII 1\r"
      "\x01TZUTC: 0000\r"
      "\x01PID: PID/1\r"
      "Line one\rLine two\r\r"
      "--- TL\r"
      " * Origin: My BBS (2:5020/1042)\r"
      "SEEN-BY: 5020/1 1042 5030/5\r"
      "\x01PATH: 5020/1042\r";
  EXPECT_EQ(textOf(f), expected);

  // A point posts without SEEN-BY and PATH; the origin falls back to the sender name.
  f.seenBy = {};
  f.path = {};
  f.origin = std::nullopt;
  // A character in the area name that cannot be written becomes "?", so the AREA line stays ASCII.
  f.area = QString::fromUtf16(u"TEST.Ж");
  const QByteArray text = textOf(f);
  EXPECT_TRUE(text.startsWith("AREA:TEST.?\r"));
  // With both lists empty no SEEN-BY or PATH line is written, and the Origin line ends the text.
  EXPECT_TRUE(text.endsWith("--- TL\r * Origin: Ivan Petrov (2:5020/1042)\r"));
  EXPECT_FALSE(text.contains("INTL") || text.contains("FMPT") || text.contains("FLAGS"));
}

TEST(PktWriter, SmallEncodings) {
  // Seconds are dropped and a positive offset has no plus sign. -59 seconds rounds to zero and
  // loses its minus, while -3660 is 61 minutes and gives -0101.
  const struct {
    qint64 seconds;
    const char* tz;
  } tzCases[] = {{-19800, "-0530"}, {0, "0000"}, {10800, "0300"}, {-59, "0000"}, {-3660, "-0101"}};
  for (const auto& c : tzCases) {
    OutgoingMessage::Fields f = netmailFields();
    f.tzOffset = std::chrono::seconds(c.seconds);
    EXPECT_TRUE(textOf(f).contains(QByteArray("\x01TZUTC: ") + c.tz + '\r')) << c.seconds;
  }
  // Zone, point and domain are dropped, and the net is omitted after an entry of the same net. So
  // 99:100/5.3@fidonet and 1:100/6 become "100/5 6", although their zones differ.
  const struct {
    QList<FtnAddress> list;
    const char* line;
  } listCases[] = {
      {{addr("99:100/1"), addr("99:100/5")}, "SEEN-BY: 100/1 5\r"},
      {{addr("99:100/5"), addr("99:110/1")}, "SEEN-BY: 100/5 110/1\r"},
      {{addr("99:100/5.3@fidonet"), addr("1:100/6")}, "SEEN-BY: 100/5 6\r"},
  };
  for (const auto& c : listCases) {
    OutgoingMessage::Fields f = echomailFields();
    f.seenBy = c.list;
    EXPECT_TRUE(textOf(f).contains(c.line)) << c.line;
  }
}

// Long SEEN-BY and PATH lists go out as further lines of at most 80 characters, each starting
// with a full net/node; a list that fits in 80 stays one line. Every address reads back.
TEST(PktWriter, SeenByAndPathWrapAt80Characters) {
  OutgoingMessage::Fields f = echomailFields();
  // "SEEN-BY:" and " 5020/1" are 15 characters; thirteen " 1000".." 1012" make exactly 80.
  f.seenBy = {addr("2:5020/1")};
  for (int node = 1000; node < 1013; ++node) f.seenBy.append(FtnAddress(2, 5020, node));
  EXPECT_EQ(linesStarting(textOf(f), "SEEN-BY:"),
            (QList<QByteArray>{"SEEN-BY: 5020/1 1000 1001 1002 1003 1004 1005 1006 1007 1008 "
                               "1009 1010 1011 1012"}));
  // One more address would need 85 characters, so it moves to a second line and repeats its net,
  // though the net has not changed.
  f.seenBy.append(FtnAddress(2, 5020, 1013));
  EXPECT_EQ(linesStarting(textOf(f), "SEEN-BY:"),
            (QList<QByteArray>{"SEEN-BY: 5020/1 1000 1001 1002 1003 1004 1005 1006 1007 1008 "
                               "1009 1010 1011 1012",
                               "SEEN-BY: 5020/1013"}));

  f.seenBy.clear();
  // 60 nets with two nodes each give 120 addresses. The second node is net % 7 + 2, from 2 to 8,
  // so it never equals the first node 1.
  for (int net = 5000; net < 5060; ++net) {
    f.seenBy.append(FtnAddress(2, net, 1));
    f.seenBy.append(FtnAddress(2, net, net % 7 + 2));
  }
  for (int net = 400; net < 440; ++net) f.path.append(FtnAddress(2, net, 10 + net % 5));
  const QByteArray text = textOf(f);
  const QList<QByteArray> seenBy = linesStarting(text, "SEEN-BY: ");
  const QList<QByteArray> path = linesStarting(text, "\x01PATH: ");
  EXPECT_GT(seenBy.size(), 5);
  EXPECT_GT(path.size(), 1);
  for (const QByteArray& line : seenBy + path) {
    EXPECT_LE(line.size(), 80) << line.toStdString();
    // The word after the tag must hold a slash: a line that began with a bare node would have no
    // net to belong to when read by itself.
    EXPECT_TRUE(line.split(' ')[1].contains('/')) << line.toStdString();
  }
  const SplitBody read = splitBody(text);
  EXPECT_EQ(formattedList(read.extras.seenBy()), formattedList(f.seenBy));
  EXPECT_EQ(formattedList(read.extras.path()), formattedList(f.path));
  // The control lines must leave the text once they have been taken into the extras.
  EXPECT_FALSE(read.text.contains("SEEN") || read.text.contains("PATH"));
}

// A text line that begins "SEEN-BY:" would be taken for a control line by every reader and
// vanish: it goes out as "SEEN+BY:", stays text when read, and the local copy shows the same.
TEST(PktWriter, TextLinesLikeSeenByAreEscaped) {
  OutgoingMessage::Fields f = echomailFields();
  // Just the exact tag at the start of a line is escaped; the indented and the lower-case forms
  // must pass unchanged.
  f.body =
      QStringLiteral("SEEN-BY: 5020/1\nquoted:\nSEEN-BY: 5030/2 3\n  SEEN-BY: 1/1\nseen-by: x\n");
  f.seenBy = {addr("2:5020/1"), addr("2:5020/1042")};
  const QByteArray text = textOf(f);
  EXPECT_TRUE(
      text.contains("\rSEEN+BY: 5020/1\rquoted:\rSEEN+BY: 5030/2 3\r  SEEN-BY: 1/1\r"
                    "seen-by: x\r"))
      << text.toStdString();
  const SplitBody read = splitBody(text);
  EXPECT_TRUE(read.text.startsWith("SEEN+BY: 5020/1\rquoted:\rSEEN+BY: 5030/2 3\r"));
  // Just the real control line fills the list; the quoted addresses from the body, such as 5030/2,
  // do not get in.
  EXPECT_EQ(formattedList(read.extras.seenBy()), (QStringList{"5020/1", "5020/1042"}));

  const IncomingMessage copy =
      ftnLocalCopy(1, OutgoingMessage(f), f.msgId, QDateTime::currentDateTime());
  // The local copy keeps LF line ends where the packet has CR, but it must hold the same escaped
  // text.
  EXPECT_TRUE(copy.body().text().startsWith("SEEN+BY: 5020/1\nquoted:\nSEEN+BY: 5030/2 3\n"))
      << copy.body().text().toStdString();

  // Netmail bodies are escaped in the same way, and the first body line directly after the PID
  // line is covered too.
  OutgoingMessage::Fields net = netmailFields();
  net.body = QStringLiteral("SEEN-BY: 1/2\n");
  EXPECT_TRUE(textOf(net).contains("\x01PID: PID/1\rSEEN+BY: 1/2\r"));
}

TEST(PktWriter, EmptyBodies) {
  // A body of nothing but blank lines counts as empty: one empty line and the tearline remain.
  // Without the footer that empty line goes as well, and an empty body leaves nothing after PID.
  const struct {
    QString body;
    bool withoutFooter;
    QByteArray afterPid;
  } cases[] = {
      {"", false, "\r--- TL\r"},
      {" \n\t\n\n", false, "\r--- TL\r"},
      {"", true, ""},
      {"x\n\n", true, "x\r"},
  };
  for (const auto& c : cases) {
    OutgoingMessage::Fields f = netmailFields();
    f.body = c.body;
    f.withoutFooter = c.withoutFooter;
    const QByteArray text = textOf(f);
    EXPECT_TRUE(text.endsWith("\x01PID: PID/1\r" + c.afterPid)) << text.toStdString();
  }
}
