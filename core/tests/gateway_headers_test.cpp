// Gated articles: header fields, encoded words, quoted-printable, format=flowed, parameters,
// dates, From forms and the charset of a gated article.
#include <gtest/gtest.h>
#include <utility>

#include "core/charset/charset_codecs.h"
#include "core/charset/charset_registry.h"
#include "core/render/gateway_headers.h"
#include "core/text/utf8.h"

namespace {
namespace gateway_headers_test_detail {

using namespace lw;

// The static is built on the first call and lives until the program ends, so all the tests share
// one registry and may keep references to it.
const CharsetCodecRegistry& registry() {
  static const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  return r;
}

// The text ends at the first NUL, so an input with a zero byte cannot be written this way. Other
// control characters, such as \x01, pass through.
QString u8(const char* s) {
  return QString::fromUtf8(s);
}
// Results are compared as UTF-8 bytes. A replacement character in a result therefore matches the
// bytes EF BF BD written in the tables, and a failure prints readable text.
std::string show(const QString& s) {
  return s.toStdString();
}

// The result of lookup is dereferenced without a check, so codePage must be a name the standard
// registry knows.
QByteArray encoded(const char* codePage, const QString& text) {
  return registry().lookup(QString::fromLatin1(codePage))->encode(text);
}

// The text is long enough for the charset check to reach a verdict on its bytes. A single word
// such as "Привет" is not, and GatewayCharsetChoice uses both lengths.
const QString& russian() {
  static const QString s =
      u8("Сегодня мы получили новое сообщение от нашего старого друга\nВчера вечером они долго "
         "говорили о погоде и работе");
  return s;
}

TEST(GatewayHeaders, EncodedWords) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Whitespace that only separates two encoded words is dropped, so the first case gives
  // "Приветмир", while a gap holding text stays. In a Q word "_" is a space and "=3D" in either
  // case is "=", so a_b=3Dc=3d reads "a b=c=". The cut Base64 word has 15 characters, which give
  // 11 bytes: five two-byte letters and one stray lead byte that becomes U+FFFD. A word that
  // cannot be decoded comes back as written except for its encoding letter, which is upper case.
  const Case cases[] = {
      {"=?UTF-8?B?0J/RgNC40LLQtdGC?= =?UTF-8?B?0LzQuNGA?=", "Приветмир"},
      {"a =?ISO-8859-1?Q?caf=E9?= b", "a café b"},
      {"=?utf-8?q?a_b=3Dc=3d?= x =?utf-8?b?0LzQuNGA?=", "a b=c= x мир"},  // gap with text kept
      {"=?UTF-8?Q?a=?= =?UTF-8?Q?=ZZ?=", "a==ZZ"},                        // lone "=" literal
      {"=?KOI8-R?B?8NLJ18XU?=", "Привет"},
      {"=?UTF-8?B?0J/RgNC40LLQtdGC?=", "Привет"},
      {"=?UTF-8?B?0J/RgNC40LLQtdG?=", "Приве\xEF\xBF\xBD"},  // padding completed; cut sequence
      {"=?x-unknown?B?0LzQuNGA/w==?=", "мир\xEF\xBF\xBD"},   // unknown: lenient UTF-8
      {"=?UTF-8*ru?Q?=D0=BC?=", "м"},                        // RFC 2231 language suffix
      {"x =?UTF-8?b?!!!?= y", "x =?UTF-8?B?!!!?= y"},        // invalid Base64 kept, B upper
      {"=?UTF-8?b?0LzQuNGA=?=", "=?UTF-8?B?0LzQuNGA=?="},    // five characters: not Base64
  };
  for (const Case& c : cases)
    EXPECT_EQ(show(decodeEncodedWords(u8(c.in), registry())), c.out) << c.in;
  // A Q word with a character above U+00FF is kept as written.
  EXPECT_EQ(show(decodeEncodedWords(u8("=?UTF-8?q?Ж?="), registry())), "=?UTF-8?Q?Ж?=");
}

// Outgoing header values: plain ASCII stays, anything else becomes words of whole characters
// that decode back to the text, a long value several words of at most 75 characters.
TEST(GatewayHeaders, EncodingHeaderWords) {
  const CharsetCodec& cp866 = *registry().lookup(u"CP866");
  const CharsetCodec& utf8 = *registry().lookup(u"UTF-8");
  EXPECT_EQ(show(encodeHeaderWords(u8("Plain subject"), cp866, "CP866")), "Plain subject");
  // The expected value is built with the codec itself. Four CP866 bytes make eight Base64
  // characters, so the value fits in one word and needs no fold.
  EXPECT_EQ(encodeHeaderWords(u8("Тема"), cp866, "CP866"),
            "=?CP866?B?" + QString::fromLatin1(encoded("CP866", u8("Тема")).toBase64()) + "?=");
  // Each text forces a different path. The 200 letters need several words in both charsets. The
  // third text is plain ASCII but must still be encoded, or a reader would take its middle for an
  // encoded word. The last one mixes three-byte characters with a surrogate pair, so a split at a
  // fixed byte or UTF-16 position could cut a character. With "=?utf-8?B?" and "?=" taking 12 of
  // the 75 characters, a word has room for 60 Base64 characters, which is 45 bytes.
  const QString texts[] = {u8("Привет, мир"), QString(200, QChar(0x0416)), u8("a =?x?B?y?= b"),
                           u8("日本語 😀 テキスト") + QString(30, QChar(0x65E5))};
  for (const QString& text : texts) {
    // The name goes into the words exactly as passed, so lower-case "utf-8" must come out in lower
    // case.
    for (const auto& [codec, name] :
         {std::pair{&cp866, QStringLiteral("CP866")}, std::pair{&utf8, QStringLiteral("utf-8")}}) {
      if (codec == &cp866 && text.contains(QChar(0x65E5))) continue;  // not in CP866
      const QString value = encodeHeaderWords(text, *codec, name);
      EXPECT_EQ(show(decodeEncodedWords(value, registry())), show(text));
      // Words are joined by CR LF and a space. A value without a fold gives one element here, so
      // short values go through the same two checks.
      for (const QString& word : value.split(QStringLiteral("\r\n "))) {
        EXPECT_LE(word.size(), 75) << show(word);
        EXPECT_TRUE(word.startsWith("=?" + name + "?B?")) << show(word);
      }
      // Unfolded as a reader does, the words still decode to the text.
      QString unfolded = value;
      // The space that replaces the fold stands between two encoded words, so decoding has to drop
      // it. If it were kept, the 200 letters would come back with spaces among them.
      unfolded.replace(QStringLiteral("\r\n "), QStringLiteral(" "));
      EXPECT_EQ(show(decodeEncodedWords(unfolded, registry())), show(text));
    }
  }
}

// The third argument is the fallback charset and the fourth the declared one, which wins when
// present. Raw 8-bit bytes arrive as one Latin-1 character each and are turned back into bytes
// before decoding. In the case with controls, \x7F and \x1F each become a space and join the space
// already there, which makes three. The "=0A" inside the Q word also ends up as a space, so
// controls have to be replaced after the words are decoded.
TEST(GatewayHeaders, WireHeaderFields) {
  const QString koi8AsLatin1 = QString::fromLatin1(encoded("KOI8-R", u8("Привет,\x01мир")));
  EXPECT_EQ(show(decodeWireHeaderField(koi8AsLatin1, registry(), u8("CP866"), u8("KOI8-R"))),
            "Привет, мир");
  // Without a declared charset the fallback decodes.
  const QString cp866AsLatin1 = QString::fromLatin1(encoded("CP866", u8("Привет")));
  EXPECT_EQ(show(decodeWireHeaderField(cp866AsLatin1, registry(), u8("CP866"), std::nullopt)),
            "Привет");
  // Controls become spaces, a tab stays, the ends are trimmed; decoded once only.
  EXPECT_EQ(show(decodeWireHeaderField(u8(" a\tb\x7F\x1F =?UTF-8?Q?c=0Ad?=\r\n"), registry(),
                                       u8("CP866"), std::nullopt)),
            "a\tb   c d");
  // Text that already holds characters above U+00FF is not re-encoded as Latin-1.
  EXPECT_EQ(show(decodeWireHeaderField(u8("Привет =?UTF-8?B?0LzQuNGA?="), registry(), u8("CP866"),
                                       u8("KOI8-R"))),
            "Привет мир");
  // A Latin-1 field of UTF-8 bytes decoded once: the result is not decoded a second time.
  const QString utf8AsLatin1 = QString::fromLatin1(encodeUtf8(u8("cafÃ©")));
  // The five characters "cafÃ©" are sent as the bytes 63 61 66 C3 83 C2 A9. One decoding gives the
  // text back; a second would read Ã© as the bytes C3 A9 and shorten it to "café".
  EXPECT_EQ(show(decodeWireHeaderField(utf8AsLatin1, registry(), u8("CP866"), u8("UTF-8"))),
            "cafÃ©");
}

TEST(GatewayHeaders, QuotedPrintable) {
  struct Case {
    QByteArray in;
    QByteArray out;
  };
  // An "=" is acted on only when a line break or two hex digits follow, with the digits in either
  // case, as in "=c3". Otherwise it stays as a literal character: "=ZZ" has no hex digits, and the
  // final "=\r" has just one byte after the "=".
  const Case cases[] = {
      {QByteArray("a=\r\nb=3D"), QByteArray("ab=")},
      {QByteArray("x="), QByteArray("x=")},  // fewer than two bytes after the "="
      {QByteArray("x=4"), QByteArray("x=4")},
      {QByteArray("a=\nb"), QByteArray("ab")},  // "=" LF dropped
      {QByteArray("=\n=41"), QByteArray("A")},  // ... and the next byte read normally
      {QByteArray("=c3=A9 =ZZ =\r"), QByteArray("\xC3\xA9 =ZZ =\r")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeQuotedPrintableBody(c.in), c.out) << c.in.toStdString();
}

TEST(GatewayHeaders, FormatFlowed) {
  struct Case {
    const char* what;
    const char* in;
    bool delSp;
    const char* out;
  };
  // A trailing space marks a line that continues on the next. "Hello " and "world" join as "Hello
  // world", or as "Helloworld" when DelSp removes that space. The separator "-- " also ends in a
  // space but never flows, quoted or not. Space stuffing takes one leading space, so two become
  // one. A quoted line joins only at the same depth and loses its own prefix; when the depth
  // changes, the break and the trailing space both stay. With no line left to join, as in "b ",
  // the trailing space stays too.
  const Case cases[] = {
      {"CR LF", "Hello \r\nworld\r\n-- \r\nSig", false, "Hello world\r\n-- \r\nSig"},
      {"DelSp", "Hello \r\nworld\r\n-- \r\nSig", true, "Helloworld\r\n-- \r\nSig"},
      {"LF, space stuffing", "  lead \nend\n", false, " lead end\n"},
      {"quoted paragraph", "> one \n> two\nplain", false, "> one two\nplain"},
      {"quote depth changes", "> one \n>> two \n>> three\nfour", false,
       "> one \n>> two three\nfour"},
      {"signature separator ends a paragraph", "text \n-- \nme", false, "text \n-- \nme"},
      {"quoted signature separator", "> a \n> -- \n> b", false, "> a \n> -- \n> b"},
      {"flowed at the end", "a \nb ", false, "a b "},
  };
  for (const Case& c : cases) EXPECT_EQ(show(decodeFlowed(u8(c.in), c.delSp)), c.out) << c.what;
}

TEST(GatewayHeaders, ContentTypeParameters) {
  // Three variations share one header: a quoted value, spaces around "=", and no space after ";".
  // The quotes and spaces go, while the letter case of the value is kept.
  const std::optional<QString> ct = u8("text/plain; Format=\"Flowed\"; delsp = yes;charset=koi8-r");
  EXPECT_EQ(contentTypeParameter(ct, u8("format")), u8("Flowed"));
  EXPECT_EQ(contentTypeParameter(ct, u8("DELSP")), u8("yes"));
  EXPECT_EQ(contentTypeParameter(ct, u8("charset")), u8("koi8-r"));
  EXPECT_EQ(contentTypeParameter(ct, u8("name")), std::nullopt);
  // The name has to match as a whole, so the tail of "xformat" does not count as "format".
  EXPECT_EQ(contentTypeParameter(u8("text/plain; xformat=flowed"), u8("format")), std::nullopt);
  EXPECT_EQ(contentTypeParameter(std::nullopt, u8("format")), std::nullopt);
  // A field that starts directly with a parameter, without a media type, is searched as well.
  EXPECT_EQ(contentTypeParameter(u8("format=flowed"), u8("format")), u8("flowed"));
  EXPECT_EQ(contentTypeParameter(u8("a; f.t=x"), u8("f.t")), u8("x"));
  // A dot in the name stands for itself. Used as an unescaped pattern, "f.t" would also match
  // "fat" and return "x".
  EXPECT_EQ(contentTypeParameter(u8("a; fat=x"), u8("f.t")), std::nullopt);
}

TEST(GatewayHeaders, Dates) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: none
  };
  // The clock time is kept as written and the zone is not applied: 07:08 +0300 stays 07:08:00.
  // Missing seconds become 00. Two-digit years up to 49 fall in 20xx and those from 50 in 19xx,
  // while the three-digit year 100 is taken literally. A day the month does not have gives no date
  // instead of rolling over, so 29 February is accepted in 2024 and refused in 2023.
  const Case cases[] = {
      {"Mon, 5 Mar 24 07:08 +0300", "2024-03-05 07:08:00"},
      {"Tue, 05 MAR 2024 07:08:09 GMT", "2024-03-05 07:08:09"},
      {"1 Jan 49 00:00", "2049-01-01 00:00:00"},
      {"1 Jan 50 00:00", "1950-01-01 00:00:00"},
      {"1 Jan 99 23:59:59", "1999-01-01 23:59:59"},
      {"1 Jan 100 12:00", "100-01-01 12:00:00"},
      {"29 Feb 2023 10:00", nullptr},
      {"29 Feb 2024 10:00", "2024-02-29 10:00:00"},
      {"31 Feb 2024 10:00", nullptr},
      {"1 Jan 2024 24:00", nullptr},
      {"1 Foo 2024 10:00", nullptr},
      {"yesterday", nullptr},
  };
  for (const Case& c : cases) {
    const auto t = parseRfc5322Date(u8(c.in));
    if (!c.out) {
      EXPECT_FALSE(t.has_value()) << c.in;
    } else {
      // ASSERT leaves the whole test on failure, so t is not dereferenced when empty, but the
      // remaining cases are then not run either.
      ASSERT_TRUE(t.has_value()) << c.in;
      EXPECT_EQ(show(t->toString()), c.out) << c.in;
    }
  }
  EXPECT_FALSE(parseRfc5322Date(std::nullopt).has_value());
}

TEST(GatewayHeaders, FromForms) {
  struct Case {
    const char* in;
    const char* name;
    const char* raw;  // nullptr: none
  };
  // A value that starts with a quote takes its name up to the next quote, so the first case keeps
  // "Ivan " with its space and ignores the rest before the address. Quotes further inside are just
  // removed and the name is trimmed. With no name, the address serves as the name; with no
  // address, raw stays empty.
  const Case cases[] = {
      {"\"Ivan \"\"x\" <ivan@example.org>", "Ivan ", "ivan@example.org"},
      {"\"Ivan Petrov\"", "Ivan Petrov", nullptr},
      {" Ivan \"P\" Petrov < ivan@example.org > ", "Ivan P Petrov", "ivan@example.org"},
      {"<ivan@example.org>", "ivan@example.org", "ivan@example.org"},
      {"ivan@example.org (Ivan Petrov)", "Ivan Petrov", "ivan@example.org"},
      {"ivan@example.org", "ivan@example.org", "ivan@example.org"},
      {"Ivan Petrov", "Ivan Petrov", nullptr},
      {"   ", "", nullptr},
  };
  for (const Case& c : cases) {
    const MessageAddressee a = parseFromHeader(u8(c.in));
    EXPECT_EQ(show(a.name()), c.name) << c.in;
    EXPECT_EQ(a.raw().has_value(), c.raw != nullptr) << c.in;
    // A mismatch in presence was already reported by the line above. This test only prevents
    // dereferencing an empty optional.
    if (a.raw() && c.raw) {
      EXPECT_EQ(show(*a.raw()), c.raw) << c.in;
    }
    EXPECT_FALSE(a.ftn().has_value());
  }

  // The suffix " -> All" is removed only when it names the given recipient; the address stays as
  // it was. Another recipient or an empty one leaves the sender unchanged.
  const MessageAddressee from(u8("Ivan -> All"), std::nullopt, u8("ivan@example.org"));
  EXPECT_EQ(withoutShowTo(from, u8("All")),
            MessageAddressee(u8("Ivan"), std::nullopt, u8("ivan@example.org")));
  EXPECT_EQ(withoutShowTo(from, u8("Bob")), from);
  EXPECT_EQ(withoutShowTo(from, QString()), from);
  const MessageAddressee bare(u8(" -> All"));
  EXPECT_EQ(withoutShowTo(bare, u8("All")), bare);  // nothing would be left
}

TEST(GatewayHeaders, CharsetMemoryHoldsAtMost32Keys) {
  ArticleCharsetMemory memory;
  for (int i = 0; i < 32; ++i) memory.learn(QString::number(i), u8("CP866"));
  // This would be the 33rd key. It is refused, and no older entry is pushed out to make room.
  memory.learn(u8("32"), u8("CP866"));
  EXPECT_EQ(memory.charsetFor(u8("32")), std::nullopt);
  memory.learn(u8("5"), u8("KOI8-R"));  // a known key is updated
  EXPECT_EQ(memory.charsetFor(u8("5")), u8("KOI8-R"));
  memory.forget(u8("5"));
  EXPECT_EQ(memory.charsetFor(u8("5")), std::nullopt);
  // Forgetting "5" freed one place, so the key refused earlier now fits and the size is back at
  // 32.
  memory.learn(u8("32"), u8("CP866"));
  EXPECT_EQ(memory.charsetFor(u8("32")), u8("CP866"));
  EXPECT_EQ(memory.size(), 32);
}

TEST(GatewayHeaders, CharsetMemoryOverTheCallersMap) {
  ArticleCharsetMemory::Map map{{u8("a"), u8("CP866")}};
  // The memory works directly on the caller's map: learn and forget change that map, which
  // therefore has to outlive the memory.
  ArticleCharsetMemory memory(map);
  EXPECT_EQ(memory.charsetFor(u8("a")), u8("CP866"));
  memory.learn(u8("b"), u8("KOI8-R"));
  EXPECT_EQ(map.value(u8("b")), u8("KOI8-R"));
  // A copy keeps its own entries: the caller's map is left alone.
  ArticleCharsetMemory copy = memory;
  copy.forget(u8("a"));
  copy.learn(u8("c"), u8("CP1251"));
  EXPECT_EQ(map, (ArticleCharsetMemory::Map{{u8("a"), u8("CP866")}, {u8("b"), u8("KOI8-R")}}));
  EXPECT_EQ(copy.entries(),
            (ArticleCharsetMemory::Map{{u8("b"), u8("KOI8-R")}, {u8("c"), u8("CP1251")}}));
  // The original is still tied to the map after being copied, so removing "a" here leaves just
  // "b".
  memory.forget(u8("a"));
  EXPECT_EQ(map.size(), 1);
}

TEST(GatewayHeaders, GatewayCharsetChoice) {
  ArticleCharsetMemory memory;
  const QByteArray ascii("plain text");
  // The fallback is fixed at UTF-8, and memory is captured by reference, so calls influence one
  // another through what they learn. Replacing the object later in the test also takes effect
  // here.
  const auto choose = [&](std::optional<QString> declared, std::optional<QString> chrs,
                          bool ftnHeaders, const QByteArray& body, bool placeholder = false,
                          QStringList headers = {}) {
    return gatewayCharset(registry(), declared, u8("utf-8"), chrs, ftnHeaders, memory, body,
                          headers, placeholder);
  };
  struct Case {
    const char* what;
    std::optional<QString> result;
    std::optional<QString> expected;
  };
  // All choices run while this table is being built, in order and against the same memory. A
  // declared charset is checked against the bytes when ftnHeaders is true: CP866 over CP1251 bytes
  // gives CP1251, while "koi8r" over CP866 bytes with the flag off is only made canonical. With
  // the placeholder flag, a declared CP437 gives way if the FTN word names another charset. The
  // cases that end in a verdict may leave entries behind, so the memory is replaced before its
  // contents are examined.
  const Case cases[] = {
      {"unknown declared handed back", choose(u8("x-klingon"), u8("CP866"), true, ascii),
       u8("x-klingon")},
      {"declared, canonical", choose(u8("koi8r"), std::nullopt, false, encoded("CP866", russian())),
       u8("KOI8-R")},
      {"FTN charset word", choose(std::nullopt, u8(" cp866 2"), false, ascii), u8("CP866")},
      {"fallback", choose(std::nullopt, std::nullopt, true, ascii), u8("UTF-8")},
      {"placeholder CP437 dropped", choose(u8("IBM437"), u8("CP866 2"), true, ascii, true),
       u8("CP866")},
      {"CP437 kept without the placeholder flag", choose(u8("IBM437"), u8("CP866 2"), true, ascii),
       u8("CP437")},
      {"placeholder kept for a CP437 FTN charset",
       choose(u8("CP437"), u8("IBM437"), true, ascii, true), u8("CP437")},
      {"UTF-8 shortcut", choose(std::nullopt, u8("CP866 2"), false, encodeUtf8(russian())),
       u8("UTF-8")},
      {"UTF-8 bytes keep a declared charset",
       choose(u8("CP866"), std::nullopt, true, encodeUtf8(russian())), u8("CP866")},
      {"verified and confirmed",
       choose(std::nullopt, u8("CP866"), false, encoded("CP866", russian())), u8("CP866")},
      {"verified: really CP1251",
       choose(u8("CP866"), std::nullopt, true, encoded("CP1251", russian())), u8("CP1251")},
      {"8-bit header values count",
       choose(u8("CP866"), std::nullopt, true, ascii, false,
              {QString::fromLatin1(encoded("KOI8-R", russian()))}),
       u8("KOI8-R")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

  // The verdict is remembered under "D|F|B" and used when a later article gives none. Choices
  // that need no verdict leave the memory unasked.
  memory = ArticleCharsetMemory();
  choose(std::nullopt, u8("CP866 2"), false, ascii);
  choose(std::nullopt, u8("CP866 2"), false, encodeUtf8(russian()));
  EXPECT_FALSE(memory.consulted());
  EXPECT_EQ(choose(std::nullopt, u8("CP866 2"), false, encoded("CP1251", russian())), u8("CP1251"));
  EXPECT_TRUE(memory.consulted());
  // The key holds the declared charset, the FTN charset and the fallback in canonical form, with
  // "-" for a missing one. The "2" after CP866 is not part of it, so "CP866 2" and "CP866" share
  // one entry.
  EXPECT_EQ(memory.charsetFor(u8("-|CP866|UTF-8")), u8("CP1251"));
  EXPECT_EQ(memory.size(), 1);
  const QByteArray oneWord = encoded("CP866", u8("Привет"));
  // One word is too short for a verdict, so the remembered CP1251 is returned although these bytes
  // are CP866.
  EXPECT_EQ(choose(std::nullopt, u8("CP866 2"), false, oneWord), u8("CP1251"));
  EXPECT_EQ(choose(u8("CP866"), std::nullopt, true, oneWord), u8("CP866"));  // key CP866|-|UTF-8
  // A confirming verdict forgets the key.
  EXPECT_EQ(choose(std::nullopt, u8("CP866"), false, encoded("CP866", russian())), u8("CP866"));
  EXPECT_EQ(memory.charsetFor(u8("-|CP866|UTF-8")), std::nullopt);
  // The same call that gave CP1251 above gives CP866 again, now that the entry is gone.
  EXPECT_EQ(choose(std::nullopt, u8("CP866 2"), false, oneWord), u8("CP866"));
}

}  // namespace gateway_headers_test_detail
}  // namespace
