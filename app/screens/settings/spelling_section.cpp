/*
 * Builds the spelling rows and the two dialogs they open. A click on a row opens its dialog
 * without blocking, and the dialog's finished signal brings control back to the section, which
 * then refreshes both rows through showRows. The two dialogs differ in who writes: the language
 * dialog edits a copy of the selection and leaves storing it to the section, while the learned
 * words dialog removes words from the store itself. Store writes are started and not waited for,
 * so the section keeps its own copy of the switch state in _enabled.
 */
#include "app/screens/settings/spelling_section.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/providers/ui_providers.h"
#include "app/widgets/app_icons.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/settings/prefs_store.h"
#include "backend/spell/compose_spelling.h"
#include "backend/spell/draft_spell_checker.h"
#include "backend/spell/spell_providers.h"

namespace lw {

namespace {
namespace spelling_section_detail {

constexpr int kListWidth = 360;

// The stretch goes in first, so buttons added later are pushed to the trailing edge. The column
// owns the returned layout.
QHBoxLayout* actionRow(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  column->addLayout(row);
  return row;
}

QPushButton* action(const QString& name, const QString& text, QHBoxLayout* row, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // Push buttons in a QDialog are auto-default otherwise, and Enter would then press one of them.
  button->setAutoDefault(false);
  row->addWidget(button);
  return button;
}

}  // namespace spelling_section_detail
}  // namespace

using namespace spelling_section_detail;

// Merges the three sources, dropping codes already taken. With available {en, de}, own [de, fr]
// and current [en] the list is de, en, fr before the final sort by label.
QStringList spellLanguageCandidates(const std::optional<QSet<QString>>& available,
                                    const QStringList& own, const QStringList& current) {
  QStringList out;
  auto add = [&out](const QString& code) {
    if (!out.contains(code)) out << code;
  };
  if (available) {
    // A QSet has no fixed order, so the codes are sorted first to make the result the same on
    // every run.
    QStringList codes(available->begin(), available->end());
    codes.sort();
    for (const QString& code : codes) add(code);
  }
  for (const QString& code : own) add(code);
  for (const QString& code : current) add(code);
  // The stable sort keeps the merge order among codes whose labels are equal.
  std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
    return languageLabel(a) < languageLabel(b);
  });
  return out;
}

// ---- Language dialog ---------------------------------------------------------------------------

SpellLanguagesDialog::SpellLanguagesDialog(const AppLocalizations& t,
                                           const std::optional<QSet<QString>>& available,
                                           const QStringList& own, const QStringList& current,
                                           QWidget* parent)
    : QDialog(parent), _selection(current) {
  setObjectName(QStringLiteral("spellLanguagesDialog"));
  setWindowTitle(t.settingsSpellLanguages());
  auto* column = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFixedWidth(kListWidth);
  auto* list = new QWidget(scroll);
  auto* rows = new QVBoxLayout(list);
  for (const QString& code : spellLanguageCandidates(available, own, current)) {
    auto* box = new QCheckBox(languageLabel(code), list);
    box->setObjectName(QStringLiteral("spell-lang-") + code);
    // Set before toggled is connected, so filling in the initial ticks does not reorder
    // _selection.
    box->setChecked(current.contains(code));
    rows->addWidget(box);
    // With the installed set unknown no box is greyed. A greyed box keeps its tick, and its code
    // stays in _selection and is part of what Done returns.
    if (available && !available->contains(code)) {
      box->setEnabled(false);
      auto* note = new QLabel(t.settingsSpellNoDictionary(), list);
      note->setForegroundRole(QPalette::PlaceholderText);
      note->setContentsMargins(24, 0, 0, 0);
      rows->addWidget(note);
      box->setAccessibleDescription(t.settingsSpellNoDictionary());
    }
    connect(box, &QCheckBox::toggled, this, [this, code](bool on) {
      // Removing first keeps a code from being listed twice and puts a newly ticked one last: from
      // [de, en], unticking and ticking de gives [en, de].
      _selection.removeAll(code);
      if (on) _selection << code;
    });
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  QHBoxLayout* buttons = actionRow(column);
  _own =
      action(QStringLiteral("spell-languages-own"), t.settingsSpellLanguagesOwn(), buttons, this);
  _cancel = action(QStringLiteral("spell-languages-cancel"), commonCancel(t), buttons, this);
  _done = action(QStringLiteral("spell-languages-done"), t.commonDone(), buttons, this);
  connect(_own, &QPushButton::clicked, this, [this] {
    // An empty list is a result of its own, distinct from no result: the section takes it as the
    // request to drop the stored choice.
    _result = QStringList();
    accept();
  });
  // Rejecting leaves _result unset, which the section reads as "store nothing".
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_done, &QPushButton::clicked, this, [this] {
    _result = _selection;
    accept();
  });
}

// Returns null for a code that was not among the candidates.
QCheckBox* SpellLanguagesDialog::box(const QString& code) const {
  return findChild<QCheckBox*>(QStringLiteral("spell-lang-") + code);
}

// ---- Learned words dialog ----------------------------------------------------------------------

LearnedWordsDialog::LearnedWordsDialog(const AppLocalizations& t, PrefsStore& prefs,
                                       QWidget* parent)
    : QDialog(parent), _texts(t), _prefs(prefs) {
  setObjectName(QStringLiteral("learnedWordsDialog"));
  setWindowTitle(t.settingsSpellLearned());
  auto* column = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFixedWidth(kListWidth);
  _list = new QWidget(scroll);
  _rows = new QVBoxLayout(_list);
  _rows->setSpacing(0);
  scroll->setWidget(_list);
  column->addWidget(scroll, 1);
  _done = action(QStringLiteral("spell-learned-done"), t.commonDone(), actionRow(column), this);
  connect(_done, &QPushButton::clicked, this, &QDialog::accept);
  rebuild();
}

// Empties the list and fills it again from the store. It also runs from the click of a delete
// button that sits in one of the rows being removed, so the rows must outlive this call.
void LearnedWordsDialog::rebuild() {
  while (QLayoutItem* item = _rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // deleteLater waits for the event loop; hiding takes the old row off the screen until then.
      w->hide();
      w->deleteLater();
    }
    // takeAt hands the item over to the caller. For a widget row this frees just the layout item,
    // for the closing stretch it is all there is to free.
    delete item;
  }
  _words = _prefs.spellLearnedWords();
  _words.sort();
  if (_words.isEmpty()) {
    auto* none = new QLabel(_texts.settingsSpellLearnedCount(0), _list);
    none->setObjectName(QStringLiteral("spell-learned-none"));
    _rows->addWidget(none);
  }
  for (const QString& word : _words) {
    auto* row = new QWidget(_list);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 0, 0, 0);
    line->addWidget(new QLabel(word, row), 1);
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("spell-forget-") + word);
    remove->setIcon(themeIcon(QStringLiteral("edit-delete")));
    remove->setToolTip(commonDelete(_texts));
    remove->setAccessibleName(commonDelete(_texts));
    remove->setAutoRaise(true);
    line->addWidget(remove);
    // The word is captured by value, because rebuild replaces _words while the handler is still
    // running.
    connect(remove, &QToolButton::clicked, this, [this, word] {
      (void)_prefs.forgetSpellWord(word);  // not waited for; the next read sees it
      rebuild();
    });
    _rows->addWidget(row);
  }
  _rows->addStretch(1);
}

// ---- Section -----------------------------------------------------------------------------------

SpellingSection::SpellingSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("spellingSection"),
                      uiTexts(*context.scope).settingsSectionSpelling(), parent) {
  const AppLocalizations& t = texts();
  _enabled = prefs().spellCheck();
  _switch = addSwitch(QStringLiteral("spell_check"), t.settingsSpellCheck(),
                      t.settingsSpellCheckSubtitle());
  _switch->setChecked(_enabled);
  // clicked comes from the user and not from setChecked, so the initial state above is not written
  // back. The write is not waited for, hence showRows works from _enabled instead of reading the
  // store again.
  connect(_switch, &QCheckBox::clicked, this, [this](bool on) {
    write(prefs().setSpellCheck(on));
    _enabled = on;
    showRows();
  });
  // Neither of the two links gets a location; their clicks are connected here to open a dialog.
  // Their second lines stay empty until showRows fills them.
  _languages = addLink(QStringLiteral("settings-spell-languages"), QStringLiteral("go-next"),
                       t.settingsSpellLanguages(), QString(), QString());
  connect(_languages, &QAbstractButton::clicked, this, [this] { pickLanguages(); });
  _learned = addLink(QStringLiteral("settings-spell-learned"), QStringLiteral("go-next"),
                     t.settingsSpellLearned(), QString(), QString());
  connect(_learned, &QAbstractButton::clicked, this, [this] { showLearnedWords(); });
  watch().watch<AsyncValue<std::optional<QSet<QString>>>>(
      spellCheckAvailableProvider,
      [this](const AsyncValue<std::optional<QSet<QString>>>&) { showRows(); });
  // The first fill, needed whether or not the installed dictionaries are known yet.
  showRows();
}

// Folds two cases into nullopt: the provider has no value yet, and it has one that says the set is
// unknown. Callers then treat both as "do not restrict".
std::optional<QSet<QString>> SpellingSection::available() const {
  const auto value = scope().read(spellCheckAvailableProvider);
  const std::optional<QSet<QString>>* set = value.valueOrNull();
  return set ? *set : std::nullopt;
}

QStringList SpellingSection::own() const {
  return ownLanguages(QLocale::system().uiLanguages(),
                      currentLanguageCode(scope().read(uiLocaleProvider)));
}

// Recomputes both rows from the store and the providers, so it can be called after any change
// without knowing what changed.
void SpellingSection::showRows() {
  const AppLocalizations& t = texts();
  const QStringList enabled = enabledSpellLanguages(
      available(), prefs().spellCheckLanguages(), QLocale::system().uiLanguages(),
      currentLanguageCode(scope().read(uiLocaleProvider)));
  QStringList labels;
  for (const QString& code : enabled) labels << languageLabel(code);
  // No language left to check with shows the missing dictionary text instead of an empty line.
  _languages->setSubtitle(labels.isEmpty() ? t.settingsSpellNoDictionary()
                                           : labels.join(QStringLiteral(", ")));
  _languages->setEnabled(_enabled);
  const qsizetype count = prefs().spellLearnedWords().size();
  _learned->setSubtitle(t.settingsSpellLearnedCount(count));
  // Needs both the switch on and a word to show; with a count of 0 the row is greyed even while
  // checking is on.
  _learned->setEnabled(_enabled && count > 0);
}

void SpellingSection::pickLanguages() {
  // One dialog at a time; a second click is ignored until finished has cleared the pointer.
  if (_languagesDialog) return;
  // Without a stored choice the dialog starts with the own languages ticked. Done then stores them
  // as an explicit choice, even if nothing was changed.
  const QStringList current = prefs().spellCheckLanguages().value_or(own());
  _languagesDialog = new SpellLanguagesDialog(texts(), available(), own(), current, this);
  _languagesDialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog deletes itself on close. The guarded pointer turns null if it is already gone, and
  // that case counts as a cancel.
  QPointer<SpellLanguagesDialog> dialog = _languagesDialog;
  connect(_languagesDialog, &QDialog::finished, this, [this, dialog](int) {
    const std::optional<QStringList> result = dialog ? dialog->result() : std::nullopt;
    // Cleared before the early return, so a cancelled dialog can be opened again and no pointer to
    // a deleted one remains.
    _languagesDialog = nullptr;
    if (!result) return;
    // Unticking every language and pressing Done gives an empty list too, so it has the same
    // effect as the own languages button.
    write(prefs().setSpellCheckLanguages(result->isEmpty() ? std::nullopt : result));
    showRows();
  });
  // open returns at once; the rest happens in the finished handler above.
  _languagesDialog->open();
}

void SpellingSection::showLearnedWords() {
  if (_learnedDialog) return;
  _learnedDialog = new LearnedWordsDialog(texts(), prefs(), this);
  _learnedDialog->setAttribute(Qt::WA_DeleteOnClose);
  // There is no result to read, since deletions were written as they were made. The rows are
  // refreshed however the dialog was closed, to show the new count.
  connect(_learnedDialog, &QDialog::finished, this, [this](int) {
    _learnedDialog = nullptr;
    showRows();
  });
  _learnedDialog->open();
}

}  // namespace lw
