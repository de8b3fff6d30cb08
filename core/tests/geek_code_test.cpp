// Geek Code: where it is found, flavours, tokens, values and the meaning of ratings.
#include <gtest/gtest.h>

#include "core/model/message_types.h"
#include "core/render/geek_code.h"

using namespace lw;

namespace {
namespace geek_code_test {

// Each list element is a kludge name with its list of values, so a test can give one kludge
// several values or blank ones.
FtnMessageExtras kludges(QList<FtnKludge> list) {
  FtnMessageExtras::Fields f;
  f.kludges = std::move(list);
  return FtnMessageExtras(f);
}

// The END line has one hyphen more than the BEGIN line, and the code runs over two lines. The
// expected text therefore shows that the number of hyphens may differ, that the Version line is
// dropped and that the lines are joined by a space.
const QString kBlock =
    "-----BEGIN GEEK CODE BLOCK-----\nVersion: 3.1\nGCS d- s+:+\na-- C++\n"
    "------END GEEK CODE BLOCK------\n";

// The source and text of the code found, or "none".
std::string found(const QString& body, const FtnMessageExtras* extras = nullptr) {
  // With a null extras pointer only the body can supply a code.
  const std::optional<GeekCode> code = detectGeekCode(body, extras);
  if (!code) return "none";
  // A code that is found gives source, flavour and text separated by spaces, so it cannot be
  // confused with the bare word "none".
  return (enumName(code->source) + u' ' + enumName(code->flavour) + u' ' + code->text)
      .toStdString();
}

}  // namespace geek_code_test
}  // namespace

using namespace geek_code_test;

TEST(GeekCode, Sources) {
  // All three sources hold a code here. GC wins over GEEK-R, and a kludge wins over the block in
  // the body.
  const FtnMessageExtras gc = kludges({{"GC", {"GCS d+ a-"}}, {"GEEK-R", {"hw+ pn+"}}});
  EXPECT_EQ(found(kBlock, &gc), "kludge v3 GCS d+ a-");
  // A kludge whose values are all blank counts as absent, so the search moves on to GEEK-R, and in
  // the next case to the body.
  const FtnMessageExtras blankGc = kludges({{"GC", {" ", ""}}, {"GEEK-R", {"Geek-R 2: hw+"}}});
  EXPECT_EQ(found(kBlock, &blankGc), "kludge geekR Geek-R 2: hw+");
  const FtnMessageExtras none = kludges({{"GC", {"  "}}});
  EXPECT_EQ(found(kBlock, &none), "bodyBlock v3 GCS d- s+:+ a-- C++");
  EXPECT_EQ(found("@GC d+ a-", &none), "bodyLine v3 d+ a-");
  // "GCS" alone is not a code, so the result is possible only because the values of the kludge are
  // joined by a space before parsing.
  const FtnMessageExtras twoValues = kludges({{"GC", {"GCS", "d+"}}});
  EXPECT_EQ(found("", &twoValues), "kludge v3 GCS d+");
}

TEST(GeekCode, BodyBlocksAndLines) {
  // Makes n lines of one valid token each, to reach the limit on the length of a block.
  auto lines = [](int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += "d+\n";
    return s;
  };
  const QString begin = "-----BEGIN GEEK CODE BLOCK-----\n",
                end = "-----END GEEK CODE BLOCK-----\n";
  // Block markers match in either case and with other hyphen counts, and code may share a line
  // with BEGIN or END. "GCS" plus 10 lines makes 11 and passes; plus 12 makes 13 and fails. A
  // block that is quoted, too long or without a real code is given up, and the search continues at
  // the next BEGIN. "@GC" is matched by case. Consecutive @GC lines are joined, but the "... "
  // prefix is accepted only on the first of them, so "@GC: GCS d-" followed by "... @GC a--"
  // yields just the first line.
  const std::pair<QString, std::string> cases[] = {
      {"Hi\r\n" + QString(kBlock).replace("\n", "\r\n"), "bodyBlock v3 GCS d- s+:+ a-- C++"},
      {"  --- begin geek code block --- GCS d-\na--\n---end geek code block---",
       "bodyBlock v3 GCS d- a--"},
      {begin + "GCS d-\na-- C++ -----END GEEK CODE BLOCK-----\n", "bodyBlock v3 GCS d- a-- C++"},
      {" MK> " + begin + "GCS d-\n" + end, "none"},  // quoted BEGIN line
      {begin + "GCS d-\nMK> a-\n" + end, "none"},    // a quoted line inside
      {begin + "GCS\n" + lines(10) + end, "bodyBlock v3 GCS d+ d+ d+ d+ d+ d+ d+ d+ d+ d+"},
      {begin + "GCS\n" + lines(12) + end, "none"},  // END after more than 12
      {begin + "GCS d-\nMK> x\n" + begin + "C+ a-\n" + end, "bodyBlock v3 C+ a-"},  // goes on
      {begin + "hello\n" + end + begin + "C+ a-\n" + end, "bodyBlock v3 C+ a-"},
      {"@GC: GCS d- s+:+\n@GC a-- C++", "bodyLine v3 GCS d- s+:+ a-- C++"},
      {"@GC: GCS d-\n... @GC a-- C++", "bodyLine v3 GCS d-"},
      {"... @GC GCS d-\n@GC: a--", "bodyLine v3 GCS d- a--"},
      {"MK> @GC GCS d-", "none"},
      {"@gc GCS d-", "none"},
      {"@GC hello\n\n@GC GCS d-", "bodyLine v3 GCS d-"},
      {"nothing here", "none"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(found(body), expected) << body.toStdString();
}

TEST(GeekCode, Flavours) {
  struct Case {
    QString text;
    std::string flavour;  // "none" when no code
    std::optional<QString> version;
    QString shown;
  };
  // A leading version number decides the flavour: 3.1 gives v3 and 1.2 gives geekR. Without one,
  // two tokens known from Geek-R (hw+ and pn-) make it geekR, while hw+ alone leaves it v3. The
  // version prefix is cut from the shown text and line breaks become spaces, but a "Geek-R 1.0:"
  // or "Phainocode 2.1" heading stays. A type with nothing after it, or followed only by unknown
  // words, is no code.
  const Case cases[] = {
      {"Version: 3.12 GCS d-", "v3", "3.12", "GCS d-"},
      {"Version 3.1   GCS\n d-", "v3", "3.1", "GCS d-"},
      {"3.1 GCS d-", "v3", "3.1", "GCS d-"},
      {"1.2 GCS d-", "geekR", "1.2", "GCS d-"},
      {"Geek-R 1.0: hw+", "geekR", "1.0", "Geek-R 1.0: hw+"},
      {"geekr hw+", "geekR", std::nullopt, "geekr hw+"},
      {"Phainocode 2.1 A+ B-", "phaino", "2.1", "Phainocode 2.1 A+ B-"},
      {"PHAINO", "phaino", std::nullopt, "PHAINO"},
      {"GCS d- hw+ pn-", "geekR", std::nullopt, "GCS d- hw+ pn-"},
      {"GCS d- hw+", "v3", std::nullopt, "GCS d- hw+"},
      {"GCS", "none", std::nullopt, ""},
      {"GCS hello world", "none", std::nullopt, ""},
      {"Version: 3.1", "none", std::nullopt, ""},
      {"  ", "none", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const std::optional<GeekCode> code = parseGeekCode(c.text, GeekCodeSource::kludge);
    if (c.flavour == "none") {
      EXPECT_FALSE(code) << c.text.toStdString();
      continue;
    }
    ASSERT_TRUE(code) << c.text.toStdString();
    EXPECT_EQ(enumName(code->flavour).toStdString(), c.flavour) << c.text.toStdString();
    EXPECT_EQ(code->version, c.version) << c.text.toStdString();
    EXPECT_EQ(code->text, c.shown) << c.text.toStdString();
    // Only the v3 flavour is split into items; the other two keep their text and leave the list
    // empty.
    EXPECT_EQ(code->items.isEmpty(), c.flavour != "v3") << c.text.toStdString();
  }
  // Unknown tokens do not spoil a code as long as enough is recognised. Here "GCS" and "d-" are
  // known, "Q+" and "foo" are not, and all four stay in the list in their order.
  const auto mixed = parseGeekCode("GCS Q+ d- foo", GeekCodeSource::bodyLine);
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->items.size(), 4);
  ASSERT_EQ(mixed->unknownItems().size(), 2);
  EXPECT_EQ(mixed->unknownItems()[0].raw, "Q+");
}

TEST(GeekCode, Tokens) {
  struct Case {
    QString token;
    // Position matters for tokens starting with G: "G?" is a type when first, and a rating of the
    // Geek Code itself anywhere else.
    bool first;
    std::optional<GeekCategory> category;
    QString value;  // the value's text form, "" when none
    bool refuses = false;
    QStringList types = {};
    std::optional<QString> sexLetter = std::nullopt;
  };
  using C = GeekCategory;
  // A leading "!" sets refuses and is not part of the value. "/" separates alternative ratings,
  // ">" separates steps, and parentheses hold a nested value. The marks "@" and "$" come out once
  // each in a fixed order, so "$@@" becomes "@$". Levels depend on the category: "dx" is valid and
  // "sx" is not. For Unix the letter after U stays in the level, so "UL++" has the level "L++". A
  // token may have at most 120 characters: "C" with 119 plus signs parses, with 120 it does not.
  const Case cases[] = {
      {"G", true, C::type, "", false, {""}},
      {"G?", true, C::type, "", false, {"?"}},
      {"G?", false, C::geekCode, "GeekRating(?)"},
      {"G++", true, C::geekCode, "GeekRating(++)"},
      {"G", false, C::geekCode, "GeekRating()"},
      {"GCS/GM$", true, C::type, "", false, {"CS", "GM"}},
      {"!GCS", false, C::type, "", true, {"CS"}},
      {"GCS+", true, std::nullopt, ""},
      {"!d", false, C::dress, "GeekRating()", true},
      {"dpu", false, C::dress, "GeekRating(pu)"},
      {"dx", false, C::dress, "GeekRating(x)"},
      {"d+pu", false, C::dress, "GeekRating(+pu)"},
      {"sx", false, std::nullopt, ""},
      {"UL++", false, C::unix, "GeekRating(L++)"},
      {"s+:-", false, C::shape, "GeekRating(+:-)"},
      {"x+", false, C::sex, "GeekRating(+)", false, {}, "x"},
      {"y?", false, C::sex, "GeekRating(?)", false, {}, "y"},
      {"!z", false, C::sex, "GeekRating()", true, {}, "z"},
      {"tv+", false, C::television, "GeekRating(+)"},
      {"PGP++", false, C::pgp, "GeekRating(++)"},
      {"PS+", false, C::politicsSocial, "GeekRating(+)"},
      {"PE-", false, C::politicsEconomic, "GeekRating(-)"},
      {"DI+", false, C::dilbert, "GeekRating(+)"},
      {"5++", false, C::babylon5, "GeekRating(++)"},
      {"a25", false, C::age, "GeekRating(25)"},
      {"C++(+++)", false, C::computers, "GeekRating(++(GeekRating(+++)))"},
      {"C+/-", false, C::computers, "GeekRating(+)/GeekRating(-)"},
      {"C++>+++", false, C::computers, "GeekRating(++)>GeekRating(+++)"},
      {"C(+/-)>-", false, C::computers, "GeekRating((GeekRating(+)/GeekRating(-)))>GeekRating(-)"},
      {"e++@$", false, C::education, "GeekRating(++@$)"},
      {"e+$@@", false, C::education, "GeekRating(+@$)"},
      {"Q+", false, std::nullopt, ""},
      {"d+foo", false, std::nullopt, ""},
      {"hello", false, std::nullopt, ""},
      {"C" + QString(120, u'+'), false, std::nullopt, ""},
      {"C" + QString(119, u'+'), false, C::computers, "GeekRating(" + QString(119, u'+') + ")"},
  };
  for (const Case& c : cases) {
    const GeekCodeItem item = GeekCodeParser::parseToken(c.token, c.first);
    const std::string at = c.token.toStdString();
    // The raw token is kept even when no category was found, so unknown tokens can still be shown
    // as written.
    EXPECT_EQ(item.raw, c.token) << at;
    EXPECT_EQ(item.category, c.category) << at;
    EXPECT_EQ(item.value ? item.value->toString() : QString(), c.value) << at;
    EXPECT_EQ(item.refuses, c.refuses) << at;
    EXPECT_EQ(item.types, c.types) << at;
    EXPECT_EQ(item.sexLetter, c.sexLetter) << at;
  }
  EXPECT_TRUE(GeekCodeParser::parseToken("GCS$", true).typePaid());
  EXPECT_FALSE(GeekCodeParser::parseToken("GCS", true).typePaid());

  // Nesting stops at depth 4: the innermost parentheses stay in the level.
  GeekRating r = GeekCodeParser::parseRating("+(+(+(+(+(+)))))", 0);
  // The input has six plus signs. The loop peels off four ratings with the level "+", and the
  // fifth keeps the sixth as plain text, so its level is "+(+)".
  for (int depth = 0; depth < 4; ++depth) {
    EXPECT_EQ(r.level, "+");
    ASSERT_TRUE(r.nested);
    // A copy first: assigning to `r` frees the list the inner rating lives in.
    GeekRating inner = r.nested->steps[0].ratings[0];
    r = std::move(inner);
  }
  EXPECT_EQ(r.level, "+(+)");
  EXPECT_FALSE(r.nested);
  // A parenthesis left open is closed at the end of the text.
  EXPECT_EQ(GeekCodeParser::parseRating("++(+", 0).toString(), "GeekRating(++(GeekRating(+)))");
  // A ")" without a partner is ordinary text. The level here is "+)x" and the nested value is "-",
  // which explains the odd-looking string.
  EXPECT_EQ(GeekCodeParser::parseRating("+)x(-", 0).toString(), "GeekRating(+)x(GeekRating(-)))");
  // The letters x, y and z all lead to one category; the parser keeps the letter itself in
  // sexLetter.
  EXPECT_EQ(GeekCategory::sex, geekCategoryById(u"z"));
  // "G" has no category by id, because a G token can be a type or a rating and parseToken decides
  // that by position and form.
  EXPECT_FALSE(geekCategoryById(u"G"));
  EXPECT_EQ(geekCategoryId(GeekCategory::pgp), "PGP");
  EXPECT_EQ(geekCategorySection(GeekCategory::geekCode), GeekSection::entertainment);
  EXPECT_EQ(enumText(GeekCategory::relationships), "GeekCategory.relationships");
}

TEST(GeekCode, RatingTexts) {
  using C = GeekCategory;
  // Some levels are composed. In shape the part before ":" is the height and the part after it the
  // build, so "++" names only a height and ":" gives both averages. In Unix the leading letters
  // name systems and the rest is the level: "BS*+" lists three systems followed by the text for
  // "+". Digits for age are read as years. The refuses flag selects a different text, such as "no
  // experience, willing to learn" for sex "+". An unknown letter or level gives no text at all,
  // even if part of it is valid, as in "+:++++".
  const std::tuple<C, QString, bool, std::optional<QString>> cases[] = {
      {C::age, "25", false, "25 years old"},
      {C::age, "", true, "none of your business"},
      {C::age, "--", false, "20 to 24"},
      {C::age, "?", false, "immortal"},
      {C::age, "------", false, std::nullopt},
      {C::shape, "+:-", false, "a little taller than most, told to gain a few pounds"},
      {C::shape, "++", false, "basketball height"},
      {C::shape, ":", false, "average height, average build"},
      {C::shape, "+:++++", false, std::nullopt},
      {C::shape, "", true, std::nullopt},
      {C::unix, "L++", false, "Linux: eats CPU time and pokes at /etc/passwd"},
      {C::unix, "BS*+", false,
       "BSD, SunOS / Solaris, another Unix: has a Unix account and disparages VMS at every chance"},
      {C::unix, "Q+", false, std::nullopt},
      {C::unix, "L+++++", false, std::nullopt},
      {C::unix, "++++", false, "the system administrator"},
      {C::sex, "+", false, "has had real, live sex"},
      {C::sex, "+*", false, "has had real, live sex; a pervert"},
      {C::sex, "**", false, "makes perverts look like angels"},
      {C::sex, "***", false, std::nullopt},
      {C::sex, "", false, "has had sex, if solo counts"},
      {C::sex, "", true, "no sexual experience at all"},
      {C::sex, "+", true, "no experience, willing to learn"},
      {C::sex, "?", false, "none of your business"},
      {C::dress, "", true, "no clothes at all"},
      {C::dress, "pu", false, "the same clothes every day, laundry forgotten"},
      {C::television, "", true, "does not own a television"},
      {C::perl, "", true, "a paranoid admin will not install Perl"},
      {C::emacs, "---", false, "Emacs is bad, vi forever"},
      {C::usenet, "*", false, "does nothing but read news"},
      {C::housing, "!", false, "stuck living with the parents"},
      {C::relationships, "%", false, "was seeing someone, got dumped"},
      {C::computers, "--", false, "where is the ON switch?"},
      {C::computers, "?", false, "knows nothing about it"},
      {C::computers, "?", true, std::nullopt},
      {C::computers, "+++++", false, std::nullopt},
      {C::type, "", false, std::nullopt},
  };
  for (const auto& [category, level, refuses, text] : cases)
    EXPECT_EQ(geekRatingText(category, level, refuses), text)
        << enumName(category).toStdString() << " " << level.toStdString();

  // Every category's table has the levels it should, and no more.
  QStringList levels = {"", "*", "**", "!", "%", "x", "pu", "?", "!+"};
  // Adds runs of one to six signs, which makes 21 levels. The runs of six reach past the longest
  // valid age level, as "------" has no text.
  for (int n = 1; n <= 6; ++n) levels << QString(n, u'+') << QString(n, u'-');
  // Each number counts the levels from the list above that have a text of their own, so it has to
  // be changed along with the table of its category. Unix and shape, whose levels are composed,
  // are not counted here.
  const std::pair<C, int> sizes[] = {
      {C::dress, 10},
      {C::age, 11},
      {C::computers, 8},
      {C::perl, 10},
      {C::linux, 9},
      {C::emacs, 8},
      {C::web, 6},
      {C::usenet, 10},
      {C::oracle, 8},
      {C::kibo, 11},
      {C::windows, 9},
      {C::os2, 8},
      {C::mac, 5},
      {C::vms, 6},
      {C::politicsSocial, 7},
      {C::politicsEconomic, 6},
      {C::cypherpunk, 7},
      {C::pgp, 9},
      {C::startrek, 8},
      {C::babylon5, 7},
      {C::xfiles, 7},
      {C::roleplaying, 8},
      {C::television, 7},
      {C::books, 7},
      {C::dilbert, 9},
      {C::doom, 9},
      {C::geekCode, 8},
      {C::education, 9},
      {C::housing, 9},
      {C::relationships, 10},
      {C::sex, 14},
  };
  for (const auto& [category, size] : sizes) {
    int withText = 0;
    for (const QString& level : levels) {
      const auto text = geekRatingText(category, level, false);
      // "knows nothing about it" is the general answer to "?", so it is left out. A specific one,
      // such as "immortal" for age, still counts.
      if (text && *text != "knows nothing about it") ++withText;
    }
    EXPECT_EQ(withText, size) << enumName(category).toStdString();
  }
}
