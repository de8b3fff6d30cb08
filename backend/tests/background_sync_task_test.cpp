/*
 * Runs the background sync worker from its task handler to its stored record, with every outside
 * part replaced. A rig hands the dispatcher an environment made of fakes, the handler is run as
 * the task service would run it, and the tests then compare the stderr lines, the last-run record,
 * the log and the number of backends opened and closed. Scripted events stand in for the
 * exchanges, and clock and timers share one virtual time, so deadlines of minutes pass at once.
 * The last test checks the arming at start-up by itself, without the rig.
 */
#include <QHash>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/staged_restore.h"
#include "backend/sync/background_sync_task.h"
#include "sync/sync_status_db.h"
#include "sync/tests/fake_sync_engine.h"
#include "sync/tests/sync_test_fixtures.h"
#include "testing/await_task.h"
#include "testing/fake_group_repository.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using sync_test::completedFailed;
using sync_test::completedOk;
using testing::awaitTask;

// An engine that plays a script per server: once a server's request is queued, the server's
// events go out in order (a script without SyncCompleted leaves the exchange running).
class ScriptedEngine final : public SyncEngine {
 public:
  // Does the bookkeeping: it notes requests and cancellations and carries the event streams. The
  // scripts only decide what is published through it.
  sync_test::FakeSyncEngine inner;
  // A server without an entry yields an empty list, so its request is noted and nothing is
  // published.
  QHash<qint64, QList<SyncEvent>> scripts;

  QCoro::Task<> enqueue(qint64 serverId, SyncScope scope, SyncTrigger trigger) override {
    auto queued = inner.enqueue(serverId, scope, trigger);  // named for co_await
    // The request is queued before the first event goes out, so the events follow the request they
    // belong to.
    co_await queued;
    for (const SyncEvent& e : scripts.value(serverId)) inner.publish(serverId, trigger, e);
  }
  QCoro::Task<> enqueueAll() override { return inner.enqueueAll(); }
  QCoro::Task<> cancel(qint64 serverId) override { return inner.cancel(serverId); }
  EventStream<BusyServers> busyServers() override { return inner.busyServers(); }
  EventStream<ServerSyncEvent> events() override { return inner.events(); }
  QCoro::Task<> dispose() override { return inner.dispose(); }
};

class FakeTaskService final : public BackgroundTaskService {
 public:
  TaskHandler handler;
  // Only stores the handler. A test calls it later, taking the place of the system's scheduler.
  void registerTaskHandler(TaskHandler h) override { handler = std::move(h); }
};

QCoro::Task<BackgroundBackend> failOpen(std::exception_ptr error) {
  std::rethrow_exception(error);
  // Never reached, but the co_return makes this function a coroutine. The exception is thereby
  // kept in the task and surfaces where the task is awaited, not at the call.
  co_return BackgroundBackend{};
}

// Takes the backend by value, so the coroutine owns its copy and does not depend on the caller's
// local variable.
QCoro::Task<BackgroundBackend> readyBackend(BackgroundBackend backend) {
  co_return backend;
}

QCoro::Task<> noteClose(int* closes) {
  ++*closes;
  co_return;
}

ServerConfig workerServer(qint64 id, ServerScheduleMode mode = ServerScheduleMode::global) {
  // The configuration is changed through a copy of its fields and then built anew.
  ServerConfig::Fields f = sync_test::server(id).fields();
  f.scheduleMode = mode;
  return ServerConfig(f);
}

Group netmailArea(qint64 serverId) {
  Group::Fields f;
  f.serverId = serverId;
  f.name = QStringLiteral("NETMAIL");
  f.kind = GroupKind::netmail;
  return Group(f);
}

// The worker over a temporary support directory, a settings store in memory, the scripted engine
// and in-memory repositories, in virtual time, run through the dispatcher of a fake task service.
struct WorkerRig {
  QTemporaryDir dir;
  testing::VirtualTime time;
  // Shared with each PrefsStore that the environment creates, so a setting written by a test
  // before the run is seen by the worker.
  std::shared_ptr<MemoryPrefsBackend> settings = std::make_shared<MemoryPrefsBackend>();
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<sync_test::FakeServers> servers = std::make_shared<sync_test::FakeServers>();
  std::shared_ptr<sync_test::FakeStates> states = std::make_shared<sync_test::FakeStates>();
  std::shared_ptr<testing::FakeGroupRepository> groups =
      std::make_shared<testing::FakeGroupRepository>();
  // Null means that opening succeeds. Otherwise the open task fails with this exception.
  std::exception_ptr openFails;
  int opens = 0;
  int closes = 0;
  QStringList stderrLines;
  struct Shown {
    QList<NotifyEntry> entries;
    AppLanguageChoice language;
  };
  QList<Shown> notifications;
  FakeTaskService service;

  // Background sync is switched on from the start, so a test has to arrange only what differs from
  // a normal run. The registered lambda holds this rig's address, so the rig must stay where it
  // was made.
  WorkerRig() {
    enableBackground();
    backgroundSyncDispatcher(service, [this] { return environment(); });
  }

  void enableBackground(bool on = true) {
    auto writing = settings->setBool(QStringLiteral("background_sync_enabled"), on);
  }

  BackgroundTaskEnvironment environment() {
    BackgroundTaskEnvironment env;
    env.supportDir = dir.path();
    env.loadPrefs = [this](const QString&) { return std::make_shared<PrefsStore>(settings); };
    env.openBackend = [this](std::shared_ptr<PrefsStore>, const QString&) {
      // Counted before the failure check, so an open that fails still counts as an attempt: such a
      // run shows one open and no close.
      ++opens;
      if (openFails) return failOpen(openFails);
      BackgroundBackend b;
      b.engine = engine;
      b.servers = servers;
      b.groups = groups;
      b.syncStates = states;
      b.close = [this] { return noteClose(&closes); };
      return readyBackend(b);
    };
    env.showNotification = [this](const QList<NotifyEntry>& entries, AppLanguageChoice language) {
      notifications.append({entries, language});
    };
    env.stderrLine = [this](const QString& line) { stderrLines.append(line); };
    // Clock and timers must be the same object. Otherwise advancing the time would fire timers
    // without moving the timestamps, or the reverse.
    env.clock = &time;
    env.timers = &time;
    return env;
  }

  // Reaches the database through the same directory the worker is given, so tests can plant a
  // heartbeat before the run and read the record after it.
  SyncStatusDb status() { return SyncStatusDb::inDir(dir.path(), time); }
  QCoro::Task<bool> start() { return service.handler(); }
  bool run() { return awaitTask(start()); }
  void attemptedAgo(qint64 id, Millis ago) {
    SyncState::Fields f;
    // Counted back from the virtual now, so the distance to the attempt is exact.
    f.lastAttemptAt = time.now().addMSecs(-ago.count());
    f.lastSyncOk = true;
    states->stored.insert(id, SyncState(f));
  }
  // The record with "at" as the virtual time's millisecond.
  QString record(const QString& rest) const {
    // Matches only while the time has not moved since the worker wrote its record, so call it
    // before advancing further.
    return QStringLiteral("{\"at\":") + QString::number(time.nowMillis()) + rest;
  }
};

TEST(BackgroundSyncTask, SkipReasonsTable) {
  struct Case {
    const char* name;
    std::function<void(WorkerRig&)> arrange;
    QString line;
    // The last-run record after "at", or none when the run must write none.
    std::optional<QString> record;
    int opens;
    int closes;
  };
  // The cases follow the order of the checks. A run that is disabled, finds a live program or
  // meets a staged restore leaves no record, while one that opened the backend and found nothing
  // to do records the reason. The heartbeat limit is exact: 179 s still counts as running, 180 s
  // no longer does.
  const Case cases[] = {
      {"background sync off", [](WorkerRig& r) { r.enableBackground(false); },
       "larkwing bg-sync: skipped (disabled)", std::nullopt, 0, 0},
      {"heartbeat of a running program 179 s ago",
       [](WorkerRig& r) { r.status().writeHeartbeat(r.time.now().addSecs(-179)); },
       "larkwing bg-sync: skipped (app is foregrounded)", std::nullopt, 0, 0},
      {"heartbeat 180 s ago",
       [](WorkerRig& r) { r.status().writeHeartbeat(r.time.now().addSecs(-180)); },
       "larkwing bg-sync: skipped (no active servers)",
       R"(,"ok":false,"received":0,"skipped":"no active servers"})", 1, 1},
      {"cleared heartbeat", [](WorkerRig& r) { r.status().writeHeartbeat(std::nullopt); },
       "larkwing bg-sync: skipped (no active servers)",
       R"(,"ok":false,"received":0,"skipped":"no active servers"})", 1, 1},
      {"staged restore",
       [](WorkerRig& r) { r.openFails = std::make_exception_ptr(StagedRestorePendingError()); },
       "larkwing bg-sync: skipped (staged restore pending)", std::nullopt, 1, 0},
      {"only an inactive server",
       [](WorkerRig& r) {
         ServerConfig::Fields f = workerServer(1).fields();
         f.active = false;
         // The server is present but inactive, which must be reported like an empty list.
         r.servers->rows = {ServerConfig(f)};
       },
       "larkwing bg-sync: skipped (no active servers)",
       R"(,"ok":false,"received":0,"skipped":"no active servers"})", 1, 1},
      {"servers not due",
       [](WorkerRig& r) {
         r.servers->rows = {workerServer(1), workerServer(2, ServerScheduleMode::off)};
         // With a 30-minute interval, an attempt 10 minutes ago leaves server 1 waiting for 20
         // more. Server 2 has its schedule off and cannot become due at all.
         r.attemptedAgo(1, 10min);  // 30 min interval
       },
       "larkwing bg-sync: skipped (no servers due)",
       R"(,"ok":false,"received":0,"skipped":"no servers due"})", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps settings, counters and stored records from leaking into the
    // next.
    WorkerRig rig;
    c.arrange(rig);
    EXPECT_TRUE(rig.run());  // the service always hears of success
    EXPECT_EQ(rig.stderrLines, QStringList{c.line});
    const std::optional<QString> stored = rig.status().readLastRun();
    if (c.record) {
      EXPECT_EQ(stored, rig.record(*c.record));
    } else {
      EXPECT_EQ(stored, std::nullopt);
    }
    EXPECT_EQ(rig.opens, c.opens);
    EXPECT_EQ(rig.closes, c.closes);
    // Whatever the reason for the skip, no exchange may have been requested.
    EXPECT_TRUE(rig.engine->inner.requests.isEmpty());
  }
}

TEST(BackgroundSyncTask, RecordsTable) {
  struct Case {
    const char* name;
    QList<ServerConfig> servers;
    QHash<qint64, QList<SyncEvent>> scripts;
    QString line;
    QString record;  // after "at"
    QStringList log;
  };
  // Sent ahead of completedOk(1) in the first case, where the total must still be 1: the message
  // and the completion are not added together.
  const SyncEvent received = SyncMessageReceived{IncomingMessage(IncomingMessage::Fields{})};
  // The record names "errors" and "purged" only when there are some. In the failing case one good
  // server does not save the run: ok is false as soon as one fails, and the error event and the
  // failure reason are joined in the order they came.
  const Case cases[] = {
      {"a clean run records only at, ok and received",
       {workerServer(1)},
       {{1, {received, completedOk(1)}}},
       "larkwing bg-sync: ok=true servers=1 received=1",
       R"(,"ok":true,"received":1})",
       {"sync complete — 1 received"}},
      {"a failing server",
       {workerServer(1), workerServer(2)},
       {{1, {completedOk()}},
        {2,
         {SyncError{QStringLiteral("connection refused"), nullptr},
          completedFailed({"node unreachable"})}}},
       "larkwing bg-sync: ok=false servers=2 received=0 errors=connection refused; node "
       "unreachable",
       R"(,"ok":false,"received":0,"errors":["connection refused","node unreachable"]})",
       {"sync complete — 0 received", "error: connection refused",
        "sync failed: node unreachable"}},
      {"a purge",
       {workerServer(1)},
       {{1, {SyncPurged{QStringLiteral("FIDO.TEST"), 3, 1}, completedOk()}}},
       "larkwing bg-sync: ok=true servers=1 received=0",
       R"(,"ok":true,"received":0,"purged":3})",
       {"FIDO.TEST: purged 3 message(s) (1 unread)", "sync complete — 0 received"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    rig.servers->rows = c.servers;
    rig.engine->scripts = c.scripts;
    EXPECT_TRUE(rig.run());
    EXPECT_EQ(rig.stderrLines, QStringList{c.line});
    // The whole text is compared, so the order of the keys and the absence of empty ones are part
    // of the check.
    EXPECT_EQ(rig.status().readLastRun(), rig.record(c.record));
    QStringList log;
    for (const SyncLogRow& row : rig.status().readLog()) log.append(row.text);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(rig.closes, 1);
    // The worker must have dropped its subscription to the engine's events by the end of the run.
    EXPECT_FALSE(rig.engine->inner.hasEventListener());
    for (const auto& request : rig.engine->inner.requests)
      EXPECT_EQ(request.trigger, SyncTrigger::background);
  }
}

TEST(BackgroundSyncTask, NewMailIsNotifiedOnlyWhenNotificationsAreOn) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    WorkerRig rig;
    // The repository assigns the id, which the scripted events have to use so that the worker can
    // find the area again.
    const qint64 netmail = rig.groups->add(netmailArea(1));
    rig.servers->rows = {workerServer(1)};
    // Two messages stored in the same area must become one entry with a count of 2, not two
    // entries.
    rig.engine->scripts = {{1,
                            {SyncMessageStored{netmail, QStringLiteral("Max")},
                             SyncMessageStored{netmail, QStringLiteral("Max")}, completedOk(2)}}};
    // The language is read from the settings and handed on with the notification, so a value other
    // than the usual English makes the passing visible.
    auto language = rig.settings->setString(QStringLiteral("language"), QStringLiteral("nl"));
    auto notifying = rig.settings->setBool(QStringLiteral("notifications_enabled"), on);
    rig.run();
    if (!on) {
      EXPECT_TRUE(rig.notifications.isEmpty());
      continue;
    }
    // Stops the test before the indexed accesses below if nothing was shown.
    ASSERT_EQ(rig.notifications.size(), 1);
    ASSERT_EQ(rig.notifications[0].entries.size(), 1);
    EXPECT_EQ(rig.notifications[0].entries[0].count, 2);
    EXPECT_EQ(rig.notifications[0].entries[0].group.id(), netmail);
    EXPECT_EQ(rig.notifications[0].language, AppLanguageChoice::nl);
  }
}

TEST(BackgroundSyncTask, ATimeOutCancelsLateExchangesWaitsForIdleAndStillCloses) {
  WorkerRig rig;
  rig.servers->rows = {workerServer(1), workerServer(2)};
  rig.engine->scripts = {{1, {completedOk()}}};  // server 2 never completes
  // Without this the worker would find the engine idle after the cancellation and finish before
  // the longest wait was tested.
  rig.engine->inner.setBusy({2});                // and the engine never becomes idle
  // Started without awaiting it, because the run can go on only while the test advances the time.
  auto task = rig.start();
  rig.time.advance(419s);
  EXPECT_TRUE(rig.engine->inner.cancelled.isEmpty());
  rig.time.advance(1s);  // 420 s
  // Server 1 completed its script, so only the exchange still running is cancelled.
  EXPECT_EQ(rig.engine->inner.cancelled, QList<qint64>{2});
  // Brings the clock to 549 s, one second before the last wait ends. The backend must not be
  // closed while the engine is still busy and the worker is waiting for it.
  rig.time.advance(10s + 119s);
  EXPECT_FALSE(task.isReady());
  EXPECT_EQ(rig.closes, 0);
  rig.time.advance(1s);  // 420 + 10 + 120 s
  EXPECT_TRUE(awaitTask(std::move(task)));
  EXPECT_EQ(rig.closes, 1);
  // Running out of time makes ok false but adds no error text, so neither the line nor the record
  // has an errors part.
  EXPECT_EQ(rig.stderrLines, QStringList{"larkwing bg-sync: ok=false servers=2 received=0"});
  EXPECT_EQ(rig.status().readLastRun(), rig.record(R"(,"ok":false,"received":0})"));
  // A timer left behind could still fire into a run that has already ended.
  EXPECT_EQ(rig.time.pendingTimers(), 0);
}

TEST(BackgroundSyncTask, AFailingRunIsWrittenWithItsStepRecordedAndStillReportedAsSuccess) {
  struct Case {
    const char* name;
    std::function<void(WorkerRig&)> arrange;
    QStringList lines;
    QString record;
    int closes;
  };
  // The second stderr line names the step in which the run failed. The number of closes depends on
  // that step: a backend that never opened has nothing to close, whereas a failure during the
  // exchanges must still close it once.
  const Case cases[] = {
      {"the backend does not open",
       [](WorkerRig& r) { r.openFails = std::make_exception_ptr(StateError("disk gone")); },
       {"larkwing bg-sync failed: disk gone", "    at runBackgroundSyncTask (backend)"},
       R"(,"ok":false,"received":0,"error":"disk gone"})",
       0},
      {"the exchange pass fails: the backend is closed all the same",
       [](WorkerRig& r) {
         r.servers->rows = {workerServer(1)};
         // Makes loading the sync states fail after the backend has opened, which places the
         // failure in the exchange step.
         r.states->loadFails = QStringLiteral("state unreadable");
       },
       {"larkwing bg-sync failed: state unreadable", "    at runBackgroundSyncTask (exchanges)"},
       R"(,"ok":false,"received":0,"error":"state unreadable"})",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    c.arrange(rig);
    EXPECT_TRUE(rig.run());
    EXPECT_EQ(rig.stderrLines, c.lines);
    EXPECT_EQ(rig.status().readLastRun(), rig.record(c.record));
    EXPECT_EQ(rig.closes, c.closes);
  }
}

TEST(BackgroundSyncTask, AFailureRecordThatCannotBeStoredIsIgnored) {
  WorkerRig rig;
  rig.openFails = std::make_exception_ptr(StateError("disk gone"));
  // The status database cannot be made: its directory is a file.
  QFile blocker(rig.dir.path() + "/blocked");
  // Creating an empty file is enough: no directory, and so no database, can be made at a path that
  // a file occupies.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A second service is needed because the rig's own handler is already bound to the environment
  // with the usable directory.
  FakeTaskService service;
  backgroundSyncDispatcher(service, [&rig] {
    BackgroundTaskEnvironment env = rig.environment();
    env.supportDir = rig.dir.path() + "/blocked";
    env.loadPrefs = [&rig](const QString&) { return std::make_shared<PrefsStore>(rig.settings); };
    return env;
  });
  EXPECT_TRUE(awaitTask(service.handler()));
  // The two lines are the failure and its step. The record that could not be stored adds no third
  // line and does not change the reported success.
  ASSERT_EQ(rig.stderrLines.size(), 2);
  EXPECT_TRUE(rig.stderrLines[0].startsWith("larkwing bg-sync failed: "));
}

// The gate is taken by value, so the coroutine keeps its own handle on the shared state for as
// long as it waits.
QCoro::Task<> waitOn(Completer<> gate) {
  auto waiting = gate.task();
  co_await waiting;
}

TEST(BackgroundSyncTask, StartUpArmsTwiceEachWithinEightSeconds) {
  testing::VirtualTime time;
  int arms = 0;
  QStringList records;
  auto record = [&records](const QString& line) { records.append(line); };
  // An action that finishes at once is run two times without the virtual clock moving, so the task
  // is ready on return.
  auto quick = armBackgroundSyncWithin(
      [&arms]() -> QCoro::Task<> {
        ++arms;
        co_return;
      },
      time, record);
  EXPECT_TRUE(quick.isReady());
  EXPECT_EQ(arms, 2);
  EXPECT_TRUE(records.isEmpty());

  arms = 0;
  Completer<> never;
  auto slow = armBackgroundSyncWithin(
      [&arms, never]() {
        ++arms;
        return waitOn(never);
      },
      time, record);
  // One millisecond before the limit the first call must still be waited for. The next step
  // reaches 8000 ms exactly and ends the wait.
  time.advance(7999ms);
  EXPECT_FALSE(slow.isReady());
  time.advance(1ms);
  awaitTask(std::move(slow));
  EXPECT_EQ(arms, 1);  // the second call is skipped
  EXPECT_EQ(records, QStringList{"startup: background-sync setup timed out — continuing without "
                                 "re-arming"});
  // Releases the coroutine that is still waiting on the gate, so it can finish before the test
  // ends.
  never.complete();
}

}  // namespace
}  // namespace lw
