// Spelling in the composer, without widgets: the labels of spelling languages, the learnt-word
// store, the context menu items of a field and the composer's spelling operations over its body
// and subject checkers.
//
// States of ComposeSpelling: unstarted (no checkers; edits are not checked) -> started (both
// checkers exist) once the available languages are known; spelling on or off in either. Events:
// start() (unstarted -> started), toggleSpell() (on <-> off), the fields' edits, menu actions.
// Invariants:
//   1. With spelling off no field shows an underline.
//   2. While the draft has attachments the subject shows no underline.
//   3. A learnt word is stored once (any letter case) and ignored by both checkers.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/spell/draft_spell_checker.h"
#include "core/search/search_text.h"

namespace lw {

class AppLocalizations;

// The endonym of a language code, or the code itself outside the table.
QString languageLabel(const QString& code);

// Where learnt words persist ("spell_learned_words").
class LearnedWordStore {
 public:
  virtual ~LearnedWordStore() = default;
  virtual QStringList spellLearnedWords() const = 0;
  // Trims the word; stores it unless it is empty or already held in any letter case.
  virtual void learnSpellWord(const QString& word) = 0;
};

// A learnt-word store over a plain list (also the rule every store follows).
class MemoryLearnedWordStore : public LearnedWordStore {
 public:
  explicit MemoryLearnedWordStore(QStringList words = {}) : _words(std::move(words)) {}
  QStringList spellLearnedWords() const override { return _words; }
  void learnSpellWord(const QString& word) override;
  // Applies the rule to a list: the list with the word appended, or none when nothing changes.
  static std::optional<QStringList> withLearnedWord(const QStringList& words, const QString& word);

 private:
  QStringList _words;
};

// The platform's editing items of a text field's context menu.
enum class StandardEditAction { cut, copy, paste, selectAll };

struct SpellMenuItem {
  enum class Kind { suggestion, ignore, learn, standard };
  Kind kind = Kind::standard;
  // The shown text; empty for standard items (the platform labels them).
  QString label;
  // The suggestion, or the word to ignore or learn.
  QString value;
  // The flagged range the item acts on (suggestion, ignore, learn).
  Misspelling range;
  StandardEditAction edit = StandardEditAction::cut;
  friend bool operator==(const SpellMenuItem&, const SpellMenuItem&) = default;
};

// At most this many suggestions go into a menu.
inline constexpr int maxMenuSuggestions = 5;

// The context menu of a field: with a checker, spelling on and a valid selection, the range under
// the offset (its end within the text) gives up to five suggestions, Ignore “w” and Add “w” to
// dictionary; then the standard items.
QList<SpellMenuItem> spellContextMenuItems(const DraftSpellChecker* checker, bool spellOn,
                                           bool selectionValid, qsizetype offset,
                                           const QString& text, const AppLocalizations& l10n);

// What the spelling operations need of one field.
struct SpellField {
  std::function<QString()> text;
  // Sets the text with a collapsed caret (an ordinary, undoable edit).
  std::function<void(const QString& text, qsizetype caret)> setValue;
  // Shows the misspelled ranges.
  std::function<void(const QList<HitRange>& ranges)> setMisspellings;
  // The length of the text and a piece of it (from, length), so that an edit need not copy the
  // whole text; without them every edit reads text().
  std::function<qsizetype()> length = {};
  std::function<QString(qsizetype from, qsizetype length)> piece = {};
};

class ComposeSpelling : public QObject {
  Q_OBJECT
 public:
  enum class Field { body, subject };

  ComposeSpelling(SpellCheckFn check, TimerService& timers, LearnedWordStore& store, bool spellOn,
                  SpellField body, SpellField subject, std::function<bool()> hasAttachments,
                  QObject* parent = nullptr);
  ~ComposeSpelling() override;

  // Creates both checkers once the available languages are known and runs the first checks.
  QCoro::Task<> start(QCoro::Task<std::optional<QSet<QString>>> available,
                      std::optional<QStringList> chosen, QStringList preferredLocales,
                      QString appLanguage);
  bool isStarted() const { return _started; }
  bool spellOn() const { return _spellOn; }
  DraftSpellChecker* bodyChecker() const { return _body.get(); }
  DraftSpellChecker* subjectChecker() const { return _subject.get(); }

  void toggleSpell();
  void learnWord(const QString& word);
  void respellOnEdit();
  // The body changed in one place, as a text document reports it: `removed` code units at
  // `position` became `added` (either may run one past the end, into the end of the last line).
  void respellOnEdit(qsizetype position, qsizetype removed, qsizetype added);
  void respellSubjectOnEdit();
  QList<SpellMenuItem> contextMenu(Field field, bool selectionValid, qsizetype offset,
                                   const AppLocalizations& l10n) const;
  // Runs a spelling item of the field's menu (standard items are the field's own).
  void activate(Field field, const SpellMenuItem& item);
  void replaceMisspelling(Field field, const Misspelling& range, const QString& suggestion);

  // Called with the body's new text and caret after a suggestion was applied (the find state
  // records it).
  void setBodyReplacedHook(std::function<void(const QString&, qsizetype)> hook) {
    _bodyReplaced = std::move(hook);
  }

 private:
  DraftSpellChecker* checkerOf(Field field) const;
  const SpellField& fieldOf(Field field) const {
    return field == Field::body ? _bodyField : _subjectField;
  }
  void publish(Field field);

  SpellCheckFn _check;
  TimerService& _timers;
  LearnedWordStore& _store;
  bool _spellOn;
  bool _started = false;
  SpellField _bodyField;
  SpellField _subjectField;
  std::function<bool()> _hasAttachments;
  std::function<void(const QString&, qsizetype)> _bodyReplaced;
  std::unique_ptr<DraftSpellChecker> _body;
  std::unique_ptr<DraftSpellChecker> _subject;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lw
