// The spell checker of one compose field: it rebases the shown underlines on every edit, checks
// the text once typing pauses for 400 ms, asks every language one call at a time, and flags a word
// only when every answering language that writes in the word's script marks it.
//
// States of DraftSpellChecker:
//   idle      the shown ranges are those last published or rebased onto the shown text;
//   waiting   a 400 ms timer is armed (schedule, scheduleEdit);
//   checking  run() is asking the check function, language after language;
//   disposed  final; nothing is published any more.
// Events: schedule or scheduleEdit (idle/waiting/checking -> waiting, unless the text is the
// checked one),
// the timer or run() (-> checking), the result (-> idle: published, superseded or unanswered),
// clear() (any -> idle, empty), dispose() (any -> disposed).
// Invariants:
//   1. misspellings() is sorted by start, non-overlapping, and refers to the shown text.
//   2. A result is published only for the latest generation and while the shown text has not
//      changed since its check began; a newer run, an edit, clear() or dispose() drops it.
//   3. The checked text and its misspellings are the last completed check (or both empty).
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/clock.h"

namespace lw {

// One flagged range of the checked text, in UTF-16 code units (end exclusive).
struct Misspelling {
  qsizetype start = 0;
  qsizetype end = 0;
  QStringList suggestions;
  friend bool operator==(const Misspelling&, const Misspelling&) = default;
};

// What the spell-checking service returns for one language: a range and its suggestions.
struct SpellSpan {
  qsizetype start = 0;
  qsizetype end = 0;
  QStringList suggestions;
  friend bool operator==(const SpellSpan&, const SpellSpan&) = default;
};

using SpellSpans = QList<SpellSpan>;
// The answer of one language: none when the language gave no answer.
using SpellAnswer = std::optional<SpellSpans>;
// Checks a text in one language (a bare language code).
using SpellCheckFn = std::function<QCoro::Task<SpellAnswer>(QString language, QString text)>;

// A text made ready for a check: a copy of its own (so that the field's text, edited meanwhile,
// is never shared with it and never copied whole on a keystroke), the text the service is asked
// (quoted lines blanked with spaces, offsets kept, when quote-aware) and, when quote-aware, where
// each line starts and its quote depth.
struct SpellText {
  QString text;
  QString asked;
  QList<qsizetype> lineStarts;
  QList<int> depths;
};

// Prepares a text for a check; safe to run on a worker thread.
SpellText prepareSpellText(const QString& text, bool quoteAware);

// A request to the spell-checking service gets no answer after this long.
inline constexpr std::chrono::milliseconds spellCheckTimeout{10000};

class DraftSpellChecker : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds defaultDebounce{400};
  // A text at least this long is prepared for its check on a worker thread.
  static constexpr qsizetype offThreadLength = 16 * 1024;

  DraftSpellChecker(SpellCheckFn check, QStringList languages, const QStringList& learnedWords,
                    std::function<void(const QString&)> learnCallback, TimerService& timers,
                    bool quoteAware = true, QObject* parent = nullptr);
  ~DraftSpellChecker() override;

  const QList<Misspelling>& misspellings() const { return _misspellings; }
  const QStringList& languages() const { return _languages; }
  bool quoteAware() const { return _quoteAware; }

  // The field's text changed: rebases the ranges at once and restarts the 400 ms delay.
  void schedule(const QString& text);
  // The same for an edit in one place: `removed` code units of the shown text at `position`
  // became `inserted`, and the rest stayed, so that a keystroke costs what its edit costs rather
  // than a copy of the whole text. False, with nothing done, when the edit does not fit the shown
  // text (the caller then schedules the whole text).
  bool scheduleEdit(qsizetype position, qsizetype removed, QStringView inserted);
  // The text the shown ranges refer to.
  const QString& shownText() const { return _shownText; }
  // Checks the text now; completes when the check has finished or was superseded.
  QCoro::Task<> run(QString text);
  // Drops every range and all pending work.
  void clear();
  // The range under an offset of the given text (both ends inclusive), when the text is the
  // shown text.
  std::optional<Misspelling> at(qsizetype offset, const QString& text) const;
  // Ignores the word (any letter case) from now on.
  void ignore(const QString& word);
  // Ignores the word and reports it, trimmed, to the learn callback.
  void learn(const QString& word);
  // Stops the checker for good.
  void dispose();
  bool isDisposed() const { return _disposed; }

  // The ranges after an edit from oldText to newText (exposed for tests).
  static QList<Misspelling> _rebase(const QString& oldText, const QString& newText,
                                    const QList<Misspelling>& ranges);
  // The combined result of the answers, in language order (exposed for tests).
  QList<Misspelling> _intersect(const QString& text,
                                const QList<std::pair<QString, SpellSpans>>& answers) const;

 signals:
  void changed();

 private:
  // Publishes `result` for the checked text; `shown`, when given, becomes the shown text (none
  // when the check was of the shown text itself, which then stays unshared).
  void publish(quint64 generation, quint64 edits, QString checked, std::optional<QString> shown,
               QList<Misspelling> result);
  QList<Misspelling> combine(const SpellText& text,
                             const QList<std::pair<QString, SpellSpans>>& answers) const;
  void cancelTimer();
  // Shows `ranges` over the shown text (just changed); false when a listener moved on meanwhile.
  bool showRanges(QList<Misspelling> ranges);
  // Arms the delay before the shown text is checked, unless it is the checked text.
  void arm();
  // The ranges left, and moved by `delta`, after an edit that kept `prefix` code units at the
  // start of the old text and the part from `suffixStart` on; `newText` is the edited text.
  static QList<Misspelling> rebaseKept(const QString& newText, qsizetype prefix,
                                       qsizetype suffixStart, qsizetype delta,
                                       const QList<Misspelling>& ranges);

  SpellCheckFn _check;
  QStringList _languages;
  bool _quoteAware;
  QSet<QString> _ignored;
  std::function<void(const QString&)> _learnCallback;
  TimerService& _timers;
  QString _shownText;
  QList<Misspelling> _misspellings;
  QString _checkedText;
  QList<Misspelling> _checkedMisspellings;
  // Counts the changes of the shown text (and clear()), so that a check knows it is outdated.
  quint64 _edits = 0;
  quint64 _generation = 0;
  TimerId _timer = 0;
  bool _disposed = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The lower-cased first subtag of a language tag split at "-" or "_" ("en_GB" gives "en").
QString baseLanguage(const QString& tag);
// The current code of a deprecated language code ("iw" -> "he"); other codes unchanged.
QString currentLanguageCode(const QString& code);
// The default spelling languages: the preferred locales in order, then the application's
// language, reduced to base codes of two or more letters a-z (not "posix"), each once.
QStringList ownLanguages(const QStringList& preferredLocales, const QString& appLanguage);
// The languages a checker is created with: the chosen list or, without one, ownLanguages;
// filtered by the available languages when those are known.
QStringList enabledSpellLanguages(const std::optional<QSet<QString>>& available,
                                  const std::optional<QStringList>& chosen,
                                  const QStringList& preferredLocales, const QString& appLanguage);
// The Unicode script names a base language writes in (Latin for a code not in the table).
QStringList scriptsOf(const QString& code);
// Whether the language's script pattern matches the character (a code point, as text).
bool languageWritesLetter(const QString& language, const QString& letter);

// The service's check operation made strictly serial: each call waits for the previous one, the
// caller gets no answer 10 s after its request was made, and a hung call holds up the next one
// for at most 30 s after its caller gave up. All copies of the returned function share one queue.
SpellCheckFn serialSpellCheck(SpellCheckFn serviceCheck, TimerService& timers);
// The same, holding the timers for as long as the function or one of its calls runs.
SpellCheckFn serialSpellCheck(SpellCheckFn serviceCheck, std::shared_ptr<TimerService> timers);

}  // namespace lw
