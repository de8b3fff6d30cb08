// The screen check on a small form: a clean one gives no finding, and each fault built into it
// gives the one finding of its kind, on its widget. And the rules of the known-findings file.
#include <QApplication>
#include <QButtonGroup>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

#include "app/tests/screen_check.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/elided_text.h"
#include "app/widgets/line_edit_clear_button.h"
#include "backend/l10n/l10n_support.h"
#include "testing/screen_findings.h"

namespace lw {
namespace screen_check_test {

using testing::ScreenFinding;
using testing::ScreenFindingKind;

// A name field with its label, a pair of radio buttons and a save button, clean.
struct Form {
  // The window is held by value and is the parent of everything below, so the plain pointers need
  // no delete and stay valid as long as the Form does.
  QWidget window;
  QLineEdit* field;
  QRadioButton* first;
  QRadioButton* second;
  QPushButton* save;

  Form() {
    auto* rows = new QFormLayout(&window);
    field = new QLineEdit(&window);
    field->setObjectName(u"nameField"_qs);
    auto* label = new QLabel(u"&Name"_qs, &window);
    // Without the buddy the field would have no accessible name: Qt reads a nameless field by the
    // text of the label that points to it, and the form would already give an unnamed finding.
    label->setBuddy(field);
    rows->addRow(label, field);
    first = new QRadioButton(u"Point"_qs, &window);
    first->setObjectName(u"point"_qs);
    first->setChecked(true);
    second = new QRadioButton(u"Node"_qs, &window);
    second->setObjectName(u"node"_qs);
    rows->addRow(first, second);
    save = new QPushButton(u"&Save"_qs, &window);
    save->setObjectName(u"save"_qs);
    rows->addRow(save);
    // The cases place their own widgets by these numbers: y from 180 on is meant to lie beneath
    // the rows and still end above 220, and x past 360 is outside.
    window.resize(360, 220);
  }
  // A widget outside the layout, placed by hand.
  template <typename W>
  W* place(const QString& name, const QRect& at) {
    // The cases call this before the window is shown. A child made later would stay hidden until
    // shown by itself, and being made after the form's own widgets puts it above them in the
    // stack.
    auto* w = new W(&window);
    w->setObjectName(name);
    w->setGeometry(at);
    return w;
  }
};

// One row of the table. The fault is applied to a fresh form before it is shown; with no kind, the
// widget name is not compared.
struct Case {
  const char* what;
  std::function<void(Form&)> fault;
  std::optional<ScreenFindingKind> kind;  // none: no finding at all
  QString widget;
};

QString texts(const QList<ScreenFinding>& findings) {
  QStringList out;
  for (const ScreenFinding& f : findings) out.append(f.text());
  return out.join(u'\n');
}

TEST(ScreenCheck, FindsEachFaultOnItsWidgetAndNothingOnACleanForm) {
  // These 38 characters get 60 px in the label cases, under 2 px a character, so the text is too
  // wide in whatever font the machine has.
  const QString longText = u"A label far wider than the room it has"_qs;
  const QList<Case> cases = {
      {"a clean form", [](Form&) {}, std::nullopt, {}},
      {"a field laid out with zero height", [](Form& f) { f.field->setFixedHeight(0); },
       ScreenFindingKind::height, u"nameField"_qs},
      {"a focusable button with neither text nor name",
       [](Form& f) {
         // Ends at (324, 204), inside the 360 x 220 window, so the missing name stays the single
         // finding.
         f.place<QToolButton>(u"bare"_qs, {300, 180, 24, 24});
       },
       ScreenFindingKind::unnamed, u"bare"_qs},
      {"a field whose clear button has no name",
       [](Form& f) { f.field->setClearButtonEnabled(true); }, ScreenFindingKind::unnamed,
       u"nameField"_qs},
      {"a field whose clear button is named",
       [](Form& f) { enableClearButton(f.field, lookupAppLocalizations(u"en"_qs)); },
       std::nullopt,
       {}},
      {"a label narrower than its text",
       [&](Form& f) {
         f.place<QLabel>(u"narrow"_qs, {10, 190, 60, 24})->setText(longText);
       },
       ScreenFindingKind::cut, u"narrow"_qs},
      {"a label that elides by design",
       [&](Form& f) {
         auto* label = f.place<QLabel>(u"elided"_qs, {10, 190, 60, 24});
         label->setText(longText);
         // The mark is the whole difference from the narrow label of the case before: same place,
         // same text, no finding.
         markElidesText(label);
       },
       std::nullopt,
       {}},
      {"a wrapped label too low for its lines",
       [&](Form& f) {
         // Two copies of the text and a space make 77 characters, which need several lines at 100
         // px; 30 px has no room for them.
         auto* label = f.place<QLabel>(u"low"_qs, {10, 180, 100, 30});
         label->setWordWrap(true);
         label->setText(longText + u' ' + longText);
       },
       ScreenFindingKind::cut, u"low"_qs},
      {"a button past the window's edge",
       [](Form& f) {
         // Spans x 320 to 400 and so leaves the window by 40 px, while its bottom at 210 still
         // fits.
         f.place<QPushButton>(u"far"_qs, {320, 180, 80, 30})->setText(u"Far"_qs);
       },
       ScreenFindingKind::outside, u"far"_qs},
      {"a label under a later sibling",
       [](Form& f) {
         // This label covers x 10 to 90 and the button made after it 40 to 120, so 50 px are
         // hidden. The finding belongs to the label beneath, not to the button on top.
         f.place<QLabel>(u"under"_qs, {10, 185, 80, 24})->setText(u"Under"_qs);
         f.place<QPushButton>(u"over"_qs, {40, 185, 80, 30})->setText(u"Over"_qs);
       },
       ScreenFindingKind::covered, u"under"_qs},
      {"a button whose icon name resolves to nothing",
       [](Form& f) { f.save->setIcon(themeIcon(u"larkwing-no-such-icon"_qs)); },
       ScreenFindingKind::icon, u"save"_qs},
      {"a radio button styled alike checked and unchecked",
       [](Form& f) {
         // The rule names no :checked state, so the indicator is the same gray in both. It is set
         // on the second button alone, which is why the finding names that one.
         f.second->setStyleSheet(
             u"QRadioButton::indicator { image: none; border: none; background: gray; }"_qs);
       },
       ScreenFindingKind::alike, u"node"_qs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new form for each row keeps the faults from adding up.
    Form form;
    c.fault(form);
    form.window.show();
    // Layout and show events have to run first, or the geometry the check reads would not be that
    // of the shown form.
    QApplication::processEvents();
    const QList<ScreenFinding> found = testing::checkScreen(&form.window, u"form"_qs);
    if (!c.kind) {
      EXPECT_TRUE(found.isEmpty()) << texts(found).toStdString();
    } else {
      // An ASSERT, because the lines after it read the first finding.
      ASSERT_EQ(found.size(), 1) << texts(found).toStdString();
      EXPECT_EQ(found[0].kind, *c.kind) << texts(found).toStdString();
      EXPECT_EQ(found[0].widget, c.widget) << texts(found).toStdString();
      EXPECT_EQ(found[0].screen, u"form"_qs);
    }
    // Drawing the choices in both states left them as they were.
    EXPECT_TRUE(form.first->isChecked());
    EXPECT_FALSE(form.second->isChecked());
    // Qt does not let the checked button of an auto-exclusive set be unchecked directly, so
    // drawing both states may mean lifting this property for a while; it must be back afterwards.
    EXPECT_TRUE(form.first->autoExclusive());
  }
}

TEST(ScreenCheck, PutsBackTheButtonsOfAnExclusiveGroup) {
  QWidget window;
  QButtonGroup group;
  QList<QToolButton*> segments;
  for (int i = 0; i < 3; ++i) {
    auto* segment = new QToolButton(&window);
    segment->setText(QString::number(i + 1));
    segment->setCheckable(true);
    // The buttons start at x 10, 50 and 90 and are 36 px wide, which leaves 4 px between them and
    // gives no overlap to report.
    segment->setGeometry(10 + 40 * i, 10, 36, 28);
    group.addButton(segment, i);
    segments.append(segment);
  }
  segments[1]->setChecked(true);
  int toggles = 0;
  // Connected after the middle button is checked, so the setup is not counted. Zero at the end
  // means that drawing the other states reached no listener of the group, where a real page might
  // act on it.
  QObject::connect(&group, &QButtonGroup::idToggled, [&] { ++toggles; });
  window.resize(200, 60);
  window.show();
  QApplication::processEvents();
  EXPECT_TRUE(testing::checkScreen(&window, u"segments"_qs).isEmpty());
  EXPECT_EQ(group.checkedId(), 1);
  EXPECT_TRUE(group.exclusive());
  EXPECT_EQ(toggles, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(segments[i]->isChecked(), i == 1) << i;
}

TEST(ScreenCheck, TheKnownFindingsNameOneScreenWidgetAndKindEach) {
  QStringList errors;
  // Two of the lines are well formed. The comment and the blank line are skipped without an error,
  // and the seven others are refused for one reason each, told by their own last words.
  const QList<testing::KnownScreenFinding> known = testing::parseKnownScreenFindings(
      u"# a comment\n"
      "\n"
      "server-edit-new-* loginField height #124 the login field has no height\n"
      "boot-error boot-error-text unnamed #123 the error text has no name\n"
      "* loginField height #124 every screen\n"
      "-* loginField height #124 nothing named before the star\n"
      "server-* login*Field height #124 a widget pattern\n"
      "server-*-light loginField height #124 a star inside\n"
      "server-edit-new loginField tall #124 no such kind\n"
      "server-edit-new loginField height 124 no issue\n"
      "server-edit-new loginField height #124\n"_qs,
      &errors);
  ASSERT_EQ(known.size(), 2) << errors.join(u'\n').toStdString();
  EXPECT_EQ(errors.size(), 7) << errors.join(u'\n').toStdString();
  const auto finding = [](const QString& screen, const QString& widget, ScreenFindingKind kind) {
    return ScreenFinding{screen, widget, kind, {}};
  };
  EXPECT_TRUE(known[0].matches(
      finding(u"server-edit-new-dark-ru@2x"_qs, u"loginField"_qs, ScreenFindingKind::height)));
  // The star comes after a dash, so the bare name without a suffix does not match.
  EXPECT_FALSE(known[0].matches(
      finding(u"server-edit-new"_qs, u"loginField"_qs, ScreenFindingKind::height)));
  EXPECT_FALSE(known[0].matches(
      finding(u"server-edit-new-light"_qs, u"loginField"_qs, ScreenFindingKind::cut)));
  EXPECT_FALSE(known[0].matches(
      finding(u"server-edit-new-light"_qs, u"passwordField"_qs, ScreenFindingKind::height)));
  EXPECT_TRUE(known[1].matches(
      finding(u"boot-error"_qs, u"boot-error-text"_qs, ScreenFindingKind::unnamed)));
  // A name without a star still covers its @2x screenshot, but not another variant such as -ru.
  EXPECT_TRUE(known[1].matches(
      finding(u"boot-error@2x"_qs, u"boot-error-text"_qs, ScreenFindingKind::unnamed)));
  EXPECT_FALSE(known[1].matches(
      finding(u"boot-error-ru"_qs, u"boot-error-text"_qs, ScreenFindingKind::unnamed)));
  EXPECT_EQ(known[1].issue, u"#123"_qs);
}

}  // namespace screen_check_test
}  // namespace lw
