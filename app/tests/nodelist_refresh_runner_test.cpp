// The nodelist refresh runner: the due-check after the first frame, every 900 s in the
// foreground only, at once on a return to the foreground and when the interval setting changes.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/nodelist/nodelist_refresh_runner.h"
#include "backend/providers/app_providers.h"
#include "backend/providers/provider_registry.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/app_lifecycle.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using Interval = std::optional<std::chrono::milliseconds>;

// The runner gets virtual time instead of a real clock, so its timers fire only inside
// time.advance(), and each call of the check callback leaves the interval it was given in checks.
class NodelistRefreshRunnerTest : public ::testing::Test {
 public:
  testing::VirtualTime time;
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  // Built from prefs, so it has to be declared after that member.
  ProviderContainer scope{{prefsProvider.overrideWithValue(prefs)}};
  QList<Interval> checks;

  std::unique_ptr<NodelistRefreshRunner> runner(AppLifecycleState initial) {
    auto made = std::make_unique<NodelistRefreshRunner>(
        scope, &time,
        [this](Interval interval) -> QCoro::Task<> {
          // The callback is a plain function that returns a task, not a coroutine itself, so the
          // interval is recorded during the call, whether or not the runner awaits the result.
          checks.append(interval);
          return []() -> QCoro::Task<> { co_return; }();
        },
        initial);
    return made;
  }
  void setHours(int hours) {
    scope.notifier<PrefNotifier<int>>(nodelistCheckHoursProvider).set(hours);
  }
};

TEST_F(NodelistRefreshRunnerTest, ChecksAfterTheFirstFrameAndEvery900Seconds) {
  setHours(6);
  auto r = runner(AppLifecycleState::resumed);
  // Constructing the runner must not check yet; advancing by 0 ms is what releases the first
  // check.
  EXPECT_TRUE(checks.isEmpty());
  time.advance(0ms);
  EXPECT_EQ(checks, (QList<Interval>{6h}));
  EXPECT_TRUE(r->timerRunning());
  // 899 s and then 1 s test the edge of the period: still one check at 899 s, the second at 900 s,
  // the third at 1800 s.
  time.advance(899s);
  EXPECT_EQ(checks.size(), 1);
  time.advance(1s);
  time.advance(900s);
  EXPECT_EQ(checks, (QList<Interval>{6h, 6h, 6h}));
}

TEST_F(NodelistRefreshRunnerTest, OnlyAReturnToTheForegroundChecksAtOnce) {
  auto r = runner(AppLifecycleState::inactive);
  time.advance(0ms);
  ASSERT_EQ(checks, QList<Interval>{Interval()});  // 0 hours: the service does nothing
  checks.clear();

  // Inactive and hidden are the foreground.
  r->lifecycleChanged(AppLifecycleState::resumed);
  r->lifecycleChanged(AppLifecycleState::hidden);
  r->lifecycleChanged(AppLifecycleState::resumed);
  EXPECT_TRUE(checks.isEmpty());
  EXPECT_TRUE(r->timerRunning());

  r->lifecycleChanged(AppLifecycleState::paused);
  EXPECT_FALSE(r->timerRunning());
  // Four periods long, so a timer that had survived the pause would show up here.
  time.advance(3600s);
  EXPECT_TRUE(checks.isEmpty());

  // Back: a check at once and a new timer, 900 s from now.
  time.advance(100s);
  r->lifecycleChanged(AppLifecycleState::resumed);
  EXPECT_EQ(checks.size(), 1);
  EXPECT_TRUE(r->timerRunning());
  // By now 3700 s have passed since the first check. A timer kept on the old 900 s grid would fire
  // at 4500 s, 800 s into this wait, and fail the next expectation.
  time.advance(899s);
  EXPECT_EQ(checks.size(), 1);
  time.advance(1s);
  EXPECT_EQ(checks.size(), 2);

  r->lifecycleChanged(AppLifecycleState::detached);
  r->lifecycleChanged(AppLifecycleState::hidden);  // hidden is the foreground too
  EXPECT_EQ(checks.size(), 3);
}

TEST_F(NodelistRefreshRunnerTest, TheSettingChangingChecksAtOnceInTheForegroundOnly) {
  auto r = runner(AppLifecycleState::resumed);
  time.advance(0ms);
  checks.clear();
  setHours(24);
  EXPECT_EQ(checks, (QList<Interval>{24h}));
  // 0 hours arrives as an empty interval, yet the change still calls the check.
  setHours(0);
  EXPECT_EQ(checks, (QList<Interval>{24h, Interval()}));

  r->lifecycleChanged(AppLifecycleState::paused);
  checks.clear();
  setHours(6);
  EXPECT_TRUE(checks.isEmpty());
  EXPECT_FALSE(r->timerRunning());
}

TEST_F(NodelistRefreshRunnerTest, NothingRunsOnceTheRunnerIsGone) {
  setHours(6);
  auto r = runner(AppLifecycleState::resumed);
  // Gone before the clock first moves: the pending first check, the two periods within 1800 s and
  // the listener on the setting must all have ended with it.
  r.reset();
  time.advance(1800s);
  setHours(24);
  EXPECT_TRUE(checks.isEmpty());
}

// The program's runner follows QGuiApplication's state through the lifecycle layer.
TEST_F(NodelistRefreshRunnerTest, TheProgramsRunnerFollowsTheApplicationsState) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_TRUE(app);
  QWidget window;
  NodelistRefreshRunner* r = installNodelistRefreshRunner(window, scope);
  // The window owns the runner, so the test must not delete it.
  EXPECT_EQ(r->parent(), &window);
  // The signal is emitted by hand, which drives the runner without the platform changing its
  // state.
  emit app->applicationStateChanged(Qt::ApplicationSuspended);
  EXPECT_EQ(r->lifecycle(), AppLifecycleState::paused);
  EXPECT_FALSE(r->timerRunning());
  emit app->applicationStateChanged(Qt::ApplicationHidden);
  EXPECT_EQ(r->lifecycle(), AppLifecycleState::hidden);
  EXPECT_TRUE(r->timerRunning());
}

}  // namespace
}  // namespace lw
