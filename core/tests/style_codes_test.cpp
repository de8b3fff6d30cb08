// Style codes: *bold*, /italic/, _underline_ and #inverse#.
#include <gtest/gtest.h>

#include "core/render/style_codes.h"
#include "core/tests/text_core_printers.h"

using namespace lw;

TEST(StyleCodes, Spans) {
  struct Case {
    QString text;
    QList<StylecodeSpan> spans;
  };
  const Case cases[] = {
      {"*bold*", {{0, 6, 1}}},
      {"a *_both_* b", {{2, 10, 5}}},
      {"*_both*_", {{0, 8, 5}}},  // the same two markers in the same order
      {"a /it/ b _u_ c #inv#.", {{2, 6, 2}, {9, 12, 4}, {15, 20, 8}}},
      {"*one* two *three*", {{0, 5, 1}, {10, 17, 1}}},
      {"*several words\nacross lines*", {{0, 28, 1}}},
      {"2*3*4", {}},                         // no opening after a digit
      {"a*b* c", {}},                        // nor after a letter
      {"see /usr/bin/ here", {{4, 13, 2}}},  // slashes inside the path open nothing
      {"a/b/c d", {}},
      {"on 12/05/2024 at", {}},
      {"*bold*ly more* x", {{0, 14, 1}}},  // a marker followed by a letter is no candidate...
      {"*x* *y", {{0, 3, 1}}},             // ...and a text ending first skips the opening
      {"* spaced*", {}},                   // edge characters
      {"*spaced *", {}},
      {"*-dash*", {}},
      {"*\"q\"*", {}},
      {"*a|*", {}},
      {"**", {}},        // nothing between
      {"**bold**", {}},  // a doubled marker makes the run invalid
      {"*a/ b*", {}},    // the first candidate "/" mismatches; no later try
      {"(*x*)", {{1, 4, 1}}},
      {"_a_b_", {{0, 5, 4}}},  // "_" is no boundary: the only candidate is at the end
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanStylecodes(c.text), c.spans) << c.text.toStdString();
  }
  EXPECT_EQ(StylecodeSpan({2, 10, 5}).toString(), "StylecodeSpan(2, 10, styles: 5)");
}
