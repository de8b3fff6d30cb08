// The theme editor offscreen: the rows of the custom default, "Use this theme", starting from a
// preset, the contrast warning, the colour dialog (hex text, alpha, the picker, cancel) and the
// preview's colours at sampled pixels.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/screens/settings/desktop_section.h"
#include "app/screens/settings/look_section.h"
#include "app/screens/settings/nodelist_section.h"
#include "app/screens/settings/spelling_section.h"
#include "app/screens/settings/theme_editor_screen.h"
#include "app/tests/screen_check.h"
#include "app/tests/settings_sections_support.h"
#include "app/theme/app_look.h"
#include "app/theme/bundled_fonts.h"
#include "app/theme/text_styles.h"
#include "app/widgets/color_picker.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"

namespace lw::settings_sections_test {
namespace {

// Drives the theme editor through its real widgets: rows are found by object name and clicked, and
// their dialog is typed into, dragged on or walked with the keyboard. Results are read back on
// several sides, which must agree: the custom theme in the scope, the preference text that is
// stored, and the colour that a row or the preview shows. Edits live in the dialog until it is
// applied, so the tests let pending events run after closing it and then look at the stored side.
// A separate test at the end covers the carried monospace font and its licence entry.
class ThemeEditorTest : public SectionsTest {
 protected:
  // The editor works on the fixture's scope, the same one custom() reads, so an applied edit shows
  // up there without any reloading.
  ThemeEditorScreen* editor() { return show(new ThemeEditorScreen(*scope)); }
  WendrickTheme custom() { return scope->read(customThemeProvider); }
  QAbstractButton* row(QWidget* s, const QString& name) {
    return control<QAbstractButton>(s, name);
  }
  // Reads the property the row carries, not its pixels, which shows whether the row was refreshed
  // after a change independently of what custom() returns.
  QString hexOf(QWidget* s, const QString& name) {
    return row(s, name)->property("colorHex").toString();
  }
  // Opens a row's dialog, types `text` into its hex field and presses Apply.
  void pick(ThemeEditorScreen* s, const QString& name, const QString& text) {
    row(s, name)->click();
    ColorPickerDialog* dialog = s->colorDialog();
    // A failed ASSERT returns from this helper only; the calling test runs on with its next line.
    ASSERT_NE(dialog, nullptr);
    // With the old text selected, the first key typed replaces it; otherwise the new digits would
    // be inserted into the colour already there.
    dialog->hexField()->selectAll();
    QTest::keyClicks(dialog->hexField(), text);
    dialog->applyButton()->click();
    pump();
  }
};

TEST_F(ThemeEditorTest, NoStoredThemeShowsTheCustomDefault) {
  ThemeEditorScreen* s = editor();
  const WendrickTheme::Fields d = WendrickTheme::customDefault().fields();
  const QStringList names = s->rowNames();
  // 24 rows in all. The next two checks account for the 4 quote and 3 shade rows by name, which
  // leaves 17 for the single colours.
  EXPECT_EQ(names.size(), 17 + 4 + 3);
  EXPECT_EQ(names.filter(u"theme-quote-"_qs).size(), 4);
  EXPECT_EQ(names.filter(u"theme-shade-"_qs).size(), 3);
  EXPECT_EQ(hexOf(s, u"theme-color-messageBackground"_qs), colorHex(d.messageBackground));
  EXPECT_EQ(hexOf(s, u"theme-color-scoreNegativeSelected"_qs), colorHex(d.scoreNegativeSelected));
  // Row names count from 1 and the list from 0, so shade 3 is entry 2.
  EXPECT_EQ(hexOf(s, u"theme-shade-3"_qs), colorHex(d.editorQuoteShades[2]));
  EXPECT_TRUE(s->findChild<QWidget*>(u"theme-low-contrast"_qs)->isHidden());

  // The active kind is white: "Use this theme" makes it custom and goes.
  auto* use = control<QPushButton>(s, u"theme-use"_qs);
  // isHidden() tells whether the button itself was hidden, whatever the state of its parents;
  // isVisible() would also depend on the window being shown.
  EXPECT_FALSE(use->isHidden());
  use->click();
  EXPECT_EQ(prefs->theme(), WendrickThemeKind::custom);
  EXPECT_TRUE(use->isHidden());
  // Switching to the custom kind stores the kind alone. No custom theme is written until a colour
  // is applied or a preset is copied, so the default stays in effect.
  EXPECT_EQ(stored(u"custom_theme"_qs), nullptr);
}

// The lowest contrast between a row's label and its background, as drawn: the background is the
// colour at the row's right end, the label the pixel of its text area farthest from it.
double labelContrast(QWidget* row) {
  const QImage shot = row->grab().toImage();
  const QRgb background = shot.pixel(shot.width() - 3, shot.height() / 2);
  // Smoothed letter edges give pixels between the label's and the background's colour, so the
  // largest ratio is kept: it comes from the solid strokes. A row with no visible label stays at
  // 1, the ratio of a colour to itself.
  double best = 1;
  for (int y = 0; y < shot.height(); ++y) {
    // Both ends of the row are left out so that only the label's area counts: in an image 400
    // pixels wide, x runs from 40 to 299.
    for (int x = 40; x < shot.width() * 3 / 4; ++x) {
      best =
          std::max(best, contrastRatio(shot.pixel(x, y) | 0xFF000000u, background | 0xFF000000u));
    }
  }
  return best;
}

// "Use this theme" from a dark theme: the whole program turns light, and every row label turns
// dark with it, readable at once; the editor's window is named.
TEST_F(ThemeEditorTest, RowLabelsStayReadableAfterUsingALightThemeFromADarkOne) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Kind and look are both made dark before the editor is built, so its rows start out with
  // dark-theme colours and have something to get rid of.
  scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(WendrickThemeKind::black);
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::black), kDefaultTextSize);
  ThemeEditorScreen* s = editor();
  EXPECT_EQ(s->windowTitle(), u"Custom theme"_qs);
  // Lets the editor settle in the dark look before the switch, so that the change happens to rows
  // already set up.
  pump();
  control<QPushButton>(s, u"theme-use"_qs)->click();
  pump();
  // The program's look follows the kind (as the application view does, after its animation).
  applyLook(*app, custom(), kDefaultTextSize);
  // Several rounds, since handling one batch of events can queue another, and the labels are
  // measured from what is finally drawn.
  for (int i = 0; i < 5; ++i) pump();
  for (const QString& name : s->rowNames()) {
    EXPECT_GE(labelContrast(row(s, name)), 4.5) << name.toStdString();
  }
  // The look belongs to the application object and outlasts this test, so the light one is put
  // back for those that follow. The checks above are EXPECTs, so this line is reached even when a
  // row fails.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

TEST_F(ThemeEditorTest, StartingFromAPresetCopiesItsColoursOnly) {
  ThemeEditorScreen* s = editor();
  QAction* blue = nullptr;
  // The action is looked up by object name, which leaves its visible text free to be checked on
  // its own below.
  for (QAction* a : s->startFromButton()->menu()->actions())
    if (a->objectName() == u"themeStartFrom-blue"_qs) blue = a;
  ASSERT_NE(blue, nullptr);
  EXPECT_EQ(blue->text(), u"Blue"_qs);
  blue->trigger();
  pump();
  const WendrickTheme::Fields b = WendrickTheme::forKind(WendrickThemeKind::blue).fields();
  EXPECT_EQ(custom().kind(), WendrickThemeKind::custom);
  // The copy differs from the preset in its kind alone. With the kind swapped to blue, the whole
  // themes can be compared instead of a few sampled colours.
  EXPECT_EQ(custom().copyWith({.kind = WendrickThemeKind::blue}),
            WendrickTheme::forKind(WendrickThemeKind::blue));
  EXPECT_EQ(hexOf(s, u"theme-color-messageBackground"_qs), colorHex(b.messageBackground));
  EXPECT_EQ(hexOf(s, u"theme-color-link"_qs), colorHex(b.link));
  // The quote rows follow the length of the theme's cycle: the custom default shows 4, blue brings
  // 2, so the surplus rows must go.
  EXPECT_EQ(s->rowNames().filter(u"theme-quote-"_qs).size(), 2);
  EXPECT_EQ(notices, QStringList({"Colors copied from Blue"}));
  // Unlike "Use this theme", copying a preset leaves the active kind as it was.
  EXPECT_EQ(prefs->theme(), WendrickThemeKind::white);
  EXPECT_TRUE(s->findChild<QWidget*>(u"theme-low-contrast"_qs)->isHidden());
  // The stored text decodes to the same theme.
  EXPECT_EQ(WendrickTheme::decodeCustom(prefs->customTheme()), custom());
}

TEST_F(ThemeEditorTest, LowContrastWarnsUntilEveryPairReachesThree) {
  for (const WendrickThemeKind kind :
       {WendrickThemeKind::white, WendrickThemeKind::black, WendrickThemeKind::blue})
    EXPECT_FALSE(themeHasLowContrast(WendrickTheme::forKind(kind))) << int(kind);
  ThemeEditorScreen* s = editor();
  QWidget* warning = s->findChild<QWidget*>(u"theme-low-contrast"_qs);
  const WendrickTheme::Fields d = WendrickTheme::customDefault().fields();
  // Text in the colour of its own background is the extreme case, with nothing left to tell them
  // apart; restoring the default below must clear the warning again.
  pick(s, u"theme-color-messageForeground"_qs, colorHex(d.messageBackground));
  EXPECT_EQ(custom().fields().messageForeground, d.messageBackground);
  EXPECT_FALSE(warning->isHidden());
  pick(s, u"theme-color-messageForeground"_qs, colorHex(d.messageForeground));
  EXPECT_TRUE(warning->isHidden());

  // Only the link varies here: every grey on black below 3.0 warns, from 3.0 on it passes.
  auto theme = [](Argb fg) {
    const Argb black = 0xFF000000u;
    // The other pairs are pinned to black against white, the widest contrast there is, so they
    // cannot raise the warning themselves. The link on the black message background is left to
    // decide the result.
    return WendrickTheme::customDefault().copyWith({.rowEven = 0xFFFFFFFFu,
                                                    .rowOdd = 0xFFFFFFFFu,
                                                    .messageBackground = black,
                                                    .messageForeground = 0xFFFFFFFFu,
                                                    .messageFooterForeground = 0xFFFFFFFFu,
                                                    .messageHeaderBackground = black,
                                                    .rowSelectedBackground = black,
                                                    .rowSelectedForeground = 0xFFFFFFFFu,
                                                    .rowForeground = 0xFF000000u,
                                                    .link = fg});
  };
  for (int g = 0; g < 256; ++g) {
    // The same level goes into red, green and blue under a full alpha: g = 128 gives 0xFF808080.
    const Argb grey = 0xFF000000u | (Argb(g) << 16) | (Argb(g) << 8) | Argb(g);
    const double ratio = contrastRatio(grey, 0xFF000000u);
    // The expected answer comes from the ratio itself and not from a fixed grey level, so the test
    // holds the warning to the limit: strictly below 3.0 warns, exactly 3.0 does not.
    EXPECT_EQ(themeHasLowContrast(theme(grey)), ratio < 3.0) << g;
  }
}

TEST_F(ThemeEditorTest, AlphaIsKeptOnlyForEditorShades) {
  ThemeEditorScreen* s = editor();
  // The typed alpha of 80 is replaced by FF for a plain colour, so #80FF0000 is stored as
  // 0xFFFF0000. A shade given the same text keeps 0x80FF0000.
  pick(s, u"theme-color-link"_qs, u"#80FF0000"_qs);
  EXPECT_EQ(custom().fields().link, 0xFFFF0000u);
  EXPECT_EQ(hexOf(s, u"theme-color-link"_qs), u"#FFFF0000"_qs);
  pick(s, u"theme-shade-2"_qs, u"#80FF0000"_qs);
  EXPECT_EQ(custom().fields().editorQuoteShades[1], 0x80FF0000u);
  pick(s, u"theme-quote-3"_qs, u"#80FF0000"_qs);
  // Quote colours are made opaque like the plain ones. The sizes checked next show that an edit
  // replaces its entry in place and neither adds nor drops one.
  EXPECT_EQ(custom().fields().quoteCycle[2], 0xFFFF0000u);
  EXPECT_EQ(custom().fields().quoteCycle.size(), 4);
  EXPECT_EQ(custom().fields().editorQuoteShades.size(), 3);
}

TEST_F(ThemeEditorTest, HexTextThatIsNoColourChangesNothing) {
  ThemeEditorScreen* s = editor();
  // A shade row is used because its dialog offers the alpha slider too.
  row(s, u"theme-shade-1"_qs)->click();
  ColorPickerDialog* dialog = s->colorDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->picker()->alphaSlider() != nullptr, true);
  const Argb initial = dialog->color();
  EXPECT_EQ(dialog->hexField()->text(), colorHex(initial));
  // Five digits, letters beyond F, five digits without the hash, and eight places with two bad
  // ones. The keys arrive one at a time, so the unfinished beginnings are tried as well: "#FFF" on
  // the way to "#FFFFF" must not count as a short form.
  for (const QString& text : {u"#FFFFF"_qs, u"#GG0000"_qs, u"12345"_qs, u"#80FFZZ00"_qs}) {
    dialog->hexField()->selectAll();
    QTest::keyClicks(dialog->hexField(), text);
    EXPECT_EQ(dialog->color(), initial) << text.toStdString();
    EXPECT_EQ(dialog->revision(), 0) << text.toStdString();
    // Rejected text stays in the field as typed, so the user can go on and correct it.
    EXPECT_EQ(dialog->hexField()->text(), text);
  }
  dialog->hexField()->selectAll();
  QTest::keyClicks(dialog->hexField(), u"00ff00"_qs);
  EXPECT_EQ(dialog->color(), 0xFF00FF00u);
  // Six keys raise the revision once, because only the last one completes a colour. The hash may
  // be left out, lower case is accepted, and the missing alpha becomes FF.
  EXPECT_EQ(dialog->revision(), 1);
  // The field being typed in is not rewritten as #FF00FF00, although the dialog's colour and the
  // picker have both moved on.
  EXPECT_EQ(dialog->hexField()->text(), u"00ff00"_qs);
  EXPECT_EQ(dialog->picker()->color(), QColor(0, 255, 0));
  EXPECT_EQ(dialog->picker()->rgbLabel()->text(), u"RGB 0, 255, 0"_qs);
  dialog->cancelButton()->click();
  pump();
  // The dialog held a valid new green when it was cancelled, and even so nothing was stored.
  EXPECT_EQ(stored(u"custom_theme"_qs), nullptr);
}

TEST_F(ThemeEditorTest, ThePickerWritesEightUpperCaseDigitsAndCancelStoresNothing) {
  ThemeEditorScreen* s = editor();
  row(s, u"theme-color-starred"_qs)->click();
  ColorPickerDialog* dialog = s->colorDialog();
  ASSERT_NE(dialog, nullptr);
  ColorPicker* picker = dialog->picker();
  EXPECT_EQ(picker->alphaSlider(), nullptr);
  EXPECT_EQ(picker->width(), ColorPicker::kDefaultWidth);
  // The area has no width until the layout has run, and the mouse positions below are fractions of
  // that width, so the test stops here if it never gets one.
  ASSERT_TRUE(settle([&] { return picker->area()->width() > 0; }));
  EXPECT_EQ(picker->area()->height(), picker->area()->width());
  const QString before = dialog->hexField()->text();
  QWidget* area = picker->area();
  QTest::mousePress(area, Qt::LeftButton, {}, QPoint(area->width() / 4, area->height() / 4));
  // A drag's move event names no button as its cause but lists the left one as held. It is built
  // by hand to state both explicitly.
  QMouseEvent move(QEvent::MouseMove, QPointF(area->width() / 3, area->height() / 5),
                   area->mapToGlobal(QPointF(area->width() / 3, area->height() / 5)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &move);
  QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() / 3, area->height() / 5));
  const QString after = dialog->hexField()->text();
  EXPECT_NE(after, before);
  // The pattern is anchored at both ends: a colour without alpha is still written with all eight
  // digits, FF first.
  EXPECT_TRUE(QRegularExpression(u"^#FF[0-9A-F]{6}$"_qs).match(after).hasMatch())
      << after.toStdString();
  EXPECT_EQ(colorHex(dialog->color()), after);
  // The hue slider reports too.
  picker->hueSlider()->setValue(200);
  EXPECT_NE(dialog->hexField()->text(), after);
  // Closing without Apply (Escape, the window's close) stores nothing.
  dialog->reject();
  pump();
  // The editor lets go of its dialog once it has closed, so each opening must fetch the pointer
  // again.
  EXPECT_EQ(s->colorDialog(), nullptr);
  EXPECT_EQ(stored(u"custom_theme"_qs), nullptr);
  // An unchanged colour that is applied is stored all the same.
  row(s, u"theme-color-starred"_qs)->click();
  s->colorDialog()->applyButton()->click();
  pump();
  EXPECT_NE(stored(u"custom_theme"_qs), nullptr);
}

TEST_F(ThemeEditorTest, TheColourDialogWorksFromTheKeyboardAlone) {
  ThemeEditorScreen* s = editor();
  // Tab walks the picker (area, hue, alpha where alpha counts), the hex field and the buttons,
  // also once a typed colour has rebuilt the picker.
  const struct {
    const char* row;
    bool retyped;
    QStringList order;
  } cases[] = {
      {"theme-color-starred",
       false,
       {"colorPickerArea", "colorPickerHue", "colorHex", "colorCancel", "colorApply"}},
      {"theme-color-starred",
       true,
       {"colorPickerArea", "colorPickerHue", "colorHex", "colorCancel", "colorApply"}},
      {"theme-shade-1",
       true,
       {"colorPickerArea", "colorPickerHue", "colorPickerAlpha", "colorHex", "colorCancel",
        "colorApply"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + (c.retyped ? " retyped" : ""));
    row(s, QString::fromLatin1(c.row))->click();
    ColorPickerDialog* dialog = s->colorDialog();
    ASSERT_NE(dialog, nullptr);
    // Keyboard focus belongs to the active window; without this wait focusWidget() might not point
    // into the dialog.
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    if (c.retyped) {
      dialog->hexField()->setFocus();
      dialog->hexField()->selectAll();
      QTest::keyClicks(dialog->hexField(), u"336699"_qs);
      // All six digits are needed before the colour changes, so exactly one revision shows that
      // the typing took effect before the Tab order is tested.
      ASSERT_EQ(dialog->revision(), 1);
      pump();
    }
    // The picker is asked for anew here, since typing a colour replaces it and a pointer taken
    // earlier would refer to the old one.
    dialog->picker()->area()->setFocus();
    ASSERT_TRUE(settle([&] { return dialog->picker()->area()->hasFocus(); }));
    QStringList walked;
    for (int i = 0; i < c.order.size(); ++i) {
      // The name is noted before Tab is pressed, so the walk starts with the area itself. With
      // five stops, the fifth Tab leaves colorApply and must land on the area again, which the
      // check after the loop confirms.
      walked << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(walked, c.order);
    EXPECT_EQ(QApplication::focusWidget(), dialog->picker()->area()) << "the walk goes round";
    // Escape closes without a change.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    pump();
    EXPECT_EQ(s->colorDialog(), nullptr);
  }
  EXPECT_EQ(stored(u"custom_theme"_qs), nullptr);

  // The arrow keys move the marker in the area; Enter in the hex field applies.
  row(s, u"theme-color-starred"_qs)->click();
  ColorPickerDialog* dialog = s->colorDialog();
  ASSERT_NE(dialog, nullptr);
  QApplication::setActiveWindow(dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  ColorPicker* picker = dialog->picker();
  picker->area()->setFocus();
  ASSERT_TRUE(settle([&] { return picker->area()->hasFocus(); }));
  const double saturation = picker->saturation();
  const double value = picker->value();
  const QString before = dialog->hexField()->text();
  // Each key moves away from the nearer end of the range, so the step is not cut off at 0 or 1: a
  // saturation of 0.8 goes left to 0.79, one of 0.2 goes right to 0.21.
  QTest::keyClick(picker->area(), saturation > 0.5 ? Qt::Key_Left : Qt::Key_Right);
  QTest::keyClick(picker->area(), value > 0.5 ? Qt::Key_PageDown : Qt::Key_PageUp);
  // The direction depends on the starting colour, so only the size of the step is compared: 0.01
  // for an arrow key, 0.1 for a page key. The tolerance absorbs floating-point rounding.
  EXPECT_NEAR(std::abs(picker->saturation() - saturation), 0.01, 1e-9);
  EXPECT_NEAR(std::abs(picker->value() - value), 0.1, 1e-9);
  EXPECT_NE(dialog->hexField()->text(), before);
  dialog->hexField()->setFocus();
  dialog->hexField()->selectAll();
  QTest::keyClicks(dialog->hexField(), u"#FF112233"_qs);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  pump();
  EXPECT_EQ(s->colorDialog(), nullptr);
  EXPECT_EQ(hexOf(s, u"theme-color-starred"_qs), colorHex(0xFF112233u));
  // The buttons and the hex field's label carry mnemonics.
  row(s, u"theme-color-starred"_qs)->click();
  ASSERT_NE(s->colorDialog(), nullptr);
  EXPECT_TRUE(s->colorDialog()->applyButton()->text().contains(u'&'));
  EXPECT_TRUE(s->colorDialog()->cancelButton()->text().contains(u'&'));
  s->colorDialog()->reject();
  pump();
}

TEST_F(ThemeEditorTest, ThePreviewPaintsTheThemesColours) {
  ThemeEditorScreen* s = editor();
  ThemePreview* preview = s->preview();
  for (const WendrickThemeKind kind :
       {WendrickThemeKind::white, WendrickThemeKind::black, WendrickThemeKind::blue}) {
    s->startFrom(kind);
    pump();
    const WendrickTheme::Fields f = WendrickTheme::forKind(kind).fields();
    const QImage image = preview->grab().toImage();
    // Alpha is forced to full so that a sampled pixel compares equal to an opaque theme colour
    // whatever its top byte holds.
    auto at = [&](const QPoint& p) { return image.pixel(p) | 0xFF000000u; };
    // Points sit a pixel or two inside a corner, clear of the drawn text. The band is sampled
    // twice, at its corner for the background and at half height for the divider line. Rows count
    // from 0, so the first and third share the even colour, while the fourth shows the selection.
    const struct {
      QPoint point;
      Argb color;
      const char* what;
    } samples[] = {
        {preview->rowRect(0).topLeft() + QPoint(2, 1), f.rowEven, "row 1"},
        {preview->rowRect(1).topLeft() + QPoint(2, 1), f.rowOdd, "row 2"},
        {preview->rowRect(2).topLeft() + QPoint(2, 1), f.rowEven, "row 3"},
        {preview->rowRect(3).topLeft() + QPoint(2, 1), f.rowSelectedBackground, "row 4"},
        {preview->bandRect().topLeft() + QPoint(2, 1), f.messageBackground, "band"},
        {QPoint(preview->bandRect().left() + 2, preview->bandRect().center().y()), f.splitDivider,
         "divider line"},
        {preview->headerRect().topLeft() + QPoint(2, 1), f.messageHeaderBackground, "header"},
        {preview->bodyRect().bottomRight() - QPoint(2, 2), f.messageBackground, "body"},
    };
    for (const auto& sample : samples)
      EXPECT_EQ(colorHex(at(sample.point)), colorHex(sample.color))
          << sample.what << " in " << int(kind);
    // One line per quote colour.
    EXPECT_EQ(preview->bodyRect().height(), (2 + int(f.quoteCycle.size())) * 18 + 8);
  }
}

TEST_F(ThemeEditorTest, Screenshots) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  NodelistNetwork::Fields f;
  f.domain = u"fidonet"_qs;
  f.displayName = u"FidoNet"_qs;
  f.sourceUrl = u"https://nodes.example.org/fidonet/latest.json"_qs;
  f.issueDay = 9;
  f.issueDate = u"9 Jan 2026"_qs;
  f.entryCount = 31337;
  f.installedFrom = NodelistInstalledFrom::url;
  // Gives the nodelist section an installed network to show, as the learned word does for the
  // spelling section.
  networks->put(NodelistNetwork(f));
  (void)prefs->learnSpellWord(u"echomail"_qs);
  for (const WendrickThemeKind kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
    applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
    const QString look = kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs;
    // The preset's colours are stored under the custom kind, so the editor's picture matches the
    // look just applied.
    scope->notifier<CustomThemeNotifier>(customThemeProvider)
        .set(WendrickTheme::forKind(kind).copyWith({.kind = WendrickThemeKind::custom}));
    // Functions rather than finished widgets: each screen is built only when its turn comes, after
    // the look and the custom theme have been set for this round.
    const QList<std::pair<QString, std::function<QWidget*()>>> screens = {
        {u"theme-editor"_qs, [this] { return new ThemeEditorScreen(*scope); }},
        {u"settings-look"_qs, [this] { return new LookSection(context(), false); }},
        {u"settings-desktop"_qs, [this] { return new DesktopSection(context()); }},
        {u"settings-spelling"_qs, [this] { return new SpellingSection(context()); }},
        {u"settings-nodelist"_qs, [this] { return new NodelistSection(context()); }}};
    for (const auto& [name, make] : screens) {
      QWidget* w = show(make());
      // The height follows the content up to a limit: a hint of 700 gives 760, while one of 1000
      // is held at 900.
      host->window->resize(560, std::min(900, w->sizeHint().height() + 60));
      for (int i = 0; i < 5; ++i) pump();
      // The pixmap takes its size after the events have run, when the resize has reached the
      // screen inside the window.
      QPixmap shot(w->size());
      w->render(&shot);
      EXPECT_TRUE(testing::saveScreenshot(w, shot, name + u"-"_qs + look)) << name.toStdString();
    }
  }
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

TEST(BundledFont, TheCarriedMonospaceIsUsedAndItsLicenceRegisteredOnce) {
  EXPECT_TRUE(loadBundledFonts());
  // QFontInfo reports the font actually matched, not the one asked for, so a fallback would show
  // up here under its own family name.
  EXPECT_EQ(QFontInfo(monospaceFont(12)).family(), u"JetBrains Mono"_qs);
  registerBundledFontLicence();
  // The second call is deliberate: the count at the end must still be 1.
  registerBundledFontLicence();
  int found = 0;
  for (const LicenceEntry& entry : licenceEntries()) {
    if (!entry.packages.contains(u"JetBrains Mono"_qs)) continue;
    ++found;
    const QString text = entry.text();
    EXPECT_TRUE(text.contains(u"SIL OPEN FONT LICENSE Version 1.1"_qs));
    // The entry must carry the whole licence file; the phrase checked above also guards against
    // both sides being empty.
    EXPECT_EQ(text, appAssetText(u"assets/fonts/OFL.txt"_qs));
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace lw::settings_sections_test
