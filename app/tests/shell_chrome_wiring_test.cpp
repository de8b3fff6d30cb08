// The desktop shell with its real chrome (toolbar, search field, folder pane, status bar) in the
// main window over a real store: each part reaches the shell through its callbacks and follows
// the shell's state.
#include <QApplication>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

#include "app/application_view.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/elided_spans_label.h"
#include "app/desktop/main_window_commands.h"
#include "app/desktop/shell_chrome_parts.h"
#include "app/desktop/shell_search_field.h"
#include "app/desktop/shell_sidebar.h"
#include "app/desktop/shell_status_bar.h"
#include "app/desktop/shell_toolbar.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/group_list_body.h"
#include "app/screens/groups/group_list_model.h"
#include "app/tests/recording_reader_pane.h"
#include "app/tests/screen_check.h"
#include "app/tests/store_scope.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/desktop/desktop_selection_seed.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/desktop_shell_rules.h"
#include "backend/desktop/shell_selection.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "testing/async_testing.h"
#include "testing/virtual_time.h"

namespace lw {
namespace shell_chrome_wiring_test {

using lw::testing::RecordingReaderPane;

bool settle(const std::function<bool()>& done, int ms = 5000) {
  return lw::testing::settleUntil(done, ms);
}

// The reader pane's place, holding a recording stand-in.
class Reader : public QWidget {
 public:
  explicit Reader(ReaderPaneController* c) : recorder(c) {}
  RecordingReaderPane recorder;
  QString quickFilter;
};

class ShellChromeWiringTest : public ::testing::Test, protected lw::testing::StoreScope {
 protected:
  ShellChromeWiringTest() : StoreScope(u"chrome.db"_qs) {}
  std::unique_ptr<ApplicationView> view;
  lw::testing::VirtualTime time;

  void SetUp() override { open(); }
  void TearDown() override {
    view.reset();
    close();
  }

  void start() {
    view = std::make_unique<ApplicationView>([] { return true; });
    view->router().registerScreen(RouteId::desktop, [this](const RouteState& state) -> QWidget* {
      DesktopShell::Options o;
      o.chrome = desktopShellChrome();
      o.timers = &time;
      o.push = [](const QString&) {};
      o.go = [](const QString&) {};
      o.setTitle = [](const QString&) {};
      o.reader = [](ProviderContainer&, const MessagesScreenInputs&,
                    ReaderPaneController* c) -> QWidget* { return new Reader(c); };
      o.updateReader = [](QWidget* pane, const MessagesScreenInputs& in) {
        static_cast<Reader*>(pane)->quickFilter = in.quickFilter;
      };
      const QUrl& url = state.match.location;
      return new DesktopShell(*scope, desktopSeedFromQuery(url), url.query(), std::move(o));
    });
    installMainWindowCommands(*view, *scope);
    view->router().go(u"/desktop"_qs);
    view->window().resize(1280, 800);
    view->window().show();
    QApplication::setActiveWindow(&view->window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view->window()));
  }
  DesktopShell* shell() const { return view->window().findChild<DesktopShell*>(); }
  Reader* reader() const { return dynamic_cast<Reader*>(shell()->readerPane()); }
  ShellSelection selection() const { return scope->read(shellSelectionProvider); }
};

TEST_F(ShellChromeWiringTest, RealChromeDrivesTheShell) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  const qint64 chess = addGroup(sid, u"RU.CHESS"_qs);
  start();
  ASSERT_TRUE(settle([&] { return reader() && selection().gid.has_value(); }));
  auto* toolbar = view->window().findChild<ShellToolbar*>();
  auto* field = view->window().findChild<ShellSearchField*>();
  auto* sidebar = view->window().findChild<ShellSidebar*>();
  auto* status = view->window().findChild<ShellStatusBar*>();
  ASSERT_TRUE(toolbar && field && sidebar && status);
  // The field sits in the toolbar's row and is the shell's search part.
  EXPECT_TRUE(toolbar->isAncestorOf(field));
  EXPECT_EQ(shell()->searchPart()->focusWidget(), field->lineEdit());

  // The status bar names the selected server.
  ASSERT_TRUE(settle([&] { return status->serverLabel()->text().startsWith(u"Fido"_qs); }));

  // A toolbar button runs its command on the shell once the shell enables it.
  RecordingReaderPane& pane = reader()->recorder;
  ReaderPaneStatus s;
  s.selectedId = 5;
  s.selectedCount = 1;
  s.hasRows = true;
  s.contentVisible = true;
  pane.publish(s);
  QToolButton* next = toolbar->button(ShellAction::nextUnread);
  ASSERT_TRUE(next);
  ASSERT_TRUE(settle([&] { return next->isEnabled() && next->isVisible(); }));
  QTest::mouseClick(next, Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return pane.calls.contains(u"navigate nextUnread"_qs); }));

  // Typing in the search field drives the quick filter, 150 ms after the last key.
  ASSERT_TRUE(field->fieldEnabled());
  field->lineEdit()->setFocus();
  QTest::keyClicks(field->lineEdit(), u"ru"_qs);
  time.advance(std::chrono::milliseconds(150));
  EXPECT_EQ(scope->read(quickFilterProvider), u"ru"_qs);
  ASSERT_TRUE(settle([&] { return reader()->quickFilter == u"ru"_qs; }));
  // The filter's count reaches the status bar.
  s.filterMatches = 1;
  s.filterTotal = 4;
  pane.publish(s);
  ASSERT_TRUE(settle([&] { return status->counterLabel()->text().contains(u"4"_qs); }));

  // Choosing the other group in the folder pane selects it (and empties the field).
  const qint64 other = *selection().gid == golf ? chess : golf;
  GroupListBody* body = sidebar->groupList(sid);
  ASSERT_TRUE(body);
  int row = -1;
  ASSERT_TRUE(settle([&] {
    for (int i = 0; i < body->model()->rowCount(); ++i)
      if (body->model()->index(i, 0).data(GroupListModel::groupIdRole).toLongLong() == other)
        row = i;
    return row >= 0;
  }));
  body->activateRow(row);
  ASSERT_TRUE(settle([&] { return selection().gid == other; }));
  ASSERT_TRUE(settle([&] { return field->lineEdit()->text().isEmpty(); }));
  EXPECT_EQ(scope->read(quickFilterProvider), QString());
  // The old group's filter count is gone from the status bar before the new pane says anything.
  ASSERT_TRUE(settle([&] { return !shell()->chromeState().filterCount.has_value(); }));
  EXPECT_FALSE(status->counterLabel()->text().contains(u"of 4"_qs));

  EXPECT_TRUE(lw::testing::saveScreenshot(&view->window(), view->window().grab(),
                                          u"desktop_shell_real_chrome"_qs));

  // The folder pane's hide button runs the shell's toggle.
  ASSERT_TRUE(sidebar->hideButton());
  QTest::mouseClick(sidebar->hideButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return shell()->showSidebarBar()->isVisible(); }));
  EXPECT_FALSE(scope->read(desktopShellPrefsProvider).sidebarVisible());
}

// A notice (a composer's "Sending…") shows in the shell's status bar, the window's only one.
TEST_F(ShellChromeWiringTest, NoticesGoToTheShellsStatusBar) {
  addServer(u"Fido"_qs);
  start();
  ASSERT_TRUE(settle([&] { return shell() != nullptr; }));
  auto* frame = view->window().findChild<QStatusBar*>(u"shell-status-frame"_qs);
  ASSERT_TRUE(frame);
  // The program's own sink, not the one the store scope records notices with.
  ProviderContainer plain;
  plain.read(noticeProvider)(shell()->readerLayer(), u"Sending…"_qs);
  EXPECT_EQ(frame->currentMessage(), u"Sending…"_qs);
  EXPECT_EQ(view->window().findChildren<QStatusBar*>(), QList<QStatusBar*>{frame});
}

// With the menu bar switched off, the menu button ends the toolbar's row, right of the search
// field, and no tool bar of its own takes a row; it outlives the shell in the window.
TEST_F(ShellChromeWiringTest, WithTheMenuBarHiddenTheMenuButtonEndsTheToolbarRow) {
  addServer(u"Fido"_qs);
  start();
  ASSERT_TRUE(settle([&] { return shell() != nullptr; }));
  auto* toolbar = view->window().findChild<ShellToolbar*>();
  auto* field = view->window().findChild<ShellSearchField*>();
  auto* commands = view->window().findChild<MainWindowCommands*>();
  ASSERT_TRUE(toolbar && field && commands);
  QPointer<QToolButton> button = commands->menus().menuButton();
  auto* ownBar = view->window().findChild<QToolBar*>(u"shell-menu-button-bar"_qs);
  ASSERT_TRUE(button && ownBar);
  EXPECT_FALSE(button->isVisible());

  scope->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
      .update([](const DesktopShellPrefs& p) { return p.copyWith({.menuBarVisible = false}); });
  ASSERT_TRUE(settle([&] { return button->isVisible(); }));
  EXPECT_TRUE(toolbar->isAncestorOf(button));
  EXPECT_FALSE(ownBar->isVisible());
  const QRect fieldAt(field->mapTo(&view->window(), QPoint()), field->size());
  const QRect buttonAt(button->mapTo(&view->window(), QPoint()), button->size());
  EXPECT_GE(buttonAt.left(), fieldAt.right());
  EXPECT_TRUE(buttonAt.top() < fieldAt.bottom() && fieldAt.top() < buttonAt.bottom());

  delete shell();
  ASSERT_TRUE(button);
  EXPECT_TRUE(ownBar->isAncestorOf(button));
  ASSERT_TRUE(settle([&] { return ownBar->isVisible() && button->isVisible(); }));
}

}  // namespace shell_chrome_wiring_test
}  // namespace lw
