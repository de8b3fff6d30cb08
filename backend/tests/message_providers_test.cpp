// The reader's message providers over a real database and the repository chain: sort and read
// filter per group (run-only overrides), filter groups, windows, the reloads of one message, the
// repair toggle's state and the pipe-code policy.
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

#include "backend/groups/blocked_senders.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "core/charset/mojibake_repair.h"
#include "core/render/body/body_plan.h"
#include "core/search/filters.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace message_providers_test {

using lw::AsyncValue;
using lw::Group;
using lw::GroupKind;
using lw::MessageSortChoice;
using lw::MessageSortMode;
using lw::MessageSummary;
using lw::PipePolicy;
using lw::testing::runTask;
using lw::testing::spinUntil;
using Ids = QList<qint64>;
using Summaries = QList<MessageSummary>;

// Two spellings of one word. A subject or body stored as kMojibake is expected to read as
// kRepaired once repair is on for that message, so a test can tell from the text alone whether
// repair ran.
const QString kMojibake = QString::fromUtf8("РџСЂРёРІРµС‚");
const QString kRepaired = QString::fromUtf8("Привет");

// Members are built in the order they are declared and destroyed in reverse, and each one uses
// those above it: the database lies in the temporary directory, the storage lambda reads db, plain
// and prefs, and the container gets storage and prefs. Moving a member up past one it depends on
// would use an object not yet constructed.
class ProvidersTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("providers.db")};
  // The repository straight on the database, below the reader's chain. Tests use it to store
  // messages, scores and stars as a sync would, and to read what is really stored. Reader actions
  // go through storage->messages instead.
  std::shared_ptr<lw::DriftMessageRepository> plain =
      std::make_shared<lw::DriftMessageRepository>(db);
  // The chain's callback and the container's prefsProvider share this one store, so setting a
  // preference through a notifier also changes what the repository chain sees.
  std::shared_ptr<lw::PrefsStore> prefs = std::make_shared<lw::PrefsStore>();
  std::shared_ptr<lw::AppStorage> storage = [this] {
    auto s = std::make_shared<lw::AppStorage>();
    s->servers = std::make_shared<lw::DriftServerRepository>(
        db, std::make_shared<lw::testing::FakeSecretStore>());
    s->groups = std::make_shared<lw::DriftGroupRepository>(db);
    s->savedFilters = std::make_shared<lw::DriftSavedFilterRepository>(db);
    // The chain wraps the same plain repository, so rows written through plain and reads through
    // the chain meet in one database. The repair preference is passed as a callback, not as a
    // value, because tests switch it on after this has been built.
    s->messages = lw::readerMessageRepository({plain, s->servers, s->groups,
                                               std::make_shared<lw::DriftFlagOpRepository>(db),
                                               [this] { return prefs->repairMojibake(); }});
    return s;
  }();
  lw::ProviderContainer scope{
      {lw::storageProvider.overrideWithValue(storage), lw::prefsProvider.overrideWithValue(prefs)}};
  // Holds the subscriptions made during a test so that their providers stay listened to until it
  // ends. Declared after scope, it is destroyed first, so the subscriptions go before the
  // container they belong to.
  std::vector<lw::ProviderSubscription> keep;

  qint64 addServer() {
    lw::ServerConfig::Fields f;
    f.name = QStringLiteral("s");
    f.kind = lw::ServerKind::nntp;
    return runTask(storage->servers->upsert(lw::ServerConfig(std::move(f))));
  }
  // Stores a group and gives its row id. The filter id matters to groups of kind filter; left out,
  // the group has no filter at all, which one test uses on purpose.
  qint64 addGroup(qint64 serverId, GroupKind kind, QString name,
                  std::optional<qint64> filterId = std::nullopt) {
    Group::Fields f;
    f.serverId = serverId;
    f.kind = kind;
    f.name = std::move(name);
    f.filterId = filterId;
    return runTask(storage->groups->upsert(Group(std::move(f))));
  }
  // Stores one message and gives its id. A message can be a reply's parent only if it was given a
  // serial: the reply names that serial in replyTo, and both sides use the same fixed address, so
  // "aa01" in one matches "aa01" in the other. The default sender, Ann, has no address.
  qint64 addMessage(qint64 groupId, QString subject, int arrival, bool read = false,
                    std::optional<QString> serial = std::nullopt,
                    std::optional<QString> replyTo = std::nullopt,
                    lw::MessageAddressee from = lw::MessageAddressee(QStringLiteral("Ann"))) {
    lw::IncomingMessage::Fields f;
    if (serial) f.envelope.msgId = lw::FtnMsgId(QStringLiteral("2:9999/48.1"), *serial);
    if (replyTo) f.envelope.replyTo = lw::FtnReplyId(QStringLiteral("2:9999/48.1"), *replyTo);
    f.envelope.subject = std::move(subject);
    f.envelope.from = std::move(from);
    // Arrival is an offset in seconds from a fixed base, so 3 becomes 10003 s. Tests that compare
    // times in milliseconds work from the same base, which gives 10003000.
    f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(10000 + arrival, Qt::UTC);
    // The body is mis-decoded text in every message made here, which gives the repair something to
    // change even when the subject is plain.
    f.body = lw::EncodedText(kMojibake, kMojibake.toUtf8(), "UTF-8");
    const qint64 id = runTask(plain->insert(groupId, lw::IncomingMessage(f)));
    // The read mark is a second step after the insert and goes through plain, so it is in the
    // database before any provider reads the group.
    if (read) runTask(plain->markRead({id}, true));
    return id;
  }

  // The provider's first value that `ok` accepts (any value without it), kept listened.
  template <typename T>
  std::optional<T> settled(const lw::ProviderOf<AsyncValue<T>>& provider,
                           std::function<bool(const T&)> ok = {}) {
    // The subscription comes before the first read and is kept, so the provider goes on following
    // changes between calls. Calling again for the same provider just adds another subscription.
    keep.push_back(scope.listen<AsyncValue<T>>(provider, [](const auto&) {}));
    // The result of the wait is not checked. If no accepted value comes in time, the code below
    // returns whatever value the provider then holds, so a caller must still check what it got and
    // not rely on its predicate having held.
    spinUntil(
        [&] {
          // The state is held in a local because v points into it; the predicate must run while
          // that local is alive.
          const auto now = scope.read(provider);
          const auto* v = now.valueOrNull();
          return v && (!ok || ok(*v));
        },
        3000);
    const auto current = scope.read(provider);
    // A provider that ended in an error is reported as a test failure with the error's own text.
    // Rethrowing is the way to get at the exception behind the pointer, and lw::Error is caught
    // first because its message is a QString.
    if (current.hasError()) {
      try {
        std::rethrow_exception(current.errorOrNull());
      } catch (const lw::Error& e) {
        ADD_FAILURE() << e.message().toStdString();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    const auto* value = current.valueOrNull();
    return value ? std::optional<T>(*value) : std::nullopt;
  }
  // The ids of a group's list in the order shown. An empty result means either an empty list or no
  // value at all, so tests that must tell the two apart call settled themselves.
  Ids listOf(qint64 groupId, std::function<bool(const Summaries&)> ok = {}) {
    const auto list = settled<Summaries>(lw::groupMessagesProvider(groupId), ok);
    Ids out;
    if (list)
      for (const auto& m : *list) out << m.id();
    return out;
  }
  // Sets the sort for this group in this run only. In the choice, true is descending: with the
  // date mode, {true, date} lists the newest first and {false, date} the oldest first.
  void sortGroup(qint64 groupId, MessageSortChoice sort) {
    scope
        .notifier<lw::SettableNotifier<std::optional<MessageSortChoice>>>(
            lw::messageSortOverrideProvider(groupId))
        .set(sort);
  }
};

// The flat list and the window treat a thread sort differently. The list gives its messages oldest
// first even when descending is asked for, while the window applies the direction to the threads
// it arranges.
TEST_F(ProvidersTest, ThreadSortsReadAscendingWhateverTheDirection) {
  const qint64 g = addGroup(addServer(), GroupKind::echo, "comp.lang.c");
  const qint64 a = addMessage(g, "a", 1), b = addMessage(g, "b", 2), c = addMessage(g, "c", 3);
  for (const MessageSortMode mode : {MessageSortMode::thread, MessageSortMode::threadActivity}) {
    sortGroup(g, {true, mode});
    EXPECT_EQ(listOf(g), Ids({a, b, c}));
  }
  sortGroup(g, {true, MessageSortMode::date});
  // The ascending list may still be the current value just after the sort changes, so the wait is
  // for the newest message to come first.
  EXPECT_EQ(listOf(g, [&](const Summaries& l) { return l.first().id() == c; }), Ids({c, b, a}));

  // The thread window arranges the threads newest first, reading only its rows.
  sortGroup(g, {true, MessageSortMode::thread});
  // The last two numbers are the first row and the row count. Newest first, the three
  // single-message threads stand as c, b, a, so starting at row 1 and taking 2 gives b and a,
  // while the total stays 3.
  const lw::GroupWindowKey key{g, std::nullopt, 1, 2};
  const auto window = settled<lw::MessageListWindow>(lw::groupWindowProvider(key));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->total, 3);
  EXPECT_EQ(window->firstRow, 1);
  ASSERT_EQ(window->rows.size(), 2);
  EXPECT_EQ(window->rows[0].item.id(), b);
  EXPECT_EQ(window->rows[1].item.id(), a);
}

// An open window must follow changes made after it was first read: a read mark under the flat and
// the thread sort, and a new reply that belongs in the middle of the thread list.
TEST_F(ProvidersTest, WindowsFollowAMarkAndThreadWindowsANewReply) {
  const qint64 g = addGroup(addServer(), GroupKind::echo, "ru.golf");
  // Only this message has a serial, because the reply stored later must name it as its parent.
  const qint64 a = addMessage(g, "a", 1, false, QStringLiteral("aa01"));
  const qint64 b = addMessage(g, "b", 2), c = addMessage(g, "c", 3);
  sortGroup(g, {false, MessageSortMode::date});
  // Two rows of a group of three, so the window is smaller than the list: total and unread must
  // count the whole group, and a cursor for the next rows must be there.
  const lw::GroupWindowKey flatKey{g, std::nullopt, 0, 2};
  auto flat = settled<lw::MessageListWindow>(lw::groupWindowProvider(flatKey));
  ASSERT_TRUE(flat && flat->rows.size() == 2);
  EXPECT_EQ(flat->rows[0].item.id(), a);
  EXPECT_EQ(flat->total, 3);
  EXPECT_EQ(flat->unread, 3);
  EXPECT_TRUE(flat->nextCursor);
  // Marked through the chain, as the reader does it. The window for the same key must then show
  // two unread and the read state in its row.
  runTask(storage->messages->markRead({a}, true));
  flat = settled<lw::MessageListWindow>(lw::groupWindowProvider(flatKey),
                                        [](const auto& w) { return w.unread == 2; });
  EXPECT_TRUE(flat->rows[0].item.state().isRead());

  sortGroup(g, {false, MessageSortMode::thread});
  const lw::GroupWindowKey threadKey{g, std::nullopt, 0, 10};
  const auto ids = [](const lw::MessageListWindow& w) {
    Ids out;
    for (const auto& row : w.rows) out << row.item.id();
    return out;
  };
  auto threads = settled<lw::MessageListWindow>(lw::groupWindowProvider(threadKey));
  ASSERT_TRUE(threads);
  EXPECT_EQ(ids(*threads), Ids({a, b, c}));
  runTask(storage->messages->markRead({b}, true));
  // The predicate looks at the row itself, since neither the order nor the total changes with a
  // read mark. The size check comes first so that rows[1] is never read from a shorter list.
  threads = settled<lw::MessageListWindow>(lw::groupWindowProvider(threadKey), [&](const auto& w) {
    return w.rows.size() == 3 && w.rows[1].item.state().isRead();
  });
  EXPECT_TRUE(threads->rows[1].item.state().isRead());
  // The reply arrives last, at offset 4, yet must stand second: it belongs under a, whose serial
  // it names. Sorting by time alone would put it after c.
  const qint64 reply =
      addMessage(g, "Re: a", 4, false, QStringLiteral("dd04"), QStringLiteral("aa01"));
  threads = settled<lw::MessageListWindow>(lw::groupWindowProvider(threadKey),
                                           [](const auto& w) { return w.total == 4; });
  EXPECT_EQ(ids(*threads), Ids({a, reply, b, c}));
  EXPECT_EQ(threads->rows[1].depth, 1);
}

// Walks one group through sorts, read marks, the read filter, kept ids and threading. The steps
// build on each other: each starts from the sort, read states and messages the one before left
// behind, so moving a step changes the lists expected after it.
TEST_F(ProvidersTest, RowKeysHoldTheWholeListAsIdsAndFollowEveryCommit) {
  const qint64 g = addGroup(addServer(), GroupKind::echo, "fido.keys");
  // The variable names don't match the subjects, so that each sort gives its own order: by arrival
  // b(1), c(2), a(3); by subject, descending, c("c"), a("b"), b("a"). A list in the wrong sort
  // can't pass by chance.
  const qint64 a = addMessage(g, "b", 3, false, QStringLiteral("aa01"));
  const qint64 b = addMessage(g, "a", 1, true), c = addMessage(g, "c", 2);
  const auto ids = [](const lw::GroupRowKeys& k) {
    Ids out;
    for (const auto& row : k.rows) out << row.item;
    return out;
  };
  // Flat, in the sort's order, with the counts.
  sortGroup(g, {false, MessageSortMode::arrival});
  auto keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g));
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({b, c, a}));
  EXPECT_EQ(keys->total, 3);
  EXPECT_EQ(keys->unread, 2);
  EXPECT_FALSE(keys->threaded);
  sortGroup(g, {true, MessageSortMode::subject});
  // The counts are the same under both sorts, so only the order of the ids shows that the new keys
  // have come.
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g), [&](const auto& k) {
    return ids(k) == Ids({c, a, b});
  });
  EXPECT_EQ(ids(*keys), Ids({c, a, b}));
  // A read mark: the same keys again, with the new count.
  runTask(storage->messages->markRead({c}, true));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.unread == 1; });
  EXPECT_EQ(ids(*keys), Ids({c, a, b}));
  // Unread only: the unread rows alone.
  scope.notifier<lw::SettableNotifier<std::optional<bool>>>(lw::showReadOverrideProvider(g))
      .set(false);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.rows.size() == 1; });
  EXPECT_EQ(ids(*keys), Ids({a}));
  EXPECT_EQ(keys->total, 1);
  EXPECT_TRUE(keys->keepsTurnedRead);
  // A row that turns read stays, as a flag change, and after a new message too.
  runTask(storage->messages->markRead({a}, true));
  // The message turned read was the only unread one, so unread falls to 0 while its row stays. The
  // flag and changedIds tell the holder which row to redraw without comparing the lists.
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.unread == 0; });
  EXPECT_EQ(ids(*keys), Ids({a}));
  EXPECT_EQ(keys->changedIds, Ids({a}));
  EXPECT_EQ(keys->flags, QList<quint8>{lw::MessageListIds::read});
  // The sort is still by subject, descending, so "d" goes above a, whose subject is "b". The fresh
  // read of the list must not drop a, although it is read by now.
  const qint64 d = addMessage(g, "d", 5);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.rows.size() == 2; });
  EXPECT_EQ(ids(*keys), Ids({d, a}));
  // A kept message is listed though read, in its place; the row that turned read stays across.
  auto& kept = scope.notifier<lw::SettableNotifier<QList<qint64>>>(lw::readerKeptIdsProvider(g));
  // The kept message has the subject "a", so it goes to the end, below "b". Clearing the list
  // takes away only this row: a stays because it turned read while listed, not because it was
  // kept.
  kept.set({b});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.rows.size() == 3; });
  EXPECT_EQ(ids(*keys), Ids({d, a, b}));
  kept.set({});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.rows.size() == 2; });
  EXPECT_EQ(ids(*keys), Ids({d, a}));
  // Puts the group back to a, b and c with a unread, and shows read messages again. With d gone,
  // the reply added next brings the total to 4, which is what the wait below looks for.
  runTask(storage->messages->markRead({a}, false));
  runTask(storage->messages->remove({d}));
  scope.notifier<lw::SettableNotifier<std::optional<bool>>>(lw::showReadOverrideProvider(g))
      .set(true);
  // Threaded: ids and depths of the flattened threads; a new reply moves in below its parent.
  sortGroup(g, {false, MessageSortMode::thread});
  const qint64 reply =
      addMessage(g, "Re: b", 4, false, QStringLiteral("dd04"), QStringLiteral("aa01"));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.threaded && k.total == 4; });
  ASSERT_EQ(keys->rows.size(), 4);
  const qsizetype at = ids(*keys).indexOf(reply);
  // Above zero and not merely found: a reply at row 0 would have no parent above it, and rows[at -
  // 1] would be out of range.
  ASSERT_GT(at, 0);
  EXPECT_EQ(keys->rows[at - 1].item, a);
  EXPECT_EQ(keys->rows[at].depth, 1);
  // The summaries of shown rows are read by id, in the order asked.
  const auto read = runTask(lw::readSummaries(scope, {reply, b}));
  ASSERT_EQ(read.size(), 2);
  EXPECT_EQ(read[0].id(), reply);
  EXPECT_EQ(read[1].subject(), u"a");
  // The quick filter's ids come from the store beneath the chain.
  EXPECT_EQ(runTask(lw::readQuickFilterIds(scope, g, QStringLiteral("Re: b"))),
            QSet<qint64>({reply}));
  // A filter text of blanks alone matches nothing, not everything, so a caller must treat it as no
  // filter before using the set.
  EXPECT_TRUE(runTask(lw::readQuickFilterIds(scope, g, QStringLiteral("  "))).isEmpty());
}

// An ordinary group's keys leave out exactly the messages isBlockedSender blocks, before
// threading (the names as stored spelt oddly too), and follow the blocked list; with repair on
// too (the names judged repaired, as shown); while a message's charset toggle shows it otherwise
// they hold them and say so.
TEST_F(ProvidersTest, OrdinaryGroupsKeysLeaveOutBlockedSendersBeforeThreading) {
  const qint64 g = addGroup(addServer(), GroupKind::echo, "fido.blocked");
  // Senders get 2:5020/1 unless a test says otherwise, the address that is blocked below. The name
  // is taken exactly as given, with its spaces, bars and letter case.
  const auto from = [](const char* name, const char* address = "2:5020/1") {
    return lw::MessageAddressee(QString::fromUtf8(name), lw::FtnAddress::tryParse(address));
  };
  const qint64 root =
      addMessage(g, "r", 1, false, QStringLiteral("aa01"), std::nullopt, from("Bob Smith"));
  const qint64 reply =
      addMessage(g, "Re: r", 2, false, QStringLiteral("bb02"), QStringLiteral("aa01"));
  // Same person and address as root in another spelling: the match must see past the letter case,
  // the leading blank and the bars. The next two must not match: one has the right name at another
  // address, the other a name that merely begins the same way.
  const qint64 odd = addMessage(g, "o", 3, false, std::nullopt, std::nullopt, from(" BOB|smith|"));
  const qint64 other =
      addMessage(g, "x", 4, false, std::nullopt, std::nullopt, from("Bob Smith", "2:5020/2"));
  const qint64 near = addMessage(g, "n", 5, false, std::nullopt, std::nullopt, from("Bob Smithy"));
  const auto ids = [](const lw::GroupRowKeys& k) {
    Ids out;
    for (const auto& row : k.rows) out << row.item;
    return out;
  };
  sortGroup(g, {false, MessageSortMode::thread});
  auto keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g));
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({root, reply, odd, other, near}));
  EXPECT_TRUE(keys->blockedOut);
  // Blocking "bob smith" at 2:5020/1 takes out root and odd, so five rows become three. The flag
  // blockedOut was already true with an empty blocked list: it says who does the leaving out, not
  // that something was left out.
  auto& blocked = scope.notifier<lw::BlockedSendersNotifier>(lw::blockedSendersProvider);
  blocked.block({QStringLiteral("bob smith"), QStringLiteral("2:5020/1")});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.rows.size() == 3; });
  // The reply is threaded without its blocked parent.
  EXPECT_EQ(ids(*keys), Ids({reply, other, near}));
  // With its parent gone from the threading, the reply is the top of a thread. Taking out blocked
  // rows after threading would have left it at depth 1 with no parent above it.
  EXPECT_EQ(keys->rows[0].depth, 0);
  EXPECT_TRUE(keys->blockedOut);
  // The same set as isBlockedSender gives over the summaries.
  const lw::BlockedSenderMatcher matcher(scope.read(lw::blockedSendersProvider));
  Ids kept;
  for (const MessageSummary& m : runTask(lw::readSummaries(scope, {root, reply, odd, other, near})))
    if (!lw::isBlockedSender(m.from(), matcher)) kept << m.id();
  EXPECT_EQ(kept, Ids({reply, other, near}));
  // The entry row's candidates among the same unread messages.
  const lw::EntryCandidates entry =
      runTask(lw::readEntryCandidates(scope, g, {other, (10000 + 4) * qint64(1000), std::nullopt}));
  EXPECT_EQ(entry, (lw::EntryCandidates{reply, near, other}));
  // Repair on: the store judges the names as shown (these are shown as stored).
  scope.notifier<lw::PrefNotifier<bool>>(lw::repairMojibakeProvider).set(true);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.rows.size() == 3; });
  EXPECT_EQ(ids(*keys), Ids({reply, other, near}));
  EXPECT_TRUE(keys->blockedOut);
  EXPECT_EQ(
      runTask(lw::readEntryCandidates(scope, g, {other, (10000 + 4) * qint64(1000), std::nullopt})),
      (lw::EntryCandidates{reply, near, other}));
  // A charset toggle: the holder judges the names as it shows them.
  scope.read(lw::mojibakeRepositoryProvider)->setOverride(odd, false);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(g),
                                   [](const auto& k) { return k.rows.size() == 5; });
  EXPECT_FALSE(keys->blockedOut);
}

// With repair on, a group's keys and a view's leave out exactly the messages whose sender
// isBlockedSender blocks once its name is repaired as shown, judged message by message: names
// blocked only once repaired, blocked only as stored (so kept), in other spellings and cases,
// at other addresses.
TEST_F(ProvidersTest, RepairedSenderNamesAreBlockedAsEachMessageWouldBeJudged) {
  const qint64 server = addServer();
  const qint64 g = addGroup(server, GroupKind::echo, "fido.repaired");
  const qint64 starred = addGroup(server, GroupKind::starred, "Starred");
  // One sender to cycle through; a null ftn stands for a message whose sender has no address.
  struct Sender {
    QString name;
    const char* ftn;
  };
  // This name is blocked in its stored spelling. With repair on it is shown repaired, and that
  // form isn't on the blocked list, so its messages must stay.
  const QString storedOnly = QString::fromUtf8("РўРµСЃС‚");  // repaired: "Тест"
  // Nine senders, of which four are blocked: the first two, Bob Smith at his own address, and Bob
  // with no address. The kept ones include the upper-case form of the repaired word, though " BOB
  // SMITH" does match "bob smith", and Bob at 2:5020/2, since that entry names another address.
  const Sender senders[] = {{kMojibake, nullptr},
                            {kRepaired, "2:5020/9"},
                            {kRepaired.toUpper(), nullptr},
                            {storedOnly, nullptr},
                            {QString::fromUtf8("Тест"), nullptr},
                            {QStringLiteral("Bob Smith"), "2:5020/1"},
                            {QStringLiteral("bob|SMITH "), "2:5020/2"},
                            {QStringLiteral(" BOB SMITH"), nullptr},
                            {QStringLiteral("Ann"), "2:5020/1"}};
  Ids ids;
  // 45 messages give each of the nine senders five. Every fourth one is read, and as 9 and 4 have
  // no common factor, each sender gets both read and unread messages.
  for (int i = 0; i < 45; ++i) {
    const Sender& s = senders[i % std::size(senders)];
    ids << addMessage(
        g, QStringLiteral("s%1").arg(i), i, i % 4 == 0, std::nullopt, std::nullopt,
        lw::MessageAddressee(s.name, s.ftn ? lw::FtnAddress::tryParse(s.ftn) : std::nullopt));
    // Starred as well, so that the starred view holds the same messages as the group and one
    // expected list serves both.
    runTask(plain->setStarred(ids.last(), true));
  }
  auto& blocked = scope.notifier<lw::BlockedSendersNotifier>(lw::blockedSendersProvider);
  // An entry with no address blocks the name at any address, which is why kRepaired at 2:5020/9
  // goes too.
  blocked.block({kRepaired, QString()});
  blocked.block({storedOnly, QString()});
  blocked.block({QStringLiteral("bob smith"), QStringLiteral("2:5020/1")});
  scope.notifier<lw::PrefNotifier<bool>>(lw::repairMojibakeProvider).set(true);
  const lw::BlockedSenderMatcher matcher(scope.read(lw::blockedSendersProvider));
  Ids kept;
  for (const MessageSummary& m : runTask(plain->getSummaries(ids))) {
    // Only the name is swapped for its repaired form; the address and the raw text are passed on
    // as they are. This is the judgement by hand that the store's result is compared with.
    const lw::MessageAddressee shown(lw::repairMojibake(m.from().name()).text, m.from().ftn(),
                                     m.from().raw());
    if (!lw::isBlockedSender(shown, matcher)) kept << m.id();
  }
  // Blocked: the mis-decoded name, the name as shown, Bob without an address and at his own.
  ASSERT_EQ(kept.size(), 45 - 4 * 5);
  // Sorted by id, because only which messages are listed matters here and the order differs
  // between the two sorts.
  const auto sortedIds = [](const lw::GroupRowKeys& k) {
    Ids out;
    for (const auto& row : k.rows) out << row.item;
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const qint64 list : {g, starred})
    for (const MessageSortMode mode : {MessageSortMode::date, MessageSortMode::thread}) {
      sortGroup(list, {false, mode});
      const auto keys =
          settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(list), [&](const lw::GroupRowKeys& k) {
            return k.threaded == (mode == MessageSortMode::thread);
          });
      ASSERT_TRUE(keys);
      EXPECT_EQ(sortedIds(*keys), kept) << list << " " << int(mode);
      EXPECT_TRUE(keys->blockedOut);
    }
  // The entry row is the earliest unread message of a sender not blocked.
  Ids unreadKept;
  // A message is unread when its index is no multiple of 4. Index 0 is read and blocked, index 1
  // is blocked, and index 2 is unread from a sender who is kept, so the third message is the one
  // expected.
  for (const qint64 id : kept)
    if (ids.indexOf(id) % 4 != 0) unreadKept << id;
  EXPECT_EQ(runTask(lw::readEntryCandidates(scope, g, lw::StoredReadingPosition{})).earliest,
            unreadKept.first());
}

// The same four messages are seen through a starred view, a filter view and the group itself.
// Beside the order, the keys must carry a flag per row, the counts and the unread messages hidden
// by their score; the views carry a time per row too.
TEST_F(ProvidersTest, ViewGroupsHoldTheirListsAsKeysWithFlagsAndTimesLeavingOutHiddenScores) {
  const qint64 server = addServer();
  const qint64 echo = addGroup(server, GroupKind::echo, "fido.view");
  const qint64 a = addMessage(echo, "golf a", 3);
  const qint64 b = addMessage(echo, "golf b", 1, true);
  const qint64 c = addMessage(echo, "chess", 2);
  const qint64 low = addMessage(echo, "golf low", 4);
  // One score on each side of what is shown: -100 hides a message while scoring is on, and -5
  // leaves it listed with the negative flag.
  runTask(plain->setScore(low, -100));
  runTask(plain->setScore(b, -5));
  for (const qint64 id : {a, b, c, low}) runTask(plain->setStarred(id, true));
  const qint64 starred = addGroup(server, GroupKind::starred, "Starred");
  const qint64 filterId = runTask(storage->savedFilters->upsert(lw::SavedFilter(
      0, "golf",
      std::make_shared<lw::FilterCondition>(lw::FilterField::subject, lw::FilterRelation::contains,
                                            lw::StringFilterValue{"golf"}))));
  const qint64 filter = addGroup(server, GroupKind::filter, "Golf", filterId);
  const auto ids = [](const lw::GroupRowKeys& k) {
    Ids out;
    for (const auto& row : k.rows) out << row.item;
    return out;
  };
  using Flags = QList<quint8>;
  // The flags are bits joined in one byte. Only b has both: it was stored as read and scored -5.
  constexpr quint8 readNegative = lw::MessageListIds::read | lw::MessageListIds::negativeScore;
  // The arrival as the keys hold it, in milliseconds: offset 3 is 10003 s, so 10003000.
  const auto at = [](int arrival) { return qint64(10000 + arrival) * 1000; };

  // The starred view, flat: its keys alone, the score of -100 left out, the counts of the list.
  sortGroup(starred, {false, MessageSortMode::arrival});
  auto keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                        [](const auto& k) { return k.rows.size() == 3; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({b, c, a}));
  EXPECT_EQ(keys->flags, Flags({readNegative, 0, 0}));
  EXPECT_EQ(keys->chrono, QList<qint64>({at(1), at(2), at(3)}));
  // The counts cover the whole list, hidden message included: 4 in total with only 3 rows, and 3
  // unread, which are a, c and low.
  EXPECT_EQ(keys->total, 4);
  EXPECT_EQ(keys->unread, 3);
  EXPECT_FALSE(keys->threaded);
  // The unread one left out is named, so that leaving the view settles it.
  EXPECT_EQ(keys->hiddenUnread, Ids({low}));
  // A read mark changes its row in place and says so, with the counts; marked unread again
  // likewise.
  runTask(storage->messages->markRead({c}, true));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.unread == 2; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({b, c, a}));
  EXPECT_EQ(keys->flags, Flags({readNegative, lw::MessageListIds::read, 0}));
  EXPECT_EQ(keys->changedIds, Ids({c}));
  // Undone so that the threaded part begins with the same flags as the flat one. The change must
  // be named in changedIds in this direction as well.
  runTask(storage->messages->markRead({c}, false));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.unread == 3; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->changedIds, Ids({c}));
  // Threaded, from the store: a read mark changes its row in place there too.
  sortGroup(starred, {true, MessageSortMode::thread});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.threaded; });
  // No message here replies to another, so each is a thread of its own and descending order gives
  // the newest first: a, c, b.
  EXPECT_EQ(ids(*keys), Ids({a, c, b}));
  EXPECT_EQ(keys->flags, Flags({0, 0, readNegative}));
  EXPECT_EQ(keys->chrono, QList<qint64>({at(3), at(2), at(1)}));
  EXPECT_EQ(keys->hiddenUnread, Ids({low}));
  runTask(storage->messages->markRead({c}, true));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.unread == 2; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({a, c, b}));
  EXPECT_EQ(keys->flags, Flags({0, lw::MessageListIds::read, readNegative}));
  EXPECT_EQ(keys->changedIds, Ids({c}));
  runTask(storage->messages->markRead({c}, false));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.unread == 3; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({a, c, b}));

  // A filter view: its matches, newest first.
  sortGroup(filter, {true, MessageSortMode::arrival});
  // Three subjects contain "golf", but low is hidden by its score, which leaves a and b.
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(filter),
                                   [](const auto& k) { return k.rows.size() == 2; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({a, b}));
  EXPECT_EQ(keys->flags, Flags({0, readNegative}));
  EXPECT_EQ(keys->chrono, QList<qint64>({at(3), at(1)}));

  // Scoring off: nothing is hidden in the views.
  scope.notifier<lw::ScoringPrefsNotifier>(lw::scoringPrefsProvider).setEnabled(false);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(filter),
                                   [](const auto& k) { return k.rows.size() == 3; });
  EXPECT_EQ(ids(*keys), Ids({low, a, b}));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.rows.size() == 4; });
  EXPECT_EQ(ids(*keys), Ids({low, a, c, b}));
  // Must be on again before the group is read, or low would be listed there and not named in
  // hiddenUnread.
  scope.notifier<lw::ScoringPrefsNotifier>(lw::scoringPrefsProvider).setEnabled(true);
  // The group itself, from its indexes: the score of -100 left out too (kept apart while
  // unread), the flags of every row, the group's counts.
  sortGroup(echo, {false, MessageSortMode::date});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(echo));
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({b, c, a}));
  EXPECT_EQ(keys->flags, Flags({readNegative, 0, 0}));
  EXPECT_EQ(keys->hiddenUnread, Ids({low}));
  // In the group's own keys the times are left empty, unlike in the views, so code that uses
  // chrono must allow for an empty list. On this first read changedIds is unset too: there is no
  // earlier state to differ from.
  EXPECT_TRUE(keys->chrono.isEmpty());
  EXPECT_FALSE(keys->changedIds);
  EXPECT_EQ(keys->total, 4);
  EXPECT_EQ(keys->unread, 3);
  // A read mark changes its row in place and says so, with the counts.
  runTask(storage->messages->markRead({c}, true));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(echo),
                                   [](const auto& k) { return k.unread == 2; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({b, c, a}));
  EXPECT_EQ(keys->flags, Flags({readNegative, lw::MessageListIds::read, 0}));
  EXPECT_EQ(keys->changedIds, Ids({c}));
  // Threaded likewise.
  sortGroup(echo, {false, MessageSortMode::thread});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(echo),
                                   [](const auto& k) { return k.threaded; });
  ASSERT_TRUE(keys);
  // Message c is still marked read from the flat part, so its flag must come through the
  // threading. The order is the flat one because each message is its own thread.
  EXPECT_EQ(ids(*keys), Ids({b, c, a}));
  EXPECT_EQ(keys->flags, Flags({readNegative, lw::MessageListIds::read, 0}));
  runTask(storage->messages->markRead({c}, false));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(echo),
                                   [](const auto& k) { return k.unread == 3; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->flags, Flags({readNegative, 0, 0}));
  EXPECT_EQ(keys->changedIds, Ids({c}));
}

// In a starred view, rows that turn read must stay until the read filter changes, and senders must
// be blocked by the name shown. The steps share one view and build on one another, so the read
// marks are undone between parts.
TEST_F(ProvidersTest, ViewKeysKeepRowsTurnedReadByDateAndLeaveOutBlockedSendersAsShown) {
  const qint64 server = addServer();
  const qint64 echo = addGroup(server, GroupKind::echo, "fido.view");
  const auto from = [](const QString& name) {
    return lw::MessageAddressee(name, lw::FtnAddress::tryParse("2:5020/1"));
  };
  const qint64 a = addMessage(echo, "a", 1);
  const qint64 b = addMessage(echo, "b", 2);
  const qint64 c = addMessage(echo, "c", 3, true);
  // Its sender's name is stored mis-decoded.
  const qint64 d = addMessage(echo, "d", 4, false, std::nullopt, std::nullopt, from(kMojibake));
  for (const qint64 id : {a, b, c, d}) runTask(plain->setStarred(id, true));
  const qint64 starred = addGroup(server, GroupKind::starred, "Starred");
  const auto ids = [](const lw::GroupRowKeys& k) {
    Ids out;
    for (const auto& row : k.rows) out << row.item;
    return out;
  };
  // Sets the read filter for the starred view alone and for this run only; the echo group keeps
  // its own setting.
  const auto showRead = [&](bool show) {
    scope.notifier<lw::SettableNotifier<std::optional<bool>>>(lw::showReadOverrideProvider(starred))
        .set(show);
  };
  auto& blocked = scope.notifier<lw::BlockedSendersNotifier>(lw::blockedSendersProvider);
  // By date, unread only: a row that turns read stays listed with its flag, also when the list
  // is read again.
  sortGroup(starred, {false, MessageSortMode::arrival});
  showRead(false);
  // Message c was stored as read, so three rows are left: a, b and d.
  auto keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                        [](const auto& k) { return k.rows.size() == 3; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({a, b, d}));
  EXPECT_TRUE(keys->keepsTurnedRead);
  runTask(storage->messages->markRead({b}, true));
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.unread == 2; });
  EXPECT_EQ(ids(*keys), Ids({a, b, d}));
  EXPECT_EQ(keys->flags[1], lw::MessageListIds::read);
  EXPECT_EQ(keys->changedIds, Ids({b}));
  // The total is 2 while three rows are listed: b stays as a row but no longer counts as part of
  // the unread list.
  EXPECT_EQ(keys->total, 2);
  // The new message isn't starred, so it can't join the view, and b must still be there.
  addMessage(echo, "e", 5);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred));
  EXPECT_EQ(ids(*keys), Ids({a, b, d}));
  // The rows that turned read go with the read filter.
  showRead(true);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.rows.size() == 4; });
  EXPECT_FALSE(keys->keepsTurnedRead);
  // Going to all messages and back makes the unread-only list start afresh. Now b, already read
  // when the filter is set, is no longer listed.
  showRead(false);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.rows.size() == 2; });
  EXPECT_EQ(ids(*keys), Ids({a, d}));
  // Blocked senders are left out by the store by their names as shown: repaired only with
  // repair on. The unread-only list still keeps the rows that turn read.
  blocked.block({kRepaired, QString()});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred));
  EXPECT_EQ(ids(*keys), Ids({a, d}));
  EXPECT_TRUE(keys->blockedOut);
  EXPECT_TRUE(keys->keepsTurnedRead);
  scope.notifier<lw::PrefNotifier<bool>>(lw::repairMojibakeProvider).set(true);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.rows.size() == 1; });
  EXPECT_EQ(ids(*keys), Ids({a}));
  EXPECT_TRUE(keys->blockedOut);
  EXPECT_TRUE(keys->keepsTurnedRead);
  // A read mark of the blocked message changes no row; one of a listed row changes it in place.
  runTask(storage->messages->markRead({d}, true));
  runTask(storage->messages->markRead({a}, true));
  // Waits for a flag on the first row. value(0) gives 0 for an empty list instead of reading past
  // its end, so the wait can go on if no row is there yet.
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.flags.value(0) != 0; });
  EXPECT_EQ(ids(*keys), Ids({a}));
  ASSERT_TRUE(keys->changedIds);
  // Both messages were marked, yet only a is named: d has no row in this list, so a holder told
  // about it would find nothing to change.
  EXPECT_EQ(*keys->changedIds, Ids({a}));
  runTask(storage->messages->markRead({a, d}, false));
  // Threaded likewise: the store threads the keys and leaves the blocked sender out.
  sortGroup(starred, {false, MessageSortMode::thread});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return k.threaded; });
  ASSERT_TRUE(keys);
  EXPECT_EQ(ids(*keys), Ids({a}));
  EXPECT_TRUE(keys->blockedOut);
  EXPECT_TRUE(keys->keepsTurnedRead);
  // While a message has a charset toggle, the holder leaves the blocked senders out, by date and
  // in threads.
  sortGroup(starred, {false, MessageSortMode::date});
  // One toggled message is enough to hand the leaving out of blocked senders back to the holder
  // for the whole list, in either sort. The flag keepsTurnedRead must stay true through it, since
  // the list is still unread only.
  scope.read(lw::mojibakeRepositoryProvider)->setOverride(d, true);
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return !k.blockedOut && !k.threaded; });
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->keepsTurnedRead);
  sortGroup(starred, {false, MessageSortMode::thread});
  keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(starred),
                                   [](const auto& k) { return !k.blockedOut && k.threaded; });
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->keepsTurnedRead);
}

// An override set for one group must not reach another group, nor be written to the stored
// preferences.
TEST_F(ProvidersTest, ReadOverridesStayInTheRunAndInTheirGroup) {
  const qint64 server = addServer();
  const qint64 g1 = addGroup(server, GroupKind::echo, "one");
  const qint64 g2 = addGroup(server, GroupKind::echo, "two");
  const qint64 read1 = addMessage(g1, "r", 1, true), unread1 = addMessage(g1, "u", 2);
  const qint64 read2 = addMessage(g2, "r", 3, true);
  sortGroup(g1, {false, MessageSortMode::date});
  sortGroup(g2, {false, MessageSortMode::date});
  EXPECT_EQ(listOf(g1), Ids({read1, unread1}));
  EXPECT_EQ(listOf(g2), Ids({read2}));
  scope.notifier<lw::SettableNotifier<std::optional<bool>>>(lw::showReadOverrideProvider(g1))
      .set(false);
  // Waits for the single row, since the two-row list may still be current. The second group then
  // has to show its read message as before.
  EXPECT_EQ(listOf(g1, [](const Summaries& l) { return l.size() == 1; }), Ids({unread1}));
  EXPECT_EQ(listOf(g2), Ids({read2}));
  // The sort and the read filter were both changed above, yet none of their keys may exist in the
  // store behind the preferences; a value there would outlive the run.
  EXPECT_FALSE(prefs->backend().get(QStringLiteral("showread")));
  EXPECT_FALSE(prefs->backend().get(QStringLiteral("sortby")));
  EXPECT_FALSE(prefs->backend().get(QStringLiteral("sortorder")));
}

// A filter group is bound to its own server. The same word in a subject on another server must not
// bring that message in, and a group without a usable filter must give an empty list and not an
// error.
TEST_F(ProvidersTest, FilterGroupsListOnlyTheirServersMatchesAndNothingWithoutAFilter) {
  const qint64 mine = addServer(), other = addServer();
  const qint64 echo = addGroup(mine, GroupKind::echo, "mine");
  const qint64 foreign = addGroup(other, GroupKind::echo, "theirs");
  const qint64 hit = addMessage(echo, "golf news", 1);
  addMessage(echo, "chess", 2);
  addMessage(foreign, "golf elsewhere", 3);
  const qint64 filterId = runTask(storage->savedFilters->upsert(lw::SavedFilter(
      0, "golf",
      std::make_shared<lw::FilterCondition>(lw::FilterField::subject, lw::FilterRelation::contains,
                                            lw::StringFilterValue{"golf"}))));
  const qint64 withFilter = addGroup(mine, GroupKind::filter, "Golf", filterId);
  const qint64 withoutFilter = addGroup(mine, GroupKind::filter, "Nothing");
  // Points to a filter id that was never stored, which must be treated like having no filter.
  const qint64 gone = addGroup(mine, GroupKind::filter, "Gone", filterId + 40);
  EXPECT_EQ(listOf(withFilter), Ids({hit}));
  const auto none = settled<Summaries>(lw::groupMessagesProvider(withoutFilter));
  // Asserts a value before looking at its size, so that a list that never loaded isn't taken for
  // an empty one.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->isEmpty());
  const auto missing = settled<Summaries>(lw::groupMessagesProvider(gone));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->isEmpty());
  // The key rows, found by the store, likewise.
  for (const auto& [group, want] : {std::pair(withFilter, Ids({hit})),
                                    std::pair(withoutFilter, Ids()), std::pair(gone, Ids())}) {
    const auto keys = settled<lw::GroupRowKeys>(lw::groupRowKeysProvider(group));
    ASSERT_TRUE(keys);
    Ids got;
    for (const auto& row : keys->rows) got << row.item;
    EXPECT_EQ(got, want);
    // The total counts the matches, not the messages searched: 1 for the filter group although its
    // server has two messages, and 0 for the other two.
    EXPECT_EQ(keys->total, want.size());
  }
}

// Summary and body come from separate providers, and both have to be read again for each of two
// causes: the toggle on this message, and content rewritten in the database.
TEST_F(ProvidersTest, TheRepairToggleAndARefreshingSyncBothReloadSummaryAndBody) {
  const qint64 g = addGroup(addServer(), GroupKind::echo, "ru.golf");
  const qint64 id = addMessage(g, kMojibake, 1);
  auto summary = settled<std::optional<MessageSummary>>(lw::messageSummaryProvider(id));
  ASSERT_TRUE(summary && *summary);
  // Repair is off by default here, so the subject comes back just as stored.
  EXPECT_EQ((*summary)->subject(), kMojibake);
  auto body = settled<std::optional<lw::MessageBody>>(lw::messageBodyProvider(id));
  ASSERT_TRUE(body && *body);
  auto toggle = settled<std::optional<bool>>(lw::messageMojibakeProvider(id));
  ASSERT_TRUE(toggle);
  EXPECT_EQ(*toggle, false);  // repair would change something: the toggle shows, off

  // Sets repair for this one message while the preference stays off. Nothing is written to the
  // message, so the providers have to take the toggle itself as the reason to read again.
  scope.read(lw::mojibakeRepositoryProvider)->setOverride(id, true);
  summary = settled<std::optional<MessageSummary>>(
      lw::messageSummaryProvider(id), [](const auto& s) { return s && s->subject() == kRepaired; });
  EXPECT_EQ((*summary)->subject(), kRepaired);
  body = settled<std::optional<lw::MessageBody>>(lw::messageBodyProvider(id), [](const auto& b) {
    return b && b->body().text() == kRepaired;
  });
  EXPECT_EQ((*body)->body().text(), kRepaired);
  toggle = settled<std::optional<bool>>(lw::messageMojibakeProvider(id),
                                        [](const auto& t) { return t == true; });
  EXPECT_EQ(*toggle, true);

  // A sync rewrote the stored message: the epoch bump makes both read again.
  lw::IncomingMessage::Fields f;
  f.envelope.subject = QStringLiteral("refreshed");
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(10001, Qt::UTC);
  f.body = lw::EncodedText("new body", "new body", "UTF-8");
  runTask(plain->replaceContent(id, lw::IncomingMessage(f)));
  auto& epoch = scope.notifier<lw::SettableNotifier<qint64>>(lw::refreshedContentEpochProvider);
  // One more than the present state and not a fixed number, so the value is certain to differ from
  // the one before.
  epoch.set(epoch.state() + 1);
  summary = settled<std::optional<MessageSummary>>(
      lw::messageSummaryProvider(id),
      [](const auto& s) { return s && s->subject() == "refreshed"; });
  EXPECT_EQ((*summary)->subject(), QStringLiteral("refreshed"));
  body = settled<std::optional<lw::MessageBody>>(lw::messageBodyProvider(id), [](const auto& b) {
    return b && b->body().text() == "new body";
  });
  EXPECT_EQ((*body)->body().text(), QStringLiteral("new body"));
}

// The answer is given at once from what is already loaded. False can therefore mean that the body
// isn't there yet, so a caller that needs the real answer has to keep the body provider listened
// to.
TEST_F(ProvidersTest, ForwardingIsReadFromTheLoadedBodyWithoutWaiting) {
  const qint64 g = addGroup(addServer(), GroupKind::echo, "ru.golf");
  lw::IncomingMessage::Fields f;
  f.envelope.subject = QStringLiteral("fwd");
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(10000, Qt::UTC);
  f.body = lw::EncodedText("text", "text", "UTF-8");
  lw::FtnMessageExtras::Fields extras;
  // The kludge is the one thing that sets this message apart as forwarded; the message it is
  // compared with has none.
  extras.kludges = {{QStringLiteral("FWDORIG"), {QStringLiteral("2:9999/10")}}};
  f.extras = lw::FtnMessageExtras(extras);
  const qint64 forwarded = runTask(plain->insert(g, lw::IncomingMessage(f)));
  const qint64 plainOne = addMessage(g, "plain", 2);
  EXPECT_FALSE(lw::messageIsForwarded(scope, forwarded));  // not loaded yet
  // Both bodies have to be loaded before the answers are compared, or the false for the plain
  // message would prove nothing.
  ASSERT_TRUE(settled<std::optional<lw::MessageBody>>(lw::messageBodyProvider(forwarded)));
  ASSERT_TRUE(settled<std::optional<lw::MessageBody>>(lw::messageBodyProvider(plainOne)));
  EXPECT_TRUE(lw::messageIsForwarded(scope, forwarded));
  EXPECT_FALSE(lw::messageIsForwarded(scope, plainOne));
}

// The provider gives a plain optional, not an async value, so "still loading" and "no code in this
// body" look the same from outside. The test has to wait for the bodies itself to tell them apart.
TEST_F(ProvidersTest, TheGeekCodeComesFromTheLoadedBody) {
  const qint64 g = addGroup(addServer(), GroupKind::echo, "ru.golf");
  lw::IncomingMessage::Fields f;
  f.envelope.subject = QStringLiteral("me");
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(10000, Qt::UTC);
  const QString text = QStringLiteral(
      "Hello\n-----BEGIN GEEK CODE BLOCK-----\nVersion: 3.12\nGCS d- s+:+ a C++ L+\n"
      "-----END GEEK CODE BLOCK-----\n");
  f.body = lw::EncodedText(text, text.toUtf8(), "UTF-8");
  const qint64 id = runTask(plain->insert(g, lw::IncomingMessage(f)));
  const qint64 none = addMessage(g, "plain", 2);
  keep.push_back(scope.listen<std::optional<lw::GeekCode>>(lw::messageGeekCodeProvider(id),
                                                           [](const auto&) {}));
  keep.push_back(scope.listen<std::optional<lw::GeekCode>>(lw::messageGeekCodeProvider(none),
                                                           [](const auto&) {}));
  EXPECT_FALSE(scope.read(lw::messageGeekCodeProvider(id)));  // the body is still loading
  ASSERT_TRUE(spinUntil([&] { return scope.read(lw::messageGeekCodeProvider(id)).has_value(); }));
  // Waits for this body too, so that the missing code below is a finding about its text and not
  // about loading.
  ASSERT_TRUE(settled<std::optional<lw::MessageBody>>(lw::messageBodyProvider(none)));
  EXPECT_FALSE(scope.read(lw::messageGeekCodeProvider(none)));
}

// Message 7 is never stored: the policy depends only on the overrides and the preference. The test
// walks from the default, through overrides that win over it, and back to the default.
TEST_F(ProvidersTest, PipePolicyIsTheOverrideElseAutoWithAnsiArtElseNever) {
  keep.push_back(
      scope.listen<PipePolicy>(lw::messagePipePolicyProvider(7), [](const PipePolicy&) {}));
  EXPECT_EQ(scope.read(lw::messagePipePolicyProvider(7)), PipePolicy::auto_);
  scope.notifier<lw::PrefNotifier<bool>>(lw::ansiArtProvider).set(false);
  EXPECT_EQ(scope.read(lw::messagePipePolicyProvider(7)), PipePolicy::never);

  auto overrides = scope.read(lw::pipePolicyOverridesProvider);
  overrides->set(7, PipePolicy::never);  // the default, stored all the same
  // The revision counts changes to the stored overrides, not calls to set. Here never goes in (1),
  // never again changes nothing (still 1), always makes it 2, and clearing the override makes it
  // 3.
  EXPECT_EQ(overrides->revision().value(), 1);
  overrides->set(7, PipePolicy::never);  // what it holds: no change, no revision
  EXPECT_EQ(overrides->revision().value(), 1);
  scope.notifier<lw::PrefNotifier<bool>>(lw::ansiArtProvider).set(true);
  EXPECT_EQ(scope.read(lw::messagePipePolicyProvider(7)), PipePolicy::never);  // no longer follows
  overrides->set(7, PipePolicy::always);
  EXPECT_EQ(scope.read(lw::messagePipePolicyProvider(7)), PipePolicy::always);
  // An empty policy removes the override, so the message follows the preference again. That is on
  // by now, which gives auto.
  overrides->set(7, std::nullopt);
  EXPECT_EQ(overrides->revision().value(), 3);
  EXPECT_EQ(scope.read(lw::messagePipePolicyProvider(7)), PipePolicy::auto_);
  EXPECT_EQ((*overrides)[7], std::nullopt);
}

// Message ids are 64 bits wide, and the id has to come through the plan, its note and the
// overrides unshortened. Losing the upper bits on the way would make the note act on another
// message.
TEST_F(ProvidersTest, ThePipeNoteOfAMessageAboveTwoToTheThirtyFirstActsOnThatMessage) {
  const qint64 id = (qint64(1) << 31) + 5;  // 2,147,483,653
  // The narrowing gives -2147483643, a different id, whose policy is checked at the end to show
  // that nothing landed there.
  const qint64 wrapped = qint32(id);        // what a 32-bit id would have made of it
  scope.notifier<lw::PrefNotifier<bool>>(lw::ansiArtProvider).set(false);
  keep.push_back(
      scope.listen<PipePolicy>(lw::messagePipePolicyProvider(id), [](const PipePolicy&) {}));
  const PipePolicy shown = scope.read(lw::messagePipePolicyProvider(id));
  ASSERT_EQ(shown, PipePolicy::never);
  // These settings repeat the preference set above, so the plan is made under the same conditions
  // as the policy that was read.
  lw::BodySettings settings;
  settings.ansiArt = false;
  // The text holds pipe codes while the policy is never, and this is the case in which the plan
  // must carry a note offering another policy.
  const lw::BodyPlan plan = lw::planBody(id, "s", "|04a |02b\n", "", settings, shown);
  ASSERT_TRUE(plan.note);
  EXPECT_EQ(plan.note->messageId, id);
  ASSERT_EQ(plan.note->actions.size(), 1);
  // The note's action, as the view runs it.
  scope.read(lw::pipePolicyOverridesProvider)
      ->set(plan.note->messageId, plan.note->actions[0].policy);
  // The action changes this message to auto although the preference is off, while the shortened id
  // still follows the preference and stays at never.
  EXPECT_EQ(scope.read(lw::messagePipePolicyProvider(id)), PipePolicy::auto_);
  EXPECT_EQ(scope.read(lw::messagePipePolicyProvider(wrapped)), PipePolicy::never);
}

// A container given preferences but no storage. The pipe overrides live in memory and must work as
// usual, while what needs a repository has to give an empty answer and not fail.
TEST(ProvidersWithoutBackend, TheOverridesStillWorkAndThereIsNoRepairingRepository) {
  lw::ProviderContainer scope{
      {lw::prefsProvider.overrideWithValue(std::make_shared<lw::PrefsStore>())}};
  auto overrides = scope.read(lw::pipePolicyOverridesProvider);
  ASSERT_TRUE(overrides);
  overrides->set(3, PipePolicy::always);
  // The second argument says that ANSI art is off, which without an override would give never; the
  // stored override wins.
  EXPECT_EQ(overrides->policyFor(3, false), PipePolicy::always);
  // Callers have to be ready for a null repository here. The epoch can still be read, with repair
  // off and its optional part empty.
  EXPECT_EQ(scope.read(lw::mojibakeRepositoryProvider), nullptr);
  EXPECT_EQ(scope.read(lw::mojibakeEpochProvider), (lw::MojibakeEpoch{false, std::nullopt}));
}

}  // namespace message_providers_test
