// The packet reader: the header forms, the exact warnings and refusals, tolerant message reading
// and the raw view of one stored packed message.
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "ftn/pkt_reader.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::pkt_test;

namespace {
namespace pkt_reader_test_detail {

QString rdText(const char* s) {
  return QString::fromUtf8(s);
}

// One row of the header table: the bytes to parse and the addresses, product code and warnings
// they must give.
struct HeaderCase {
  const char* name;
  QByteArray bytes;
  FtnAddress orig, dest;
  int productCode;
  QStringList warnings;
};

// Overwrites 16-bit little-endian words, given as pairs of offset and value, in a copy of `h`; the
// caller's array is unchanged. The array must already reach past each offset, so {40, 0x0001}
// needs at least 42 bytes.
QByteArray with(QByteArray h, std::initializer_list<std::pair<int, int>> words) {
  for (const auto& [offset, value] : words) setWord(h, offset, value);
  return h;
}

// Builds a type 2.2 header from the plain one. The word at 16 is 2, and the words used for the
// date in a plain header change their meaning: offset 4 holds origin point 3 and offset 6
// destination point 9. The values at 10 and 14 would be impossible as a date, which shows that no
// date is checked in this form.
QByteArray type22() {
  QByteArray h = with(plainHeader(), {{16, 2}, {4, 3}, {6, 9}, {8, 0}, {10, 0xFFFF}, {14, 77}});
  // The explicit length of 8 keeps the NUL inside the field. The second domain has spaces around
  // it, and the test expects them trimmed to "othr".
  h.replace(38, 8, QByteArray("fidonet\0", 8));
  h.replace(46, 8, QByteArray(" othr  \0", 8));
  return h;
}

}  // namespace pkt_reader_test_detail
}  // namespace

using namespace pkt_reader_test_detail;

TEST(PktReader, HeaderForms) {
  // The 2+ form needs the word at 44 to have bit 0 set and the word at 40 to be its byte-swapped
  // copy: 0x0001 and 0x0100. If either fails, the points and the high product byte are ignored, so
  // point 7 becomes 0 and code 254 + 256 = 510 becomes 254. A zone of 0 means no zone, and the
  // pair at 34 and 36 serves when 46 and 48 are 0. The month word counts from 0, so 12 is reported
  // as month 13.
  const QList<HeaderCase> cases{
      {"2+ as written",
       plusHeader(),
       FtnAddress(2, 5020, 1042, 7),
       FtnAddress(2, 5020, 1, 0),
       254 + 256,
       {}},
      {"bad capability copy is type 2",
       with(plusHeader(), {{40, 0x0001}}),
       FtnAddress(2, 5020, 1042, 0),
       FtnAddress(2, 5020, 1, 0),
       254,
       {}},
      {"capability without bit 0 is type 2",
       with(plusHeader(), {{44, 0x0002}, {40, 0x0200}}),
       FtnAddress(2, 5020, 1042, 0),
       FtnAddress(2, 5020, 1, 0),
       254,
       {}},
      {"FSC-0048 point form",
       with(plusHeader(), {{20, 0xFFFF}, {50, 3}, {38, 100}}),
       FtnAddress(2, 100, 1042, 3),
       FtnAddress(2, 5020, 1, 0),
       510,
       {}},
      {"net 0xFFFF without point stays",
       with(plusHeader(), {{20, 0xFFFF}, {50, 0}, {38, 100}}),
       FtnAddress(2, 65535, 1042, 0),
       FtnAddress(2, 5020, 1, 0),
       510,
       {}},
      {"2+ zones from 34 and 36",
       with(plusHeader(), {{46, 0}, {48, 0}, {34, 3}, {36, 4}}),
       FtnAddress(3, 5020, 1042, 7),
       FtnAddress(4, 5020, 1, 0),
       510,
       {}},
      {"no zone anywhere",
       with(plusHeader(), {{46, 0}, {48, 0}, {34, 0}, {36, 0}}),
       FtnAddress(std::nullopt, 5020, 1042, 7),
       FtnAddress(std::nullopt, 5020, 1, 0),
       510,
       {}},
      {"type 2 zone 0",
       with(plainHeader(), {{34, 0}}),
       FtnAddress(std::nullopt, 5020, 1042),
       FtnAddress(2, 5020, 1),
       254,
       {}},
      {"2.2 with domains, no date check",
       type22(),
       FtnAddress(2, 5020, 1042, 3, rdText("fidonet")),
       FtnAddress(2, 5020, 1, 9, rdText("othr")),
       254,
       {}},
      {"month word 12",
       with(plainHeader(), {{6, 12}}),
       FtnAddress(2, 5020, 1042),
       FtnAddress(2, 5020, 1),
       254,
       {rdText("unparseable packet date 2024-13-5 9:7:3 \u2014 kept null")}},
      {"year 1979",
       with(plainHeader(), {{4, 1979}}),
       FtnAddress(2, 5020, 1042),
       FtnAddress(2, 5020, 1),
       254,
       {rdText("unparseable packet date 1979-3-5 9:7:3 \u2014 kept null")}},
      {"second 60 passes",
       with(plainHeader(), {{14, 60}}),
       FtnAddress(2, 5020, 1042),
       FtnAddress(2, 5020, 1),
       254,
       {}},
  };
  for (const HeaderCase& c : cases) {
    // Names the table row in the output when one of the checks below fails.
    SCOPED_TRACE(c.name);
    const PktHeader h = PktHeader::parse(c.bytes);
    EXPECT_EQ(h.orig(), c.orig) << h.orig().format().toStdString();
    EXPECT_EQ(h.dest(), c.dest) << h.dest().format().toStdString();
    // Zone and domain are compared by themselves as well, so these checks do not depend on which
    // parts operator== looks at.
    EXPECT_EQ(h.orig().zone(), c.orig.zone());
    EXPECT_EQ(h.orig().domain(), c.orig.domain());
    EXPECT_EQ(h.dest().domain(), c.dest.domain());
    EXPECT_EQ(h.productCode(), c.productCode);
    EXPECT_EQ(h.warnings(), c.warnings);
  }
}

TEST(PktReader, UnusableHeadersAreRefused) {
  // The header is 58 bytes, so 57 is the longest input that is too short. The version word is read
  // low byte first: 0x0200 is 512 and is refused, even though its swapped form would be 2.
  const QList<std::pair<QByteArray, QString>> cases{
      {QByteArray(57, '\0'), rdText("file too short for a packet header: 57 bytes")},
      {QByteArray(), rdText("file too short for a packet header: 0 bytes")},
      {with(plainHeader(), {{18, 1}}), rdText("packet version 1 at offset 0x12, expected 2")},
      {with(plainHeader(), {{18, 0x0200}}),
       rdText("packet version 512 at offset 0x12, expected 2")},
  };
  for (const auto& [bytes, message] : cases) {
    // Unlike a damaged message, which gives a warning, a bad header throws. ADD_FAILURE records
    // the missing exception and lets the remaining rows run, where FAIL would end the test.
    try {
      readPkt(bytes);
      ADD_FAILURE() << "no exception for " << message.toStdString();
    } catch (const PktFormatError& e) {
      EXPECT_EQ(e.message(), message);
      // what() carries a fixed prefix that message() leaves out.
      EXPECT_EQ(QString::fromUtf8(e.what()), rdText("PktFormatException: ") + message);
    }
  }
}

TEST(PktReader, MessagesAndWarnings) {
  const QByteArray h = plainHeader();
  const QByteArray one = packed("All", "Ivan", "Hello", "AREA:X\rText\r");
  const QByteArray two = packed("Sysop", "Petr", "Re: Hello", "Body\r", 0x0101);
  // 36 bytes is the longest name accepted without a warning. The name of 40 bytes gives one and is
  // still kept in full.
  const QByteArray name36(36, 'n');
  const QByteArray name40(40, 'n');
  struct Case {
    const char* name;
    QByteArray bytes;
    int messages;
    QStringList warnings;
  };
  // A complete-looking message whose type word is 3. The 40 filler bytes make it longer than the
  // 34-byte fixed part, so the type is what stops the reader and not a lack of data.
  const QByteArray type3 = with(QByteArray(2, '\0'), {{0, 3}}) + QByteArray(40, 'x');
  // The offset at which a third message would begin: the 58-byte header plus both messages.
  const qsizetype afterTwo = 58 + one.size() + two.size();
  // Offsets in the expected warnings follow from the layout: 34 fixed bytes (14 for the words, 20
  // for the date), then the names. With "a" and "b" as names the subject starts at 34 + 4 = 38,
  // and with subject "c" the text starts at 34 + 6 = 40. Broken fixed parts and subjects lose the
  // message, but a text without its NUL is kept, so that row still counts one. Running out of data
  // adds the terminator warning, while an unknown type stops reading with its single warning.
  const QList<Case> cases{
      {"header only", h, 0, {rdText("packet ends without the 00 00 terminator")}},
      {"two and the terminator", h + one + two + terminator(), 2, {}},
      {"one stray byte after the messages",
       h + one + "\x01",
       1,
       {rdText("packet ends without the 00 00 terminator")}},
      {"trailing bytes",
       h + one + terminator() + "12345",
       1,
       {rdText("5 trailing bytes after terminator")}},
      {"unknown type after two",
       h + one + two + type3,
       2,
       {rdText("unknown packed-message type 3 at offset ") + QString::number(afterTwo) +
        rdText(" \u2014 stopped reading (2 messages parsed)")}},
      {"truncated head",
       h + one + packed("a", "b", "c", "d").left(30),
       1,
       {rdText("truncated packed-message header at offset ") + QString::number(58 + one.size()),
        rdText("packet ends without the 00 00 terminator")}},
      {"name of 36 bytes", h + packed(name36, "b", "c", "d") + terminator(), 1, {}},
      {"name of 40 bytes",
       h + packed(name40, "b", "c", "d") + terminator(),
       1,
       {rdText("toUserName exceeds the FTS-0001 maximum (40 > 36) \u2014 kept in full")}},
      {"subject of 73 bytes",
       h + packed("a", "b", QByteArray(73, 's'), "d") + terminator(),
       1,
       {rdText("subject exceeds the FTS-0001 maximum (73 > 72) \u2014 kept in full")}},
      {"subject without NUL",
       h + one + packed("a", "b", "", "", 0, "x", false).left(34 + 4) + "subj",
       1,
       {rdText("unterminated subject at offset ") + QString::number(58 + one.size() + 38),
        rdText("packet ends without the 00 00 terminator")}},
      {"text without NUL",
       h + packed("a", "b", "c", "rest", 0, "x", false),
       1,
       {rdText("unterminated message text at offset ") + QString::number(58 + 34 + 6) +
            rdText(" \u2014 took the rest of the file"),
        rdText("packet ends without the 00 00 terminator")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PktFile f = readPkt(c.bytes);
    EXPECT_EQ(f.messages().size(), c.messages);
    EXPECT_EQ(f.warnings(), c.warnings);
  }

  // Two faults in one message: the overlong name and the open text both leave their field whole,
  // and the message is still returned.
  const PktFile f = readPkt(h + one + packed(name40, "b", "c", "rest", 0, "x", false));
  ASSERT_EQ(f.messages().size(), 2);
  EXPECT_EQ(f.messages()[1].toUserName(), name40);
  EXPECT_EQ(f.messages()[1].text(), "rest");
  // The packet is kept: a reference into a temporary one would outlive it.
  const PktFile second = readPkt(h + two + terminator());
  const PackedMessage& m = second.messages()[0];
  // In the packed bytes the two nodes come before the two nets, so the order of the getters here
  // is not the order on the wire.
  EXPECT_EQ(m.origNet(), 5020);
  EXPECT_EQ(m.origNode(), 1042);
  EXPECT_EQ(m.destNet(), 5020);
  EXPECT_EQ(m.destNode(), 1);
  EXPECT_EQ(m.attr(), 0x0101);
  EXPECT_EQ(m.dateTime(), rdText("05 Mar 24  09:07:03"));
  EXPECT_EQ(m.toUserName(), "Sysop");
  EXPECT_EQ(m.fromUserName(), "Petr");
  EXPECT_EQ(m.subject(), "Re: Hello");
  EXPECT_EQ(m.text(), "Body\r");
  // raw() runs from the type word to the NUL after the text, inclusive, and leaves out the packet
  // terminator that follows.
  EXPECT_EQ(m.raw(), two);
}

// The stream reads one message per call: a fault further on is not seen before it is reached,
// and the reader says where a damaged packet stopped, so the tosser can keep the packet.
TEST(PktReader, StreamsMessagesAndSaysWhereDamageStopped) {
  const QByteArray h = plainHeader();
  const QByteArray one = packed("All", "Ivan", "Hello", "Text\r");
  const QByteArray two = packed("Sysop", "Petr", "Re: Hello", "Body\r");
  // Where the third message starts. This is the offset that the stop reports when that message is
  // damaged.
  const qsizetype third = 58 + one.size() + two.size();
  {
    // 32 bytes are two short of the 34-byte fixed part, so the third message cannot be read.
    PktReader reader(h + one + two + packed("a", "b", "c", "d").left(32));
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.messagesRead(), 1);
    EXPECT_TRUE(reader.warnings().isEmpty());  // the damage further on is not read yet
    // stop() stays empty as long as reading can go on.
    EXPECT_FALSE(reader.stop());
    EXPECT_EQ(reader.next()->subject(), "Re: Hello");
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.atEnd());
    // The offset is the start of the message that could not be read, so everything before it has
    // been delivered.
    EXPECT_EQ(reader.stop(), (PktStop{third, rdText("truncated packed-message header at offset ") +
                                                 QString::number(third)}));
    EXPECT_FALSE(reader.next());  // stays stopped
    // One warning for the truncated header and one for the missing terminator; the repeated next()
    // call above adds none.
    EXPECT_EQ(reader.warnings().size(), 2);
  }
  struct Case {
    const char* name;
    QByteArray bytes;
    int messages;
    std::optional<PktStop> stop;
  };
  // Cut after the 34 fixed bytes, so the first name is left open. The next line cuts at 38, after
  // both short names with their NULs, and leaves the subject open.
  const QByteArray noNulName = packed("a", "b", "", "", 0, "x", false).left(34) + "nam";
  const QByteArray noNulSubject = packed("a", "b", "", "", 0, "x", false).left(38) + "subj";
  const QByteArray type3 = with(QByteArray(2, '\0'), {{0, 3}}) + QByteArray(40, 'x');
  const QByteArray openText = packed("a", "b", "c", "rest", 0, "x", false);
  // A stop gives the start of the failed message, while its text names the field: a broken subject
  // stops at `third` but is reported at third + 38. The open text is the exception. Its message
  // counts as read, so the stop is at the end of the data. Bytes after a proper terminator give a
  // warning but no stop.
  const QList<Case> cases{
      {"intact", h + one + two + terminator(), 2, std::nullopt},
      {"trailing bytes after the terminator", h + one + terminator() + "xyz", 1, std::nullopt},
      {"a packed-message header two bytes short",
       h + one + two + packed("a", "b", "c", "d").left(32), 2,
       PktStop{third,
               rdText("truncated packed-message header at offset ") + QString::number(third)}},
      {"a name without its NUL", h + one + two + noNulName, 2,
       PktStop{third, rdText("unterminated toUserName at offset ") + QString::number(third + 34)}},
      {"a subject without its NUL", h + one + two + noNulSubject, 2,
       PktStop{third, rdText("unterminated subject at offset ") + QString::number(third + 38)}},
      {"an unknown message type", h + one + two + type3, 2,
       PktStop{third, rdText("unknown packed-message type 3 at offset ") + QString::number(third) +
                          rdText(" \u2014 stopped reading (2 messages parsed)")}},
      {"no terminator", h + one + two, 2,
       PktStop{third, rdText("packet ends without the 00 00 terminator")}},
      {"a text running to the end", h + one + openText, 2,
       PktStop{58 + one.size() + openText.size(), rdText("unterminated message text at offset ") +
                                                      QString::number(58 + one.size() + 34 + 6) +
                                                      rdText(" \u2014 took the rest of the file")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PktReader reader(c.bytes);
    // Drains the reader; next() gives nothing both at a clean end and at damage, so stop() is what
    // tells the two apart.
    int read = 0;
    while (reader.next()) ++read;
    EXPECT_EQ(read, c.messages);
    EXPECT_EQ(reader.messagesRead(), c.messages);
    EXPECT_EQ(reader.stop(), c.stop);
    // Streaming and readPkt must agree on the warnings, their text and their order.
    EXPECT_EQ(reader.warnings(), readPkt(c.bytes).warnings());  // the same as reading at once
  }
}

TEST(PktReader, FieldsAreViewsThatOutliveThePacketVariable) {
  const char* data;
  std::optional<PackedMessage> kept;
  {
    QByteArray bytes = plainHeader() + packed("To", "From", "Subj", "Text\r") + terminator();
    // constData() does not detach, so this is the address of the buffer that readPkt receives.
    data = bytes.constData();
    // The PktFile is a temporary that dies at the end of this statement, so the copied message has
    // to keep the buffer alive by itself.
    kept = readPkt(bytes).messages()[0];
    // Offset 100 is the S of "Subj": 58 header bytes, 34 fixed bytes, then "To" and "From" with
    // their NULs make 100. If the message did not share ownership of the buffer, the write would
    // happen in place and the subject would read "zubj".
    bytes[100] = 'z';  // detaches the caller's copy; the message keeps the original bytes
  }
  // The same address, 58 bytes into the buffer, proves that the fields are views and not copies.
  EXPECT_EQ(kept->raw().data(), data + 58);
  EXPECT_EQ(kept->subject(), "Subj");
  EXPECT_EQ(kept->text(), "Text\r");
}

TEST(PktReader, EveryCutOfAPacketReadsWithoutFault) {
  const QByteArray full = plusHeader() +
                          packed("All", "Ivan", "Hello", "AREA:X\r\x01MSGID: 1:2/3 4\rText\r") +
                          packed("Sysop", "Petr", "Re", "Body\r") + terminator();
  // Starts at 58 because a shorter array is refused with an exception. From there each length must
  // give a result, wherever the cut falls.
  for (qsizetype n = 58; n <= full.size(); ++n) {
    const QByteArray cut = full.left(n);
    const PktFile f = readPkt(cut);
    EXPECT_LE(f.messages().size(), 2);
    // Just the complete packet reads without warnings; losing even the last byte breaks the
    // two-byte terminator.
    EXPECT_EQ(f.warnings().isEmpty(), n == full.size()) << n;
    for (const PackedMessage& m : f.messages()) {
      // Each view must lie within the cut array and after its header, so no field reaches past the
      // bytes that were given.
      EXPECT_GE(m.raw().data(), cut.constData() + 58);
      EXPECT_LE(m.raw().data() + m.raw().size(), cut.constData() + n);
    }
  }
}

// readPackedMessage takes one message without a packet header or terminator and gives no value if
// the message cannot be read.
TEST(PktReader, SinglePackedMessage) {
  const QByteArray raw = packed("To", "From", "Subj", "T\r");
  ASSERT_TRUE(readPackedMessage(raw));
  EXPECT_EQ(readPackedMessage(raw)->subject(), "Subj");
  // The view ends at the text's NUL, so bytes after it do not become part of the message.
  EXPECT_EQ(readPackedMessage(raw + "junk")->raw(), raw);
  EXPECT_FALSE(readPackedMessage(QByteArray()));
  EXPECT_FALSE(readPackedMessage(QByteArray("\x02", 1)));
  EXPECT_FALSE(readPackedMessage(with(raw, {{0, 1}})));
  // 40 bytes end inside the sender name: 34 fixed, 3 for "To" with its NUL, and 3 of the 4 letters
  // of "From".
  EXPECT_FALSE(readPackedMessage(raw.left(40)));
  // Just the final NUL is missing here, and as in a packet the text is taken to the end of the
  // data.
  EXPECT_EQ(readPackedMessage(raw.left(raw.size() - 1))->text(), "T\r");
}

TEST(PktReader, RawView) {
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  // The text mixes line ends on purpose: CR LF must show as one line break, and two CRs as an
  // empty line between. The high bytes are decoded with the codec passed in, in the name as well
  // as in the text.
  const QByteArray raw = packed("\x91\xa8\xe1\xae\xaf", "Ivan", "Subj",
                                "\x01MSGID: 2:5020/1042 1\r\nText \x8f\r\rend", 0x0101);
  const std::optional<QString> view = renderRawPackedMessage(raw, *registry.lookup(u"CP866"));
  ASSERT_TRUE(view);
  // The \x01 that opens a kludge line is shown as "@". Attribute 0x0101 is printed in hex,
  // followed by the names of its two bits.
  EXPECT_EQ(*view, QString::fromUtf16(u"Node: 5020/1042 -> 5020/1\n"
                                      u"Attr: 0x0101 (Pvt Loc)\n"
                                      u"Cost: 0\n"
                                      u"Date: 05 Mar 24  09:07:03\n"
                                      u"To:   Сисоп\n"
                                      u"From: Ivan\n"
                                      u"Subj: Subj\n"
                                      u"\n"
                                      u"@MSGID: 2:5020/1042 1\n"
                                      u"Text П\n"
                                      u"\n"
                                      u"end"));
  const QString noAttr =
      *renderRawPackedMessage(packed("a", "b", "c", ""), *registry.lookup(u"CP866"));
  // With no attribute bits set there are no parentheses; matching up to the next line's "Cost"
  // shows that nothing follows the number.
  EXPECT_TRUE(noAttr.contains(rdText("\nAttr: 0x0000\nCost")));
  // The first two bytes are not type 2, so there is no view instead of a partly filled one.
  EXPECT_FALSE(renderRawPackedMessage("garbage", *registry.lookup(u"CP866")));
}
