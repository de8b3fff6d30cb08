// The 80-column screen: cursor, wrap, erase, colours, interning and the bounds of emission.
#include <gtest/gtest.h>

#include "core/render/ansi_screen.h"
#include "core/tests/ansi_printers.h"

using namespace lw;

namespace {
namespace ansi_screen_test {

// "~" stands for ESC. The text is read as Latin-1, so characters beyond it, such as U+1F600 below,
// are built with fromUtf16 instead.
QString screenEsc(const char* s) {
  return QString::fromLatin1(s).replace(u'~', QChar(0x1B));
}

// Replays the text once on a fresh screen. Tests that replay twice or look at the pens use
// AnsiScreen directly.
AnsiRendering screenOf(const QString& text, int maxSpans = 16384) {
  AnsiScreen screen;
  screen.replay(text);
  return screen.emitRendering(maxSpans);
}

QStringList screenRows(const AnsiRendering& r) {
  QStringList rows;
  for (const auto& line : r.lines) {
    QString s;
    for (const AnsiSpan& span : line) s += span.text;
    rows << s;
  }
  return rows;
}

QString repeated(QChar c, int n) {
  return QString(n, c);
}

}  // namespace ansi_screen_test
}  // namespace

using namespace ansi_screen_test;

TEST(AnsiScreen, CursorAndWrap) {
  struct Case {
    QString text;
    QStringList rows;
  };
  const QString a80 = repeated(u'a', 80);
  // Positions in sequences count from 1, the cells from 0. In "a", tab, "b" the tab leads to cell
  // 8; ESC[3G then goes to cell 2, so "c" lands between them with five blanks before "b". Erasing
  // to the left includes the cursor's cell: at cell 3, ESC[1K blanks four cells of "abcdef".
  const Case cases[] = {
      {a80 + "\nb", {a80, "b"}},                   // LF after column 79: no blank row
      {a80 + "b", {a80, "b"}},                     // the 81st character wraps
      {a80 + "\rb", {u'b' + repeated(u'a', 79)}},  // CR clears the pending wrap
      {screenEsc("ab~[10Ccd"), {"ab" + repeated(u' ', 10) + "cd"}},
      {screenEsc("ab~[10C"), {"ab"}},  // skipped cells are trimmed at the row end
      {screenEsc("~[99;200Hx"),
       [] {
         // Row 99 is within the screen, so 98 empty rows come before it; column 200 is clamped to
         // the last one, so 79 blanks precede the "x".
         QStringList rows(98, QString());
         rows << repeated(u' ', 79) + u'x';
         return rows;
       }()},
      {screenEsc("~[4000B~[99999999999999999999Ax"), {"x"}},  // counts are capped, not overflowed
      {screenEsc("~[5;5H~[Hx"), {"x"}},
      {screenEsc("~[0031mx"), {"x"}},
      {screenEsc("a\tb~[3Gc"), {"a c" + repeated(u' ', 5) + "b"}},
      {screenEsc("abc~[2Dx~[sy~[2;1Hz~[u!"), {"ax!", "z"}},
      {screenEsc("ab\ncd~[Ae"), {"abe", "cd"}},
      {screenEsc("abcdef\r~[3C~[1K"), {"    ef"}},
      {screenEsc("abcdef~[1;3H~[K"), {"ab"}},
      {screenEsc("abcdef~[1;3H~[2K"), {}},
      {screenEsc("ab\ncd~[1;2H~[J"), {"a"}},
      {screenEsc("ab\ncd\nef~[2;1H~[1J"), {"", " d", "ef"}},
      {screenEsc("ab\ncd~[2J"), {}},
      {screenEsc("ab~["), {"ab"}},   // an unterminated sequence ends the replay
      {screenEsc("a~Xb"), {"aXb"}},  // an ESC without "[" is skipped by itself
      {QString::fromUtf16(u"\U0001F600x"), {QString::fromUtf16(u"\U0001F600x")}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(screenRows(screenOf(c.text)), c.rows) << c.text.toStdString();
}

TEST(AnsiScreen, Colours) {
  struct Case {
    const char* text;
    // The braces give foreground, background, bold, italic, underline, blink and invisible in that
    // order; an empty {} is the default colour.
    AnsiStyle style;
  };
  // Bold turns a basic foreground into its bright form, so 1;31 and 91 share 0xFF5555 but differ
  // in the bold flag. Index 9 of the 256-colour palette is another red, 0xFF0000. Inverse swaps
  // the colours after defaults are filled in: with none set, black stands on 0xAAAAAA.
  const Case cases[] = {
      {"~[1;31mx", {0xFF5555, {}, true}},
      {"~[91mx", {0xFF5555, {}}},
      {"~[31mx", {0xAA0000, {}}},
      {"~[1;91mx", {0xFF5555, {}, true}},
      {"~[38;5;9mx", {0xFF0000, {}}},
      {"~[38;5;196mx", {0xFF0000, {}}},
      {"~[48;5;232mx", {{}, 0x080808}},
      {"~[48;2;1;2;3mx", {{}, 0x010203}},
      {"~[38;2;300;0;4mx", {}},  // no colour, and the 4 is consumed, not underline
      {"~[38;2;1;2mx", {}},      // too few components: all consumed
      {"~[38;7;1mx", {{}, {}, true}},
      {"~[38;5;256;4mx", {{}, {}, false, false, true}},  // the bad index is consumed, 4 applies
      {"~[0031mx", {}},
      {"~[31m~[mx", {}},
      {"~[7mx", {0x000000, 0xAAAAAA}},
      {"~[31;44;7mx", {0x0000AA, 0xAA0000}},
      {"~[3;4;5;8mx", {{}, {}, false, true, true, true, true}},
      {"~[1;2;22;3;23mx", {}},
      {"~[104;97mx", {0xFFFFFF, 0x5555FF}},
      {"~[31;39;44;49mx", {}},
  };
  for (const Case& c : cases) {
    const AnsiRendering r = screenOf(screenEsc(c.text));
    // ASSERT, not EXPECT, here and below: the indexing after it would run past an empty list.
    ASSERT_EQ(r.lines.size(), 1) << c.text;
    ASSERT_EQ(r.lines[0].size(), 1) << c.text;
    EXPECT_EQ(r.lines[0][0].style, c.style) << c.text;
  }
  // Invisible text shows as spaces.
  EXPECT_EQ(screenRows(screenOf(screenEsc("a~[8mbc~[28md"))), QStringList{"a  d"});
}

TEST(AnsiScreen, FullClearFillsRows) {
  // Cells cleared while a background is set take that background, so the rows are filled to 80
  // columns. Emission still ends at row 3, the lowest one written.
  const AnsiRendering r = screenOf(screenEsc("~[44m~[2J~[3;1Hx~[0my"));
  const AnsiStyle blue{{}, 0x0000AA};
  ASSERT_EQ(r.lines.size(), 3);
  EXPECT_EQ(r.lines[0], (QList<AnsiSpan>{{repeated(u' ', 80), blue}}));
  EXPECT_EQ(r.lines[1], r.lines[0]);
  // 1 + 1 + 78 cells: "y" is written after the reset and replaces one blue cell, while the cells
  // behind it keep the blue of the clear.
  EXPECT_EQ(r.lines[2], (QList<AnsiSpan>{{"x", blue}, {"y", {}}, {repeated(u' ', 78), blue}}));
  // Without a background the clear leaves rows trimmed.
  EXPECT_EQ(screenRows(screenOf(screenEsc("~[2J~[2;1Hx"))), (QStringList{"", "x"}));
}

TEST(AnsiScreen, Bounds) {
  {  // rows below 4095 are dropped
    QString text;
    for (int i = 0; i < 4100; ++i) text += u"x\n";
    const AnsiRendering r = screenOf(text);
    EXPECT_EQ(r.lines.size(), 4096);
    EXPECT_TRUE(r.rowsClipped);
    EXPECT_TRUE(r.truncated());
    // The LF after row 4096 moves below the last row, but nothing is written there, so nothing
    // counts as clipped.
    EXPECT_FALSE(screenOf(text.left(4096 * 2)).rowsClipped);
  }
  {  // 16384 pens with the default one, then the table is full and the replay stops
    QString text;
    // Starts at 1 to get 16383 different colours, which together with the default pen fill the
    // table exactly. Each "x" has a pen of its own.
    for (int i = 1; i < 16384; ++i)
      text += screenEsc("~[38;2;%1;%2;%3mx")
                  .arg(QString::number(i >> 16), QString::number((i >> 8) & 255),
                       QString::number(i & 255));
    AnsiScreen screen;
    screen.replay(text);
    EXPECT_EQ(screen.penCount(), 16384);
    // A full table is no overflow yet; that takes one more new pen, as the white below asks for.
    EXPECT_FALSE(screen.styleOverflow());
    screen.replay(screenEsc("~[38;2;255;255;255mYZ"));
    EXPECT_TRUE(screen.styleOverflow());
    // The span limit is set far above the 16383 spans expected, so that it cannot be what cuts the
    // output.
    const AnsiRendering r = screen.emitRendering(1 << 30);
    EXPECT_TRUE(r.stylesExhausted);
    EXPECT_FALSE(screenRows(r).join(QString()).contains(u'Y'));
    EXPECT_EQ(screenRows(r).join(QString()).size(), 16383);
  }
  {  // the span limit cuts at a whole row
    const QString text = screenEsc("a~[31mb\nc~[0md\ne~[31mf");
    // Each of the three rows holds two spans. A limit of 5 has room for two rows (4 spans), and
    // the third is left out whole rather than cut after "e"; 6 fits all.
    const AnsiRendering r = screenOf(text, 5);
    EXPECT_EQ(screenRows(r), (QStringList{"ab", "cd"}));
    EXPECT_TRUE(r.spansClipped);
    EXPECT_FALSE(screenOf(text, 6).spansClipped);
  }
}

TEST(AnsiScreen, TextFormsAndPalette) {
  EXPECT_EQ(AnsiStyle().toString(), "AnsiStyle(fg: default, bg: default)");
  EXPECT_EQ((AnsiStyle{0xFF5555, 0x0000AA, true, true, true, true, true}).toString(),
            "AnsiStyle(fg: #ff5555, bg: #0000aa, bold, italic, underline, blink, invisible)");
  // The colour is padded to six hex digits, so a small value is still readable as RGB.
  EXPECT_EQ((AnsiStyle{0x00000F, {}, false, false, true}).toString(),
            "AnsiStyle(fg: #00000f, bg: default, underline)");
  EXPECT_EQ((AnsiSpan{"it's", {}}).toString(),
            "AnsiSpan('it\\'s', AnsiStyle(fg: default, bg: default))");
  // From 16 on the index is 16 + 36r + 6g + b over the levels 00, 5F, 87, AF, D7, FF: 67 is 16 +
  // 36 + 12 + 3, so 5F, 87, AF. From 232 on it is a grey of 8 + 10n: 255 gives 238, or EE.
  const std::pair<int, int> palette[] = {{0, 0x000000},   {7, 0xC0C0C0},   {9, 0xFF0000},
                                         {16, 0x000000},  {17, 0x00005F},  {67, 0x5F87AF},
                                         {231, 0xFFFFFF}, {232, 0x080808}, {255, 0xEEEEEE}};
  for (auto [n, rgb] : palette) EXPECT_EQ(xterm256Colour(n), rgb) << n;
}
