// The Spelling section of the settings screen: the spell-checking switch, the languages whose
// dictionaries the composer's checker uses, and the words the user added to the dictionary.
//
//   "spell_check"            the switch; a local copy read from the store once. While it is off
//                            both rows below are greyed
//   "spell_check_languages"  the languages row ("settings-spell-languages") shows the languages
//                            in use (the chosen ones, or the own languages while none are
//                            chosen, restricted to the installed dictionaries when those are
//                            known) and opens SpellLanguagesDialog. Its result: an empty list
//                            removes the key (the own languages again), any other is stored as
//                            it is; a cancel stores nothing
//   "spell_learned_words"    the learned-words row ("settings-spell-learned") counts them and,
//                            while there is at least one, opens LearnedWordsDialog, whose delete
//                            buttons remove a word at once
// Both rows are shown again after each dialog and whenever the installed dictionaries become
// known.
#pragma once

#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/screens/settings/settings_section.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace lw {

class AppLocalizations;
class PrefsStore;

// The candidates of the language dialog: the available codes (when known), the own languages
// and the current selection, each once, sorted by languageLabel.
QStringList spellLanguageCandidates(const std::optional<QSet<QString>>& available,
                                    const QStringList& own, const QStringList& current);

// "Languages": one check box per candidate ("spell-lang-<code>"), ticked while the code is in the
// working selection (ticking appends it, unticking removes it); a candidate without a dictionary
// (the available set known and lacking it) is greyed with "No dictionary installed" under it.
// "My languages" ends with an empty list, Cancel with none, Done with the working selection.
class SpellLanguagesDialog : public QDialog {
  Q_OBJECT

 public:
  SpellLanguagesDialog(const AppLocalizations& texts, const std::optional<QSet<QString>>& available,
                       const QStringList& own, const QStringList& current,
                       QWidget* parent = nullptr);

  QStringList selection() const { return _selection; }
  // What the dialog ended with: none for Cancel (or any other way of closing).
  std::optional<QStringList> result() const { return _result; }
  QCheckBox* box(const QString& code) const;
  QPushButton* ownButton() const { return _own; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* doneButton() const { return _done; }

 private:
  QStringList _selection;
  std::optional<QStringList> _result;
  QPushButton* _own;
  QPushButton* _cancel;
  QPushButton* _done;
};

// "Learned words": the stored words in plain string order, each with a delete button
// ("spell-forget-<word>") that removes every entry equal to it and shows the list again; without
// words the count for 0. Done closes it.
class LearnedWordsDialog : public QDialog {
  Q_OBJECT

 public:
  LearnedWordsDialog(const AppLocalizations& texts, PrefsStore& prefs, QWidget* parent = nullptr);

  QStringList words() const { return _words; }
  QPushButton* doneButton() const { return _done; }

 private:
  void rebuild();

  const AppLocalizations& _texts;
  PrefsStore& _prefs;
  QWidget* _list;
  QVBoxLayout* _rows;
  QPushButton* _done;
  QStringList _words;
};

class SpellingSection : public SettingsSection {
  Q_OBJECT

 public:
  SpellingSection(const SettingsContext& context, QWidget* parent = nullptr);

  // The dialog open now, if any.
  SpellLanguagesDialog* languagesDialog() const { return _languagesDialog; }
  LearnedWordsDialog* learnedDialog() const { return _learnedDialog; }

 private:
  void showRows();
  void pickLanguages();
  void showLearnedWords();
  std::optional<QSet<QString>> available() const;
  QStringList own() const;

  bool _enabled = true;
  QCheckBox* _switch;
  SettingsLinkRow* _languages;
  SettingsLinkRow* _learned;
  SpellLanguagesDialog* _languagesDialog = nullptr;
  LearnedWordsDialog* _learnedDialog = nullptr;
};

}  // namespace lw
