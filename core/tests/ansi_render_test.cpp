// ANSI art: detection, normalisation, the glyph test, display width, reflow, rendering, quoting.
#include <gtest/gtest.h>

#include "core/render/ansi_detect.h"
#include "core/render/ansi_render.h"
#include "core/tests/ansi_printers.h"

using namespace lw;

namespace {
namespace ansi_render_test {

// "~" stands for ESC. This keeps the cases readable and avoids "\x1b" swallowing a hex digit that
// follows it; the text itself therefore cannot contain a tilde.
QString artEsc(const char* s) {
  return QString::fromUtf8(s).replace(u'~', QChar(0x1B));
}

// Joins the spans of each row and drops their styles, so that cases about layout need not spell
// out colours.
QStringList renderedRows(const AnsiRendering& r) {
  QStringList rows;
  for (const auto& line : r.lines) {
    QString s;
    for (const AnsiSpan& span : line) s += span.text;
    rows << s;
  }
  return rows;
}

}  // namespace ansi_render_test
}  // namespace

using namespace ansi_render_test;

// Just a complete sequence ending in "m" counts: cursor moves, erasing, the unterminated ESC[31
// and pipe codes do not. Up to 64 parameter characters are accepted; with 65 it is no longer taken
// as a sequence.
TEST(AnsiDetect, LooksAnsi) {
  const std::pair<QString, bool> cases[] = {
      {artEsc("~[31mred"), true},
      {artEsc("~[mreset"), true},
      {artEsc("text\x1a~[31mred"), false},  // after Ctrl-Z
      {artEsc("~[") + QString(64, u'1') + "m", true},
      {artEsc("~[") + QString(65, u'1') + "m", false},
      {artEsc("~[1;2Hx~[0K"), false},
      {artEsc("~[3:1m~[1m"), true},  // the first candidate ends, a later one counts
      {artEsc("~[31"), false},
      {"plain |05text", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(looksAnsi(text), expected) << text.toStdString();
}

TEST(AnsiDetect, Normalize) {
  struct Case {
    QString in, out;
    // `hasSgr` needs a colour sequence that is kept, so a dropped one such as ESC[38:5:1m leaves
    // it false. `positioned` tells that the cursor may leave the plain flow of the text: ESC[5;1H
    // after "ab" sets it, while ESC[H on a still empty screen and a move to the right do not.
    bool hasSgr, positioned;
  };
  // Sequences with a "?", ":" or "$", with too many parameters or with an unknown final vanish
  // whole. CR and CR LF become one LF, and other control characters such as the form feed become
  // U+FFFD, while a tab stays. A control character inside a sequence ends it there.
  const Case cases[] = {
      {artEsc("~[?25hab"), "ab", false, false},
      {artEsc("~[38:5:1mab"), "ab", false, false},
      {artEsc("~[1$mab"), "ab", false, false},
      {artEsc("~[5mab~[10C"), artEsc("~[5mab~[10C"), true, false},
      {artEsc("~[2J~[Hab"), artEsc("~[2J~[Hab"), false, false},
      {artEsc("ab~[5;1H"), artEsc("ab~[5;1H"), false, true},
      {artEsc("ab~[2J~[1;1Hc"), artEsc("ab~[2J~[1;1Hc"), false,
       false},  // the clear forgets the text
      {artEsc("ab~[1J~[1;1Hc"), artEsc("ab~[1J~[1;1Hc"), false, true},
      {artEsc("~[3Aab"), artEsc("~[3Aab"), false, true},
      {artEsc("~[sab~[u"), artEsc("~[sab~[u"), false, true},
      {artEsc("~[Kab~[1C"), artEsc("~[Kab~[1C"), false, false},
      {artEsc("~[") + QString(65, u'1') + "mab", "ab", false, false},
      {artEsc("~[5zab"), "ab", false, false},  // a final the screen does not know
      {artEsc("a\rb\r\nc\fd\te\n"), QString::fromUtf16(u"a\nb\nc\uFFFDd\te\n"), false, false},
      {artEsc("ab\x1a~[31mcd"), "ab", false, false},
      {artEsc("a~]0;title\x07"
              "b~]2;x~\\c~]9;open"),
       "abc", false, false},
      {artEsc("a~Xb~"), "ab", false, false},
      {artEsc("a~[12\x01"
              "b"),
       QString::fromUtf16(u"a\uFFFDb"), false, false},
      {artEsc("a~[12"), "a", false, false},
  };
  for (const Case& c : cases) {
    const AnsiScan scan = normalizeAnsi(c.in);
    EXPECT_EQ(scan.text, c.out) << c.in.toStdString();
    EXPECT_EQ(scan.hasSgr, c.hasSgr) << c.in.toStdString();
    EXPECT_EQ(scan.positioned, c.positioned) << c.in.toStdString();
  }
}

TEST(AnsiRender, GlyphsWidthAndReflow) {
  EXPECT_TRUE(blockGlyphHeavy(QString::fromUtf16(u"\u2588abcdefghi")));
  EXPECT_FALSE(blockGlyphHeavy(QString::fromUtf16(u"\u2588abcdefghij")));
  EXPECT_FALSE(blockGlyphHeavy("abcdefghi"));
  EXPECT_FALSE(blockGlyphHeavy(artEsc("~[31m \n  ")));
  EXPECT_TRUE(blockGlyphHeavy(artEsc("~[31m\u2591 x\nyz")));

  // The width is the column reached, not the characters counted: ESC[79C moves to column 79 and
  // "x" fills it, giving 80. A count of 0 moves by 1, and the tab after "a" goes to column 8, so
  // "b" ends at 9.
  const std::pair<QString, int> widths[] = {
      {artEsc("~[79Cx"), 80}, {artEsc("~[Cx"), 2},
      {artEsc("~[0Cx"), 2},   {"a\tb", 9},
      {artEsc("~[31mab"), 2}, {QString::fromUtf16(u"\U0001F600"), 1},
  };
  for (const auto& [line, w] : widths) EXPECT_EQ(ansiDisplayWidth(line), w) << line.toStdString();

  const QString a50(50, u'a'), b30(30, u'b'), b31(31, u'b');
  // Lines are joined while the sum fits 80 columns: 50 + 30 does, 50 + 31 = 81 does not. Colour
  // sequences take no width and stay where they were; an empty line and a final newline are kept.
  const std::pair<QString, QString> reflows[] = {
      {a50 + "\n" + b30, a50 + b30},
      {a50 + "\n" + b31, a50 + "\n" + b31},
      {artEsc("~[31m") + a50 + "\n" + artEsc("~[1m") + b30 + "\n",
       artEsc("~[31m") + a50 + artEsc("~[1m") + b30 + "\n"},
      {"ab\n   \ncd", "ab\n   cd"},  // a line of spaces starts a new row
      {"ab\n\ncd", "ab\n\ncd"},
      {artEsc("~[79Cx\ny"), artEsc("~[79Cx\ny")},
  };
  for (const auto& [in, out] : reflows) EXPECT_EQ(reflowAnsiArt(in), out) << in.toStdString();
}

TEST(AnsiRender, Rendering) {
  {  // pipe codes inside art become colours, unless pipe codes are off
    const QString art = artEsc("~[0m|CL |09Hi\n");
    const AnsiRendering r = renderAnsi(art, true);
    ASSERT_EQ(r.lines.size(), 1);
    EXPECT_EQ(r.lines[0], (QList<AnsiSpan>{{" ", {}}, {"Hi", {0x5555FF, {}, true}}}));
    // With pipe codes off |09 stays as text, but |CL is removed all the same.
    EXPECT_EQ(renderedRows(renderAnsi(art, false)), QStringList{" |09Hi"});
    // The last argument limits how many pipe codes are translated: the first two |09 become
    // colours, the third is left as text.
    EXPECT_EQ(renderedRows(renderAnsi(artEsc("~[0m|09a\n|09b\n|09c"), true, 16384, 2)),
              (QStringList{"a", "b", "|09c"}));
  }
  {  // broken block art is rejoined; positioned art is not
    // 50 + 30 glyphs fill exactly one row of 80, so the two lines may be rejoined.
    const QString glyphs = QString(50, QChar(0x2588)), more = QString(30, QChar(0x2591));
    EXPECT_EQ(renderedRows(renderAnsi(artEsc("~[31m") + glyphs + "\n" + more, true)),
              QStringList{glyphs + more});
    EXPECT_EQ(renderAnsi(artEsc("~[31mx~[2A") + glyphs + "\n" + more, true).lines.size(), 2);
  }
  {  // only the first 1,048,576 units are rendered
    // "abc" and each ESC[C are 3 units long, so the text grows to 1,048,575 units, and the "x"
    // then lands on the last unit that is still rendered.
    QString text = "abc";
    while (text.size() + 3 <= kAnsiInputLimit - 1) text += artEsc("~[C");
    text += u'x';
    ASSERT_EQ(text.size(), kAnsiInputLimit);
    EXPECT_FALSE(renderAnsi(text, true).truncated());
    // Put right behind the limit: if this were replayed, ESC[H would go home and "Z" would
    // overwrite the "a" of the expected row.
    text += artEsc("~[HZ");
    text += QString(2000000 - text.size(), u'y');
    const AnsiRendering r = renderAnsi(text, true);
    EXPECT_TRUE(r.inputTruncated);
    EXPECT_TRUE(r.truncated());
    // The many moves to the right stop at column 79, hence 3 + 76 + 1 = 80 characters.
    EXPECT_EQ(renderedRows(r), QStringList{"abc" + QString(76, u' ') + "x"});
  }
}

TEST(AnsiRender, PlainTextForQuote) {
  // Spaces at row ends are trimmed and the blank rows at the end shrink to one newline, yet a text
  // that ends without a newline gets none. Invisible text is quoted as spaces, so "secret" leaves
  // six.
  const std::pair<QString, QString> cases[] = {
      {artEsc("~[31mred~[0m  \r\n~[1mline2  \n\n"), "red\nline2\n"},
      {artEsc("~[31mno newline"), "no newline"},
      {artEsc("~[31mx\r"), "x\n"},
      {"plain |05text\r\n", "plain |05text\r\n"},  // no colour sequence: unchanged
      {artEsc("~[8msecret~[0m!"), "      !"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ansiPlainTextForQuote(in, true), out) << in.toStdString();

  // The colour sequence is needed: without one the text would come back unchanged and the row
  // limit would not apply.
  QString tall = artEsc("~[31m");
  for (int i = 0; i < 4200; ++i) tall += u"row\n";
  const QStringList lines = ansiPlainTextForQuote(tall, true).split(u'\n');
  ASSERT_EQ(lines.size(), 4098);  // 4096 rows, the clip line, the final newline
  EXPECT_EQ(lines[4095], "row");
  EXPECT_EQ(lines[4096], "[ANSI art clipped]");
  EXPECT_EQ(lines[4097], "");
}
