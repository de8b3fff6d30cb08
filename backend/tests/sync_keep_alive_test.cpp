/*
 * Drives SyncKeepAlive and SyncKeepAliveRunner with a fake engine, a recording platform and
 * virtual time, and checks which calls reach the native service. A busy set that becomes non-empty
 * opens an episode with "begin"; engine events then change the text and the step counts, which go
 * out together as an "update" a second later; an empty busy set sends "end". KeepAliveRig joins
 * the parts: events go in through its engine, calls come out in the platform's list, failures in
 * its error lines. Updates wait for the virtual clock, so a test must advance it before looking
 * for one.
 */
#include <QHash>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/sync/sync_keep_alive.h"
#include "backend/sync/sync_keep_alive_runner.h"
#include "core/runtime/uncaught.h"
#include "sync/tests/fake_sync_engine.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using sync_test::completedOk;
using sync_test::FakeSyncEngine;

// The native service as a test sees it: every call in order, optional failures and stalls, and
// the stop button.
class FakeKeepAlivePlatform final : public KeepAlivePlatform {
 public:
  struct Call {
    QString name;
    QVariantMap map;
  };
  QList<Call> calls;
  // Thrown by every call while set.
  std::function<void()> fail;
  // Every call waits for it while set.
  std::optional<Completer<>> stall;
  StreamController<KeepAliveStopRequest> stops;

  QCoro::Task<> begin(QVariantMap map) override { return record(QStringLiteral("begin"), map); }
  QCoro::Task<> update(QVariantMap map) override { return record(QStringLiteral("update"), map); }
  QCoro::Task<> end(QVariantMap map) override { return record(QStringLiteral("end"), map); }
  EventStream<KeepAliveStopRequest> stopRequests() override { return stops.stream(); }

  QStringList names() const {
    QStringList out;
    for (const Call& c : calls) out.append(c.name);
    return out;
  }
  // Needs at least one call, and the latest must be a begin or an update: an "end" carries just
  // the episode number, so its text would read as empty and its steps as 0 of 0.
  QString lastText() const { return calls.last().map.value("text").toString(); }
  QPair<int, int> lastSteps() const {
    return {calls.last().map.value("completed").toInt(), calls.last().map.value("total").toInt()};
  }

 private:
  // Takes its arguments by value because it is a coroutine: the frame keeps its own copies while
  // the call waits on a stall.
  QCoro::Task<> record(QString name, QVariantMap map) {
    // Listed before the failure or the wait, so names() shows the attempt even when the call
    // throws or is still running. What fail throws is kept in the returned task and surfaces where
    // that task is awaited.
    calls.append({name, map});
    if (fail) fail();
    if (stall) {
      auto waiting = stall->task();  // named for co_await
      co_await waiting;
    }
  }
};

SyncProgress phase(SyncPhase p) {
  SyncProgress progress;
  progress.phase = p;
  return progress;
}

// keepAlive must stay the last member: members are built in declaration order and destroyed in
// reverse, so the clock, the engine, the platform and errors outlive it. Its log callback holds
// this, so a rig must not be copied or moved.
struct KeepAliveRig {
  testing::VirtualTime time;
  std::shared_ptr<FakeSyncEngine> engine = std::make_shared<FakeSyncEngine>();
  std::shared_ptr<FakeKeepAlivePlatform> platform = std::make_shared<FakeKeepAlivePlatform>();
  QStringList errors;
  SyncKeepAlive keepAlive{
      engine,
      []() -> const AppLocalizations& { return lookupAppLocalizations(u"en"_qs); },
      platform,
      [](qint64 id) -> std::optional<QString> {
        // Two ids have names; any other id yields none, which the test with server 3 uses to get a
        // text without a name in front.
        if (id == 1) return u"Uplink"_qs;
        if (id == 2) return u"Hub"_qs;
        return std::nullopt;
      },
      time,
      [this](const QString& line) { errors.append(line); }};

  void event(qint64 id, SyncEvent e, SyncTrigger trigger = SyncTrigger::scheduled) {
    engine->publish(id, trigger, std::move(e));
  }
  void stored(qint64 id, int n) {
    for (int i = 0; i < n; ++i) event(id, SyncMessageStored{10, u"Point"_qs});
  }
  void phases(qint64 id, std::initializer_list<SyncPhase> list) {
    for (SyncPhase p : list) event(id, phase(p));
  }
};

TEST(KeepAliveText, MapTextFormEqualityAndHash) {
  // The fields in order: episode, userInitiated, title, text, completed, total, stopLabel,
  // channelName.
  KeepAliveText t{3,  true,       u"Exchanging mail…"_qs,         u"Receiving…"_qs, 4,
                  13, u"Stop"_qs, u"Mail exchange in progress"_qs};
  const QVariantMap map = t.toMap();
  // QVariantMap keeps its keys sorted, so the expected list is alphabetical and not in field
  // order.
  EXPECT_EQ(map.keys(), (QStringList{"channelName", "completed", "episode", "stopLabel", "text",
                                     "title", "total", "userInitiated"}));
  EXPECT_EQ(map.value("episode").toInt(), 3);
  EXPECT_EQ(map.value("userInitiated").toBool(), true);
  EXPECT_EQ(map.value("completed").toInt(), 4);
  EXPECT_EQ(map.value("total").toInt(), 13);
  EXPECT_EQ(map.value("stopLabel").toString(), "Stop");
  EXPECT_EQ(t.toString(), "KeepAliveText(#3 user, Receiving…, 4/13)");
  KeepAliveText other = t;
  EXPECT_EQ(other, t);
  EXPECT_EQ(qHash(other), qHash(t));
  other.userInitiated = false;
  EXPECT_NE(other, t);
  EXPECT_EQ(other.toString(), "KeepAliveText(#3, Receiving…, 4/13)");
  // Restored first, so that channelName is the single difference. toString() leaves that field
  // out: two texts can print alike and still be unequal.
  other = t;
  other.channelName = u"x"_qs;
  EXPECT_NE(other, t);
}

TEST(SyncKeepAlive, AnEpisodeOfTwoServersThroughEveryPhase) {
  KeepAliveRig rig;
  EXPECT_TRUE(rig.platform->calls.isEmpty());  // the first busy set is empty: no episode

  rig.engine->setBusy({1, 2});
  ASSERT_EQ(rig.platform->names(), QStringList{"begin"});
  const QVariantMap begin = rig.platform->calls[0].map;
  EXPECT_EQ(begin.value("episode").toInt(), 1);
  EXPECT_EQ(begin.value("title").toString(), "Exchanging mail…");
  EXPECT_EQ(begin.value("stopLabel").toString(), "Stop");
  EXPECT_EQ(begin.value("channelName").toString(), "Mail exchange in progress");
  EXPECT_EQ(begin.value("userInitiated").toBool(), false);
  EXPECT_EQ(rig.platform->lastText(), "2 servers");
  EXPECT_EQ(rig.platform->lastSteps(), qMakePair(0, 13));  // 6 steps per server, + 1

  using P = SyncPhase;
  // Seven events, four phases and three stored messages, fall within one second and lead to a
  // single update.
  rig.phases(1, {P::connecting, P::handshake, P::authenticating, P::receiving});
  rig.stored(1, 3);
  rig.time.advance(999ms);
  EXPECT_EQ(rig.platform->calls.size(), 1);  // the first update comes after 1 s
  rig.time.advance(1ms);
  ASSERT_EQ(rig.platform->names(), (QStringList{"begin", "update"}));
  // While two servers run, the text counts them instead of naming a phase, and adds up what was
  // received.
  EXPECT_EQ(rig.platform->lastText(), "2 servers · 3 received");
  // Server 1 is at receiving, which counts as 4 steps; server 2 has sent no event and counts 0.
  // Stored messages raise both numbers, so the result is 7 of 16.
  EXPECT_EQ(rig.platform->lastSteps(), qMakePair(4 + 3, 13 + 3));

  // Server 1 finishes with 3 stored while still reported busy; server 2 is receiving.
  rig.phases(1, {P::sending, P::finishing});
  rig.event(1, completedOk(3));
  rig.phases(2, {P::connecting, P::receiving});
  rig.stored(2, 1);
  rig.time.advance(1s);
  // With server 1 finished, one server is left running, so the text names it with its phase. The
  // received count is that server's own: 1, not 3 + 1.
  EXPECT_EQ(rig.platform->lastText(), "Hub: Receiving… · 1 received");
  // total: 3 stored of the finished server + 12 + 1 stored + 1; completed: 6 + 4 + 3 + 1.
  EXPECT_EQ(rig.platform->lastSteps(), qMakePair(14, 17));

  // Server 1 leaves the busy set: nothing changes in the text, so no update goes out.
  rig.engine->setBusy({2});
  // Server 1 keeps its 6 steps and 3 messages in the counts after it leaves the set. Were they
  // dropped, 14 of 17 would change and an update would follow.
  rig.time.advance(1s);
  EXPECT_EQ(rig.platform->calls.size(), 3);

  rig.phases(2, {P::sending, P::finishing});
  rig.event(2, completedOk(1));
  rig.time.advance(1s);
  EXPECT_EQ(rig.platform->lastText(), "Finishing…");
  // Both servers have all their steps: 6 + 3 and 6 + 1 make 16. The extra 1 in the total stays
  // open until the episode ends.
  EXPECT_EQ(rig.platform->lastSteps(), qMakePair(16, 17));  // never the whole total

  rig.engine->setBusy({});
  ASSERT_EQ(rig.platform->names(), (QStringList{"begin", "update", "update", "update", "end"}));
  EXPECT_EQ(rig.platform->calls.last().map, (QVariantMap{{"episode", 1}}));
  EXPECT_FALSE(rig.keepAlive.episodeActive());
  // The end leaves no timer behind that could send an update for a closed episode.
  EXPECT_EQ(rig.time.pendingTimers(), 0);

  // The next episode has the next number and starts its counts afresh.
  rig.engine->setBusy({2});
  EXPECT_EQ(rig.platform->calls.last().map.value("episode").toInt(), 2);
  EXPECT_EQ(rig.platform->lastText(), "Hub: Connecting…");
  // One server gives 6 + 1 = 7; nothing is carried over from 16 of 17.
  EXPECT_EQ(rig.platform->lastSteps(), qMakePair(0, 7));
  EXPECT_TRUE(rig.errors.isEmpty());
}

TEST(SyncKeepAlive, AManualExchangeMakesTheEpisodeUserInitiated) {
  KeepAliveRig rig;
  rig.engine->setBusy({3});  // a server without a known name
  EXPECT_EQ(rig.platform->lastText(), "Connecting…");
  // The trigger arrives with an event, after "begin" has gone out as not user-initiated, so the
  // change has to travel in the next update.
  rig.event(3, phase(SyncPhase::handshake), SyncTrigger::manual);
  rig.time.advance(1s);
  ASSERT_EQ(rig.platform->calls.size(), 2);
  EXPECT_EQ(rig.platform->calls.last().map.value("userInitiated").toBool(), true);
  ASSERT_TRUE(rig.keepAlive.lastSent());
  // Handshake is the second step, and one server makes a total of 6 + 1.
  EXPECT_EQ(rig.keepAlive.lastSent()->toString(), "KeepAliveText(#1 user, Handshake…, 2/7)");
  // Events that move nothing schedule nothing.
  rig.event(3, SyncLog{SyncLogLevel::info, u"hello"_qs});
  EXPECT_EQ(rig.time.pendingTimers(), 0);
}

TEST(SyncKeepAlive, AStopRequestCancelsTheServersStillRunning) {
  KeepAliveRig rig;
  rig.platform->stops.add({});  // idle: nothing to stop
  EXPECT_TRUE(rig.engine->cancelled.isEmpty());
  rig.engine->setBusy({1, 2});
  rig.event(1, completedOk());  // finished, still reported busy
  rig.platform->stops.add({});
  // Server 1 is left out although the engine still lists it as busy: its completed event counts,
  // not the busy set.
  EXPECT_EQ(rig.engine->cancelled, QList<qint64>{2});
}

TEST(SyncKeepAlive, APlatformFailureIsWrittenOncePerEpisode) {
  KeepAliveRig rig;
  rig.platform->fail = [] { throw KeepAlivePlatformError(u"channel closed"_qs); };
  rig.engine->setBusy({1});
  rig.event(1, phase(SyncPhase::receiving));
  rig.time.advance(1s);
  rig.engine->setBusy({});
  EXPECT_EQ(rig.platform->names(), (QStringList{"begin", "update", "end"}));  // all still tried
  // Three calls failed, but one line was written, and it names the first of them.
  EXPECT_EQ(rig.errors, QStringList{"larkwing: sync keep-alive begin failed: channel closed"});
  rig.engine->setBusy({1});
  // The new episode may report again: its failing "begin" adds the second line.
  EXPECT_EQ(rig.errors.size(), 2);

  // A missing service is silent.
  rig.platform->fail = [] { throw KeepAliveServiceMissingError(u"no plug-in"_qs); };
  rig.engine->setBusy({});
  // The "end" just before belongs to an episode that already has its line, so it would be quiet in
  // any case. This "begin" opens a fresh episode and shows that a missing service writes nothing.
  rig.engine->setBusy({2});
  EXPECT_EQ(rig.errors.size(), 2);

  // Any other failure is recorded as uncaught, and later calls still reach the platform.
  QStringList uncaught;
  UncaughtErrorHandler previous =
      setUncaughtErrorHandler([&uncaught](const QString& where, const QString& what) {
        uncaught.append(where + ": " + what);
      });
  rig.platform->fail = [] { throw StateError(u"bug"_qs); };
  rig.engine->setBusy({});
  rig.platform->fail = nullptr;
  rig.engine->setBusy({1});
  // The handler refers to the local list, so the previous one must be back before that list goes
  // out of scope.
  setUncaughtErrorHandler(previous);
  EXPECT_EQ(uncaught, QStringList{"sync keep-alive end: bug"});
  // The "end" that threw did not break the chain of calls: the next "begin" still arrived.
  EXPECT_EQ(rig.platform->names().last(), "begin");
  EXPECT_EQ(rig.errors.size(), 2);
}

TEST(SyncKeepAlive, PlatformCallsReachThePlatformOneAfterAnother) {
  KeepAliveRig rig;
  rig.platform->stall.emplace();
  // A copy that shares its state with the stalled one: the waiting "begin" can still be released
  // through it after the platform's own is reset.
  Completer<> gate = *rig.platform->stall;
  rig.engine->setBusy({1});
  rig.event(1, phase(SyncPhase::receiving));
  rig.time.advance(1s);  // the update is made while "begin" still runs
  EXPECT_EQ(rig.platform->names(), QStringList{"begin"});
  // Cleared before the release, because "update" starts inside complete() and should find no
  // stall.
  rig.platform->stall.reset();
  gate.complete();
  EXPECT_EQ(rig.platform->names(), (QStringList{"begin", "update"}));
  EXPECT_EQ(rig.platform->lastText(), "Uplink: Receiving…");
}

TEST(SyncKeepAlive, DisposeStopsListeningAndEndsTheEpisode) {
  KeepAliveRig rig;
  rig.engine->setBusy({1});
  rig.event(1, phase(SyncPhase::receiving));  // an update pending
  rig.keepAlive.dispose();
  EXPECT_TRUE(rig.keepAlive.disposed());
  // The pending update is dropped, not sent ahead of the "end".
  EXPECT_EQ(rig.platform->names(), (QStringList{"begin", "end"}));
  EXPECT_EQ(rig.time.pendingTimers(), 0);
  EXPECT_FALSE(rig.engine->hasEventListener());
  // Busy servers, a finished exchange, a stop request and two seconds of time: each would have had
  // an effect before dispose(), and none may add a call or a cancel now.
  rig.engine->setBusy({1, 2});
  rig.event(1, completedOk());
  rig.platform->stops.add({});
  rig.time.advance(2s);
  rig.keepAlive.dispose();  // once
  EXPECT_EQ(rig.platform->names(), (QStringList{"begin", "end"}));
  EXPECT_TRUE(rig.engine->cancelled.isEmpty());
}

// Holds the engine for the runner test below, which changes it by hand; the overridden
// syncEngineProvider watches it, so setting it replaces the engine the runner sees. It starts
// without one.
const NotifierProvider<SettableNotifier<std::shared_ptr<SyncEngine>>> testEngineSlot{
    "testEngineSlot",
    [] { return std::make_unique<SettableNotifier<std::shared_ptr<SyncEngine>>>(); }};

TEST(SyncKeepAliveRunner, MakesNoControllerOnThisDesktop) {
  auto engine = std::make_shared<FakeSyncEngine>();
  // The platform provider is not overridden here, so the runner gets the null it yields on a
  // desktop. It then makes no controller even though an engine is present, and does not listen to
  // that engine.
  ProviderContainer scope({syncEngineProvider.overrideWithValue(engine)});
  EXPECT_EQ(scope.read(keepAlivePlatformProvider), nullptr);
  EXPECT_FALSE(scope.read(backgroundSyncSupportedProvider));
  testing::VirtualTime time;
  SyncKeepAliveRunner runner(scope, &time);
  EXPECT_EQ(runner.controller(), nullptr);
  EXPECT_FALSE(engine->hasEventListener());
}

TEST(SyncKeepAliveRunner, FollowsTheEngineWhereThePlatformHasTheService) {
  auto platform = std::make_shared<FakeKeepAlivePlatform>();
  ProviderContainer scope(
      {syncEngineProvider.overrideWith([](Ref& ref) { return ref.watch(testEngineSlot); }),
       keepAlivePlatformProvider.overrideWithValue(std::shared_ptr<KeepAlivePlatform>(platform))});
  testing::VirtualTime time;
  // Held by pointer so that the test can destroy the runner while the scope and the clock are
  // still alive.
  auto runner = std::make_unique<SyncKeepAliveRunner>(scope, &time);
  EXPECT_EQ(runner->controller(), nullptr);  // no engine yet

  auto first = std::make_shared<FakeSyncEngine>();
  auto& slot = scope.notifier<SettableNotifier<std::shared_ptr<SyncEngine>>>(testEngineSlot);
  slot.set(first);
  ASSERT_NE(runner->controller(), nullptr);
  first->setBusy({4});
  EXPECT_EQ(platform->names(), QStringList{"begin"});
  EXPECT_EQ(platform->lastText(), "Connecting…");  // English unless the settings say otherwise

  auto second = std::make_shared<FakeSyncEngine>();
  slot.set(second);  // the old controller goes (ending its episode), a new one follows
  EXPECT_FALSE(first->hasEventListener());
  EXPECT_EQ(platform->names(), (QStringList{"begin", "end"}));
  second->setBusy({5});
  // Episode numbers belong to a controller, so the new one starts at 1 again although the platform
  // has seen an episode 1 before.
  EXPECT_EQ(platform->calls.last().map.value("episode").toInt(), 1);

  runner.reset();
  EXPECT_FALSE(second->hasEventListener());
  // Server 5 was still busy: destroying the runner closes the open episode instead of leaving the
  // service running.
  EXPECT_EQ(platform->names().last(), "end");
}

}  // namespace
}  // namespace lw
