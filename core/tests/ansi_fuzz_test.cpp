// Fixed-seed fuzzing of the screen, the ANSI art chain, the pipe-code projection and the Geek Code
// parser: random text never throws, always finishes and keeps every bound.
#include <gtest/gtest.h>
#include <random>

#include "core/render/ansi_detect.h"
#include "core/render/ansi_render.h"
#include "core/render/ansi_screen.h"
#include "core/render/geek_code.h"
#include "core/render/pipe_colours.h"
#include "core/text/text.h"

using namespace lw;

namespace {
namespace ansi_fuzz_test {

// Seeded source of random input. Text and numbers are drawn from one generator, so every draw
// shifts all later ones: adding a call inside a loop changes the inputs of the rounds that follow,
// while an unchanged sequence of calls repeats them exactly.
class ArtFuzzer {
 public:
  explicit ArtFuzzer(unsigned seed) : _rng(seed) {}

  // Length runs from 0 to `maxLength` inclusive. Of twelve picks, ten take a character of the
  // alphabet, one a surrogate (0xD800 to 0xDFFF) and one any UTF-16 unit, so the text may hold
  // unpaired surrogates and NULs.
  QString text(int maxLength) {
    // Repeated characters weight the draw: ESC and "[" stand here three times and "|" five times,
    // so that whole sequences and pipe codes come up often enough to matter.
    static const QString alphabet = QString::fromUtf16(
        u"\x1b\x1b\x1b[[[;;0123456789mmHJKABCDEFGfsu?:$ \t\n\r\x1a\x07\f|||||CLPA>-+@!()/*"
        u"GCSdUxLhw.:/ \u2588\u2591\u25A0\u00FE\u00A0");
    QString s;
    const int length = static_cast<int>(_rng() % (maxLength + 1));
    for (int i = 0; i < length; ++i) {
      const unsigned pick = _rng() % 12;
      if (pick < 10)
        s += alphabet[_rng() % alphabet.size()];
      else if (pick < 11)
        s += QChar(static_cast<char16_t>(0xD800 + _rng() % 0x800));
      else
        s += QChar(static_cast<char16_t>(_rng() % 0x10000));
    }
    return s;
  }

  // Both ends are included: number(0, 4) gives 0 to 4. `hi` must not be below `lo`, as the modulus
  // is hi - lo + 1.
  int number(int lo, int hi) { return lo + static_cast<int>(_rng() % unsigned(hi - lo + 1)); }

 private:
  std::mt19937 _rng;
};

// Spans are summed over the whole rendering, cells over one row. A failed ASSERT returns from this
// helper alone; the calling test goes on.
void checkRendering(const AnsiRendering& r, int maxSpans) {
  ASSERT_LE(r.lines.size(), AnsiScreen::maxRows);
  qsizetype spans = 0;
  for (const auto& row : r.lines) {
    spans += row.size();
    qsizetype cells = 0;
    for (const AnsiSpan& span : row) {
      ASSERT_FALSE(span.text.isEmpty());
      // Counted in code points, because a character such as U+1F600 takes two UTF-16 units but one
      // cell.
      cells += codePointCount(span.text);
    }
    ASSERT_LE(cells, AnsiScreen::width);
  }
  ASSERT_LE(spans, maxSpans);
}

}  // namespace ansi_fuzz_test
}  // namespace

using namespace ansi_fuzz_test;

TEST(AnsiFuzz, ScreenAndRendering) {
  ArtFuzzer fuzz(20261215);
  for (int round = 0; round < 3000; ++round) {
    const QString text = fuzz.text(400);
    const int maxSpans = fuzz.number(0, 200);
    AnsiScreen screen;
    screen.replay(text);
    // The second replay starts from the pens the first one left, so the bounds must also hold on a
    // used screen.
    screen.replay(text);
    checkRendering(screen.emitRendering(maxSpans), maxSpans);
    checkRendering(renderAnsi(text, round % 2 == 0, maxSpans, fuzz.number(0, 5)), maxSpans);
    const AnsiScan scan = normalizeAnsi(text);
    // Normalising may drop or replace units but not add any, and it stops at Ctrl-Z, so none can
    // be left in the result.
    ASSERT_LE(scan.text.size(), text.size());
    ASSERT_FALSE(scan.text.contains(QChar(0x1A)));
    (void)looksAnsi(text);
    (void)reflowAnsiArt(text);
    (void)ansiPlainTextForQuote(text, true);
  }
}

TEST(AnsiFuzz, PipeProjection) {
  ArtFuzzer fuzz(4096);
  for (int round = 0; round < 3000; ++round) {
    const QString text = fuzz.text(300);
    (void)translatePipeColoursToSgr(text, fuzz.number(0, 4));
    (void)dropPipeDisplayHeader(text);
    (void)hasPipeCodeCandidate(text);
    PipeBudget budget{fuzz.number(0, 20)};
    const auto policy = static_cast<PipePolicy>(round % 3);
    const QList<PipeLine> lines = projectPipeColours(text, policy, &budget);
    // Each LF ends a line and the rest is one more, so even an empty text gives one line.
    ASSERT_EQ(lines.size(), text.count(u'\n') + 1);
    for (const PipeLine& line : lines)
      for (const PipeRun& run : line.runs) {
        ASSERT_LE(0, run.start);
        // Runs are half-open ranges into the line's text, and an empty run is not allowed.
        ASSERT_LT(run.start, run.end);
        ASSERT_LE(run.end, line.text.size());
        ASSERT_TRUE(run.fg >= 0 && run.fg <= 15 && run.bg >= 0 && run.bg <= 7);
      }
    ASSERT_GE(budget.limit, 0);
    QList<PipeUueSpan> parts;
    // Builds ascending parts of 0 to 40 units that do not overlap. With at = 0 and end = 40 the
    // step of at least 1 puts the next part at 41 or later.
    for (qsizetype at = 0; at < text.size(); at += fuzz.number(1, 80)) {
      const qsizetype end = std::min(text.size(), at + fuzz.number(0, 40));
      parts << PipeUueSpan{at, end};
      at = end;
    }
    const auto body = projectBodyPipeColours(text, parts, policy, nullptr, fuzz.number(0, 300));
    if (body) {
      ASSERT_EQ(body->size(), text.count(u'\n') + 1);
    }
  }
}

// Nothing is asserted here: the test passes when no call throws and all of them return.
TEST(AnsiFuzz, GeekCode) {
  ArtFuzzer fuzz(1996);
  for (int round = 0; round < 3000; ++round) {
    const QString text = fuzz.text(200);
    (void)detectGeekCode(
        "-----BEGIN GEEK CODE BLOCK-----\n" + text + "\n-----END GEEK CODE BLOCK-----", nullptr);
    (void)detectGeekCode("@GC " + text, nullptr);
    if (const auto code = parseGeekCode(text, GeekCodeSource::bodyLine))
      for (const GeekCodeItem& item : code->items)
        if (item.category && item.value)
          for (const GeekStep& step : item.value->steps)
            for (const GeekRating& r : step.ratings)
              (void)geekRatingText(*item.category, r.level, item.refuses);
    (void)GeekCodeParser::parseValue(text);
  }
}
