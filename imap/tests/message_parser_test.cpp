// parseImapMessage over gated messages: where MSGID and REPLY come from, the sender and recipient
// forms, kludges from X-FTN headers, the footer, the charset rules of the two dialects, and the
// messages it rejects.
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "core/render/gateway_headers.h"
#include "imap/message_parser.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace message_parser_test {

const QDateTime kArrived(QDate(2025, 3, 1), QTime(10, 0));

// The defaults describe a larkwing message in an area, with decoded text but no raw body. Tests of
// charset handling pass the body as well, and it then takes the place of the text.
std::optional<IncomingMessage> parse(const ImapHeaderFields& headers, const QString& text = "Hi",
                                     std::optional<QByteArray> body = std::nullopt,
                                     ImapDialect dialect = ImapDialect::larkwing,
                                     std::optional<QString> area = QString("RU.GENERAL")) {
  // The registry is built once and shared because it is constant, while the memory is new on every
  // call, so no parse can depend on what an earlier one left in it.
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  ArticleCharsetMemory memory;
  ImapFetchedMessage m;
  // This uid and the server id 7 passed below come back as articleNumber and serverId in the test
  // of the fixed fields.
  m.uid = 42;
  m.headers = headers;
  m.text = text;
  m.body = std::move(body);
  return parseImapMessage(m, area, kArrived, memory, registry, dialect, 7);
}

// Writes an id as origin, space, serial, and "-" for none, so a row can expect an absent id with a
// plain string.
QString msgIdText(const std::optional<FtnMsgId>& id) {
  return id ? id->origin() + u' ' + id->serial() : QStringLiteral("-");
}

// Writes name|FTN address|raw address. A "-" marks a missing part, so "|-|-" is an empty name with
// neither address.
QString addresseeText(const MessageAddressee& a) {
  return a.name() + u'|' + (a.ftn() ? a.ftn()->format() : QStringLiteral("-")) + u'|' +
         a.raw().value_or(QStringLiteral("-"));
}

// In the gateway form the id is escaped inside the Message-ID: =3A is a colon, =2F a slash, and
// the last underscore separates origin from serial. MSGID_2=3A5020=2F1_1a2b3c4d therefore reads as
// 2:5020/1 1a2b3c4d.
TEST(ImapMessageParser, MsgIdAndReplyComeFromTheGatewayFormsFirst) {
  struct Case {
    const char* name;
    ImapHeaderFields headers;
    QString msgId;
    QString reply;
  };
  // X-FTN-MSGID and X-FTN-REPLY are fallbacks, used when the standard header has no gateway form.
  // For References only the last entry counts: in the final row the first entry is readable, yet
  // the reply comes from X-FTN-REPLY.
  const QList<Case> cases = {
      {"gateway Message-ID wins over X-FTN-MSGID",
       {{"Message-ID", " <MSGID_2=3A5020=2F1_1a2b3c4d@fidonet.org> "},
        {"X-FTN-MSGID", "2:5020/99 00000001"}},
       "2:5020/1 1a2b3c4d",
       "-"},
      {"a Message-ID in no gateway form leaves it to X-FTN-MSGID",
       {{"Message-ID", "<abc@example.org>"}, {"X-FTN-MSGID", "2:5020/99 00000001"}},
       "2:5020/99 00000001",
       "-"},
      {"REPLY from the last reference only",
       {{"References", "<MSGID_2=3A5020=2F1_0000aaaa@x> <MSGID_2=3A5020=2F2_0000bbbb@x>"}},
       "-",
       "2:5020/2 0000bbbb"},
      {"a last reference in no gateway form falls back to X-FTN-REPLY",
       {{"References", "<MSGID_2=3A5020=2F1_0000aaaa@x> <plain@x>"},
        {"X-FTN-REPLY", "2:5020/3 0000cccc"}},
       "-",
       "2:5020/3 0000cccc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = parse(c.headers);
    ASSERT_TRUE(m);
    EXPECT_EQ(msgIdText(m->msgId()), c.msgId);
    EXPECT_EQ(m->replyTo() ? m->replyTo()->key() : QStringLiteral("-"), c.reply);
  }
  // The Message-ID is kept in its original form with the outer spaces trimmed, and References
  // keeps only the bracketed ids, so the word "junk" between them disappears.
  const auto m = parse({{"Message-ID", " <MSGID_2=3A5020=2F1_1a2b3c4d@fidonet.org> "},
                        {"References", "<a@x>  junk <b@x>"}});
  EXPECT_EQ(m->nntpMessageId(), QStringLiteral("<MSGID_2=3A5020=2F1_1a2b3c4d@fidonet.org>"));
  EXPECT_EQ(m->references(), (QStringList{"<a@x>", "<b@x>"}));
}

// Each row checks both sides, including the one it has no header for: a missing sender gives an
// empty name, a missing recipient gives "All".
TEST(ImapMessageParser, SenderAndRecipientForms) {
  struct Case {
    const char* name;
    ImapHeaderFields headers;
    QString from;
    QString to;
  };
  // The sender is read from X-FTN-From before From, the recipient from X-FTN-To, then
  // X-Comment-To, then To, and a header of blanks is passed over. "Ivan Petrov @ 2:5020/1.5"
  // splits at the @ into name and FTN address, while an internet address goes into the raw part.
  // When the text after the @ is no FTN address, it is dropped and the name stays.
  const QList<Case> cases = {
      {"X-FTN-From name @ point address",
       {{"X-FTN-From", "Ivan Petrov @ 2:5020/1.5"}, {"From", "other@x.org"}},
       "Ivan Petrov|2:5020/1.5|-",
       "All|-|-"},
      {"X-FTN-From with an unreadable address keeps the name",
       {{"X-FTN-From", "Ivan @ nowhere"}},
       "Ivan|-|-",
       "All|-|-"},
      {"blank X-FTN-From falls back to From",
       {{"X-FTN-From", "   "}, {"From", "Anna (2:5020/7)"}},
       "Anna|2:5020/7|-",
       "All|-|-"},
      {"quoted name in From with an FTN address",
       {{"From", "\"Anna K\" (2:5020/7)"}},
       "Anna K|2:5020/7|-",
       "All|-|-"},
      {"quoted name and bracketed address",
       {{"From", "\"Anna, K\" <anna@x.org>"}},
       "Anna, K|-|anna@x.org",
       "All|-|-"},
      {"a bracketed address alone is name and raw",
       {{"From", "<anna@x.org>"}},
       "anna@x.org|-|anna@x.org",
       "All|-|-"},
      {"address with a comment, message number dropped",
       {{"From", "anna@x.org (Anna K) (#123)"}},
       "Anna K|-|anna@x.org",
       "All|-|-"},
      {"X-FTN-To wins",
       {{"X-FTN-To", "Sysop @ 2:5020/1"}, {"X-Comment-To", "Other"}, {"To", "a@b"}},
       "|-|-",
       "Sysop|2:5020/1|-"},
      {"X-Comment-To of blanks is ignored, To is read",
       {{"X-Comment-To", "  "}, {"To", "Boris <b@x.org>"}},
       "|-|-",
       "Boris|-|b@x.org"},
      {"X-Comment-To decoded",
       {{"X-Comment-To", "=?utf-8?B?0JLRgdC10Lw=?="}},
       "|-|-",
       QString::fromUtf8("Всем|-|-")},
      {"a To whose name is empty gives All", {{"To", "  "}}, "|-|-", "All|-|-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = parse(c.headers);
    ASSERT_TRUE(m);
    EXPECT_EQ(addresseeText(m->from()), c.from);
    EXPECT_EQ(addresseeText(m->to()), c.to);
  }
}

// X-FTN-Kludge values are taken over as whole lines, while X-FTN-PID and X-FTN-Via get their name
// put back in front, PID with a colon and Via without. X-FTN-MSGID adds no second MSGID line here,
// and Seen-By and Path go to their own lists.
TEST(ImapMessageParser, KludgesFromXFtnHeaders) {
  const auto m = parse({{"X-FTN-Kludge", "MSGID: 2:5020/1 12345678"},
                        {"X-FTN-Kludge", "TZUTC 0300"},
                        {"X-FTN-Kludge", "Via 2:5020/1 @20250301.100000 hpt"},
                        {"X-FTN-PID", " GoldED+ 1.1.5 "},
                        {"X-FTN-MSGID", "2:5020/1 ignored"},
                        {"X-FTN-Via", "2:5020/2 @x"},
                        {"X-FTN-Seen-By", "5020/1 2 3"},
                        {"X-FTN-Path", "5020/1"}});
  // Both levels are checked because the next line dereferences the extras.
  ASSERT_TRUE(m && m->extras());
  const FtnMessageExtras& x = *m->extras();
  EXPECT_EQ(x.rawKludgeLines(), (QStringList{"MSGID: 2:5020/1 12345678", "TZUTC 0300",
                                             "Via 2:5020/1 @20250301.100000 hpt",
                                             "PID: GoldED+ 1.1.5", "Via 2:5020/2 @x"}));
  // Lines of the same name are gathered under one upper-case key at the place of the first one.
  // VIA therefore stands before PID although the second Via line comes after it, and both values
  // are kept in order.
  QStringList names;
  for (const FtnKludge& k : x.kludges()) names.append(k.first + u'=' + k.second.join(u';'));
  EXPECT_EQ(names,
            (QStringList{"MSGID=2:5020/1 12345678", "TZUTC=0300",
                         "VIA=2:5020/1 @20250301.100000 hpt;2:5020/2 @x", "PID=GoldED+ 1.1.5"}));
  // The net carries over within the line, so "5020/1 2 3" counts as three addresses.
  EXPECT_EQ(x.seenBy().size(), 3);
  EXPECT_EQ(x.path().size(), 1);
}

// A CHRS line among the kludges makes the parser leave out X-FTN-CHRS headers, so UTF-8 4 never
// appears. Without such a line each X-FTN-CHRS header becomes a line of its own, repeated ones
// included.
TEST(ImapMessageParser, ACharsetKludgeLineSuppressesTheChrsHeaders) {
  const auto with = parse({{"X-FTN-Kludge", "CHRS: CP866 2"}, {"X-FTN-CHRS", "UTF-8 4"}});
  EXPECT_EQ(with->extras()->rawKludgeLines(), (QStringList{"CHRS: CP866 2"}));
  EXPECT_EQ(with->extras()->kludge("CHRS"), QStringLiteral("CP866 2"));
  const auto without = parse({{"X-FTN-CHRS", "CP866 2"}, {"X-FTN-CHRS", "LATIN-1 2"}});
  EXPECT_EQ(without->extras()->rawKludgeLines(), (QStringList{"CHRS: CP866 2", "CHRS: LATIN-1 2"}));
}

TEST(ImapMessageParser, ABodyReadsAsTheStrictDecoderReadsItWhateverItsBytes) {
  // The session's text is Qt's reading of the body; the parser's body must still be the strict
  // reading of the declared charset: clean text, a byte order mark, a U+FFFD really sent, a
  // malformed sequence, an unknown charset and a charset that is not UTF-8.
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  struct Case {
    const char* name;
    QByteArray body;
    std::optional<QString> charset;
  };
  // A \x escape takes in every hex digit that follows it, so a new row must not put a letter from
  // a to f or a digit directly after one. The "Hallo" after the byte order mark works because H is
  // not a hex digit.
  const Case cases[] = {
      {"clean", "Gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80 \xd0\x9f\r\n", QString("utf-8")},
      {"no charset", "Gr\xc3\xbc\xc3\x9f\r\n", std::nullopt},
      {"bom", "\xef\xbb\xbfHallo\r\n", QString("utf-8")},
      {"replacement sent", "a \xef\xbf\xbd b\r\n", QString("utf-8")},
      {"malformed", "a \xc3 b \xff\r\n", QString("utf-8")},
      {"unknown charset", "Gr\xc3\xbc\xc3\x9f\r\n", QString("x-no-such")},
      {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4\r\n", QString("koi8-r")},
  };
  for (const Case& c : cases) {
    ImapHeaderFields headers{{"Subject", "x"}};
    // With nullopt no Content-Type is added at all, which is a different case from a charset that
    // is not known.
    if (c.charset) headers.append({"Content-Type", "text/plain; charset=" + *c.charset});
    // The text is what Qt makes of the bytes as UTF-8. For the koi8-r row that is unreadable, so
    // the expected result can only come from decoding the raw body.
    const auto m = parse(headers, QString::fromUtf8(c.body), c.body);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->body().text(), registry.decode(c.body, c.charset, "UTF-8").text()) << c.name;
    // In the larkwing dialect the codec is reported as UTF-8 even for the koi8-r row, whose text
    // is decoded by the declared charset. The synchronet dialect reports KOI8-R for such a body.
    EXPECT_EQ(m->body().codec(), QStringLiteral("UTF-8")) << c.name;
  }
}

TEST(ImapMessageParser, TheFooterIsAddedOnlyWhereItIsMissing) {
  // The header values lack the markers of the printed footer. The parser adds "--- " before the
  // tearline and " * Origin: " before the origin.
  const ImapHeaderFields footer{{"X-FTN-Tearline", "hpt/lnx 1.9"},
                                {"X-FTN-Origin", "Home (2:5020/1)"}};
  const auto plain = parse(footer, "Hello\n");
  EXPECT_TRUE(plain->body().text().contains("--- hpt/lnx 1.9"))
      << plain->body().text().toStdString();
  EXPECT_TRUE(plain->body().text().contains(" * Origin: Home (2:5020/1)"));
  // The extras hold the tearline without the "--- " that the body shows.
  EXPECT_EQ(plain->extras()->tearline(), QStringLiteral("hpt/lnx 1.9"));

  // Works on a copy because the plain headers are needed again below. A multipart message gets no
  // footer although its text has none.
  ImapHeaderFields multipart = footer;
  multipart.append(QPair<QString, QString>("Content-Type", "multipart/mixed; boundary=x"));
  EXPECT_EQ(parse(multipart, "Hello\n")->body().text(), QStringLiteral("Hello\n"));

  // The body already ends in both lines and must come back unchanged, with no second footer.
  const QString ended = "Hello\n--- hpt/lnx 1.9\n * Origin: Home (2:5020/1)\n";
  EXPECT_EQ(parse(footer, ended)->body().text(), ended);
}

TEST(ImapMessageParser, CharsetRulesOfTheTwoDialects) {
  const QByteArray koi8("\xf0\xd2\xc9\xd7\xc5\xd4");  // «Привет» in KOI8-R
  const ImapHeaderFields unknown{{"Content-Type", "text/plain; charset=x-no-such"}};
  // The text "?" differs from the body on purpose: a result of "plain" proves that the bytes were
  // decoded and the session's text was not used.
  const auto larkwing = parse(unknown, "?", QByteArray("plain"));
  EXPECT_EQ(larkwing->body().codec(), QStringLiteral("UTF-8"));
  EXPECT_TRUE(larkwing->body().warnings().isEmpty());
  EXPECT_EQ(larkwing->body().text(), QStringLiteral("plain"));

  // The same unknown charset that larkwing accepts silently leaves a warning in this dialect.
  const auto sbbs = parse(unknown, "?", QByteArray("plain"), ImapDialect::synchronet);
  EXPECT_FALSE(sbbs->body().warnings().isEmpty());

  const auto declared =
      parse({{"Content-Type", "text/plain; charset=koi8-r"}}, "?", koi8, ImapDialect::synchronet);
  EXPECT_EQ(declared->body().codec(), QStringLiteral("KOI8-R"));
  EXPECT_EQ(declared->body().text(), QString::fromUtf8("Привет"));
  // The undecoded bytes stay available next to the text, so decoding loses nothing.
  EXPECT_EQ(declared->body().raw(), koi8);
  // The raw bytes: the header lines in the body's codec, then the body unchanged.
  EXPECT_EQ(*declared->rawBytes(),
            QByteArray("Content-Type: text/plain; charset=koi8-r\r\n\r\n") + koi8);
}

TEST(ImapMessageParser, EmptyMessagesAndTheFixedFields) {
  // No headers and a text of white space only is rejected. Text alone is enough for a message, as
  // the next call shows.
  EXPECT_FALSE(parse({}, "  \r\n "));
  const auto bare = parse({}, "some text", std::nullopt, ImapDialect::larkwing, std::nullopt);
  ASSERT_TRUE(bare);
  // Qt treats a null and an empty string as equal, so this does not tell the two apart.
  EXPECT_EQ(bare->subject(), QString());
  EXPECT_EQ(bare->from().name(), QString());
  EXPECT_EQ(bare->to().name(), QStringLiteral("All"));
  EXPECT_FALSE(bare->writtenAt());
  EXPECT_FALSE(bare->msgId());
  EXPECT_FALSE(bare->area());

  // The encoded word decodes to the Russian subject expected below, and the two-digit year 25 is
  // read as 2025. The 75 at the end of the test becomes 1975, so the century depends on the value.
  const auto m = parse({{"Subject", "=?utf-8?B?0J/RgNC40LLQtdGC?="},
                        {"Date", "Sat, 01 Mar 25 09:15:02 +0300"},
                        {"X-Empty", ""}});
  EXPECT_EQ(m->subject(), QString::fromUtf8("Привет"));
  ASSERT_TRUE(m->writtenAt());
  EXPECT_EQ(m->writtenAt()->year(), 2025);
  EXPECT_EQ(m->articleNumber(), 42);
  EXPECT_EQ(m->serverId(), 7);
  EXPECT_EQ(m->security(), SessionSecurity::local);
  EXPECT_EQ(m->arrivedAt(), kArrived);
  // A header with an empty value is still kept as a raw line, with the colon and space.
  EXPECT_EQ(m->rawHeaderLines().last(), QStringLiteral("X-Empty: "));
  // An impossible date such as 31 February leaves the written time unset but does not reject the
  // message.
  EXPECT_FALSE(parse({{"Date", "Mon, 31 Feb 2025 09:15:02 +0000"}})->writtenAt());
  EXPECT_EQ(parse({{"Date", "Sat, 01 Mar 75 09:15:02 +0000"}})->writtenAt()->year(), 1975);
}

}  // namespace message_parser_test
}  // namespace
}  // namespace lw
