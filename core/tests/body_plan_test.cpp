// The plan of a message body (pieces, budget, footer), the pipe-code note and the footer band.
#include <gtest/gtest.h>
#include <random>

#include "core/render/body/body_plan.h"
#include "core/render/body/footer_band.h"
#include "core/tests/body_span_support.h"
#include "core/uue/uue_codec.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::body_span_support;

namespace {

// A UUE file of three strict data lines.
QString uueBlock(const QString& name = "f.bin") {
  // The fixed seed makes every call return the same block for the same name.
  std::mt19937 rng(7);
  QString out = "begin 644 " + name + "\n";
  for (int lines = 0; lines < 3;) {
    QByteArray bytes(45, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const QString line = uueEncodeLine(bytes);
    // Random bytes may encode to a line the strict check turns down. Such a line is not counted,
    // and the next turn draws new bytes, so the block still ends up with three.
    if (!isUueDataLine(line)) continue;
    out += line + u'\n';
    ++lines;
  }
  return out + "`\nend\n";
}

// With default settings the footer is split off, UUE blocks become tiles and ANSI art is drawn; a
// test switches off just what it is about. The 42 passed here comes back as the first member of
// each note in the PipeNote table.
BodyPlan plan(const QString& text, BodySettings settings = {},
              PipePolicy policy = PipePolicy::auto_) {
  return planBody(42, "subject", text, "", settings, policy);
}

// std::get throws when the piece is of another kind, so a wrong plan fails the test instead of
// being misread. The reference points into the plan: keep the plan in a variable unless the result
// is used in the same expression.
const BodyTextRun& textRun(const BodyPlan& p, qsizetype i = 0) {
  return std::get<BodyTextRun>(p.pieces.at(i));
}

const QString kFooterText = "... tag |04x |02y\n--- tear |04x |02y\n * Origin: BBS (1:2/3)";

}  // namespace

TEST(BodyPlan, BodyLengthIsTheSameWithTheBandOnOrOff) {
  const QString body = "Hello |04a |02b\nworld |05c |06d\n\n" + kFooterText;
  BodySettings off;
  off.footerBand = false;
  const BodyPlan on = plan(body), without = plan(body, off);
  EXPECT_EQ(on.bodyLength, without.bodyLength);
  // The two text lines take 15 characters and a line feed each, and a blank line follows, so the
  // footer starts at 33 and the body ends at 31: neither the line feed after the last text line
  // nor the blank line is counted.
  EXPECT_EQ(on.bodyLength, body.indexOf("... tag") - 2);
  EXPECT_EQ(on.footerLines, kFooterText.split(u'\n'));
  EXPECT_TRUE(without.footerLines.isEmpty());
  ASSERT_EQ(on.pieces.size(), 1);
  ASSERT_EQ(without.pieces.size(), 1);
  EXPECT_FALSE(textRun(on).text.contains("--- tear"));
  // Band off: the footer stays in the text with its codes, the body's lines are coloured.
  const BodyTextRun& run = textRun(without);
  ASSERT_TRUE(run.pipeLines);
  EXPECT_TRUE(run.pipeLines->first().projected);
  EXPECT_TRUE(run.text.endsWith("--- tear |04x |02y\n * Origin: BBS (1:2/3)"));
  EXPECT_TRUE(run.text.startsWith("Hello a b\n"));
  // CR LF reads as LF.
  EXPECT_EQ(plan(QString(body).replace("\n", "\r\n")).bodyLength, on.bodyLength);
}

TEST(BodyPlan, UueLinesStayUncolouredWithProcessUueOff) {
  const QString body = "|04a |02b\n" + uueBlock("f|04x|02y.bin") + "|05c |06d\n";
  BodySettings noUue;
  noUue.processUue = false;
  const BodyPlan p = plan(body, noUue);
  ASSERT_EQ(p.pieces.size(), 1);
  const BodyTextRun& run = textRun(p);
  ASSERT_TRUE(run.pipeLines);
  EXPECT_TRUE((*run.pipeLines)[0].projected);
  EXPECT_EQ((*run.pipeLines)[1], (PipeLine{"begin 644 f|04x|02y.bin", {}, false}));
  // With UUE processing the block is a tile between two runs.
  const BodyPlan tiles = plan(body);
  ASSERT_EQ(tiles.pieces.size(), 3);
  EXPECT_EQ(std::get<BodyUueTile>(tiles.pieces[1]).part.fileName, "f|04x|02y.bin");
  // start counts in the message as received, not in the text shown: the codes taken out of the
  // first run do not shift it.
  EXPECT_EQ(textRun(tiles, 2).start, body.indexOf("|05c"));
}

TEST(BodyPlan, AnsiArtOffGivesOnePlainRun) {
  const QString art = "\x1b[31mred |04a |02b\n\x1b[0m";
  BodySettings noArt;
  noArt.ansiArt = false;
  // With ANSI art off the UUE setting must make no difference, and even the policy that colours
  // the most leaves escape sequences and pipe codes as they stand.
  for (bool processUue : {true, false}) {
    noArt.processUue = processUue;
    const BodyPlan p = plan(art, noArt, PipePolicy::always);
    ASSERT_EQ(p.pieces.size(), 1) << processUue;
    EXPECT_EQ(textRun(p).text, art);
    EXPECT_FALSE(textRun(p).pipeLines);
  }
  const BodyPlan shown = plan(art, {}, PipePolicy::auto_);
  ASSERT_EQ(shown.pieces.size(), 1);
  const BodyAnsiPiece& ansi = std::get<BodyAnsiPiece>(shown.pieces[0]);
  EXPECT_TRUE(ansi.pipeCodes);
  EXPECT_FALSE(std::get<BodyAnsiPiece>(plan(art, {}, PipePolicy::never).pieces[0]).pipeCodes);
}

TEST(BodyPlan, NoPieceForBlankSegmentsBeforeATile) {
  // The blank lines before the block give no piece of their own; the blank line after it stays,
  // because real text follows in the same segment.
  const BodyPlan p = plan("\n  \n" + uueBlock() + "\nBye\n");
  ASSERT_EQ(p.pieces.size(), 2);
  EXPECT_TRUE(std::holds_alternative<BodyUueTile>(p.pieces[0]));
  EXPECT_EQ(textRun(p, 1).text, "\nBye");  // trailing blank lines go with the footer split
  // Only tiles: no text run at all; an empty body: one empty run.
  EXPECT_EQ(plan(uueBlock()).pieces.size(), 1);
  EXPECT_EQ(textRun(plan("")).text, "");
}

TEST(BodyPlan, OneBudgetOf4096RunsPerBody) {
  QStringList lines;
  for (int i = 0; i < 3000; ++i) lines << "|04a |02b";  // two runs a line
  const QString first = lines.join(u'\n') + u'\n';
  const BodyPlan p = plan(first);
  const QList<PipeLine>& out = *textRun(p).pipeLines;
  EXPECT_TRUE(out[0].projected);
  EXPECT_TRUE(out[2047].projected);
  EXPECT_EQ(out[2048], (PipeLine{"|04a |02b", {}, false}));
  EXPECT_EQ(out[2999], (PipeLine{"|04a |02b", {}, false}));
  // The budget is shared: a run after a tile gets nothing once the first spent it all.
  const BodyPlan two = plan(first + uueBlock() + "|05c |06d\n");
  ASSERT_EQ(two.pieces.size(), 3);
  EXPECT_FALSE(textRun(two, 2).pipeLines);
  // Its re-projection for the note starts from a fresh budget.
  EXPECT_TRUE(two.outcomes[1].reproject(PipePolicy::auto_));
}

// auto_ colours a line with two codes but not "|05Hello" with its single one, which needs always.
// The note says what is shown now and offers the policies that would change it: under never that
// is auto_ if it would colour something, otherwise always; under auto_, always is offered while
// some codes are still uncoloured.
TEST(PipeNote, Table) {
  const QString block = uueBlock();
  struct Case {
    const char* name;
    QString body;
    PipePolicy policy;
    std::optional<PipeCodesNote> note;
  };
  const Case cases[] = {
      {"never, auto would colour", "|04a |02b\n", PipePolicy::never,
       PipeCodesNote{42, "pipeCodesShownAsText", {{"pipeCodesShowAsColour", PipePolicy::auto_}}}},
      {"never, only always would colour", "|05Hello\n", PipePolicy::never,
       PipeCodesNote{42, "pipeCodesMaybe", {{"pipeCodesShowAsColour", PipePolicy::always}}}},
      {"auto, nothing coloured", "|05Hello\n", PipePolicy::auto_,
       PipeCodesNote{42, "pipeCodesMaybe", {{"pipeCodesShowAsColour", PipePolicy::always}}}},
      {"auto, partly coloured", "|04a |02b\n" + block + "|05Hello\n", PipePolicy::auto_,
       PipeCodesNote{
           42,
           "pipeCodesShownAsColour",
           {{"pipeCodesShowAsText", PipePolicy::never}, {"pipeCodesShowAll", PipePolicy::always}}}},
      {"auto, all coloured", "|04a |02b\n", PipePolicy::auto_,
       PipeCodesNote{42, "pipeCodesShownAsColour", {{"pipeCodesShowAsText", PipePolicy::never}}}},
      {"always", "|04a |02b\n" + block + "|05Hello\n", PipePolicy::always,
       PipeCodesNote{42, "pipeCodesShownAsColour", {{"pipeCodesShowAsText", PipePolicy::never}}}},
      {"codes only in the footer", "plain\n\n" + kFooterText, PipePolicy::auto_, std::nullopt},
      {"codes only in the footer, never", "plain\n\n" + kFooterText, PipePolicy::never,
       std::nullopt},
      {"no codes", "a | b", PipePolicy::never, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan(c.body, {}, c.policy).note, c.note) << c.name;
    BodySettings off;
    off.footerBand = false;
    // With the band off the footer is part of the text run, yet its codes must still not count, so
    // the same note is expected.
    EXPECT_EQ(plan(c.body, off, c.policy).note, c.note) << c.name << " (band off)";
  }
}

TEST(PipeNote, OutcomeTexts) {
  PipeRunOutcome o;
  o.text = "|04a";
  o.lines = QList<PipeLine>{PipeLine{"a", {{0, 1, 4, 0}}, true}, PipeLine{"b"}};
  // No result means the policy would colour nothing; textUnder then gives the raw text, not the
  // lines shown now.
  o.reproject = [](PipePolicy) { return std::nullopt; };
  EXPECT_EQ(o.shownText(), "a\nb");
  EXPECT_EQ(o.textUnder(PipePolicy::always), "|04a");
}

TEST(FooterBand, OriginAddressLinks) {
  const RunStyle band = RunStyle{}.withColour(kFooter);
  struct Case {
    const char* name;
    QStringList lines;
    QStringList shapes;
    QString address;
  };
  // Of several origin lines the first with a valid address gives the link: "Name (System)" is
  // passed over, and 2:5020/2 wins over 2:5020/3. An address nested in a second pair of
  // parentheses gives none.
  const Case cases[] = {
      {"the address in the last parentheses",
       {"... tag", "--- tear", " * Origin: My (Big) BBS (2:5020/1.5)  "},
       {"... tag\\n--- tear\\n * Origin: My (Big) BBS ([footer]", "2:5020/1.5[link,u,@]",
        ")  [footer]"},
       "2:5020/1.5"},
      {"nested parentheses",
       {" * Origin: x (a (2:5020/1))"},
       {" * Origin: x (a (2:5020/1))[footer]"},
       ""},
      {"a system name, then a valid origin",
       {" * Origin: Name (System)", " * Origin: B (2:5020/2)", " * Origin: C (2:5020/3)"},
       {" * Origin: Name (System)\\n * Origin: B ([footer]", "2:5020/2[link,u,@]",
        ")\\n * Origin: C (2:5020/3)[footer]"},
       "2:5020/2"},
      {"not an origin line", {"--- x (2:5020/1)"}, {"--- x (2:5020/1)[footer]"}, ""},
      {"no lines", {}, {}, ""},
  };
  for (const Case& c : cases) {
    Links links;
    std::optional<FtnAddress> address;
    const StyledRuns runs = footerBandRuns(c.lines, band, kLink, nullptr, links.maker(), &address);
    EXPECT_EQ(shapes(runs), c.shapes) << c.name;
    // Qt compares a null QString equal to an empty one, so a case without an address matches "".
    EXPECT_EQ(address ? address->format() : QString(), c.address) << c.name;
    EXPECT_EQ(links.table.size(), c.address.isEmpty() ? 0 : 1) << c.name;
  }
  // While hits are painted the address is no link.
  const HitPaint paint = HitPaint::themed("bbs", kHit, kOnHit);
  Links links;
  std::optional<FtnAddress> address;
  EXPECT_EQ(shapes(footerBandRuns({" * Origin: BBS (2:5020/1)"}, band, kLink, &paint, links.maker(),
                                  &address)),
            (QStringList{" * Origin: [footer]", "BBS[onhit,on:hit,*]", " (2:5020/1)[footer]"}));
  EXPECT_FALSE(address);
  EXPECT_EQ(links.table.size(), 0);
}
