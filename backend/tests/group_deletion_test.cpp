// Deleting groups: chunks of 20 under leases of their own (a real status database behind a lease
// store that lets an exchange take the lease between chunks), the unsubscribe request before
// the first delete, the per-group housekeeping, and the question and outcome texts.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/groups/group_delete_flow.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "sync/lease_action.h"
#include "sync/lease_guarded_transport.h"
#include "sync/sync_status_db.h"
#include "testing/async_testing.h"
#include "testing/fake_group_repository.h"
#include "testing/recording_compose_service.h"

namespace group_deletion_test {

using lw::Group;
using lw::GroupDeleteReport;
using lw::LaunchTarget;
using lw::testing::runTask;

// Fixes the language, because the tests compare whole sentences with English literals.
const lw::AppLocalizations& en() {
  return lw::lookupAppLocalizations(QStringLiteral("en"));
}

// Groups whose removal fails for chosen ids.
class Groups : public lw::testing::FakeGroupRepository {
 public:
  QSet<qint64> failing;
  // Throws before calling the base class, so a group that fails to delete keeps its row and can be
  // tried again.
  QCoro::Task<> remove(qint64 id) override {
    if (failing.contains(id)) throw lw::StateError(QStringLiteral("database is locked"));
    co_await FakeGroupRepository::remove(id);
  }
};

// The leases of the status database, with an exchange that takes the server's lease just before
// a chosen chunk asks for it. Records, inside each chunk, who holds the lease and how many groups
// are left.
class LeaseStore {
 public:
  explicit LeaseStore(const QString& dir) : db(lw::SyncStatusDb::inDir(dir)) {}

  lw::SyncStatusDb db;
  int exchangeBeforeChunk = 0;  // 1-based; 0: never
  // Counts requests for the lease, including refused ones. It runs on across several deletions in
  // the same test.
  int chunks = 0;
  // Filled only by chunks that were granted the lease, as is groupsLeft. After a refusal both
  // lists are shorter than the number of chunks.
  QStringList holders;
  QList<int> groupsLeft;
  // Must be set before a chunk runs, because it is called inside each one. The fixture does so in
  // SetUp.
  std::function<int()> countGroups;

  // The returned function keeps a pointer to this store, so the store has to outlive any deletion
  // that uses it.
  lw::GroupDeleteLeaseRunner runner() {
    return [this](std::function<QCoro::Task<>()> action, std::function<void()> onBusy,
                  QString prefix, qint64 serverId) {
      ++chunks;
      const QString key = lw::LeaseGuardedTransport::leaseKey(serverId);
      // Taken under another owner and not given back here, so the chunk that follows is refused,
      // and so is each later one until a test releases the lease.
      if (chunks == exchangeBeforeChunk) db.tryAcquireLease(key, QStringLiteral("app-exchange"));
      auto observed = [this, action, key]() -> QCoro::Task<> {
        // Asking for a lease that is already held fails, and the answer names its owner. This is
        // how the test learns the holder's name without disturbing the running chunk.
        holders << db.acquireLease(key, QStringLiteral("probe")).owner.value_or(QString());
        // Counted before the action, so the number is what remained when the chunk began: 45 for
        // the first chunk of 45 groups, not 25.
        groupsLeft << countGroups();
        co_await action();
      };
      return lw::leaseGuardedActionWith(db, observed, std::move(onBusy), std::move(prefix),
                                        serverId);
    };
  }
};

// Runs the real deletion flow over fakes for groups and compose, with real preferences and leases.
// What the flow did is read back from the recording fields: texts shown, sync states forgotten and
// send requests.
class GroupDeletion : public ::testing::Test {
 protected:
  static constexpr qint64 kServer = 3;
  QTemporaryDir dir;
  std::shared_ptr<Groups> groups = std::make_shared<Groups>();
  std::shared_ptr<lw::PrefsStore> prefs = std::make_shared<lw::PrefsStore>();
  std::shared_ptr<lw::testing::RecordingComposeService> compose =
      std::make_shared<lw::testing::RecordingComposeService>();
  QStringList forgotten;
  QStringList shown;
  int sendNowCalls = 0;
  LeaseStore leases{dir.path()};
  std::unique_ptr<lw::ProviderContainer> scope;

  void SetUp() override {
    auto storage = std::make_shared<lw::AppStorage>();
    storage->groups = groups;
    using Forget = std::function<QCoro::Task<>(qint64, QString)>;
    scope = std::make_unique<lw::ProviderContainer>(std::vector<lw::Override>{
        lw::storageProvider.overrideWithValue(storage), lw::prefsProvider.overrideWithValue(prefs),
        lw::composeServiceProvider.overrideWithValue(std::shared_ptr<lw::ComposeService>(compose)),
        lw::forgetGroupSyncStateProvider.overrideWithValue(
            Forget([this](qint64 serverId, QString name) -> QCoro::Task<> {
              // Recorded before the possible throw, so a failed attempt still appears in the list.
              forgotten << QStringLiteral("%1/%2").arg(QString::number(serverId), name);
              if (name == QStringLiteral("RU.FORGET.FAILS"))
                throw lw::StateError(QStringLiteral("exchange running"));
              co_return;
            }))});
    // Reads the fake's rows at the time of the call, so each chunk sees the effect of the chunks
    // before it.
    leases.countGroups = [this] { return int(groups->rows().size()); };
  }

  QList<Group> addGroups(int n, const QString& prefix = QStringLiteral("AREA.")) {
    QList<Group> out;
    for (int i = 1; i <= n; ++i) out << addGroup(prefix + QString::number(i));
    return out;
  }
  // The fake assigns the id when the group is added. It is copied into the returned value, so the
  // deletion gets a group that matches its stored row.
  Group addGroup(const QString& name) {
    Group::Fields f;
    f.serverId = kServer;
    f.name = name;
    const qint64 id = groups->add(Group(f));
    f.id = id;
    return Group(f);
  }

  // Starts from the services the application would use and replaces two: the lease runner, to
  // observe chunks, and the immediate send, to count calls and check the server.
  lw::GroupDeleteServices services(bool unsubscribeFirst) {
    lw::GroupDeleteServices s = lw::groupDeleteServicesOf(*scope, unsubscribeFirst);
    s.underLease = leases.runner();
    s.sendQueuedNow = [this](qint64 serverId) {
      EXPECT_EQ(serverId, kServer);
      ++sendNowCalls;
    };
    return s;
  }
  // Collects every text in the order it is shown, so busy and error notices come before the
  // outcome in the list.
  GroupDeleteReport run(QList<Group> list, lw::GroupDeleteOptions options = {}) {
    return runTask(lw::runGroupDeletion(services(options.unsubscribeFirst), en(), std::move(list),
                                        options, [this](const QString& t) { shown << t; }));
  }
};

TEST_F(GroupDeletion, FortyFiveGroupsRunUnderThreeLeasesOfTwentyTwentyAndFive) {
  const GroupDeleteReport report = run(addGroups(45));
  EXPECT_EQ(report.deleted.size(), 45);
  EXPECT_EQ(report.deleted.first(), QStringLiteral("AREA.1"));
  EXPECT_EQ(report.deleted.last(), QStringLiteral("AREA.45"));
  EXPECT_FALSE(report.anyFailure());
  // The counts at the start of each chunk show its size: 45 to 25 is twenty, 25 to 5 is twenty,
  // and the last chunk takes the remaining five.
  EXPECT_EQ(leases.groupsLeft, QList<int>({45, 25, 5}));
  ASSERT_EQ(leases.holders.size(), 3);
  for (const QString& holder : leases.holders)
    EXPECT_TRUE(holder.startsWith(QStringLiteral("ui-group-delete-"))) << holder.toStdString();
  // Three different owner names mean that a chunk takes a lease of its own and does not continue
  // the previous one. This gap is where an exchange can step in.
  EXPECT_EQ(QSet<QString>(leases.holders.begin(), leases.holders.end()).size(), 3);
  // Every lease went again.
  EXPECT_TRUE(leases.db.tryAcquireLease(QStringLiteral("server_3"), QStringLiteral("after")));
  EXPECT_EQ(shown, QStringList({"45 echo areas deleted"}));
  // Without an unsubscribe request there is nothing queued to send.
  EXPECT_EQ(sendNowCalls, 0);
}

TEST_F(GroupDeletion, AnExchangeBetweenChunksStopsTheRestWithTheBusyText) {
  // The first chunk deletes its twenty groups, then the exchange gets the lease before the second.
  // What is already deleted stays deleted, and 25 groups remain.
  leases.exchangeBeforeChunk = 2;
  const GroupDeleteReport report = run(addGroups(45));
  EXPECT_EQ(report.deleted.size(), 20);
  EXPECT_TRUE(report.syncBusy);
  // A busy lease is reported by its own flag. The groups that were not reached are not listed as
  // failures.
  EXPECT_TRUE(report.failures.isEmpty());
  EXPECT_EQ(leases.chunks, 2);  // the third chunk never asks
  EXPECT_EQ(groups->rows().size(), 25);
  EXPECT_EQ(shown, QStringList({"A mail exchange is running — try again when it finishes",
                                "20 deleted, 25 not deleted: A mail exchange is running — try "
                                "again when it finishes"}));
}

TEST_F(GroupDeletion, OneUnsubscribeRequestNamesEveryGroupBeforeTheFirstDelete) {
  const QList<Group> all = addGroups(45);
  int rowsWhenQueued = -1;
  // Notes the number of rows at the moment the request is queued. The value 45 proves that nothing
  // was deleted earlier, and -1 would mean the hook was never called.
  compose->onAreafix = [&](const auto&) { rowsWhenQueued = int(groups->rows().size()); };
  const GroupDeleteReport report = run(all, {.unsubscribeFirst = true});
  ASSERT_EQ(compose->areafixCalls.size(), 1);
  EXPECT_EQ(compose->areafixCalls[0].serverId, kServer);
  // The single request covers the whole selection and not just the first chunk of twenty.
  EXPECT_EQ(compose->areafixCalls[0].request.unsubscribe.size(), 45);
  EXPECT_EQ(compose->areafixCalls[0].request.unsubscribe.last(), QStringLiteral("AREA.45"));
  EXPECT_TRUE(compose->areafixCalls[0].request.subscribe.isEmpty());
  EXPECT_EQ(rowsWhenQueued, 45);
  EXPECT_TRUE(report.unsubscribeQueued);
  EXPECT_EQ(report.deleted.size(), 45);
  EXPECT_EQ(sendNowCalls, 1);
  EXPECT_EQ(shown, QStringList({"45 echo areas deleted — unsubscribe queued"}));
}

TEST_F(GroupDeletion, AFailedOrImpossibleUnsubscribeDeletesNothing) {
  compose->failAreafixWith = QStringLiteral("Server Fido has no FTN identity/uplink");
  GroupDeleteReport report = run(addGroups(3), {.unsubscribeFirst = true});
  // Equal to an empty report: nothing deleted, no failures, not busy and no request queued. The
  // problem is told to the user only through the shown text.
  EXPECT_EQ(report, GroupDeleteReport());
  EXPECT_EQ(groups->rows().size(), 3);
  // The lease was asked for once, and the failed request kept any further chunk from starting.
  EXPECT_EQ(leases.chunks, 1);
  EXPECT_EQ(sendNowCalls, 0);
  EXPECT_EQ(shown, QStringList({"Areafix failed: Server Fido has no FTN identity/uplink"}));

  shown.clear();
  lw::GroupDeleteServices without = services(true);
  // A missing compose service is handled like a failed request: the groups stay and a message says
  // why.
  without.compose = nullptr;
  report = runTask(lw::runGroupDeletion(without, en(), groups->rows(), {.unsubscribeFirst = true},
                                        [this](const QString& t) { shown << t; }));
  EXPECT_TRUE(report.deleted.isEmpty());
  EXPECT_EQ(shown, QStringList({"Areafix failed: the compose service is not available"}));
}

TEST_F(GroupDeletion, EachGroupTakesItsReadingPositionsAndOnlyItsOwnLaunchTarget) {
  const Group kept = addGroup(QStringLiteral("RU.KEPT"));
  const Group gone = addGroup(QStringLiteral("RU.GONE"));
  for (const Group& g : {kept, gone}) runTask(prefs->setLastReadMessage(g.id(), 9, 4, 2));
  auto& launch =
      scope->notifier<lw::PrefNotifier<std::optional<LaunchTarget>>>(lw::launchTargetProvider);
  // Set through the notifier and not directly in the preferences, so the provider and the stored
  // value agree before the deletion starts.
  launch.set(LaunchTarget::group(kept.id()));
  run({gone});
  EXPECT_EQ(prefs->launchTarget(), LaunchTarget::group(kept.id()));
  EXPECT_EQ(prefs->lastReadMessage(kept.id()), 9);
  EXPECT_EQ(prefs->lastReadTop(kept.id()), 2);
  // Looks up the raw keys, since a getter could not tell a removed entry from one that holds a
  // default.
  for (const QString& key : {QStringLiteral("lastread_%1"), QStringLiteral("lastread_at_%1"),
                             QStringLiteral("lastread_top_%1")})
    EXPECT_EQ(prefs->backend().find(key.arg(gone.id())), nullptr) << key.toStdString();
  EXPECT_EQ(forgotten, QStringList({"3/RU.GONE"}));

  // Now the launch target is the deleted group, so it must vanish from the typed getter, the raw
  // store and the provider alike. A leftover would make the next start open a group that no longer
  // exists.
  run({kept});
  EXPECT_EQ(prefs->launchTarget(), std::nullopt);
  EXPECT_EQ(prefs->backend().find(QStringLiteral("launch_target")), nullptr);
  EXPECT_EQ(scope->read(lw::launchTargetProvider), std::nullopt);
}

TEST_F(GroupDeletion, SwallowedForgetErrorsGoneGroupsAndRecordedFailures) {
  const Group forgetFails = addGroup(QStringLiteral("RU.FORGET.FAILS"));
  Group::Fields ghost;
  // No row has this id. Removing it raises no error, so the group counts as deleted: the wanted
  // state is already reached.
  ghost.id = 999;
  ghost.serverId = kServer;
  ghost.name = QStringLiteral("RU.GHOST");
  const Group locked = addGroup(QStringLiteral("RU.LOCKED"));
  const Group fine = addGroup(QStringLiteral("RU.FINE"));
  groups->failing << locked.id();

  const GroupDeleteReport report = run({forgetFails, Group(ghost), locked, fine});
  // The groups after the locked one are still handled, and an error while forgetting sync state
  // does not turn a deleted group into a failure. The names keep the order of the selection.
  EXPECT_EQ(report.deleted, QStringList({"RU.FORGET.FAILS", "RU.GHOST", "RU.FINE"}));
  EXPECT_EQ(report.failures,
            (QList<GroupDeleteReport::Failure>{{"RU.LOCKED", "database is locked"}}));
  EXPECT_EQ(report.failureOf(QStringLiteral("RU.LOCKED")), QStringLiteral("database is locked"));
  EXPECT_EQ(groups->rows().size(), 1);
  EXPECT_EQ(shown, QStringList({"3 deleted, 1 not deleted: database is locked"}));

  shown.clear();
  run({locked});
  // With a single group the outcome is the bare error, without the "deleted, not deleted" count
  // used for several.
  EXPECT_EQ(shown, QStringList({"Error: database is locked"}));
}

TEST_F(GroupDeletion, WithoutShowResultOnlyTheOutcomeIsLeftOut) {
  EXPECT_EQ(run(addGroups(2), {.showResult = false}).deleted.size(), 2);
  EXPECT_TRUE(shown.isEmpty());

  // The chunk counter already includes the first run, so the next request is one more than its
  // present value. A fixed number would refer to the wrong chunk.
  leases.exchangeBeforeChunk = leases.chunks + 1;
  const GroupDeleteReport busy = run(addGroups(1, QStringLiteral("NEXT.")), {.showResult = false});
  EXPECT_TRUE(busy.syncBusy);
  EXPECT_EQ(shown, QStringList({"A mail exchange is running — try again when it finishes"}));

  // The simulated exchange still holds the lease. Without this release the last run would stop as
  // busy and never reach the unsubscribe request.
  leases.db.releaseLease(QStringLiteral("server_3"), QStringLiteral("app-exchange"));
  shown.clear();
  compose->failAreafixWith = QStringLiteral("queueAreafix needs at least one command");
  // The busy run deleted nothing, so its one group is still there to be used. The failed request
  // is shown although the outcome is switched off.
  run(groups->rows(), {.showResult = false, .unsubscribeFirst = true});
  EXPECT_EQ(shown, QStringList({"Areafix failed: queueAreafix needs at least one command"}));
}

TEST_F(GroupDeletion, WithoutAStatusDatabaseChunksRunUnguarded) {
  // Built directly, without the fixture's lease runner, so the flow has to cope with having no
  // leases at all.
  lw::GroupDeleteServices s = lw::groupDeleteServicesOf(*scope, false);  // no status database
  // Twenty-one groups need two chunks, so the step from one chunk to the next is covered too.
  const auto report =
      runTask(lw::runGroupDeletion(s, en(), addGroups(21), {}, [](const QString&) {}));
  EXPECT_EQ(report.deleted.size(), 21);
}

TEST(GroupDeleteTexts, TheQuestionForOneAndManyWithBothNotes) {
  struct Case {
    QStringList names;
    bool canAreafix;
    bool unsubscribeFirst;
    const char* title;
    const char* body;
  };
  const char* one =
      "RU.GOLF, all of its messages, and any unsent drafts in it will be deleted "
      "from this device.";
  const char* many =
      "These 2 echo areas, all of their messages, and any unsent drafts in them "
      "will be deleted from this device:\n\nRU.GOLF, RU.CHESS";
  const char* unsubscribe =
      "\n\nAn unsubscribe request will be queued to the uplink. Mail "
      "already in transit can still re-create the area until the uplink "
      "processes it.";
  const char* noUnsubscribe =
      "\n\nNo unsubscribe is sent — if the uplink still feeds this area, "
      "incoming mail will re-create it.";
  const QStringList golf{"RU.GOLF"};
  const QStringList both{"RU.GOLF", "RU.CHESS"};
  // The note depends on both flags: none when areafix is not possible, a warning that mail can
  // re-create the area when no request is sent, and the note on the queued request otherwise. The
  // title changes only in the last case.
  const Case cases[] = {
      {golf, false, false, "Delete echo area?", one},
      {golf, true, false, "Delete echo area?", noUnsubscribe},
      {golf, true, true, "Unsubscribe and delete echo area?", unsubscribe},
      {both, false, false, "Delete echo area?", many},
      {both, true, false, "Delete echo area?", noUnsubscribe},
      {both, true, true, "Unsubscribe and delete echo area?", unsubscribe},
  };
  for (const Case& c : cases) {
    const lw::GroupDeleteQuestion q =
        lw::groupDeleteQuestion(en(), c.names, c.canAreafix, c.unsubscribeFirst);
    EXPECT_EQ(q.title, QString::fromUtf8(c.title));
    // The end of the body checks the note and the start checks the sentence for one or several
    // areas, so the expected texts need not be written out for each combination.
    EXPECT_TRUE(q.body.endsWith(QString::fromUtf8(c.body))) << q.body.toStdString();
    EXPECT_TRUE(
        q.body.startsWith(c.names.size() == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many)));
    EXPECT_EQ(q.confirmLabel, QStringLiteral("Delete"));
  }
  // Compares the whole text once, so that an addition between the checked start and end, or a
  // stray note, would be noticed.
  EXPECT_EQ(lw::groupDeleteQuestion(en(), golf, false, false).body, QString::fromUtf8(one));
}

TEST(GroupDeleteTexts, OutcomesOfOneGroup) {
  GroupDeleteReport queued;
  queued.deleted = {"RU.GOLF"};
  queued.unsubscribeQueued = true;
  GroupDeleteReport failedQueued;
  // A queued request together with a failed delete needs its own sentence: the user must learn
  // that the unsubscribe is still going out although the area remains.
  failedQueued.unsubscribeQueued = true;
  failedQueued.failures = {{"RU.GOLF", "disk full"}};
  GroupDeleteReport failed;
  failed.failures = {{"RU.GOLF", "disk full"}};
  const auto golf = QStringLiteral("RU.GOLF");
  EXPECT_EQ(lw::groupDeleteOutcome(en(), queued, 1, golf), "RU.GOLF deleted — unsubscribe queued");
  EXPECT_EQ(lw::groupDeleteOutcome(en(), failedQueued, 1, golf),
            "Unsubscribe from RU.GOLF is queued, but the delete failed: disk full");
  EXPECT_EQ(lw::groupDeleteOutcome(en(), failed, 1, golf), "Error: disk full");
  // The same successful report without the request loses just the second half of the text.
  queued.unsubscribeQueued = false;
  EXPECT_EQ(lw::groupDeleteOutcome(en(), queued, 1, golf), "RU.GOLF deleted");
}

}  // namespace group_deletion_test
