// Body layout: paragraphs, preformatted blocks and blank lines of hard-wrapped bodies.
#include <gtest/gtest.h>
#include <random>

#include "core/render/body_layout.h"
#include "core/uue/uue_codec.h"

using namespace lw;

namespace {

// A compact picture of a layout: "P2" a paragraph of two lines, "F1" a preformatted line, "B".
std::string describeLayout(const BodyLayout& blocks) {
  QStringList out;
  for (const auto& b : blocks) {
    if (b->as<ParagraphBlock>())
      out << "P" + QString::number(b->wireLines().size());
    else if (b->as<PreformattedBlock>())
      out << "F" + QString::number(b->wireLines().size());
    else
      out << "B";
  }
  return out.join(' ').toStdString();
}

// Words up to exactly `width` code points after `prefix`, ending in a letter, single-spaced.
QString layoutLineOf(int width, const QString& prefix = {}, const QString& first = "lorem") {
  // The width covers the prefix too: 48 with "AB> " leaves 44 for the words. A cut that lands on a
  // space gets an x there, because a trailing space would not count towards the width. At width
  // 12, "lorem ipsum dolor" is cut after the second space and becomes "lorem ipsumx".
  QString s = prefix + first;
  const char* words[] = {"ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
  for (int i = 0; s.size() < width; ++i) s += QStringLiteral(" ") + words[i % 7];
  s.truncate(width);
  while (s.endsWith(' ')) s[s.size() - 1] = 'x';
  return s;
}

QStringList repeatLine(int count, const QString& line) {
  return QStringList(count, line);
}

}  // namespace

TEST(BodyLayout, WrapColumnEstimate) {
  auto widths = [](std::initializer_list<int> ws) {
    QStringList lines;
    for (int w : ws) lines << layoutLineOf(w) + "   ";  // trailing spaces never count
    return lines;
  };
  // Two 70s against two 72s give 72, three 70s beat one 72, and a single 45 beats three 39s. With
  // no width above 39, or no lines at all, the answer is 72.
  EXPECT_EQ(estimateWrapColumn(widths({70, 70, 72, 72})), 72);
  EXPECT_EQ(estimateWrapColumn(widths({70, 70, 70, 72})), 70);
  EXPECT_EQ(estimateWrapColumn(widths({39, 39, 39, 45})), 45);
  EXPECT_EQ(estimateWrapColumn(widths({39, 39, 20})), 72);
  EXPECT_EQ(estimateWrapColumn({}), 72);
  // A surrogate pair counts as one code point.
  const QString pair = QString::fromUcs4(U"\U0001F600", 1);
  EXPECT_EQ(
      estimateWrapColumn({layoutLineOf(44) + pair, layoutLineOf(44) + pair, layoutLineOf(46)}), 45);
}

TEST(BodyLayout, SmallBodies) {
  // An empty body still yields one blank block, which makes front() valid below. A closing newline
  // ends the last line instead of starting another, so "\n" also gives a single B.
  EXPECT_EQ(describeLayout(layoutBody("")), "B");
  EXPECT_EQ(layoutBody("").front()->as<BlankBlock>()->line(), "");
  EXPECT_EQ(describeLayout(layoutBody("\n")), "B");
  const BodyLayout one = layoutBody("Hello there\n");
  ASSERT_EQ(describeLayout(one), "P1");
  EXPECT_EQ(one.front()->wireLines(), QStringList{"Hello there"});
  EXPECT_EQ(describeLayout(layoutBody("a\n\n\n")), "P1 B B");
  // Short lines keep their breaks: each is a paragraph of its own.
  EXPECT_EQ(describeLayout(layoutBody("one\ntwo")), "P1 P1");
  // The prefix is 10 characters long, hence mid(10) for the text. At 72 columns this line is full,
  // so the next one joins it.
  const QString first = layoutLineOf(72, " MK>> AB> ");
  const BodyLayout quoted = layoutBody(first + "\n MK>> AB>  two  ");
  ASSERT_EQ(describeLayout(quoted), "P2");
  const auto* p = quoted.front()->as<ParagraphBlock>();
  EXPECT_EQ(p->texts(), (QStringList{first.mid(10), " two"}));
  // Joining adds one space to the extra one that the second line keeps after its prefix, hence two
  // before "two".
  EXPECT_EQ(p->text(), first.mid(10) + "  two");
  EXPECT_EQ(p->renderPrefix(), "MK>> AB> ");
  // Each level contributes its initials and its number of marks: MK>> gives MK/2 and AB> gives
  // AB/1.
  EXPECT_EQ(p->chain()->key(), "MK/2,AB/1");
  EXPECT_EQ(layoutBody("plain").front()->as<ParagraphBlock>()->renderPrefix(), "");
}

TEST(BodyLayout, PreformattedDetectors) {
  const QString uue = uueEncodeLine(QByteArray("The quick brown fox jumps over the lazy dog!!"));
  struct Case {
    QString line;
    bool preformatted;
  };
  // Hits sit beside near misses: three inner spaces count and two do not, nine stars do and five
  // do not, a frame of 11 code points does and one of 8 does not. Behind a quote prefix "* Origin:
  // Home" counts, although the bare line without its leading space is prose.
  const Case cases[] = {
      {"a\ttab", true},
      {"a \u2502 box", true},
      {"half \u2580 block", true},
      {"square \u25A0", true},
      {"two   words", true},
      {"two  words", false},
      {"*********", true},
      {"  ======  ", true},
      {"*****", false},
      {"| abcdefg |", true},  // framed, 11 code points
      {"|abcdef|", false},    // framed, 8 code points
      {"+ a b c d e +", true},
      {"--- GoldED+/LNX 1.1.5", true},
      {"---", true},
      {"---x", false},
      {" * Origin: Home (2:9999/48)", true},
      {"* Origin: Home", false},
      {uue, true},
      {"> ------------", true},
      {"AB> * Origin: Home", true},
      {"AB>  --- Ed", true},
      {"> | framed text |", true},
      {"> |short|", false},
      {"> some quoted prose", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    // Blank lines on both sides keep the line from joining its neighbours, so it is the block at
    // index 2. The size is asserted first, as blocks[2] could otherwise read out of range.
    const BodyLayout blocks = layoutBody("Some prose here.\n\n" + c.line + "\n\nMore prose.");
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[2]->as<PreformattedBlock>() != nullptr, c.preformatted);
  }
  // The predicate marks lines whatever they look like, blank ones included.
  EXPECT_EQ(describeLayout(layoutBody("a\n\nb\nc", [](int i) { return i == 1 || i == 2; })),
            "P1 F2 P1");
}

TEST(BodyLayout, KeyAndRunMargins) {
  const QStringList wide = repeatLine(6, layoutLineOf(72));  // global wrap 72
  // A run of two lines, the first 48 wide: against 72 it is short and the run breaks.
  const QStringList run = {layoutLineOf(48, "AB> "), layoutLineOf(30, "AB> ", "tail")};
  {
    const QStringList body = wide + QStringList{""} + run;
    EXPECT_EQ(describeLayout(layoutBody(body.join('\n'))), "P6 B P1 P1");
  }
  {
    // Three lines with the same key elsewhere give the key margin 50: the run joins.
    const QStringList body =
        wide + QStringList{""} + repeatLine(3, layoutLineOf(50, "AB> ")) + QStringList{""} + run;
    EXPECT_EQ(describeLayout(layoutBody(body.join('\n'))), "P6 B P3 B P2");
  }
  {
    // Another key does not count.
    const QStringList body =
        wide + QStringList{""} + repeatLine(3, layoutLineOf(50, "CD> ")) + QStringList{""} + run;
    EXPECT_EQ(describeLayout(layoutBody(body.join('\n'))), "P6 B P3 B P1 P1");
  }
  {
    // A run with three wide lines of its own takes its own margin (45), not the key's (70).
    const QStringList own = repeatLine(3, layoutLineOf(45, "AB> "));
    // The next line's first word is "lorem": 45 + 1 + 5 = 51 overflows the run's own margin of 45
    // and joins, but would fit into the key's 70 and break.
    const QStringList body =
        wide + QStringList{""} + repeatLine(4, layoutLineOf(70, "AB> ")) + QStringList{""} + own;
    EXPECT_EQ(describeLayout(layoutBody(body.join('\n'))), "P6 B P4 B P3");
    // Two lines are too few for a margin of their own, so the key's 70 applies and they split.
    const QStringList alone = wide + QStringList{""} + repeatLine(4, layoutLineOf(70, "AB> ")) +
                              QStringList{""} + own.mid(0, 2);
    EXPECT_EQ(describeLayout(layoutBody(alone.join('\n'))), "P6 B P4 B P1 P1");
  }
}

TEST(BodyLayout, BreakTestAtWrapSixty) {
  const QString full = layoutLineOf(60);
  const QString shortLine = layoutLineOf(50);
  struct Case {
    const char* what;
    QStringList lines;
    QString want;
  };
  // The second line is 50 wide in all but the last case. With "extraordinarily" next, 50 + 1 + 15
  // = 66 exceeds 60, so the lines join; with "a", 52 fits and the break stands. The link, the
  // address and the 25-letter word would overflow too (67, 66 and 76) but do not count as proof of
  // wrapping.
  const Case cases[] = {
      {"the next word would not have fitted",
       {full, shortLine, layoutLineOf(60, "", "extraordinarily"), full},
       "P4"},
      {"the next word would have fitted",
       {full, shortLine, layoutLineOf(60, "", "a"), full},
       "P2 P2"},
      {"a full stop ends the paragraph",
       {full, layoutLineOf(49) + ".", layoutLineOf(60, "", "extraordinarily"), full},
       "P2 P2"},
      {"a link never overflows",
       {full, shortLine, layoutLineOf(60, "", "http://x.org/abc"), full},
       "P2 P2"},
      {"an address never overflows",
       {full, shortLine, layoutLineOf(60, "", "someone@example"), full},
       "P2 P2"},
      {"a word over 24 code points",
       {full, shortLine, layoutLineOf(60, "", QString(25, 'w')), full},
       "P2 P2"},
      {"too short to be the editor's wrap",
       {full, layoutLineOf(43), layoutLineOf(60, "", "extraordinarily"), full},
       "P2 P2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList lines = repeatLine(5, full) + QStringList{""} + c.lines;
    EXPECT_EQ(describeLayout(layoutBody(lines.join('\n'))), "P5 B " + c.want.toStdString());
  }
}

TEST(BodyLayout, ListItemsEmptyQuotesAndComposerLines) {
  // Full-width lines, so that only the rule under test can break the paragraph.
  const QString full = layoutLineOf(72);
  struct Case {
    QStringList lines;
    std::string want;
  };
  // A list marker starts a new paragraph, but "1234. " and "-not" are no markers and run on. A
  // bare ">" is a paragraph of its own, neither a blank block nor a bridge between the quotes
  // around it. The first "A1> " line can still join the plain line above it.
  const Case cases[] = {
      {{full, layoutLineOf(72, "1. "), layoutLineOf(72, "2) "), layoutLineOf(72, "- "),
        layoutLineOf(72, "\u2022 "), layoutLineOf(72, "+ "), layoutLineOf(72, "o "),
        layoutLineOf(72, "    * ")},
       "P1 P1 P1 P1 P1 P1 P1 P1"},
      {{full, layoutLineOf(72, "1234. ")}, "P2"},
      {{full, layoutLineOf(72, "-not")}, "P2"},
      {{">", layoutLineOf(72, "> "), layoutLineOf(72, "> ")}, "P1 P2"},
      {{layoutLineOf(72, "> "), ">", layoutLineOf(72, "> ")}, "P1 P1 P1"},
      {{layoutLineOf(72, "> "), layoutLineOf(72, "> 3. ")}, "P1 P1"},
      {{layoutLineOf(72, "A1> "), layoutLineOf(72, "A1> ")},
       "P1 P1"},  // two composer lines never join
      {{full, layoutLineOf(72, "A1> "), layoutLineOf(72, "A1> ")}, "P2 P1"},
      {{layoutLineOf(72, "> "), layoutLineOf(72, "AB> ")}, "P1 P1"},  // different keys
      {{layoutLineOf(72, "AB> "), layoutLineOf(72, "AB> ")}, "P2"},
      {{layoutLineOf(72, "> "), full}, "P1 P1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describeLayout(layoutBody(c.lines.join('\n'))), c.want)
        << c.lines.join('|').toStdString();
}

TEST(BodyLayout, CentredParagraphsAndIndentedProse) {
  const QStringList prose = repeatLine(5, layoutLineOf(70));  // prose wrap 70
  const QString in6 = "      ";
  struct Case {
    const char* what;
    QStringList lines;
    QString want;
  };
  // With the indent of 6, the wide first line is 68, the short one 36 and the one past 80 is 86.
  // The same wide line is F before a quote but P before a centred list item, so its kind also
  // depends on what follows.
  const Case cases[] = {
      {"same indent, first line wide", {in6 + layoutLineOf(62), in6 + layoutLineOf(40)}, "P2"},
      {"different indents", {in6 + layoutLineOf(62), in6 + "  " + layoutLineOf(40)}, "F2"},
      {"a short first line", {in6 + layoutLineOf(30), in6 + layoutLineOf(40)}, "F2"},
      {"a single centred title", {in6 + "Title"}, "F1"},
      {"wider than 80 is prose", {in6 + layoutLineOf(80)}, "P1"},
      {"followed by a quote", {in6 + layoutLineOf(62), "> quoted"}, "F1 P1"},
      {"followed by a verbatim line", {in6 + layoutLineOf(62), "---"}, "F2"},
      {"a centred list item does not continue", {in6 + layoutLineOf(62), in6 + "1. item"}, "P1 F1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describeLayout(layoutBody((prose + QStringList{""} + c.lines).join('\n'))),
              "P5 B " + c.want.toStdString());
  }
  // Texts: a beginning centred line keeps its indent, a continuing one is trimmed.
  const BodyLayout blocks =
      layoutBody((prose + QStringList{""} + QStringList{in6 + layoutLineOf(62) + " ", in6 + "end"})
                     .join('\n'));
  const auto* p = blocks.back()->as<ParagraphBlock>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->texts(), (QStringList{in6 + layoutLineOf(62), "end"}));
  EXPECT_FALSE(p->chain());
}

TEST(BodyLayout, WireLinesConcatenateToTheBodyLines) {
  // The fixed seed repeats the same bodies on each run, so a failure can be reproduced.
  std::mt19937 rng(101);
  const QString pieces[] = {
      "lorem",
      "ipsum",
      "dolor",
      "sit",
      "amet,",
      "end.",
      "  ",
      "   ",
      "\t",
      "> ",
      "MK> ",
      " AB>> ",
      "XY>",
      "1.",
      "-",
      "\u2022",
      "*",
      "/",
      "_",
      "#",
      "|",
      "---",
      " * Origin: ",
      "... ",
      "\u2500\u2500",
      "\uFEFF",
      "\uFEFF  ",
      QString(QChar(0xD800)),
      QString(QChar(0xDC00)),
      QString::fromUcs4(U"\U0001F600", 1),
      "      ",
      "========",
      "begin 644 x",
      "`",
      "\r",
      uueEncodeLine(QByteArray("The quick brown fox jumps over the lazy dog!!")),
  };
  const int pieceCount = static_cast<int>(std::size(pieces));
  for (int round = 0; round < 400; ++round) {
    QStringList lines;
    const int lineCount = static_cast<int>(rng() % 30);
    for (int l = 0; l < lineCount; ++l) {
      QString line;
      const int words = static_cast<int>(rng() % 16);
      // About a third of the pieces get no space after them, so marks and words run together, and
      // a D800 piece right before a DC00 one even forms a valid pair.
      for (int w = 0; w < words; ++w) line += pieces[rng() % pieceCount] + (rng() % 3 ? " " : "");
      lines << line;
    }
    const QString body = lines.join('\n') + (rng() % 2 ? "\n" : "");
    QStringList expected = body.split('\n');
    // split() leaves an empty piece after a closing newline: "a\n" gives "a" and "". The size test
    // keeps the single empty line of an empty body.
    if (expected.size() >= 2 && expected.last().isEmpty()) expected.removeLast();
    const unsigned mask = static_cast<unsigned>(rng());
    // Depends on nothing but the index and the round's mask, since the layout asks it and the last
    // loop asks it again for the same lines.
    const auto marked = [mask](int i) { return (mask >> (i % 32)) & 1 && i % 5 == 0; };
    const BodyLayout blocks = round % 2 ? layoutBody(body, marked) : layoutBody(body);
    QStringList got;
    for (const auto& b : blocks) {
      ASSERT_FALSE(b->wireLines().isEmpty());
      if (const auto* p = b->as<ParagraphBlock>()) {
        ASSERT_EQ(p->texts().size(), p->wireLines().size());
        for (const QString& wire : p->wireLines()) {
          const auto chain = parseQuoteChain(wire);
          if (p->chain()) {
            // The "-" stands for a line without a chain, so such a line inside a quoted paragraph
            // fails the comparison.
            EXPECT_EQ(chain ? chain->key() : "-", p->chain()->key()) << wire.toStdString();
          }
        }
      } else if (const auto* blank = b->as<BlankBlock>()) {
        EXPECT_EQ(blank->wireLines(), QStringList{blank->line()});
      }
      got += b->wireLines();
    }
    // Each body line must turn up once, in order and unaltered. The index below is a body line
    // number only if both lists agree, so a mismatch ends the test here.
    ASSERT_EQ(got, expected) << body.toStdString();
    if (round % 2) {
      qsizetype index = 0;
      for (const auto& b : blocks) {
        for (qsizetype k = 0; k < b->wireLines().size(); ++k, ++index)
          if (marked(static_cast<int>(index))) {
            EXPECT_TRUE(b->as<PreformattedBlock>());
          }
      }
    }
  }
}
