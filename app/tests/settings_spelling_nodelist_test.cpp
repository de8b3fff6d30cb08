// The Spelling and Nodelist sections offscreen: the rows that spell checking greys, the language
// dialog and its results, the learned words, the network rows and their status lines, manual
// updates side by side with their notices, the interval and the history site.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "app/screens/settings/nodelist_section.h"
#include "app/screens/settings/setting_fields.h"
#include "app/screens/settings/spelling_section.h"
#include "app/tests/settings_sections_support.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_stamps.h"
#include "backend/settings/setting_notifiers.h"

namespace lw::settings_sections_test {
namespace {

// ---- Spelling ----------------------------------------------------------------------------------

class SpellingSectionTest : public SectionsTest {
 protected:
  // show() hands the section to a new Host window, which replaces the one before it and destroys
  // that window's widgets. A test sets its preferences and `available` first, and drops pointers
  // from an earlier section after calling this again.
  SpellingSection* spelling() { return show(new SpellingSection(context())); }
  SettingsLinkRow* languagesRow(QWidget* s) {
    return control<SettingsLinkRow>(s, u"settings-spell-languages"_qs);
  }
  SettingsLinkRow* learnedRow(QWidget* s) {
    return control<SettingsLinkRow>(s, u"settings-spell-learned"_qs);
  }
};

// One word is learned beforehand because the learned row is also greyed at a count of zero;
// without it, ticking the box could not bring that row back.
TEST_F(SpellingSectionTest, SpellCheckingOffGreysBothRows) {
  (void)prefs->setSpellCheck(false);
  (void)prefs->learnSpellWord(u"fidonet"_qs);
  SpellingSection* s = spelling();
  EXPECT_FALSE(control<QCheckBox>(s, u"spell_check"_qs)->isChecked());
  EXPECT_FALSE(languagesRow(s)->isEnabled());
  EXPECT_FALSE(learnedRow(s)->isEnabled());
  control<QCheckBox>(s, u"spell_check"_qs)->click();
  EXPECT_TRUE(prefs->spellCheck());
  EXPECT_TRUE(languagesRow(s)->isEnabled());
  EXPECT_TRUE(learnedRow(s)->isEnabled());
  EXPECT_EQ(learnedRow(s)->description(), u"1 words added to the dictionary"_qs);
}

TEST_F(SpellingSectionTest, CandidatesSortByTheirLabelsAndUnknownCodesByThemselves) {
  // The arguments are the installed dictionaries, the own languages and the selection. Their union
  // is taken, so de, given twice, comes out once. A code without a label sorts by the code itself,
  // and the lower-case g of ga comes after the N of Norsk but before the Cyrillic letters.
  EXPECT_EQ(spellLanguageCandidates(QSet<QString>{u"ru"_qs, u"ga"_qs, u"de"_qs}, {u"en"_qs},
                                    {u"de"_qs, u"nb"_qs}),
            QStringList({"de", "en", "nb", "ga", "ru"}));  // Deutsch, English, Norsk, ga, Русский
  // Unknown dictionaries: the own languages and the selection only.
  EXPECT_EQ(spellLanguageCandidates(std::nullopt, {u"nl"_qs}, {u"en"_qs, u"nl"_qs}),
            QStringList({"en", "nl"}));
}

TEST_F(SpellingSectionTest, LanguageDialogKeepsChosenCodesWithoutDictionary) {
  // fr is chosen but has no dictionary here. The set has to be in place before the section is
  // shown, since the overridden provider copies `available` when it runs.
  available = QSet<QString>{u"en"_qs, u"de"_qs};
  (void)prefs->setSpellCheckLanguages(QStringList({u"fr"_qs, u"en"_qs}));
  SpellingSection* s = spelling();
  // The set arrives through a coroutine, so the row may first show something else. Of the two
  // chosen languages it names just English, the one with a dictionary.
  ASSERT_TRUE(settle([&] { return languagesRow(s)->description() == u"English"_qs; }));
  languagesRow(s)->click();
  SpellLanguagesDialog* dialog = s->languagesDialog();
  ASSERT_NE(dialog, nullptr);
  QCheckBox* fr = dialog->box(u"fr"_qs);
  ASSERT_NE(fr, nullptr);
  EXPECT_TRUE(fr->isChecked());
  // A chosen code without a dictionary stays ticked but locked, so it survives an edit of the
  // other languages.
  EXPECT_FALSE(fr->isEnabled());
  EXPECT_TRUE(dialog->box(u"de"_qs)->isEnabled());
  EXPECT_FALSE(dialog->box(u"de"_qs)->isChecked());
  // Ticking appends, unticking removes.
  dialog->box(u"de"_qs)->click();
  dialog->box(u"en"_qs)->click();
  // The selection keeps the order of choosing, not of labels: from fr, en, ticking de gives fr,
  // en, de, and unticking en leaves fr, de.
  EXPECT_EQ(dialog->selection(), QStringList({"fr", "de"}));
  dialog->doneButton()->click();
  pump();
  EXPECT_EQ(prefs->spellCheckLanguages(), QStringList({"fr", "de"}));
  // Both codes are stored, yet the row names de alone because fr still lacks a dictionary.
  EXPECT_EQ(languagesRow(s)->description(), u"Deutsch"_qs);

  // Cancel stores nothing.
  languagesRow(s)->click();
  s->languagesDialog()->box(u"de"_qs)->click();
  s->languagesDialog()->cancelButton()->click();
  pump();
  EXPECT_EQ(prefs->spellCheckLanguages(), QStringList({"fr", "de"}));
}

TEST_F(SpellingSectionTest, DoneWithNothingTickedIsMyLanguages) {
  available = QSet<QString>{u"en"_qs, u"ru"_qs};
  // Two ways lead to the same state: unticking the last language and pressing Done, or the button
  // for the own languages. Each pass stores ru again, so the second does not profit from the
  // first.
  for (const bool own : {false, true}) {
    (void)prefs->setSpellCheckLanguages(QStringList({u"ru"_qs}));
    SpellingSection* s = spelling();
    languagesRow(s)->click();
    SpellLanguagesDialog* dialog = s->languagesDialog();
    ASSERT_NE(dialog, nullptr);
    if (own) {
      dialog->ownButton()->click();
    } else {
      dialog->box(u"ru"_qs)->click();
      dialog->doneButton()->click();
    }
    pump();
    // The key itself has to be gone: a stored empty list would still be found by stored().
    EXPECT_EQ(stored(u"spell_check_languages"_qs), nullptr) << own;
    EXPECT_EQ(prefs->spellCheckLanguages(), std::nullopt);
  }
}

TEST_F(SpellingSectionTest, NoAvailableLanguageReadsNoDictionary) {
  available = QSet<QString>{u"de"_qs};
  (void)prefs->setSpellCheckLanguages(QStringList({u"fr"_qs}));
  SpellingSection* s = spelling();
  ASSERT_TRUE(
      settle([&] { return languagesRow(s)->description() == u"No dictionary installed"_qs; }));
}

TEST_F(SpellingSectionTest, RemovingTheLastLearnedWordShowsTheCountForZero) {
  (void)prefs->learnSpellWord(u"zeta"_qs);
  (void)prefs->learnSpellWord(u"Alpha"_qs);
  SpellingSection* s = spelling();
  EXPECT_EQ(learnedRow(s)->description(), u"2 words added to the dictionary"_qs);
  learnedRow(s)->click();
  LearnedWordsDialog* dialog = s->learnedDialog();
  ASSERT_NE(dialog, nullptr);
  // The words are listed in sorted order, not in the order of learning, which was zeta and then
  // Alpha.
  EXPECT_EQ(dialog->words(), QStringList({"Alpha", "zeta"}));
  dialog->findChild<QToolButton*>(u"spell-forget-zeta"_qs)->click();
  EXPECT_EQ(prefs->spellLearnedWords(), QStringList({"Alpha"}));
  pump();
  dialog->findChild<QToolButton*>(u"spell-forget-Alpha"_qs)->click();
  pump();
  EXPECT_TRUE(prefs->spellLearnedWords().isEmpty());
  EXPECT_TRUE(dialog->isVisible());
  auto* none = dialog->findChild<QLabel*>(u"spell-learned-none"_qs);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), u"0 words added to the dictionary"_qs);
  // The row counts again once the dialog is closed.
  EXPECT_TRUE(learnedRow(s)->isEnabled());
  dialog->doneButton()->click();
  pump();
  // With no learned words the row is greyed although spell checking is still on; until the dialog
  // closed it had stayed enabled.
  EXPECT_FALSE(learnedRow(s)->isEnabled());
  EXPECT_EQ(learnedRow(s)->description(), u"0 words added to the dictionary"_qs);
}

// ---- Nodelist ----------------------------------------------------------------------------------

class NodelistSectionTest : public SectionsTest {
 protected:
  NodelistSection* section() { return show(new NodelistSection(context())); }
  // Builds the network from defaults, with a URL source, and lets `edit` change them last, so a
  // test can also take a default away. A second call for the same domain starts from the defaults
  // again: fields set the first time have to be repeated if they still matter. The pump() lets a
  // section already on screen take up the change.
  NodelistNetwork put(const QString& domain, const QString& name,
                      std::function<void(NodelistNetwork::Fields&)> edit = {}) {
    NodelistNetwork::Fields f;
    f.domain = domain;
    f.displayName = name;
    f.sourceKind = NodelistSourceKind::url;
    f.sourceUrl = u"https://nodes.example.org/"_qs + domain + u"/latest.json"_qs;
    if (edit) edit(f);
    networks->put(NodelistNetwork(f));
    pump();
    return networks->rows.at(domain);
  }
  SettingsLinkRow* rowOf(QWidget* s, const QString& domain) {
    return s->findChild<SettingsLinkRow*>(u"nodelist-open-"_qs + domain);
  }
  // This and the next helper return null without failing, unlike control(), because absence is a
  // valid state: a file source has no button, and a running update has a progress bar in its
  // place.
  QToolButton* updateOf(QWidget* s, const QString& domain) {
    return s->findChild<QToolButton*>(u"nodelist-update-"_qs + domain);
  }
  QProgressBar* progressOf(QWidget* s, const QString& domain) {
    return s->findChild<QProgressBar*>(u"nodelist-progress-"_qs + domain);
  }
};

TEST_F(NodelistSectionTest, WithoutNetworksOnlyTheSettingRowsShow) {
  NodelistSection* s = section();
  EXPECT_TRUE(s->networkRows().isEmpty());
  QStringList rows;
  // The property sorts out children that are no setting rows. isHidden() asks about the row
  // itself, so the row of the custom history address, hidden until Custom is chosen, drops out.
  for (QWidget* row : s->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (row->property("settingsRow").toBool() && !row->isHidden()) rows << row->objectName();
  EXPECT_EQ(rows, QStringList({"nodelist_check_hoursRow", "nodelist-history-siteRow",
                               "nodelist-add-networkRow", "nodelist-open-browserRow"}));
  control<SettingsLinkRow>(s, u"nodelist-add-network"_qs)->click();
  control<SettingsLinkRow>(s, u"nodelist-open-browser"_qs)->click();
  EXPECT_EQ(opened, QStringList({"/settings/nodelist/new", "/nodelist"}));
}

TEST_F(NodelistSectionTest, AnIntervalOutsideTheChoicesShowsDailyAndStays) {
  (void)prefs->setNodelistCheckHours(12);
  NodelistSection* s = section();
  auto* interval = control<QComboBox>(s, u"nodelist_check_hours"_qs);
  EXPECT_EQ(interval->currentText(), u"Daily"_qs);
  // Twelve hours matches none of the choices. The box falls back to Daily for display, and that
  // must not overwrite the stored 12; the preference changes once the user picks an item.
  EXPECT_EQ(prefs->nodelistCheckHours(), 12);
  choose(interval, u"Weekly"_qs);
  // The values are hours: a week is 7 × 24 = 168, and 0 stands for manual updates.
  EXPECT_EQ(prefs->nodelistCheckHours(), 168);
  choose(interval, u"Manually"_qs);
  EXPECT_EQ(prefs->nodelistCheckHours(), 0);
}

TEST_F(NodelistSectionTest, RowsShowTheirStateAndUpdateButtonsOnlyForUrlSources) {
  const QDateTime checked(QDate(2026, 1, 10), QTime(9, 30), Qt::UTC);
  put(u"fidonet"_qs, u"FidoNet"_qs, [&](NodelistNetwork::Fields& f) {
    f.issueDay = 9;
    f.issueDate = u"9 Jan 2026"_qs;
    f.entryCount = 1234;
    f.installedFrom = NodelistInstalledFrom::url;
    f.lastCheckAt = checked;
    f.problemCount = 3;
    f.lastError = u"HTTP 503"_qs;
  });
  put(u"localnet"_qs, u"LocalNet"_qs, [](NodelistNetwork::Fields& f) {
    f.sourceKind = NodelistSourceKind::file;
    f.sourceUrl.reset();
    f.issueDay = 5;
    f.installedFrom = NodelistInstalledFrom::file;
  });
  put(u"offnet"_qs, u"OffNet"_qs, [](NodelistNetwork::Fields& f) { f.enabled = false; });
  NodelistSection* s = section();
  EXPECT_EQ(s->networkRows(), QStringList({"nodelist-network-fidonet", "nodelist-network-localnet",
                                           "nodelist-network-offnet"}));
  // The expected stamp comes from the same formatter in the same scope, and from local time, so
  // the test holds in whatever time zone it runs.
  const DateStamps dates = scope->read(dateStampsProvider);
  EXPECT_EQ(rowOf(s, u"fidonet"_qs)->text(), u"FidoNet"_qs);
  EXPECT_EQ(rowOf(s, u"fidonet"_qs)->description(),
            u"Issue 9 · 9 Jan 2026 · 1234 entries · from nodes.example.org\nChecked "_qs +
                dates.row(checked.toLocalTime()) + u"\n3 lines skipped\n⚠ HTTP 503"_qs);
  ASSERT_NE(updateOf(s, u"fidonet"_qs), nullptr);
  EXPECT_TRUE(updateOf(s, u"fidonet"_qs)->isEnabled());
  EXPECT_EQ(updateOf(s, u"fidonet"_qs)->toolTip(), u"Update now"_qs);

  // A file source: no button and no "Checked" line.
  EXPECT_EQ(updateOf(s, u"localnet"_qs), nullptr);
  // With no issue date given, the place between the two dots stays empty, and the entry count
  // shows its default of 0.
  EXPECT_EQ(rowOf(s, u"localnet"_qs)->description(),
            u"Issue 5 ·  · 0 entries · from a local file"_qs);

  EXPECT_EQ(rowOf(s, u"offnet"_qs)->text(), u"OffNet · off"_qs);
  EXPECT_EQ(rowOf(s, u"offnet"_qs)->description(), u"No nodelist installed\nNot checked yet"_qs);
  ASSERT_NE(updateOf(s, u"offnet"_qs), nullptr);
  // A network that is off keeps its button, greyed, where a file source has none at all.
  EXPECT_FALSE(updateOf(s, u"offnet"_qs)->isEnabled());

  rowOf(s, u"localnet"_qs)->click();
  EXPECT_EQ(opened, QStringList({"/settings/nodelist/localnet"}));
}

TEST_F(NodelistSectionTest, EveryStatusLineHasRoomInItsRow) {
  put(u"fidonet"_qs, u"FidoNet"_qs, [](NodelistNetwork::Fields& f) {
    f.issueDay = 9;
    f.installedFrom = NodelistInstalledFrom::url;
    f.lastCheckAt = QDateTime(QDate(2026, 1, 10), QTime(9, 30), Qt::UTC);
    f.problemCount = 3;
    f.lastError = u"HTTP 503"_qs;
  });
  put(u"localnet"_qs, u"LocalNet"_qs, [](NodelistNetwork::Fields& f) {
    f.sourceKind = NodelistSourceKind::file;
    f.issueDay = 5;
    f.installedFrom = NodelistInstalledFrom::file;
  });
  NodelistSection* s = section();
  pump();
  SettingsLinkRow* four = rowOf(s, u"fidonet"_qs);
  SettingsLinkRow* one = rowOf(s, u"localnet"_qs);
  ASSERT_EQ(four->description().count(u'\n'), 3);
  QFont small = four->font();
  small.setPointSizeF(9.0);
  // One line is measured in the row's font at 9 points, so the bound follows the machine's fonts.
  // With a line of 15 pixels the taller row needs at least 3 × 15 − 3 = 42 more; the 3 pixels are
  // slack.
  const int line = QFontMetrics(small).height();
  // Three lines more than the one-line row, laid out and asked for alike.
  EXPECT_GE(four->height() - one->height(), 3 * line - 3);
  EXPECT_GE(four->height(), four->heightForWidth(four->width()));
  EXPECT_GE(four->sizeHint().height() - one->sizeHint().height(), 3 * line - 3);
}

TEST_F(NodelistSectionTest, TwoUpdatesRunAtOnceAndTellTheirOutcomes) {
  put(u"fidonet"_qs, u"FidoNet"_qs);
  put(u"othernet"_qs, u"OtherNet"_qs);
  put(u"thirdnet"_qs, u"ThirdNet"_qs);
  NodelistSection* s = section();
  // The overridden refresh keeps its Completer in `pending` and finishes when answer() is called,
  // so these updates stay open as long as the test wants.
  updateOf(s, u"fidonet"_qs)->click();
  pump();
  EXPECT_NE(progressOf(s, u"fidonet"_qs), nullptr);
  EXPECT_EQ(updateOf(s, u"fidonet"_qs), nullptr);
  ASSERT_NE(updateOf(s, u"othernet"_qs), nullptr);
  updateOf(s, u"othernet"_qs)->click();
  pump();
  updateOf(s, u"thirdnet"_qs)->click();
  pump();
  EXPECT_EQ(refreshed, QStringList({"fidonet", "othernet", "thirdnet"}));
  EXPECT_EQ(s->updating(), QSet<QString>({"fidonet", "othernet", "thirdnet"}));
  for (const QString& d : {u"fidonet"_qs, u"othernet"_qs, u"thirdnet"_qs})
    EXPECT_NE(progressOf(s, d), nullptr) << d.toStdString();

  // The service installed issue 42 meanwhile; the notice names the day the row holds now.
  put(u"fidonet"_qs, u"FidoNet"_qs, [](NodelistNetwork::Fields& f) { f.issueDay = 42; });
  // othernet is answered first though it started second: its row returns to the button while
  // fidonet's bar stays.
  answer(u"othernet"_qs, {NodelistEventKind::unchanged, std::nullopt});
  EXPECT_EQ(progressOf(s, u"othernet"_qs), nullptr);
  EXPECT_NE(updateOf(s, u"othernet"_qs), nullptr);
  EXPECT_NE(progressOf(s, u"fidonet"_qs), nullptr);
  answer(u"fidonet"_qs, {NodelistEventKind::updated, std::nullopt});
  answer(u"thirdnet"_qs, {NodelistEventKind::failed, u"no URL source"_qs});
  ASSERT_TRUE(settle([&] { return notices.size() == 3; }));
  // The notices follow the order of the answers, not of the starts. The result for fidonet carries
  // no issue, so the 42 is read from the network's row.
  EXPECT_EQ(notices, QStringList({"OtherNet: nodelist is up to date",
                                  "FidoNet: nodelist updated to issue 42",
                                  "ThirdNet: update failed: no URL source"}));
  EXPECT_TRUE(s->updating().isEmpty());
  EXPECT_NE(updateOf(s, u"fidonet"_qs), nullptr);

  // Any other outcome counts as a failure.
  updateOf(s, u"fidonet"_qs)->click();
  pump();
  // answer() took fidonet out of `pending` the first time, and the new click put a fresh Completer
  // there. `checking` is not a final outcome and comes with no error text, so the notice ends
  // after the colon.
  answer(u"fidonet"_qs, {NodelistEventKind::checking, std::nullopt});
  ASSERT_TRUE(settle([&] { return notices.size() == 4; }));
  EXPECT_EQ(notices.last(), u"FidoNet: update failed: "_qs);
}

TEST_F(NodelistSectionTest, TheCustomHistorySiteTakesOnlyHttpsAddresses) {
  NodelistSection* s = section();
  auto* site = control<QComboBox>(s, u"nodelist-history-site"_qs);
  EXPECT_EQ(site->count(), 3);
  EXPECT_EQ(site->itemText(2), u"Custom"_qs);
  EXPECT_FALSE(site->itemText(0).isEmpty());
  EXPECT_FALSE(site->itemText(0).contains(u"/"_qs));
  UrlField* url = s->customUrlField();
  EXPECT_TRUE(SettingsSection::rowOf(url)->isHidden());
  choose(site, u"Custom"_qs);
  EXPECT_EQ(prefs->nodelistHistorySite(), NodelistHistorySite::custom);
  ASSERT_FALSE(SettingsSection::rowOf(url)->isHidden());
  // The field takes its value when the focus leaves it. A refused address shows a message and
  // leaves the key unwritten.
  typeAndLeave(*host, url->edit(), u"http://history.example.org/"_qs);
  EXPECT_EQ(url->message(), u"Must be an https:// address"_qs);
  EXPECT_EQ(stored(u"nodelist_history_custom_url"_qs), nullptr);
  typeAndLeave(*host, url->edit(), u"https://history.example.org/"_qs);
  EXPECT_EQ(prefs->nodelistHistoryCustomUrl(), u"https://history.example.org/"_qs);
  // Emptying the field is allowed: the key stays with an empty string, unlike the language choice,
  // whose key is removed, and no message is shown.
  typeAndLeave(*host, url->edit(), QString());
  ASSERT_NE(stored(u"nodelist_history_custom_url"_qs), nullptr);
  EXPECT_EQ(prefs->nodelistHistoryCustomUrl(), QString());
  EXPECT_EQ(url->message(), std::nullopt);
}

}  // namespace
}  // namespace lw::settings_sections_test
