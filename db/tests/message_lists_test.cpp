// The message store's lists over a real database file: the watched lists (which commits make them
// run again, what they hold, their order), the personal and starred selections, and subject pages
// that read only the page's rows whole.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/search/filters.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "db/tables.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::DriftMessageRepository;
using lw::EventStream;
using lw::IncomingMessage;
using lw::MessageOrder;
using lw::MessageSummary;
using lw::SqlConnection;
using lw::testing::runTask;

namespace message_lists_test_detail {

// Default values let each test state just the fields it is about, also by designated initializers.
// With writtenAt left empty, date order has to use the arrival time.
struct Msg {
  QString to = QStringLiteral("All");
  QString subject = QStringLiteral("Hello");
  qint64 arrivedMs = 1700000000000;
  std::optional<lw::NaiveDateTime> writtenAt;
  QString body = QStringLiteral("plain body");
  QString from = QStringLiteral("Ann");
};

// The body is given both as text and as its UTF-8 bytes, so the charset name must stay "utf-8" to
// agree with them. Arrival is built in UTC, which makes it independent of the machine's time zone.
IncomingMessage message(const Msg& m) {
  IncomingMessage::Fields f;
  f.envelope.from = lw::MessageAddressee(m.from);
  f.envelope.to = lw::MessageAddressee(m.to);
  f.envelope.subject = m.subject;
  f.envelope.writtenAt = m.writtenAt;
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(m.arrivedMs, Qt::UTC);
  f.body = lw::EncodedText(m.body, m.body.toUtf8(), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

using Ids = QList<qint64>;

// Keeps the list's order, so comparing two results checks the sorting as well as the membership.
Ids idsOf(const QList<MessageSummary>& list) {
  Ids out;
  for (const MessageSummary& m : list) out << m.id();
  return out;
}

// Every list a stream delivered, as ids, and whether it ended.
struct Seen {
  // One entry per delivery, even when the ids are the same as before; size() therefore counts
  // runs, and the tests wait on it.
  QList<Ids> lists;
  bool done = false;
};

std::shared_ptr<lw::FilterNode> containsText(lw::FilterField field, const char* text) {
  return std::make_shared<lw::FilterCondition>(field, lw::FilterRelation::contains,
                                               lw::StringFilterValue{QString::fromUtf8(text)});
}

// Groups 1 (echo) and 2 (netmail) of server 1, group 3 (echo) of server 2.
class MessageListsTest : public ::testing::Test {
 protected:
  // Declaration order matters here: members are destroyed in reverse, so repo goes first, then the
  // database, and last the directory that holds its file.
  QTemporaryDir dir;
  std::unique_ptr<lw::LarkwingDatabase> db =
      std::make_unique<lw::LarkwingDatabase>(dir.filePath("larkwing.db"));
  DriftMessageRepository repo{*db};

  // "groups" is quoted because GROUPS is a keyword in SQL. The rows get fixed ids, as the tests
  // refer to groups 1 to 3 by number.
  void SetUp() override {
    exec(
        "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'fido.test', 'echo'), "
        "(2, 1, 'netmail', 'netmail'), (3, 2, 'other.test', 'echo')");
  }
  // Waits for the worker to close while the database object and its directory still exist.
  void TearDown() override { runTask(db->worker().close()); }

  // Names no tables, unlike touch(), so don't count on it to make a watched list run again. The
  // tests call it only before they start a watch.
  void exec(const QString& sql) {
    runTask(db->worker().run([sql](SqlConnection& c) { c.executeScript(sql); }));
  }
  // Returns once the insert has finished, with the new row's id, so later calls can use the
  // message at once.
  qint64 add(qint64 group, const Msg& m = {}) {
    return runTask(repo.insert(group, message(m), std::nullopt));
  }
  // A commit that names the table without changing anything.
  void touch(const lw::TableDescriptor& table) {
    // The update carries the table and no group, so watches keyed to a single group have to treat
    // it as possibly theirs.
    runTask(db->worker().write({lw::TableUpdate{table}}, [](SqlConnection&) {}));
  }
  // Lets every re-run that a commit caused deliver its list.
  void settle() {
    // Pumps events so that watchers can react to the commit, then makes a round trip through the
    // worker that runs their queries, then pumps again so that the results reach the listeners.
    // Needed where the expected result is that nothing arrives, since there is no condition to
    // wait for.
    lw::testing::settleEvents(20);
    runTask(db->worker().run([](SqlConnection&) {}));
    lw::testing::settleEvents(20);
  }
  // Starts listening and waits for the first list. Seen is shared with the callbacks because they
  // go on running after this function returns; the caller keeps the subscription and cancels it.
  // ASSERT_TRUE can't be used here, since it needs a function returning void, so a timeout is
  // reported but the function still returns, with no lists.
  std::pair<std::shared_ptr<Seen>, lw::Subscription<QList<MessageSummary>>> follow(
      const EventStream<QList<MessageSummary>>& stream) {
    auto seen = std::make_shared<Seen>();
    auto sub = stream.listen([seen](const QList<MessageSummary>& l) { seen->lists << idsOf(l); },
                             {}, [seen] { seen->done = true; });
    EXPECT_TRUE(lw::testing::spinUntil([&] { return !seen->lists.isEmpty(); }));
    return {seen, sub};
  }
  // Takes the list by value and sorts that copy. The comparator is three-way, and "< 0" turns it
  // into the strict "comes before" that std::sort requires.
  Ids sortedIds(QList<MessageSummary> list, MessageOrder order, bool descending) {
    const auto cmp = lw::messageComparator(order, descending);
    std::sort(list.begin(), list.end(),
              [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
    return idsOf(list);
  }
};

}  // namespace message_lists_test_detail

using message_lists_test_detail::containsText;
using message_lists_test_detail::Ids;
using message_lists_test_detail::idsOf;
using message_lists_test_detail::MessageListsTest;
using message_lists_test_detail::Msg;

// Starts five watches, commits to one table at a time and compares how many lists each delivered:
// exactly one more if it reads that table, none otherwise.
TEST_F(MessageListsTest, WatchesRunAgainOnlyAfterCommitsToTheTablesTheyRead) {
  Msg personal;
  personal.to = "Sysop";
  personal.subject = "hello world";
  personal.body = "needle here";
  const qint64 first = add(1, personal);
  runTask(repo.setStarred(first, true));
  add(3, personal);  // another server's group: only the filters see it
  // Only the second of the two equal messages has its id kept; the first is written below as other
  // - 1, which relies on consecutive inserts getting consecutive ids.
  const qint64 other = add(3, personal);

  struct Case {
    const char* name;
    EventStream<QList<MessageSummary>> stream;
    // SQL names of the tables whose commits must make this stream run again.
    QStringList tables;
    // In ascending id order, because the delivered list is sorted by id before it is compared; the
    // streams' own order is tested elsewhere.
    Ids firstList;
  };
  // The personal and starred lists span a server's groups, so they depend on the groups table too.
  // Of the two queries, just the one that filters on the body depends on message_bodies.
  const QList<Case> cases{
      {"group", repo.watchGroup(1), {"messages"}, {first}},
      {"personal", repo.watchPersonal(1, "sysop"), {"messages", "groups"}, {first}},
      {"starred", repo.watchStarred(1), {"messages", "groups"}, {first}},
      {"query",
       repo.watchQuery(containsText(lw::FilterField::subject, "hello")),
       {"messages"},
       {first, other - 1, other}},
      {"query on the body",
       repo.watchQuery(containsText(lw::FilterField::body, "needle")),
       {"messages", "message_bodies"},
       {first, other - 1, other}},
  };
  QList<std::pair<std::shared_ptr<message_lists_test_detail::Seen>,
                  lw::Subscription<QList<MessageSummary>>>>
      followed;
  for (const Case& c : cases) followed << follow(c.stream);
  for (qsizetype i = 0; i < cases.size(); ++i) {
    // Stops the test if a stream hasn't delivered exactly once: lists[0] is read next, and the
    // counting below starts from this state.
    ASSERT_EQ(followed[i].first->lists.size(), 1) << cases[i].name;
    auto firstList = followed[i].first->lists[0];
    std::sort(firstList.begin(), firstList.end());
    EXPECT_EQ(firstList, cases[i].firstList) << cases[i].name;
  }

  // The files and drafts tables appear in no case's list, so a commit to either must leave all
  // five counts unchanged.
  for (const lw::TableDescriptor* descriptor :
       {&lw::messagesTable(), &lw::messageBodiesTable(), &lw::groupsTable(),
        &lw::messageFilesTable(), &lw::draftsTable()}) {
    const QString table = descriptor->sqlName();
    QList<qsizetype> before;
    // Counts are taken afresh for each table, so only this commit's runs are measured. After the
    // messages commit all five go from 1 to 2; after the message_bodies commit only "query on the
    // body" moves, from 2 to 3.
    for (const auto& f : followed) before << f.first->lists.size();
    touch(*descriptor);
    settle();
    for (qsizetype i = 0; i < cases.size(); ++i) {
      const qsizetype runs = followed[i].first->lists.size() - before[i];
      EXPECT_EQ(runs, cases[i].tables.contains(table) ? 1 : 0)
          << cases[i].name << " after a commit to " << table.toStdString();
    }
  }

  // A new message that every list takes: each delivers the new complete list.
  const qint64 added = add(1, personal);
  // The insert alone satisfies four of the lists; the starred one takes the message only after
  // this second commit. With two commits the number of deliveries isn't checked, just the last
  // list.
  runTask(repo.setStarred(added, true));
  settle();
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const Ids last = followed[i].first->lists.last();
    EXPECT_TRUE(last.contains(added) && last.contains(first)) << cases[i].name;
  }
  for (auto& f : followed) f.second.cancel();
  // Cancelling has to unregister each watcher from the worker, or later commits would keep running
  // queries for nobody.
  EXPECT_EQ(db->worker().watcherCount(), 0);
}

// Here the watches are told apart by group, not just by table: a commit for one group must leave
// the other group's window, list and counts alone.
TEST_F(MessageListsTest, AMessageForOneGroupReReadsOnlyThatGroupsWindowsAndCounts) {
  const qint64 inFirst = add(1);
  const qint64 inThird = add(3);
  const qint64 doomed = add(3);
  runTask(repo.setStarred(inFirst, true));
  lw::DriftGroupRepository groups(*db);
  // How often each watch delivered: every re-run delivers, changed or not.
  struct Watched {
    const char* name;
    qint64 group;  // 0: not one group's
    // Shared by the entry and the listener's lambda, so the count stays common to both even when
    // the entry is copied into the list.
    std::shared_ptr<int> runs = std::make_shared<int>(0);
  };
  // The listeners below pick their counter by position in this list, so a reordering here must be
  // carried over to those indices.
  QList<Watched> watched{{"window of 1", 1}, {"window of 3", 3}, {"whole list of 3", 3},
                         {"counts of 1", 1}, {"counts of 3", 3}, {"starred of server 1", 0}};
  // Makes a listener that ignores what it is given. The generic parameter lets it serve windows,
  // lists and group counts alike.
  auto count = [](std::shared_ptr<int> runs) { return [runs](const auto&) { ++*runs; }; };
  QList<lw::Subscription<lw::MessageWindow>> windows{
      repo.watchGroupWindow(1, MessageOrder::byArrival, false, false, std::nullopt, 10)
          .listen(count(watched[0].runs)),
      repo.watchGroupWindow(3, MessageOrder::byArrival, false, false, std::nullopt, 10)
          .listen(count(watched[1].runs))};
  QList<lw::Subscription<QList<MessageSummary>>> lists{
      repo.watchGroup(3).listen(count(watched[2].runs)),
      repo.watchStarred(1).listen(count(watched[5].runs))};
  QList<lw::Subscription<lw::GroupCounts>> counts{
      groups.watchCounts(1).listen(count(watched[3].runs)),
      groups.watchCounts(3).listen(count(watched[4].runs))};
  settle();
  for (const Watched& w : watched) ASSERT_EQ(*w.runs, 1) << w.name;

  struct Case {
    const char* what;
    std::function<void()> commit;
    QList<qint64> groups;  // whose watches run again; the unkeyed one always does
    bool nothing = false;  // no commit at all: nobody runs again
  };
  // The cases run in this order on the same data. "A message of group 3 removed" deletes doomed,
  // which is what makes it a missing message in the later cases, and the purge of group 3 comes
  // last.
  const QList<Case> cases{
      {"a message for group 1", [&] { add(1); }, {1}},
      {"a message for group 3", [&] { add(3); }, {3}},
      {"a read mark in group 1", [&] { runTask(repo.markRead({inFirst}, true)); }, {1}},
      {"read marks in groups 1 and 3",
       [&] {
         // A single commit touching two groups: each group's watches run once, and the starred
         // list, which isn't tied to a group, also runs once and not twice.
         runTask(repo.markRead({inFirst, inThird}, false));
       },
       {1, 3}},
      {"a star in group 3", [&] { runTask(repo.setStarred(inThird, true)); }, {3}},
      {"a score in group 1", [&] { runTask(repo.setScore(inFirst, 7)); }, {1}},
      {"a message of group 1 replaced",
       [&] { runTask(repo.replaceContent(inFirst, message(Msg{}))); },
       {1}},
      {"a message of group 3 removed", [&] { runTask(repo.remove({doomed})); }, {3}},
      {"a commit that names no group", [&] { touch(db->messages()); }, {1, 3}},
      {"a read mark of a missing message",
       [&] { runTask(repo.markRead({doomed}, true)); },
       {},
       true},
      {"a missing message replaced",
       [&] { runTask(repo.replaceContent(doomed, message(Msg{}))); },
       {},
       true},
      {"article numbers cleared in group 1", [&] { runTask(repo.clearArticleNumbers(1)); }, {1}},
      {"group 3 purged", [&] { runTask(repo.purgeGroup(3, {}, 0, std::nullopt, false)); }, {3}},
  };
  for (const Case& c : cases) {
    QList<int> before;
    for (const Watched& w : watched) before << *w.runs;
    c.commit();
    // A fixed wait and not a condition, because an extra run must have time to show up as well as
    // a due one.
    settle();
    for (qsizetype i = 0; i < watched.size(); ++i) {
      // The nothing flag is needed on top of an empty groups list: the starred watch has group 0
      // and would otherwise be expected to run after every case.
      const bool due = !c.nothing && (watched[i].group == 0 || c.groups.contains(watched[i].group));
      EXPECT_EQ(*watched[i].runs - before[i], due ? 1 : 0) << c.what << ": " << watched[i].name;
    }
  }
  for (auto& sub : windows) sub.cancel();
  for (auto& sub : lists) sub.cancel();
  for (auto& sub : counts) sub.cancel();
  EXPECT_EQ(db->worker().watcherCount(), 0);
}

TEST_F(MessageListsTest, PersonalMessagesAreThoseToTheNameInTheServersEchoGroups) {
  struct Row {
    qint64 group;
    const char* to;
    bool personal;
  };
  const QList<Row> rows{
      {1, "SYSOP", true},                            // ASCII letters match in any case
      {1, "sysop", true},   {1, "Sysop Jr", false},  // the whole name, not a part
      {1, " Sysop", false},                          // no trimming
      {2, "Sysop", false},                           // the server's netmail group
      {3, "Sysop", false},                           // another server's echo group
  };
  // Written times run backwards from 2030 so that the date order differs from insertion; the
  // second message has no written time and sorts by its arrival in 2023.
  QList<qint64> personal, all;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    Msg m;
    m.to = rows[i].to;
    m.arrivedMs = 1700000000000 + i * 1000;
    // Row 0 is written in 2030, row 2 in 2028, down to row 5 in 2025; row 1 has only its arrival,
    // one second after row 0's.
    if (i != 1) m.writtenAt = lw::NaiveDateTime(2030 - int(i), 1, 1);
    const qint64 id = add(rows[i].group, m);
    all << id;
    if (rows[i].personal) personal << id;
  }
  // The undated row counts as 2023 and so comes before the one written in 2030, although it was
  // inserted second.
  const Ids byDate{personal[1], personal[0]};
  EXPECT_EQ(idsOf(runTask(repo.queryPersonal(1, "Sysop"))), byDate);
  // An empty name matches nobody and gives an empty list, not an error.
  EXPECT_EQ(idsOf(runTask(repo.queryPersonal(1, ""))), Ids{});
  // Server 2 has only group 3, so the row that didn't count for server 1 is the one found here.
  EXPECT_EQ(idsOf(runTask(repo.queryPersonal(2, "sysop"))), Ids{all.last()});

  // Letters beyond A to Z keep their case.
  Msg cyrillic;
  cyrillic.to = QStringLiteral("ИВАН");
  const qint64 ivan = add(1, cyrillic);
  EXPECT_EQ(idsOf(runTask(repo.queryPersonal(1, QStringLiteral("иван")))), Ids{});
  EXPECT_EQ(idsOf(runTask(repo.queryPersonal(1, QStringLiteral("ИВАН")))), Ids{ivan});

  // The watched list in its own order, and without the read ones when asked.
  auto [seen, sub] = follow(repo.watchPersonal(1, "sysop", MessageOrder::byArrival, true, true));
  // Descending by arrival: personal[1] arrived a second later, so it is first.
  EXPECT_EQ(seen->lists.last(), (Ids{personal[1], personal[0]}));
  runTask(repo.markRead({personal[1]}, true));
  // The init-capture gives the structured binding a name the lambda may hold, as C++17 doesn't
  // allow capturing a binding directly.
  ASSERT_TRUE(lw::testing::spinUntil([&seen = seen] { return seen->lists.size() == 2; }));
  EXPECT_EQ(seen->lists.last(), Ids{personal[0]});
  sub.cancel();

  // An empty name: one empty list, then the end, without a watcher.
  auto [empty, emptySub] = follow(repo.watchPersonal(1, ""));
  EXPECT_EQ(empty->lists, QList<Ids>{Ids{}});
  EXPECT_TRUE(empty->done);
  EXPECT_EQ(db->worker().watcherCount(), 0);
}

TEST_F(MessageListsTest, StarredMessagesOfAllTheServersGroupsByDate) {
  Msg m;
  m.writtenAt = lw::NaiveDateTime(2024, 5, 1);
  const qint64 echoLate = add(1, m);
  m.writtenAt = lw::NaiveDateTime(2024, 4, 1);
  const qint64 netmailEarly = add(2, m);
  m.writtenAt.reset();  // arrival 2023-11-14: before both
  const qint64 noDate = add(1, m);
  const qint64 otherServer = add(3, m);
  const qint64 unstarred = add(1, m);
  for (qint64 id : {echoLate, netmailEarly, noDate, otherServer})
    runTask(repo.setStarred(id, true));
  // The message is there to be absent from the lists below, so its id is never compared.
  Q_UNUSED(unstarred);

  EXPECT_EQ(idsOf(runTask(repo.queryStarred(1))), (Ids{noDate, netmailEarly, echoLate}));
  EXPECT_EQ(idsOf(runTask(repo.queryStarred(2))), Ids{otherServer});

  auto [seen, sub] = follow(repo.watchStarred(1, MessageOrder::byDate, true, true));
  // Newest first, May before April, with the undated message last by its 2023 arrival. Both later
  // changes shrink this list: reading a message drops it because only unread ones were asked for,
  // and removing the star drops the other.
  EXPECT_EQ(seen->lists.last(), (Ids{echoLate, netmailEarly, noDate}));
  runTask(repo.markRead({netmailEarly}, true));
  ASSERT_TRUE(lw::testing::spinUntil([&seen = seen] { return seen->lists.size() == 2; }));
  EXPECT_EQ(seen->lists.last(), (Ids{echoLate, noDate}));
  runTask(repo.setStarred(echoLate, false));
  ASSERT_TRUE(lw::testing::spinUntil([&seen = seen] { return seen->lists.size() == 3; }));
  EXPECT_EQ(seen->lists.last(), Ids{noDate});
  sub.cancel();
}

// Compares the order the store delivers with the one messageComparator gives in memory, for four
// orders in both directions, so the two must agree on letter case, non-ASCII text and ties.
TEST_F(MessageListsTest, GroupWatchSortsInEveryOrderAndDropsReadMessagesWhenAsked) {
  // "Alpha" and "alpha", like "ann" and "Ann", differ only in case, and one subject is Cyrillic;
  // these are the values where a database sort and an in-memory sort can easily disagree.
  const QList<std::pair<const char*, const char*>> messages{
      {"beta", "Zed"}, {"Alpha", "ann"}, {"alpha", "Bob"}, {"Гамма", "Ann"}};
  Ids ids;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    Msg m;
    m.subject = QString::fromUtf8(messages[i].first);
    m.from = QString::fromUtf8(messages[i].second);
    // Each message arrives a minute before the previous one, so arrival order is the reverse of
    // insertion order.
    m.arrivedMs = 1700000000000 - i * 60000;
    // Messages 0 and 2 are written on 1 and 3 January 2023, well before the November arrivals; 1
    // and 3 have no written time. Date order thus mixes both kinds of time: 0, 2, 3, 1.
    if (i % 2 == 0) m.writtenAt = lw::NaiveDateTime(2023, 1, 1 + int(i));
    ids << add(1, m);
  }
  add(2, {});  // another group
  // Read with a filter that accepts everything, so the expected ids come from the same rows
  // without using the watch under test.
  const QList<MessageSummary> all =
      runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
  for (MessageOrder order : {MessageOrder::byDate, MessageOrder::byArrival, MessageOrder::bySubject,
                             MessageOrder::byFrom}) {
    for (bool descending : {false, true}) {
      auto [seen, sub] = follow(repo.watchGroup(1, order, descending));
      EXPECT_EQ(seen->lists.last(), sortedIds(all, order, descending))
          << lw::enumName(order).toStdString() << " descending " << descending;
      sub.cancel();
    }
  }

  auto [seen, sub] = follow(repo.watchGroup(1, MessageOrder::byArrival, false, true));
  EXPECT_EQ(seen->lists.last(), (Ids{ids[3], ids[2], ids[1], ids[0]}));
  runTask(repo.markRead({ids[2]}, true));
  ASSERT_TRUE(lw::testing::spinUntil([&seen = seen] { return seen->lists.size() == 2; }));
  EXPECT_EQ(seen->lists.last(), (Ids{ids[3], ids[1], ids[0]}));
  sub.cancel();
}

TEST_F(MessageListsTest, GroupWatchTakesFlagChangesIntoItsListAndReadsAgainAfterOtherWrites) {
  const qint64 a = add(1, {.arrivedMs = 1700000000000});
  // One minute after a. The third message added later arrives at 30 seconds, so it must land
  // between the two and not at the end.
  const qint64 b = add(1, {.arrivedMs = 1700000060000});
  QList<QList<MessageSummary>> lists;
  auto sub =
      repo.watchGroup(1, MessageOrder::byArrival).listen([&lists](const QList<MessageSummary>& l) {
        lists << l;
      });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return lists.size() == 1; }));
  // Looks in the newest list only, so at least one must have been delivered. An id that isn't in
  // it gives a default state.
  const auto stateOf = [&lists](qint64 id) {
    for (const MessageSummary& m : lists.last())
      if (m.id() == id) return m.state();
    return lw::MessageState();
  };

  runTask(repo.markRead({b}, true));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return lists.size() == 2; }));
  EXPECT_EQ(idsOf(lists.last()), (Ids{a, b}));
  EXPECT_TRUE(stateOf(b).isRead());
  EXPECT_FALSE(stateOf(a).isRead());
  runTask(repo.setStarred(a, true));
  runTask(repo.setScore(b, -7));
  // Waits for both flags together and not for a number of lists, so the test doesn't depend on how
  // the two commits are split into deliveries.
  ASSERT_TRUE(
      lw::testing::spinUntil([&] { return stateOf(a).isStarred() && stateOf(b).score() == -7; }));
  // The read mark from the earlier commit must survive the star and score changes that followed.
  EXPECT_TRUE(stateOf(b).isRead());

  // A new message, and a deletion, are read from the store again.
  const qint64 c = add(1, {.arrivedMs = 1700000030000});
  ASSERT_TRUE(lw::testing::spinUntil([&] { return lists.last().size() == 3; }));
  EXPECT_EQ(idsOf(lists.last()), (Ids{a, c, b}));
  runTask(repo.remove({a}));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return lists.last().size() == 2; }));
  EXPECT_EQ(idsOf(lists.last()), (Ids{c, b}));
  // The insert and the removal made the list be read anew, so finding the read mark and the score
  // here shows that they were stored too.
  EXPECT_TRUE(stateOf(b).isRead());
  EXPECT_EQ(stateOf(b).score(), -7);
  sub.cancel();
}

TEST_F(MessageListsTest, QueryWatchSeesAMissingBodyAsNone) {
  Msg m;
  m.body = "the needle";
  const qint64 withNeedle = add(1, m);
  m.body = "nothing";
  const qint64 without = add(2, m);
  const qint64 bodiless = add(3, m);
  // Deletes just the body row; the message itself stays in its group.
  exec(QStringLiteral("DELETE FROM message_bodies WHERE message_id = %1").arg(bodiless));

  auto [hits, hitsSub] = follow(repo.watchQuery(containsText(lw::FilterField::body, "needle")));
  EXPECT_EQ(hits->lists.last(), Ids{withNeedle});
  // The negated filter is the telling one. In SQL a comparison with NULL is neither true nor
  // false, and NOT keeps it so, which could drop the bodiless message from both lists; it has to
  // count as not containing the text.
  auto notNeedle = std::make_shared<lw::FilterNot>(containsText(lw::FilterField::body, "needle"));
  auto [misses, missesSub] = follow(repo.watchQuery(notNeedle));
  Ids got = misses->lists.last();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Ids{without, bodiless}));
  hitsSub.cancel();
  missesSub.cancel();
}

TEST_F(MessageListsTest, SubjectPagesCarryTextCursorsAndWholeRows) {
  Msg m;
  m.to = "Sysop";
  m.writtenAt = lw::NaiveDateTime(2024, 3, 5, 9, 7, 0);
  Ids ids;
  for (const char* subject : {"b", "A", "c"}) {
    m.subject = subject;
    ids << add(1, m);
  }
  runTask(repo.setStarred(ids[1], true));
  const auto page = runTask(repo.getPage(1, 1, MessageOrder::bySubject));
  ASSERT_EQ(page.items.size(), 1);
  // The cursor holds the sort key of the page's last row and its id. The key is the case-folded
  // subject, "a" for "A", and the id separates rows with equal keys.
  EXPECT_EQ(page.nextCursor, QStringLiteral("{\"k\":\"a\",\"id\":%1}").arg(ids[1]));
  const MessageSummary& item = page.items[0];
  EXPECT_EQ(item.subject(), QStringLiteral("A"));
  EXPECT_EQ(item.to().name(), QStringLiteral("Sysop"));
  // The remaining checks cover columns that the subject sort doesn't need, to show that the page's
  // row is filled in completely.
  EXPECT_EQ(item.writtenAt(), m.writtenAt);
  EXPECT_EQ(item.arrivedAt().toMSecsSinceEpoch(), m.arrivedMs);
  EXPECT_TRUE(item.state().isStarred());
  EXPECT_EQ(item.groupId(), 1);

  const auto rest = runTask(repo.getPage(1, 5, MessageOrder::bySubject, page.nextCursor, false));
  // Continues after the cursor's row without repeating it: "b", then "c". The limit of 5 exceeds
  // the two rows left, so there is no further cursor.
  EXPECT_EQ(idsOf(rest.items), (Ids{ids[0], ids[2]}));
  EXPECT_EQ(rest.nextCursor, std::nullopt);
  // A page of size zero has no last row to continue from, so it gives no cursor.
  EXPECT_EQ(runTask(repo.getPage(1, 0, MessageOrder::bySubject)).nextCursor, std::nullopt);
  // Two kinds of bad cursor: "[1]" is valid JSON but not an object, while the next has both fields
  // but a number as the key where the sender order needs text.
  EXPECT_THROW(runTask(repo.getPage(1, 1, MessageOrder::byFrom, QString("[1]"))), lw::FormatError);
  EXPECT_THROW(runTask(repo.getPage(1, 1, MessageOrder::byFrom, QString("{\"k\":1,\"id\":1}"))),
               lw::TypeError);
}
