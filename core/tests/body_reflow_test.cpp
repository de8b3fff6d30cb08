// Reflowed text: columns, wrapping, paragraph runs, the wire text of a selection and its copy.
#include <gtest/gtest.h>
#include <memory>
#include <random>

#include "core/render/body/reflow.h"
#include "core/tests/body_span_support.h"
#include "core/text/text.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::body_span_support;

namespace {

// A paragraph of wire lines quoted " MK> ", each piece the line after its prefix.
ParagraphBlock quoted(const QStringList& pieces, const QString& prefix = " MK> ") {
  QStringList wires;
  for (const QString& p : pieces) wires << prefix + p;
  // The wires share one prefix, so the quote chain is read from the first alone; pieces must hold
  // at least one entry, as first() needs it.
  return ParagraphBlock(parseQuoteChain(wires.first()), wires, pieces);
}

ParagraphBlock plainParagraph(const QStringList& wires) {
  QStringList pieces;
  for (const QString& w : wires) pieces << trimText(w);
  return ParagraphBlock(std::nullopt, wires, pieces);
}

StyledRuns reflow(const ParagraphBlock& block, int columns, const HitPaint* paint = nullptr) {
  Links links;
  return reflowParagraph(block, columns, paint, linkStyle(), links.maker(), kBg, bodyStyle());
}

// "The quick brown fox jumps over the lazy dog." at 20 columns (prefix "MK> ", width 16) shows
//   "MK> The quick brown" (0-19) "MK> fox jumps over" (20-38) "MK> the lazy dog." (39-56).
const QStringList kFox = {"The quick brown fox", "jumps over the lazy", "dog."};

}  // namespace

TEST(Reflow, MonospaceColumns) {
  struct Case {
    double charWidth, available;
    int columns;
  };
  // A character width of zero or less gives 80 columns; otherwise the result is kept between 16
  // and 400. At width 10, an available 100 has room for no more than 10 columns and still gives
  // 16, while 1e7 gives 400; 180.5 is enough for 17 where 180.4 gives 16.
  const Case cases[] = {
      {0, 500, 80},   {-1, 500, 80},  {10, 500, 48},   {10, 100, 16},
      {10, 1e7, 400}, {7.5, 300, 38}, {10, 180.5, 17}, {10, 180.4, 16},
  };
  for (const Case& c : cases) {
    QString measured;
    const int got = monospaceColumns(
        [&](const QString& s) {
          measured = s;
          return c.charWidth * s.size();
        },
        c.available);
    EXPECT_EQ(got, c.columns) << c.charWidth << " " << c.available;
    EXPECT_EQ(measured, "MMMMMMMMMM");
  }
}

TEST(Reflow, WrapRangesEdgeCases) {
  struct Case {
    const char* name;
    QString text;
    int width;
    QList<WrapRange> ranges;
  };
  // Ranges are half-open, and a blank dropped at a break lies in the gap between two of them. The
  // break is the last blank up to one place past the width: in "abc def" at 6 that is index 3,
  // giving {0, 3} and {4, 7}. Without a blank that can serve, the line is cut at the width, as "
  // abc" at 3 is.
  const Case cases[] = {
      {"empty text", "", 10, {{0, 0}}},
      {"exactly the width stays", "abc de", 6, {{0, 6}}},
      {"one more wraps at the last blank", "abc def", 6, {{0, 3}, {4, 7}}},
      {"a long word is cut hard", "abcdefghij", 4, {{0, 4}, {4, 8}, {8, 10}}},
      {"two blanks: the first stays up", "abc  defg", 5, {{0, 4}, {5, 9}}},
      {"a blank one past the width is dropped, the next opens the line",
       "abcde  fg",
       5,
       {{0, 5}, {6, 9}}},
      {"leading blanks never break", "  abc", 3, {{0, 3}, {3, 5}}},
      {"an empty last line is kept", "ab ", 2, {{0, 2}, {3, 3}}},
      {"only the last blank counts", "a b c d e f", 5, {{0, 5}, {6, 11}}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapRanges(c.text, c.width), c.ranges) << c.name;
}

TEST(Reflow, ParagraphRuns) {
  const ParagraphBlock fox = quoted(kFox);
  EXPECT_EQ(runsText(reflow(fox, 20)),
            "MK> The quick brown\nMK> fox jumps over\nMK> the lazy dog.");
  // 19 + 18 + 17 characters and two line feeds make 56. The length has to match the text drawn,
  // since selections are given as offsets into it.
  EXPECT_EQ(reflowedLength(fox, 20), 56);
  EXPECT_EQ(reflowedLength(fox, 20), runsText(reflow(fox, 20)).size());

  // A prefix longer than columns − 8 still leaves 8 characters a line.
  const ParagraphBlock deep = quoted({"aaaa bbbb cccc dddd"}, " AB> CD> EF> GH> IJ> ");
  ASSERT_EQ(deep.renderPrefix(), "AB> CD> EF> GH> IJ> ");
  // The prefix alone is 20 characters against 16 columns, so the minimum of 8 applies; "aaaa bbbb"
  // needs 9, which leaves one word to a line.
  EXPECT_EQ(runsText(reflow(deep, 16)),
            "AB> CD> EF> GH> IJ> aaaa\nAB> CD> EF> GH> IJ> bbbb\nAB> CD> EF> GH> IJ> cccc\n"
            "AB> CD> EF> GH> IJ> dddd");

  // Hits are found in the prefix and in the text; the prefix opens every line.
  const HitPaint paint = HitPaint::themed("mk", kHit, kOnHit);
  const QStringList hit = shapes(reflow(quoted({"mkdir it"}), 40, &paint));
  EXPECT_EQ(hit, (QStringList{"MK[onhit,on:hit,*]", "> [fg]", "mkdir[onhit,on:hit,*]", " it[fg]"}));
}

TEST(Reflow, WrappedUrlLinksWholeFromBothParts) {
  const ParagraphBlock block = plainParagraph({"see http://example.org/a/long/path here"});
  const StyledRuns runs = reflow(block, 28);  // width 28
  // The URL is 30 characters long. The first line breaks at the blank after "see"; the next is cut
  // hard at 28, so one part ends in "/pa" and the other is "th".
  QList<const StyledRun*> links;
  for (const StyledRun& r : runs)
    if (r.isLink()) links << &r;
  ASSERT_EQ(links.size(), 2);
  EXPECT_EQ(links[0]->url, "http://example.org/a/long/path");
  EXPECT_EQ(links[1]->url, "http://example.org/a/long/path");
  EXPECT_NE(links[0]->linkId, links[1]->linkId);
  EXPECT_EQ(links[0]->text + links[1]->text, "http://example.org/a/long/path");
}

TEST(Reflow, StylecodesNeverCrossWireLines) {
  // "*bold word*" spans two wire lines: no bold; "*one*" inside one line is bold, also when the
  // wrapping moves it.
  const ParagraphBlock block = plainParagraph({"a *bold", "word* and *one* two"});
  // At 80 columns the paragraph is drawn as one line, so a scan of the joined text would find
  // "*bold word*"; the codes have to be looked for within each wire line.
  const QStringList got = shapes(reflow(block, 80));
  EXPECT_EQ(got, (QStringList{"a *bold word* and [fg]", "*one*[fg,b]", " two[fg]"}));
}

TEST(Reflow, WireTextForRenderedRange) {
  const ParagraphBlock fox = quoted(kFox);
  struct Case {
    const char* name;
    qsizetype a, b;
    QString wire;
  };
  // Offsets count in the three lines shown at 20 columns. Offset 8 is the q of "quick"; 49 falls
  // after "la" in the third line, which starts at 39. A start within a prefix brings the wire
  // prefix along only if that shown line begins a wire line: offset 2 gives " MK> The ", but 21
  // gives "fox", as the second shown line starts in the middle of the first wire line.
  const Case cases[] = {
      {"mid to mid", 8, 49, "quick brown fox\n MK> jumps over the la"},
      {"either order", 49, 8, "quick brown fox\n MK> jumps over the la"},
      {"from a line start that begins a wire line", 0, 8, " MK> The "},
      {"inside the prefix of such a line", 2, 8, " MK> The "},
      {"from a line start in the middle of a wire line", 20, 56,
       "fox\n MK> jumps over the lazy\n MK> dog."},
      {"inside the prefix of that line", 21, 27, "fox"},
      {"prefix only", 1, 3, ""},
      {"nothing", 10, 10, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wireTextForRenderedRange(fox, 20, c.a, c.b), c.wire) << c.name;
  // An empty paragraph gives its wire lines for any selection.
  const ParagraphBlock empty(std::nullopt, {"  "}, {""});
  EXPECT_EQ(wireTextForRenderedRange(empty, 20, 0, 1), "  ");
  EXPECT_EQ(wireTextForRenderedRange(empty, 20, 0, 0), "");
}

TEST(Reflow, CopyAddsBlockEdges) {
  auto para = std::make_shared<ParagraphBlock>(quoted(kFox));
  const BodyLayout blocks = {std::make_shared<BlankBlock>(""), para,
                             std::make_shared<BlankBlock>(" "), std::make_shared<BlankBlock>(""),
                             std::make_shared<PreformattedBlock>(QStringList{"--- tear"})};
  const QList<BlockEdges> edges = blockEdges(blocks);
  // An edge pair is what a copy adds before and after a block. The paragraph takes the blank line
  // above it, its own line feed and the two blank lines below; the last block therefore has
  // nothing before it, or those lines would be copied twice.
  EXPECT_EQ(edges[1], (BlockEdges{"\n", "\n \n\n"}));
  EXPECT_EQ(edges[4], (BlockEdges{"", "\n"}));
  // The whole paragraph: leading blank, wire lines, a line feed and the blank lines after it.
  EXPECT_EQ(wireCopySelectedContent(*para, 20, edges[1], std::pair<qsizetype, qsizetype>{0, 56},
                                    "rendered"),
            "\n MK> The quick brown fox\n MK> jumps over the lazy\n MK> dog.\n \n\n");
  // Inside: just the wire text; prefix only: the text as shown.
  EXPECT_EQ(wireCopySelectedContent(*para, 20, edges[1], std::pair<qsizetype, qsizetype>{8, 13},
                                    "rendered"),
            "quick");
  EXPECT_EQ(
      wireCopySelectedContent(*para, 20, edges[1], std::pair<qsizetype, qsizetype>{21, 23}, "K>"),
      "K>");
  // A preformatted block adds its edges around the text as shown.
  EXPECT_EQ(
      trailingBreakSelectedContent("--- tear", edges[4], std::pair<qsizetype, qsizetype>{0, 8}, 8),
      "--- tear\n");
  EXPECT_EQ(
      trailingBreakSelectedContent("tear", edges[4], std::pair<qsizetype, qsizetype>{4, 6}, 8),
      "tear");
}

TEST(Reflow, PassSharesOneColourTableAndKeepsPipeLinesPreformatted) {
  const QString text = "AB> one\n\nplain red\nCD> two\n\nAB> three";
  const QList<PipeLine> pipes = {
      PipeLine{"AB> one"}, PipeLine{""}, PipeLine{"plain red", {{6, 9, 4, 0}}, true},
      PipeLine{"CD> two"}, PipeLine{""}, PipeLine{"AB> three"}};
  const ReflowPlan plan = planReflow(text, pipes);
  ASSERT_EQ(plan.blocks.size(), 6u);
  // The coloured line becomes a preformatted block, so the pipe range 6 to 9 still falls on "red".
  EXPECT_TRUE(plan.blocks[2]->as<PreformattedBlock>());
  EXPECT_EQ(plan.firstWireLine, (QList<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(plan.firstNonBlank, 0);
  EXPECT_EQ(plan.lastNonBlank, 5);
  ReflowStyles styles;
  styles.base = bodyStyle();
  styles.link = linkStyle();
  styles.background = kBg;
  styles.quoteCycle = kCycle;
  styles.pipePaint = &kPipePaint;
  Links links;
  // Quote colours are handed out over the whole pass: AB comes first and takes q0, CD takes q1,
  // and the later AB finds q0 again. A table for each block would give CD q0 as well.
  const QList<ReflowedBlock> pass = layoutReflowPass(plan, 80, styles, links.maker());
  ASSERT_EQ(pass.size(), 6);
  EXPECT_EQ(shapes(pass[0].runs), (QStringList{"AB> [q0]", "one[q0]"}));
  EXPECT_EQ(pass[1].kind, ReflowedBlock::Kind::blank);
  EXPECT_EQ(shapes(pass[2].runs), (QStringList{"plain [fg]", "red[p4/0]"}));
  EXPECT_EQ(shapes(pass[3].runs), (QStringList{"CD> [q1]", "two[q1]"}));
  EXPECT_EQ(shapes(pass[5].runs), (QStringList{"AB> [q0]", "three[q0]"}));
}

TEST(Reflow, PlanMarksGiveTheRunsOfAFreshScanAtEveryWidth) {
  // Stylecodes and links are found once per plan; a pass at any width draws what scanning each
  // paragraph again would draw.
  const QString text =
      "AB> a *bold* claim and https://example.org/some/long/path that wraps\n"
      "AB> onto a /second/ line\n\nplain _under_ text, see ftp://files.example.org/x.\n"
      "#inverse# last";
  const ReflowPlan plan = planReflow(text, std::nullopt);
  ASSERT_EQ(plan.marks.size(), qsizetype(plan.blocks.size()));
  // Without marks the layout scans each paragraph itself, which gives the runs to compare with.
  ReflowPlan unmarked = plan;
  unmarked.marks.clear();
  ReflowStyles styles;
  styles.base = bodyStyle();
  styles.link = linkStyle();
  styles.background = kBg;
  styles.quoteCycle = kCycle;
  for (int columns : {16, 23, 40, 80}) {
    // Two tables, so that link ids start alike on both sides and do not make equal runs differ.
    Links a, b;
    const QList<ReflowedBlock> marked = layoutReflowPass(plan, columns, styles, a.maker());
    const QList<ReflowedBlock> fresh = layoutReflowPass(unmarked, columns, styles, b.maker());
    ASSERT_EQ(marked.size(), fresh.size());
    for (qsizetype i = 0; i < marked.size(); ++i)
      EXPECT_EQ(marked[i].runs, fresh[i].runs) << columns << " " << i;
  }
  ASSERT_NE(plan.blocks[0]->as<ParagraphBlock>(), nullptr);
  // If the plan had found no marks, the comparison above would prove little, so the first
  // paragraph must hold its link and its stylecodes.
  EXPECT_EQ(plan.marks[0].urls.size(), 1);
  EXPECT_FALSE(plan.marks[0].stylecodes.isEmpty());
}

TEST(Reflow, RandomParagraphsKeepLengthAndWireText) {
  std::mt19937 rng(5);
  // The 15 letters of the last word exceed the narrowest text width, 12 (16 columns less the
  // prefix "MK> "), so hard cuts can turn up too.
  const char* words[] = {"a", "to", "the", "quick", "http://x.y/z", "*bold*", "extraordinarily"};
  for (int round = 0; round < 200; ++round) {
    QStringList pieces;
    const int lines = 1 + static_cast<int>(rng() % 4);
    for (int l = 0; l < lines; ++l) {
      QString piece;
      const int count = 1 + static_cast<int>(rng() % 9);
      for (int w = 0; w < count; ++w)
        piece += (w ? (rng() % 5 ? " " : "  ") : "") + QString(words[rng() % 7]);
      pieces << piece;
    }
    const ParagraphBlock block = round % 2 ? quoted(pieces) : plainParagraph(pieces);
    const int columns = 16 + static_cast<int>(rng() % 40);
    const qsizetype length = reflowedLength(block, columns);
    ASSERT_EQ(runsText(reflow(block, columns)).size(), length) << round;
    // Selecting everything must give back the wire lines exactly, including the blanks dropped at
    // breaks and the prefixes as received.
    ASSERT_EQ(wireTextForRenderedRange(block, columns, 0, length), block.wireLines().join(u'\n'))
        << round;
  }
}
