// The queue of IMAP flag changes: merging per message slot, identity replacement, queue order and
// compare-and-delete.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db/larkwing_database.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/rows/spool_rows.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using lw::DriftFlagOpRepository;
using lw::FlagOp;
using lw::SqlConnection;
using lw::testing::runTask;

namespace flag_op_repository_test_detail {

// Exercises the queue of flag changes end to end: `op` builds a change in the INBOX folder, the
// fixture opens a database in a temporary directory with a repository on a virtual clock, and the
// tests queue changes and read them back. Repository calls and direct SQL both give tasks that
// `runTask` completes before the next step, so the order of the statements is the order of the
// queue. Direct SQL on the worker serves to look at stored columns, to empty the table between
// cases and to provoke a failing insert.
FlagOp op(qint64 server, qint64 uid, std::optional<bool> read, std::optional<bool> starred,
          std::optional<QString> identity = QStringLiteral("<a@b>")) {
  FlagOp::Fields f;
  f.serverId = server;
  f.folder = QStringLiteral("INBOX");
  f.uid = uid;
  f.isRead = read;
  f.isStarred = starred;
  f.identity = identity;
  return FlagOp(f);
}

class FlagOpTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the directory must exist before the
  // database path is made from it and outlive the open database, and the repository needs both the
  // database and the clock.
  QTemporaryDir dir;
  std::unique_ptr<lw::LarkwingDatabase> db =
      std::make_unique<lw::LarkwingDatabase>(dir.filePath("larkwing.db"));
  lw::testing::VirtualTime time;
  DriftFlagOpRepository repo{*db, &time};

  // Closes the worker while the repository, the clock and the directory still exist.
  void TearDown() override { runTask(db->worker().close()); }

  QList<FlagOp> pending(qint64 server) { return runTask(repo.pending(server)); }
  // Reads the column by SQL on the worker. The row must exist, because the result is dereferenced
  // at once.
  qint64 queuedAt(qint64 id) {
    return runTask(db->worker().run([id](SqlConnection& c) {
      return c.selectOne("SELECT queued_at FROM flag_ops WHERE id = ?", {id})->at(0).toInteger();
    }));
  }
};

}  // namespace flag_op_repository_test_detail

using flag_op_repository_test_detail::FlagOpTest;
using flag_op_repository_test_detail::op;

// Each case queues "read" for UID 5 and then its second change. With the same identity the two
// merge field by field, the later value winning; with a different or absent one, only the second
// change's fields remain.
TEST_F(FlagOpTest, MergeAndReplaceRules) {
  struct Case {
    const char* name;
    FlagOp second;
    std::optional<bool> read, starred;
    std::optional<QString> identity;
  };
  const QList<Case> cases{
      {"starred after read merges", op(1, 5, std::nullopt, true), true, true, "<a@b>"},
      {"unread after read", op(1, 5, false, std::nullopt), false, std::nullopt, "<a@b>"},
      {"another identity replaces", op(1, 5, std::nullopt, true, "<c@d>"), std::nullopt, true,
       "<c@d>"},
      {"identity lost replaces", op(1, 5, std::nullopt, true, std::nullopt), std::nullopt, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A row left by the previous case would occupy the same slot and take part in the merge.
    runTask(db->worker().run([](SqlConnection& conn) { conn.execute("DELETE FROM flag_ops"); }));
    const qint64 first = time.nowMillis();
    runTask(repo.enqueue(op(1, 5, true, std::nullopt)));
    // Moves the clock so that a queue time rewritten by the second change would differ from
    // `first`.
    time.advance(std::chrono::seconds(10));
    runTask(repo.enqueue(c.second));
    const auto ops = pending(1);
    // An assertion that stops the test, since `ops[0]` is read below.
    ASSERT_EQ(ops.size(), 1) << c.name;
    EXPECT_EQ(ops[0].isRead(), c.read) << c.name;
    EXPECT_EQ(ops[0].isStarred(), c.starred) << c.name;
    EXPECT_EQ(ops[0].identity(), c.identity) << c.name;
    // The slot keeps its first queue time even when its content is replaced.
    EXPECT_EQ(queuedAt(ops[0].id()), first) << c.name;
  }
}

// UID 9 is queued before UID 3 and changed again after it; the expected order 9, 3 shows that a
// merge keeps the slot's place. Server 2 has the same folder and UID but a slot of its own.
TEST_F(FlagOpTest, PendingIsPerServerInQueueOrder) {
  runTask(repo.enqueue(op(1, 9, true, std::nullopt)));
  runTask(repo.enqueue(op(2, 9, true, std::nullopt)));
  runTask(repo.enqueue(op(1, 3, false, std::nullopt)));
  runTask(repo.enqueue(op(1, 9, std::nullopt, true)));  // merges into the oldest slot
  const auto ops = pending(1);
  ASSERT_EQ(ops.size(), 2);
  EXPECT_EQ(ops[0].uid(), 9);
  EXPECT_EQ(ops[1].uid(), 3);
  EXPECT_EQ(pending(2).size(), 1);
}

TEST_F(FlagOpTest, RemoveIsCompareAndDelete) {
  runTask(repo.enqueue(op(1, 5, true, std::nullopt)));
  // A copy of the row as it stands now, with no starred value; the next change makes it stale, so
  // removing by it must leave the row.
  FlagOp read = pending(1).at(0);
  runTask(repo.enqueue(op(1, 5, std::nullopt, true)));  // changed after it was read
  runTask(repo.remove(read));
  ASSERT_EQ(pending(1).size(), 1);
  EXPECT_EQ(pending(1)[0].isStarred(), true);

  // Absent values meet NULL columns.
  runTask(repo.enqueue(op(1, 6, std::nullopt, false, std::nullopt)));
  // Index 1, because the row of UID 5 is still queued ahead of it. Its read flag and identity are
  // absent, and in SQL NULL = NULL is not true, so the removal has to match NULLs in another way.
  const FlagOp nulls = pending(1).at(1);
  EXPECT_EQ(nulls.isRead(), std::nullopt);
  runTask(repo.remove(nulls));
  // Read afresh, this copy agrees with the merged row, so now the removal succeeds.
  runTask(repo.remove(pending(1).at(0)));
  EXPECT_EQ(pending(1).size(), 0);
  runTask(repo.remove(nulls));  // gone: nothing happens
}

TEST_F(FlagOpTest, ABatchQueuesExactlyWhatOneEnqueueAfterAnotherDoes) {
  // A second file beside the fixture's, on the same clock, so that queue times can agree between
  // the stores.
  lw::LarkwingDatabase otherDb(dir.filePath("batch.db"));
  DriftFlagOpRepository batched{otherDb, &time};
  // The whole table as text in id order, so a difference in row order shows as well as one in
  // content.
  auto rows = [](lw::LarkwingDatabase& d) {
    return runTask(d.worker().run([](SqlConnection& c) {
      QStringList out;
      for (const lw::SqlRow& r : c.select("SELECT * FROM flag_ops ORDER BY id"))
        out << lw::FlagOpRow::fromRow(r).toString();
      return out;
    }));
  };
  // `op` puts every change in INBOX; this rebuilds one with another folder.
  auto inFolder = [](FlagOp o, const char* folder) {
    FlagOp::Fields f = o.fields();
    f.folder = QString::fromLatin1(folder);
    return FlagOp(f);
  };
  struct Case {
    const char* name;
    QList<FlagOp> before;  // queued one by one ahead of the batch in both stores
    QList<FlagOp> ops;
  };
  const QList<Case> cases{
      {"nothing", {}, {}},
      {"distinct slots keep their order",
       {},
       {op(1, 9, true, std::nullopt), op(1, 3, false, std::nullopt), op(2, 9, true, true)}},
      {"read, then starred, then unread in one slot",
       {},
       {op(1, 5, true, std::nullopt), op(1, 5, std::nullopt, true), op(1, 5, false, std::nullopt)}},
      {"another identity replaces, a lost one too",
       {},
       {op(1, 5, true, true), op(1, 5, std::nullopt, false, "<c@d>"),
        op(1, 5, true, std::nullopt, std::nullopt), op(1, 5, std::nullopt, true, std::nullopt)}},
      {"the same UID in two folders",
       {},
       {op(1, 5, true, std::nullopt), inFolder(op(1, 5, std::nullopt, true), "Archive")}},
      {"merges into a slot queued earlier",
       {op(1, 5, std::nullopt, true), op(1, 6, true, std::nullopt, std::nullopt)},
       {op(1, 7, true, std::nullopt), op(1, 5, true, std::nullopt),
        op(1, 6, std::nullopt, false, "<e@f>")}},
  };
  for (const Case& c : cases) {
    for (lw::LarkwingDatabase* d : {db.get(), &otherDb})
      runTask(d->worker().run([](SqlConnection& conn) { conn.execute("DELETE FROM flag_ops"); }));
    for (const FlagOp& o : c.before) {
      runTask(repo.enqueue(o));
      runTask(batched.enqueue(o));
    }
    // Separates the slots queued beforehand from the changes under test; the clock then stands
    // still while both stores take the same changes.
    time.advance(std::chrono::seconds(10));
    for (const FlagOp& o : c.ops) runTask(repo.enqueue(o));
    runTask(batched.enqueueAll(c.ops));
    EXPECT_EQ(rows(otherDb), rows(*db)) << c.name;
  }
  // `TearDown` closes only the fixture's own database.
  runTask(otherDb.worker().close());
}

// A change moved to another slot goes in one transaction: the old rows leave only under
// compare-and-delete, and when queuing the new ones fails nothing is removed either.
TEST_F(FlagOpTest, AReplaceRemovesAndQueuesTogether) {
  runTask(repo.enqueue(op(1, 5, true, std::nullopt)));
  runTask(repo.enqueue(op(1, 6, std::nullopt, true, "<c@d>")));
  // Holds UIDs 5 and 6 as they are now; the change below makes only the copy of UID 6 stale.
  const QList<FlagOp> read = pending(1);
  runTask(repo.enqueue(op(1, 6, false, std::nullopt, "<c@d>")));  // changed after it was read
  runTask(
      repo.replace(read, {op(1, 15, true, std::nullopt), op(1, -1, std::nullopt, true, "<c@d>")}));
  QStringList queued;
  for (const FlagOp& o : pending(1))
    queued << QStringLiteral("%1 %2").arg(QString::number(o.uid()), o.identity().value_or("-"));
  // UID 5 matched its copy and left, UID 6 had changed and stayed, and the new rows follow in the
  // order given.
  EXPECT_EQ(queued, (QStringList{"6 <c@d>", "15 <a@b>", "-1 <c@d>"}));

  // The store refuses a new row: the removal is undone with it.
  runTask(db->worker().run([](SqlConnection& c) {
    // A TEMP trigger exists only on the connection that creates it, so it is made on the worker.
    // ABORT undoes just the failing insert; the deletions before it come back only if they share a
    // transaction with it.
    c.execute(
        "CREATE TEMP TRIGGER refuse_uid_99 BEFORE INSERT ON flag_ops WHEN NEW.uid = 99 BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END");
  }));
  // These copies are current, so all three rows would be deleted if the removal were not undone.
  const QList<FlagOp> before = pending(1);
  EXPECT_THROW(runTask(repo.replace(before, {op(1, 99, true, std::nullopt)})), lw::Error);
  EXPECT_EQ(pending(1).size(), before.size());
}

// A change for a message whose UID is not known (UID 0) waits by identity: a second change for
// the same message merges into its waiting row, another message gets its own slot below every
// UID queued for the folder; other servers' slots are their own.
TEST_F(FlagOpTest, AChangeAtUidZeroWaitsForItsMessageByIdentity) {
  runTask(repo.enqueue(op(1, -1, true, std::nullopt, "<old@x>")));  // waiting since a renumbering
  runTask(repo.enqueue(op(1, 7, true, std::nullopt, "<seven@x>")));
  // With -1 and 7 already queued, the lowest UID is -1, so m1 gets -2 and m2 gets -3; the third
  // change finds m1 waiting and merges into -2.
  runTask(repo.enqueueAll({op(1, 0, true, std::nullopt, "<m1@x>"),
                           op(1, 0, std::nullopt, true, "<m2@x>"),
                           op(1, 0, std::nullopt, true, "<m1@x>")}));
  // Server 2 has nothing queued, so its first waiting slot is -1, though server 1 has a change
  // with the same identity.
  runTask(repo.enqueue(op(2, 0, false, std::nullopt, "<m1@x>")));  // another server
  QStringList rows;
  for (const qint64 server : {1, 2})
    for (const FlagOp& o : pending(server))
      rows << QStringLiteral("%1 %2 %3 %4 %5")
                  .arg(QString::number(o.serverId()), QString::number(o.uid()),
                       o.isRead() ? (*o.isRead() ? "read" : "unread") : "-",
                       o.isStarred() ? (*o.isStarred() ? "starred" : "unstarred") : "-",
                       o.identity().value_or("none"));
  EXPECT_EQ(rows,
            (QStringList{"1 -1 read - <old@x>", "1 7 read - <seven@x>", "1 -2 read starred <m1@x>",
                         "1 -3 - starred <m2@x>", "2 -1 unread - <m1@x>"}));
}
