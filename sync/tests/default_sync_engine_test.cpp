// The engine's lanes in virtual time: merging of requests, the busy set, back-pressure, the one
// SyncCompleted of every way a session ends, the saved state, the serialised consumer and dispose.
#include <gtest/gtest.h>

#include "db/sql_connection.h"
#include "sync/consumer_failure.h"
#include "sync/tests/sync_test_fixtures.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

namespace lw::sync_test {
namespace {

SyncTarget target(qint64 id, const char* name, GroupKind kind = GroupKind::echo) {
  return SyncTarget{id, QString::fromUtf8(name), kind};
}

// Keeps the order and drops the names, so a comparison checks which groups survived a merge and in
// what order, not whose name was kept.
QList<qint64> ids(const QList<SyncTarget>& targets) {
  QList<qint64> out;
  for (const auto& t : targets) out.append(t.groupId);
  return out;
}

// A good result without errors or failure. Its data is what the engine stores as the transport
// data after a successful session, so tests pass distinct values to tell it from checkpoints.
SyncResult okResult(Json data = Json::object()) {
  return SyncResult{true, 3, 0, {}, std::nullopt, std::move(data)};
}

// Wraps the delay in a task so that it can serve as the consumer's work. The timers are held by
// reference and must outlive the task.
QCoro::Task<> sleepFor(TimerService& timers, std::chrono::milliseconds ms) {
  co_await delay(timers, ms);
}

TEST(SyncEngineLanes, TwoEnqueuesInOneTurnRunOneSessionWithTheUnionOfScopes) {
  EngineRig rig;
  rig.enqueue(1, SyncScope{QList<SyncTarget>{target(10, "A"), target(11, "B")}, {target(20, "R")}},
              SyncTrigger::scheduled);
  // The busy set is announced before enqueue returns.
  ASSERT_FALSE(rig.busy.isEmpty());
  EXPECT_EQ(rig.busy.last(), (BusyServers{1}));
  // Sent before the event loop turns, so the first request is still waiting and this one merges
  // into it. Groups 10, 11 and 11, 12 become 10, 11, 12; the refresh lists 20 and 20, 21 become
  // 20, 21.
  rig.enqueue(1,
              SyncScope{QList<SyncTarget>{target(11, "B2"), target(12, "C")},
                        {target(20, "R2"), target(21, "S")}},
              SyncTrigger::manual);
  // The lane starts its session here, not inside enqueue. That gap is what lets requests of the
  // same turn share one session.
  rig.turn();

  ASSERT_EQ(rig.transport->sessions().size(), 1);
  const SyncScope& scope = rig.transport->last()->scope;
  ASSERT_TRUE(scope.targets);
  EXPECT_EQ(ids(*scope.targets), (QList<qint64>{10, 11, 12}));
  EXPECT_EQ(scope.targets->at(1).name, QStringLiteral("B"));  // the first occurrence wins
  EXPECT_EQ(ids(scope.refresh), (QList<qint64>{20, 21}));

  rig.transport->last()->complete();
  rig.turn();
  EXPECT_EQ(rig.seen.back().trigger, SyncTrigger::manual);  // a manual request made it manual
  EXPECT_EQ(rig.busy.last(), BusyServers{});
  // Still one session after the lane went idle: the second request was absorbed and did not run
  // again by itself.
  EXPECT_EQ(rig.transport->sessions().size(), 1);
}

TEST(SyncEngineLanes, MergingFollowsTheTriggerAndScopeRules) {
  using R = DefaultSyncEngine::Request;
  // Manual wins from either side. Without a manual request the pending trigger stays, whatever the
  // incoming one is.
  struct Case {
    const char* name;
    SyncTrigger pending, incoming, merged;
  } cases[] = {
      {"manual joins scheduled", SyncTrigger::scheduled, SyncTrigger::manual, SyncTrigger::manual},
      {"background joins scheduled", SyncTrigger::scheduled, SyncTrigger::background,
       SyncTrigger::scheduled},
      {"scheduled joins background", SyncTrigger::background, SyncTrigger::scheduled,
       SyncTrigger::background},
      {"scheduled joins manual", SyncTrigger::manual, SyncTrigger::scheduled, SyncTrigger::manual},
  };
  for (const Case& c : cases) {
    const R merged = DefaultSyncEngine::coalesce(R{c.pending, {}}, c.incoming, {});
    EXPECT_EQ(merged.trigger, c.merged) << c.name;
  }
  // All groups absorb named targets; refresh lists still merge.
  const R all = DefaultSyncEngine::coalesce(
      R{SyncTrigger::manual, SyncScope{QList<SyncTarget>{target(1, "A")}, {target(5, "X")}}},
      SyncTrigger::manual, SyncScope{std::nullopt, {target(5, "Y"), target(6, "Z")}});
  // No list stands for all groups, so the named target A is dropped rather than narrowing the
  // merged request. Group 5 occurs in both refresh lists and is kept once, giving 5, 6.
  EXPECT_FALSE(all.scope.targets.has_value());
  EXPECT_EQ(ids(all.scope.refresh), (QList<qint64>{5, 6}));
  // An empty list stays a list.
  const R none =
      DefaultSyncEngine::coalesce(R{SyncTrigger::manual, SyncScope{QList<SyncTarget>{}, {}}},
                                  SyncTrigger::manual, SyncScope{QList<SyncTarget>{}, {}});
  // An empty list names no groups while a missing list means all of them, so losing this
  // difference in a merge would widen the request to every group.
  ASSERT_TRUE(none.scope.targets.has_value());
  EXPECT_TRUE(none.scope.targets->isEmpty());
}

TEST(SyncEngineLanes, ARequestDuringASessionRunsOnceAfterItAndLanesRunSideBySide) {
  EngineRig rig;
  rig.enqueue(1);
  rig.enqueue(2);
  rig.turn();
  ASSERT_EQ(rig.transport->sessions().size(), 2);  // one per server, concurrently
  // Both requests arrive while server 1's session runs. They merge into one waiting request, so
  // its lane runs one more session, not two.
  rig.enqueue(1, {}, SyncTrigger::scheduled);
  rig.enqueue(1, {}, SyncTrigger::background);
  EXPECT_EQ(rig.busy.last(), (BusyServers{1, 2}));
  rig.transport->sessions()[0]->complete();
  rig.turn();
  // Two first sessions plus the one follow-up of server 1. Server 2's session is still open, so
  // one lane moves on without waiting for the other.
  ASSERT_EQ(rig.transport->sessions().size(), 3);
  EXPECT_EQ(rig.transport->sessions()[2]->config.id(), 1);
  rig.transport->sessions()[1]->complete();
  rig.transport->sessions()[2]->complete();
  rig.turn();
  EXPECT_EQ(rig.transport->sessions().size(), 3);
  EXPECT_EQ(rig.busy.last(), BusyServers{});
  EXPECT_EQ(rig.seenOf<SyncCompleted>().size(), 3u);
}

TEST(SyncEngineBackPressure, PausesAtTheSixteenthQueuedEventAndResumesWhenATakeLeavesEight) {
  EngineRig rig;
  // The consumer needs one virtual second for each event, so every 1000 ms step below is exactly
  // one take from the queue.
  rig.behave = [&](const SyncEvent&) { return sleepFor(rig.vt, 1000ms); };
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  ASSERT_TRUE(session);
  int pushed = 0;
  // A source that honours the pause.
  auto pump = [&] {
    // The limit of 40 ends the loop even if the engine were to stop pausing the stream, so the
    // test would fail on its trace instead of hanging.
    while (!session->paused() && pushed < 40) {
      session->add(
          SyncLog{SyncLogLevel::info, QStringLiteral("line ") + QString::number(++pushed)});
    }
  };
  QStringList trace;
  auto note = [&](int second) {
    trace.append(QStringLiteral("t=%1 pushed=%2 paused=%3 pauses=%4 resumes=%5")
                     .arg(QString::number(second), QString::number(pushed),
                          session->paused() ? QStringLiteral("yes") : QStringLiteral("no"),
                          QString::number(session->pauses), QString::number(session->resumes)));
  };
  // No turn of the event loop is needed: the first event goes to the consumer during the pump and
  // the next 16 queue up, hence 17 pushed at t=0.
  pump();
  note(0);
  for (int second = 1; second <= 9; ++second) {
    rig.vt.advance(1000ms);
    // Refills at once after each take. It adds nothing while the stream is paused; at t=8 it adds
    // 8 events, 17 + 8 = 25, before the second pause.
    pump();
    note(second);
  }
  // One event is with the consumer and 16 wait; each second the consumer takes one more. The
  // 8th take leaves 8 queued and resumes the stream, which fills up to 16 again.
  EXPECT_EQ(trace, (QStringList{
                       "t=0 pushed=17 paused=yes pauses=1 resumes=0",
                       "t=1 pushed=17 paused=yes pauses=1 resumes=0",
                       "t=2 pushed=17 paused=yes pauses=1 resumes=0",
                       "t=3 pushed=17 paused=yes pauses=1 resumes=0",
                       "t=4 pushed=17 paused=yes pauses=1 resumes=0",
                       "t=5 pushed=17 paused=yes pauses=1 resumes=0",
                       "t=6 pushed=17 paused=yes pauses=1 resumes=0",
                       "t=7 pushed=17 paused=yes pauses=1 resumes=0",
                       "t=8 pushed=25 paused=yes pauses=2 resumes=1",
                       "t=9 pushed=25 paused=yes pauses=2 resumes=1",
                   }));
  // Consumer calls did not overlap, even though the queue was full most of the time.
  EXPECT_EQ(rig.maxRunning, 1);
}

// ---- Every way a session ends ----------------------------------------------------------------

enum class Saved { nothing, failure, success };

// One way for a session to end. The loop below runs arrange before the request, act once the lane
// has had its turn, and then compares what screens, consumer and state store got.
struct Ending {
  const char* name;
  // May be left empty; the loop checks for that.
  std::function<void(EngineRig&)> arrange;
  // Called without a check, so a row with nothing to do still needs an empty lambda here.
  std::function<void(EngineRig&)> act;
  // The kind and the detail are compared only when ok is false. In the rows that end well they are
  // fillers.
  SyncFailureKind kind;
  QString detail;
  Saved saved;
  // The SyncError lines the screens see.
  QStringList screenErrors;
  // Defaults to a failed session, so only the rows that end well have to name it.
  bool ok = false;
};

// Wraps the failure of a named step, as the consumer chain does when its tosser fails. The step's
// name and the inner message both show up in the session's detail, "tosser: disk full".
QCoro::Task<> throwFatal() {
  throw FatalConsumerFailure(ConsumerStepFailure(
      QStringLiteral("tosser"), std::make_exception_ptr(StateError(QStringLiteral("disk full")))));
  // Not reached, but it makes the function a coroutine: the exception is stored in the task and
  // surfaces where the engine awaits it, not at the call.
  co_return;
}
// An exception of an ordinary type. The engine reports it and carries on with the session, in
// contrast to the fatal one above.
QCoro::Task<> throwOther() {
  throw StateError(QStringLiteral("collector broke"));
  co_return;
}
// A task that is already finished, for the events a test's consumer has no interest in.
QCoro::Task<> nothing() {
  co_return;
}

TEST(SyncEngineEndings, EveryWayASessionEndsGivesExactlyOneSyncCompleted) {
  // Looks the session up when called, because none exists yet while the table is being built.
  auto stream = [](EngineRig& r) { return r.transport->last(); };
  const std::vector<Ending> endings = {
      {"missing server",
       [](EngineRig& r) { r.servers.rows.clear(); },
       [](EngineRig&) {},
       SyncFailureKind::other,
       "server no longer exists",
       Saved::nothing,
       {}},
      {"load failure",
       [](EngineRig& r) { r.states.loadFails = QStringLiteral("state gone"); },
       [](EngineRig&) {},
       SyncFailureKind::other,
       "sync session failed: state gone",
       Saved::nothing,
       {"sync session failed: state gone"}},
      {"load time-out",
       [](EngineRig& r) { r.servers.stallGet = Completer<>(); },
       [](EngineRig& r) { r.vt.advance(480s); },
       SyncFailureKind::other,
       "sync session failed: Timed out after 480000 ms",
       Saved::nothing,
       {"sync session failed: Timed out after 480000 ms"}},
      {"factory failure",
       [](EngineRig& r) {
         // Unlike the two load rows before it, a failure at this point is recorded in the server's
         // state as an attempt.
         r.factory = [](const ServerConfig&) -> std::shared_ptr<MailTransport> {
           throw StateError(QStringLiteral("no transport"));
         };
       },
       [](EngineRig&) {},
       SyncFailureKind::other,
       "sync session failed: no transport",
       Saved::failure,
       {"sync session failed: no transport"}},
      {"stream error",
       {},
       [=](EngineRig& r) {
         // The error is followed by the end of the stream. The session must complete once and keep
         // the error as its reason, not "session ended abnormally".
         stream(r)->sink.addError(std::make_exception_ptr(StateError(QStringLiteral("reset"))));
         stream(r)->close();
       },
       SyncFailureKind::other,
       "transport stream error: reset",
       Saved::failure,
       {"transport stream error: reset"}},
      {"end without completion",
       {},
       [=](EngineRig& r) {
         stream(r)->add(SyncProgress{SyncPhase::receiving});
         stream(r)->close();
       },
       SyncFailureKind::other,
       "session ended abnormally",
       Saved::failure,
       {}},
      {"8 minutes without activity",
       {},
       [=](EngineRig& r) {
         stream(r)->add(SyncProgress{SyncPhase::handshake});
         // One second short of the 480 s limit. The next event starts the count again, so another
         // 479 s still do not end the session, and the one second after that does.
         r.vt.advance(479s);
         stream(r)->add(SyncProgress{SyncPhase::authenticating});
         r.vt.advance(479s);  // the silence restarts with every event
         EXPECT_EQ(r.seenOf<SyncCompleted>().size(), 0u);
         r.vt.advance(1s);
       },
       SyncFailureKind::protocolTimeout,
       "transport idle for 8 min",
       Saved::failure,
       {"no transport activity for 8 min — session abandoned"}},
      {"consumer stall",
       [](EngineRig& r) {
         r.stallGate = std::make_shared<Completer<>>();
         // The lambda takes its own shared pointer, so the gate lives as long as the behaviour
         // that waits on it.
         auto gate = r.stallGate;
         r.behave = [gate](const SyncEvent& e) {
           return std::holds_alternative<SyncProgress>(e) ? waitFor(*gate) : nothing();
         };
       },
       [=](EngineRig& r) {
         stream(r)->add(SyncProgress{SyncPhase::receiving});
         // Queued behind the stalled call. It cannot be handled until the gate opens, because the
         // consumer works on one event at a time.
         stream(r)->add(SyncLog{SyncLogLevel::info, QStringLiteral("after the stall")});
         r.vt.advance(480s);
         // The completion waits behind the stalled call; the lane stays busy.
         EXPECT_EQ(r.consumedOf<SyncCompleted>().size(), 0u);
         EXPECT_EQ(r.busy.last(), BusyServers{1});
         EXPECT_EQ(r.maxRunning, 1);
         // Opens the gate, so the stalled call returns and the completion waiting behind it can
         // reach the consumer and then the screens.
         r.stallGate->complete();
         r.turn();
       },
       SyncFailureKind::cancelled,
       "cancelled",
       Saved::failure,
       {"event consumer stalled for 8 min — winding the session down"}},
      {"fatal consumer",
       [](EngineRig& r) {
         r.behave = [](const SyncEvent& e) {
           return std::holds_alternative<SyncProgress>(e) ? throwFatal() : nothing();
         };
       },
       [=](EngineRig& r) {
         stream(r)->add(SyncProgress{SyncPhase::receiving});
         // Arrives after the fatal failure. It must not be kept: the saved state is checked below
         // to still have empty transport data.
         stream(r)->add(SyncCheckpoint{Json{{"late", true}}});
       },
       SyncFailureKind::storage,
       "mail storage failed: tosser: disk full",
       Saved::failure,
       {"mail storage failed — aborting session: tosser: disk full"}},
      {"other consumer error",
       [](EngineRig& r) {
         r.behave = [](const SyncEvent& e) {
           return std::holds_alternative<SyncProgress>(e) ? throwOther() : nothing();
         };
       },
       [=](EngineRig& r) {
         stream(r)->add(SyncProgress{SyncPhase::receiving});
         // The step's error has been reported by then, but the transport's good result stands and
         // is saved as a success.
         stream(r)->complete(okResult());
       },
       SyncFailureKind::other,
       "",
       Saved::success,
       {"event consumer failed: collector broke"},
       true},
      {"save failure",
       [](EngineRig& r) { r.states.saveFails = QStringLiteral("read-only"); },
       [=](EngineRig& r) { stream(r)->complete(okResult()); },
       SyncFailureKind::other,
       "",
       Saved::nothing,
       {"failed to save sync state: read-only"},
       true},
      {"cancel",
       {},
       [=](EngineRig& r) {
         stream(r)->add(SyncProgress{SyncPhase::sending});
         EXPECT_TRUE(EngineRig::settles(r.engine->cancel(1)));
         // The transport has been told to stop before cancel returns; the session's completion
         // follows in a later turn.
         EXPECT_TRUE(stream(r)->cancelled);
         r.turn();
       },
       SyncFailureKind::cancelled,
       "cancelled",
       Saved::failure,
       {}},
  };

  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    EngineRig rig;
    // Has to come before the request, since the faults it plants strike while the lane loads the
    // server and its state or makes the transport.
    if (ending.arrange) ending.arrange(rig);
    rig.enqueue(1);
    rig.turn();
    ending.act(rig);
    rig.turn();

    // The screens and the consumer are counted separately: each must hear of the end exactly once,
    // and both must see the same failure.
    const auto screens = rig.seenOf<SyncCompleted>();
    const auto consumers = rig.consumedOf<SyncCompleted>();
    ASSERT_EQ(screens.size(), 1u);
    ASSERT_EQ(consumers.size(), 1u);
    const SyncResult& result = screens[0].result;
    EXPECT_EQ(result.ok, ending.ok);
    if (!ending.ok) {
      ASSERT_TRUE(result.failure);
      EXPECT_EQ(result.failure->kind(), ending.kind);
      EXPECT_EQ(result.failure->detail(), ending.detail);
      EXPECT_EQ(result.errors, QStringList{ending.detail});
      EXPECT_FALSE(consumers[0].result.ok);
      EXPECT_EQ(consumers[0].result.failure, result.failure);
    }
    // Compares the whole list, so it also shows which failures stay quiet: a missing server, an
    // abnormal end and a cancel give a failed result without an error line.
    EXPECT_EQ(rig.seenErrors(), ending.screenErrors);
    EXPECT_EQ(rig.busy.last(), BusyServers{});
    switch (ending.saved) {
      case Saved::nothing:
        EXPECT_TRUE(rig.states.saves.isEmpty());
        break;
      case Saved::failure: {
        ASSERT_EQ(rig.states.saves, QList<qint64>{1});
        const SyncState& s = rig.states.stored.value(1, SyncState::neverSynced());
        EXPECT_EQ(s.lastSyncOk(), false);
        ASSERT_TRUE(s.lastFailure());
        EXPECT_EQ(s.lastFailure()->kind(), ending.kind);
        EXPECT_EQ(s.lastFailure()->detail(), ending.detail);
        // A failed session counts as an attempt but not as a sync, so the time of the last sync
        // stays unset.
        EXPECT_FALSE(s.lastSyncAt());
        EXPECT_TRUE(s.lastAttemptAt());
        EXPECT_EQ(s.transportData(), Json::object());  // no checkpoint: the old data
        EXPECT_FALSE(s.lastWarningCount());            // warnings count only for a good result
        break;
      }
      case Saved::success: {
        // One save is enough here: these sessions sent no checkpoint, so the state is written just
        // once, after the result.
        ASSERT_EQ(rig.states.saves, QList<qint64>{1});
        const SyncState& s = rig.states.stored.value(1, SyncState::neverSynced());
        EXPECT_EQ(s.lastSyncOk(), true);
        EXPECT_FALSE(s.lastFailure());
        EXPECT_TRUE(s.lastSuccessAt());
        break;
      }
    }
  }
}

TEST(SyncEngineEndings, EventsAfterTheCompletionReachNobody) {
  EngineRig rig;
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  session->complete(okResult());
  session->add(SyncLog{SyncLogLevel::warning, QStringLiteral("late line")});
  session->close();
  rig.turn();
  EXPECT_EQ(rig.consumed, (QStringList{"1:SyncCompleted"}));
  EXPECT_EQ(rig.seen.size(), 1u);
  // Either way of letting go of the stream will do: stopping the transport or ending the
  // subscription to its events.
  EXPECT_TRUE(session->cancelled || session->sink.isCancelled());
}

TEST(SyncEngineState, ASuccessfulSessionSavesItsWarningsAndTheUntrustedEchoWarning) {
  EngineRig rig;
  rig.states.stored.insert(1, SyncState(SyncState::Fields{.transportData = Json{{"old", 1}}}));
  // Virtual time stands still until the 2 s step below, so this is also the moment the session
  // starts.
  const QDateTime started = rig.vt.now();
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  // This login leads the engine to add a warning of its own when the session completes.
  session->add(SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::plain, true, false}});
  session->add(SyncLog{SyncLogLevel::warning, QStringLiteral("first")});
  session->add(SyncError{QStringLiteral("second"), nullptr});
  session->add(SyncLog{SyncLogLevel::info, QStringLiteral("not a warning")});
  // Separates the start from the end: the times of the sync and of the attempt are the start, the
  // time of the success is 2 s later.
  rig.vt.advance(2s);
  session->complete(okResult(Json{{"new", 2}}));
  rig.turn();

  const auto completed = rig.seenOf<SyncCompleted>();
  ASSERT_EQ(completed.size(), 1u);
  // One warning line, one SyncError and the engine's own warning make three; the info line does
  // not count. The first to arrive is the one kept as text.
  EXPECT_EQ(completed[0].warningCount, 3);
  EXPECT_EQ(completed[0].firstWarning, QStringLiteral("first"));
  EXPECT_EQ(rig.consumedOf<SyncCompleted>()[0].warningCount, 3);
  const SyncState& s = rig.states.stored.value(1, SyncState::neverSynced());
  EXPECT_EQ(s.lastWarningCount(), 3);
  EXPECT_EQ(s.lastWarning(), QStringLiteral("first"));
  EXPECT_EQ(s.lastAuth(), AuthMechanism::plain);
  EXPECT_EQ(s.lastSyncAt(), started);
  EXPECT_EQ(s.lastAttemptAt(), started);
  EXPECT_EQ(s.lastSuccessAt(), rig.vt.now());
  EXPECT_EQ(s.transportData(), (Json{{"new", 2}}));
  // The third warning is the engine's own, added at the completion.
  EXPECT_EQ(rig.seenOf<SyncLog>().size(), 2u);
}

TEST(SyncEngineState, AFailedSessionKeepsNoCheckpointTheConsumerStillHolds) {
  // The consumer holds v2 (as the tosser does until the messages before it are stored), releases
  // it while handling v3, and holds v4 for good; v5 comes after v4.
  EngineRig rig;
  std::optional<CheckpointData> second;
  rig.behave = [&second](const SyncEvent& e) -> QCoro::Task<> {
    if (const auto* c = std::get_if<SyncCheckpoint>(&e)) {
      const int v = c->transportData.get().value("v", 0);
      if (v == 2 || v == 4) c->transportData.hold();
      // The copy shares the hold with the original, so releasing it later also frees the
      // checkpoint the engine has.
      if (v == 2) second = c->transportData;
      if (v == 3 && second) second->release();
    }
    co_return;
  };
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  for (int v = 1; v <= 5; ++v) session->add(SyncCheckpoint{Json{{"v", v}}});
  session->complete(
      SyncResult{false, 0, 0, {QStringLiteral("boom")}, std::nullopt, Json{{"v", 99}}});
  rig.turn();
  // v1 counts until v3 arrives, v2 is freed during v3 and v3 itself is not held, so v3 is the
  // newest usable one. v4 stays held and also blocks v5 behind it. The 99 belongs to a failed
  // result and is ignored.
  EXPECT_EQ(rig.states.stored.value(1, SyncState::neverSynced()).transportData(), (Json{{"v", 3}}));
}

TEST(SyncEngineState, AFailedSessionKeepsTheLastCheckpointNotItsResultData) {
  EngineRig rig;
  // Gives the old state a success, a login method and data, to show which of them outlive a failed
  // session.
  rig.states.stored.insert(1, SyncState(SyncState::Fields{.lastSyncOk = true,
                                                          .lastAuth = AuthMechanism::cramMd5,
                                                          .transportData = Json{{"v", 0}}}));
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  session->add(SyncCheckpoint{Json{{"v", 1}}});
  session->add(SyncCheckpoint{Json{{"v", 2}}});
  session->add(SyncLog{SyncLogLevel::error, QStringLiteral("lost the folder")});
  SyncResult failed{false,
                    0,
                    0,
                    {QStringLiteral("boom")},
                    SyncFailure(SyncFailureKind::connectionClosed, SyncPhase::receiving,
                                QStringLiteral("closed")),
                    Json{{"v", 99}}};
  session->complete(failed);
  rig.turn();
  const SyncState& s = rig.states.stored.value(1, SyncState::neverSynced());
  // The newest checkpoint replaces the old v0; the result's 99 would claim progress that a failed
  // session did not make.
  EXPECT_EQ(s.transportData(), (Json{{"v", 2}}));
  // A failure supplied by the transport keeps its own kind instead of being turned into a general
  // one.
  EXPECT_EQ(s.lastFailure()->kind(), SyncFailureKind::connectionClosed);
  // No session was established this time, so the login method of the earlier session stays.
  EXPECT_EQ(s.lastAuth(), AuthMechanism::cramMd5);
  EXPECT_FALSE(s.lastWarningCount());  // warnings count only for a good result
  EXPECT_FALSE(s.lastWarning());
  EXPECT_EQ(rig.seenOf<SyncCompleted>()[0].warningCount, 0);
}

// A process killed mid-session must not lose what it stored: the kept checkpoints are saved while
// the session runs (the first at once, the next after the save interval without events, a held
// one never, a released one, whose batch was stored, with the next event). A wait cut short by
// the save interval is no failure.
TEST(SyncEngineState, KeptCheckpointsAreSavedBeforeTheSessionEnds) {
  // Declared before the rig, so it is in place for the rig's whole life and outlasts it.
  testing::UncaughtCapture uncaught;
  EngineRig rig;
  std::optional<CheckpointData> held;
  // Holds v3 and keeps a copy, so that the test can release it later at a moment of its choosing.
  rig.behave = [&held](const SyncEvent& e) -> QCoro::Task<> {
    if (const auto* c = std::get_if<SyncCheckpoint>(&e); c && c->transportData.get()["v"] == 3) {
      c->transportData.hold();
      held = c->transportData;
    }
    co_return;
  };
  const auto saved = [&rig] {
    return rig.states.stored.value(1, SyncState::neverSynced()).transportData();
  };
  const auto note = [] { return SyncLog{SyncLogLevel::info, QStringLiteral("note")}; };
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  session->add(SyncCheckpoint{Json{{"v", 1}}});
  rig.turn();
  EXPECT_EQ(saved(), (Json{{"v", 1}}));
  session->add(SyncCheckpoint{Json{{"v", 2}}});
  rig.turn();
  // v2 comes within the save interval after v1 was written, so it has to wait.
  EXPECT_EQ(saved(), (Json{{"v", 1}}));
  // No event arrives in this time: the end of the interval alone must bring the save of v2.
  rig.vt.advance(DefaultSyncEngine::checkpointSaveInterval);
  rig.turn();
  EXPECT_EQ(saved(), (Json{{"v", 2}}));
  session->add(SyncCheckpoint{Json{{"v", 3}}});
  session->add(note());
  rig.turn();
  // Two whole intervals pass and an event has followed v3, yet v2 stays the saved one, because v3
  // is still held.
  rig.vt.advance(DefaultSyncEngine::checkpointSaveInterval * 2);
  rig.turn();
  EXPECT_EQ(saved(), (Json{{"v", 2}}));
  ASSERT_TRUE(held);
  held->release();
  // The release does not save anything by itself; this event makes the engine look again and write
  // v3.
  session->add(note());
  rig.turn();
  EXPECT_EQ(saved(), (Json{{"v", 3}}));
  // Every save so far happened in the middle of the session, which is what a killed process would
  // find.
  EXPECT_EQ(rig.seenOf<SyncCompleted>().size(), 0u);
  EXPECT_TRUE(uncaught.errors().isEmpty()) << uncaught.errors().join(" | ").toStdString();
}

// A checkpoint's save does not hold the session up: the next events reach the consumer while
// it is written, and the session's SyncCompleted only once it has ended (its outcome counts).
TEST(SyncEngineState, EventsGoOnWhileACheckpointIsSavedAndTheCompletionWaitsForTheSave) {
  EngineRig rig;
  // Every save now waits on this gate, so the first checkpoint's write stays open while the rest
  // of the session arrives.
  rig.states.stallSave.emplace();
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  session->add(SyncCheckpoint{Json{{"v", 1}}});
  session->add(SyncLog{SyncLogLevel::info, QStringLiteral("note")});
  session->add(SyncCheckpoint{Json{{"v", 2}}});
  session->complete(okResult(Json{{"v", 3}}));
  rig.turn();
  EXPECT_EQ(rig.consumed, (QStringList{"1:SyncCheckpoint", "1:SyncLog", "1:SyncCheckpoint"}));
  EXPECT_TRUE(rig.states.saves.isEmpty());
  // Takes the gate out before opening it, so that the final save, which comes next, does not wait
  // as well.
  Completer<> gate = *std::exchange(rig.states.stallSave, std::nullopt);
  gate.complete();
  rig.turn();
  EXPECT_EQ(rig.consumed,
            (QStringList{"1:SyncCheckpoint", "1:SyncLog", "1:SyncCheckpoint", "1:SyncCompleted"}));
  // The checkpoint's save, then the state after the session.
  EXPECT_EQ(rig.states.saves, (QList<qint64>{1, 1}));
  // v2 has no save of its own among the two: it came while v1 was being written, and the result's
  // v3 then replaced it.
  EXPECT_EQ(rig.states.stored.value(1, SyncState::neverSynced()).transportData(), (Json{{"v", 3}}));
  ASSERT_EQ(rig.seenOf<SyncCompleted>().size(), 1u);
  EXPECT_TRUE(rig.seenOf<SyncCompleted>().front().result.ok);
}

// SQLite's own failure of a database that has no room left: a file capped at a few pages.
std::exception_ptr diskFullFailure() {
  SqlConnection db(QStringLiteral(":memory:"));
  // Two pages are hardly more than the schema and an empty table, so the blobs inserted below soon
  // run out of room.
  db.executeScript(QStringLiteral("PRAGMA max_page_count = 2; CREATE TABLE t(x BLOB)"));
  try {
    // Bounded, so that a cap without effect ends in the reported failure below and not in an
    // endless loop.
    for (int i = 0; i < 100; ++i)
      db.execute(QStringLiteral("INSERT INTO t VALUES(zeroblob(4096))"));
  } catch (...) {
    // The pointer keeps the exception alive after the handler ends and the database is closed.
    return std::current_exception();
  }
  ADD_FAILURE() << "the capped database never filled";
  return nullptr;
}

// A full disk while the session runs: its checkpoints cannot be saved, so the exchange fails
// with that reason instead of reporting success, and nothing claims it was saved.
TEST(SyncEngineState, AStateThatCannotBeSavedOnAFullDiskFailsTheSessionNamingTheDisk) {
  EngineRig rig;
  rig.states.stored.insert(1, SyncState(SyncState::Fields{.transportData = Json{{"old", 1}}}));
  // A real exception from SQLite rather than a made-up text, since the expected message names the
  // full disk and ends with SQLite's own words.
  rig.states.saveError = diskFullFailure();
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  // Sets the phase that the failure must report later, since failing to save has no phase of its
  // own.
  session->add(SyncProgress{SyncPhase::receiving});
  session->add(SyncCheckpoint{Json{{"v", 1}}});
  rig.turn();
  // The transport claims success after the checkpoint's save has failed; the engine has to turn
  // this into a failed completion.
  session->complete(okResult(Json{{"v", 2}}));
  rig.turn();

  const QString reason = QStringLiteral(
      "failed to save sync state: the disk that holds the mail database is full (database or "
      "disk is full)");
  const auto completed = rig.seenOf<SyncCompleted>();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_FALSE(completed[0].result.ok);
  // One error only, although more than one save was due in this session.
  EXPECT_EQ(completed[0].result.errors, QStringList{reason});
  ASSERT_TRUE(completed[0].result.failure);
  EXPECT_EQ(completed[0].result.failure->kind(), SyncFailureKind::storage);
  EXPECT_EQ(completed[0].result.failure->phase(), SyncPhase::receiving);
  EXPECT_EQ(completed[0].result.failure->detail(), reason);
  EXPECT_FALSE(rig.consumedOf<SyncCompleted>()[0].result.ok) << "the consumer sees it too";
  // The old data is untouched, so the next session starts from what was really stored.
  EXPECT_EQ(rig.states.stored.value(1, SyncState::neverSynced()).transportData(),
            (Json{{"old", 1}}));
}

// A failed save of the state is superseded by a later one that succeeds (it records the newer
// checkpoint, which holds what the failed one held): the exchange then completes. A failure after
// the last successful save still fails it, naming the first failure since that save.
TEST(SyncEngineState, ALaterSuccessfulSaveSupersedesAFailedOneButNotTheOtherWayRound) {
  struct Case {
    const char* name;
    QList<std::optional<QString>> saves;  // the failure of each checkpoint's save, in order
    std::optional<QString> failure;       // the completion's one error, none when it is ok
  };
  const QString readOnly = QStringLiteral("read-only");
  const QString gone = QStringLiteral("disk gone");
  const Case cases[] = {
      {"fails, then saved", {readOnly, std::nullopt}, std::nullopt},
      {"fails twice, then saved", {readOnly, gone, std::nullopt}, std::nullopt},
      {"saved, then fails", {std::nullopt, readOnly}, "failed to save sync state: read-only"},
      {"fails, saved, fails again",
       {readOnly, std::nullopt, gone},
       "failed to save sync state: disk gone"},
      {"fails twice", {readOnly, gone}, "failed to save sync state: read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.enqueue(1);
    rig.turn();
    auto session = rig.transport->last();
    session->add(SyncProgress{SyncPhase::receiving});
    int saved = 0;
    for (int i = 0; i < c.saves.size(); ++i) {
      // Set before the checkpoint is added, because its save is tried within the same turn.
      rig.states.saveFails = c.saves[i];
      session->add(SyncCheckpoint{Json{{"v", i + 1}}});
      rig.turn();
      // The store lists only saves that worked, so failed ones leave the count as it is.
      if (!c.saves[i]) ++saved;
      ASSERT_EQ(rig.states.saves.size(), saved) << "checkpoint " << i + 1 << " was saved at once";
      // Lets the save interval pass, so that the next checkpoint is tried at once and each one
      // gets its own outcome.
      rig.vt.advance(1s);
      rig.turn();
    }
    // The last save of the state works again in every case, so a failed completion can come only
    // from the checkpoints' saves.
    rig.states.saveFails.reset();
    session->complete(okResult(Json{{"v", 9}}));
    rig.turn();

    const auto completed = rig.seenOf<SyncCompleted>();
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].result.ok, !c.failure);
    if (c.failure) {
      // In "fails, saved, fails again" the success in the middle clears "read-only", which leaves
      // "disk gone" as the first failure since. In "fails twice" nothing clears it, so "read-only"
      // is named.
      EXPECT_EQ(completed[0].result.errors, QStringList{*c.failure});
      ASSERT_TRUE(completed[0].result.failure);
      EXPECT_EQ(completed[0].result.failure->kind(), SyncFailureKind::storage);
    } else {
      EXPECT_TRUE(completed[0].result.errors.isEmpty());
    }
    const SyncState& stored = rig.states.stored.value(1, SyncState::neverSynced());
    // The stored state follows the completion: it says failed even though the transport itself
    // reported a good result.
    EXPECT_EQ(stored.lastSyncOk(), !c.failure);
  }
}

TEST(SyncEngineState, CancelWhileTheStateLoadsSavesACancelledAttempt) {
  EngineRig rig;
  Completer<> gate;
  rig.states.stallLoad = gate;
  rig.enqueue(1);
  rig.turn();
  rig.vt.advance(10s);
  // The cancel settles while the load is still blocked; it does not wait for the load to finish.
  EXPECT_TRUE(EngineRig::settles(rig.engine->cancel(1)));
  gate.complete();
  rig.turn();
  ASSERT_EQ(rig.seenOf<SyncCompleted>().size(), 1u);
  EXPECT_EQ(rig.seenOf<SyncCompleted>()[0].result.failure->kind(), SyncFailureKind::cancelled);
  // The cancel is noticed once the load returns, before a transport is started.
  EXPECT_TRUE(rig.transport->sessions().isEmpty());
  const SyncState& s = rig.states.stored.value(1, SyncState::neverSynced());
  // The attempt carries the time after the load, 10 s later than the request, not the time at
  // which the server was queued.
  EXPECT_EQ(s.lastAttemptAt(), rig.vt.now());
  EXPECT_EQ(s.lastFailure()->detail(), QStringLiteral("cancelled"));
}

TEST(SyncEngineConsumer, EmittedEventsReachTheScreensButNotTheConsumer) {
  EngineRig rig;
  rig.onEvent = [](const SyncEvent& e, const SyncEmit& emitEvent) {
    if (std::holds_alternative<SyncProgress>(e))
      emitEvent(SyncMessageStored{7, QStringLiteral("Ann")});
  };
  // A server and a trigger other than the usual ones, to show that the emitted event takes over
  // both from its session.
  rig.enqueue(2, {}, SyncTrigger::background);
  rig.turn();
  auto session = rig.transport->last();
  session->add(SyncProgress{SyncPhase::receiving});
  session->complete();
  rig.turn();
  // The progress event, the event emitted while it was handled, and the completion, in that order.
  ASSERT_EQ(rig.seen.size(), 3u);
  EXPECT_EQ(eventName(rig.seen[1].event), std::string("SyncMessageStored"));
  EXPECT_EQ(rig.seen[1].serverId, 2);
  EXPECT_EQ(rig.seen[1].trigger, SyncTrigger::background);
  // The emitted event is missing here. Feeding it back would let a consumer that emits trigger
  // itself.
  EXPECT_EQ(rig.consumed, (QStringList{"2:SyncProgress", "2:SyncCompleted"}));
}

TEST(SyncEngineConsumer, AStalledCallHoldsBackTheNextSessionsFirstEvent) {
  EngineRig rig;
  rig.stallGate = std::make_shared<Completer<>>();
  auto gate = rig.stallGate;
  // Stalls on the completion itself, when the transport has already finished and only the consumer
  // keeps the lane open.
  rig.behave = [gate](const SyncEvent& e) {
    return std::holds_alternative<SyncCompleted>(e) ? waitFor(*gate) : nothing();
  };
  rig.enqueue(1);
  rig.turn();
  rig.transport->last()->complete();
  rig.vt.advance(480s);  // the completion's call stalls past its time-out
  EXPECT_EQ(rig.seenErrors(),
            QStringList{"event consumer stalled for 8 min — winding the session down"});
  // Queued while the lane waits for the stalled call. Starting now would let two sessions of one
  // server reach the consumer at once.
  rig.enqueue(1);
  rig.turn();
  EXPECT_EQ(rig.busy.last(), BusyServers{1});
  EXPECT_EQ(rig.transport->sessions().size(), 1);  // the lane is still settling
  // The old call returns, the first lane run ends, and the waiting request gets its session.
  gate->complete();
  rig.turn();
  ASSERT_EQ(rig.transport->sessions().size(), 2);
  rig.behave = {};
  rig.transport->last()->complete();
  rig.turn();
  EXPECT_EQ(rig.maxRunning, 1);
  EXPECT_EQ(rig.seenOf<SyncCompleted>().size(), 2u);
  EXPECT_EQ(rig.busy.last(), BusyServers{});
}

TEST(SyncEngineDispose, RefusesNewRequestsAndWaitsForTheLanes) {
  EngineRig rig;
  rig.stallGate = std::make_shared<Completer<>>();
  auto gate = rig.stallGate;
  rig.behave = [gate](const SyncEvent& e) {
    return std::holds_alternative<SyncProgress>(e) ? waitFor(*gate) : nothing();
  };
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  session->add(SyncProgress{SyncPhase::receiving});
  // Started without waiting for it, because it cannot finish until the gate is opened further
  // down.
  const auto disposing = EngineRig::start(rig.engine->dispose());
  rig.turn();
  EXPECT_TRUE(session->cancelled);
  EXPECT_FALSE(disposing.done());  // the lane waits for the consumer's call

  // Refused with an error at once, so a caller is not left waiting on a lane that will not run.
  const auto refused = EngineRig::start(rig.engine->enqueue(1));
  EXPECT_TRUE(refused.done());
  EXPECT_EQ(refused.error(), QStringLiteral("SyncEngine is disposed"));

  gate->complete();
  rig.turn();
  EXPECT_TRUE(disposing.done());
  // The session that dispose stopped still gets its one completion, on both sides.
  EXPECT_EQ(rig.seenOf<SyncCompleted>().size(), 1u);
  EXPECT_EQ(rig.consumedOf<SyncCompleted>().size(), 1u);
  // A late listener gets the last snapshot and the end.
  QList<BusyServers> late;
  bool ended = false;
  rig.engine->busyServers().listen([&](const BusyServers& b) { late.append(b); }, {},
                                   [&] { ended = true; });
  // One snapshot, the empty set, and then the end of the stream, both delivered during the call to
  // listen.
  EXPECT_EQ(late, QList<BusyServers>{BusyServers{}});
  EXPECT_TRUE(ended);
}

TEST(SyncEngineLanes, CancelDropsTheQueuedRequestAndStopsTheRunningSession) {
  EngineRig rig;
  EXPECT_TRUE(EngineRig::settles(rig.engine->cancel(9)));  // an unknown server: nothing happens
  rig.enqueue(1);
  rig.turn();
  rig.enqueue(1, {}, SyncTrigger::scheduled);  // waits behind the running session
  // Counted just before the cancel, so that the check after it can tell a new announcement from
  // earlier ones.
  const int notices = int(rig.busy.size());
  EXPECT_TRUE(EngineRig::settles(rig.engine->cancel(1)));
  EXPECT_GT(int(rig.busy.size()), notices);  // announced before cancel returns
  rig.turn();
  EXPECT_TRUE(rig.transport->last()->cancelled);
  // Had the request stayed in the queue, this turn would have started a second session.
  EXPECT_EQ(rig.transport->sessions().size(), 1);  // the queued request is gone
  EXPECT_EQ(rig.busy.last(), BusyServers{});
  // The dropped request gets no completion of its own; the one seen belongs to the running
  // session.
  ASSERT_EQ(rig.seenOf<SyncCompleted>().size(), 1u);
  EXPECT_EQ(rig.seenOf<SyncCompleted>()[0].result.failure->kind(), SyncFailureKind::cancelled);
}

TEST(SyncEngineLanes, EnqueueAllQueuesEveryActiveServerInOrder) {
  EngineRig rig;
  rig.servers.rows = {server(3), server(4, false), server(5)};
  EXPECT_TRUE(EngineRig::settles(rig.engine->enqueueAll()));
  // Server 4 is inactive and left out. The other two are announced before the event loop turns, so
  // no session has to start first.
  EXPECT_EQ(rig.busy.last(), (BusyServers{3, 5}));
  rig.turn();
  ASSERT_EQ(rig.transport->sessions().size(), 2);
  for (const auto& s : rig.transport->sessions()) s->complete();
  rig.turn();
  EXPECT_EQ(rig.busy.last(), BusyServers{});
}

}  // namespace
}  // namespace lw::sync_test
