// Draft edits (reflow, removing lines) and reply subjects.
#include <gtest/gtest.h>

#include "core/compose/draft_edits.h"

using namespace lw;

// In numeric mode a recognised prefix needs a space after its colon, so "Re:Hello" counts as plain
// text and gains a new "Re: " in front. A counter goes up by one until it reaches
// 9223372036854775807, the largest signed 64-bit value; from there on the subject is trimmed but
// its number stays. Strip mode removes a whole run of prefixes, bracketed counters included, yet
// leaves a "Re:" that follows other text.
TEST(ReplySubjects, ModesTable) {
  struct Case {
    ReplyReMode mode;
    QString subject;
    QString want;
  };
  const Case cases[] = {
      {ReplyReMode::numeric, "Hello", "Re: Hello"},
      {ReplyReMode::numeric, "Re: Hello", "Re^2: Hello"},
      {ReplyReMode::numeric, "  RE: Hello ", "Re^2: Hello"},
      {ReplyReMode::numeric, "re^2: Hello", "Re^3: Hello"},
      {ReplyReMode::numeric, "Re^9: x", "Re^10: x"},
      {ReplyReMode::numeric, "Re^0: x", "Re^1: x"},
      {ReplyReMode::numeric, "Re:Hello", "Re: Re:Hello"},
      {ReplyReMode::numeric, "Re^2:x", "Re: Re^2:x"},
      {ReplyReMode::numeric, "Re^: x", "Re: Re^: x"},
      {ReplyReMode::numeric, " Re^12345678901234567890: x ", "Re^12345678901234567890: x"},
      {ReplyReMode::numeric, "Re^9223372036854775807: x", "Re^9223372036854775807: x"},
      {ReplyReMode::numeric, "Re^9223372036854775806: x", "Re^9223372036854775807: x"},
      {ReplyReMode::plain, "re: x", "re: x"},
      {ReplyReMode::plain, "Re:x", "Re:x"},
      {ReplyReMode::plain, "  x  ", "Re: x"},
      {ReplyReMode::strip, "Re: Re^2: RE[3]: x", "x"},
      {ReplyReMode::strip, "Re : x", "x"},
      {ReplyReMode::strip, "Regards", "Regards"},
      {ReplyReMode::strip, "Re:", ""},
      {ReplyReMode::strip, "Re:" + QString(100, ' ') + "re[123456789012]:\tRE: x", "x"},
      {ReplyReMode::strip, "  x: Re: y", "x: Re: y"},
      {ReplyReMode::off, " x ", " x "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(applyReplyRe(c.subject, c.mode), c.want)
        << name(c.mode).toStdString() << " " << c.subject.toStdString();
  // Names match by exact case; an unknown one gives an empty result, not a default mode.
  EXPECT_EQ(replyReModeFromName("numeric"), ReplyReMode::numeric);
  EXPECT_FALSE(replyReModeFromName("Numeric"));
}

TEST(DraftEdits, ReflowOwnParagraph) {
  EXPECT_FALSE(reflowOwnParagraph("a\n\nb", 2, 72));         // the caret on an empty line
  EXPECT_FALSE(reflowOwnParagraph("x\n\n> q\n> r", 5, 72));  // a quoted paragraph
  EXPECT_FALSE(reflowOwnParagraph("one two\nthree", 1, 7));  // already wrapped that way
  const auto joined = reflowOwnParagraph("a b\nc", 1, 72);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->first, "a b c");
  // The caret goes to the end of the reflowed paragraph wherever it stood in it: 1 becomes 5, the
  // length of "a b c".
  EXPECT_EQ(joined->second, 5);
  // A quote glued under own text is not counted as quoted: it joins the paragraph.
  const auto glued = reflowOwnParagraph("intro\n\nown\n> glued\n\nnext", 8, 72);
  ASSERT_TRUE(glued);
  EXPECT_EQ(glued->first, "intro\n\nown > glued\n\nnext");
  // 7 characters before the paragraph plus 11 in "own > glued" make 18.
  EXPECT_EQ(glued->second, 18);
  // CR LF in, LF out, the caret mapped.
  const auto crlf = reflowOwnParagraph("x\r\n\r\n  a\r\n b  \r\n\r\ny", 6, 72);
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->first, "x\n\na b\n\ny");
  EXPECT_EQ(crlf->second, 6);
}

TEST(DraftEdits, RemoveLines) {
  struct Case {
    QString text;
    qsizetype a, b;
    QString want;
    qsizetype caret;
  };
  // Offsets may come in either order and are clamped to the text, so 9 and -4 select all of a
  // 7-character draft. Removing the last line also drops the break before it, which puts the caret
  // at the end of what is left.
  const Case cases[] =
      {
          {"a\nb\nc", 2, 2, "a\nc", 2},  {"a\nb\nc", 5, 5, "a\nb", 3},
          {"a\nb\nc", 4, 4, "a\nb", 3},  {"only", 2, 2, "", 0},
          {"a\nb\nc", 4, 1, "c", 0},  // a selection ending at a line start does not take that line
          {"a\nb\nc", 1, 5, "", 0},      {"a\r\nb\r\nc", 3, 3, "a\nc", 2},
          {"a\r\nb\r\nc", 9, -4, "", 0},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto [caret, text] = removeLines(c.text, c.a, c.b);
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(caret, c.caret);
  }
  // Offset 2 lies between CR and LF and maps to 1, the same as the offset before the CR. The 99 is
  // clamped to the new length, 5.
  const auto [offsets, lf] = normalizeLineBreaks("a\r\nb\rc", {0, 1, 2, 3, 4, 5, 6, 99});
  EXPECT_EQ(lf, "a\nb\nc");
  EXPECT_EQ(offsets, (QList<qsizetype>{0, 1, 1, 2, 3, 4, 5, 5}));
}
