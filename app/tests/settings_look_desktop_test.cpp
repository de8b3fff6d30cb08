// The Look and Desktop layout sections offscreen: the defaults of a fresh store, the two text
// sizes and following, the split height segments, the custom date patterns, the message font,
// the desktop rows and the phone-layout switch that settles unsaved work first.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "app/screens/message/body_font_preview.h"
#include "app/screens/settings/desktop_section.h"
#include "app/screens/settings/look_section.h"
#include "app/screens/settings/setting_fields.h"
#include "app/tests/settings_sections_support.h"
#include "app/widgets/form_text_field.h"
#include "backend/compose/unsaved_work.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_stamps.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "testing/async_testing.h"

namespace lw::settings_sections_test {
namespace {

// The label is searched from the control's row, because it stands beside the control and not
// inside it. A row without a subtitle label and one whose label is hidden both give a null string,
// so a test compares with QString() to say that no subtitle shows.
QString subtitleOf(QWidget* control) {
  auto* label = SettingsSection::rowOf(control)->findChild<QLabel*>(u"settingsRowSubtitle"_qs);
  return label && !label->isHidden() ? label->text() : QString();
}

// Reads the row's own hidden flag and not isVisible(), so a row that is merely scrolled away or
// inside a window not yet on screen still counts as shown.
bool rowShown(QWidget* control) {
  return !SettingsSection::rowOf(control)->isHidden();
}

// A test that needs a value in the store when the section is built writes it through prefs before
// calling look(). Changes to an open section go through the scope's notifiers, or through the
// controls themselves.
class LookSectionTest : public SectionsTest {
 protected:
  LookSection* look(bool includeDesktop = false) {
    return show(new LookSection(context(), includeDesktop));
  }
};

TEST_F(LookSectionTest, FreshStoreShowsTheDefaults) {
  LookSection* s = look();
  EXPECT_EQ(control<QComboBox>(s, u"theme"_qs)->currentText(), u"White"_qs);
  EXPECT_EQ(control<QComboBox>(s, u"header_label_style"_qs)->currentText(), u"Regular"_qs);
  // Just the fixed start of the entry is compared. The text behind the parenthesis goes into the
  // failure message and is not checked.
  const QString date = control<QComboBox>(s, u"date_style"_qs)->currentText();
  EXPECT_TRUE(date.startsWith(u"Day and month ("_qs)) << date.toStdString();
  EXPECT_EQ(control<QComboBox>(s, u"language"_qs)->currentText(), u"System default"_qs);
  EXPECT_EQ(control<QLabel>(s, u"textsize-value"_qs)->text(), u"18"_qs);
  // With no message size of its own stored, the label shows the list's 18, the subtitle says that
  // it follows, and the button for linking back has nothing to undo and is hidden.
  auto* body = control<QLabel>(s, u"body_textsize-value"_qs);
  EXPECT_EQ(body->text(), u"18"_qs);
  EXPECT_EQ(subtitleOf(body), u"Follows the list and header size"_qs);
  EXPECT_TRUE(control<QToolButton>(s, u"body_textsize-follow"_qs)->isHidden());
  EXPECT_EQ(control<QComboBox>(s, u"body_font"_qs)->currentText(),
            u"Bundled monospace (JetBrains Mono)"_qs);
  // Both rows exist from the start and are hidden: the family waits for the Other… font, the
  // pattern for the custom date style.
  EXPECT_FALSE(rowShown(s->familyField()));
  EXPECT_FALSE(rowShown(s->listPatternField()));
  // The four states are compared as one list, so a failure shows the whole row at once. The first
  // segment stands for "no fraction stored".
  QList<bool> checked;
  for (QToolButton* segment : s->splitSegments()) checked << segment->isChecked();
  EXPECT_EQ(checked, QList<bool>({true, false, false, false}));
  EXPECT_FALSE(control<QCheckBox>(s, u"group_counters_read"_qs)->isChecked());
  EXPECT_FALSE(control<QCheckBox>(s, u"group_list_compact"_qs)->isChecked());
  // Without includeDesktop the Desktop section is not inside.
  EXPECT_EQ(s->desktop(), nullptr);
  // Searches the whole widget tree, so a Desktop section that was built but not reported by
  // desktop() would be found as well.
  EXPECT_EQ(s->findChild<DesktopSection*>(), nullptr);
  // The preview shows the current typeface at the size in effect.
  EXPECT_EQ(s->preview()->sample()->font().families().value(0), u"JetBrainsMono"_qs);
}

TEST_F(LookSectionTest, DesktopSectionStandsBetweenSplitHeightAndGroupCounters) {
  LookSection* s = look(true);
  ASSERT_NE(s->desktop(), nullptr);
  auto* layout = static_cast<QVBoxLayout*>(s->layout());
  // Rows are found by their setting's key followed by "Row". indexOf() gives -1 for a widget that
  // is not directly in this layout.
  const int split = layout->indexOf(s->findChild<QWidget*>(u"split_list_fraction_vRow"_qs));
  const int desktop = layout->indexOf(s->desktop());
  const int counters = layout->indexOf(s->findChild<QWidget*>(u"group_counters_readRow"_qs));
  // Being exactly one apart also rules out a spacer or another row between the neighbours.
  EXPECT_EQ(desktop, split + 1);
  EXPECT_EQ(counters, desktop + 1);
}

TEST_F(LookSectionTest, SizeButtonsStopAtTheBoundsAndTheMessageSizeFollows) {
  LookSection* s = look();
  auto* smaller = control<QToolButton>(s, u"textsize-smaller"_qs);
  auto* larger = control<QToolButton>(s, u"textsize-larger"_qs);
  // The size is set through the notifier, as a change from outside the section would be, and the
  // buttons are read right after it without pumping events. The section therefore has to react
  // within set().
  auto& list = scope->notifier<PrefNotifier<double>>(textSizeProvider);
  list.set(12);
  EXPECT_FALSE(smaller->isEnabled());
  EXPECT_TRUE(larger->isEnabled());
  list.set(28);
  EXPECT_TRUE(smaller->isEnabled());
  EXPECT_FALSE(larger->isEnabled());
  // The message size follows at both bounds too.
  EXPECT_FALSE(control<QToolButton>(s, u"body_textsize-larger"_qs)->isEnabled());
  // One step is 1: from 28 the click stores 27.
  smaller->click();
  EXPECT_EQ(prefs->textSize(), 27);
  // Back to 18, so that the step taken while following has a known start: 18 + 1 = 19.
  list.set(18);

  // Plus while following 18 stores 19 as the message's own size and offers the link back.
  control<QToolButton>(s, u"body_textsize-larger"_qs)->click();
  EXPECT_EQ(prefs->bodyTextSize(), 19);
  EXPECT_EQ(control<QLabel>(s, u"body_textsize-value"_qs)->text(), u"19"_qs);
  auto* follow = control<QToolButton>(s, u"body_textsize-follow"_qs);
  EXPECT_FALSE(follow->isHidden());
  // Once the message has its own size the "Follows…" subtitle must be gone, not just changed.
  EXPECT_EQ(subtitleOf(control<QLabel>(s, u"body_textsize-value"_qs)), QString());
  // Linking back deletes the key and does not store 18. A stored 18 would look the same now but
  // would stop following the next change of the list size.
  follow->click();
  EXPECT_EQ(stored(u"body_textsize"_qs), nullptr);
  EXPECT_EQ(control<QLabel>(s, u"body_textsize-value"_qs)->text(), u"18"_qs);
  EXPECT_TRUE(follow->isHidden());

  // An own size of 12 disables only the message minus.
  scope->notifier<PrefNotifier<std::optional<double>>>(bodyTextSizeProvider).set(12);
  EXPECT_FALSE(control<QToolButton>(s, u"body_textsize-smaller"_qs)->isEnabled());
  // The list size is still 18 here, so its own minus has room to go down.
  EXPECT_TRUE(control<QToolButton>(s, u"textsize-smaller"_qs)->isEnabled());
}

TEST_F(LookSectionTest, SplitSegmentsFollowTheStoredFraction) {
  // The table fixes how near a stored fraction must be to light a segment. 0.2451 is 0.0049 away
  // from 0.25 and still matches, while 0.506 is 0.006 away from 0.5 and does not. 0.3349 is about
  // 0.0016 above a third and matches; 0.4 is far from all of them. No fraction at all is segment
  // 0.
  const struct {
    std::optional<double> fraction;
    int segment;
  } cases[] = {{std::nullopt, 0}, {0.25, 1}, {0.3349, 2}, {1.0 / 3.0, 2},
               {0.5, 3},          {0.4, -1}, {0.506, -1}, {0.2451, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(LookSection::splitSegmentFor(c.fraction), c.segment) << c.fraction.value_or(-1);

  (void)prefs->setSplitListFractionVertical(0.3349);
  // Built after 0.3349 was stored, so the first check covers the value read at construction; the
  // notifier call further down covers a change while the section is open.
  LookSection* s = look();
  // Gives -1 when no segment is checked, the same answer splitSegmentFor() has for a fraction that
  // fits none.
  auto checkedIndex = [s] {
    int found = -1;
    for (int i = 0; i < 4; ++i)
      if (s->splitSegments()[i]->isChecked()) found = i;
    return found;
  };
  EXPECT_EQ(checkedIndex(), 2);
  scope->notifier<PrefNotifier<std::optional<double>>>(splitListFractionVProvider).set(0.4);
  // The third segment must come off without another one taking its place, since 0.4 belongs to
  // none of the four.
  EXPECT_EQ(checkedIndex(), -1);

  s->splitSegments()[3]->click();
  EXPECT_EQ(prefs->splitListFractionVertical(), 0.5);
  // Tapping the selected segment again keeps it.
  s->splitSegments()[3]->click();
  EXPECT_EQ(prefs->splitListFractionVertical(), 0.5);
  EXPECT_EQ(checkedIndex(), 3);
  // The first segment has no number of its own: choosing it removes the key.
  s->splitSegments()[0]->click();
  EXPECT_EQ(stored(u"split_list_fraction_v"_qs), nullptr);
  EXPECT_EQ(checkedIndex(), 0);
}

TEST_F(LookSectionTest, CustomDatePatternsShowExamplesAndStoreWhatIsCommitted) {
  (void)prefs->setHeaderDatePattern(u"yyyy-MM-dd HH:mm"_qs);
  // The header pattern was stored beforehand and the list pattern was not, so the two fields open
  // with different sources: the stored text and the default.
  LookSection* s = look();
  auto* style = control<QComboBox>(s, u"date_style"_qs);
  // The custom style is the last entry, index 5. The steps below address it by that index, so a
  // different count ends the test here.
  ASSERT_EQ(style->count(), 6);
  // Setting the index from code does not make Qt send activated(), which it keeps for a choice by
  // the user. The signal is therefore emitted by hand.
  style->setCurrentIndex(5);
  emit style->activated(5);
  EXPECT_EQ(prefs->dateStyle(), DateStyle::custom);
  PlainField* list = s->listPatternField();
  PlainField* header = s->headerPatternField();
  ASSERT_TRUE(rowShown(list));
  ASSERT_TRUE(rowShown(header));
  EXPECT_EQ(list->text(), u"dd/MM/yy HH:mm"_qs);
  EXPECT_EQ(header->text(), u"yyyy-MM-dd HH:mm"_qs);
  // The section's own moment is used for the expected strings too, so both sides format the same
  // instant and the clock moving on cannot make them differ.
  const QDateTime at = s->moment();
  const QLocale en(u"en"_qs);
  EXPECT_EQ(header->form()->helper(), u"Example: "_qs + en.toString(at, u"yyyy-MM-dd HH:mm"_qs));

  // A valid pattern shows the moment in it; an emptied field the default list form.
  list->edit()->setText(u"HH:mm"_qs);
  // The example follows the text as it changes; nothing has been committed yet.
  EXPECT_EQ(list->form()->helper(), u"Example: "_qs + en.toString(at, u"HH:mm"_qs));
  list->edit()->setText(QString());
  EXPECT_EQ(list->form()->helper(), u"Example: "_qs + en.toString(at, u"dd.MM.yy HH:mm"_qs));
  // Blanks alone count as an empty pattern.
  header->edit()->setText(u"   "_qs);
  EXPECT_EQ(header->form()->helper(), u"Example: "_qs + en.toString(at, u"dd.MM.yyyy HH:mm:ss"_qs));

  // Committing empty removes the key; the default is in effect at once.
  typeAndLeave(*host, header->edit(), QString());
  EXPECT_EQ(stored(u"header_date_pattern"_qs), nullptr);
  EXPECT_EQ(scope->read(headerDatePatternProvider), u"dd/MM/yyyy HH:mm:ss"_qs);
  // 70 characters are stored, and used, as their first 64.
  const QString longPattern = QString(u"'x'"_qs).repeated(23) + u"d"_qs;
  // 23 times the three characters 'x' and one d make 70. The cut at 64 keeps 21 whole groups (63
  // characters) and the opening quote of the next, so the limit counts characters and pays no heed
  // to where a quoted part ends.
  ASSERT_EQ(longPattern.size(), 70);
  typeAndLeave(*host, list->edit(), longPattern);
  EXPECT_EQ(prefs->listDatePattern(), longPattern.left(64));
  EXPECT_EQ(scope->read(listDatePatternProvider), longPattern.left(64));

  // Reset removes both and shows the defaults.
  control<QPushButton>(s, u"date-pattern-reset"_qs)->click();
  EXPECT_EQ(stored(u"list_date_pattern"_qs), nullptr);
  EXPECT_EQ(stored(u"header_date_pattern"_qs), nullptr);
  // The fields are rewritten as well as the store; otherwise the long pattern would still stand in
  // the list field and could be committed again.
  EXPECT_EQ(list->text(), u"dd/MM/yy HH:mm"_qs);
  EXPECT_EQ(header->text(), u"dd/MM/yyyy HH:mm:ss"_qs);
  EXPECT_EQ(scope->read(listDatePatternProvider), u"dd/MM/yy HH:mm"_qs);
  // The custom entry's sample follows the list pattern in effect.
  EXPECT_EQ(style->itemText(5),
            u"Custom pattern ("_qs + en.toString(at, u"dd/MM/yy HH:mm"_qs) + u")"_qs);

  // Another style hides the fields again.
  style->setCurrentIndex(0);
  emit style->activated(0);
  EXPECT_FALSE(rowShown(list));
}

TEST_F(LookSectionTest, OtherFontShowsTheStoredFamilyAndAnotherFontKeepsIt) {
  (void)prefs->setBodyFontFamily(u"Fira Code"_qs);
  LookSection* s = look();
  PlainField* family = s->familyField();
  // Puts text into the field while its row is hidden and without leaving it, so nothing is stored.
  // Choosing Other… must then show the stored Fira Code and drop this text.
  family->setText(u"typed, never committed"_qs);
  auto* font = control<QComboBox>(s, u"body_font"_qs);
  choose(font, u"Other…"_qs);
  EXPECT_EQ(prefs->bodyFont(), BodyFont::custom);
  ASSERT_TRUE(rowShown(family));
  EXPECT_EQ(family->text(), u"Fira Code"_qs);
  // The blanks around the name are trimmed before it is stored, and the typeface provider has the
  // new family at once.
  typeAndLeave(*host, family->edit(), u"  DejaVu Sans Mono "_qs);
  EXPECT_EQ(prefs->bodyFontFamily(), u"DejaVu Sans Mono"_qs);
  EXPECT_EQ(scope->read(bodyTypefaceProvider).customFamily, u"DejaVu Sans Mono"_qs);
  choose(font, u"System monospace"_qs);
  EXPECT_EQ(prefs->bodyFont(), BodyFont::platformMono);
  EXPECT_FALSE(rowShown(family));
  // Going back to another font changes which font is used and leaves the family stored, ready for
  // the next time Other… is chosen.
  EXPECT_EQ(prefs->bodyFontFamily(), u"DejaVu Sans Mono"_qs);
}

TEST_F(LookSectionTest, ThemeListFollowsTheCustomThemeAndStoresTheKind) {
  LookSection* s = look();
  auto* theme = control<QComboBox>(s, u"theme"_qs);
  EXPECT_EQ(
      QStringList({theme->itemText(0), theme->itemText(1), theme->itemText(2), theme->itemText(3)}),
      QStringList({"White", "Black", "Blue", "Custom"}));
  // An icon's cache key changes when the icon is replaced, so comparing keys shows that the Custom
  // entry was drawn anew without comparing pixels.
  const qint64 before = theme->itemIcon(3).cacheKey();
  scope->notifier<CustomThemeNotifier>(customThemeProvider)
      .set(WendrickTheme::forKind(WendrickThemeKind::black)
               .copyWith({.kind = WendrickThemeKind::custom}));
  EXPECT_NE(theme->itemIcon(3).cacheKey(), before);
  choose(theme, u"Blue"_qs);
  EXPECT_EQ(prefs->theme(), WendrickThemeKind::blue);
  // The link does not leave the test's window: the location it asks for is recorded in opened.
  control<SettingsLinkRow>(s, u"settings-custom-theme"_qs)->click();
  EXPECT_EQ(opened, QStringList({"/settings/theme"}));
}

// ---- Desktop -----------------------------------------------------------------------------------

// Unsaved work that answers the settle with the step the test chose, counting the questions.
class FakeDraft : public UnsavedWork {
 public:
  // Registered for exactly as long as the object lives, so a draft local to one test cannot hold
  // up a layout switch in the next.
  FakeDraft() { registerUnsavedWork(this); }
  ~FakeDraft() override { unregisterUnsavedWork(this); }
  bool hasUnsavedWork() const override { return dirty; }
  // Settling clears the unsaved state as saving or discarding would. Cancelling leaves it, so the
  // same draft is asked again on the next attempt.
  QCoro::Task<CloseStep> settleForClose() override {
    ++asked;
    if (step == CloseStep::settled) dirty = false;
    co_return step;
  }
  bool dirty = true;
  CloseStep step = CloseStep::cancelled;
  int asked = 0;
};

class DesktopSectionTest : public SectionsTest {
 protected:
  DesktopSection* desktop() { return show(new DesktopSection(context())); }
  // Reads the record anew on each call. A result kept from before a click does not change with it.
  DesktopShellPrefs shell() { return scope->read(desktopShellPrefsProvider); }
};

TEST_F(DesktopSectionTest, ResetColumnsIsOfferedOnlyOffTheDefaultSpec) {
  DesktopSection* s = desktop();
  QPushButton* reset = s->resetColumnsButton();
  EXPECT_FALSE(reset->isEnabled());
  auto& notifier = scope->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider);
  // One edit for each way a column spec can differ from the default: a hidden column, a changed
  // width and a changed order. Each round starts from the default, because the one before ended
  // with a reset.
  const QList<std::function<MessageColumnsSpec(const MessageColumnsSpec&)>> edits = {
      [](const MessageColumnsSpec& c) { return c.withVisible(MessageColumn::to, false); },
      [](const MessageColumnsSpec& c) { return c.withWidth(MessageColumn::date, 120); },
      [](const MessageColumnsSpec& c) {
        return c.reorder({MessageColumn::date, MessageColumn::from});
      }};
  for (const auto& edit : edits) {
    notifier.update(
        [&](const DesktopShellPrefs& p) { return p.copyWith({.columns = edit(p.columns())}); });
    EXPECT_TRUE(reset->isEnabled());
    reset->click();
    EXPECT_FALSE(reset->isEnabled());
    // Compares the whole record through its JSON form, so a reset that missed one of the three
    // kinds of change would show.
    EXPECT_EQ(shell().columns().toJson(), MessageColumnsSpec().toJson());
  }
}

TEST_F(DesktopSectionTest, SegmentsAndSwitchesChangeOneFieldEach) {
  DesktopSection* s = desktop();
  control<QToolButton>(s, u"layout-wide"_qs)->click();
  EXPECT_EQ(shell().layout(), DesktopReaderLayout::wide);
  control<QToolButton>(s, u"toolbarStyle-textOnly"_qs)->click();
  EXPECT_EQ(shell().toolbarStyle(), ToolbarStyle::textOnly);
  control<QCheckBox>(s, u"menuBarVisible"_qs)->click();
  EXPECT_FALSE(shell().menuBarVisible());
  // Everything else kept its default; the record is what the store holds.
  EXPECT_EQ(shell().encode(), DesktopShellPrefs()
                                  .copyWith({.layout = DesktopReaderLayout::wide,
                                             .toolbarStyle = ToolbarStyle::textOnly,
                                             .menuBarVisible = false})
                                  .encode());
  // The preference holds the same encoded text as the provider's record, so the clicks reached the
  // store and not just the memory.
  EXPECT_EQ(prefs->desktopShell(), shell().encode());
  // A change made elsewhere shows at once.
  scope->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
      .update(
          [](const DesktopShellPrefs& p) { return p.copyWith({.listLook = ListLook::classic}); });
  EXPECT_TRUE(control<QToolButton>(s, u"listLook-classic"_qs)->isChecked());
  EXPECT_FALSE(control<QToolButton>(s, u"listLook-desktop"_qs)->isChecked());
}

TEST_F(DesktopSectionTest, PhoneLayoutSettlesUnsavedWorkFirst) {
  DesktopSection* s = desktop();
  // Kept to compare with later: after a cancelled switch and after the way back the same rows must
  // stand in the same order.
  const QStringList all = s->shownRows();
  EXPECT_EQ(all.size(), 16);
  FakeDraft draft;
  // The click starts a task that first asks the draft. switching() stays true until it has ended,
  // so the results are read after waiting for it.
  s->phoneSwitch()->click();
  ASSERT_TRUE(settle([&] { return !s->switching(); }));
  EXPECT_EQ(draft.asked, 1);
  EXPECT_FALSE(shell().usePhoneLayout());
  // On cancel the check box must return to off by itself, since the click had already turned it
  // on.
  EXPECT_FALSE(s->phoneSwitch()->isChecked());
  EXPECT_TRUE(went.isEmpty());
  EXPECT_EQ(s->shownRows(), all);

  // The same draft, still unsaved after the cancelled attempt, now lets the switch through.
  draft.step = CloseStep::settled;
  s->phoneSwitch()->click();
  ASSERT_TRUE(settle([&] { return !s->switching(); }));
  EXPECT_EQ(draft.asked, 2);
  EXPECT_TRUE(shell().usePhoneLayout());
  EXPECT_TRUE(s->phoneSwitch()->isChecked());
  // Changing the layout also leads back to the start location. The cancelled attempt above went
  // nowhere.
  EXPECT_EQ(went, QStringList({"/"}));
  EXPECT_EQ(s->shownRows(), QStringList({"usePhoneLayoutRow"}));

  // Back to the desktop window: nothing is unsaved any more, every row returns.
  s->phoneSwitch()->click();
  ASSERT_TRUE(settle([&] { return !s->switching(); }));
  EXPECT_FALSE(shell().usePhoneLayout());
  EXPECT_EQ(s->shownRows(), all);
}

TEST_F(DesktopSectionTest, ForgettingTheWindowRemovesOnlyItsKey) {
  (void)prefs->setDesktopWindow(u"{\"x\":1}"_qs);
  (void)prefs->setDesktopShell(u"{\"layout\":\"wide\"}"_qs);
  (void)prefs->setDesktopShellSelection(u"{\"server\":1}"_qs);
  // All three keys were filled beforehand. Their names are alike and their values are all JSON
  // texts, so the test shows that forgetting the window takes one key and leaves its two
  // neighbours.
  DesktopSection* s = desktop();
  control<SettingsLinkRow>(s, u"desktop_window"_qs)->click();
  EXPECT_EQ(stored(u"desktop_window"_qs), nullptr);
  EXPECT_NE(stored(u"desktop_shell"_qs), nullptr);
  EXPECT_NE(stored(u"desktop_shell_selection"_qs), nullptr);
  EXPECT_EQ(notices, QStringList({"The window opens at its default size next time"}));
}

}  // namespace
}  // namespace lw::settings_sections_test
