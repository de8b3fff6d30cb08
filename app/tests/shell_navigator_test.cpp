/*
 * Checks where a ShellNavigator sends messages, groups, servers and drafts, both with the desktop
 * shell active and with the phone layout chosen. The fixture gives it a real router and provider
 * scope, while window width, foreground and clock are plain fields that a test can change between
 * calls. Results are read back from the router's location and stack, from the shell selection or
 * from the list of docked drafts.
 */
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <gtest/gtest.h>

#include "app/navigation/router.h"
#include "app/navigation/shell_navigator.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/shell_selection.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"

namespace lw {
namespace {

struct NavigatorFixture : ::testing::Test {
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  ProviderContainer scope{{prefsProvider.overrideWithValue(prefs)}};
  QMainWindow window;
  Router router{&window, [this] { return scope.read(desktopShellActiveProvider); }};
  double width = 800;
  bool foreground = true;
  QList<ComposeArgs> docked;
  ShellNavigator nav{router,
                     scope,
                     {.dock = [this](const ComposeArgs& a) { docked.append(a); },
                      .windowWidth = [this] { return width; },
                      .shellForeground = [this] { return foreground; },
                      .nowMicros = [this] { return ++now; }}};
  // Rises by one at each reading, so the first call gets 1001 and no two calls get the same time.
  qint64 now = 1000;

  // Can be called in mid-test: the router's callback reads the scope again each time it is asked.
  void usePhoneLayout() {
    scope.notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
        .update([](const DesktopShellPrefs& p) { return p.copyWith({.usePhoneLayout = true}); });
  }
};

TEST_F(NavigatorFixture, OpenMessageOnTheDesktopAndOnThePhone) {
  auto a = nav.openMessage(5, 7, 9);
  const QString first = router.location();
  auto b = nav.openMessage(5, 7, 9);
  EXPECT_TRUE(first.startsWith(u"/desktop?sid=5&gid=7&mid=9&n="));
  EXPECT_NE(router.location(), first);  // the same message twice: two locations

  usePhoneLayout();
  auto c = nav.openMessage(5, 7, 9);
  EXPECT_EQ(router.location(), u"/server/5/group/7?mid=9");
  bool closed = false;
  auto run = [&]() -> QCoro::Task<> {
    co_await nav.openMessage(5, 8, 1, true);
    closed = true;
  };
  auto stacked = run();
  // run() has already gone as far as its co_await, so the page is there without a turn of the
  // event loop.
  EXPECT_EQ(router.location(), u"/server/5/group/8?mid=1");
  EXPECT_FALSE(closed);
  router.pop();
  EXPECT_TRUE(closed);
}

TEST_F(NavigatorFixture, GroupsAndServersGoThroughTheShellSelection) {
  auto a = nav.openGroup(3, 4);
  EXPECT_EQ(scope.read(shellSelectionProvider), (ShellSelection{3, 4, std::nullopt}));
  auto b = nav.openServer(6);
  EXPECT_EQ(scope.read(shellSelectionProvider), (ShellSelection{6, std::nullopt, std::nullopt}));
  usePhoneLayout();
  auto c = nav.openGroup(3, 4);
  EXPECT_EQ(router.location(), u"/server/3/group/4");
}

TEST_F(NavigatorFixture, ComposerDocksOrPushes) {
  router.go(u"/desktop"_qs);
  nav.openComposer(Draft(Draft::Fields{}));
  EXPECT_EQ(docked.size(), 1);
  width = 419;
  nav.openComposer(Draft(Draft::Fields{}));
  EXPECT_EQ(docked.size(), 1);
  EXPECT_EQ(router.stackRoutes().last(), RouteId::compose);
  router.pop();
  // 420 is wide enough to dock, as the last case shows, so here the foreground alone turns the
  // composer into a pushed page.
  width = 420;
  foreground = false;
  nav.openComposer(Draft(Draft::Fields{}), ComposeAttachment{u"/tmp/a.txt"_qs, u"a.txt"_qs});
  EXPECT_EQ(docked.size(), 1);
  router.pop();
  // From a dialog the foreground is not asked; the dialog closes first.
  auto pushed = router.push(u"/server/1/outbox"_qs);
  nav.openComposer(Draft(Draft::Fields{}), std::nullopt, true);
  // The outbox page leaves the stack at once; the docking is looked for after events have run.
  EXPECT_EQ(router.stackRoutes().size(), 1);
  QApplication::processEvents();
  EXPECT_EQ(docked.size(), 2);
}

}  // namespace
}  // namespace lw
