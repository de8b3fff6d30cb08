#include <gtest/gtest.h>

#include "core/model/message_types.h"
#include "core/search/filters.h"
#include "core/search/search_text.h"

using namespace lw;

namespace {
namespace search_text_test {

QString s(const char16_t* text) {
  return QString::fromUtf16(text);
}

MessageSummary summary(const QString& subject, MessageAddressee from, MessageAddressee to) {
  MessageSummary::Fields f;
  f.envelope.subject = subject;
  f.envelope.from = std::move(from);
  f.envelope.to = std::move(to);
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  f.id = 1;
  return MessageSummary(f);
}

}  // namespace search_text_test
}  // namespace

using search_text_test::s;

TEST(SearchText, NormalisesAndKeepsCaseInTheIndexText) {
  EXPECT_EQ(normalizeSearchText(s(u"ЁЛКА и Ёж, ёж")), s(u"елка и еж, еж"));
  EXPECT_EQ(normalizeSearchText(s(u"Café")), s(u"café"));  // é is no e
  EXPECT_EQ(searchIndexText(s(u"Ёлка ёж Straße ΣΟΦΙΑ")), s(u"Елка еж Straße ΣΟΦΙΑ"));
  // A mixed word is indexed a second time, respelled.
  EXPECT_EQ(searchIndexText(s(u"Пpивет всём")), s(u"Пpивет всем Привет"));
  EXPECT_EQ(searchIndexTokens(s(u"Пpивет")), (QStringList{s(u"пpивет"), s(u"привет")}));
  EXPECT_EQ(searchTokens(s(u"re: 2:5020/1.2 na\u0308ive")),
            (QStringList{"re", "2", "5020", "1", "2", s(u"na\u0308ive")}));
}

TEST(SearchText, IndexTextLowerCasesWhatTheTokenizerWouldFoldOtherwise) {
  // Letters whose lower case the index's own case table gets wrong or lacks are lower-cased
  // before indexing, exactly as queries lower-case them; the others keep their case.
  const struct {
    const char16_t* text;
    const char16_t* indexText;
  } cases[] = {
      {u"İstanbul", u"i\u0307stanbul"},
      {u"ISTANBUL İZMİR", u"ISTANBUL i\u0307ZMi\u0307R"},
      {u"\u037F\u0528", u"\u03F3\u0529"},  // capital yot, Cyrillic en with left hook
      {u"\u13A0\u2C2F", u"\uAB70\u2C5F"},  // Cherokee, Glagolitic
      {u"\U00010400\U0001E900", u"\U00010428\U0001E922"},
      {u"\u0527Ԧ ΑΩ ÀÞ Ж", u"\u0527Ԧ ΑΩ ÀÞ Ж"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchIndexText(s(c.text)), s(c.indexText))
        << QString::fromUtf16(c.text).toStdString();
  }
  // The query side arrives at the same letters.
  EXPECT_EQ(ftsMatchQuery(s(u"İstanbul")), s(u"\"i\u0307stanbul\"*"));
  EXPECT_EQ(searchIndexTokens(s(u"İstanbul")), searchTermForms(s(u"İstanbul")).first());
}

TEST(SearchText, RespellsOnlyMixedScriptWords) {
  const struct {
    const char16_t* word;
    std::optional<const char16_t*> respelled;
  } cases[] = {
      {u"Пpивет", u"Привет"},   // Latin p among Cyrillic letters
      {u"Hеllo", u"Hello"},     // Cyrillic е; l has no Cyrillic lookalike
      {u"TЕXT", u"ТЕХТ"},       // every letter has a lookalike: Cyrillic wins
      {u"Жo", u"Жо"},           // Ж has no lookalike, o has: Cyrillic
      {u"Lх", u"Lx"},           // L has no lookalike: Latin
      {u"Жlol", std::nullopt},  // both scripts hold letters without lookalikes
      {u"hello", std::nullopt},
      {u"привет", std::nullopt},
      {u"123", std::nullopt},
      {u"p\u0483", std::nullopt},  // a combining titlo is no Cyrillic letter
  };
  for (const auto& c : cases) {
    const auto got = respellLookalikes(s(c.word));
    if (c.respelled) {
      EXPECT_EQ(got, s(*c.respelled)) << QString::fromUtf16(c.word).toStdString();
    } else {
      EXPECT_EQ(got, std::nullopt) << QString::fromUtf16(c.word).toStdString();
    }
  }
  // Runs end at ASCII punctuation and spaces; only their mixed tokens contribute. A no-break
  // space keeps "abc" and "где" in one run, but neither token mixes scripts.
  EXPECT_EQ(searchAlternates(s(u"Пpивет-мир, Hеllo TЕXT abc\u00A0где Жlol")),
            s(u"Привет Hello ТЕХТ"));
  EXPECT_EQ(searchAlternates(s(u"plain текст")), QString());
  EXPECT_EQ(spellings(s(u"Пpивет")), (QStringList{s(u"пpивет"), s(u"привет")}));
  EXPECT_EQ(spellings(s(u"Жlol")), QStringList{s(u"жlol")});
}

TEST(SearchText, MatchExpressions) {
  const struct {
    const char16_t* query;
    std::optional<const char16_t*> match;
  } cases[] = {
      {u"Привет мир", uR"("привет"* AND "мир"*)"},
      {u"Пpивет", uR"(("пpивет"* OR "привет"*))"},
      {u"ёлка Пpивет", uR"("елка"* AND ("пpивет"* OR "привет"*))"},
      {u"2:5020/1", uR"("2"* AND "5020"* AND "1"*)"},
      {u"", std::nullopt},
      {u" \t\u3000", std::nullopt},
      {u"!!! -- ?", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ftsMatchQuery(s(c.query));
    if (c.match) {
      EXPECT_EQ(got, s(*c.match)) << QString::fromUtf16(c.query).toStdString();
    } else {
      EXPECT_EQ(got, std::nullopt) << QString::fromUtf16(c.query).toStdString();
    }
  }
}

TEST(SearchText, MatcherTermsAndSubstringFilter) {
  const struct {
    const char16_t* query;
    qsizetype terms;
    bool legacy;
    bool empty;
  } cases[] = {
      {u"", 0, false, true},
      {u"   ", 0, false, true},
      {u"!!!", 0, true, false},
      {u"hello world", 2, false, false},
      {u"2:5020/1", 3, true, false},
      {u"v1.2", 2, true, false},
      {u"na\u0308ive", 1, false, false},
  };
  for (const auto& c : cases) {
    const SearchMatcher m(s(c.query));
    EXPECT_EQ(m.terms().size(), c.terms) << QString::fromUtf16(c.query).toStdString();
    EXPECT_EQ(bool(m.legacy()), c.legacy) << QString::fromUtf16(c.query).toStdString();
    EXPECT_EQ(m.isEmpty(), c.empty) << QString::fromUtf16(c.query).toStdString();
  }
  // The substring filter: subject, from, to, each "contains" the trimmed query.
  const SearchMatcher address(s(u"  2:5020/1 "));
  EXPECT_EQ(address.query(), s(u"2:5020/1"));
  EXPECT_EQ(
      writeJson(filterNodeToJson(*address.legacy())),
      QStringLiteral(
          R"({"op":"or","children":[)"
          R"({"op":"cond","field":"subject","relation":"contains","value":{"type":"string","value":"2:5020/1"}},)"
          R"({"op":"cond","field":"from","relation":"contains","value":{"type":"string","value":"2:5020/1"}},)"
          R"({"op":"cond","field":"to","relation":"contains","value":{"type":"string","value":"2:5020/1"}}]})"));
  EXPECT_EQ(legacyFilter(s(u" \t")), nullptr);
}

TEST(SearchText, HitsByPrefixAndLookalikes) {
  const SearchMatcher m(s(u"при ёлк"));
  EXPECT_TRUE(m.hitsToken(s(u"Привет")));
  EXPECT_TRUE(m.hitsToken(s(u"Пpивет")));  // its respelling starts with the term
  EXPECT_TRUE(m.hitsToken(s(u"ЕЛКА")));
  EXPECT_FALSE(m.hitsToken(s(u"неприятно")));  // the term in the middle of a token
  EXPECT_TRUE(SearchMatcher(s(u"Пpи")).hitsToken(s(u"привет")));
  EXPECT_FALSE(SearchMatcher(s(u"e")).hitsToken(s(u"école")));
}

TEST(SearchText, MatchesTokensOfSubjectAndAddressees) {
  using search_text_test::summary;
  const MessageSummary m =
      summary(s(u"Re: Привет всем"),
              MessageAddressee(s(u"Иван Петров"), FtnAddress::tryParse(s(u"2:5020/1.2"))),
              MessageAddressee(s(u"All"), std::nullopt, s(u"all@example.org")));
  const struct {
    const char16_t* query;
    bool tokens;
    bool legacy;
  } cases[] = {
      {u"прив иван", true, false}, {u"Пpивет", true, false},  {u"прив мир", false, false},
      {u"5020 петр", true, false}, {u"example", true, false}, {u"вет", false, false},
      {u"2:5020/1.2", true, true}, {u"re:", true, true},      {u"all@", true, true},
      {u"!!!", false, false},      {u"", false, false},
  };
  for (const auto& c : cases) {
    const SearchMatcher matcher(s(c.query));
    EXPECT_EQ(matcher.matchesTokens(m), c.tokens) << QString::fromUtf16(c.query).toStdString();
    EXPECT_EQ(matcher.matchesLegacy(m), c.legacy) << QString::fromUtf16(c.query).toStdString();
  }
  EXPECT_EQ(searchAddresseeText(m.from()), s(u"Иван Петров 2:5020/1.2"));
  EXPECT_EQ(searchAddresseeText(MessageAddressee(s(u"Sysop"), FtnAddress(2, 5020, 1))),
            s(u"Sysop 2:5020/1"));
  EXPECT_EQ(searchAddresseeText(m.to()), s(u"All all@example.org"));
  EXPECT_EQ(searchAddresseeText(MessageAddressee(s(u"All"))), s(u"All "));
}

TEST(SearchText, HitRanges) {
  const SearchMatcher address(s(u"5020/1"));
  const QString text = s(u"from 2:5020/1 and 5020/12");
  EXPECT_EQ(searchHitRanges(text, address, false),
            (QList<HitRange>{{7, 11}, {12, 13}, {18, 22}, {23, 25}}));
  EXPECT_EQ(searchHitRanges(text, address, true), (QList<HitRange>{{7, 13}, {18, 25}}));
  // Touching ranges merge.
  EXPECT_EQ(searchHitRanges(s(u"ab.ab."), SearchMatcher(s(u"ab.")), true),
            (QList<HitRange>{{0, 6}}));
  // The substring path finds a query inside a token; ё and е meet there too.
  EXPECT_TRUE(searchHitRanges(s(u"неприятно"), SearchMatcher(s(u"при")), true).isEmpty());
  EXPECT_EQ(searchHitRanges(s(u"непри-Ёмно"), SearchMatcher(s(u"при-ём")), true),
            (QList<HitRange>{{2, 10}}));  // (2, 8) from the substring, (6, 10) from "ём"
  // No substring search when normalising changes the text's length.
  EXPECT_EQ(searchHitRanges(s(u"İ a.b"), SearchMatcher(s(u"a.b")), true),
            (QList<HitRange>{{2, 3}, {4, 5}}));
  EXPECT_TRUE(searchHitRanges(s(u"anything"), SearchMatcher(QString()), true).isEmpty());

  const struct {
    const char16_t* text;
    const char16_t* needle;
    QList<HitRange> ranges;
  } substrings[] = {
      {u"Hello hello", u"HELLO", {{0, 5}, {6, 11}}},
      {u"aaaa", u"aa", {{0, 2}, {2, 4}}},
      {u"abc", u"", {}},
      {u"İx İX", u"İx", {{0, 2}}},  // the text's lower case is longer: exact search
      {u"ix IX", u"İx", {}},
  };
  for (const auto& c : substrings) {
    EXPECT_EQ(substringHitRanges(s(c.text), s(c.needle)), c.ranges)
        << QString::fromUtf16(c.text).toStdString();
  }
}

TEST(SearchText, Snippets) {
  const QString before = QString(80, u'x') + u' ';
  const QString after = u' ' + QString(80, u'y');
  const QString text = before + s(u"needle") + after;
  const SearchMatcher needle(s(u"need"));
  EXPECT_EQ(searchSnippet(text, needle, s(u"need")),
            s(u"…") + QString(59, u'x') + s(u" needle ") + QString(59, u'y') + s(u"…"));
  // A hit within the first 60 units has no leading mark; a window reaching the end no trailing.
  EXPECT_EQ(searchSnippet(s(u"say needle\n\n  now\t\tthen"), needle, s(u"need")),
            s(u"say needle now then"));
  EXPECT_EQ(searchSnippet(QString(10, u'x') + s(u" needle") + after, needle, QString()),
            QString(10, u'x') + s(u" needle ") + QString(59, u'y') + s(u"…"));
  EXPECT_EQ(searchSnippet(before + s(u"needle"), needle, QString()),
            s(u"…") + QString(59, u'x') + s(u" needle"));
  // Without a token hit the normalised query is searched as a substring.
  EXPECT_EQ(searchSnippet(s(u"a NEEDLE b"), SearchMatcher(s(u"eed")), s(u" EED ")),
            s(u"a NEEDLE b"));
  EXPECT_EQ(searchSnippet(s(u"nothing here"), needle, s(u"need")), std::nullopt);
  EXPECT_EQ(searchSnippet(s(u"text"), SearchMatcher(QString()), s(u"  ")), std::nullopt);
}

TEST(SearchText, APipeColourCodeEndsAToken) {
  // The index side (the text keeps its codes: the tokenizer reads them as it reads these tokens),
  // the query side and the in-memory side alike. Codes above 23 are no colours and stay text.
  const struct {
    const char16_t* text;
    QStringList tokens;
  } cases[] = {
      {u"|15Welcome Sysop", {s(u"welcome"), s(u"sysop")}},
      {u"Hi|07there|23!", {s(u"hi"), s(u"there")}},
      {u"|1|24x|99y", {s(u"1"), s(u"24x"), s(u"99y")}},
      {u"|12Пpивет", {s(u"пpивет"), s(u"привет")}},
      {u"pipe|15", {s(u"pipe")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchIndexTokens(s(c.text)), c.tokens) << QString::fromUtf16(c.text).toStdString();
  }
  EXPECT_EQ(searchIndexText(s(u"|15Welcome")), s(u"|15Welcome"));
  EXPECT_EQ(ftsMatchQuery(s(u"|15Welcome")), s(uR"("welcome"*)"));
  const SearchMatcher welcome(s(u"welcome"));
  EXPECT_EQ(searchHitRanges(s(u"|15Welcome"), welcome, false), (QList<HitRange>{{3, 10}}));
  EXPECT_EQ(searchSnippet(s(u"|15Welcome"), welcome, s(u"welcome")), s(u"|15Welcome"));
  EXPECT_TRUE(welcome.matchesTokens(search_text_test::summary(
      s(u"|14Board |15Welcome"), MessageAddressee(s(u"Bob")), MessageAddressee(s(u"All")))));
}
