// Quote prefixes and chains in the reading and the composer form, depths and initials.
#include "core/quote_chain.h"

#include <gtest/gtest.h>

using namespace lw;

namespace {

struct ChainExpect {
  QStringList segments;
  int depth;
  qsizetype textOffset;
  QString key;
};

struct ChainRow {
  QString line;
  std::optional<ChainExpect> reading;
  std::optional<ChainExpect> composer;
};

ChainRow both(QString line, std::optional<ChainExpect> e) { return {std::move(line), e, e}; }

}  // namespace

TEST(QuoteChain, TableInBothForms) {
  const ChainRow rows[] = {
      both("MK> Hello", ChainExpect{{"MK>"}, 1, 3, "MK/1"}),
      both(" MK>> AB> text", ChainExpect{{"MK>>", "AB>"}, 3, 9, "MK/2,AB/1"}),
      both("AB>CD> text", ChainExpect{{"AB>", "CD>"}, 2, 6, "AB/1,CD/1"}),
      both("> >Hello", ChainExpect{{">", ">"}, 2, 3, "/2"}),
      both("> >-x", ChainExpect{{">"}, 1, 1, "/1"}),
      both("AB>CDxyz", ChainExpect{{"AB>"}, 1, 3, "AB/1"}),
      both("> AB wrote:", ChainExpect{{">"}, 1, 1, "/1"}),
      both("AB> CD> AB> x", ChainExpect{{"AB>", "CD>", "AB>"}, 3, 11, "AB/1,CD/1,AB/1"}),
      both("Johnny> hi", std::nullopt),
      {"A1> x", std::nullopt, ChainExpect{{"A1>"}, 1, 3, "A1/1"}},
      {"-> x", std::nullopt, ChainExpect{{"->"}, 1, 2, "-/1"}},
      both("    > x", std::nullopt),
      both("   > x", ChainExpect{{">"}, 1, 4, "/1"}),
      both("\t> x", ChainExpect{{">"}, 1, 2, "/1"}),
      // A tab, or four spaces, between two prefixes ends the chain before the second.
      both("AB>\tCD> x", ChainExpect{{"AB>"}, 1, 3, "AB/1"}),
      both("AB>    CD> x", ChainExpect{{"AB>"}, 1, 3, "AB/1"}),
      both("AB>   CD> x", ChainExpect{{"AB>", "CD>"}, 2, 9, "AB/1,CD/1"}),
      // Equal adjacent initials merge in the key.
      both("MK> MK>> x", ChainExpect{{"MK>", "MK>>"}, 3, 8, "MK/3"}),
      both("> > x", ChainExpect{{">", ">"}, 2, 3, "/2"}),
      both("mk> x", ChainExpect{{"mk>"}, 1, 3, "MK/1"}),
      both("??> x", ChainExpect{{"??>"}, 1, 3, "??/1"}),
      both("AB>CD", ChainExpect{{"AB>"}, 1, 3, "AB/1"}),
      both("no quote", std::nullopt),
      both("", std::nullopt),
  };
  for (const ChainRow& row : rows) {
    for (bool composer : {false, true}) {
      SCOPED_TRACE((row.line + (composer ? " (composer)" : " (reading)")).toStdString());
      const auto& want = composer ? row.composer : row.reading;
      const auto got = parseQuoteChain(row.line, composer);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!got) continue;
      EXPECT_EQ(got->segments(), want->segments);
      EXPECT_EQ(got->depth(), want->depth);
      EXPECT_EQ(got->textOffset(), want->textOffset);
      EXPECT_EQ(got->key(), want->key);
      EXPECT_EQ(got->rendered(), want->segments.join(' ') + ' ');
      EXPECT_EQ(got->prefixes().size(), want->segments.size());
    }
  }
}

TEST(QuoteChain, PrefixFieldsAndTextForms) {
  const auto p = parseQuotePrefix(" \tAB>> x");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (QuotePrefix{"AB", 2, 6}));
  EXPECT_EQ(p->toString(), "QuotePrefix(AB, depth: 2)");
  EXPECT_FALSE(parseQuotePrefix("    > x"));

  const auto chain = parseQuoteChain(" mk>> Ab> text");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->first(), (QuotePrefix{"MK", 2, 5}));
  EXPECT_EQ(chain->prefixes()[1], (QuotePrefix{"AB", 1, 9}));
  EXPECT_EQ(chain->rendered(), "mk>> Ab> ");
  EXPECT_EQ(chain->toString(), "QuoteChain(MK/2,AB/1)");
  EXPECT_EQ(qHash(QuotePrefix{"AB", 2, 6}), qHash(*p));
}

TEST(QuoteChain, DepthOfTextsAndLines) {
  EXPECT_EQ(quoteDepth("abc\r\n> x"), 1);
  EXPECT_EQ(quoteDepth(""), 0);
  EXPECT_EQ(quoteDepth(">> a\nb"), 0);
  EXPECT_EQ(quoteDepth("a\r>> b"), 2);
  EXPECT_EQ(quoteDepth("A1>> x"), 2);  // composer form

  struct Case {
    QStringList lines;
    QList<int> depths;
  };
  const Case cases[] = {
      {{"text", "> q"}, {0, 0}},           {{"text", "", "> q", "> r"}, {0, 0, 1, 1}},
      {{"> q", "text", "> r"}, {1, 0, 0}}, {{"> q", ">> r"}, {1, 2}},
      {{"text", " ", "> q"}, {0, 0, 0}},  // a line of spaces is not empty
  };
  for (const Case& c : cases)
    EXPECT_EQ(quoteLineDepths(c.lines), c.depths) << c.lines.join('|').toStdString();
}

TEST(QuoteChain, InitialsOfNames) {
  const std::pair<QString, QString> cases[] = {
      {"John Ronald Smith", "JS"},
      {"vasya", "V"},
      {"", "??"},
      {"_!.", "??"},
      {"john.smith@example.org", "JS"},
      {"..john_smith@a@b.org", "JS"},
      {"\"Ivan\" Petrov", "IP"},
      {"\u00DFara", "SS"},  // full upper-casing
      {QString::fromUcs4(U"\U0001D49Cbc def", 7), QString::fromUcs4(U"\U0001D49CD", 2)},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(initialsOf(name), want) << name.toStdString();
}
