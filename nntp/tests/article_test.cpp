// Article parsing: the header split, the transfer encodings, the charset choice with its memory,
// the FTN identity carried in Message-ID, References and gateway headers, and the body's
// clean-ups (flowed text, trailing NULs, the gated footer).
#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

#include "core/charset/charset_registry.h"
#include "core/render/gateway_headers.h"
#include "nntp/article.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace article_test {

// The function-local static is built on the first call, so wire and parse use one and the same
// registry.
const CharsetCodecRegistry& registry() {
  static const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  return r;
}

// The wire form (one character per byte) of a text in a code page.
QString wire(const char* codePage, const QString& text) {
  // The parser takes lines whose characters stand for bytes. CP1251 encodes П as the byte 0xCF, so
  // that letter travels as the character U+00CF.
  return QString::fromLatin1(registry().lookup(QString::fromLatin1(codePage))->encode(text));
}

// Long enough for the parser to recognise its encoding from the letters alone; the charset test
// sets it against the single word Привет, which is too short for that.
const QString& russian() {
  static const QString s = QStringLiteral(
      "Сегодня мы получили новое сообщение от нашего старого друга. Вчера вечером они долго "
      "говорили о погоде и работе");
  return s;
}

// Differs from the Date header used in MessageFields, so a mix-up of arrival time and writing time
// would show.
const QDateTime kArrived(QDate(2024, 3, 1), QTime(9, 0, 0));

// Area, article number and server id are fixed at fido.ru, 42 and 7. The memory comes from the
// caller, so two calls with the same object share what the first one learned.
std::optional<IncomingMessage> parse(const QStringList& lines, ArticleCharsetMemory& memory,
                                     std::optional<QString> fallback = QStringLiteral("CP866")) {
  return parseArticle(lines, kArrived, memory, registry(), fallback, QStringLiteral("fido.ru"), 42,
                      7);
}

// Each call starts with an empty memory, so no charset learned elsewhere affects the result. A
// refused article is recorded as a failure and replaced by a parsed placeholder, so the caller's
// further checks run on a message instead of an empty optional.
IncomingMessage parseOne(const QStringList& lines) {
  ArticleCharsetMemory memory;
  std::optional<IncomingMessage> m = parse(lines, memory);
  EXPECT_TRUE(m.has_value());
  return m ? *m : *parse({QStringLiteral("Subject: placeholder")}, memory);
}

// The first empty line ends the headers and the rest is body. In the folded case the tab and the
// four spaces each shrink to one space, which gives "a b c". A line that neither holds a colon nor
// continues an open header vanishes, while body lines are kept as they are, including a trailing
// empty one.
TEST(ArticleSplit, HeaderTable) {
  struct Case {
    const char* what;
    QStringList lines;
    QList<ArticleHeader> headers;
    QStringList body;
  };
  const Case cases[] = {
      {"folded Subject",
       {"Subject: a", "\tb", "    c", "", "text"},
       {{"Subject", "a b c"}},
       {"text"}},
      {"line without colon dropped, colon line in the body kept",
       {"From: x", "garbage", "Subject: s", "", "Key: value", ""},
       {{"From", "x"}, {"Subject", "s"}},
       {"Key: value", ""}},
      {"no empty line: headers only",
       {"From: x", "Subject: y"},
       {{"From", "x"}, {"Subject", "y"}},
       {}},
      {"continuation without an open header is a bad line",
       {" stray", "A: 1", "", "b"},
       {{"A", "1"}},
       {"b"}},
  };
  for (const Case& c : cases) {
    const ArticleParts parts = splitHeadersBody(c.lines);
    EXPECT_EQ(parts.headers, c.headers) << c.what;
    EXPECT_EQ(parts.body, c.body) << c.what;
  }
  // Blanks around the name and around the value are cut, even the one before the colon.
  EXPECT_EQ(splitHeadersBody({"Subject :  spaced  ", ""}).headers,
            (QList<ArticleHeader>{{"Subject", "spaced"}}));

  // For a repeated header, subject() gives the first value while rawHeaderLines() keeps both lines
  // in order.
  ArticleCharsetMemory memory;
  const std::optional<IncomingMessage> twice =
      parse({"Subject: first", "subject: second", "", "x"}, memory);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->subject(), "first");
  EXPECT_EQ(twice->rawHeaderLines(), (QStringList{"Subject: first", "subject: second"}));
}

// The lines are joined with CR LF, without one after the last, and decoded by the named encoding.
// Base64 text with a foreign character, or an encoding that is not known, comes back as its plain
// bytes.
TEST(ArticleBodyBytes, TransferEncodings) {
  struct Case {
    const char* what;
    QStringList lines;
    QString encoding;
    QByteArray bytes;
  };
  // Base64 lines are joined and blanks dropped before decoding, and missing padding is accepted:
  // SGVsbG8gd29ybGQ has 15 characters and gives the 11 bytes of Hello world. In -_8 the characters
  // stand for 62, 63 and 60, whose 18 bits yield FB FF and two spare zero bits. In
  // quoted-printable a final = glues the next line on, so done= and x become donex.
  const Case cases[] = {
      {"plain", {"a", "b"}, "", "a\r\nb"},
      {"Base64, upper case with blanks", {"SGVs", "bG8gd29y bGQ"}, " BASE64 ", "Hello world"},
      {"Base64, URL alphabet", {"-_8"}, "base64", QByteArray("\xfb\xff", 2)},
      {"Base64 with a character outside the alphabet", {"SGVs*G8="}, "base64", "SGVs*G8="},
      {"quoted-printable soft breaks and escapes",
       {"soft=", "break =3D done=", "x"},
       "Quoted-Printable",
       "softbreak = donex"},
      {"unknown encoding", {"=3D"}, "x-uuencode", "=3D"},
      {"Latin-1 characters back to their bytes",
       {QString::fromLatin1("\xe9\xff")},
       "8bit",
       "\xe9\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(articleBodyBytes(c.lines, c.encoding), c.bytes) << c.what;
}

// Three articles pass through one memory, so their order matters: the second relies on what the
// first stored. The memory works on the map given to it, which lets the test read the stored
// entries directly.
TEST(ParseArticle, UndeclaredCyrillicDecidedByVerdictAndRemembered) {
  ArticleCharsetMemory::Map map;
  ArticleCharsetMemory memory(map);
  // The kludge names CP866 but the body is KOI8-R: the verdict decides and is learned.
  const QStringList koi{"Subject: test", "X-FTN-CHRS: CP866 2", "", wire("KOI8-R", russian())};
  const std::optional<IncomingMessage> first = parse(koi, memory);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body().codec(), "KOI8-R");
  EXPECT_EQ(first->body().text(), russian());
  EXPECT_EQ(map.value("-|CP866|CP866"), "KOI8-R");
  // One word gives no verdict: the remembered charset is used.
  const std::optional<IncomingMessage> again =
      parse({"X-FTN-CHRS: CP866 2", "", wire("KOI8-R", QStringLiteral("Привет"))}, memory);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body().text(), "Привет");

  // A CP866 body under a KOI8-R kludge.
  const std::optional<IncomingMessage> dos =
      parse({"X-FTN-CHRS: KOI8-R 2", "", wire("CP866", russian())}, memory);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->body().codec(), "CP866");
  EXPECT_EQ(dos->body().text(), russian());
  // The middle part of the key follows the kludge, so KOI8-R gets an entry of its own beside the
  // CP866 one and the map ends with two.
  EXPECT_EQ(map.value("-|KOI8-R|CP866"), "CP866");
  EXPECT_EQ(map.size(), 2);
}

TEST(ParseArticle, DeclaredCharsetsAndEightBitHeaders) {
  // An unknown charset does not refuse the article: the fallback passed by parse, CP866, is used
  // and a warning names both. The body is ASCII, which reads the same in CP866.
  const IncomingMessage unknown =
      parseOne({"Content-Type: text/plain; charset=x-martian", "", "plain"});
  EXPECT_EQ(unknown.body().text(), "plain");
  EXPECT_EQ(unknown.body().warnings(), QStringList{"Unknown charset \"x-martian\", used CP866"});

  // Raw eight-bit bytes in headers carry no charset of their own; here they are read in the CP1251
  // that Content-Type declares for the body.
  const IncomingMessage eightBit = parseOne({
      "Content-Type: text/plain; charset=windows-1251",
      "Subject: " + wire("CP1251", QStringLiteral("Привет всем")),
      "From: " + wire("CP1251", QStringLiteral("Иван Петров")) + " <ivan@example.org>",
      "X-Comment-To: " + wire("CP1251", QStringLiteral("Анна")),
      "",
      wire("CP1251", QStringLiteral("Текст")),
  });
  EXPECT_EQ(eightBit.subject(), "Привет всем");
  EXPECT_EQ(eightBit.from(), MessageAddressee("Иван Петров", std::nullopt, "ivan@example.org"));
  EXPECT_EQ(eightBit.to(), MessageAddressee("Анна"));
  EXPECT_EQ(eightBit.body().text(), "Текст");
  EXPECT_EQ(eightBit.body().codec(), "CP1251");
}

// Several headers can carry the FTN identity, and the first source in a fixed order wins: gateway
// Message-ID, X-FTN-MSGID, X-JAM-MSGID, then the Taurus Message-ID. Message-ID thus stands at both
// ends of the order, depending on its form.
TEST(ParseArticle, FtnIdentityPrecedence) {
  // In the gateway form =3A is a colon and =2F a slash, so 2=3A5020=2F1042 reads as 2:5020/1042;
  // abcdef01 after the underscore is the second part of the id.
  const QString gateway = "<MSGID_2=3A5020=2F1042_abcdef01@fidogate.example>";
  const QString taurus = "<2:5020/7#1A2B3C4D>";
  struct Case {
    const char* what;
    QStringList headers;
    std::optional<FtnMsgId> msgId;
  };
  const Case cases[] = {
      {"gateway form over X-FTN-MSGID",
       {"Message-ID: " + gateway, "X-FTN-MSGID: 2:5020/9 11111111"},
       FtnMsgId("2:5020/1042", "abcdef01")},
      {"X-FTN-MSGID over X-JAM-MSGID and the Taurus form",
       {"Message-ID: " + taurus, "X-FTN-MSGID: 2:5020/9 11111111",
        "X-JAM-MSGID: 2:5020/8 22222222"},
       FtnMsgId("2:5020/9", "11111111")},
      {"X-JAM-MSGID over the Taurus form",
       {"Message-ID: " + taurus, "X-JAM-MSGID: 2:5020/8 22222222"},
       FtnMsgId("2:5020/8", "22222222")},
      {"Taurus form", {"Message-ID: " + taurus}, FtnMsgId("2:5020/7", "1A2B3C4D")},
      {"a Message-ID in no form", {"Message-ID: <random.1234@news.example>"}, std::nullopt},
  };
  for (const Case& c : cases) {
    QStringList lines = c.headers;
    lines << ""
          << "body";
    const IncomingMessage m = parseOne(lines);
    EXPECT_EQ(m.msgId(), c.msgId) << c.what;
  }
  // nntpMessageId() keeps the header's text without the outer blanks, and an empty header counts
  // as none.
  EXPECT_EQ(parseOne({"Message-ID:  " + taurus + "  ", ""}).nntpMessageId(), taurus);
  EXPECT_EQ(parseOne({"Message-ID:", ""}).nntpMessageId(), std::nullopt);

  const QString first = "<MSGID_2=3A5020=2F1_00000001@gw>";
  const QString last = "<MSGID_2=3A5020=2F2_00000002@gw>";
  struct ReplyCase {
    const char* what;
    QStringList headers;
    std::optional<FtnReplyId> replyTo;
  };
  // The last reference decides alone: if it is not in gateway form, an earlier one that is does
  // not step in. The search then goes on to X-FTN-REPLY and after it X-JAM-REPLYID.
  const ReplyCase replies[] = {
      {"last reference, over X-FTN-REPLY",
       {"References: " + first + " not-an-id " + last, "X-FTN-REPLY: 2:5020/9 99999999"},
       FtnReplyId("2:5020/2", "00000002")},
      {"only the last reference is read",
       {"References: " + first + " <plain@news.example>"},
       std::nullopt},
      {"X-FTN-REPLY over X-JAM-REPLYID",
       {"References: <plain@news.example>", "X-FTN-REPLY: 2:5020/9 99999999",
        "X-JAM-REPLYID: 2:5020/8 88888888"},
       FtnReplyId("2:5020/9", "99999999")},
      {"X-JAM-REPLYID", {"X-JAM-REPLYID: 2:5020/8 88888888"}, FtnReplyId("2:5020/8", "88888888")},
  };
  for (const ReplyCase& c : replies) {
    QStringList lines = c.headers;
    lines << ""
          << "body";
    EXPECT_EQ(parseOne(lines).replyTo(), c.replyTo) << c.what;
  }
  // A word that is no message id is left out of the list, and the others keep their order.
  EXPECT_EQ(parseOne({"References: " + first + " not-an-id " + last, ""}).references(),
            (QStringList{first, last}));
}

TEST(ParseArticle, AddresseesAndBodyCleanUps) {
  // The arrow and the name after it are cut from the sender's name; the address in angle brackets
  // stays.
  const IncomingMessage showTo =
      parseOne({"From: Ivan Petrov -> Anna <ivan@example.org>", "X-Comment-To: Anna", "", "x"});
  EXPECT_EQ(showTo.from(), MessageAddressee("Ivan Petrov", std::nullopt, "ivan@example.org"));
  EXPECT_EQ(showTo.to().name(), "Anna");
  // Without X-Comment-To the addressee becomes All.
  EXPECT_EQ(parseOne({"From: a@b", "", "x"}).to().name(), "All");

  struct Case {
    const char* what;
    QStringList lines;
    QString text;
  };
  // In flowed text a line ending in a space continues on the next one; DelSp=Yes also removes that
  // space, hence Helloworld against Hello world. Trailing NULs go together with the line end
  // before them, but a NUL between a and b stays. The tearline value (none) gives a bare ---. A
  // multipart body gets no footer even though X-FTN-Tearline is present.
  const Case cases[] = {
      {"format=flowed with DelSp",
       {"Content-Type: text/plain; format=Flowed; DelSp=Yes", "", "Hello ", "world"},
       "Helloworld"},
      {"format=flowed without DelSp",
       {"Content-Type: text/plain; format=flowed", "", "Hello ", "world"},
       "Hello world"},
      {"LF and three NULs at the end",
       {"Subject: s", "", QString("text\n") + QChar(0) + QChar(0) + QChar(0)},
       "text"},
      {"CR LF and NULs at the end", {"Subject: s", "", "text", QString(2, QChar(0))}, "text"},
      {"NULs inside stay",
       {"Subject: s", "", QString("a") + QChar(0) + "b"},
       QString("a") + QChar(0) + "b"},
      {"(none) tearline and origin appended",
       {"X-FTN-Tearline: (none)", "X-FTN-Origin: Somewhere (2:5020/1)", "", "Hello"},
       "Hello\n---\n * Origin: Somewhere (2:5020/1)\n"},
      {"multipart untouched",
       {"Content-Type: multipart/mixed; boundary=b", "X-FTN-Tearline: GoldED", "", "--b", "x"},
       "--b\r\nx"},
      {"empty line first: the rest is the body", {"", "just text"}, "just text"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseOne(c.lines).body().text(), c.text) << c.what;

  const IncomingMessage bare = parseOne({"", "just text"});
  EXPECT_EQ(bare.subject(), "");
  EXPECT_EQ(bare.to().name(), "All");

  ArticleCharsetMemory memory;
  // With no usable header and a body of blanks there is no message at all. One of the two is
  // enough: "just text" above parses without headers, and a Subject with an empty body parses in
  // BodyBytesCutFromTheArticle.
  EXPECT_FALSE(parse({"", "   ", ""}, memory));
  EXPECT_FALSE(parse({"no colon here", "", " "}, memory));
}

TEST(ParseArticle, MessageFields) {
  const QStringList lines{"From: \"Anna\" <anna@example.org>",
                          "Subject: Re: plans",
                          "Date: Fri, 1 Mar 2024 08:30:05 +0300",
                          "",
                          "line one",
                          "line two"};
  ArticleCharsetMemory memory;
  // The final true is what ownPost() returns below; parse leaves that argument at its default.
  const std::optional<IncomingMessage> m = parseArticle(
      lines, kArrived, memory, registry(), QStringLiteral("CP866"), "fido.ru", 42, 7, true);
  ASSERT_TRUE(m);
  // The wall-clock time is kept as written: 08:30:05 with +0300 is not shifted to UTC.
  EXPECT_EQ(m->writtenAt(), NaiveDateTime(2024, 3, 1, 8, 30, 5));
  EXPECT_EQ(m->arrivedAt(), kArrived);
  EXPECT_EQ(m->area(), "fido.ru");
  EXPECT_EQ(m->articleNumber(), 42);
  EXPECT_EQ(m->serverId(), 7);
  EXPECT_TRUE(m->ownPost());
  EXPECT_EQ(m->security(), SessionSecurity::local);
  EXPECT_EQ(m->attrs(), 0);
  EXPECT_FALSE(m->extras());
  // Body lines are joined with CR LF and none follows the last; the raw bytes below keep the
  // headers and the empty line too.
  EXPECT_EQ(m->body().text(), "line one\r\nline two");
  EXPECT_EQ(m->rawBytes(), QByteArray("From: \"Anna\" <anna@example.org>\r\nSubject: Re: plans\r\n"
                                      "Date: Fri, 1 Mar 2024 08:30:05 +0300\r\n\r\nline one\r\n"
                                      "line two"));
}

// The body's bytes are cut from the article's bytes: whatever the shape of the header block
// (folded, dropped and non-Latin-1 lines, no body, no blank line), they are the body lines' own.
TEST(ParseArticle, BodyBytesCutFromTheArticle) {
  struct Case {
    const char* what;
    QStringList lines;
    QString encoding;
  };
  // U+0416 does not fit into Latin-1, so this header line does not survive toLatin1 unchanged; the
  // body after it must still be cut at the right place.
  const QString wide = QStringLiteral("Subject: \u0416\u0416 wide");
  const std::vector<Case> cases{
      {"folded", {"Subject: one", "  two", "X-Note: x", "", "body a", "body b"}, ""},
      {"dropped line", {"Subject: s", "no colon", "", ".dotted", ""}, ""},
      {"wide header", {wide, "", "caf\u00e9"}, ""},
      {"blank last", {"Subject: s", ""}, ""},
      {"no blank line", {"Subject: s", "From: a@b"}, ""},
      {"empty lines in body", {"Subject: s", "", "", "", "x"}, ""},
      {"base64", {"Subject: s", "Content-Transfer-Encoding: base64", "", "aGVs", "bG8="}, "base64"},
      {"quoted-printable",
       {"Subject: s", "Content-Transfer-Encoding: quoted-printable", "", "a=3Db", "c=", "d"},
       "quoted-printable"},
  };
  for (const Case& c : cases) {
    ArticleCharsetMemory memory;
    const std::optional<IncomingMessage> m = parse(c.lines, memory, QStringLiteral("UTF-8"));
    ASSERT_TRUE(m) << c.what;
    // The raw bytes must cover the whole article, including the header lines that parsing drops or
    // unfolds.
    EXPECT_EQ(m->rawBytes(), c.lines.join(QStringLiteral("\r\n")).toLatin1()) << c.what;
    // The expected value takes another route, splitting the lines and decoding them with the
    // encoding named in the table. For aGVs and bG8= both routes must give hello.
    EXPECT_EQ(m->body().raw(), articleBodyBytes(splitHeadersBody(c.lines).body, c.encoding))
        << c.what;
  }
}

// The block's bytes as the client hands them over parse to the message its lines give, for every
// shape of header block and body (the client joins the dot-unstuffed lines with CR LF).
TEST(ParseArticle, BlockBytesParseAsTheLines) {
  // Holds one character per UTF-8 byte, so toLatin1 on the joined lines below gives back the
  // original UTF-8.
  const QString cyrillic = QString::fromLatin1(russian().toUtf8());
  const std::vector<std::pair<const char*, QStringList>> cases{
      {"folded", {"Subject: one", "  two", "X-Note: x", "", "body a", "body b"}},
      {"dropped line", {"Subject: s", "no colon", "", ".dotted", ""}},
      {"blank last", {"Subject: s", ""}},
      {"blank first", {"", "Subject: not a header"}},
      {"no blank line", {"Subject: s", "From: a@b"}},
      {"empty", {}},
      {"only blank lines", {"", "", ""}},
      {"empty lines in body", {"Subject: s", "", "", "", "x", ""}},
      {"lone CR kept", {"Subject: a\rb", "", "mid\rdle"}},
      {"base64", {"Subject: s", "Content-Transfer-Encoding: base64", "", "aGVs", "bG8="}},
      {"quoted-printable",
       {"Subject: s", "Content-Transfer-Encoding: quoted-printable", "", "a=3Db", "c=", "d"}},
      {"8-bit UTF-8",
       {"From: =?UTF-8?B?0JDQvdC90LA=?= <anna@example.org>", "Subject: " + cyrillic,
        "Content-Type: text/plain; charset=utf-8", "Message-ID: <1@x>", "References: <0@x>", "",
        cyrillic, "-- ", "sig"}},
      {"8-bit without charset", {"Subject: " + cyrillic, "", cyrillic}},
  };
  for (const auto& [what, lines] : cases) {
    // Two memories keep the routes apart: a charset learned from the lines cannot help the parse
    // of the bytes.
    ArticleCharsetMemory fromLines, fromBytes;
    const std::optional<IncomingMessage> expected = parse(lines, fromLines);
    const std::optional<IncomingMessage> m =
        parseArticle(lines.join(QStringLiteral("\r\n")).toLatin1(), kArrived, fromBytes, registry(),
                     QStringLiteral("CP866"), QStringLiteral("fido.ru"), 42, 7);
    // Both routes must agree on refusing an article as well. When neither gives a message there is
    // nothing to compare, and reading through the empty optional would be undefined.
    ASSERT_EQ(m.has_value(), expected.has_value()) << what;
    if (!m) continue;
    EXPECT_EQ(m->subject(), expected->subject()) << what;
    EXPECT_EQ(m->from(), expected->from()) << what;
    EXPECT_EQ(m->nntpMessageId(), expected->nntpMessageId()) << what;
    EXPECT_EQ(m->references(), expected->references()) << what;
    EXPECT_EQ(m->body().text(), expected->body().text()) << what;
    EXPECT_EQ(m->body().raw(), expected->body().raw()) << what;
    EXPECT_EQ(m->body().codec(), expected->body().codec()) << what;
    EXPECT_EQ(m->rawHeaderLines(), expected->rawHeaderLines()) << what;
    EXPECT_EQ(m->rawBytes(), expected->rawBytes()) << what;
  }
}

}  // namespace article_test
}  // namespace
}  // namespace lw
