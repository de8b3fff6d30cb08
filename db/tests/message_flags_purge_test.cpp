// Read, starred and score marks in batches, and the retention purge passes over a real file.
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::DriftMessageRepository;
using lw::PurgeStats;
using lw::SqlConnection;
using lw::testing::runTask;

namespace message_flags_purge_test_detail {

// Counts the statements the connection runs whose text starts with a prefix.
struct StatementCounter {
  // Compared byte for byte with the start of the SQL text, so quoting, case and spacing must match
  // what the repository sends.
  QByteArray prefix;
  // Atomic because the callback adds to it wherever the connection runs its statements, while the
  // test reads and resets it.
  std::atomic<int> count{0};
  // A trigger's statements are traced too, as a comment naming the trigger: not counted.
  static int callback(unsigned type, void* self, void* stmt, void* text) {
    if (type != SQLITE_TRACE_STMT) return 0;
    // For a trigger, sqlite3_sql still returns the outer statement, so without this check each
    // trigger run by a counted UPDATE would count that UPDATE again.
    if (text && QByteArray(static_cast<const char*>(text)).startsWith("--")) return 0;
    auto* counter = static_cast<StatementCounter*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && QByteArray(sql).startsWith(counter->prefix)) ++counter->count;
    return 0;
  }
};

// Gives each test its own database file, with helpers that fill it and count statements by running
// code on the repository's own connection.
class FlagsPurgeTest : public ::testing::Test {
 protected:
  // Declared before db, so it is destroyed after it: the directory is removed only once the
  // database object is gone.
  QTemporaryDir dir;
  std::unique_ptr<lw::LarkwingDatabase> db =
      std::make_unique<lw::LarkwingDatabase>(dir.filePath("larkwing.db"));
  DriftMessageRepository repo{*db};
  StatementCounter counter;

  void TearDown() override {
    // The connection holds a raw pointer to counter while tracing, so tracing ends before the
    // close and before the members are destroyed.
    stopCounting();
    runTask(db->worker().close());
  }

  void countStatements(const char* prefix) {
    counter.prefix = prefix;
    counter.count = 0;
    // Tracing belongs to one connection, so it is set through the worker. A second call replaces
    // the earlier trace.
    runTask(db->worker().run([this](SqlConnection& c) {
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &StatementCounter::callback, &counter);
    }));
  }
  void stopCounting() {
    // An empty mask with a null callback turns tracing off. This also works when none was on, so
    // TearDown can call it unconditionally.
    runTask(db->worker().run(
        [](SqlConnection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); }));
  }

  // Messages of a group arriving one second apart, oldest first: the ids in arrival order.
  QList<qint64> fill(qint64 group, int n, bool read = false) {
    QList<qint64> ids;
    runTask(db->worker().run([&](SqlConnection& c) {
      c.executeScript("BEGIN");
      // Message i arrives at (i + 1) * 1000 ms: the third at 3000, the fourth at 4000. The purge
      // cutoffs below rely on these times.
      for (int i = 0; i < n; ++i)
        ids << c.insert(
            "INSERT INTO messages (group_id, from_name, to_name, subject, "
            "arrived_at, security, is_read) VALUES (?, 'a', 'b', 's', ?, 'local', ?)",
            {group, qint64(1000) * (i + 1), read});
      c.executeScript("COMMIT");
    }));
    return ids;
  }
  QList<qint64> remaining(qint64 group) {
    return runTask(db->worker().run([group](SqlConnection& c) {
      QList<qint64> ids;
      for (const auto& r :
           c.select("SELECT id FROM messages WHERE group_id = ? ORDER BY id", {group}))
        ids << r.at(0).toInteger();
      return ids;
    }));
  }
  void star(const QList<qint64>& ids) {
    for (qint64 id : ids) runTask(repo.setStarred(id, true));
  }
};

// The second number is how many of the purged messages were unread, not how many unread ones are
// left.
void expectStats(const PurgeStats& s, qint64 purged, qint64 unread) {
  EXPECT_EQ(s.purged(), purged);
  EXPECT_EQ(s.unread(), unread);
}

}  // namespace message_flags_purge_test_detail

using message_flags_purge_test_detail::expectStats;
using message_flags_purge_test_detail::FlagsPurgeTest;

TEST_F(FlagsPurgeTest, MarksRunInBatchesAndIgnoreMissingRows) {
  const QList<qint64> ids = fill(1, 1001);
  countStatements(R"(UPDATE "messages" SET "is_read")");
  runTask(repo.markRead(ids, true));
  // 1,001 ids are one more than two full batches of 500, so the last id needs a third statement.
  EXPECT_EQ(counter.count, 3);
  counter.count = 0;
  // An empty list must run no UPDATE at all.
  runTask(repo.markRead({}, false));
  EXPECT_EQ(counter.count, 0);
  stopCounting();
  EXPECT_EQ(runTask(repo.queryUnreadIds(1)), QList<qint64>());

  // Marks for an id that is not stored must finish without an error and leave the stored rows
  // alone.
  runTask(repo.setStarred(999999, true));
  runTask(repo.setScore(999999, 5));
  runTask(repo.setScore(ids[0], -7));
  EXPECT_EQ(runTask(repo.getSummary(ids[0]))->state().score(), -7);
  EXPECT_FALSE(runTask(repo.getSummary(ids[0]))->state().isStarred());
}

TEST_F(FlagsPurgeTest, KeepCountDeletesTheOldestUnstarred) {
  QList<qint64> ids = fill(1, 10);
  const QList<qint64> other = fill(2, 3);
  // Ten messages less the four kept leaves the six oldest to delete, all of them unread.
  expectStats(runTask(repo.purgeGroup(1, {}, 4, std::nullopt, false)), 6, 6);
  EXPECT_EQ(remaining(1), ids.mid(6));
  EXPECT_EQ(remaining(2), other);

  ids = fill(3, 10);
  star(ids.mid(0, 3));
  expectStats(runTask(repo.purgeGroup(3, {}, 4, std::nullopt, false)), 6, 6);
  // Starred messages count toward the four kept but cannot be deleted, so the six deletions fall
  // on ids[3] to ids[8] and only ids[9] stays beside the stars.
  EXPECT_EQ(remaining(3), (QList<qint64>{ids[0], ids[1], ids[2], ids[9]}));

  ids = fill(4, 4);
  star(ids);
  // Three messages are over the limit, but all are starred, so nothing is deleted.
  expectStats(runTask(repo.purgeGroup(4, {}, 1, std::nullopt, false)), 0, 0);
  EXPECT_EQ(remaining(4), ids);
  // With no count, no cutoff and no read purge, no pass has anything to do.
  expectStats(runTask(repo.purgeGroup(1, {}, std::nullopt, std::nullopt, false)), 0, 0);
}

TEST_F(FlagsPurgeTest, PassesRunInOrderAndSpareExemptMessages) {
  const QList<qint64> ids = fill(1, 6);
  runTask(repo.markRead({ids[4], ids[5]}, true));
  // Read ones go first; then unread ones older than 3.5 s; the exempt one survives both.
  const auto stats = runTask(repo.purgeGroup(1, {ids[0]}, std::nullopt,
                                             QDateTime::fromMSecsSinceEpoch(3500, Qt::UTC), true));
  // The read pass takes ids[4] and ids[5], the age pass ids[1] and ids[2]: four purged, two of
  // them unread. ids[3] arrived at 4000 ms, after the cutoff.
  expectStats(stats, 4, 2);
  EXPECT_EQ(remaining(1), (QList<qint64>{ids[0], ids[3]}));

  // The exempt message counts toward the number kept.
  expectStats(runTask(repo.purgeGroup(1, {ids[0]}, 1, std::nullopt, false)), 1, 1);
  // Two messages were left and one may stay. The older is exempt, so the newer ids[3] goes
  // instead.
  EXPECT_EQ(remaining(1), QList<qint64>{ids[0]});
}

TEST_F(FlagsPurgeTest, ReadPurgeRunsOneTransactionPerBatch) {
  fill(1, 1200, true);
  // Counting starts after fill, whose own COMMIT would otherwise be included.
  countStatements("COMMIT");
  expectStats(runTask(repo.purgeGroup(1, {}, std::nullopt, std::nullopt, true)), 1200, 0);
  // 1,200 rows in batches of 500, 500 and 200 make three commits.
  EXPECT_EQ(counter.count, 3);
}

TEST_F(FlagsPurgeTest, AMessageStarredAfterTheBatchWasChosenSurvives) {
  const QList<qint64> ids = fill(1, 3, true);
  // The purge picks its batch first; the star lands before the batch's transaction runs.
  auto purge = repo.purgeGroup(1, {}, std::nullopt, std::nullopt, true);
  auto starring = repo.setStarred(ids[1], true);
  // Two, not three: the star is checked again when the batch is deleted, and the result counts
  // rows really deleted, not rows chosen.
  expectStats(runTask(std::move(purge)), 2, 0);
  runTask(std::move(starring));
  EXPECT_EQ(remaining(1), QList<qint64>{ids[1]});
}

TEST_F(FlagsPurgeTest, ServerFlagsOfManyMessagesAreOneTransaction) {
  const QList<qint64> ids = fill(1, 1200);
  // ids[1] starts starred and ids[2] read, so clearing those flags below is a real change.
  star({ids[1]});
  runTask(repo.markRead({ids[2]}, true));
  countStatements("COMMIT");
  // Stars on and off, 1,100 read (three statements of at most 500), one unread.
  runTask(repo.setFlags({{ids[0], true}, {ids[1], false}}, ids.mid(100, 1100), {ids[2]}));
  EXPECT_EQ(counter.count, 1);
  stopCounting();
  const auto state = [&](qint64 id) { return runTask(repo.getSummary(id))->state(); };
  EXPECT_TRUE(state(ids[0]).isStarred());
  EXPECT_FALSE(state(ids[1]).isStarred());
  EXPECT_FALSE(state(ids[2]).isRead());
  EXPECT_TRUE(state(ids[100]).isRead());
  EXPECT_TRUE(state(ids[1199]).isRead());
  // ids[100] to ids[1199] became read, which leaves the first 100, with ids[2] among them again.
  EXPECT_EQ(runTask(repo.queryUnreadIds(1)).size(), 100);
}

TEST_F(FlagsPurgeTest, ArticleMarksAreTheNumberedRowsOfTheGroupsList) {
  const QList<qint64> ids = fill(1, 5);
  const QList<qint64> other = fill(2, 1);
  runTask(db->worker().run([&](SqlConnection& c) {
    for (int i = 0; i < 4; ++i)
      c.execute("UPDATE messages SET article_number = ? WHERE id = ?", {qint64(70 + i), ids[i]});
    c.execute("UPDATE messages SET article_number = 9 WHERE id = ?", {other[0]});
  }));
  // ids[4] has no article number, so its marks must not bring it into the result.
  star({ids[1], ids[4]});
  runTask(repo.markRead({ids[2], ids[4]}, true));
  const auto byId = [](QList<lw::ArticleMarks> marks) {
    // Sorted here so that the comparison does not depend on the order in which the marks come.
    std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    QStringList out;
    for (const lw::ArticleMarks& m : marks)
      out << QStringLiteral("%1 #%2 %3%4")
                 .arg(m.id)
                 .arg(m.articleNumber)
                 .arg(m.read ? "r" : "-", m.starred ? "s" : "-");
    return out;
  };
  const QStringList lean = byId(runTask(repo.articleMarks(1)));
  // The message without an article number and the other group's are left out.
  EXPECT_EQ(lean,
            (QStringList{
                QStringLiteral("%1 #70 --").arg(ids[0]), QStringLiteral("%1 #71 -s").arg(ids[1]),
                QStringLiteral("%1 #72 r-").arg(ids[2]), QStringLiteral("%1 #73 --").arg(ids[3])}));
  // The qualified name calls the base class's own implementation, bypassing the override, and both
  // must give the same marks.
  EXPECT_EQ(lean, byId(runTask(repo.MessageRepository::articleMarks(1))));
}

// A mark given in any order (as a list's order scatters the ids), over rows some of which already
// hold the mark, marks exactly its rows, and the group's counts follow.
TEST_F(FlagsPurgeTest, MarksInAnyOrderOverRowsAlreadyMarkedMarkExactlyTheirRows) {
  const QList<qint64> ids = fill(1, 1200);
  runTask(db->worker().run([](SqlConnection& c) {
    c.execute("INSERT INTO group_message_counts (group_id, total, unread) VALUES (1, 1200, 1200)");
  }));
  runTask(repo.markRead(ids.mid(0, 700), true));
  QList<qint64> scattered;
  // Odd positions from the end down, then even ones from the start up: each id once, 700 of them
  // already read.
  for (qsizetype i = ids.size() - 1; i >= 0; i -= 2) scattered << ids[i];
  for (qsizetype i = 0; i < ids.size(); i += 2) scattered << ids[i];
  runTask(repo.markRead(scattered, true));
  EXPECT_EQ(runTask(repo.queryUnreadIds(1)), QList<qint64>());
  QList<qint64> some;
  // Positions 1199, 1196 and so on down to 2, which is 400 rows.
  for (qsizetype i = ids.size() - 1; i >= 0; i -= 3) some << ids[i];
  runTask(repo.markRead(some, false));
  QList<qint64> unread = runTask(repo.queryUnreadIds(1));
  std::sort(unread.begin(), unread.end());
  std::sort(some.begin(), some.end());
  EXPECT_EQ(unread, some);
  const qint64 counted = runTask(db->worker().run([](SqlConnection& c) {
    return c.selectOne("SELECT unread FROM group_message_counts WHERE group_id = 1")
        ->at(0)
        .toInteger();
  }));
  // The unread count goes from 1,200 to 500, to 0, then to 400. Subtracting the 700 rows already
  // read a second time would make it wrong.
  EXPECT_EQ(counted, some.size());
}
