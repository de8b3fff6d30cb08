/*
 * Runs spell checking for the body and subject of a message being composed, with the language
 * labels, learnt-word list and context menu it needs. The work starts once the available languages
 * have arrived: only then does each field get its checker, so every entry point copes with there
 * being none yet. Text goes from a field to its checker, and misspelt ranges come back through the
 * checker's change signal to be shown in the field. Both checkers share the learnt words and the
 * on/off switch, while the subject is left unchecked as long as there are attachments.
 */
#include "backend/spell/compose_spelling.h"

#include <QHash>
#include <algorithm>

#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/text/text.h"

namespace lw {

using namespace Qt::StringLiterals;

// The lookup is by exact key, and an unlisted code is its own label: "uk" gives "Українська", but
// "en_US" gives "en_US".
QString languageLabel(const QString& code) {
  static const QHash<QString, QString> labels = {
      {u"be"_s, u"Беларуская"_s},    {u"bg"_s, u"Български"_s},    {u"ca"_s, u"Català"_s},
      {u"cs"_s, u"Čeština"_s},       {u"da"_s, u"Dansk"_s},        {u"de"_s, u"Deutsch"_s},
      {u"el"_s, u"Ελληνικά"_s},      {u"en"_s, u"English"_s},      {u"es"_s, u"Español"_s},
      {u"et"_s, u"Eesti"_s},         {u"fi"_s, u"Suomi"_s},        {u"fr"_s, u"Français"_s},
      {u"he"_s, u"עברית"_s},         {u"hr"_s, u"Hrvatski"_s},     {u"hu"_s, u"Magyar"_s},
      {u"it"_s, u"Italiano"_s},      {u"kk"_s, u"Қазақша"_s},      {u"lt"_s, u"Lietuvių"_s},
      {u"lv"_s, u"Latviešu"_s},      {u"nb"_s, u"Norsk bokmål"_s}, {u"nl"_s, u"Nederlands"_s},
      {u"nn"_s, u"Norsk nynorsk"_s}, {u"pl"_s, u"Polski"_s},       {u"pt"_s, u"Português"_s},
      {u"ro"_s, u"Română"_s},        {u"ru"_s, u"Русский"_s},      {u"sk"_s, u"Slovenčina"_s},
      {u"sl"_s, u"Slovenščina"_s},   {u"sr"_s, u"Српски"_s},       {u"sv"_s, u"Svenska"_s},
      {u"tr"_s, u"Türkçe"_s},        {u"uk"_s, u"Українська"_s},
  };
  return labels.value(code, code);
}

// ---- Learnt words ---------------------------------------------------------------------------------

std::optional<QStringList> MemoryLearnedWordStore::withLearnedWord(const QStringList& words,
                                                                   const QString& word) {
  const QString trimmed = trimText(word);
  if (trimmed.isEmpty()) return std::nullopt;
  const QString lower = lowerCase(trimmed);
  // Words are compared without regard to case but stored as typed: with "Qt" in the list, " qt "
  // is trimmed, matches and yields nullopt, which tells the caller that nothing has to be stored.
  for (const auto& w : words)
    if (lowerCase(w) == lower) return std::nullopt;
  QStringList out = words;
  out.append(trimmed);
  return out;
}

void MemoryLearnedWordStore::learnSpellWord(const QString& word) {
  if (auto next = withLearnedWord(_words, word)) _words = std::move(*next);
}

// ---- Menu -------------------------------------------------------------------------------------------

QList<SpellMenuItem> spellContextMenuItems(const DraftSpellChecker* checker, bool spellOn,
                                           bool selectionValid, qsizetype offset,
                                           const QString& text, const AppLocalizations& l10n) {
  QList<SpellMenuItem> items;
  if (checker && spellOn && selectionValid) {
    const auto range = checker->at(offset, text);
    // The range was found in the text the checker last saw, which may be longer than the text
    // passed in; a range reaching past the end offers no spelling items.
    if (range && range->end <= text.size()) {
      const QString word = text.mid(range->start, range->end - range->start);
      const auto& suggestions = range->suggestions;
      for (qsizetype i = 0; i < suggestions.size() && i < maxMenuSuggestions; ++i)
        items.append({SpellMenuItem::Kind::suggestion, suggestions[i], suggestions[i], *range});
      items.append({SpellMenuItem::Kind::ignore, l10n.composeSpellIgnore(word), word, *range});
      items.append({SpellMenuItem::Kind::learn, l10n.composeSpellLearn(word), word, *range});
    }
  }
  // The edit actions are appended in every case, so the menu is usable with spelling off, no
  // checker or no misspelling at the offset.
  for (const auto edit : {StandardEditAction::cut, StandardEditAction::copy,
                          StandardEditAction::paste, StandardEditAction::selectAll}) {
    SpellMenuItem item;
    item.edit = edit;
    items.append(item);
  }
  return items;
}

// ---- ComposeSpelling ------------------------------------------------------------------------------

namespace {
namespace compose_spelling_detail {

QList<HitRange> pairsOf(const QList<Misspelling>& ranges) {
  QList<HitRange> out;
  out.reserve(ranges.size());
  for (const auto& m : ranges) out.append({m.start, m.end});
  return out;
}

}  // namespace compose_spelling_detail
}  // namespace

ComposeSpelling::ComposeSpelling(SpellCheckFn check, TimerService& timers, LearnedWordStore& store,
                                 bool spellOn, SpellField body, SpellField subject,
                                 std::function<bool()> hasAttachments, QObject* parent)
    : QObject(parent),
      _check(std::move(check)),
      _timers(timers),
      _store(store),
      _spellOn(spellOn),
      _bodyField(std::move(body)),
      _subjectField(std::move(subject)),
      _hasAttachments(std::move(hasAttachments)) {}

// A start() still waiting for the languages holds its own copy of the flag and stops when it reads
// false. The checkers are null if start() never got as far as making them.
ComposeSpelling::~ComposeSpelling() {
  *_alive = false;
  for (auto* checker : {_body.get(), _subject.get()})
    if (checker) checker->dispose();
}

// With attachments the subject yields null even though its checker exists, so its menu has only
// the edit actions and activate() does nothing.
DraftSpellChecker* ComposeSpelling::checkerOf(Field field) const {
  if (field == Field::body) return _body.get();
  return _hasAttachments && _hasAttachments() ? nullptr : _subject.get();
}

// Takes the checker directly and not through checkerOf(), so the subject's marks can still be
// updated while there are attachments.
void ComposeSpelling::publish(Field field) {
  auto* checker = field == Field::body ? _body.get() : _subject.get();
  if (!checker) return;
  const auto& target = fieldOf(field);
  if (target.setMisspellings)
    target.setMisspellings(compose_spelling_detail::pairsOf(checker->misspellings()));
}

QCoro::Task<> ComposeSpelling::start(QCoro::Task<std::optional<QSet<QString>>> available,
                                     std::optional<QStringList> chosen,
                                     QStringList preferredLocales, QString appLanguage) {
  // The flag is set before the first suspension, so a second call made during the wait returns at
  // once and cannot replace the checkers.
  if (_started) co_return;
  _started = true;
  auto alive = _alive;
  std::optional<QSet<QString>> codes;
  try {
    codes = co_await std::move(available);
  } catch (...) {
    // A failed language query is reported but does not end the start: `codes` stays nullopt and
    // the languages are chosen without it.
    reportUncaught(u"spelling languages"_s, std::current_exception());
  }
  // The object may have been destroyed during the wait, so the local copy of the flag is tested
  // before any member is used.
  if (!*alive) co_return;
  const QStringList languages =
      enabledSpellLanguages(codes, chosen, preferredLocales, currentLanguageCode(appLanguage));
  const QStringList learned = _store.spellLearnedWords();
  const std::function<void(const QString&)> learn =
      std::bind_front(&ComposeSpelling::learnWord, this);
  _body = std::make_unique<DraftSpellChecker>(_check, languages, learned, learn, _timers, true);
  _subject = std::make_unique<DraftSpellChecker>(_check, languages, learned, learn, _timers, false);
  // Connected before the first run, so that its results are published too.
  connect(_body.get(), &DraftSpellChecker::changed, this, [this] { publish(Field::body); });
  connect(_subject.get(), &DraftSpellChecker::changed, this, [this] { publish(Field::subject); });
  // With spelling off the checkers stay idle but ready, and toggleSpell() can run them later.
  if (!_spellOn) co_return;
  // The body check is begun first and awaited last, so the subject check does not wait for it; the
  // returned task finishes with the body's check, not the subject's.
  auto body = _body->run(_bodyField.text());
  if (!_hasAttachments || !_hasAttachments())
    detach(_subject->run(_subjectField.text()), u"spell check"_s);
  co_await std::move(body);
}

// Before the checkers exist this only flips the flag, which start() reads after its wait.
void ComposeSpelling::toggleSpell() {
  _spellOn = !_spellOn;
  if (_spellOn) {
    if (_body) detach(_body->run(_bodyField.text()), u"spell check"_s);
    if (_subject && !(_hasAttachments && _hasAttachments()))
      detach(_subject->run(_subjectField.text()), u"spell check"_s);
  } else {
    if (_body) _body->clear();
    if (_subject) _subject->clear();
  }
}

// Both checkers are told, so a word learnt in one field stops being marked in the other as well.
void ComposeSpelling::learnWord(const QString& word) {
  _store.learnSpellWord(word);
  if (_body) _body->ignore(word);
  if (_subject) _subject->ignore(word);
}

void ComposeSpelling::respellOnEdit() {
  if (_spellOn && _body) _body->schedule(_bodyField.text());
}

// Passes on just the changed piece when the numbers fit the text the checker holds, otherwise the
// whole text. For example, with 10 characters before and 11 after, an edit at 0 reported as 11
// removed and 12 added is cut to 10 and 11, and 10 - 10 + 11 = 11 fits. A mismatch, a position
// beyond the old text or a refusal by scheduleEdit() leads to the full schedule below.
void ComposeSpelling::respellOnEdit(qsizetype position, qsizetype removed, qsizetype added) {
  if (!_spellOn || !_body) return;
  if (_bodyField.length && _bodyField.piece && position >= 0) {
    const qsizetype before = _body->shownText().size();
    const qsizetype after = _bodyField.length();
    // A document counts the end of its last line, which the text does not hold.
    removed = std::min(removed, before - position);
    added = std::min(added, after - position);
    if (removed >= 0 && added >= 0 && before - removed + added == after &&
        _body->scheduleEdit(position, removed, _bodyField.piece(position, added)))
      return;
  }
  _body->schedule(_bodyField.text());
}

void ComposeSpelling::respellSubjectOnEdit() {
  if (!_spellOn || !_subject) return;
  if (_hasAttachments && _hasAttachments())
    _subject->clear();
  else
    _subject->schedule(_subjectField.text());
}

QList<SpellMenuItem> ComposeSpelling::contextMenu(Field field, bool selectionValid,
                                                  qsizetype offset,
                                                  const AppLocalizations& l10n) const {
  return spellContextMenuItems(checkerOf(field), _spellOn, selectionValid, offset,
                               fieldOf(field).text(), l10n);
}

void ComposeSpelling::activate(Field field, const SpellMenuItem& item) {
  auto* checker = checkerOf(field);
  if (!checker) return;
  switch (item.kind) {
    case SpellMenuItem::Kind::suggestion:
      replaceMisspelling(field, item.range, item.value);
      break;
    case SpellMenuItem::Kind::ignore:
      // Ignoring reaches this field's checker only, whereas learnWord() covers both.
      checker->ignore(item.value);
      break;
    case SpellMenuItem::Kind::learn:
      checker->learn(item.value);
      break;
    case SpellMenuItem::Kind::standard:
      break;
  }
}

void ComposeSpelling::replaceMisspelling(Field field, const Misspelling& range,
                                         const QString& suggestion) {
  const auto& target = fieldOf(field);
  QString text = target.text();
  // The range may predate later edits, so its bounds are tested against the current text and a
  // range that no longer fits changes nothing.
  if (range.start < 0 || range.end > text.size() || range.start > range.end) return;
  text.replace(range.start, range.end - range.start, suggestion);
  // The caret lands just after the new word: replacing 3..7 of "an appl pie" with "apple" puts it
  // at 3 + 5 = 8.
  const qsizetype caret = range.start + suggestion.size();
  target.setValue(text, caret);
  if (field == Field::body && _bodyReplaced) _bodyReplaced(text, caret);
  // Checks the new text at once instead of scheduling it, since the replacement has shifted the
  // ranges after it.
  if (auto* checker = field == Field::body ? _body.get() : _subject.get())
    detach(checker->run(text), u"spell check"_s);
}

}  // namespace lw
