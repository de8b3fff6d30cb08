/*
 * Runs background sync passes in virtual time against a fake engine, server list and state store,
 * then checks the summary each pass returns and the JSON recorded from it. A test fills the rig's
 * servers and states, starts the pass, publishes what the exchanges report and only then awaits
 * the task, so the pass is already listening when the events arrive. Time moves only when a test
 * advances it, which makes the time limits exact to the second. The last tests check the heartbeat
 * rule and the desktop build's lack of a background service.
 */
#include <gtest/gtest.h>

#include "sync/background_sync.h"
#include "sync/tests/fake_sync_engine.h"
#include "sync/tests/sync_test_fixtures.h"
#include "testing/await_task.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using sync_test::completedFailed;
using sync_test::completedOk;
using sync_test::FakeServers;
using sync_test::FakeStates;
using sync_test::FakeSyncEngine;
using testing::awaitTask;

// Takes the fixture's fields and overrides the schedule mode, because a ServerConfig is built from
// its Fields as a whole.
ServerConfig bgServer(qint64 id, ServerScheduleMode mode = ServerScheduleMode::global,
                      bool active = true) {
  ServerConfig::Fields f = sync_test::server(id, active).fields();
  f.scheduleMode = mode;
  return ServerConfig(f);
}

struct BackgroundRig {
  testing::VirtualTime time;
  FakeSyncEngine engine;
  FakeServers servers;
  FakeStates states;
  // Runs with a 30 min interval. The one VirtualTime fills both time parameters, so they cannot
  // drift apart.
  QCoro::Task<BackgroundRunSummary> start(std::optional<Millis> retry = std::nullopt) {
    return driveBackgroundSync(engine, 30min, retry, servers, states, time, time);
  }
  // Places the last attempt relative to the virtual now. A second call for the same id replaces
  // the first state.
  void attemptedAgo(qint64 id, Millis ago, bool ok) {
    SyncState::Fields f;
    f.lastAttemptAt = time.now().addMSecs(-ago.count());
    f.lastSyncOk = ok;
    states.stored.insert(id, SyncState(f));
  }
};

TEST(DriveBackgroundSync, SkipsWithoutActiveOrDueServersAndLeavesOffServersOut) {
  BackgroundRig rig;
  rig.servers.rows = {bgServer(1, ServerScheduleMode::global, false)};
  BackgroundRunSummary s = awaitTask(rig.start());
  EXPECT_EQ(s, BackgroundRunSummary::skip("no active servers"));
  EXPECT_EQ(s.describe(), "skipped (no active servers)");
  EXPECT_EQ(s.lastRunJson(QDateTime::fromMSecsSinceEpoch(5)),
            R"({"at":5,"ok":false,"received":0,"skipped":"no active servers"})");

  rig.servers.rows = {bgServer(1, ServerScheduleMode::off), bgServer(2)};
  // Server 1 is off and drops out; server 2 is active but succeeded 10 min ago, less than the 30
  // min interval, so the reason changes to "no servers due".
  rig.attemptedAgo(2, 10min, true);
  EXPECT_EQ(awaitTask(rig.start()).skipReason, "no servers due");
  // A failed exchange with a retry of 10 min: due after 9 min; without a retry not yet.
  rig.attemptedAgo(2, 10min, false);
  EXPECT_EQ(awaitTask(rig.start()).skipReason, "no servers due");
  auto task = rig.start(Millis(10min));
  rig.engine.publish(2, SyncTrigger::background, completedOk());
  EXPECT_FALSE(awaitTask(std::move(task)).skipped);
  // All three passes above share this engine, so the single request also shows that the two
  // skipped ones asked for nothing.
  EXPECT_EQ(rig.engine.requests, (QList<FakeSyncEngine::Request>{{2, SyncTrigger::background}}));
}

TEST(DriveBackgroundSync, CountsWhatTheExchangesDidAndKeepsEightErrorsInArrivalOrder) {
  BackgroundRig rig;
  rig.servers.rows = {bgServer(1), bgServer(2)};
  auto task = rig.start();
  const auto bg = SyncTrigger::background;
  rig.engine.publish(1, bg, SyncMessageReceived{IncomingMessage(IncomingMessage::Fields{})});
  rig.engine.publish(1, bg, SyncMessageStored{7, QStringLiteral("Max")});
  rig.engine.publish(1, bg, SyncPurged{QStringLiteral("A"), 3, 0});
  rig.engine.publish(1, bg, SyncError{QStringLiteral("e1"), nullptr});
  rig.engine.publish(1, bg, completedFailed({"a1", "a2", "a3"}));
  rig.engine.publish(2, bg, SyncError{QStringLiteral("e2"), nullptr});
  rig.engine.publish(2, bg, completedFailed({"b1", "b2", "b3"}));
  const BackgroundRunSummary s = awaitTask(std::move(task));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.servers, 2);
  EXPECT_EQ(s.received, 1);
  EXPECT_EQ(s.purged, 3);
  EXPECT_EQ(s.stored, (QList<StoredMessageEntry>{{7, "Max"}}));
  // Each server gives one SyncError and three errors of its completion: 4 + 4 = 8, with none
  // dropped.
  EXPECT_EQ(s.errors, (QStringList{"e1", "a1", "a2", "a3", "e2", "b1", "b2", "b3"}));
  EXPECT_EQ(s.describe(), "ok=false servers=2 received=1 errors=e1; a1; a2; a3; e2; b1; b2; b3");
  // 46 characters reach just into the next key: enough to pin the order and that a non-zero purge
  // count is written.
  EXPECT_EQ(s.lastRunJson(QDateTime::fromMSecsSinceEpoch(9)).left(46),
            R"({"at":9,"ok":false,"received":1,"purged":3,"er)");
}

TEST(DriveBackgroundSync, ACleanRunRecordsOnlyAtOkAndReceived) {
  BackgroundRig rig;
  rig.servers.rows = {bgServer(1)};
  auto task = rig.start();
  rig.engine.publish(1, SyncTrigger::background, completedOk());
  const BackgroundRunSummary s = awaitTask(std::move(task));
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.lastRunJson(QDateTime::fromMSecsSinceEpoch(1)), R"({"at":1,"ok":true,"received":0})");
  EXPECT_EQ(backgroundFailureJson(QDateTime::fromMSecsSinceEpoch(2), "no disk"),
            R"({"at":2,"ok":false,"received":0,"error":"no disk"})");
}

TEST(DriveBackgroundSync, AnExchangeThatNeverEndsIsCancelledAndThePassStillEnds) {
  BackgroundRig rig;
  rig.servers.rows = {bgServer(1), bgServer(2)};
  rig.engine.setBusy({2});  // never becomes idle
  auto task = rig.start();
  rig.engine.publish(1, SyncTrigger::background, completedOk());
  // Server 1 is done and server 2 stays silent: nothing is cancelled at 419 s, and the next second
  // reaches the 420 s (7 min) limit.
  rig.time.advance(419s);
  EXPECT_TRUE(rig.engine.cancelled.isEmpty());
  rig.time.advance(1s);
  EXPECT_EQ(rig.engine.cancelled, QList<qint64>{2});
  // The engine still reports server 2 busy after the cancel, so the pass has to give up waiting by
  // itself.
  rig.time.advance(10s + 120s);
  const BackgroundRunSummary s = awaitTask(std::move(task));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.servers, 2);
  EXPECT_EQ(rig.time.pendingTimers(), 0);
  EXPECT_FALSE(rig.engine.hasEventListener());
}

TEST(BackgroundSync, AHeartbeatYoungerThanThreeMinutesKeepsARunAway) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1767225600000LL);
  // The limit is exclusive: 179 s counts as foreground, exactly 180 s does not, and neither does a
  // missing heartbeat.
  EXPECT_TRUE(appIsForegrounded(now.addSecs(-179), now));
  EXPECT_FALSE(appIsForegrounded(now.addSecs(-180), now));
  EXPECT_FALSE(appIsForegrounded(std::nullopt, now));
}

TEST(BackgroundSync, ThisDesktopHasNoBackgroundServiceAndArmingCompletesAtOnce) {
  EXPECT_FALSE(kBackgroundSyncSupported);
  EXPECT_FALSE(kKeepAliveSupported);
  auto task = armBackgroundSync();
  // Checked without awaiting, so the task must already be complete when the call returns.
  EXPECT_TRUE(task.isReady());
}

}  // namespace
}  // namespace lw
