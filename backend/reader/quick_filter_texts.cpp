/*
 * Stores each distinct shown text once, so that a typed text is judged per combination of subject,
 * sender and recipient and not per message. Adding a message turns its texts into indexes, the
 * three indexes into a combination number, and files that number under the message id. A Judge
 * goes from id to combination and remembers the verdict; it holds plain pointers, so the texts and
 * the matcher must outlive it.
 */
#include "backend/reader/quick_filter_texts.h"

#include <optional>

namespace lw {

quint32 QuickFilterTexts::subjectIndex(const QString& subject) {
  if (const auto it = _subjectAt.constFind(subject); it != _subjectAt.cend()) return *it;
  // The index is the size before the append, so both lists below must grow together.
  const auto at = quint32(_subjects.size());
  _subjects.append(subject);
  _subjectTokens.append(normalizeSearchText(searchIndexText(subject)));
  _subjectAt.insert(subject, at);
  return at;
}

quint32 QuickFilterTexts::addresseeIndex(const MessageAddressee& addressee) {
  const QString search = searchAddresseeText(addressee);
  std::pair<QString, QString> key(search, addressee.display());
  if (const auto it = _addresseeAt.constFind(key); it != _addresseeAt.cend()) return *it;
  const auto at = quint32(_addressees.size());
  _addressees.append(addressee);
  _addresseeTokens.append(normalizeSearchText(searchIndexText(search)));
  _addresseeAt.insert(std::move(key), at);
  return at;
}

void QuickFilterTexts::add(const MessageSummary& shown) {
  const Combo c{subjectIndex(shown.subject()), addresseeIndex(shown.from()),
                addresseeIndex(shown.to())};
  auto it = _comboAt.constFind(c);
  if (it == _comboAt.cend()) {
    it = _comboAt.insert(c, quint32(_combos.size()));
    _combos.append(c);
  }
  // Adding a message again points its id at the new combination; the old one stays until clear.
  _comboOf.insert(shown.id(), *it);
}

void QuickFilterTexts::clear() {
  *this = QuickFilterTexts();
}

bool QuickFilterTexts::judge(quint32 combo, const SearchMatcher& matcher) const {
  const Combo& c = _combos.at(combo);
  const SearchMatcher::TokenTexts tokens{
      {_subjectTokens.at(c.subject), _addresseeTokens.at(c.from), _addresseeTokens.at(c.to)},
      std::nullopt};
  if (matcher.matchesTokens(tokens)) return true;
  if (!matcher.legacy()) return false;
  // The substring filter reads the subject and the addressees' display texts alone.
  const MessageSummary shown(MessageSummary::Fields{MessageEnvelope::Fields{
      _addressees.at(c.from), _addressees.at(c.to), _subjects.at(c.subject)}});
  return matcher.matchesLegacy(shown);
}

bool QuickFilterTexts::Judge::matches(qint64 id) {
  const quint32 combo = _texts->_comboOf.value(id);
  // Combinations added since the last call get a 0 here, so they count as not judged yet.
  if (_verdicts.size() <= qsizetype(combo)) _verdicts.resize(_texts->_combos.size(), 0);
  char& verdict = _verdicts[combo];
  if (verdict == 0) verdict = _texts->judge(combo, *_matcher) ? 2 : 1;
  return verdict == 2;
}

}  // namespace lw
