// Clean-up of shared text: control characters, derived subjects and decorative bullets.
#include <gtest/gtest.h>

#include "core/text/text_cleanup.h"

using namespace lw;

TEST(TextCleanup, ControlCharacters) {
  // Tab and line feed stay; the other controls here each become one space without merging, so
  // three in a row give three spaces.
  EXPECT_EQ(sanitizeBody(u"a\tb\nc\rd\u0007e\u0001\u0002\u0003f\u001Fg\u007F"),
            u"a\tb\nc d e   f g\u007F"_qs);
  EXPECT_EQ(sanitizeBody(QStringView(u"\u0000\u000B\u000C", 3)), u"   "_qs);  // NUL counts
  // Here tab and line feed are replaced too, and a run shrinks: CR, LF and tab between a and b
  // leave one space.
  EXPECT_EQ(sanitizeLine(u"a\r\n\tb\tc"), u"a b c"_qs);
  EXPECT_EQ(sanitizeLine(QStringView(u"\u0000\u0001x\u001F", 4)), u" x "_qs);
  EXPECT_EQ(sanitizeLine(u"  keep  spaces  "), u"  keep  spaces  "_qs);
}

TEST(TextCleanup, DeriveSubject) {
  // The first non-blank line wins. U+0085 counts as whitespace inside a line, not as a line break,
  // and U+FEFF alone leaves a line blank.
  const std::pair<QString, QString> cases[] = {
      {u"\n   \nHello,\u00A0 world\nsecond line"_qs, u"Hello, world"_qs},
      {u"\t first\u3000\u0085line \u2003 here\r\nnext"_qs, u"first line here"_qs},
      {u"only line"_qs, u"only line"_qs},
      {u""_qs, u"(no subject)"_qs},
      {u" \n\t\n\u00A0\uFEFF"_qs, u"(no subject)"_qs},
  };
  for (const auto& [text, subject] : cases)
    EXPECT_EQ(deriveSubject(text), subject) << text.toStdString();
}

TEST(TextCleanup, StripDecorativeBullets) {
  // Only emoji at the very start of a line go, with the whitespace after them; a leading space or
  // a keycap digit keeps the line as it is.
  const std::pair<QString, QString> cases[] = {
      {u"\u2705 Done"_qs, u"Done"_qs},
      {u"\U0001F525 \U0001F525  Hot"_qs, u"Hot"_qs},
      {u"\U0001F44D\U0001F3FD\tok"_qs, u"ok"_qs},
      {u" \u2705 Done"_qs, u" \u2705 Done"_qs},
      {u"1\uFE0F\u20E3 one"_qs, u"1\uFE0F\u20E3 one"_qs},
      {u"\u2B50"_qs, u""_qs},
      {u"Hello \u2705"_qs, u"Hello \u2705"_qs},
      {u"\U0001F3F4\U000E0067\U000E0062\U000E007F flag"_qs, u"flag"_qs},
      {u"\U0001F468\u200D\U0001F4BB dev \u2705 x"_qs, u"dev \u2705 x"_qs},
      {u"\u2705 a\n\u2705 b\n\nc"_qs, u"a\nb\n\nc"_qs},
      {u""_qs, u""_qs},
  };
  for (const auto& [text, stripped] : cases)
    EXPECT_EQ(stripDecorativeBullets(text), stripped) << text.toStdString();
}
