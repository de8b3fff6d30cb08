// Splitting the tagline, tearline and origin line off a body.
#include <gtest/gtest.h>

#include "core/render/message_footer.h"
#include "core/uue/uue_codec.h"

using namespace lw;

TEST(MessageFooter, SplitRules) {
  // These 45 bytes fill a complete UUE line, the longest usual one. It must be recognised as data
  // so that the split does not take it for part of the footer.
  const QString uue = uueEncodeLine(QByteArray("The quick brown fox jumps over the lazy dog!!"));
  struct Case {
    const char* what;
    QString body;
    QString text;
    QStringList footer;
  };
  // Lines are taken from the end upwards while they are blank or belong to the footer, and the
  // first other line stops the walk. In the first case three lines are taken, the blanks around
  // them disappear and "Hello" remains. Blank lines inside the text stay, as in "a\n\nb". Footer
  // lines keep their own spaces, so "--- " is returned with its trailing one.
  const Case cases[] = {
      {"tagline, tearline, origin, trailing blanks",
       "Hello\n\n... Quote\n--- Ed 1.0\n * Origin: Home (2:9999/48)\n\n  \n",
       "Hello",
       {"... Quote", "--- Ed 1.0", " * Origin: Home (2:9999/48)"}},
      {"a tagline alone at the end", "Hello\nthere\n... Bye", "Hello\nthere", {"... Bye"}},
      {"a tagline joins across blank lines",
       "Hi\n___ Tag\n\n\n---\n * Origin: X",
       "Hi",
       {"___ Tag", "---", " * Origin: X"}},
      {"a quoted tagline does not join", "Hi\nAB> ... Tag\n---", "Hi\nAB> ... Tag", {"---"}},
      {"a UUE data line stops the walk",
       "begin 644 a\n" + uue + "\n---\n",
       "begin 644 a\n" + uue,
       {"---"}},
      {"a UUE data line above the tearline is not taken", uue + "\n---", uue, {"---"}},
      {"the origin line needs its leading space",
       "Hi\n* Origin: X (1:2/3)",
       "Hi\n* Origin: X (1:2/3)",
       {}},
      {"several tearlines and origins are all taken",
       "Fwd\n--- A\n * Origin: A (1:1/1)\n\n--- B\n * Origin: B (1:1/2)",
       "Fwd",
       {"--- A", " * Origin: A (1:1/1)", "--- B", " * Origin: B (1:1/2)"}},
      {"three hyphens and a letter are no tearline", "Hi\n---x", "Hi\n---x", {}},
      {"a tearline of hyphens", "Hi\n-----", "Hi", {"-----"}},
      {"no footer: trailing blank lines go", "a\n\nb\n \n\t\n", "a\n\nb", {}},
      {"all blank", " \n\n", "", {}},
      {"empty", "", "", {}},
      {"only a footer", "--- \n * Origin: Z", "", {"--- ", " * Origin: Z"}},
      {"a BOM-only line is blank", "a\n\uFEFF\n---", "a", {"---"}},
  };
  for (const Case& c : cases) {
    // The cases share the same expectations, so the trace is what tells which one failed.
    SCOPED_TRACE(c.what);
    const MessageFooterSplit s = splitMessageFooter(c.body);
    EXPECT_EQ(s.text(), c.text);
    EXPECT_EQ(s.footer(), c.footer);
    EXPECT_EQ(s.hasFooter(), !c.footer.isEmpty());
  }
}

// After three hyphens a tearline may end, go on with a space, or consist of more hyphens, but a
// letter directly after them rules it out. The origin line needs both its leading space and the
// space after the colon.
TEST(MessageFooter, LineTests) {
  EXPECT_TRUE(isTearline(u"---"));
  EXPECT_TRUE(isTearline(u"--- GoldED+"));
  EXPECT_TRUE(isTearline(u"----"));
  EXPECT_FALSE(isTearline(u"---GoldED"));
  EXPECT_FALSE(isTearline(u" ---"));
  EXPECT_TRUE(isOriginLine(u" * Origin: x"));
  EXPECT_FALSE(isOriginLine(u"* Origin: x"));
  EXPECT_FALSE(isOriginLine(u" * Origin:x"));
  EXPECT_TRUE(hasTaglineShape(u"... x"));
  EXPECT_TRUE(hasTaglineShape(u"___ x"));
  EXPECT_FALSE(hasTaglineShape(u"...x"));
  EXPECT_FALSE(hasTaglineShape(u".. x"));
}
