// The database worker: FIFO jobs on one thread, transactions as async scopes, watched queries,
// closing and busy handling.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <utility>

#include "db/database_worker.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::DatabaseOptions;
using lw::DatabaseWorker;
using lw::SqlConnection;
using lw::TableUpdate;
using lw::Transaction;
using lw::testing::runTask;
using lw::testing::settleEvents;
using lw::testing::spinUntil;

namespace worker_test_detail {

// A table of the fixture's schema, as writes and watchers name it.
lw::TableRef tableRef(const QString& name) {
  // The columns match the tables that open() creates. Some tests also name tables such as
  // "messages" that are never created, which works because they use them only in rules and notices
  // and never in SQL.
  return lw::TableDescriptor(name, QStringLiteral("Row"), QStringLiteral("RowCompanion"),
                             {lw::Column::integer(QStringLiteral("id")).autoIncrementKey(),
                              lw::Column::text(QStringLiteral("v")).orNull()});
}

// No such virtual table exists in the fixture's file. The watcher on it counts its runs and reads
// nothing, so the reference alone is enough.
lw::TableRef ftsIndex() {
  return lw::TableRef::virtualTable(QStringLiteral("messages_fts"));
}

// GoogleTest builds a new fixture for each test, so each starts with an empty directory. A worker
// held in a test's local variable is destroyed before dir removes the files.
class WorkerTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("larkwing.db"); }

  // The worker is backed by a file, unlike the ":memory:" ones some tests build themselves. The
  // default time-out of 30 seconds is far longer than these tests need; the busy test passes a
  // short one to see it run out.
  std::unique_ptr<DatabaseWorker> open(int busyTimeoutMs = 30000,
                                       QList<lw::UpdateRule> rules = {}) {
    DatabaseOptions options;
    options.path = path();
    options.busyTimeoutMs = busyTimeoutMs;
    options.updateRules = rules;
    // IF NOT EXISTS matters because one test opens the same path twice: the second worker finds
    // the tables, and the rows, of the first.
    options.setup = [](SqlConnection& c) {
      c.executeScript(
          "CREATE TABLE IF NOT EXISTS a (id INTEGER PRIMARY KEY, v TEXT);"
          "CREATE TABLE IF NOT EXISTS b (id INTEGER PRIMARY KEY, v TEXT);"
          "CREATE TABLE IF NOT EXISTS c (id INTEGER PRIMARY KEY, v TEXT);");
    };
    return std::make_unique<DatabaseWorker>(options);
  }

  // The table name is put into the text because SQL cannot bind an identifier, so pass only
  // literals. An aggregate without GROUP BY gives one row even for an empty table, which is why
  // the result is dereferenced unchecked.
  static qint64 count(SqlConnection& c, const char* table) {
    return c.selectOne(QStringLiteral("SELECT count(*) AS n FROM %1").arg(table))
        ->at(u"n")
        .toInteger();
  }

  // table and value are taken by value because the coroutine may still need them after the
  // caller's temporaries are gone; db is a reference and must outlive the task. updates and job
  // are named locals, so they stay in the coroutine frame until the write comes back. The result
  // is what insert returns, the new row's id.
  static QCoro::Task<qint64> insertInto(DatabaseWorker& db, QString table, QString value) {
    const QList<TableUpdate> updates{{tableRef(table), lw::UpdateKind::insert}};
    auto job = [table, value](SqlConnection& c) {
      return c.insert(QStringLiteral("INSERT INTO %1 (v) VALUES (?)").arg(table), {value});
    };
    co_return co_await db.write(updates, job);
  }
};

// Collects what a listener is told. Tests that follow only the values leave done and error at
// their defaults.
struct Emissions {
  QList<qint64> values;
  bool done = false;
  QString error;
};

}  // namespace worker_test_detail

using namespace worker_test_detail;

TEST_F(WorkerTest, JobsRunInArrivalOrderOnOneBackgroundThread) {
  auto db = open();
  std::vector<int> order;  // touched only on the worker thread, one job at a time
  std::set<Qt::HANDLE> threads;
  std::vector<QCoro::Task<int>> tasks;
  // The 40 calls are made before the first result is awaited, so there is a real queue whose order
  // can be checked.
  for (int i = 0; i < 40; ++i)
    tasks.push_back(db->run([i, &order, &threads](SqlConnection&) {
      order.push_back(i);
      threads.insert(QThread::currentThreadId());
      return i * 2;
    }));
  // Awaiting in call order says nothing about the order of execution; the list filled by the jobs
  // does. Once this loop is through, no job is left running, so the test thread can read order and
  // threads without a lock.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(runTask(std::move(tasks[i])), i * 2);
  std::vector<int> expected(40);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  // An assertion that stops the test, because the next line dereferences the first element.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), QThread::currentThreadId());

  // A failing job fails its own call only; values go in bound, never spliced.
  EXPECT_THROW(runTask(db->run(
                   [](SqlConnection& c) { return c.execute("INSERT INTO nowhere VALUES (1)"); })),
               lw::SqliteError);
  // Spliced between quotes, this text would end the literal and drop the table. Bound, it is
  // stored as plain text, and the SELECT shows both that the table is still there and that the
  // value came back unchanged.
  const QString hostile = "x'); DROP TABLE a; --";
  runTask(insertInto(*db, "a", hostile));
  EXPECT_EQ(runTask(db->run(
                [](SqlConnection& c) { return c.selectOne("SELECT v FROM a")->at(0).toText(); })),
            hostile);
  runTask(db->close());
}

TEST_F(WorkerTest, TransactionCommitsRollsBackOnFailureAndHoldsOutsideCallsBack) {
  auto db = open();
  // Body fails: nothing it wrote stays, the failure reaches the caller.
  auto failed = db->transaction([](Transaction& tx) -> QCoro::Task<int> {
    // The insert is awaited before the throw, so there is a written row to roll back. Without it
    // the count of 0 below would prove nothing.
    co_await tx.run([](SqlConnection& c) { c.insert("INSERT INTO a (v) VALUES ('gone')"); });
    throw lw::StateError("body failed");
  });
  // Caught by hand and not with EXPECT_THROW, so that the message can be compared as well: the
  // body's own exception must arrive, not a replacement.
  try {
    runTask(std::move(failed));
    FAIL();
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "body failed");
  }
  EXPECT_EQ(runTask(db->run([](SqlConnection& c) { return count(c, "a"); })), 0);

  // A write transaction holds the write lock from BEGIN; outside calls wait until it ends.
  lw::Completer<> release;
  auto releaseTask = std::make_shared<QCoro::Task<>>(release.task());
  // Stands for "not asked yet". SQLite answers 0, 1 or 2 for a known schema, so the wait below
  // cannot mistake an answer for the starting value.
  int txState = -1;
  // The body captures by reference, so txState and releaseTask are declared before the task and
  // must outlive it.
  auto tx = db->transaction([&](Transaction& t) -> QCoro::Task<qint64> {
    // Asked before the first insert. A deferred BEGIN would still report SQLITE_TXN_NONE here, so
    // a write state can only come from the BEGIN itself.
    txState =
        co_await t.run([](SqlConnection& c) { return sqlite3_txn_state(c.handle(), "main"); });
    const qint64 id = co_await t.run(
        [](SqlConnection& c) { return c.insert("INSERT INTO a (v) VALUES ('kept')"); });
    co_await *releaseTask;
    co_await t.run([](SqlConnection& c) { c.insert("INSERT INTO a (v) VALUES ('kept too')"); });
    co_return id;
  });
  ASSERT_TRUE(spinUntil([&] { return txState != -1; }));
  EXPECT_EQ(txState, SQLITE_TXN_WRITE) << "writes begin IMMEDIATE";
  auto outside = db->run([](SqlConnection& c) { return count(c, "a"); });
  // Gives a call that was wrongly let through time to finish. Without the pause, isReady() could
  // be false merely because nothing had run yet.
  settleEvents(50);
  EXPECT_FALSE(outside.isReady()) << "an outside statement must wait for the open transaction";
  release.complete();
  // The id is 1 although a row was inserted earlier: that insert was rolled back, and a key
  // without AUTOINCREMENT starts again at 1 in an empty table.
  EXPECT_EQ(runTask(std::move(tx)), 1);
  // The second insert is made after the release, so a count of 2 means the call saw the whole
  // transaction. Had it slipped in between the two inserts and read the open transaction, it would
  // have counted 1.
  EXPECT_EQ(runTask(std::move(outside)), 2) << "the outside call runs after the commit";
  runTask(db->close());
}

TEST_F(WorkerTest, WatchedQueryEmitsCurrentContentThenOncePerCommitOfItsTables) {
  auto db = open();
  runTask(insertInto(*db, "a", "first"));
  // Atomic because the query raises it on the worker's thread while the test thread reads it. It
  // counts executions, and seen counts emissions; comparing both at the end also catches a re-run
  // whose result was not emitted.
  std::atomic<int> runs = 0;
  Emissions seen;
  auto sub = db->watch({tableRef("a")}, [&runs](SqlConnection& c) {
                 ++runs;
                 return count(c, "a");
               }).listen([&](const qint64& n) { seen.values << n; });
  ASSERT_TRUE(spinUntil([&] { return seen.values.size() == 1; }));
  EXPECT_EQ(seen.values, QList<qint64>({1})) << "the first value is the current content";

  runTask(insertInto(*db, "a", "second"));
  ASSERT_TRUE(spinUntil([&] { return seen.values.size() == 2; }));
  runTask(insertInto(*db, "b", "elsewhere"));
  runTask(db->write({{tableRef("c")}},
                    [](SqlConnection& c) { c.insert("INSERT INTO c (v) VALUES ('x')"); }));
  // Nothing can be waited for when the expected result is silence, so the test lets events run for
  // a while and then checks that no value was added.
  settleEvents(50);
  EXPECT_EQ(seen.values, QList<qint64>({1, 2})) << "writes of other tables do not re-run it";

  // A plain statement that names no table tells nobody.
  runTask(db->run([](SqlConnection& c) { c.insert("INSERT INTO a (v) VALUES ('unnamed')"); }));
  settleEvents(30);
  EXPECT_EQ(seen.values.size(), 2);

  // One transaction writing its table twice: one re-run, after the commit.
  runTask(db->transaction([](Transaction& tx) -> QCoro::Task<> {
    // The second list repeats a and adds b, so the transaction names the watched table in two
    // separate writes.
    const QList<TableUpdate> first{{tableRef("a")}}, second{{tableRef("a")}, {tableRef("b")}};
    co_await tx.write(first, [](SqlConnection& c) { c.insert("INSERT INTO a (v) VALUES ('t1')"); });
    co_await tx.write(second,
                      [](SqlConnection& c) { c.insert("INSERT INTO a (v) VALUES ('t2')"); });
  }));
  ASSERT_TRUE(spinUntil([&] { return seen.values.size() == 3; }));
  // The rows are first, second, unnamed, t1 and t2. The value goes straight from 2 to 5 because
  // the unnamed insert was not announced and t1 alone is never shown: a re-run between the two
  // writes would have emitted 4.
  EXPECT_EQ(seen.values.last(), 5);

  // A rolled-back transaction tells nobody.
  EXPECT_THROW(runTask(db->transaction([](Transaction& tx) -> QCoro::Task<> {
                 const QList<TableUpdate> updates{{tableRef("a")}};
                 co_await tx.write(updates, [](SqlConnection& c) {
                   c.insert("INSERT INTO a (v) VALUES ('no')");
                 });
                 throw lw::StateError("undo");
               })),
               lw::StateError);
  settleEvents(50);
  EXPECT_EQ(seen.values.size(), 3);
  // One run for the first content, one for "second" and one for the transaction. The silent writes
  // and the rollback added none.
  EXPECT_EQ(runs.load(), 3);

  // Cancelling removes the watcher.
  sub.cancel();
  EXPECT_EQ(db->watcherCount(), 0);
  runTask(db->close());
}

TEST_F(WorkerTest, BatchNoticeRerunsEachWatcherOnceAndRulesAddTriggerTables) {
  // Two rules lead to the same index but by different kinds: an insert into message_bodies and a
  // removal from messages. Any other kind of change to those tables must leave the index's watcher
  // alone.
  auto db = open(30000, {{tableRef("message_bodies"), lw::UpdateKind::insert, ftsIndex()},
                         {tableRef("messages"), lw::UpdateKind::remove, ftsIndex()}});
  std::atomic<int> abRuns = 0, cRuns = 0, ftsRuns = 0;
  // Each query returns its own run counter, so the tests below can count re-runs without touching
  // a table.
  auto ab = db->watch({tableRef("a"), tableRef("b")}, [&](SqlConnection&) {
                return qint64(++abRuns);
              }).listen([](const qint64&) {});
  auto c = db->watch({tableRef("c")}, [&](SqlConnection&) {
               return qint64(++cRuns);
             }).listen([](const qint64&) {});
  auto fts = db->watch({ftsIndex()}, [&](SqlConnection&) {
                 return qint64(++ftsRuns);
               }).listen([](const qint64&) {});
  // The first runs must be over before a notice is sent; only then does every later increase
  // belong to a notice.
  ASSERT_TRUE(spinUntil([&] { return abRuns == 1 && cRuns == 1 && ftsRuns == 1; }));

  // Together the two calls name a twice and b twice. The watcher reads both tables, yet its
  // counter goes from 1 to 2 and not to 5.
  db->notifyUpdates({{tableRef("a")}, {tableRef("b")}, {tableRef("a")}});
  db->notifyUpdates({{tableRef("b")}});  // same event-loop turn: coalesced
  settleEvents(80);
  EXPECT_EQ(abRuns.load(), 2);
  EXPECT_EQ(cRuns.load(), 1);

  db->notifyUpdates({{tableRef("message_bodies"), lw::UpdateKind::insert}});
  ASSERT_TRUE(spinUntil([&] { return ftsRuns == 2; }));
  // Neither notice matches a rule: messages propagates on remove and is updated here,
  // message_bodies propagates on insert and is removed from here. The counter stays at 2.
  db->notifyUpdates({{tableRef("messages"), lw::UpdateKind::update}});
  db->notifyUpdates({{tableRef("message_bodies"), lw::UpdateKind::remove}});
  settleEvents(50);
  EXPECT_EQ(ftsRuns.load(), 2) << "only the named kinds propagate";
  db->notifyUpdates({{tableRef("messages"), lw::UpdateKind::remove}});
  ASSERT_TRUE(spinUntil([&] { return ftsRuns == 3; }));

  // Needs no table name. Each watcher runs once more, so the counters go from 2, 1 and 3 to 3, 2
  // and 4.
  db->notifyAllWatchers();
  ASSERT_TRUE(spinUntil([&] { return abRuns == 3 && cRuns == 2 && ftsRuns == 4; }));
  runTask(db->close());
}

TEST_F(WorkerTest, ChangeWatchersHearWhichRowsFlagWritesTouchedAndWhatTheyGaveLast) {
  // A rule derives b from a: a watcher of b must read everything after a flag write of a.
  auto db = open(30000, {{tableRef("a"), lw::UpdateKind::any, tableRef("b")}});
  // Holds copies of what one run was handed. previous is empty when the run got a null pointer,
  // which is how a first run learns that there is no earlier result.
  struct Run {
    bool everything = false;
    QList<qint64> rows;
    std::optional<qint64> previous;
  };
  QList<Run> runs, derivedRuns;
  // Each run gives how many runs its watcher has made.
  const auto record = [](QList<Run>& into) {
    return [&into](SqlConnection&, const lw::WatchChanges& changes, const qint64* previous) {
      // Sorted so that the comparisons below do not depend on the order in which flagRows yields
      // its rows.
      QList<qint64> rows(changes.flagRows.cbegin(), changes.flagRows.cend());
      std::sort(rows.begin(), rows.end());
      into.append(
          {changes.everything, rows, previous ? std::optional<qint64>(*previous) : std::nullopt});
      // The returned size makes previous checkable: the first run gives 1, so the second must be
      // handed 1.
      return qint64(into.size());
    };
  };
  auto a = db->watchChanges<qint64>({tableRef("a")}, {}, record(runs)).listen([](const qint64&) {});
  auto b =
      db->watchChanges<qint64>({tableRef("b")}, {}, record(derivedRuns)).listen([](const qint64&) {
      });
  ASSERT_TRUE(spinUntil([&] { return runs.size() == 1 && derivedRuns.size() == 1; }));
  // A watcher that has not read yet has nothing to build on, so its first run is told to read
  // everything and gets no previous value.
  EXPECT_TRUE(runs[0].everything);
  EXPECT_FALSE(runs[0].previous.has_value());

  // The third field of an update holds groups and is left empty; the fourth holds the touched
  // rows. This notice and the next are sent without running events between them, so their rows {7,
  // 3} and {9, 3} reach a single run as {3, 7, 9}.
  db->notifyUpdates({{tableRef("a"), lw::UpdateKind::update, {}, QList<qint64>{7, 3}}});
  // (A row two writes name is heard of once.)
  db->notifyUpdates({{tableRef("a"), lw::UpdateKind::update, {}, QList<qint64>{9, 3}}});
  ASSERT_TRUE(spinUntil([&] { return runs.size() == 2 && derivedRuns.size() == 2; }));
  EXPECT_FALSE(runs[1].everything);
  EXPECT_EQ(runs[1].rows, (QList<qint64>{3, 7, 9}));
  EXPECT_EQ(runs[1].previous, std::optional<qint64>(1));
  EXPECT_TRUE(derivedRuns[1].everything) << "a table a rule derives is not told of rows";

  // A write that names no rows (and notifyAllWatchers) makes the next run read everything.
  db->notifyUpdates(
      {{tableRef("a"), lw::UpdateKind::update, {}, QList<qint64>{4}}, {tableRef("a")}});
  ASSERT_TRUE(spinUntil([&] { return runs.size() == 3; }));
  EXPECT_TRUE(runs[2].everything);
  db->notifyAllWatchers();
  ASSERT_TRUE(spinUntil([&] { return runs.size() == 4; }));
  EXPECT_TRUE(runs[3].everything);
  EXPECT_TRUE(runs[3].rows.isEmpty());
  runTask(db->close());
}

TEST_F(WorkerTest, GroupKeyedWatchersSkipOnlyNoticesThatNameOtherGroupsOfTheirTable) {
  // "a" plays the messages, "b" the counts its triggers keep, "c" a table read unkeyed.
  auto db = open(30000, {{tableRef("a"), lw::UpdateKind::any, tableRef("b")}});
  // A key narrows the watch of one table to one group. A table listed without a key is watched for
  // all its groups, as c is in the last entry.
  struct Watched {
    const char* name;
    QList<lw::TableRef> tables;
    QList<lw::WatchKey> keys;
  };
  // The positions matter: runs is indexed in step with this list, and the checks after the loop
  // use fixed indexes, such as 1 for "a of 2" and 3 for "b of 2".
  const QList<Watched> watched{
      {"a of 1", {tableRef("a")}, {{tableRef("a"), 1}}},
      {"a of 2", {tableRef("a")}, {{tableRef("a"), 2}}},
      {"all of a", {tableRef("a")}, {}},
      {"b of 2", {tableRef("b")}, {{tableRef("b"), 2}}},
      {"c, and a of 2", {tableRef("a"), tableRef("c")}, {{tableRef("a"), 2}}},
  };
  // Sized by hand to the five entries of watched; a new entry needs a larger array here and in
  // both before arrays. Atomic because the queries count on the worker's side.
  std::array<std::atomic<int>, 5> runs{};
  QList<lw::Subscription<qint64>> subs;
  for (qsizetype i = 0; i < watched.size(); ++i) {
    subs << db->watch(watched[i].tables, watched[i].keys, [&runs, i](SqlConnection&) {
                return qint64(++runs[size_t(i)]);
              }).listen([](const qint64&) {});
  }
  ASSERT_TRUE(spinUntil([&] {
    return std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n.load() == 1; });
  }));

  using lw::UpdateKind;
  // rerun lists by name the watchers that must run again. Those not listed must stay still, so
  // each case tests both directions.
  struct Case {
    const char* what;
    QList<TableUpdate> notice;
    QSet<QString> rerun;
  };
  // Two principles decide the cases. A group follows a rule, so group 2 of a reaches "b of 2"
  // while group 1 does not. An update without groups may concern any of them, so it wakes all
  // watchers of its table even beside one that names group 1.
  const QList<Case> cases{
      {"group 1 of a, and of b through the rule",
       {{tableRef("a"), UpdateKind::insert, {1}}},
       {"a of 1", "all of a"}},
      {"group 2 of a reaches b's watcher of 2 through the rule",
       {{tableRef("a"), UpdateKind::update, {2}}},
       {"a of 2", "all of a", "b of 2", "c, and a of 2"}},
      {"groups 1 and 2 in one write",
       {{tableRef("a"), UpdateKind::any, {1, 2}}},
       {"a of 1", "a of 2", "all of a", "b of 2", "c, and a of 2"}},
      {"groups 1 and 2 in two writes of one turn",
       {{tableRef("a"), UpdateKind::any, {1}}, {tableRef("a"), UpdateKind::any, {2}}},
       {"a of 1", "a of 2", "all of a", "b of 2", "c, and a of 2"}},
      {"groups not known",
       {{tableRef("a")}},
       {"a of 1", "a of 2", "all of a", "b of 2", "c, and a of 2"}},
      {"one write of group 1 and one not knowing its groups",
       {{tableRef("a"), UpdateKind::any, {1}}, {tableRef("a"), UpdateKind::remove}},
       {"a of 1", "a of 2", "all of a", "b of 2", "c, and a of 2"}},
      {"b written directly for group 1", {{tableRef("b"), UpdateKind::any, {1}}}, {}},
      {"group 1 of an unkeyed table", {{tableRef("c"), UpdateKind::any, {1}}}, {"c, and a of 2"}},
  };
  for (const Case& c : cases) {
    // The counters keep growing over the cases, so each case measures from a fresh snapshot.
    std::array<int, 5> before{};
    for (size_t i = 0; i < runs.size(); ++i) before[i] = runs[i].load();
    db->notifyUpdates(c.notice);
    // Waits only for the watchers that should run. For the case with an empty rerun set it returns
    // at once, and the pause after it is what gives an unwanted re-run time to appear.
    ASSERT_TRUE(spinUntil([&] {
      for (qsizetype i = 0; i < watched.size(); ++i)
        if (c.rerun.contains(watched[i].name) && runs[size_t(i)] == before[size_t(i)]) return false;
      return true;
    })) << c.what;
    settleEvents(50);
    for (qsizetype i = 0; i < watched.size(); ++i) {
      // The difference must be exactly 1 and not merely positive: two updates in one notice, or a
      // table reached both ways, must not cause a second run.
      EXPECT_EQ(runs[size_t(i)] - before[size_t(i)], c.rerun.contains(watched[i].name) ? 1 : 0)
          << c.what << ": " << watched[i].name;
    }
  }

  // A committed write carries its groups as a notice does.
  std::array<int, 5> before{};
  for (size_t i = 0; i < runs.size(); ++i) before[i] = runs[i].load();
  // The table has no group column. Group 2 is purely what the caller declares with the write, and
  // the worker does not derive it from the inserted row.
  runTask(db->write({{tableRef("a"), UpdateKind::insert, {2}}}, [](SqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO a (v) VALUES ('x')"));
  }));
  // Index 1 watches group 2 of a directly, and index 3 watches group 2 of b, which is reached here
  // only through the rule.
  ASSERT_TRUE(spinUntil([&] { return runs[1] == before[1] + 1 && runs[3] == before[3] + 1; }));
  settleEvents(50);
  EXPECT_EQ(runs[0].load(), before[0]) << "a of 1 after a commit to group 2";
  EXPECT_EQ(runs[2].load(), before[2] + 1);
  EXPECT_EQ(runs[4].load(), before[4] + 1);
  for (auto& sub : subs) sub.cancel();
  runTask(db->close());
}

TEST_F(WorkerTest, ClosingEndsWatchersFirstAndFailsPendingCallsCleanly) {
  auto db = open();
  Emissions seen;
  QStringList events;
  // The second listener argument, the error handler, is left empty; the third reports the end of
  // the stream.
  auto sub = db->watch({tableRef("a")}, [](SqlConnection& c) { return count(c, "a"); })
                 .listen([&](const qint64& n) { seen.values << n; }, {},
                         [&] { events << "watcher done"; });
  ASSERT_TRUE(spinUntil([&] { return seen.values.size() == 1; }));

  std::atomic<bool> gate = false, started = false;
  // Blocks the worker's thread until gate is set, so the calls made next are certain to be still
  // waiting when close is called. The loop after it waits for started, because a job that had not
  // begun would count as pending and fail too.
  auto running = db->run([&gate, &started](SqlConnection&) {
    started = true;
    while (!gate) QThread::msleep(1);
    return 7;
  });
  while (!started) QThread::msleep(1);
  auto pending = db->run([](SqlConnection& c) { return count(c, "a"); });
  auto pendingTx = db->transaction([](Transaction&) -> QCoro::Task<int> { co_return 1; });
  // Not awaited here: close waits for the blocked job, and gate is still false, so waiting now
  // would never end. The done event is checked right after the call, without running events, so
  // watchers must end inside close itself.
  auto closing = db->close();
  EXPECT_EQ(events, QStringList({"watcher done"})) << "watchers end before anything else";
  try {
    // The call fails while the thread is still blocked, so a waiting caller does not depend on the
    // running job to learn of the closing.
    runTask(std::move(pending));
    FAIL();
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "The database is closed");
  }
  EXPECT_THROW(runTask(std::move(pendingTx)), lw::StateError);
  EXPECT_FALSE(closing.isReady()) << "close waits for the statement already running";
  gate = true;
  // A job that had begun before close still delivers its result.
  EXPECT_EQ(runTask(std::move(running)), 7);
  runTask(std::move(closing));
  EXPECT_TRUE(db->isClosed());
  EXPECT_THROW(runTask(db->run([](SqlConnection&) { return 1; })), lw::StateError);
  Emissions late;
  // Listening on a closed worker reports the error and the end during listen itself; the checks
  // follow without waiting for events.
  db->watch({tableRef("a")}, [](SqlConnection& c) { return count(c, "a"); })
      .listen([&](const qint64& n) { late.values << n; },
              [&](std::exception_ptr e) { late.error = lw::exceptionText(e); },
              [&] { late.done = true; });
  EXPECT_EQ(late.error, "The database is closed");
  EXPECT_TRUE(late.done);
  runTask(db->close());  // a second close is harmless
}

TEST_F(WorkerTest, AnotherConnectionHoldingTheWriteLockMakesAStatementWaitThenFailBusy) {
  // With 300 milliseconds the failure comes quickly; the fixture's default would hold the test for
  // half a minute.
  auto db = open(300);
  runTask(insertInto(*db, "a", "seed"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &other), SQLITE_OK);
  // SQLite has one write lock for the whole file. Holding it for table b therefore also blocks the
  // worker's insert into a.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO b (v) VALUES ('held');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);

  // Readers go on beside the writer (write-ahead log).
  EXPECT_EQ(runTask(db->run([](SqlConnection& c) { return count(c, "a"); })), 1);

  QElapsedTimer waited;
  waited.start();
  try {
    runTask(insertInto(*db, "a", "blocked"));
    FAIL() << "the write must fail busy";
  } catch (const lw::SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_BUSY);
    EXPECT_EQ(e.message(), "database is locked");
  }
  // The bound is a little below the configured 300 so that coarse timing does not fail the test,
  // yet high enough to rule out an immediate failure.
  EXPECT_GE(waited.elapsed(), 250) << "the statement waits for the busy time-out first";

  ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  runTask(insertInto(*db, "a", "now free"));
  // Counts "seed" and "now free". The blocked insert left no row and was not retried later.
  EXPECT_EQ(runTask(db->run([](SqlConnection& c) { return count(c, "a"); })), 2);
  runTask(db->close());
}

TEST_F(WorkerTest, SetupRunsFirstAndSqlFunctionErrorsStayInsideSqlite) {
  DatabaseOptions options;
  options.path = ":memory:";
  // The function is registered here and used by the first job, which works only if setup has
  // finished before any job runs.
  options.setup = [](SqlConnection& c) {
    c.registerScalarFunction("shout", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                             [](const QList<lw::SqlValue>& args) {
                               // SQLite is C code, and an exception must not pass through its
                               // frames. The throw has to be caught at the boundary, and the
                               // caller gets it as a SqliteError with the same text.
                               if (!args[0].isText()) throw lw::TypeError("not a text");
                               return lw::SqlValue(args[0].toText().toUpper());
                             });
  };
  DatabaseWorker db(options);
  EXPECT_EQ(runTask(db.run([](SqlConnection& c) {
              return c.selectOne("SELECT shout(?)", {"ab"})->at(0).toText();
            })),
            "AB");
  try {
    runTask(db.run(
        [](SqlConnection& c) { return c.selectOne("SELECT shout(?)", {42})->at(0).toText(); }));
    FAIL();
  } catch (const lw::SqliteError& e) {
    EXPECT_EQ(e.message(), "not a text");
  }
  // A plain query after the failed one shows that the connection is still usable.
  EXPECT_EQ(runTask(db.run([](SqlConnection& c) {
              return c.selectOne("SELECT 1 + ?", {2})->at(0).toInteger();
            })),
            3);
  // A function that reads its arguments in place: texts as they are stored, NULL apart from an
  // empty text, other types by value, and its failures as SQLite's errors too.
  runTask(db.run([](SqlConnection& c) {
    c.registerInPlaceScalarFunction(
        "describe", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, [](const lw::SqlArgumentsView& args) {
          if (args.size() != 1) throw lw::ArgumentError("one argument");
          // Checked before the null test, so that an empty text answers "!" and not "null".
          if (args.isText(0)) return lw::SqlValue(QString::fromUtf8(args.utf8(0)) + "!");
          if (args.utf8(0).isNull()) return lw::SqlValue("null");
          if (args.value(0).isInteger() && args.value(0).toInteger() < 0)
            throw lw::TypeError("negative");
          return lw::SqlValue(args.value(0));
        });
  }));
  const struct {
    lw::SqlValue in;
    QString out;
  } described[] = {
      {"ab", "ab!"}, {"", "!"}, {"Ищу", "Ищу!"}, {lw::SqlValue(), "null"}, {qint64(7), "7"}};
  // The init capture gives the job its own copy of the value; C++17 does not let a lambda capture
  // a structured binding by name.
  for (const auto& [in, out] : described)
    EXPECT_EQ(runTask(db.run([in = in](SqlConnection& c) {
                // describe hands 7 back as an integer, so the cast is needed to compare all
                // results as text.
                return c.selectOne("SELECT CAST(describe(?) AS TEXT)", {in})->at(0).toText();
              })),
              out);
  try {
    runTask(db.run([](SqlConnection& c) { return c.selectOne("SELECT describe(-1)")->at(0); }));
    FAIL();
  } catch (const lw::SqliteError& e) {
    EXPECT_EQ(e.message(), "negative");
  }

  DatabaseOptions bad;
  // SQLite creates a missing file but not missing directories, so this path cannot be opened.
  bad.path = dir.filePath("missing/dir/x.db");
  DatabaseWorker broken(bad);
  EXPECT_THROW(runTask(broken.run([](SqlConnection&) { return 1; })), lw::SqliteError);
  // Asked twice because a failed opening must fail later calls as well, not just the one that met
  // it first.
  EXPECT_THROW(runTask(broken.run([](SqlConnection&) { return 2; })), lw::SqliteError);
}

TEST_F(WorkerTest, DestroyingAnOpenWorkerFailsWhatIsStillWaiting) {
  auto db = open();
  runTask(insertInto(*db, "a", "x"));
  std::atomic<bool> started = false;
  auto slow = db->run([&started](SqlConnection&) {
    started = true;
    // Long enough for the worker to be destroyed while this job is still running.
    QThread::msleep(30);
    return qint64(1);
  });
  while (!started) QThread::msleep(1);
  auto queued = db->run([](SqlConnection& c) { return count(c, "a"); });
  auto closing = db->close();
  auto slow2 = std::move(slow);
  // No events run between the start of the job and this line. Although slow's job returns 1, its
  // task must end with the closed error and must not be left waiting forever.
  db.reset();
  for (auto* task : {&slow2, &queued}) {
    try {
      runTask(std::move(*task));
      FAIL();
    } catch (const lw::StateError& e) {
      EXPECT_EQ(e.message(), "The database is closed");
    }
  }
  EXPECT_THROW(runTask(std::move(closing)), lw::StateError);
}

TEST_F(WorkerTest, InvariantChecksRunInTheTestBuild) {
#ifdef NDEBUG
  // NDEBUG removes assertions, so a build with it would pass the other tests without checking the
  // invariants at all.
  FAIL() << "the tests are built with NDEBUG: the worker's invariant checks are off";
#endif
  // The counter outlives a single worker and other tests raise it too, so only the increase is
  // compared.
  const quint64 before = lw::db_worker_detail::invariantChecks().load();
  auto db = open();
  runTask(insertInto(*db, "a", "x"));
  runTask(db->transaction([](Transaction& tx) -> QCoro::Task<> {
    co_await tx.run([](SqlConnection& c) { c.insert("INSERT INTO a (v) VALUES ('y')"); });
  }));
  runTask(db->close());
  EXPECT_GE(lw::db_worker_detail::invariantChecks().load(), before + 5);
}

TEST_F(WorkerTest, ReadsBesideTheWriterSeeWhatCameBackAndNeverWaitForAnOpenTransaction) {
  auto db = open();
  // Before the file is set up a read takes the writer's turn; afterwards a thread of its own.
  const auto thread = [](SqlConnection&) { return QThread::currentThreadId(); };
  // Made before any other job, so this read is also the one that finds the file not yet set up.
  Qt::HANDLE first = runTask(db->read(thread));
  Qt::HANDLE writer = runTask(db->run(thread));
  EXPECT_EQ(first, writer);
  runTask(insertInto(*db, "a", "one"));
  Qt::HANDLE reader = runTask(db->read(thread));
  EXPECT_NE(reader, writer);
  EXPECT_NE(reader, QThread::currentThreadId());
  EXPECT_EQ(runTask(db->read([](SqlConnection& c) { return count(c, "a"); })), 1)
      << "a write that came back is seen";
  EXPECT_THROW(runTask(db->read([](SqlConnection& c) { c.execute("DELETE FROM a"); })),
               lw::SqliteError)
      << "the reading connection only reads";

  // A transaction holds the writer: reads go on and see the file as it was before it began,
  // then its commit once it has come back.
  lw::Completer<> release;
  auto releaseTask = std::make_shared<QCoro::Task<>>(release.task());
  // Set once the insert has come back, so the reads below are sure to meet an open transaction
  // with an uncommitted row.
  bool inserted = false;
  auto tx = db->transaction([&](Transaction& t) -> QCoro::Task<> {
    co_await t.run([](SqlConnection& c) { c.insert("INSERT INTO a (v) VALUES ('two')"); });
    inserted = true;
    co_await *releaseTask;
  });
  ASSERT_TRUE(spinUntil([&] { return inserted; }));
  // Sees "one" but not the uncommitted "two". The release comes later, so a read that waited for
  // the transaction would hang here.
  EXPECT_EQ(runTask(db->read([](SqlConnection& c) { return count(c, "a"); })), 1);
  auto queuedRun = db->run([](SqlConnection& c) { return count(c, "a"); });
  release.complete();
  runTask(std::move(tx));
  EXPECT_EQ(runTask(db->read([](SqlConnection& c) { return count(c, "a"); })), 2);
  EXPECT_EQ(runTask(std::move(queuedRun)), 2);

  // All of one read's statements see one snapshot, even when a write commits between them.
  std::promise<void> firstRead, written;
  auto firstDone = std::make_shared<std::shared_future<void>>(firstRead.get_future().share());
  auto writeDone = std::make_shared<std::shared_future<void>>(written.get_future().share());
  // The read blocks its thread until the other job has inserted, and that job waits for the first
  // count. This works only with two threads; on a shared one, each would wait for the other
  // forever.
  auto both = db->read([&firstRead, writeDone](SqlConnection& c) {
    const qint64 before = count(c, "a");
    firstRead.set_value();
    writeDone->wait();
    return std::pair(before, count(c, "a"));
  });
  auto write =
      db->write({{tableRef("a"), lw::UpdateKind::insert}}, [firstDone, &written](SqlConnection& c) {
        firstDone->wait();
        c.insert("INSERT INTO a (v) VALUES ('three')");
        written.set_value();
      });
  runTask(std::move(write));
  // Both counts are 2 although "three" was inserted between them. The new read after it starts a
  // new snapshot and counts 3.
  EXPECT_EQ(runTask(std::move(both)), std::pair(qint64(2), qint64(2)));
  EXPECT_EQ(runTask(db->read([](SqlConnection& c) { return count(c, "a"); })), 3);

  // A read called as a job comes back (its caller resumed there) while a transaction waits for
  // that job: the transaction still starts, and the read runs.
  std::atomic<bool> gate = false;
  auto slow = db->run([&gate](SqlConnection&) {
    while (!gate) QThread::msleep(1);
  });
  // The lambda is a temporary that is gone once the call returns, while its coroutine lives on. So
  // it captures nothing and takes what it needs as parameters, which are kept in the coroutine
  // frame.
  auto chained = [](DatabaseWorker& db, QCoro::Task<> first) -> QCoro::Task<qint64> {
    co_await std::move(first);
    co_return co_await db.read([](SqlConnection& c) { return count(c, "a"); });
  }(*db, std::move(slow));
  auto waiting = db->transaction([](Transaction& t) -> QCoro::Task<qint64> {
    co_return co_await t.run([](SqlConnection& c) { return count(c, "a"); });
  });
  gate = true;
  EXPECT_EQ(runTask(std::move(chained)), 3);
  EXPECT_EQ(runTask(std::move(waiting)), 3);

  // A watcher beside the writer hears every commit of its table and reads it.
  Emissions seen;
  auto sub =
      db->watchChanges<qint64>(
            {tableRef("a")}, {},
            [](SqlConnection& c, const lw::WatchChanges&, const qint64*) { return count(c, "a"); },
            lw::WorkerLane::beside)
          .listen([&](const qint64& n) { seen.values << n; });
  ASSERT_TRUE(spinUntil([&] { return seen.values == QList<qint64>{3}; }));
  runTask(insertInto(*db, "a", "four"));
  // Looks at the last value only, so the check does not depend on how many times the watcher ran
  // on the way to 4.
  ASSERT_TRUE(spinUntil([&] { return !seen.values.isEmpty() && seen.values.last() == 4; }));

  runTask(db->close());
}

TEST_F(WorkerTest, ReadsOfAPrivateDatabaseKeepTheOneConnectionAndItsOrder) {
  DatabaseOptions options;
  // An in-memory database belongs to the connection that opened it. A second connection would get
  // an empty one of its own, so reads cannot move to another thread.
  options.path = ":memory:";
  options.setup = [](SqlConnection& c) {
    c.executeScript("CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT)");
  };
  DatabaseWorker db(options);
  Qt::HANDLE writer = runTask(db.run([](SqlConnection&) { return QThread::currentThreadId(); }));
  EXPECT_EQ(runTask(db.read([](SqlConnection&) { return QThread::currentThreadId(); })), writer);
  // A write called before a read and not yet back is seen by it, as on one connection.
  auto write = insertInto(db, "a", "x");
  auto read = db.read([](SqlConnection& c) { return count(c, "a"); });
  EXPECT_EQ(runTask(std::move(read)), 1);
  runTask(std::move(write));

  lw::Completer<> release;
  auto releaseTask = std::make_shared<QCoro::Task<>>(release.task());
  auto tx = db.transaction([releaseTask](Transaction& t) -> QCoro::Task<> {
    co_await t.run([](SqlConnection& c) { c.insert("INSERT INTO a (v) VALUES ('y')"); });
    co_await *releaseTask;
  });
  auto held = db.read([](SqlConnection& c) { return count(c, "a"); });
  settleEvents(30);
  EXPECT_FALSE(held.isReady()) << "a read of the one connection waits for the open transaction";
  release.complete();
  runTask(std::move(tx));
  // Counts x and y, so the read ran after the transaction had ended.
  EXPECT_EQ(runTask(std::move(held)), 2);
  runTask(db.close());
}

TEST_F(WorkerTest, ClosingOrDestroyingWithReadsBesideTheWriterEndsThemCleanly) {
  // Both rounds use the same file, because the directory belongs to the fixture and not to the
  // round.
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    auto db = open();
    runTask(insertInto(*db, "a", "x"));
    std::atomic<bool> gate = false, started = false;
    auto running = db->read([&gate, &started](SqlConnection& c) {
      started = true;
      while (!gate) QThread::msleep(1);
      return count(c, "a");
    });
    while (!started) QThread::msleep(1);
    // The reading thread is held by the first read, so this one cannot have started when close is
    // called.
    auto queued = db->read([](SqlConnection& c) { return count(c, "a"); });
    auto closing = db->close();
    EXPECT_THROW(runTask(std::move(queued)), lw::StateError) << "a read not started yet fails";
    EXPECT_THROW(runTask(db->read([](SqlConnection&) { return 1; })), lw::StateError);
    if (destroy) {
      gate = true;  // the destructor waits for what the reading thread runs
      auto was = std::move(running);
      db.reset();
      EXPECT_THROW(runTask(std::move(was)), lw::StateError) << "its outcome never reports back";
      EXPECT_THROW(runTask(std::move(closing)), lw::StateError);
    } else {
      EXPECT_FALSE(closing.isReady()) << "close waits for the read already running";
      gate = true;
      // The count is 1 because this is the first round. The second adds another row to the same
      // file, but its read ends in an error and its count is never seen.
      EXPECT_EQ(runTask(std::move(running)), 1);
      runTask(std::move(closing));
      EXPECT_TRUE(db->isClosed());
    }
  }
}
