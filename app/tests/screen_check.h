// The screen check of the widget tests: every screenshot is saved through saveScreenshot, which
// first looks at the screen as it is shown, the way a person would, and fails the test on
//   - an input, button or label lower than its minimum size hint, or than one line of its font
//     where it shows text (height);
//   - a widget not inside its window, unless a scroll area's viewport clips it (outside);
//   - an input, button or label overlapped by a later sibling, stacked above it (covered);
//   - a label whose text is wider than it (no word wrap) or, wrapped, taller than it, unless it
//     elides by design (markElidesText, app/widgets/elided_text.h) (cut);
//   - a focusable, enabled widget whose accessible name, as a screen reader reads it, is empty
//     (unnamed);
//   - an icon on a button, an action, a tab or a list's row, or one asked of appIcon, whose name
//     resolves to no icon in the icon theme and the bundled one (icon);
//   - a check box, radio button or checkable button that draws checked and unchecked alike
//     (alike).
// Findings listed in testing/data/screen_check_known.txt do not fail; every finding is written to
// <build>/screenshots/screen-check.txt (testing/screen_findings.h).
//
//   page->render(&shot);
//   EXPECT_TRUE(testing::saveScreenshot(page, shot, u"group-list-"_qs + suffix));
#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

#include "testing/screen_findings.h"

class QWidget;

namespace lw::testing {

// What the check finds on `screen` (shown) and its children in the same window, reported under
// the screenshot name `name`. Leaves the screen as it found it.
QList<ScreenFinding> checkScreen(QWidget* screen, const QString& name);

// Checks `screen` (a finding the known list does not hold fails the test, as does a screen that
// is not shown), then saves `shot` as the screenshot `name`. False when the file was not written.
bool saveScreenshot(QWidget* screen, const QPixmap& shot, const QString& name);
bool saveScreenshot(QWidget* screen, const QImage& shot, const QString& name);

}  // namespace lw::testing
