// Text for searching messages: the normalisation shared by the full-text index and the queries
// (lower-cased, "ё" read as "е"), the respelling of words that mix Latin and Cyrillic letters that
// look alike, the full-text MATCH expression of a query, the in-memory matcher, hit ranges and
// result snippets. A pipe colour code ("|15") ends a token, in the texts and in the queries alike,
// so that the word written right after it is found. Everything here is pure and never fails on
// any text.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

namespace lw {

class MessageAddressee;
class MessageSummary;
class FilterOr;

// (start, end) in UTF-16 units, end exclusive.
using HitRange = std::pair<qsizetype, qsizetype>;

// The text lower-cased, then every "ё" replaced by "е".
QString normalizeSearchText(const QString& text);
// A word that mixes Latin and Cyrillic lookalikes written in one script (Cyrillic unless one of
// its Latin letters has no Cyrillic lookalike); nothing when it does not mix the scripts or when
// both scripts hold letters without lookalikes.
std::optional<QString> respellLookalikes(const QString& word);
// The respellings of the text's mixed-script words, space-separated ("" when there are none).
QString searchAlternates(const QString& text);
// The text the full-text index stores: the text with its respellings appended, "ё"/"Ё" as
// "е"/"Е". Letter case is left to the index's tokenizer, except for the letters whose
// lower-casing the tokenizer cannot be relied on to do as the queries do (see the .cpp); those are
// lower-cased here, so that a word typed exactly as stored is always found.
QString searchIndexText(const QString& text);
// The search tokens (a letter or digit followed by letters, marks and digits) of the normalised
// text.
QStringList searchTokens(const QString& text);
QStringList searchIndexTokens(const QString& text);
// "Name 2:5020/1" (the address as written when known), "Name user@example.org", or "Name ".
QString searchAddresseeText(const MessageAddressee& addressee);
// The normalised token, and its normalised respelling when that differs.
QStringList spellings(const QString& token);
// The spellings of every token of the query, in order.
QList<QStringList> searchTermForms(const QString& query);
// `"a"* AND ("b"* OR "c"*)`: every term as a prefix query, a term with two spellings as either;
// nothing when the query has no tokens.
std::optional<QString> ftsMatchQuery(const QString& query);
// A substring filter over subject, sender and recipient holding the trimmed query; nothing for
// a blank query.
std::shared_ptr<const FilterOr> legacyFilter(const QString& query);

// One query compiled for matching many messages. Build it once per query text.
class SearchMatcher {
 public:
  explicit SearchMatcher(const QString& query);

  // The trimmed query.
  const QString& query() const { return _query; }
  const QList<QStringList>& terms() const { return _terms; }
  // Present when the query holds a character other than letters, marks, digits and white space.
  const std::shared_ptr<const FilterOr>& legacy() const { return _legacy; }
  bool isEmpty() const { return _terms.isEmpty() && !_legacy; }

  // The normalised texts of the subject, sender and recipient that matchesTokens looks in (the
  // same for every query: a caller judging one list for several queries makes them once).
  struct TokenTexts {
    QString texts[3];
    // The tokens of the three texts, cut the first time a query needs them.
    mutable std::optional<QStringList> tokens;
  };
  static TokenTexts tokenTextsOf(const MessageSummary& summary);

  // Every term is a prefix of some token of the subject, sender or recipient.
  bool matchesTokens(const MessageSummary& summary) const;
  bool matchesTokens(const TokenTexts& texts) const;
  // The substring filter's verdict (false without one).
  bool matchesLegacy(const MessageSummary& summary) const;
  // Some spelling of the token starts with some spelling of some term.
  bool hitsToken(const QString& token) const;

  static bool needsSubstring(const QString& query);

  // Whether every message this matcher keeps (by its tokens or by its substring), `older` keeps
  // too: each term of `older` is met by a term of this one whose every spelling starts with one
  // of its spellings (an older matcher without terms keeps nothing by tokens), and this one's
  // substring holds that of `older`. What typing on in a filter field usually gives.
  bool narrows(const SearchMatcher& older) const;

 private:
  QString _query;
  QList<QStringList> _terms;
  std::shared_ptr<const FilterOr> _legacy;
};

// The tokens of the text that the matcher's terms hit, and (with `substring` and a substring
// filter) the occurrences of the normalised query; sorted, with touching ranges merged.
QList<HitRange> searchHitRanges(const QString& text, const SearchMatcher& matcher, bool substring);
// The non-overlapping occurrences of the needle, ignoring letter case when lower-casing keeps
// both lengths, else exactly.
QList<HitRange> substringHitRanges(const QString& text, const QString& needle);
// The text around the first hit, 60 units either side, white space collapsed, with "…" where
// it was cut; nothing without a hit.
std::optional<QString> searchSnippet(const QString& text, const SearchMatcher& matcher,
                                     const QString& query);

}  // namespace lw
