// The support layer: text walking, UTF-8, ECMAScript regexes, JSON and safe path joining.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "core/runtime/safe_join.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/utf8.h"

using namespace lw;

namespace {
// A high surrogate with no low one behind it. A QString can hold it though it is not well-formed
// UTF-16, so the walker, the encoder and the regexes are each tested with it.
const QString kLoneHigh = QString(QChar(0xD800));
// One code point in two UTF-16 units, so unit offsets and code point counts differ after it.
const QString kPair = QString::fromUcs4(U"\U0001F600", 1);
}  // namespace

TEST(Text, CodePointsKeepLoneSurrogatesAsOneUnit) {
  // Five units: "a" at 0, the lone surrogate at 1, the pair at 2 and 3, "b" at 4. The lone one is
  // followed by another high surrogate, so the walker must not join them.
  const QString s = QStringLiteral("a") + kLoneHigh + kPair + QStringLiteral("b");
  std::vector<CodePoint> cps;
  for (CodePoint cp : CodePoints(s)) cps.push_back(cp);
  ASSERT_EQ(cps.size(), 4u);
  EXPECT_EQ(cps[1].value, 0xD800u);
  EXPECT_TRUE(cps[1].isLoneSurrogate());
  EXPECT_EQ(cps[2].value, 0x1F600u);
  EXPECT_EQ(cps[2].length, 2);
  EXPECT_EQ(cps[3].index, 4);
  EXPECT_EQ(codePointCount(s), 4);
  // Stepping back from unit 4 lands on a low surrogate and has to take the high one at 2 with it.
  EXPECT_EQ(codePointBefore(s, 4).value, 0x1F600u);
}

TEST(Text, TrimStripsEcmaWhiteSpaceIncludingBom) {
  EXPECT_EQ(trimText(QStringLiteral("\uFEFF\u00A0 x y\u3000\n")), QStringLiteral("x y"));
  // The Cyrillic capital tells the two functions apart: the ASCII one leaves it, the other maps
  // U+0410 to U+0430.
  EXPECT_EQ(asciiLowerCase(QStringLiteral("ABC\u0410")), QStringLiteral("abc\u0410"));
  EXPECT_EQ(lowerCase(QStringLiteral("ABC\u0410")), QStringLiteral("abc\u0430"));
  EXPECT_TRUE(isBlank(QStringLiteral(" \uFEFF\t")));
  // U+0085 is trimmed although the regex \s does not match it, so trimText and \s are not
  // interchangeable.
  EXPECT_EQ(trimText(QStringLiteral("\u0085x\u0085")), QStringLiteral("x"));
}

TEST(Utf8, LoneSurrogateIsWrittenAsReplacementCharacter) {
  // A lone surrogate has no UTF-8 form, so the three bytes of U+FFFD stand in for it and the
  // encoder does not fail.
  EXPECT_EQ(encodeUtf8(QStringLiteral("a") + kLoneHigh), QByteArray("a\xEF\xBF\xBD"));
  EXPECT_EQ(encodeUtf8(kPair), QByteArray("\xF0\x9F\x98\x80"));
  EXPECT_EQ(encodeUtf8(QStringLiteral("\u00E9")), QByteArray("\xC3\xA9"));
  // ASCII runs before, between and after the others, and a text of ASCII alone.
  EXPECT_EQ(encodeUtf8(QStringLiteral("ab\u00E9cd") + kLoneHigh + QStringLiteral("e") + kPair +
                       QStringLiteral("\u20ACfg")),
            QByteArray("ab\xC3\xA9"
                       "cd\xEF\xBF\xBD"
                       "e\xF0\x9F\x98\x80\xE2\x82\xAC"
                       "fg"));
  EXPECT_EQ(encodeUtf8(QStringLiteral("plain text")), QByteArray("plain text"));
  EXPECT_EQ(encodeUtf8(QString()), QByteArray());
}

TEST(Utf8, StrictDecoderReportsMalformedInput) {
  struct Case {
    QByteArray bytes;
    qsizetype offset;  // -1: well-formed
  };
  const Case cases[] = {
      {QByteArray("ok \xC3\xA9"), -1},
      {QByteArray("\xF0\x9F\x98\x80"), -1},
      {QByteArray("ab\xC0\xAF"), 2},        // overlong '/'
      {QByteArray("\xE0\x80\xAF"), 0},      // overlong
      {QByteArray("x\xED\xA0\x80"), 1},     // surrogate D800
      {QByteArray("\xF4\x90\x80\x80"), 0},  // above U+10FFFF
      {QByteArray("abc\xE2\x82"), 3},       // truncated
      {QByteArray("\xC3\x28"), 0},          // bad continuation
      {QByteArray("\x80"), 0},              // stray continuation
  };
  for (const Case& c : cases) {
    // Starts at -1, so a decoder that fails without setting the offset is caught: the malformed
    // rows expect 0 or more.
    Utf8Error err{-1};
    const auto text = decodeUtf8Strict(c.bytes, &err);
    if (c.offset < 0) {
      EXPECT_TRUE(text.has_value()) << c.bytes.toHex().constData();
    } else {
      EXPECT_FALSE(text.has_value()) << c.bytes.toHex().constData();
      // The offset names the start of the bad sequence, not the byte that broke it: C3 28 reports
      // 0, and the cut sequence after "abc" reports 3.
      EXPECT_EQ(err.offset, c.offset) << c.bytes.toHex().constData();
    }
  }
  // One to four bytes a character (the last a surrogate pair), a NUL among them.
  const QByteArray mixed("a\xC3\xA9\0\xE2\x82\xAC\xF0\x9F\x98\x80z", 12);
  // The array was built with an explicit length of 12, because the NUL inside would otherwise end
  // it early.
  EXPECT_EQ(decodeUtf8Strict(mixed), QString::fromUtf8(mixed));
  // Seven UTF-16 units: five characters of one unit each, the NUL included, and two for the
  // surrogate pair.
  EXPECT_EQ(decodeUtf8Strict(mixed)->size(), 7);
  // Empty input is a success holding an empty text, not an empty optional.
  EXPECT_EQ(decodeUtf8Strict(QByteArrayView()), QString());
  // A byte order mark stays, at the start as elsewhere; a U+FFFD that is in the input is no error.
  EXPECT_EQ(decodeUtf8Strict("\xEF\xBB\xBF"
                             "a\xEF\xBB\xBF"),
            QStringLiteral("\uFEFFa\uFEFF"));
  EXPECT_EQ(decodeUtf8Strict("a\xEF\xBF\xBD"), QStringLiteral("a\uFFFD"));
}

TEST(Regex, DollarMatchesOnlyAtTheVeryEnd) {
  // Perl-style engines let "$" match before a final newline as well; ECMAScript does not, unless
  // multiline is set.
  EXPECT_FALSE(EcmaRegex(QStringLiteral("abc$")).test(QStringLiteral("abc\n")));
  EXPECT_TRUE(EcmaRegex(QStringLiteral("abc$")).test(QStringLiteral("abc")));
  const EcmaRegex ml(QStringLiteral("^b$"), {.multiline = true});
  // In multiline mode a lone CR and U+2028 are line ends too, so "b" stands on a line of its own
  // in both texts.
  EXPECT_TRUE(ml.test(QStringLiteral("a\rb\r\nc")));
  EXPECT_TRUE(ml.test(QStringLiteral("a\u2028b")));
  EXPECT_FALSE(EcmaRegex(QStringLiteral("a.b")).test(QStringLiteral("a\rb")));
  EXPECT_TRUE(EcmaRegex(QStringLiteral("a.b"), {.dotAll = true}).test(QStringLiteral("a\rb")));
  // "[^]" matches any character and "[]" none. Perl-style syntax would read the "]" as the first
  // member of the class.
  EXPECT_TRUE(EcmaRegex(QStringLiteral("a[^]b")).test(QStringLiteral("a\nb")));
  EXPECT_FALSE(EcmaRegex(QStringLiteral("a[]b")).test(QStringLiteral("ab")));
}

TEST(Regex, WhiteSpaceIsTheEcmaScriptSet) {
  const EcmaRegex ws(QStringLiteral("^\\s+$"));
  for (const char16_t c : {u'\u00A0', u'\uFEFF', u'\u1680', u'\u2000', u'\u200A', u'\u2028',
                           u'\u2029', u'\u202F', u'\u205F', u'\u3000', u'\t', u'\v'})
    EXPECT_TRUE(ws.test(QString(QChar(c)))) << int(c);
  EXPECT_FALSE(ws.test(QStringLiteral("\u200B")));
  EXPECT_FALSE(ws.test(QStringLiteral("\u0085")));
  // "\v" is the vertical tab alone, inside and outside a class. Perl-style engines take it for all
  // vertical white space, which includes U+2028 and U+0085.
  EXPECT_TRUE(EcmaRegex(QStringLiteral("^\\v$")).test(QStringLiteral("\v")));
  EXPECT_FALSE(EcmaRegex(QStringLiteral("^\\v$")).test(QStringLiteral("\u2028")));
  EXPECT_FALSE(EcmaRegex(QStringLiteral("^[\\v]$")).test(QStringLiteral("\u0085")));
  EXPECT_TRUE(EcmaRegex(QStringLiteral("^\\S$")).test(QStringLiteral("x")));
  EXPECT_FALSE(EcmaRegex(QStringLiteral("^\\S$")).test(QStringLiteral("\u00A0")));
  // The comma and the no-break space form one separator run, so no empty piece appears between A
  // and B.
  EXPECT_EQ(EcmaRegex(QStringLiteral("[\\s,]+")).split(QStringLiteral("A,\u00A0B  C")),
            (QStringList{"A", "B", "C"}));
}

TEST(Regex, DigitsAndWordsStayAscii) {
  // Non-ASCII digits and letters fall outside \d and \w, while \p{L} still covers Unicode letters.
  EXPECT_FALSE(EcmaRegex(QStringLiteral("^\\d$")).test(QStringLiteral("\u0663")));
  EXPECT_FALSE(EcmaRegex(QStringLiteral("^\\w$")).test(QStringLiteral("\u00E9")));
  EXPECT_TRUE(EcmaRegex(QStringLiteral("^\\p{L}$")).test(QStringLiteral("\u00E9")));
  EXPECT_TRUE(
      EcmaRegex(QStringLiteral("^\\u00e9\\u{1F600}$")).test(QStringLiteral("\u00E9") + kPair));
}

TEST(Regex, LoneSurrogateInSubjectStillMatchesWithOffsetsKept) {
  const QString subject = QStringLiteral("Re: ") + kLoneHigh + QStringLiteral(" hello");
  const EcmaMatch m = EcmaRegex(QStringLiteral("hel+o")).match(subject);
  ASSERT_TRUE(m.hasMatch());
  // The lone surrogate counts as one unit: "Re: " fills 0 to 3, the surrogate is 4, the space 5,
  // so "hello" starts at 6.
  EXPECT_EQ(m.start(), 6);
  const EcmaMatch all = EcmaRegex(QStringLiteral("^Re: (.)")).match(subject);
  ASSERT_TRUE(all.hasMatch());
  EXPECT_EQ(all.captured(1), kLoneHigh);  // cut from the original, not the copy
}

TEST(Regex, SplitAndReplaceFollowEcmaScript) {
  // An empty pattern splits between characters and adds no empty pieces at the ends.
  EXPECT_EQ(EcmaRegex(QStringLiteral("")).split(QStringLiteral("abc")),
            (QStringList{"a", "b", "c"}));
  // An empty subject that the pattern does not match gives one empty piece, not an empty list.
  EXPECT_EQ(EcmaRegex(QStringLiteral(",")).split(QStringLiteral("")), QStringList{""});
  EXPECT_EQ(EcmaRegex(QStringLiteral(",")).split(QStringLiteral(",a,")),
            (QStringList{"", "a", ""}));
  // "$2" and "$1" are groups, "$&" is the whole match and "$$" a literal dollar: "a1" becomes "1",
  // "a", "[a1]", "$".
  EXPECT_EQ(EcmaRegex(QStringLiteral("(\\w)(\\d)"))
                .replaceAll(QStringLiteral("a1 b2"), QStringLiteral("$2$1[$&]$$")),
            QStringLiteral("1a[a1]$ 2b[b2]$"));
  // "x*" matches empty at 0, 1 and 2, so a dash goes before each letter and one at the end.
  EXPECT_EQ(EcmaRegex(QStringLiteral("x*")).replaceAll(QStringLiteral("ab"), QStringLiteral("-")),
            QStringLiteral("-a-b-"));
  // The first alternative matches only "a". A whole match must go on to try "ab", so comparing the
  // length of an ordinary match would give the wrong answer.
  EXPECT_TRUE(EcmaRegex(QStringLiteral("a|ab")).matchesWhole(QStringLiteral("ab")));
  EXPECT_FALSE(EcmaRegex(QStringLiteral("a|ab")).matchesWhole(QStringLiteral("abc")));
  EXPECT_TRUE(
      EcmaRegex(QStringLiteral("ABC"), {.caseInsensitive = true}).test(QStringLiteral("xabc")));
}

TEST(Regex, InvalidPatternIsAFormatError) {
  // No match is run here: the constructor itself throws.
  EXPECT_THROW(EcmaRegex(QStringLiteral("a(")), FormatError);
}

TEST(Json, KeepsOrderNumberKindsAndEscapes) {
  // Key "b" stays before "a", and 2 and 2.0 stay distinct, so a text written back keeps its number
  // kinds.
  const Json v = parseJson(QStringLiteral("{\"b\":2,\"a\":2.0,\"c\":[true,null]}"));
  EXPECT_EQ(writeJson(v), QStringLiteral("{\"b\":2,\"a\":2.0,\"c\":[true,null]}"));
  EXPECT_EQ(writeJson(jsonString(QStringLiteral("\b\t\n\f\r\x01\x1f\"\\/\u00e9\u0416"))),
            QStringLiteral("\"\\b\\t\\n\\f\\r\\u0001\\u001f\\\"\\\\/\u00e9\u0416\""));
  EXPECT_EQ(writeJson(parseJson(QStringLiteral(" 7 "))), QStringLiteral("7"));
  EXPECT_THROW(parseJson(QStringLiteral("{")), FormatError);
  // A number is not converted to text; the wrong kind throws.
  EXPECT_THROW(jsonToString(Json(3)), TypeError);
  EXPECT_EQ(jsonToStringList(parseJson(QStringLiteral("[\"x\",\"y\"]"))), (QStringList{"x", "y"}));
}

TEST(SafeJoin, RefusesPathsThatCouldLeaveTheRoot) {
  EXPECT_EQ(safeJoin(QStringLiteral("/srv/spool"), QStringLiteral("a/b.pkt")),
            QStringLiteral("/srv/spool/a/b.pkt"));
  // A trailing slash on the root is not doubled, and two dots inside a name are allowed.
  EXPECT_EQ(safeJoin(QStringLiteral("/srv/spool/"), QStringLiteral("x..y")),
            QStringLiteral("/srv/spool/x..y"));
  // Has no terminator and a NUL in the middle, so the QString below is given its length, 3.
  const char16_t nulPath[] = {u'a', 0, u'b'};
  const QString bad[] = {
      QStringLiteral(""),     QStringLiteral("/etc/passwd"),
      QStringLiteral("../x"), QStringLiteral("a/../../x"),
      QStringLiteral("a//b"), QStringLiteral("a/"),
      QStringLiteral("a\\b"), QString(reinterpret_cast<const QChar*>(nulPath), 3),
      QStringLiteral("a\nb"), QStringLiteral("C:x"),
      QStringLiteral(".."),   QStringLiteral("a\u007fb")};
  for (const QString& rel : bad) {
    // Both forms must refuse the same paths: one with an empty optional, the other by throwing.
    EXPECT_FALSE(trySafeJoin(QStringLiteral("/srv/spool"), rel).has_value()) << rel.toStdString();
    EXPECT_THROW(safeJoin(QStringLiteral("/srv/spool"), rel), ArgumentError);
  }
}

TEST(Utf8, LenientDecoderReplacesEachMalformedSequenceOnce) {
  struct Case {
    QByteArray bytes;
    QString text;
  };
  // The number of replacement characters is what is tested. A valid start that is cut short gives
  // one for all its bytes: F0 9F 98 before "z" is one. Bytes that cannot begin or continue a
  // sequence give one each: C0 AF is two.
  const QString r = QString(QChar(0xFFFD));
  const Case cases[] = {
      {QByteArray("\xC3\x28"), r + u'('},
      {QByteArray("a\xF0\x9F\x98z"), u'a' + r + u'z'},  // truncated four-byte sequence
      {QByteArray("\xE2\x82"), r},                      // cut at the end
      {QByteArray("\xC0\xAF"), r + r},                  // overlong lead is never valid
      {QByteArray("\xED\xA0\x80"), r + r + r},          // surrogate: ED then two strays
      {QByteArray("\x80\x80"), r + r},
      {QByteArray("ok\xC3\xA9"), QStringLiteral("ok\u00E9")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeUtf8Lenient(c.bytes), c.text) << c.bytes.toHex().constData();
}
