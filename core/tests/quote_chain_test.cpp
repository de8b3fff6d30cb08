// Quote prefixes and chains in the reading and the composer form, depths and initials.
#include <gtest/gtest.h>

#include "core/compose/quote_chain.h"

using namespace lw;

namespace {

// What a parsed line must yield. For " MK>> AB> text" the segments are the prefixes as typed, the
// depth is the sum of their bars, 2 + 1 = 3, and the text offset is 9, the index just after the
// last bar. The key holds upper-cased initials with their depths, "MK/2,AB/1".
struct QuoteChainExpect {
  QStringList segments;
  int depth;
  qsizetype textOffset;
  QString key;
};

// A missing expectation means that the line is no quote in that form. The composer form accepts
// more than the reading form: the initials "A1" and "-" count only there.
struct QuoteChainRow {
  QString line;
  std::optional<QuoteChainExpect> reading;
  std::optional<QuoteChainExpect> composer;
};

// For lines that both forms must read alike. The expectation is copied into both places.
QuoteChainRow bothQuoteForms(QString line, std::optional<QuoteChainExpect> e) {
  return {std::move(line), e, e};
}

}  // namespace

TEST(QuoteChain, TableInBothForms) {
  // Up to three leading spaces are allowed and a fourth makes the line plain text. Initials have
  // at most four letters, so "Johnny>" starts no quote and "ABCDE>" ends a chain. Offsets count
  // UTF-16 units: in the long row, 2 for "> ", 8 for four surrogate pairs and 70 bars make 80.
  const QuoteChainRow rows[] = {
      bothQuoteForms("MK> Hello", QuoteChainExpect{{"MK>"}, 1, 3, "MK/1"}),
      bothQuoteForms(" MK>> AB> text", QuoteChainExpect{{"MK>>", "AB>"}, 3, 9, "MK/2,AB/1"}),
      bothQuoteForms("AB>CD> text", QuoteChainExpect{{"AB>", "CD>"}, 2, 6, "AB/1,CD/1"}),
      bothQuoteForms("> >Hello", QuoteChainExpect{{">", ">"}, 2, 3, "/2"}),
      bothQuoteForms("> >-x", QuoteChainExpect{{">"}, 1, 1, "/1"}),
      bothQuoteForms("AB>CDxyz", QuoteChainExpect{{"AB>"}, 1, 3, "AB/1"}),
      bothQuoteForms("> AB wrote:", QuoteChainExpect{{">"}, 1, 1, "/1"}),
      bothQuoteForms("AB> CD> AB> x",
                     QuoteChainExpect{{"AB>", "CD>", "AB>"}, 3, 11, "AB/1,CD/1,AB/1"}),
      bothQuoteForms("Johnny> hi", std::nullopt),
      {"A1> x", std::nullopt, QuoteChainExpect{{"A1>"}, 1, 3, "A1/1"}},
      {"-> x", std::nullopt, QuoteChainExpect{{"->"}, 1, 2, "-/1"}},
      bothQuoteForms("    > x", std::nullopt),
      bothQuoteForms("   > x", QuoteChainExpect{{">"}, 1, 4, "/1"}),
      bothQuoteForms("\t> x", QuoteChainExpect{{">"}, 1, 2, "/1"}),
      // A tab, or four spaces, between two prefixes ends the chain before the second.
      bothQuoteForms("AB>\tCD> x", QuoteChainExpect{{"AB>"}, 1, 3, "AB/1"}),
      bothQuoteForms("AB>    CD> x", QuoteChainExpect{{"AB>"}, 1, 3, "AB/1"}),
      bothQuoteForms("AB>   CD> x", QuoteChainExpect{{"AB>", "CD>"}, 2, 9, "AB/1,CD/1"}),
      // Equal adjacent initials merge in the key.
      bothQuoteForms("MK> MK>> x", QuoteChainExpect{{"MK>", "MK>>"}, 3, 8, "MK/3"}),
      bothQuoteForms("> > x", QuoteChainExpect{{">", ">"}, 2, 3, "/2"}),
      bothQuoteForms("mk> x", QuoteChainExpect{{"mk>"}, 1, 3, "MK/1"}),
      bothQuoteForms("?\?> x", QuoteChainExpect{{"?\?>"}, 1, 3, "?\?/1"}),
      bothQuoteForms("AB>CD", QuoteChainExpect{{"AB>"}, 1, 3, "AB/1"}),
      // Long runs and four letters outside the basic plane in a later prefix.
      bothQuoteForms(
          "> " + QString::fromUcs4(U"\U0001D49C\U0001D49C\U0001D49C\U0001D49C", 4) +
              QString(70, '>') + " x",
          QuoteChainExpect{
              {">", QString::fromUcs4(U"\U0001D49C\U0001D49C\U0001D49C\U0001D49C", 4) +
                        QString(70, '>')},
              71,
              80,
              "/1," + QString::fromUcs4(U"\U0001D49C\U0001D49C\U0001D49C\U0001D49C", 4) + "/70"}),
      bothQuoteForms("> ABCDE> x", QuoteChainExpect{{">"}, 1, 1, "/1"}),
      bothQuoteForms("no quote", std::nullopt),
      bothQuoteForms("", std::nullopt),
  };
  for (const QuoteChainRow& row : rows) {
    for (bool composer : {false, true}) {
      SCOPED_TRACE((row.line + (composer ? " (composer)" : " (reading)")).toStdString());
      const auto& want = composer ? row.composer : row.reading;
      const auto got = parseQuoteChain(row.line, composer);
      // This has to stop the test on a mismatch, because the lines below dereference both values.
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!got) continue;
      EXPECT_EQ(got->segments(), want->segments);
      EXPECT_EQ(got->depth(), want->depth);
      EXPECT_EQ(got->textOffset(), want->textOffset);
      EXPECT_EQ(got->key(), want->key);
      // Rendering puts one space after each prefix whatever the line had, so "AB>CD> text" gives
      // "AB> CD> ".
      EXPECT_EQ(got->rendered(), want->segments.join(' ') + ' ');
      // Prefixes stay separate even where the key merges them: "MK> MK>> x" has two, but the key
      // "MK/3".
      EXPECT_EQ(got->prefixes().size(), want->segments.size());
    }
  }
}

TEST(QuoteChain, PrefixFieldsAndTextForms) {
  const auto p = parseQuotePrefix(" \tAB>> x");
  ASSERT_TRUE(p);
  // The last number is the index after the final bar: one space, one tab, two letters and two bars
  // make 6.
  EXPECT_EQ(*p, (QuotePrefix{"AB", 2, 6}));
  EXPECT_EQ(p->toString(), "QuotePrefix(AB, depth: 2)");
  EXPECT_FALSE(parseQuotePrefix("    > x"));

  const auto chain = parseQuoteChain(" mk>> Ab> text");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->first(), (QuotePrefix{"MK", 2, 5}));
  EXPECT_EQ(chain->prefixes()[1], (QuotePrefix{"AB", 1, 9}));
  // Initials are upper-cased in the parsed prefixes and the key, but rendering keeps the letters
  // as typed.
  EXPECT_EQ(chain->rendered(), "mk>> Ab> ");
  EXPECT_EQ(chain->toString(), "QuoteChain(MK/2,AB/1)");
  // Equal prefixes must hash alike, or lookups in a QHash or QSet would miss them.
  EXPECT_EQ(qHash(QuotePrefix{"AB", 2, 6}), qHash(*p));
}

TEST(QuoteChain, DepthOfTextsAndLines) {
  // The depth of a text is that of its last line, so ">> a" followed by "b" gives 0. CR LF, a lone
  // LF and a lone CR all end a line.
  EXPECT_EQ(quoteDepth("abc\r\n> x"), 1);
  EXPECT_EQ(quoteDepth(""), 0);
  EXPECT_EQ(quoteDepth(">> a\nb"), 0);
  EXPECT_EQ(quoteDepth("a\r>> b"), 2);
  EXPECT_EQ(quoteDepth("A1>> x"), 2);  // composer form

  struct Case {
    QStringList lines;
    QList<int> depths;
  };
  // A quoted line counts only at the start, after an empty line or after another counted quote.
  // Directly after text it has depth 0, as "> r" does in the third case, although the line looks
  // like a quote.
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
