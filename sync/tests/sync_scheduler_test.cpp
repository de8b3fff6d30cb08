/*
 * Checks when automatic syncs are due and who starts them. The path runs from server configs and
 * settings to a spec of intervals, which the scheduler turns into periodic and retry timers that
 * send requests to a fake engine. The runner sits above the scheduler: it starts it once servers
 * and settings are known, stops it in the background and keeps a heartbeat in the status database.
 * The engine's published results feed back into the scheduler, where they arm or cancel retries.
 * Virtual time makes the exact second of each tick testable.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "sync/sync_schedule_runner.h"
#include "sync/sync_scheduler.h"
#include "sync/tests/fake_sync_engine.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using sync_test::completedFailed;
using sync_test::completedOk;
using sync_test::FakeSyncEngine;
using Request = FakeSyncEngine::Request;

const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);

// Without secondsAgo the attempt time stays unset, which means never attempted. A negative value
// puts the attempt ahead of kNow.
SyncState stateAt(std::optional<qint64> secondsAgo, std::optional<bool> ok) {
  SyncState::Fields f;
  if (secondsAgo) f.lastAttemptAt = kNow.addSecs(-*secondsAgo);
  f.lastSyncOk = ok;
  return SyncState(f);
}

struct DueCase {
  const char* name;
  std::optional<qint64> secondsAgo;  // negative: in the future
  std::optional<bool> lastOk;
  Millis interval;
  std::optional<Millis> retry;
  bool due;
};

// An exchange counts as due slightly early, by a slack that fits a tenth of the interval held
// between 60 s and 10 min. For 30 min it is 3 min, so 27:00 is due and 26:59 is not. For 5 min a
// tenth would be 30 s and is raised to 60 s; for 4 h it would be 24 min and is cut to 10 min, so
// 3:50:00 is due.
TEST(IsSyncDue, SlackRetryAndClockCases) {
  // The retry takes the interval's place when the last outcome is a known failure and the retry is
  // shorter. A 10 min retry with its 1 min slack is due after 9 min, whereas the 60 min interval
  // is not. An attempt in the future counts as due, or a clock that was set back would hold up
  // syncing until it caught up.
  const QList<DueCase> cases = {
      {"never attempted", std::nullopt, std::nullopt, 30min, std::nullopt, true},
      {"27 min of 30: slack 3 min", 27 * 60, true, 30min, std::nullopt, true},
      {"26:59 of 30", 26 * 60 + 59, true, 30min, std::nullopt, false},
      {"5 min interval: slack clamps up to 60 s", 4 * 60, true, 5min, std::nullopt, true},
      {"5 min interval: 3:59 not due", 3 * 60 + 59, true, 5min, std::nullopt, false},
      {"4 h interval: slack clamps down to 10 min", 3 * 3600 + 50 * 60, true, 4h, std::nullopt,
       true},
      {"4 h interval: 3:49:59 not due", 3 * 3600 + 49 * 60 + 59, true, 4h, std::nullopt, false},
      {"failed, 10 min retry of 60: due after 9 min", 9 * 60, false, 60min, 10min, true},
      {"failed, 10 min retry of 60: 8:59 not due", 8 * 60 + 59, false, 60min, 10min, false},
      {"failed, retry longer than the interval: interval applies", 9 * 60, false, 60min, 90min,
       false},
      {"failed, retry equal to the interval: interval applies", 9 * 60, false, 60min, 60min, false},
      {"unknown outcome never uses the retry", 9 * 60, std::nullopt, 60min, 10min, false},
      {"succeeded: the retry does not apply", 9 * 60, true, 60min, 10min, false},
      {"attempt in the future", -3600, true, 30min, std::nullopt, true},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSyncDue(stateAt(c.secondsAgo, c.lastOk), c.interval, kNow, c.retry), c.due);
  }
}

// The defaults give an active server that follows the global interval, so each call names just
// what differs from that.
ServerConfig scheduled(qint64 id, ServerScheduleMode mode = ServerScheduleMode::global,
                       std::optional<int> minutes = std::nullopt, bool active = true) {
  ServerConfig::Fields f;
  f.id = id;
  f.name = QStringLiteral("Server ") + QString::number(id);
  f.active = active;
  f.scheduleMode = mode;
  f.scheduleMinutes = minutes;
  return ServerConfig(f);
}

TEST(ScheduleSpec, PerServerIntervalsLeaveOutOffInactiveAndNonPositiveOnes) {
  const QList<ServerConfig> servers = {
      scheduled(1),
      scheduled(2, ServerScheduleMode::custom, 5),
      scheduled(3, ServerScheduleMode::custom),  // no minutes: the global interval
      scheduled(4, ServerScheduleMode::off, 5),
      scheduled(5, ServerScheduleMode::global, std::nullopt, false),
      scheduled(6, ServerScheduleMode::custom, 0),   // damaged
      scheduled(7, ServerScheduleMode::custom, -5),  // damaged
  };
  const SyncScheduleSpec spec = buildScheduleSpec(servers, 30, 0);
  // Servers 4 and 5 are out because they are off or inactive; the 5 minutes on server 4 do not
  // count. A custom interval of zero or less also drops its server and does not fall back to the
  // global 30 minutes, unlike a custom mode with no minutes at all.
  const QMap<qint64, Millis> expected = {{1, 30min}, {2, 5min}, {3, 30min}};
  EXPECT_EQ(spec.intervals, expected);
  EXPECT_FALSE(spec.retry);
  // A retry of 10 minutes is taken over, while 0 above and -3 below both mean no retry.
  EXPECT_EQ(buildScheduleSpec(servers, 30, 10).retry, Millis(10min));
  EXPECT_FALSE(buildScheduleSpec(servers, 30, -3).retry);
  // A damaged global interval leaves every server that follows it out instead of failing.
  EXPECT_EQ(buildScheduleSpec(servers, 0, 0).intervals, (QMap<qint64, Millis>{{2, 5min}}));

  // The entries are listed in another order on purpose: the map sorts them by key, so both specs
  // are equal and must hash alike. A change of the retry alone makes them differ.
  SyncScheduleSpec same{{{3, 30min}, {1, 30min}, {2, 5min}}, std::nullopt};
  EXPECT_EQ(same, spec);
  EXPECT_EQ(qHash(same), qHash(spec));
  same.retry = 10min;
  EXPECT_NE(same, spec);
}

struct SchedulerRig {
  testing::VirtualTime time;
  FakeSyncEngine engine;
  SyncScheduler scheduler{engine, time};
  // Taking the requests empties the engine's list, so each check sees what came in since the one
  // before.
  QList<Request> takeRequests() { return std::exchange(engine.requests, {}); }
};

TEST(SyncScheduler, TicksComeOneIntervalAfterStartAndARefusedSpecKeepsTheOldTimers) {
  SchedulerRig rig;
  rig.scheduler.start(SyncScheduleSpec{{{1, 10min}, {2, 15min}}, std::nullopt});
  // Starting does not request a sync by itself; the first one comes after a full interval.
  rig.time.advance(9min + 59s);
  EXPECT_TRUE(rig.takeRequests().isEmpty());
  rig.time.advance(1s);
  EXPECT_EQ(rig.takeRequests(), (QList<Request>{{1, SyncTrigger::scheduled}}));

  // Zero and negative intervals and a zero retry are refused with an exception that names the
  // argument at fault. The refusal must come before the running timers are touched.
  for (const SyncScheduleSpec& bad :
       {SyncScheduleSpec{{{1, 0ms}}, std::nullopt}, SyncScheduleSpec{{{1, -1min}}, std::nullopt},
        SyncScheduleSpec{{{1, 5min}}, Millis(0)}}) {
    try {
      rig.scheduler.start(bad);
      ADD_FAILURE() << "accepted";
    } catch (const NamedArgumentError& e) {
      // This asks whether a retry is present, not whether it is non-zero, so the spec with
      // Millis(0) does expect the name "retry".
      EXPECT_EQ(e.name(), bad.retry ? "retry" : "intervals");
      EXPECT_EQ(e.message(), bad.retry ? "must be positive or null" : "must be positive");
    }
  }
  // Had a refused start reset the timers, server 2 would tick at 25 min and not at 15. Server 1 is
  // next due at 20 min and so stays silent here.
  rig.time.advance(5min);  // 15 min since start: server 2's first tick, unchanged
  EXPECT_EQ(rig.takeRequests(), (QList<Request>{{2, SyncTrigger::scheduled}}));
  rig.scheduler.stop();
  rig.time.advance(1h);
  EXPECT_TRUE(rig.takeRequests().isEmpty());
  EXPECT_EQ(rig.time.pendingTimers(), 0);
}

struct RetryCase {
  const char* name;
  SyncTrigger trigger;
  bool ok;
  std::optional<Millis> retry;
  bool armed;
};

// Four conditions must hold together: the trigger is scheduled, the exchange failed, a retry is
// set, and it is shorter than the interval. Each case after the first breaks one of them.
TEST(SyncScheduler, ARetryIsArmedOnlyForAFailedScheduledExchangeWithARetryShorterThanItsInterval) {
  const QList<RetryCase> cases = {
      {"scheduled failure, 5 of 30", SyncTrigger::scheduled, false, 5min, true},
      {"manual failure", SyncTrigger::manual, false, 5min, false},
      {"background failure", SyncTrigger::background, false, 5min, false},
      {"scheduled success", SyncTrigger::scheduled, true, 5min, false},
      {"retry equal to the interval", SyncTrigger::scheduled, false, 30min, false},
      {"retry longer than the interval", SyncTrigger::scheduled, false, 45min, false},
      {"no retry", SyncTrigger::scheduled, false, std::nullopt, false},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerRig rig;
    rig.scheduler.start(SyncScheduleSpec{{{1, 30min}}, c.retry});
    rig.engine.publish(1, c.trigger, c.ok ? completedOk() : completedFailed({"refused"}));
    EXPECT_EQ(rig.scheduler.hasRetryPending(1), c.armed);
    // Stopping at 29 min keeps the periodic tick at 30 min out of the count, so a request seen
    // here can come from the retry alone. No second failure is published, hence one request at
    // most.
    rig.time.advance(29min);
    EXPECT_EQ(rig.takeRequests().size(), c.armed ? 1 : 0);
  }
}

TEST(SyncScheduler, ARetriedFailureRearmsAndASuccessOfAnyTriggerCancelsTheRetry) {
  SchedulerRig rig;
  rig.scheduler.start(SyncScheduleSpec{{{1, 30min}, {2, 30min}}, Millis(5min)});
  // The first failure at 0 min brings a request at 5 min. That one fails as well and brings the
  // next at 10 min, so a retry can follow a retry.
  rig.engine.publish(1, SyncTrigger::scheduled, completedFailed({"refused"}));
  rig.time.advance(5min);
  EXPECT_EQ(rig.takeRequests(), (QList<Request>{{1, SyncTrigger::scheduled}}));
  rig.engine.publish(1, SyncTrigger::scheduled, completedFailed({"refused"}));  // the retry failed
  rig.time.advance(5min);
  EXPECT_EQ(rig.takeRequests(), (QList<Request>{{1, SyncTrigger::scheduled}}));

  rig.engine.publish(1, SyncTrigger::scheduled, completedFailed({"refused"}));
  // The success has a manual trigger, yet it cancels the retry that the scheduled failure just
  // armed: the server has been reached, so nothing is left to retry.
  rig.engine.publish(1, SyncTrigger::manual, completedOk());
  EXPECT_FALSE(rig.scheduler.hasRetryPending(1));
  // Server 9 is not in the spec and has no interval to compare with the retry, so its failure is
  // ignored.
  rig.engine.publish(9, SyncTrigger::scheduled, completedFailed({"not ours"}));
  EXPECT_FALSE(rig.scheduler.hasRetryPending(9));
  // The clock stands at 10 min here, which makes 29:59 after this step. Retries must not shift the
  // periodic ticks, so both servers are still due at 30:00.
  rig.time.advance(19min + 59s);  // 29:59 since start
  EXPECT_TRUE(rig.takeRequests().isEmpty());
  rig.time.advance(1s);  // the periodic timers kept their rhythm
  EXPECT_EQ(rig.takeRequests(),
            (QList<Request>{{1, SyncTrigger::scheduled}, {2, SyncTrigger::scheduled}}));
}

TEST(SyncScheduler, ATickThatTheEngineRefusesChangesNothing) {
  SchedulerRig rig;
  rig.engine.refuse = true;
  rig.scheduler.start(SyncScheduleSpec{{{1, 1min}}, std::nullopt});
  // Three ticks are refused in a row, and the scheduler must neither throw nor give up its spec.
  rig.time.advance(3min);
  EXPECT_TRUE(rig.scheduler.spec().has_value());
}

// The runner is declared last and so destroyed first, while the scheduler it stops and the
// database it clears still exist.
struct RunnerRig {
  QTemporaryDir dir;
  testing::VirtualTime time;
  FakeSyncEngine engine;
  SyncScheduler scheduler{engine, time};
  SyncStatusDb db = SyncStatusDb::inDir(dir.path(), time);
  QStringList refreshed;
  // Each callback adds its own word to one list, which lets a test check the order of the
  // refreshes as well as their number.
  SyncScheduleRunner runner{time, time,
                            SyncScheduleRunner::Refresh{[this] { refreshed << "queries"; },
                                                        [this] { refreshed << "statuses"; },
                                                        [this] { refreshed << "log"; }}};
  // Without the status database the heartbeat stays out of the way of tests of the timetable.
  explicit RunnerRig(bool withStatusDb = true) {
    if (withStatusDb) runner.setStatusDb(db);
    runner.setScheduler(&scheduler);
  }
  QList<Request> takeRequests() { return std::exchange(engine.requests, {}); }
};

TEST(SyncScheduleRunner, AnUnchangedScheduleKeepsTheTimersPhaseAndANewIntervalRestartsThem) {
  RunnerRig rig(false);
  // Settings alone do not start the timers; the spec appears once the servers are there too.
  rig.runner.setSettings(SyncScheduleSettings{true, 30, 0});
  EXPECT_FALSE(rig.scheduler.spec());  // servers not loaded yet
  rig.runner.setServers(QList<ServerConfig>{scheduled(1), scheduled(2, ServerScheduleMode::off)});
  ASSERT_TRUE(rig.scheduler.spec());
  rig.time.advance(20min);
  // A server saved without a change of its schedule, and an added server that is off.
  rig.runner.setServers(QList<ServerConfig>{scheduled(1), scheduled(2, ServerScheduleMode::off),
                                            scheduled(3, ServerScheduleMode::off)});
  // That is 30 min after the start. If saving the servers had restarted the timers, the tick would
  // come at 50 min.
  rig.time.advance(10min);
  EXPECT_EQ(rig.takeRequests(), (QList<Request>{{1, SyncTrigger::scheduled}}));

  // The new interval counts from now and not from the last start, so the next tick is due at 30 +
  // 20 = 50 min.
  rig.runner.setSettings(SyncScheduleSettings{true, 20, 0});  // 30 min after start
  rig.time.advance(19min);
  EXPECT_TRUE(rig.takeRequests().isEmpty());
  rig.time.advance(1min);
  EXPECT_EQ(rig.takeRequests(), (QList<Request>{{1, SyncTrigger::scheduled}}));
}

TEST(SyncScheduleRunner, DamagedIntervalsNeverReachTheScheduler) {
  RunnerRig rig(false);
  rig.runner.setServers(QList<ServerConfig>{scheduled(1),
                                            scheduled(2, ServerScheduleMode::custom, 0),
                                            scheduled(3, ServerScheduleMode::custom, 15)});
  // A global interval of 0 leaves out server 1, which follows it, and the negative retry becomes
  // none. Server 3 has its own 15 minutes and keeps running. Such values have to be filtered out
  // before the scheduler, because it throws on them.
  rig.runner.setSettings(SyncScheduleSettings{true, 0, -5});
  ASSERT_TRUE(rig.scheduler.spec());
  EXPECT_EQ(rig.scheduler.spec()->intervals, (QMap<qint64, Millis>{{3, 15min}}));
  EXPECT_FALSE(rig.scheduler.spec()->retry);
  rig.runner.setSettings(SyncScheduleSettings{true, -30, 0});
  EXPECT_EQ(rig.scheduler.spec()->intervals, (QMap<qint64, Millis>{{3, 15min}}));
}

TEST(SyncScheduleRunner, HeartbeatFollowsTheForegroundAndAReturnRefreshesInOrder) {
  RunnerRig rig;
  rig.runner.setServers(QList<ServerConfig>{scheduled(1)});
  // The schedule is off, yet the heartbeat is written at once and every 60 s.
  EXPECT_EQ(rig.db.readHeartbeat(), rig.time.now());
  rig.time.advance(60s);
  EXPECT_EQ(rig.db.readHeartbeat(), rig.time.now());
  EXPECT_FALSE(rig.scheduler.spec());

  rig.runner.setSettings(SyncScheduleSettings{true, 30, 0});
  ASSERT_TRUE(rig.scheduler.spec());
  // Hidden does not count as leaving the foreground: the timers keep running and no refresh is
  // asked for. Paused below is the state that stops both the timers and the heartbeat.
  rig.runner.lifecycleChanged(AppLifecycleState::hidden);  // still foreground
  EXPECT_TRUE(rig.scheduler.spec());
  EXPECT_TRUE(rig.refreshed.isEmpty());

  rig.runner.lifecycleChanged(AppLifecycleState::paused);
  EXPECT_FALSE(rig.scheduler.spec());
  EXPECT_FALSE(rig.db.readHeartbeat());
  // Two hours would hold four sync intervals and 120 heartbeats, so a timer left running in the
  // background would show up here.
  rig.time.advance(2h);
  EXPECT_TRUE(rig.takeRequests().isEmpty());
  EXPECT_FALSE(rig.db.readHeartbeat());

  // The return runs the three refreshes in a fixed order, writes a heartbeat at once and starts
  // the scheduler again.
  rig.runner.lifecycleChanged(AppLifecycleState::resumed);
  EXPECT_EQ(rig.refreshed, (QStringList{"queries", "statuses", "log"}));
  EXPECT_EQ(rig.db.readHeartbeat(), rig.time.now());
  // The full 30 min count from the return, and the time spent in the background does not bring a
  // tick forward.
  rig.time.advance(29min);
  EXPECT_TRUE(rig.takeRequests().isEmpty());  // the timers start over
  rig.time.advance(1min);
  EXPECT_EQ(rig.takeRequests().size(), 1);
}

TEST(SyncScheduleRunner, DestroyingItStopsTheSchedulerAndClearsTheHeartbeat) {
  QTemporaryDir dir;
  testing::VirtualTime time;
  FakeSyncEngine engine;
  SyncScheduler scheduler(engine, time);
  SyncStatusDb db = SyncStatusDb::inDir(dir.path(), time);
  {
    // The inner block ends the runner's life before the scheduler and the database, so what it
    // leaves behind can be checked. No refresh callbacks are given, as this test has no return to
    // the foreground.
    SyncScheduleRunner runner(time, time, {});
    runner.setStatusDb(db);
    runner.setScheduler(&scheduler);
    runner.setSettings(SyncScheduleSettings{true, 30, 0});
    runner.setServers(QList<ServerConfig>{scheduled(1)});
    ASSERT_TRUE(db.readHeartbeat());
  }
  EXPECT_FALSE(db.readHeartbeat());
  EXPECT_FALSE(scheduler.spec());
  // Both the heartbeat timer and the scheduler's periodic timer must be gone; one left over could
  // fire into the destroyed runner.
  EXPECT_EQ(time.pendingTimers(), 0);
}

}  // namespace
}  // namespace lw
