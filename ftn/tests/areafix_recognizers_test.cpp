/*
 * Tests the reading of single lines, the level below whole replies. The big table hands one raw
 * line to one named recognizer kind and compares the entry, or the refusal, with a short string,
 * so each shape is checked apart from the others. The second test lets a dialect try its kinds in
 * order and checks which of them claims a line that several could read. The last one covers the
 * small predicates and strippers for tags, addresses, dot fill and bracket statuses. Dialect
 * settings come from the registry's ParserConfig objects, read through const references.
 */
#include <gtest/gtest.h>

#include "ftn/areafix_dialects/areafix_dialect.h"

namespace lw {
namespace {
namespace areafix_recognizers_test {

using areafix::ListingSection;
using areafix::ParserConfig;

// As the lookup result is dereferenced at once, the name has to be a registered dialect.
const ParserConfig& config(const char* dialect) {
  return AreafixDialectRegistry::builtin()[QString::fromUtf8(dialect)]->parserConfig();
}

// Tells a refusal from an empty detail: "none" means no entry, while a string ending in a bar
// means an entry without a detail.
QString show(const std::optional<AreafixEntry>& e) {
  if (!e) return u"none"_qs;
  return e->area() + u'|' + valueName(e->status()) + u'|' + e->detail();
}

struct Row {
  const char* dialect;
  const char* kind;
  QString raw;
  const char* expected;  // "TAG|status|detail" or "none"
  // This can change the status of the same line: " xxM-  AREA.THREE" is rejected without it and
  // subscribed with it, and an mbse row with blank flags goes from available to subscribed.
  bool ownListing = false;
  // The status that the result heading above a section lends to its rows. Without it section_row
  // refuses even a well-formed row.
  std::optional<AreafixAreaStatus> resultStatus = std::nullopt;
  // Decides whether a section is passed at all; bbbs_row reads nothing outside one.
  bool inSection = false;
};

// leftJustified does not cut a longer string, so a tag over the width would push the columns
// behind it to the right.
QString pad(const QString& s, int width) {
  return s.leftJustified(width, u' ');
}

// Spacing decides many of these rows. In the generic dialect a Husky tag starts after five
// characters: a star and four blanks match, a star and three do not. The older form in hpt-husky
// has the tag after three. A Soaron row needs two blanks between its four flags and the tag, and
// allows nothing behind the tag.
TEST(AreafixRecognizers, EachKindReadsItsShape) {
  // Handed to the section_row cases, as the heading of a listing of linked areas would do.
  const auto S = AreafixAreaStatus::subscribed;
  const QString desc33 = u"Thirty-three characters of text.!"_qs;  // 33 characters
  // The CrashMail row is built as 1 flag, 28 for the tag, 2 blanks, these 33 characters and then
  // the traffic figure. A text of any other length would move the figure out of its column, so the
  // test stops here if the count is off.
  ASSERT_EQ(desc33.size(), 33);
  // A row expecting "none" marks where a kind has to let go. A gecho sentence needs a full address
  // in front, so "2:345" is not enough, and mbse's "not found" needs its period. Glyph meanings
  // belong to the dialect: a plus is subscribed in generic but available in chaosfix. A CrashMail
  // tag may stand alone when it overruns 28 columns, as the one with 34 characters does, while
  // "SHORT" may not. verdict_first leaves the status unknown and keeps the verdict as the detail,
  // so turning it into a status is not its job.
  const QList<Row> rows{
      // Husky, four flag columns and the older two-column form.
      {"generic", "husky_flag_column", u"*    FIDO.TEST   Test area"_qs,
       "FIDO.TEST|subscribed|Test area"},
      {"generic", "husky_flag_column", u"     R20.SYSOP ... Sysops"_qs,
       "R20.SYSOP|available|Sysops"},
      {"generic", "husky_flag_column", u" SRM FIDO.TEST x"_qs, "FIDO.TEST|available|x"},
      {"generic", "husky_flag_column", u"*   FIDO.TEST"_qs, "none"},
      {"generic", "husky_flag_column", u"* X  FIDO.TEST"_qs, "none"},
      {"generic", "husky_flag_column", u"*  FIDO.TEST desc"_qs, "none"},
      {"hpt-husky", "husky_flag_column", u"*  FIDO.TEST desc"_qs, "FIDO.TEST|subscribed|desc"},
      {"hpt-husky", "husky_flag_column", u" W FIDO.TEST desc"_qs, "FIDO.TEST|available|desc"},
      {"hpt-husky", "husky_flag_column", u"   FIDO.TEST"_qs, "FIDO.TEST|available|"},
      {"hpt-husky", "husky_flag_column", u"   FIDO.TEST desc"_qs, "none"},
      {"hpt-husky", "husky_flag_column", u"* FIDO.TEST desc"_qs, "none"},
      // Soaron flags.
      {"generic", "soaron_flag_column", u" xxM-  AREA.THREE"_qs, "AREA.THREE|rejected|"},
      {"generic", "soaron_flag_column", u" xxM-  AREA.THREE"_qs, "AREA.THREE|subscribed|", true},
      {"generic", "soaron_flag_column", u" -W-P  AREA.FOUR"_qs, "AREA.FOUR|available|"},
      {"generic", "soaron_flag_column", u" RWMP  AREA.FIVE"_qs, "AREA.FIVE|subscribed|"},
      {"generic", "soaron_flag_column", u" xxM-  AREA.THREE extra"_qs, "none"},
      {"generic", "soaron_flag_column", u" xxM- AREA.THREE"_qs, "none"},
      // Sentence verdicts: gecho lead addresses, mbse and soaron wording.
      {"gecho", "sentence_verdict", u"2:345/6 is already connected to AREA.ONE"_qs,
       "AREA.ONE|subscribed|"},
      {"gecho", "sentence_verdict", u"2:345/6.7@fidonet   is not connected to AREA.ONE"_qs,
       "AREA.ONE|available|"},
      {"gecho", "sentence_verdict", u"is already connected to AREA.ONE"_qs, "none"},
      {"gecho", "sentence_verdict", u"2:345 is already connected to AREA.ONE"_qs, "none"},
      {"gecho", "sentence_verdict", u"Area NO.SUCH not found"_qs, "NO.SUCH|rejected|"},
      {"mbse", "sentence_verdict", u"- Connected echo area AREA.ONE using AKA 2:1/1"_qs,
       "AREA.ONE|subscribed|"},
      {"mbse", "sentence_verdict", u"- Disconnected echo area AREA.ONE"_qs, "AREA.ONE|available|"},
      {"mbse", "sentence_verdict", u"* Area AREA.X not found."_qs, "AREA.X|rejected|"},
      {"mbse", "sentence_verdict", u"* Area AREA.X not found"_qs, "none"},
      {"mbse", "sentence_verdict", u"- Rescan area AREA.ONE, 25 messages"_qs,
       "AREA.ONE|subscribed|"},
      {"soaron", "sentence_verdict",
       u"\u042d\u0445\u0430 RU.TEST \u0443\u0441\u043f\u0435\u0448\u043d\u043e \u043f\u043e\u0434\u043f\u0438\u0441\u0430\u043d\u0430"_qs,
       "RU.TEST|subscribed|"},
      {"soaron", "sentence_verdict",
       u"\u042d\u0445\u0430 RU.TEST \u043d\u0435 \u043d\u0430\u0439\u0434\u0435\u043d\u0430"_qs,
       "RU.TEST|rejected|"},
      {"partoss", "sentence_verdict", u"Area FIDO.TEST added"_qs, "FIDO.TEST|subscribed|"},
      {"generic", "sentence_verdict", u"Area FIDO.TEST added"_qs, "none"},
      // Fidogate rows.
      {"generic", "fidogate_colon", u"* AREA.ONE: Desc"_qs, "AREA.ONE|subscribed|Desc"},
      {"generic", "fidogate_colon", u"P R AREA.ONE...: Desc"_qs, "AREA.ONE|subscribed|Desc"},
      {"generic", "fidogate_colon", u"- AREA.TWO: x y"_qs, "AREA.TWO|available|x y"},
      {"generic", "fidogate_colon", u"AREA.TWO:"_qs, "AREA.TWO|available|"},
      {"generic", "fidogate_colon", u"2:345/6: connected"_qs, "none"},
      {"generic", "fidogate_colon", u"X AREA: y"_qs, "none"},
      // Flag words and partoss rows.
      {"generic", "flag_word", u"*RW AREA.ONE desc"_qs, "AREA.ONE|subscribed|desc"},
      {"generic", "flag_word", u"-- AREA.TWO... ..... [unlinked] text"_qs,
       "AREA.TWO|available|text"},
      {"generic", "flag_word", u"rw AREA.ONE"_qs, "none"},
      {"generic", "partoss", u"AREA.ONE [Group] desc"_qs, "AREA.ONE|unknown|desc"},
      {"generic", "partoss", u"AREA.ONE Passive [G] desc"_qs, "AREA.ONE|subscribed|desc"},
      {"generic", "partoss", u"AREA.ONE [unlinked] x"_qs, "none"},
      {"generic", "partoss", u"AREA.ONE passive x"_qs, "none"},
      // Glyphs, alone or glued to the tag, with bracket statuses.
      {"generic", "glyph", u"+ AREA.ONE Some description"_qs,
       "AREA.ONE|subscribed|Some description"},
      {"generic", "glyph", u"+AREA.ONE First"_qs, "AREA.ONE|subscribed|First"},
      {"generic", "glyph", u"! AREA.TWO"_qs, "AREA.TWO|rejected|"},
      {"generic", "glyph", u"~ AREA.TWO. .... [] x"_qs, "AREA.TWO|available|x"},
      {"generic", "glyph", u"+"_qs, "none"},
      {"generic", "glyph", u"# AREA.TWO"_qs, "none"},
      {"chaosfix", "glyph", u"+ AREA.ONE"_qs, "AREA.ONE|available|"},
      // Verdict first and bare tags.
      {"generic", "verdict_first", u"already linked AREA.ONE"_qs,
       "AREA.ONE|unknown|already linked"},
      {"generic", "verdict_first", u"Not found.. AREA.ONE"_qs, "AREA.ONE|unknown|Not found.."},
      {"generic", "verdict_first", u"not here AREA.ONE"_qs, "none"},
      {"generic", "verdict_first", u"linked 2:345/6"_qs, "none"},
      {"generic", "bare_tag", u"AREA.ONE [unlinked] description"_qs,
       "AREA.ONE|available|description"},
      {"generic", "bare_tag", u"AREA.TWO [active] text"_qs, "AREA.TWO|unknown|text"},
      {"generic", "bare_tag", u"area.three... ... Dotted"_qs, "AREA.THREE|unknown|Dotted"},
      {"generic", "bare_tag", u"12345 areas"_qs, "none"},
      {"generic", "bare_tag", u"2:345/6 areas"_qs, "none"},
      // FMail columns.
      {"fmail", "fmail_column", u"* AREA.ONE  Description"_qs, "AREA.ONE|subscribed|Description"},
      {"fmail", "fmail_column", u"AREA.ONE .......... Dotted"_qs, "AREA.ONE|unknown|Dotted"},
      {"fmail", "fmail_column", u"AREA.ONE Desc"_qs, "none"},
      {"fmail", "fmail_column", u"AREA.ONE   :x"_qs, "none"},
      {"fmail", "fmail_column", u"AREA.ONE"_qs, "none"},
      {"fmail", "fmail_column", u"AREA.ONE  \t"_qs, "AREA.ONE|unknown|", true},
      {"fmail", "fmail_column", u"  AREA.ONE"_qs, "AREA.ONE|available|"},
      {"fmail", "fmail_column", u"# AREA.ONE"_qs, "none"},
      {"fmail", "fmail_column", u" AREA.ONE"_qs, "none"},
      // MBSE flag columns.
      {"mbse", "mbse_flag_column", u"SR   AREA.ONE  First"_qs, "AREA.ONE|subscribed|First"},
      {"mbse", "mbse_flag_column", u"     AREA.TWO"_qs, "AREA.TWO|available|"},
      {"mbse", "mbse_flag_column", u"     AREA.TWO"_qs, "AREA.TWO|subscribed|", true},
      {"mbse", "mbse_flag_column", u"  P  AREA.TWO"_qs, "AREA.TWO|available|"},
      {"mbse", "mbse_flag_column", u"X    AREA.TWO"_qs, "none"},
      // Block-grammar rows.
      {"mystic", "section_row", u"  AREA.ONE  First area"_qs, "AREA.ONE|subscribed|First area",
       false, S},
      {"mystic", "section_row", u"  AREA.ONE"_qs, "none"},
      {"mystic", "section_row", u" AREA.ONE"_qs, "none", false, S},
      {"mystic", "section_row", u"  \tAREA.ONE"_qs, "none", false, S},
      // CrashMail columns.
      {"crashmail", "crashmail_column",
       u'*' + pad(u"AREA.ONE"_qs, 28) + u"  "_qs + desc33 + u"  1.5"_qs,
       "AREA.ONE|subscribed|Thirty-three characters of text.!"},
      {"crashmail", "crashmail_column", u' ' + pad(u"AREA.ONE"_qs, 28) + u"  Short one  "_qs,
       "AREA.ONE|unknown|Short one"},
      {"crashmail", "crashmail_column", u'=' + pad(u"AREA,R=30"_qs, 28) + u"  Desc"_qs,
       "AREA|subscribed|Desc"},
      {"crashmail", "crashmail_column", u'*' + u"A.VERY.LONG.AREA.TAG.OVER.28.CHARS"_qs,
       "A.VERY.LONG.AREA.TAG.OVER.28.CHARS|subscribed|"},
      {"crashmail", "crashmail_column", u'*' + pad(u"AREA.ONE"_qs, 28) + u" x"_qs, "none"},
      {"crashmail", "crashmail_column", u'#' + pad(u"AREA.ONE"_qs, 28) + u"  x"_qs, "none"},
      {"crashmail", "crashmail_column", u'*' + u"SHORT"_qs, "none"},
      // BBBS rows, only inside a listing section.
      {"bbbs", "bbbs_row", u"+AREA.ONE (A) \"Area one\""_qs, "AREA.ONE|subscribed|Area one", false,
       std::nullopt, true},
      {"bbbs", "bbbs_row", u" AREA.TWO (B) Two"_qs, "AREA.TWO|available|Two", false, std::nullopt,
       true},
      {"bbbs", "bbbs_row", u"+AREA.ONE (A) \"Area one\""_qs, "none"},
      {"bbbs", "bbbs_row", u"+AREA.ONE A Area one"_qs, "none", false, std::nullopt, true},
      // BeeMail group rows.
      {"beemail", "group_glyph_row", u"+ A AREA.ONE Desc"_qs, "AREA.ONE|subscribed|Desc"},
      {"beemail", "group_glyph_row", u"A AREA.TWO Desc two"_qs, "AREA.TWO|unknown|Desc two"},
      {"beemail", "group_glyph_row", u"# A AREA.THREE x"_qs, "none"},
      {"beemail", "group_glyph_row", u"AB AREA.THREE x"_qs, "none"},
  };
  // One section serves all rows that ask for it. It is declared outside the loop because its
  // address is passed into the calls.
  const ListingSection section{u"areas"_qs, false};
  for (const Row& row : rows) {
    // The brackets make leading and trailing blanks visible in a failure message, and those often
    // decide the case.
    SCOPED_TRACE((QString::fromUtf8(row.dialect) + u' ' + QString::fromUtf8(row.kind) + u" ["_qs +
                  row.raw + u']')
                     .toStdString());
    const ParserConfig& c = config(row.dialect);
    // Both forms are passed on: trimming loses the leading blanks, and for the column kinds these
    // are flags. "     AREA.TWO" in mbse is available just because its flag columns are blank.
    const QString text = row.raw.trimmed();
    // With a single kind asked for, "none" means that this kind refuses the line, not that the
    // dialect cannot read it.
    EXPECT_EQ(show(c.recognizeAs(QString::fromUtf8(row.kind), row.raw, text, row.ownListing,
                                 row.resultStatus, row.inSection ? &section : nullptr)),
              QString::fromUtf8(row.expected));
  }
}

TEST(AreafixRecognizers, LadderOrderAndListingRule) {
  // Varies the listing flag alone. The line is taken as outside an own listing, without a result
  // status and without a section.
  const auto recognize = [](const char* dialect, const QString& line, bool listing) {
    const auto r =
        config(dialect).recognize(line, line.trimmed(), false, listing, std::nullopt, nullptr);
    // The kind is printed in front of the entry, so the right entry from the wrong recognizer
    // fails as well.
    return r ? r->kind + u':' + show(r->entry) : u"none"_qs;
  };
  // The same line is read in two ways. Outside a listing the verdict comes first and AREA.ONE is
  // the area.
  EXPECT_EQ(recognize("generic", u"already linked AREA.ONE"_qs, false),
            u"verdict_first:AREA.ONE|unknown|already linked");
  // Inside a listing verdict_first does not apply, so the line falls through to bare_tag and its
  // first word becomes the tag. The caller's listing flag therefore decides which area is
  // reported.
  EXPECT_EQ(recognize("generic", u"already linked AREA.ONE"_qs, true),
            u"bare_tag:ALREADY|unknown|linked AREA.ONE");
  // Without the address in front the sentence kind refuses, and bare_tag takes IS for the tag. The
  // next check adds the address and the sentence wins.
  EXPECT_EQ(recognize("gecho", u"is already connected to AREA.ONE"_qs, false),
            u"bare_tag:IS|unknown|already connected to AREA.ONE");
  EXPECT_EQ(recognize("gecho", u"2:345/6 is already connected to AREA.ONE"_qs, false),
            u"sentence_verdict:AREA.ONE|subscribed|");
  // Husky rows win over the glyph reading of the same line.
  EXPECT_EQ(recognize("generic", u"*    FIDO.TEST   Test"_qs, true),
            u"husky_flag_column:FIDO.TEST|subscribed|Test");
  // A plus, one blank and a tag make a generic glyph row, but no kind that crashmail tries accepts
  // it.
  EXPECT_EQ(recognize("crashmail", u"+ AREA.ONE desc"_qs, true), u"none");
  // Besides the entry, the match returns the rule that fired, and its rescan mark is what sets
  // this sentence apart from a plain subscription. The closing period must not end up in the tag.
  const auto m = config("mbse").matchSentenceVerdict(u"- Rescan area AREA.ONE."_qs);
  // Has to be an ASSERT, since the lines below dereference the optional.
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->second.rescan);
  EXPECT_EQ(m->first.area(), u"AREA.ONE");
}

TEST(AreafixRecognizers, Shapes) {
  using namespace areafix;
  // A Husky tag may start with a letter, a digit or a dollar sign, and from the second character
  // on also takes marks such as "!" and "#".
  for (const char* yes : {"AB", "$TAG", "9X", "R20.SYSOP", "A!b\"#"})
    EXPECT_TRUE(isHuskyTag(QString::fromUtf8(yes))) << yes;
  // Refused are a single character, a leading dash or dot, a blank inside and a first letter
  // outside ASCII; the escaped bytes are the UTF-8 form of such a letter.
  for (const char* no : {"A", "-AB", ".AB", "A B", "\xc3\xa4x"})
    EXPECT_FALSE(isHuskyTag(QString::fromUtf8(no))) << no;
  // The length limit is inclusive: 60 characters pass and 61 do not.
  EXPECT_TRUE(isHuskyTag(QString(60, u'A')));
  EXPECT_FALSE(isHuskyTag(QString(61, u'A')));
  for (const char* yes : {"AREA.ONE", "a_b-c", "X!Y"})
    EXPECT_TRUE(isBareTagShape(QString::fromUtf8(yes))) << yes;
  // Plain numbers and addresses are refused so that lines such as "12345 areas" or "2:345/6 areas"
  // do not turn into entries.
  for (const char* no : {"", "123", "2:345/6", "2:345/6@fidonet", "!AB", "A"})
    EXPECT_FALSE(isBareTagShape(QString::fromUtf8(no))) << no;
  EXPECT_TRUE(isTagShape(u"AB.C-D_E"));
  // This shape is narrower than the bare tag, which accepts "X!Y".
  EXPECT_FALSE(isTagShape(u"AB!"));
  EXPECT_TRUE(looksLikeFtnAddress(u"2:345/6.7@fido"));
  // Zone, net and node each need a digit, so one missing or lettered part is enough to fail.
  EXPECT_FALSE(looksLikeFtnAddress(u":345/6"));
  EXPECT_FALSE(looksLikeFtnAddress(u"2:/6"));
  EXPECT_FALSE(looksLikeFtnAddress(u"2:345/x"));
  EXPECT_TRUE(isFtnAddressToken(u"2:345/6"));
  EXPECT_TRUE(isFtnAddressToken(u"2:345/6.7@fidonet"));
  // The whole token has to be an address: a dangling dot or colon, a missing node or a second
  // point number is refused.
  for (const char16_t* no : {u"2:345", u"2:345/6.", u"2:345/6:", u":1/2", u"2:3/4.5.6"})
    EXPECT_FALSE(isFtnAddressToken(no));
  // The traffic figure is either a single question mark or digits with at most one point between
  // them. A comma does not count as a decimal mark.
  for (const char16_t* yes : {u"?", u"0", u"1.5", u"123"}) EXPECT_TRUE(isKBWeekToken(yes));
  for (const char16_t* no : {u"", u".5", u"5.", u"1.2.3", u"1,5", u"??"})
    EXPECT_FALSE(isKBWeekToken(no));
  EXPECT_EQ(stripDotFill(u"..... Description"), u"Description");
  EXPECT_EQ(stripDotFill(u" \t... .. x"), u"x");
  // Dots are fill when a blank or the end of the text follows. Glued to a word they belong to it
  // and stay.
  EXPECT_EQ(stripDotFill(u"...more"), u"...more");
  EXPECT_EQ(stripDotFill(u"...."), u"");
  EXPECT_EQ(stripTrailingDots(u"AREA..."), u"AREA");
  // An option is cut off together with its comma when it has a known letter and an equals sign. A
  // blank after the comma and a small letter are accepted; "X=1" and a bare "R" stay part of the
  // tag.
  EXPECT_EQ(stripFSC0057Option(u"AREA,R=30"_qs), u"AREA");
  EXPECT_EQ(stripFSC0057Option(u"AREA, s=2"_qs), u"AREA");
  EXPECT_EQ(stripFSC0057Option(u"AREA,X=1"_qs), u"AREA,X=1");
  EXPECT_EQ(stripFSC0057Option(u"AREA,R"_qs), u"AREA,R");
  EXPECT_TRUE(isBracketGroup(u"()"));
  EXPECT_TRUE(isBracketGroup(u"{x}"));
  EXPECT_FALSE(isBracketGroup(u"[x)"));
  const ParserConfig& g = config("generic");
  EXPECT_TRUE(g.isBracketStatusToken(u"[Unlinked]"_qs));
  EXPECT_TRUE(g.isBracketStatusToken(u"( )"_qs) == false);
  // A status already known wins over the bracket, but the bracket is still taken out of the text.
  // It leaves one blank in its place, hence three between x and y.
  EXPECT_EQ(g.refineStatus(AreafixAreaStatus::subscribed, u"x [unlinked] y"_qs),
            std::pair(AreafixAreaStatus::subscribed, u"x   y"_qs));
  // With an unknown status the bracket decides, blanks inside it are ignored, and the dot fill
  // goes as well.
  EXPECT_EQ(g.refineStatus(AreafixAreaStatus::unknown, u".. [ Subscribed ]"_qs),
            std::pair(AreafixAreaStatus::subscribed, u""_qs));
  // A bracket holding some other word is ordinary text and stays where it is.
  EXPECT_EQ(g.refineStatus(AreafixAreaStatus::unknown, u"[other] text"_qs),
            std::pair(AreafixAreaStatus::unknown, u"[other] text"_qs));
}

}  // namespace areafix_recognizers_test
}  // namespace
}  // namespace lw
