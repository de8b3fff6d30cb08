/*
 * Checks splitLines against a table of texts and expected lines: LF, CRLF and a lone CR each end
 * one line, and whatever follows the last end counts, even when empty.
 */
#include <gtest/gtest.h>

#include "core/text/split_lines.h"

namespace lw {
namespace {

TEST(SplitLines, LineEnds) {
  const QList<std::pair<QString, QStringList>> rows{
      {u""_qs, {u""_qs}},
      {u"a"_qs, {u"a"_qs}},
      {u"a\n"_qs, {u"a"_qs, u""_qs}},
      {u"a\r\nb\rc\nd"_qs, {u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs}},
      {u"\r\r\n\n"_qs, {u""_qs, u""_qs, u""_qs, u""_qs}},
      {u"\n\r"_qs, {u""_qs, u""_qs, u""_qs}},
      {u" x \t\r\n"_qs, {u" x \t"_qs, u""_qs}},
  };
  for (const auto& [text, lines] : rows) EXPECT_EQ(splitLines(text), lines) << text.toStdString();
}

}  // namespace
}  // namespace lw
