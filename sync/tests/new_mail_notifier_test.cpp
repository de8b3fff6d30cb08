/*
 * Checks the path from stored messages to desktop notifications, stage by stage. Selection turns
 * pairs of group and addressee into counts per group, using the groups' choices and the server's
 * user name. The collector gathers such pairs while an exchange runs and hands them over as one
 * list when it completes. The notifier test sends events from a fake engine all the way to a
 * presenting callback, with a flag as the on/off setting. The last test covers the sink that
 * passes a notification to the first available target. NotifyRig supplies groups and server to the
 * selection and notifier tests.
 */
#include <gtest/gtest.h>

#include "sync/new_mail_notifier.h"
#include "sync/tests/fake_sync_engine.h"
#include "sync/tests/sync_test_fixtures.h"
#include "testing/await_task.h"
#include "testing/fake_group_repository.h"

namespace lw {
namespace {

using sync_test::completedFailed;
using sync_test::completedOk;
using sync_test::FakeServers;
using sync_test::FakeSyncEngine;
using testing::awaitTask;
using testing::FakeGroupRepository;

// Leaving out notify gives a group without a choice, which is a third state beside true and false:
// netmail without a choice is counted, an echo area without one is not.
Group group(qint64 serverId, QString name, GroupKind kind,
            std::optional<bool> notify = std::nullopt) {
  Group::Fields f;
  f.serverId = serverId;
  f.name = std::move(name);
  f.kind = kind;
  f.notifyOverride = notify;
  return Group(f);
}

// Netmail before echo areas, then by name.
bool testOrder(const Group& a, const Group& b) {
  // Rank 0 for netmail and 1 for every other kind, so names decide only within a rank: "Netmail"
  // comes before "FIDO.TEST" although F sorts before N. Two groups equal in both compare false
  // either way, as a sort predicate requires.
  const int ra = a.kind() == GroupKind::netmail ? 0 : 1;
  const int rb = b.kind() == GroupKind::netmail ? 0 : 1;
  if (ra != rb) return ra < rb;
  return a.name() < b.name();
}

struct NotifyRig {
  FakeGroupRepository groups;
  FakeServers servers;
  // Repository ids, meaningful only after setUp has added the groups.
  qint64 netmail = 0, echo = 0, echoOn = 0, echoOff = 0, bad = 0, personal = 0;

  // Server 1 writes as "Max Mustermann"; its Personal group has the given choice.
  void setUp(std::optional<bool> personalChoice, std::optional<bool> netmailChoice = std::nullopt,
             QString userName = QStringLiteral("Max Mustermann")) {
    ServerConfig::Fields f = sync_test::server(1).fields();
    f.userName = userName;
    servers.rows = {ServerConfig(f)};
    netmail = groups.add(group(1, "Netmail", GroupKind::netmail, netmailChoice));
    echo = groups.add(group(1, "FIDO.TEST", GroupKind::echo));
    echoOn = groups.add(group(1, "R50.SYSOP", GroupKind::echo, true));
    echoOff = groups.add(group(1, "FIDO.NOISE", GroupKind::echo, false));
    // Bad mail has its choice set to true, so a missing count for it must come from its kind and
    // not from the choice.
    bad = groups.add(group(1, "Bad mail", GroupKind::badMail, true));
    personal = groups.add(group(1, "Personal", GroupKind::personal, personalChoice));
  }

  // "<name>=<count>" per entry, in the selection's order.
  QStringList select(const QList<StoredMessageEntry>& stored) {
    QStringList out;
    // Waits for the selection to finish, so a test can compare the result at once. A group that
    // counted nothing has no entry, which is why no expected list holds a "=0" item.
    for (const NotifyEntry& e : awaitTask(selectNotifyGroups(groups, servers, stored, testOrder)))
      out << e.group.name() + u'=' + QString::number(e.count);
    return out;
  }
};

// A message counts for its own group if that is netmail not switched off or an echo area switched
// on. Failing that, one in an echo area addressed to the user counts for a Personal group switched
// on. No message counts twice: in the last case R50.SYSOP=2 includes the mail to the user, and
// Personal gets no entry although it is on.
TEST(SelectNotifyGroups, DirectGroupsAndMailToTheUserInEchoAreas) {
  struct Case {
    const char* name;
    std::optional<bool> personalChoice;
    std::optional<bool> netmailChoice;
    QString userName;
    QList<std::pair<int, const char*>> stored;  // group index (see below), addressee
    QStringList expected;
  };
  // Group index: 0 netmail, 1 echo without a choice, 2 echo on, 3 echo off, 4 bad mail,
  // 5 a group that does not exist.
  const QString user = QStringLiteral("Max Mustermann");
  const QList<Case> cases = {
      {"netmail counts, an echo area without a choice does not",
       std::nullopt,
       std::nullopt,
       user,
       {{0, "Max"}, {0, "Max"}, {0, "All"}, {1, "All"}},
       {"Netmail=3"}},
      {"mail to the user in lower case counts for a Personal group switched on",
       true,
       std::nullopt,
       user,
       {{1, "max mustermann"}},
       {"Personal=1"}},
      {"a Personal group without a choice counts nothing",
       std::nullopt,
       std::nullopt,
       user,
       {{1, "Max Mustermann"}},
       {}},
      {"a Personal group switched off counts nothing",
       false,
       std::nullopt,
       user,
       {{1, "Max Mustermann"}},
       {}},
      {"an echo area switched off still counts mail to the user",
       true,
       std::nullopt,
       user,
       {{3, "MAX MUSTERMANN"}, {3, "All"}},
       {"Personal=1"}},
      {"netmail switched off counts nothing, not even mail to the user",
       true,
       false,
       user,
       {{0, "Max Mustermann"}},
       {}},
      {"other kinds and missing groups never count",
       true,
       std::nullopt,
       user,
       {{4, "Max Mustermann"}, {5, "Max Mustermann"}},
       {}},
      {"an empty user name never counts personal mail",
       true,
       std::nullopt,
       QString(),
       {{1, ""}, {1, "Max"}},
       {}},
      {"an echo area switched on counts directly, in the standard order",
       true,
       std::nullopt,
       user,
       {{2, "All"}, {0, "Max"}, {2, "Max Mustermann"}},
       {"Netmail=1", "R50.SYSOP=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case, because setUp adds its groups to whatever the repository already
    // holds.
    NotifyRig rig;
    rig.setUp(c.personalChoice, c.netmailChoice, c.userName);
    // The order must match the group indexes in the cases. The ids exist only once setUp has run,
    // so the case table cannot hold them itself.
    const QList<qint64> ids = {rig.netmail, rig.echo, rig.echoOn, rig.echoOff, rig.bad, 999};
    QList<StoredMessageEntry> stored;
    for (const auto& [index, to] : c.stored)
      stored.append(StoredMessageEntry{ids[index], QString::fromUtf8(to)});
    EXPECT_EQ(rig.select(stored), c.expected);
  }
}

TEST(ForegroundNewMailCollector, OneListPerExchangeWhateverItsOutcomeAndNoneForTheWorker) {
  ForegroundNewMailCollector collector;
  const auto stored = [](qint64 server, SyncTrigger trigger, qint64 group) {
    return ServerSyncEvent{server, trigger, SyncMessageStored{group, QStringLiteral("Max")}};
  };
  const auto done = [](qint64 server, SyncTrigger trigger, bool ok) {
    return ServerSyncEvent{server, trigger, ok ? completedOk() : completedFailed({"cut"})};
  };
  EXPECT_FALSE(collector.add(stored(1, SyncTrigger::manual, 10)));
  EXPECT_FALSE(collector.add(stored(2, SyncTrigger::scheduled, 20)));
  // A background event of the same server arrives in the middle of its manual exchange. It must
  // not slip into that list, which below holds groups 10 and 12 but not 11.
  EXPECT_FALSE(collector.add(stored(1, SyncTrigger::background, 11)));
  EXPECT_FALSE(collector.add(stored(1, SyncTrigger::manual, 12)));
  EXPECT_FALSE(collector.add(done(3, SyncTrigger::manual, true)));  // stored nothing
  const auto first = collector.add(done(1, SyncTrigger::manual, true));
  // An ASSERT, because the next check dereferences the optional.
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (QList<StoredMessageEntry>{{10, "Max"}, {12, "Max"}}));
  EXPECT_FALSE(collector.add(done(1, SyncTrigger::manual, true)));  // that list went
  // A failed exchange that stored messages still notifies.
  EXPECT_EQ(collector.add(done(2, SyncTrigger::scheduled, false)),
            (QList<StoredMessageEntry>{{20, "Max"}}));
  // The worker's own exchange never produces a list here.
  EXPECT_FALSE(collector.add(stored(4, SyncTrigger::background, 10)));
  EXPECT_FALSE(collector.add(done(4, SyncTrigger::background, true)));
}

TEST(NewMailNotifier, PresentsOneSelectionPerExchangeOnlyWhileNotificationsAreOn) {
  NotifyRig rig;
  rig.setUp(true);
  FakeSyncEngine engine;
  // Captured by reference below, so flipping it changes what the existing notifier reads for the
  // next exchange.
  bool enabled = false;
  QList<QList<NotifyEntry>> presented;
  NewMailNotifier notifier(
      engine.events(), rig.groups, rig.servers, testOrder, [&] { return enabled; },
      [&](const QList<NotifyEntry>& entries) { presented.append(entries); });
  const auto exchange = [&](SyncTrigger trigger, qint64 groupId) {
    engine.publish(1, trigger, SyncMessageStored{groupId, QStringLiteral("All")});
    engine.publish(1, trigger, SyncMessageStored{groupId, QStringLiteral("All")});
    engine.publish(1, trigger, completedOk(2));
    // The selection is a task, so pending work gets a chance to run before the test looks at what
    // was presented.
    QCoreApplication::processEvents();
  };
  exchange(SyncTrigger::manual, rig.netmail);  // off
  EXPECT_TRUE(presented.isEmpty());
  enabled = true;
  exchange(SyncTrigger::manual, rig.netmail);
  ASSERT_EQ(presented.size(), 1);
  EXPECT_EQ(presented[0].size(), 1);
  // 2 and not 4: the two messages from the exchange that ran while notifications were off are not
  // carried over.
  EXPECT_EQ(presented[0][0].count, 2);
  EXPECT_EQ(presented[0][0].group.id(), rig.netmail);
  exchange(SyncTrigger::manual, rig.echo);  // nothing the user wants to hear about
  exchange(SyncTrigger::background, rig.netmail);
  // The echo area has no choice and its messages go to "All", so its selection is empty, and an
  // empty selection is not presented at all.
  EXPECT_EQ(presented.size(), 1);
}

struct RecordingSink : NotificationSink {
  bool up = true;
  QList<DesktopNotification> shown;
  bool available() const override { return up; }
  void show(const DesktopNotification& n) override { shown.append(n); }
};

TEST(FirstAvailableNotificationSink, FallsBackWhenTheDesktopServiceIsMissing) {
  RecordingSink desktop, tray;
  // The order of the pointers is the order of preference. Both targets are declared before the
  // sink and so outlive it.
  FirstAvailableNotificationSink sink({&desktop, &tray});
  const DesktopNotification n{QStringLiteral("New mail"), QStringLiteral("1 new message: x"), {}};
  sink.show(n);
  // Availability is asked at each show and not fixed at construction: the first call reached the
  // desktop, the next one goes to the tray.
  desktop.up = false;
  sink.show(n);
  tray.up = false;
  EXPECT_FALSE(sink.available());
  // With both targets down the notification is dropped without an exception, so each list stays at
  // one entry.
  sink.show(n);
  EXPECT_EQ(desktop.shown.size(), 1);
  EXPECT_EQ(tray.shown.size(), 1);
}

}  // namespace
}  // namespace lw
