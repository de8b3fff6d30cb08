/*
 * Turns message texts and search queries into comparable tokens, for the full-text index and for
 * matching in memory, and locates hits for display. On the text side, respellings of mixed-script
 * words are appended and letters folded; on the query side, each token is expanded into its
 * spellings, which are then looked up as token prefixes. The MATCH expression and SearchMatcher
 * are built from the same term forms, so both follow the same rules. Hit positions are found in
 * blanked or normalised copies, so their use depends on how those copies line up with the original
 * text.
 */
#include "core/search/search_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/model/message_types.h"
#include "core/render/pipe_colours.h"
#include "core/search/filters.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {
namespace {
namespace search_text_detail {

constexpr char16_t kYo = u'\u0451';
constexpr char16_t kYoUpper = u'\u0401';
constexpr char16_t kIe = u'\u0435';
constexpr char16_t kIeUpper = u'\u0415';

constexpr char32_t kCyrillicFirst = 0x0400;
constexpr char32_t kCyrillicLast = 0x052F;

// A zero entry means the letter has no lookalike. `toLatin` is indexed by the code unit minus
// kCyrillicFirst and `toCyrillic` by the ASCII code, so the script must be checked before
// indexing.
struct Lookalikes {
  std::array<char16_t, kCyrillicLast - kCyrillicFirst + 1> toLatin{};
  std::array<char16_t, 128> toCyrillic{};
};

const Lookalikes& lookalikes() {
  static const Lookalikes tables = [] {
    Lookalikes t;
    // The two strings pair up by position and must stay equally long. The pairs depend on case:
    // capital "T" has a Cyrillic lookalike here, small "t" has none.
    const char16_t* cyrillic = u"АВСЕНКМОРТХУІасеорхуі";
    const char* latin = "ABCEHKMOPTXYIaceopxyi";
    for (int i = 0; latin[i]; ++i) {
      t.toLatin[cyrillic[i] - kCyrillicFirst] = char16_t(latin[i]);
      t.toCyrillic[size_t(latin[i])] = cyrillic[i];
    }
    return t;
  }();
  return tables;
}

bool isAsciiLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool isAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
// The excluded stretch inside the block holds a sign and combining marks, not letters.
bool isCyrillicLetter(char16_t c) {
  return c >= kCyrillicFirst && c <= kCyrillicLast && !(c >= 0x0482 && c <= 0x0489);
}

const EcmaRegex& tokenPattern() {
  static const EcmaRegex re(QStringLiteral("[\\p{L}\\p{N}][\\p{L}\\p{M}\\p{N}]*"));
  return re;
}

// The text with each pipe colour code ("|15") blanked out, so that a code ends the token before
// it and the word after it is a token of its own. Same length: offsets into it are offsets into
// the text. A text without codes comes back shared.
QString pipeCodesBlanked(const QString& text) {
  qsizetype at = text.indexOf(u'|');
  if (at < 0) return text;
  QString out = text;
  bool changed = false;
  for (; at >= 0; at = out.indexOf(u'|', at + 1)) {
    if (!isPipeColourCodeAt(out, at)) continue;
    if (!changed) {
      out.detach();
      changed = true;
    }
    for (qsizetype i = at; i < at + 3; ++i) out[i] = u' ';
    // Together with the `at + 1` of the loop this resumes right after the code: in "a|15b" units 1
    // to 3 are blanked, `at` becomes 3 and the search goes on at 4.
    at += 2;
  }
  return changed ? out : text;
}

// The search tokens of a text: the token pattern's matches, a pipe colour code ending a token.
std::vector<EcmaMatch> tokenMatches(const QString& text) {
  return tokenPattern().matchAll(pipeCodesBlanked(text));
}

// Each replacement is one unit for one unit, so the length and all offsets stay as they were.
// `upperToo` is for texts whose letter case has been kept.
void replaceYo(QString& text, bool upperToo) {
  // Look before writing: most texts have no ё, and writing would copy a shared text.
  const auto isYo = [upperToo](QChar c) {
    return c.unicode() == kYo || (upperToo && c.unicode() == kYoUpper);
  };
  const qsizetype first = std::find_if(text.cbegin(), text.cend(), isYo) - text.cbegin();
  if (first == text.size()) return;
  for (auto it = text.begin() + first; it != text.end(); ++it) {
    if (it->unicode() == kYo) {
      *it = QChar(kIe);
    } else if (upperToo && it->unicode() == kYoUpper) {
      *it = QChar(kIeUpper);
    }
  }
}

// The full-text index folds letter case itself, with its own one-letter-to-one-letter case table
// of an older Unicode version, while queries are lower-cased here in full. The two agree for the
// Latin, Greek and Cyrillic letters below U+0528, except for the dotted capital I (whose full
// lower case is "i" with a combining dot above) and the Greek capital yot (a later letter). Every
// other letter whose lower case differs is lower-cased before it reaches the index, so that both
// sides hand the tokenizer the same letters.
bool tokenizerFoldsLikeQueries(char32_t c) {
  return c < 0x0528 && c != 0x0130 && c != 0x037F;
}

QString foldForIndex(const QString& text) {
  // This quick test works on single units, so any surrogate fails it and sends the text to the
  // code point pass below.
  const bool plain = std::all_of(text.cbegin(), text.cend(),
                                 [](QChar c) { return tokenizerFoldsLikeQueries(c.unicode()); });
  if (plain) return text;
  QString out;
  // Marks how much of the source is already in `out`; unchanged stretches are copied in one piece
  // when the next changed letter turns up. `out` stays null until then, which is how an unchanged
  // text is recognised and returned shared.
  qsizetype copiedUpTo = 0;
  for (const CodePoint cp : CodePoints(text)) {
    if (cp.value < 0x80 || tokenizerFoldsLikeQueries(cp.value) || cp.isLoneSurrogate()) continue;
    const QStringView original = QStringView(text).mid(cp.index, cp.length);
    const QString lower = lowerCase(original);
    if (lower == original) continue;
    if (out.isNull()) out.reserve(text.size() + 8);
    out += QStringView(text).mid(copiedUpTo, cp.index - copiedUpTo);
    out += lower;
    copiedUpTo = cp.index + cp.length;
  }
  if (out.isNull()) return text;
  out += QStringView(text).mid(copiedUpTo);
  return out;
}

QList<HitRange> mergedRanges(QList<HitRange> ranges) {
  if (ranges.size() < 2) return ranges;
  std::sort(ranges.begin(), ranges.end());
  QList<HitRange> merged;
  for (const HitRange& r : ranges) {
    if (!merged.isEmpty() && r.first <= merged.last().second) {
      // A range nested in the previous one must not pull its end back: (0, 9) and (2, 4) stay (0,
      // 9). Touching ranges join, so (0, 3) and (3, 5) become (0, 5).
      if (r.second > merged.last().second) merged.last().second = r.second;
    } else {
      merged.append(r);
    }
  }
  return merged;
}

// Non-overlapping occurrences of a non-empty needle.
void appendOccurrences(QList<HitRange>& out, const QString& haystack, const QString& needle,
                       qsizetype length) {
  qsizetype from = 0;
  while (true) {
    const qsizetype at = haystack.indexOf(needle, from);
    if (at < 0) return;
    out.append({at, at + length});
    // Stepping by the needle's size makes "aa" occur once in "aaa". An empty needle would never
    // advance, so callers must rule it out.
    from = at + needle.size();
  }
}

}  // namespace search_text_detail
}  // namespace

QString normalizeSearchText(const QString& text) {
  // lowerCase() over the QString itself: an unchanged text comes back shared, not copied.
  QString out = text.toLower();
  // Lower-casing has already turned "Ё" into "ё", so the capital needs no handling. Lower-casing
  // can change the length (U+0130 becomes two units), so offsets into the result need care.
  search_text_detail::replaceYo(out, false);
  return out;
}

std::optional<QString> respellLookalikes(const QString& word) {
  const search_text_detail::Lookalikes& t = search_text_detail::lookalikes();
  bool ascii = false;
  bool asciiWithout = false;
  bool cyrillic = false;
  bool cyrillicWithout = false;
  for (const QChar ch : word) {
    const char16_t c = ch.unicode();
    if (search_text_detail::isAsciiLetter(c)) {
      ascii = true;
      if (!t.toCyrillic[c]) asciiWithout = true;
    } else if (search_text_detail::isCyrillicLetter(c)) {
      cyrillic = true;
      if (!t.toLatin[c - search_text_detail::kCyrillicFirst]) cyrillicWithout = true;
    }
  }
  // Past this check at most one script has letters without a lookalike, so the conversion below
  // never meets a zero table entry.
  if (!ascii || !cyrillic || (asciiWithout && cyrillicWithout)) return std::nullopt;
  QString out = word;
  for (QChar& ch : out) {
    const char16_t c = ch.unicode();
    // The script holding a letter without a lookalike wins. A Cyrillic "С" followed by Latin "at"
    // becomes all Latin, since small "t" has no partner; a Cyrillic "с" followed by Latin "op"
    // becomes all Cyrillic.
    if (asciiWithout) {
      if (search_text_detail::isCyrillicLetter(c))
        ch = QChar(t.toLatin[c - search_text_detail::kCyrillicFirst]);
    } else if (search_text_detail::isAsciiLetter(c)) {
      ch = QChar(t.toCyrillic[c]);
    }
  }
  return out;
}

QString searchAlternates(const QString& original) {
  const QString text = search_text_detail::pipeCodesBlanked(original);
  QStringList respellings;
  qsizetype runStart = -1;
  bool hasAscii = false;
  bool hasCyrillic = false;
  // The loop runs one step past the end with a made-up space, which closes a run that reaches the
  // end of the text.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const char16_t c = i < text.size() ? text[i].unicode() : u' ';
    const bool inRun =
        search_text_detail::isAsciiLetter(c) || search_text_detail::isAsciiDigit(c) || c > 0x7F;
    if (inRun) {
      if (runStart < 0) {
        runStart = i;
        hasAscii = false;
        hasCyrillic = false;
      }
      if (search_text_detail::isAsciiLetter(c)) hasAscii = true;
      if (search_text_detail::isCyrillicLetter(c)) hasCyrillic = true;
      continue;
    }
    // Runs are a cheap filter: the token pattern is applied only where both scripts occur. A run
    // counts every unit above 0x7F, so it may hold non-ASCII punctuation and several tokens, but
    // no token reaches beyond its run.
    if (runStart >= 0 && hasAscii && hasCyrillic) {
      for (const EcmaMatch& m :
           search_text_detail::tokenPattern().matchAll(text.mid(runStart, i - runStart))) {
        if (auto r = respellLookalikes(m.captured())) respellings.append(*r);
      }
    }
    runStart = -1;
  }
  return respellings.join(u' ');
}

QString searchIndexText(const QString& text) {
  const QString alternates = searchAlternates(text);
  // Respellings are added after the text, not put in its place, so a mixed word can be found both
  // as written and as respelled.
  QString out = alternates.isEmpty() ? text : text + u' ' + alternates;
  out = search_text_detail::foldForIndex(out);
  search_text_detail::replaceYo(out, true);
  return out;
}

QStringList searchTokens(const QString& text) {
  QStringList tokens;
  for (const EcmaMatch& m : search_text_detail::tokenMatches(normalizeSearchText(text))) {
    tokens.append(m.captured());
  }
  return tokens;
}

// The index text still has its letter case, so it is normalised again on the way to tokens.
QStringList searchIndexTokens(const QString& text) {
  return searchTokens(searchIndexText(text));
}

QString searchAddresseeText(const MessageAddressee& addressee) {
  QString address;
  if (addressee.ftn()) {
    // The address as written is preferred over the formatted one; the raw address counts only when
    // there is no `ftn()`.
    address =
        addressee.ftn()->sourceText() ? *addressee.ftn()->sourceText() : addressee.ftn()->format();
  } else if (addressee.raw()) {
    address = *addressee.raw();
  }
  return addressee.name() + u' ' + address;
}

QStringList spellings(const QString& token) {
  const QString n = normalizeSearchText(token);
  // The respelling starts from the token in its own letter case, because the lookalike table
  // depends on case. Cyrillic "Т" with Latin "est" becomes "Test"; lower-cased first, "т" has no
  // partner and "s" has none either, so nothing would come back.
  if (const auto r = respellLookalikes(token)) {
    const QString nr = normalizeSearchText(*r);
    if (nr != n) return {n, nr};
  }
  return {n};
}

QList<QStringList> searchTermForms(const QString& query) {
  QList<QStringList> forms;
  // Tokens are cut from the query before normalising, so that `spellings` still sees the letter
  // case.
  for (const EcmaMatch& m : search_text_detail::tokenMatches(query))
    forms.append(spellings(m.captured()));
  return forms;
}

std::optional<QString> ftsMatchQuery(const QString& query) {
  const QList<QStringList> forms = searchTermForms(query);
  if (forms.isEmpty()) return std::nullopt;
  QStringList terms;
  for (const QStringList& term : forms) {
    QStringList quoted;
    // A form is made of token characters only, so it holds no quote that would need escaping.
    for (const QString& form : term) quoted.append(u'"' + form + QStringLiteral("\"*"));
    // The parentheses keep the alternatives inside their own term, since AND binds tighter than
    // OR.
    terms.append(quoted.size() == 1 ? quoted.first()
                                    : u'(' + quoted.join(QStringLiteral(" OR ")) + u')');
  }
  return terms.join(QStringLiteral(" AND "));
}

std::shared_ptr<const FilterOr> legacyFilter(const QString& query) {
  const QString trimmed = trimText(query);
  if (trimmed.isEmpty()) return nullptr;
  const FilterValue value = StringFilterValue{trimmed};
  QList<FilterNodePtr> children;
  for (FilterField field : {FilterField::subject, FilterField::from, FilterField::to}) {
    children.append(
        std::make_shared<const FilterCondition>(field, FilterRelation::contains, value));
  }
  return std::make_shared<const FilterOr>(std::move(children));
}

// `_terms` is initialised from `_query`, so `_query` must stay declared before it in the class.
SearchMatcher::SearchMatcher(const QString& query)
    : _query(trimText(query)), _terms(searchTermForms(_query)) {
  // Tokens drop punctuation: "c++" leaves just the term "c". The substring filter keeps the query
  // whole for such cases.
  if (needsSubstring(_query)) _legacy = legacyFilter(_query);
}

bool SearchMatcher::needsSubstring(const QString& query) {
  static const EcmaRegex plainTokens(QStringLiteral("^[\\p{L}\\p{M}\\p{N}\\s]+$"));
  const QString trimmed = trimText(query);
  // "ivan petrov" needs no substring filter, "2:5020/1" does. A blank query gives false.
  return !trimmed.isEmpty() && !plainTokens.test(trimmed);
}

// Pass the token in its original letter case, since its respelling depends on it. One matching
// pair of spellings is enough.
bool SearchMatcher::hitsToken(const QString& token) const {
  for (const QString& form : spellings(token)) {
    for (const QStringList& term : _terms) {
      for (const QString& t : term) {
        if (form.startsWith(t)) return true;
      }
    }
  }
  return false;
}

// The fields go through the same preparation as indexed text and are then lower-cased, so that the
// normalised query forms can be compared directly. Tokens are left uncut until a query gets past
// the first check.
SearchMatcher::TokenTexts SearchMatcher::tokenTextsOf(const MessageSummary& summary) {
  return TokenTexts{{normalizeSearchText(searchIndexText(summary.subject())),
                     normalizeSearchText(searchIndexText(searchAddresseeText(summary.from()))),
                     normalizeSearchText(searchIndexText(searchAddresseeText(summary.to())))},
                    std::nullopt};
}

bool SearchMatcher::matchesTokens(const MessageSummary& summary) const {
  if (_terms.isEmpty()) return false;
  return matchesTokens(tokenTextsOf(summary));
}

bool SearchMatcher::matchesTokens(const TokenTexts& in) const {
  if (_terms.isEmpty()) return false;
  const QString(&texts)[3] = in.texts;
  // A form that starts a token occurs in the text the token came from: most messages fail here,
  // before any token is cut.
  for (const QStringList& term : _terms) {
    const bool occurs = std::any_of(term.cbegin(), term.cend(), [&texts](const QString& form) {
      return std::any_of(std::begin(texts), std::end(texts),
                         [&form](const QString& text) { return text.contains(form); });
    });
    if (!occurs) return false;
  }
  // The tokens are stored in the const argument through a mutable member, so one TokenTexts must
  // not be shared between threads without synchronisation.
  if (!in.tokens) {
    QStringList tokens;
    for (const QString& text : texts) {
      for (const EcmaMatch& m : search_text_detail::tokenMatches(text)) tokens.append(m.captured());
    }
    in.tokens = std::move(tokens);
  }
  const QStringList& tokens = *in.tokens;
  // Every term must be met, but not within one field: one may hit the subject and another the
  // sender, and a single token may serve several terms.
  for (const QStringList& term : _terms) {
    const bool found = std::any_of(tokens.cbegin(), tokens.cend(), [&term](const QString& token) {
      return std::any_of(term.cbegin(), term.cend(),
                         [&token](const QString& form) { return token.startsWith(form); });
    });
    if (!found) return false;
  }
  return true;
}

bool SearchMatcher::matchesLegacy(const MessageSummary& summary) const {
  return _legacy && _legacy->evaluate(FilterContext(summary));
}

QList<HitRange> searchHitRanges(const QString& text, const SearchMatcher& matcher, bool substring) {
  QList<HitRange> ranges;
  if (!matcher.terms().isEmpty()) {
    for (const EcmaMatch& m : search_text_detail::tokenMatches(text)) {
      if (matcher.hitsToken(m.captured())) ranges.append({m.start(), m.end()});
    }
  }
  if (substring && matcher.legacy()) {
    const QString t = normalizeSearchText(text);
    const QString q = normalizeSearchText(matcher.query());
    // Positions in the normalised text hold for the original only if the lengths agree. When
    // lower-casing has changed the length, substring hits are left out and the token hits remain.
    if (t.size() == text.size() && !q.isEmpty())
      search_text_detail::appendOccurrences(ranges, t, q, q.size());
  }
  return search_text_detail::mergedRanges(std::move(ranges));
}

QList<HitRange> substringHitRanges(const QString& text, const QString& needle) {
  QList<HitRange> ranges;
  if (needle.isEmpty()) return ranges;
  const QString lowerText = lowerCase(text);
  const QString lowerNeedle = lowerCase(needle);
  // Both lengths must survive lower-casing, because positions found in the lowered copy are
  // returned as positions in `text`.
  if (lowerText.size() == text.size() && lowerNeedle.size() == needle.size()) {
    search_text_detail::appendOccurrences(ranges, lowerText, lowerNeedle, needle.size());
  } else {
    search_text_detail::appendOccurrences(ranges, text, needle, needle.size());
  }
  return ranges;
}

std::optional<QString> searchSnippet(const QString& text, const SearchMatcher& matcher,
                                     const QString& query) {
  std::optional<HitRange> hit;  // (start, length)
  if (!matcher.terms().isEmpty()) {
    for (const EcmaMatch& m : search_text_detail::tokenMatches(text)) {
      if (matcher.hitsToken(m.captured())) {
        hit = HitRange{m.start(), m.length()};
        break;
      }
    }
  }
  const QString trimmed = trimText(query);
  // The substring is tried only when no token was hit, so a token hit further on wins over an
  // earlier plain occurrence.
  if (!hit && !trimmed.isEmpty()) {
    const QString q = normalizeSearchText(trimmed);
    const qsizetype at = normalizeSearchText(text).indexOf(q);
    if (at >= 0) hit = HitRange{at, q.size()};
  }
  if (!hit) return std::nullopt;
  const qsizetype length = text.size();
  // With 200 units and a hit at 100 of length 5 the cut runs from 40 to 165 and gets an ellipsis
  // on both sides; a hit at 10 starts the cut at 0 and gets none in front. Both ends are clamped
  // to the text because a hit may come from the normalised copy, which can be longer.
  const qsizetype start = std::min(std::max<qsizetype>(hit->first - 60, 0), length);
  const qsizetype end = std::min(hit->first + hit->second + 60, length);
  static const EcmaRegex whiteSpace(QStringLiteral("\\s+"));
  const QString cut = trimText(
      whiteSpace.replaceAll(text.mid(start, std::max(end, start) - start), QStringLiteral(" ")));
  if (cut.isEmpty()) return std::nullopt;
  QString snippet = cut;
  if (start > 0) snippet.prepend(u'\u2026');
  if (end < length) snippet.append(u'\u2026');
  return snippet;
}

bool SearchMatcher::narrows(const SearchMatcher& older) const {
  // Without terms this matcher keeps nothing by tokens, so there is nothing to compare and only
  // the substring part decides.
  if (!_terms.isEmpty()) {
    if (older._terms.isEmpty()) return false;
    for (const QStringList& was : older._terms) {
      const bool met = std::any_of(_terms.cbegin(), _terms.cend(), [&was](const QStringList& term) {
        // All spellings of the new term must extend the old one, since a message may be kept
        // through any single spelling. "cat dog" narrows "ca" because "cat" starts with it; "ca"
        // does not narrow "cat".
        return std::all_of(term.cbegin(), term.cend(), [&was](const QString& form) {
          return std::any_of(was.cbegin(), was.cend(),
                             [&form](const QString& w) { return form.startsWith(w); });
        });
      });
      if (!met) return false;
    }
  }
  // Without a substring filter nothing is kept that way and the condition holds. Otherwise `older`
  // needs a filter too, and its query must lie within this one.
  return !_legacy || (older._legacy && lowerCase(_query).contains(lowerCase(older._query)));
}

}  // namespace lw
