// Packed messages mapped to incoming messages: addresses, dates, FLAGS, charsets, the subject of
// file requests and attaches, and the round trip from the packet writer.
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "core/model/records.h"
#include "ftn/message_mapper.h"
#include "ftn/packed_message.h"
#include "ftn/pkt_writer.h"
#include "ftn/tests/ftn_test_messages.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::pkt_test;

namespace {
namespace message_mapper_test_detail {

QString mmText(const char* s) {
  return QString::fromUtf8(s);
}

// Fixed and in UTC, so the check on arrivedAt() can ask for exact equality. It lies a day after
// the 5 March 2024 date that the packed test messages carry by default, so a mapper that mixed up
// arrival and writing time would be caught.
const QDateTime kArrived(QDate(2024, 3, 6), QTime(10, 0), Qt::UTC);

// Wraps one packed message in a packet, reads it back and maps message 0, so a case passes through
// the packet reader as well as the mapper. A reader warning fails the test but does not stop it.
// Without a charsetFor the lookup has no groups and answers CP866, the same charset as the default
// argument. The last argument, 7, is the server id that a later test expects back.
IncomingMessage mapOne(const QByteArray& header, const QByteArray& message,
                       const AreaCharsetFor& charsetFor = {}) {
  // Built on the first call and shared by the later ones; it is const, so no case can change it
  // for another.
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  const PktFile f = readPkt(header + message + terminator());
  EXPECT_EQ(f.warnings(), QStringList());
  const AreaCharsetFor fallback =
      charsetFor ? charsetFor : areaCharsetFallback({}, mmText("CP866"));
  return mapPackedMessage(f.messages().at(0), kArrived, registry, mmText("CP866"), fallback,
                          f.header(), 7);
}

// Turns a missing address into "-", so that a table row can state "no address" as plain text.
QString addressText(const std::optional<FtnAddress>& a) {
  return a ? a->format() : mmText("-");
}

// A charset of nullopt means no override at all, which is not the same input as an empty or blank
// string; the fallback test uses all three.
Group group(const char* name, GroupKind kind, std::optional<QString> charset) {
  Group::Fields f;
  f.name = QString::fromUtf8(name);
  f.kind = kind;
  f.charsetOverride = std::move(charset);
  return Group(f);
}

}  // namespace message_mapper_test_detail
}  // namespace

using namespace message_mapper_test_detail;

TEST(MessageMapper, Addresses) {
  // The words at 34 and 36 are the sender's and the addressee's zone: 99 and 98 there give
  // 99:5020/1042 and 98:5020/1. Zero in both leaves the address without a zone, as in 5020/1042.
  QByteArray zoneless = plainHeader();
  setWord(zoneless, 34, 0);
  setWord(zoneless, 36, 0);
  QByteArray zone99 = plainHeader();
  setWord(zone99, 34, 99);
  setWord(zone99, 36, 98);
  // The header belongs to the case because a fallback address is put together from two places: the
  // zone from the packet header, the net and node from the message.
  struct Case {
    const char* name;
    QByteArray header;
    QByteArray text;
    const char* from;
    const char* to;
  };
  // For echomail the sender is sought in the origin line, then in MSGID, then in the header zone
  // with the message's net/node and FMPT. For netmail a usable INTL comes first, and it names the
  // addressee before the sender. TOPT replaces a point given in INTL: 99:100/1.4 with TOPT 2
  // becomes 99:100/1.2, while the sender's .5 stays for want of FMPT. Literals are split after
  // \x01 before FMPT because F is a hex digit and would be read as part of the escape.
  const QList<Case> cases{
      {"echo: origin address wins", plainHeader(),
       "AREA:A\r\x01MSGID: 1:1/1 1\r * Origin: Home (99:100/5.3) \r", "99:100/5.3", "-"},
      {"echo: origin text not an address, MSGID", plainHeader(),
       "AREA:A\r\x01MSGID: 2:5020/9.4@fidonet 1\r * Origin: Home (nowhere)\r", "2:5020/9.4", "-"},
      {"echo: the last parentheses count", plainHeader(),
       "AREA:A\r\x01MSGID: 1:1/1 1\r * Origin: (1:2/3) Home ( 4:5/6 )\t\r", "4:5/6", "-"},
      {"echo: text after the parentheses, MSGID", plainHeader(),
       "AREA:A\r\x01MSGID: 1:1/1 1\r * Origin: Home (4:5/6) x\r", "1:1/1", "-"},
      {"echo: nested parentheses, MSGID", plainHeader(),
       "AREA:A\r\x01MSGID: 1:1/1 1\r * Origin: Home ((4:5/6))\r", "1:1/1", "-"},
      {"echo: empty parentheses, MSGID", plainHeader(),
       "AREA:A\r\x01MSGID: 1:1/1 1\r * Origin: Home ()\r", "1:1/1", "-"},
      {"echo: neither, header zone with message net/node and FMPT", zone99,
       "AREA:A\r\x01"
       "FMPT 6\rText\r",
       "99:5020/1042.6", "-"},
      {"echo: no origin, no MSGID", plainHeader(), "AREA:A\rText\r", "2:5020/1042", "-"},
      {"net: INTL with FMPT", plainHeader(),
       "\x01INTL 99:100/1 99:200/7\r\x01"
       "FMPT 3\rHi\r",
       "99:200/7.3", "99:100/1"},
      {"net: INTL with TOPT and points of its own", plainHeader(),
       "\x01INTL  99:100/1.4   99:200/7.5 \r\x01TOPT 2\rHi\r", "99:200/7.5", "99:100/1.2"},
      {"net: INTL with one part falls back", plainHeader(), "\x01INTL 99:100/1\rHi\r",
       "2:5020/1042", "2:5020/1"},
      {"net: INTL that does not parse falls back", plainHeader(),
       "\x01INTL 99:100/1 nonsense\r\x01TOPT 4\r\x01"
       "FMPT x\rHi\r",
       "2:5020/1042", "2:5020/1.4"},
      {"net: zoneless type 2", zoneless, "Hi\r", "5020/1042", "5020/1"},
      {"net: header zones", zone99,
       "\x01"
       "FMPT 3\rHi\r",
       "99:5020/1042.3", "98:5020/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // packed() takes the addressee's name before the sender's.
    const IncomingMessage m = mapOne(c.header, packed("To", "From", "Subj", c.text));
    EXPECT_EQ(addressText(m.from().ftn()), mmText(c.from));
    // Echomail rows expect "-" here: an echo message has an addressee name but no addressee
    // address.
    EXPECT_EQ(addressText(m.to().ftn()), mmText(c.to));
  }
}

TEST(MessageMapper, WrittenAt) {
  // Two-digit years turn over at 80: 79 is 2079, 80 is 1980. Years of three or four digits are
  // taken as they stand, so 124 is the year 124, and five digits are refused. Day and hour may
  // have one digit, minutes may not. The month is three letters in either case, and 0xA0 and tab
  // separate like a space. Reading stops after two digits of seconds, so "09:07:031" gives 3
  // seconds.
  const QList<std::pair<QByteArray, std::optional<NaiveDateTime>>> cases{
      {"05 Mar 24  09:07:03", NaiveDateTime(2024, 3, 5, 9, 7, 3)},
      {" 5 mar 85 9:07:03 x", NaiveDateTime(1985, 3, 5, 9, 7, 3)},
      {"05 Mar 79  09:07:03", NaiveDateTime(2079, 3, 5, 9, 7, 3)},
      {"05 Mar 80  09:07:03", NaiveDateTime(1980, 3, 5, 9, 7, 3)},
      {"5 Mar 2024 09:07:03", NaiveDateTime(2024, 3, 5, 9, 7, 3)},
      {"05 Mar 124 09:07:03", NaiveDateTime(124, 3, 5, 9, 7, 3)},
      {"31 Apr 24  09:07:03", std::nullopt},
      {"29 Feb 23  09:07:03", std::nullopt},
      {"29 Feb 24  09:07:03", NaiveDateTime(2024, 2, 29, 9, 7, 3)},
      {"05 Mar 24  09:07:60", std::nullopt},
      {"05 Mar 24  24:00:00", std::nullopt},
      {"05 Mar 24  23:60:00", std::nullopt},
      {"00 Mar 24  09:07:03", std::nullopt},
      {"05 Mrz 24  09:07:03", std::nullopt},
      {"05 Mar 24", std::nullopt},
      {"Tu  5 Mar 24 09:07", std::nullopt},
      {"", std::nullopt},
      {"05\xa0Mar\t24\xa0"
       "09:07:031",
       NaiveDateTime(2024, 3, 5, 9, 7, 3)},
      {"005 Mar 24  09:07:03", std::nullopt},
      {"05 Marc 24  09:07:03", std::nullopt},
      {"05 Mar 12345 09:07:03", std::nullopt},
      {"05 Mar 24  9:7:03", std::nullopt},
      {"05 Mar 24  109:07:03", std::nullopt},
      {"05 Ma", std::nullopt},
      {"05 MAR 24  09:07:03", NaiveDateTime(2024, 3, 5, 9, 7, 3)},
  };
  for (const auto& [date, expected] : cases) {
    SCOPED_TRACE(date.toStdString());
    // Reads the message without a packet around it, since the date needs nothing from the packet
    // header.
    const std::optional<PackedMessage> m = readPackedMessage(packed("a", "b", "c", "", 0, date));
    // An impossible or empty date must not cost the message: it is still read, and just
    // writtenAt() stays empty.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->writtenAt().has_value(), expected.has_value());
    // The check above does not end the test when it fails, so both sides are tested again before
    // they are dereferenced.
    if (expected && m->writtenAt()) {
      EXPECT_EQ(m->writtenAt()->toString(), expected->toString());
    }
  }
}

TEST(MessageMapper, FlagsSubjectsAndEnvelope) {
  // FLAGS bits for netmail only.
  const IncomingMessage net = mapOne(plainHeader(), packed("To", "From", "S",
                                                           "\x01"
                                                           "FLAGS RRQ DIR\rHi\r",
                                                           1));
  // The 1 comes from the message's attribute word and the other bit from RRQ; DIR adds no bit to
  // the word.
  EXPECT_EQ(net.attrs(), 1 | AttrWord::kReturnReceiptRequest);
  const IncomingMessage echo = mapOne(plainHeader(), packed("To", "From", "S",
                                                            "AREA:A\r\x01"
                                                            "FLAGS RRQ\rHi\r",
                                                            1));
  EXPECT_EQ(echo.attrs(), 1);

  // A UTF-8 subject filled to its end takes the Unicode kludge, except for file attaches and
  // requests, whose subject holds file names.
  const QString longSubject = QString(40, QChar(0x0416)) + mmText("ok");
  // The subject is 40 two-byte letters and "ok", 82 bytes in all. The first 71 hold 35 whole
  // letters and half of the 36th, so the cut falls inside a letter, as it does when a long subject
  // is forced into the field.
  const QByteArray cut = longSubject.toUtf8().left(71);
  const QByteArray text =
      "\x01"
      "CHRS: UTF-8 4\r\x01UCSSUBJ: " +
      longSubject.toUtf8() + "\rHi\r";
  EXPECT_EQ(mapOne(plainHeader(), packed("To", "From", cut, text)).subject(), longSubject);
  for (int attr : {AttrWord::kFileAttached, AttrWord::kFileRequest, AttrWord::kFileUpdateRequest}) {
    const QString kept = mapOne(plainHeader(), packed("To", "From", cut, text, attr)).subject();
    // The expected value decodes the same cut bytes, broken last letter included: the mapper has
    // to leave the field's text alone although UCSSUBJ offers a longer one.
    EXPECT_EQ(kept, QString::fromUtf8(cut)) << attr;
  }

  const IncomingMessage m =
      mapOne(plainHeader(),
             packed("\x91\xa8\xe1\xae\xaf", "Ivan", "Subj",
                    "\x01MSGID: 2:5020/1042 0001\r\x01REPLY: 2:5020/1 beef\r\x01MSGID: 1:1/1 2\r"
                    "\x01"
                    "CHRS: CP866 2\r\x8f\xe0\xa8\xa2\xa5\xe2\r--- TL\r"));
  EXPECT_EQ(m.serverId(), 7);
  EXPECT_FALSE(m.area());
  EXPECT_EQ(m.to().name(), QString::fromUtf16(u"Сисоп"));
  // Kludge lines are taken out of the text, but the tear line stays in it and is also given
  // separately by extras().
  EXPECT_EQ(m.body().text(), QString::fromUtf16(u"Привет\r--- TL\r"));
  EXPECT_EQ(m.body().codec(), mmText("CP866"));
  // The message has two MSGID lines and the first one counts; 1:1/1 2 is ignored.
  EXPECT_EQ(m.msgId(), FtnMsgId(mmText("2:5020/1042"), mmText("0001")));
  EXPECT_EQ(m.replyTo(), FtnReplyId(mmText("2:5020/1"), mmText("beef")));
  EXPECT_EQ(m.writtenAt(), NaiveDateTime(2024, 3, 5, 9, 7, 3));
  EXPECT_EQ(m.arrivedAt(), kArrived);
  EXPECT_EQ(m.security(), SessionSecurity::local);
  EXPECT_FALSE(m.ownPost());
  EXPECT_TRUE(m.rawHeaderLines().isEmpty());
  ASSERT_TRUE(m.rawBytes());
  // Puts the kept bytes into a new packet and reads them again, which shows that they are one
  // complete packed message. The size is passed along because the bytes contain NULs that end the
  // strings, and a copy made without it would stop at the first.
  EXPECT_EQ(*m.rawBytes(),
            readPkt(plainHeader() + QByteArray(m.rawBytes()->constData(), m.rawBytes()->size()) +
                    terminator())
                .messages()[0]
                .raw());
  ASSERT_TRUE(m.extras());
  EXPECT_EQ(m.extras()->tearline(), mmText("TL"));
}

TEST(MessageMapper, CharsetFallbacks) {
  const QList<Group> groups{
      group("RU.TEST", GroupKind::echo, mmText("KOI8-R")),
      group("NETMAIL", GroupKind::netmail, mmText("CP1251")),
      group("SENT", GroupKind::sent, mmText("UTF-8")),
      group("PLAIN", GroupKind::echo, std::nullopt),
      group("BLANK", GroupKind::echo, mmText(" ")),
      group("NETMAIL2", GroupKind::netmail, mmText("")),
  };
  // An override counts if it is not blank and its group is of the fitting kind; otherwise the
  // default given here is the answer.
  const AreaCharsetFor charsetFor = areaCharsetFallback(groups, mmText("CP866"));
  // No area means netmail. The answer comes from NETMAIL, and the empty override of NETMAIL2 does
  // not displace it.
  EXPECT_EQ(charsetFor(std::nullopt), mmText("CP1251"));
  // Area names match without regard to case.
  EXPECT_EQ(charsetFor(mmText("ru.test")), mmText("KOI8-R"));
  EXPECT_EQ(charsetFor(mmText("PLAIN")), mmText("CP866"));
  EXPECT_EQ(charsetFor(mmText("BLANK")), mmText("CP866"));
  // SENT has an override, but it is not an echo group, so an area of that name gets the default.
  EXPECT_EQ(charsetFor(mmText("SENT")), mmText("CP866"));
  EXPECT_EQ(areaCharsetFallback({}, mmText("CP437"))(std::nullopt), mmText("CP437"));

  // "Ж" is 0xF6 in KOI8-R, 0xC6 in CP1251; an unknown declared charset falls back to the area's.
  const IncomingMessage echo = mapOne(plainHeader(),
                                      packed("A\xf6", "B", "C",
                                             "AREA:RU.TEST\r\x01"
                                             "CHRS: NOPE 2\r\xf6\r"),
                                      charsetFor);
  EXPECT_EQ(echo.body().text(), QString::fromUtf16(u"Ж\r"));
  // The names in the message header use the area's charset too. Under mapOne's default, CP866, the
  // byte 0xF6 would be "Ў", so this result can come only from the group's override.
  EXPECT_EQ(echo.to().name(), QString::fromUtf16(u"AЖ"));
  EXPECT_EQ(echo.body().codec(), mmText("KOI8-R"));
  // The text is readable thanks to the fallback, yet the unknown declared charset still leaves a
  // warning.
  EXPECT_FALSE(echo.body().warnings().isEmpty());
  // With neither AREA nor CHRS the lookup is asked for no area and answers CP1251.
  const IncomingMessage net = mapOne(plainHeader(), packed("A", "B", "C", "\xc6\r"), charsetFor);
  EXPECT_EQ(net.body().text(), QString::fromUtf16(u"Ж\r"));
}

TEST(MessageMapper, RoundTripFromTheWriter) {
  using namespace lw::ftn_test;
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  QList<OutgoingMessage::Fields> table;
  table.append(netmailFields());
  {
    OutgoingMessage::Fields f = netmailFields();
    f.from = addr("2:5020/1042");
    f.to = addr("1:261/38.5");
    f.charset = mmText("UTF-8");
    f.fromName = QString::fromUtf16(u"Иван Петров");
    // The emoji lies outside the 16-bit range and is a surrogate pair in QString, so both halves
    // have to survive the trip.
    f.subject = QString::fromUtf16(u"Тема 😀");
    f.body = QString::fromUtf16(u"Строка\n\nещё\n");
    f.replyTo = FtnReplyId(mmText("1:261/38"), mmText("0badf00d"));
    f.attrs = AttrWord::kPrivate | AttrWord::kKillSent;
    f.flags = {mmText("DIR"), mmText("RRQ")};
    f.writtenAt = NaiveDateTime(1999, 12, 31, 23, 59, 59);
    table.append(f);
  }
  {
    OutgoingMessage::Fields f = echomailFields();
    f.body = QString::fromUtf16(u"Привет, мир!\n");
    f.fromName = QString::fromUtf16(u"Ёжик");
    f.seenBy = {addr("2:5020/1"), addr("2:5020/1042"), addr("2:5030/5")};
    f.path = {addr("2:5020/1042")};
    f.origin = mmText("My station");
    table.append(f);
  }
  {
    OutgoingMessage::Fields f = echomailFields();
    // A point as the author of echomail: the message's own address fields hold net and node, so
    // the .7 has to come back from the text lines.
    f.from = addr("2:5020/1042.7");
    f.area = mmText("ru.point");
    f.charset = mmText("KOI8-R");
    f.subject = QString::fromUtf16(u"Ответ");
    // The last year that survives a two-digit date, since 80 would be read as 1980.
    f.writtenAt = NaiveDateTime(2079, 1, 2, 3, 4, 5);
    table.append(f);
  }
  // Seven-bit text goes out as ASCII.
  const QStringList codecs{mmText("ASCII"), mmText("UTF-8"), mmText("CP866"), mmText("KOI8-R")};
  QList<OutgoingMessage> messages;
  for (const auto& f : table) messages.append(OutgoingMessage(f));
  // The sender's address goes first and the destination last; the header checks below tell them
  // apart by the point .7.
  const QByteArray bytes =
      writePacket(addr("2:5020/1042.7"), messages, mmText("PW"), addr("2:5020/1"));
  const PktFile pkt = readPkt(bytes);
  EXPECT_EQ(pkt.warnings(), QStringList());
  EXPECT_EQ(pkt.header().orig(), addr("2:5020/1042.7"));
  EXPECT_EQ(pkt.header().dest(), addr("2:5020/1"));
  EXPECT_EQ(pkt.header().productCode(), 254);
  // Ends the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(pkt.messages().size(), table.size());
  // CP437 has no Cyrillic letters, so the Russian rows come back right only if the mapper follows
  // the charset declared in the message and not this fallback.
  const AreaCharsetFor charsetFor = areaCharsetFallback({}, mmText("CP437"));
  for (qsizetype i = 0; i < table.size(); ++i) {
    const OutgoingMessage::Fields& f = table[i];
    SCOPED_TRACE(f.subject.toStdString());
    const IncomingMessage m = mapPackedMessage(pkt.messages()[i], kArrived, registry,
                                               mmText("CP437"), charsetFor, pkt.header(), 1);
    EXPECT_EQ(m.area(), f.area);
    EXPECT_EQ(m.from().name(), f.fromName);
    EXPECT_EQ(m.to().name(), f.toName);
    EXPECT_EQ(m.subject(), f.subject);
    EXPECT_EQ(m.from().ftn(), f.from);
    // The cast gives both branches a common type; nullopt and a bare FtnAddress have none.
    EXPECT_EQ(m.to().ftn(), f.area ? std::nullopt : std::optional<FtnAddress>(f.to));
    EXPECT_EQ(m.writtenAt(), f.writtenAt);
    EXPECT_EQ(m.msgId(), f.msgId);
    EXPECT_EQ(m.replyTo(), f.replyTo);
    // Expected is the wire form of the attributes, not f.attrs itself. Netmail adds the bits its
    // flags stand for; echomail adds none.
    EXPECT_EQ(m.attrs(),
              AttrWord::forWire(f.attrs) |
                  (f.area ? 0 : FtnFlags::parse(FtnFlags::forWire(f.flags).join(u' ')).bits()));
    // codecs runs parallel to table, so a new row needs its entry at the same index.
    EXPECT_EQ(m.body().codec(), codecs[i]);
    EXPECT_TRUE(m.body().warnings().isEmpty()) << m.body().warnings().join(u'|').toStdString();
    QString text = f.body;
    text.replace(u'\n', u'\r');
    // Line ends travel as CR, hence the replacement above. A prefix is compared because the tear
    // line stays in the text after the body.
    EXPECT_TRUE(m.body().text().startsWith(text)) << m.body().text().toStdString();
    ASSERT_TRUE(m.extras());
    EXPECT_EQ(m.extras()->tearline(), f.tearline);
    EXPECT_EQ(m.extras()->kludge(mmText("PID")), f.pid);
    if (f.area) {
      // A message without an origin text of its own is expected to show the sender's name there,
      // followed by the address in parentheses.
      EXPECT_EQ(m.extras()->origin(),
                f.origin.value_or(f.fromName) + mmText(" (") + f.from.format() + u')');
    }
    EXPECT_EQ(m.extras()->seenBy().size(), f.seenBy.size());
    for (qsizetype k = 0; k < f.seenBy.size(); ++k) {
      // Zones are not compared, as SEEN-BY lines carry just net and node.
      EXPECT_EQ(m.extras()->seenBy()[k].net(), f.seenBy[k].net());
      EXPECT_EQ(m.extras()->seenBy()[k].node(), f.seenBy[k].node());
    }
    EXPECT_EQ(m.extras()->path().size(), f.path.size());
    EXPECT_EQ(m.extras()->flags().flags(),
              FtnFlags::parse(FtnFlags::forWire(f.flags).join(u' ')).flags());
    EXPECT_EQ(*m.rawBytes(), pkt.messages()[i].raw().toByteArray());
  }
}

// A netmail whose text quotes an AREA line stays a private netmail with its addressee; it is not
// filed into the public echo the line names. An AREA line after kludges alone is echomail.
TEST(MessageMapper, AnAreaLineInTheTextIsNetmailText) {
  // "Hi," stands before the AREA line, so the line is ordinary text by the time it is met, and it
  // must stay in the body.
  const IncomingMessage m =
      mapOne(plainHeader(), packed("Boss", "Point", "private",
                                   "\x01INTL 2:5020/1 2:5020/1042\r\x01MSGID: 2:5020/1042 1\r"
                                   "Hi,\rAREA:RU.SYSOP\rthe password is in the next mail\r"));
  EXPECT_FALSE(m.area());
  // The first address of INTL, so the kludges above the text were still read as netmail kludges.
  EXPECT_EQ(addressText(m.to().ftn()), mmText("2:5020/1"));
  EXPECT_EQ(m.to().name(), mmText("Boss"));
  EXPECT_TRUE(m.body().text().startsWith(mmText("Hi,\rAREA:RU.SYSOP\rthe password")));
  // The AREA line is tried as the very first line and again after two kludges; neither position
  // has text before it.
  for (const char* text : {"AREA:RU.SYSOP\r\x01MSGID: 2:5020/1042 1\rx\r",
                           "\x01PID: X 1\r\x01MSGID: 2:5020/1042 1\rAREA:RU.SYSOP\rx\r"}) {
    const IncomingMessage echo = mapOne(plainHeader(), packed("All", "Point", "s", text));
    EXPECT_EQ(echo.area(), mmText("RU.SYSOP")) << text;
    EXPECT_FALSE(echo.to().ftn());
    // Both the AREA line and the kludges are gone from the body, unlike in the netmail above,
    // where the AREA line is kept.
    EXPECT_EQ(echo.body().text(), mmText("x\r"));
  }
}
