/*
 * Checks how the outcome of an exchange with a server turns into what the user is shown. A
 * fingerprint reduces a result to the text that the memo compares, and the memo decides whether an
 * outcome is news. The tracker derives one server's status from the busy set, the event stream and
 * the stored state, and the reporter turns events into reload and report callbacks. The tests
 * drive a fake engine through setBusy and publish, then read the status or the recorded callbacks.
 * Stored states load as coroutines, so virtual time is flushed before a loaded status is checked.
 */
#include <gtest/gtest.h>

#include "core/runtime/async.h"
#include "sync/sync_status_model.h"
#include "sync/tests/fake_sync_engine.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using sync_test::completedFailed;
using sync_test::completedOk;
using sync_test::FakeSyncEngine;

// The detail serves twice, as the only entry of the error list and as the detail of the failure.
// The fingerprint cases can then show which kinds drop it.
SyncCompleted failedWith(SyncFailureKind kind, SyncPhase phase, QString detail,
                         std::optional<QString> waitingFor = std::nullopt) {
  return completedFailed({detail}, SyncFailure(kind, phase, detail, std::move(waitingFor)));
}

TEST(SyncOutcomeFingerprint, DetailCountsOnlyForKindsWhoseDetailNamesTheFault) {
  struct Case {
    const char* name;
    SyncCompleted completed;
    // Empty stands for a clean outcome, which has nothing to remember.
    std::optional<QString> fingerprint;
  };
  // A failure reads fail, kind, phase, what was awaited and, for some kinds, the detail, joined by
  // bars. The refusal ends after the bar that follows its phase: its detail is left out, so a
  // changed detail is no new outcome. The kind other shows two bars in a row, because nothing was
  // awaited, and then its detail. Without a failure object the error texts are joined by a
  // semicolon.
  const QList<Case> cases = {
      {"clean", completedOk(3), std::nullopt},
      {"warnings", completedOk(0, 0, 2, QStringLiteral("bad PKT")), QStringLiteral("warn|bad PKT")},
      {"warnings without text", completedOk(0, 0, 1), QStringLiteral("warn|")},
      {"no failure", completedFailed({"a", "b"}), QStringLiteral("fail|a; b")},
      {"refused",
       failedWith(SyncFailureKind::connectionRefused, SyncPhase::connecting, "port 24554"),
       QStringLiteral("fail|connectionRefused|connecting|")},
      {"closed while waiting",
       failedWith(SyncFailureKind::connectionClosed, SyncPhase::handshake, "eof", "M_OK"),
       QStringLiteral("fail|connectionClosed|handshake|M_OK")},
      {"other", failedWith(SyncFailureKind::other, SyncPhase::receiving, "boom"),
       QStringLiteral("fail|other|receiving||boom")},
      {"remote error", failedWith(SyncFailureKind::remoteError, SyncPhase::sending, "M_ERR x"),
       QStringLiteral("fail|remoteError|sending||M_ERR x")},
      {"protocol violation",
       failedWith(SyncFailureKind::protocolViolation, SyncPhase::receiving, "frame"),
       QStringLiteral("fail|protocolViolation|receiving||frame")},
      {"storage", failedWith(SyncFailureKind::storage, SyncPhase::receiving, "disk full"),
       QStringLiteral("fail|storage|receiving||disk full")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyncOutcomeMemo::outcomeFingerprint(c.completed), c.fingerprint);
  }
}

TEST(SyncOutcomeMemo, UnattendedExchangesReportAnOutcomeOnceInARowAndManualOnesAlways) {
  SyncOutcomeMemo memo;
  const auto refused = [](const char* detail) {
    return failedWith(SyncFailureKind::connectionRefused, SyncPhase::connecting,
                      QString::fromLatin1(detail));
  };
  const auto other = [](const char* detail) {
    return failedWith(SyncFailureKind::other, SyncPhase::connecting, QString::fromLatin1(detail));
  };
  const auto scheduled = SyncTrigger::scheduled;
  // Three refusals in a row (details differ, the kind does not): one report.
  EXPECT_TRUE(memo.shouldReport(1, scheduled, refused("try 1")));
  // Both refusals give fail|connectionRefused|connecting| and differ only in the detail, which
  // this kind leaves out.
  EXPECT_FALSE(memo.shouldReport(1, scheduled, refused("try 2")));
  // Scheduled and background exchanges share one memory per server, so a change of trigger does
  // not make an old outcome new.
  EXPECT_FALSE(memo.shouldReport(1, SyncTrigger::background, refused("try 3")));
  // A clean scheduled run is silent and resets the memory.
  EXPECT_FALSE(memo.shouldReport(1, scheduled, completedOk(4)));
  // The same refusal as before is news again, because the clean run in between cleared what was
  // remembered for server 1.
  EXPECT_TRUE(memo.shouldReport(1, scheduled, refused("try 4")));
  // Kind other: the detail is the fault, so a new detail is news.
  EXPECT_TRUE(memo.shouldReport(2, scheduled, other("x")));
  EXPECT_TRUE(memo.shouldReport(2, scheduled, other("y")));
  EXPECT_FALSE(memo.shouldReport(2, scheduled, other("y")));
  // Warnings are remembered by their first warning.
  EXPECT_TRUE(memo.shouldReport(3, scheduled, completedOk(0, 0, 2, QStringLiteral("bad PKT"))));
  // The counts differ from the call before, 5 and 1 against 0 and 2, but the fingerprint holds
  // only the text: warn|bad PKT both times.
  EXPECT_FALSE(memo.shouldReport(3, scheduled, completedOk(5, 0, 1, QStringLiteral("bad PKT"))));
  // By hand: every outcome, a clean one too; the memory still follows.
  EXPECT_TRUE(memo.shouldReport(1, SyncTrigger::manual, refused("try 5")));
  // A clean manual run is reported and also clears the memory. Otherwise the refusal of the manual
  // run before it would silence the scheduled one that follows.
  EXPECT_TRUE(memo.shouldReport(1, SyncTrigger::manual, completedOk()));
  EXPECT_TRUE(memo.shouldReport(1, scheduled, refused("try 6")));  // the success reset it
}

TEST(SyncIdle, FromTerminalFillsAFailureWhenTheResultHasNone) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(1767225600000LL);
  // The first error text becomes the detail of a made-up failure with kind other and phase
  // connecting; the second text is dropped.
  const SyncIdle withText = SyncIdle::fromTerminal(completedFailed({"lease busy", "x"}), at);
  EXPECT_EQ(withText.ok, false);
  EXPECT_EQ(withText.failure, SyncFailure(SyncFailureKind::other, SyncPhase::connecting,
                                          QStringLiteral("lease busy")));
  // With no error text at all the detail falls back to a fixed word, so a failed status still has
  // a failure to show.
  EXPECT_EQ(SyncIdle::fromTerminal(completedFailed({}), at).failure->detail(), "failed");
  const SyncIdle ok = SyncIdle::fromTerminal(completedOk(1, 0, 2, QStringLiteral("w")), at);
  // The warning count and the first warning are carried over. The 1 given as the first count of
  // the result does not appear in the idle status.
  EXPECT_EQ(ok, (SyncIdle{true, at, std::nullopt, 2, QStringLiteral("w")}));

  SyncState::Fields f;
  f.lastSyncOk = false;
  f.lastSyncAt = at;
  f.lastFailure = SyncFailure(SyncFailureKind::authRejected, SyncPhase::authenticating, "no");
  const SyncIdle stored = SyncIdle::fromState(SyncState(f));
  EXPECT_EQ(stored.at, at);  // no attempt time: the sync time
  EXPECT_EQ(stored.warnings, 0);
  EXPECT_EQ(stored.failure, f.lastFailure);
}

// The loader captures the rig by address, so a rig has to be declared before the tracker that uses
// it and so outlive it.
struct TrackerRig {
  testing::VirtualTime time;
  FakeSyncEngine engine;
  std::optional<Completer<>> gate;  // when set, loads wait for it
  SyncState stored = SyncState::neverSynced();
  int loads = 0;
  ServerSyncStatusTracker::StateLoader loader() {
    return [this](qint64) -> QCoro::Task<SyncState> {
      // Counted before the wait, so a load that is still held at the gate is included.
      ++loads;
      if (gate) {
        QCoro::Task<> wait = gate->task();
        co_await wait;
      }
      // A copy is taken after the wait, so a late load returns what is stored by then, and the
      // member stays whole for the next load.
      SyncState copy = stored;
      co_return copy;
    };
  }
};

// Sets the attempt time and leaves the sync time empty, the opposite of the stored state in the
// SyncIdle test.
SyncState failedState(const QDateTime& at) {
  SyncState::Fields f;
  f.lastSyncOk = false;
  f.lastAttemptAt = at;
  f.lastFailure = SyncFailure(SyncFailureKind::connectTimeout, SyncPhase::connecting, "30 s");
  return SyncState(f);
}

TEST(ServerSyncStatusTracker, FollowsBusySetAndEventsAndLoadsTheStoredStateWhileIdle) {
  TrackerRig rig;
  rig.stored = failedState(rig.time.now());
  ServerSyncStatusTracker tracker(5, rig.engine, rig.loader(), rig.time);
  // The load started by the constructor delivers its result here.
  rig.time.flush();
  EXPECT_EQ(std::get<SyncIdle>(tracker.status()), SyncIdle::fromState(rig.stored));

  rig.engine.setBusy({5});
  EXPECT_EQ(tracker.status(), ServerSyncStatus(SyncRunning{}));
  rig.engine.publish(5, SyncTrigger::manual, SyncProgress{SyncPhase::receiving});
  rig.engine.publish(5, SyncTrigger::manual, SyncMessageStored{1, "x"});
  rig.engine.publish(5, SyncTrigger::manual, SyncMessageStored{1, "y"});
  rig.engine.publish(5, SyncTrigger::manual, SyncLog{SyncLogLevel::warning, "w"});
  rig.engine.publish(5, SyncTrigger::manual, SyncLog{SyncLogLevel::info, "not counted"});
  rig.engine.publish(5, SyncTrigger::manual, SyncError{"e", nullptr});
  // An event of another server must not change this tracker's counts.
  rig.engine.publish(6, SyncTrigger::manual, SyncMessageStored{1, "other server"});
  // Two stored messages give the first 2. The second 2 is one warning line plus one error; the
  // info line adds nothing.
  EXPECT_EQ(tracker.status(), ServerSyncStatus(SyncRunning{SyncPhase::receiving, 2, 2}));

  // The completed event alone ends the running status: the busy set still contains server 5 at
  // this point.
  rig.engine.publish(5, SyncTrigger::manual, completedOk(2));
  EXPECT_EQ(std::get<SyncIdle>(tracker.status()).ok, true);
  EXPECT_EQ(std::get<SyncIdle>(tracker.status()).at, rig.time.now());
}

TEST(ServerSyncStatusTracker, ALateStoredStateLoadNeverReplacesANewerStatus) {
  TrackerRig rig;
  // The gate must be set before the tracker is built, because the constructor starts the first
  // load.
  rig.gate = Completer<>();
  rig.stored = failedState(rig.time.now());
  ServerSyncStatusTracker tracker(5, rig.engine, rig.loader(), rig.time);
  rig.engine.setBusy({5});  // an exchange started while the load runs
  // The failed state arrives after the tracker has moved to running. Taking it over would show an
  // idle server in the middle of an exchange.
  rig.gate->complete();
  rig.time.flush();
  EXPECT_EQ(tracker.status(), ServerSyncStatus(SyncRunning{}));

  // Leaving the busy set loads again; this time nothing newer comes first.
  rig.gate.reset();
  rig.engine.setBusy({});
  rig.time.flush();
  EXPECT_EQ(std::get<SyncIdle>(tracker.status()), SyncIdle::fromState(rig.stored));
  // One load from the constructor and one from leaving the busy set. The discarded first load
  // counts too.
  EXPECT_EQ(rig.loads, 2);
  tracker.reload();
  rig.time.flush();
  EXPECT_EQ(rig.loads, 3);
}

TEST(SyncOutcomeReporter, ReloadsRefreshedContentOnceAtTheEndAndReportsWhatTheMemoAllows) {
  FakeSyncEngine engine;
  SyncOutcomeMemo memo;
  int reloads = 0;
  QList<qint64> reported;
  SyncOutcomeReporter reporter(
      engine.events(), memo, [&] { ++reloads; },
      [&](qint64 serverId, const SyncCompleted&) { reported.append(serverId); });
  IncomingMessage message{IncomingMessage::Fields{}};
  engine.publish(1, SyncTrigger::scheduled, SyncMessageRefreshed{message});
  engine.publish(1, SyncTrigger::scheduled, SyncMessageRefreshed{message});
  EXPECT_EQ(reloads, 0);
  // The two refreshed events alone cause the reload, and both together cause one, since the reload
  // waits for the end of the exchange.
  engine.publish(1, SyncTrigger::scheduled, completedOk(0, 0));  // the result counts 0 refreshed
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(reported.isEmpty());  // a clean scheduled exchange is silent
  engine.publish(1, SyncTrigger::scheduled, completedOk());
  EXPECT_EQ(reloads, 1);  // the set was emptied
  // No refreshed event came for server 2, so the 3 in the result is what triggers this reload. The
  // trigger is manual, so the clean outcome is reported as well.
  engine.publish(2, SyncTrigger::manual, completedOk(0, 3));
  EXPECT_EQ(reloads, 2);
  const auto refused =
      failedWith(SyncFailureKind::connectionRefused, SyncPhase::connecting, "refused");
  engine.publish(1, SyncTrigger::scheduled, refused);
  engine.publish(1, SyncTrigger::scheduled, refused);
  // Server 2 comes from the manual run. Server 1 appears once although it was refused twice,
  // because the memo silences the repeat.
  EXPECT_EQ(reported, (QList<qint64>{2, 1}));
}

}  // namespace
}  // namespace lw
