#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/widgets/async_state_pane.h"
#include "backend/l10n/app_localizations.h"

namespace lw {
namespace {

// A pane whose content once had the keyboard, beside a field outside it (a composer in front of
// a reader, say). The content coming back takes the keyboard only from inside the pane.
TEST(AsyncStatePaneTest, ContentComingBackTakesTheKeyboardOnlyWhenThePaneHoldsIt) {
  struct Case {
    const char* name;
    bool focusOutside;
    bool contentFocusedAfter;
  };
  const Case cases[] = {
      {"the keyboard in the pane follows its content", false, true},
      {"the keyboard elsewhere in the window stays there", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* content = new QLineEdit;
    auto* pane = new AsyncStatePane(content, lookupAppLocalizations(QStringLiteral("en")));
    auto* outside = new QLineEdit;
    layout->addWidget(pane);
    layout->addWidget(outside);
    pane->showContent();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    content->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(content->hasFocus());
    if (c.focusOutside) {
      outside->setFocus(Qt::MouseFocusReason);
      ASSERT_TRUE(outside->hasFocus());
    }
    pane->showLoading();
    pane->showContent();
    EXPECT_EQ(content->hasFocus(), c.contentFocusedAfter);
    EXPECT_EQ(outside->hasFocus(), c.focusOutside);
  }
}

}  // namespace
}  // namespace lw
