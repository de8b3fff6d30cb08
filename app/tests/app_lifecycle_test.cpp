// The application's lifecycle reaches the sync schedule runner: Qt's states in the runner's terms,
// and the feed from QGuiApplication's state changes to the heartbeat and the timetable.
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/sync/app_lifecycle.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_status_db.h"
#include "sync/tests/fake_sync_engine.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

TEST(AppLifecycle, QtStatesInTheRunnersTerms) {
  const struct {
    Qt::ApplicationState qt;
    AppLifecycleState state;
    bool foreground;
  } rows[] = {
      {Qt::ApplicationActive, AppLifecycleState::resumed, true},
      {Qt::ApplicationInactive, AppLifecycleState::inactive, true},
      {Qt::ApplicationHidden, AppLifecycleState::hidden, true},
      {Qt::ApplicationSuspended, AppLifecycleState::paused, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(enumName(row.state).toStdString());
    EXPECT_EQ(appLifecycleStateOf(row.qt), row.state);
    EXPECT_EQ(isForeground(appLifecycleStateOf(row.qt)), row.foreground);
  }
}

// Going to the background stops the timetable and clears the heartbeat; coming back refreshes
// what the background may have changed, writes the heartbeat at once and runs the exchange one
// interval later.
TEST(AppLifecycle, TheApplicationsStateDrivesTheHeartbeatAndTheTimetable) {
  QTemporaryDir dir;
  testing::VirtualTime time;
  sync_test::FakeSyncEngine engine;
  SyncScheduler scheduler(engine, time);
  SyncStatusDb db = SyncStatusDb::inDir(dir.path(), time);
  QStringList refreshed;
  SyncScheduleRunner runner(time, time,
                            SyncScheduleRunner::Refresh{
                                [&] { refreshed << "queries"; }, {}, [&] { refreshed << "log"; }});
  runner.setStatusDb(db);
  runner.setScheduler(&scheduler);
  runner.setSettings(SyncScheduleSettings{true, 30, 0});
  ServerConfig::Fields server;
  server.id = 1;
  server.active = true;
  server.scheduleMode = ServerScheduleMode::global;
  runner.setServers(QList<ServerConfig>{ServerConfig(server)});
  const AppLifecycleFeed feed([&](AppLifecycleState s) { runner.lifecycleChanged(s); });
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_TRUE(app);

  emit app->applicationStateChanged(Qt::ApplicationInactive);  // still the foreground
  EXPECT_EQ(runner.lifecycle(), AppLifecycleState::inactive);
  EXPECT_EQ(db.readHeartbeat(), time.now());

  emit app->applicationStateChanged(Qt::ApplicationSuspended);
  EXPECT_FALSE(db.readHeartbeat());
  EXPECT_FALSE(scheduler.spec());
  time.advance(45min);
  EXPECT_TRUE(engine.requests.isEmpty());
  EXPECT_FALSE(db.readHeartbeat());

  emit app->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(refreshed, (QStringList{"queries", "log"}));
  EXPECT_EQ(db.readHeartbeat(), time.now());
  time.advance(29min);
  EXPECT_TRUE(engine.requests.isEmpty());
  time.advance(1min);
  EXPECT_EQ(engine.requests,
            (QList<sync_test::FakeSyncEngine::Request>{{1, SyncTrigger::scheduled}}));
  EXPECT_EQ(db.readHeartbeat(), time.now());  // every 60 s while in the foreground
}

}  // namespace
}  // namespace lw
