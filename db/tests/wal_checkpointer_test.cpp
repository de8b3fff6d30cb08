// Copying the write-ahead log on a thread of its own: the thread copies after large commits, the
// log stays bounded when the thread lags, explicit checkpoints never meet the thread's, and the
// database worker uses it for files in write-ahead mode.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

#include "db/database_worker.h"
#include "db/sql_connection.h"
#include "db/wal_checkpointer.h"
#include "testing/async_testing.h"

using lw::CheckpointMode;
using lw::SqlConnection;
using lw::WalCheckpointer;

namespace {

class WalCheckpointerTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath(QStringLiteral("log.db")); }
  qint64 logSize() const { return QFileInfo(path() + QStringLiteral("-wal")).size(); }

  std::unique_ptr<SqlConnection> openWriter() {
    auto c = std::make_unique<SqlConnection>(path());
    c->executeScript(QStringLiteral(
        "PRAGMA journal_mode=WAL; PRAGMA page_size=4096; CREATE TABLE IF NOT EXISTS t(x);"));
    return c;
  }
  // One transaction of `rows` rows of 4000 bytes: about a page each.
  static void commitRows(SqlConnection& c, int rows) {
    c.execute(QStringLiteral("INSERT INTO t WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i "
                             "+ 1 FROM n WHERE i < ?) SELECT randomblob(4000) FROM n"),
              {qint64(rows)});
  }
};

TEST_F(WalCheckpointerTest, TheThreadCopiesAfterLargeCommitsOnlyAndTheDataStays) {
  auto writer = openWriter();
  {
    WalCheckpointer checkpointer(*writer, path(), {50, 100000});
    EXPECT_EQ(WalCheckpointer::of(*writer), &checkpointer);
    commitRows(*writer, 10);  // below the threshold: nothing asked
    checkpointer.waitUntilIdle();
    EXPECT_EQ(checkpointer.threadCopies(), 0);
    commitRows(*writer, 80);
    checkpointer.waitUntilIdle();
    EXPECT_EQ(checkpointer.threadCopies(), 1);
    // Everything logged is in the file now: a passive checkpoint finds nothing left to copy.
    const auto row = writer->selectOne(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    EXPECT_EQ(row->at(1).toInteger(), row->at(2).toInteger());
  }
  EXPECT_EQ(WalCheckpointer::of(*writer), nullptr);
  writer.reset();
  // The writer closed last, so its closing folded the log into the file and removed it.
  EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral("-wal")));
  SqlConnection reader(path());
  EXPECT_EQ(reader.selectOne(QStringLiteral("SELECT count(*) FROM t"))->at(0).toInteger(), 90);
}

TEST_F(WalCheckpointerTest, TheLogStaysBoundedWhileCommitsFollowEachOther) {
  auto writer = openWriter();
  constexpr int limit = 200;
  constexpr int perCommit = 30;
  WalCheckpointer checkpointer(*writer, path(), {20, limit});
  qint64 largest = 0;
  for (int i = 0; i < 60; ++i) {
    commitRows(*writer, perCommit);
    largest = std::max(largest, logSize());
  }
  // A frame is a page and its 24-byte header; a commit also writes a few pages of the table's
  // tree beside its rows.
  const qint64 frame = 4096 + 24;
  EXPECT_LE(largest, (limit + 3 * perCommit) * frame);
}

// A reader's snapshot holds the thread's copy back; the thread finishes it once the reader ends,
// with no commit to ask it, so the writer's next transaction writes the log from its start.
TEST_F(WalCheckpointerTest, TheThreadFinishesACopyAReaderHeldBackAndTheSnapshotStaysWhole) {
  auto writer = openWriter();
  WalCheckpointer checkpointer(*writer, path(), {20, 100000});  // the writer never copies
  commitRows(*writer, 50);
  checkpointer.waitUntilIdle();
  SqlConnection reader(path());
  const QString snapshot =
      QStringLiteral("SELECT count(*), group_concat(hex(substr(x, 1, 8))) FROM t");
  reader.executeScript(QStringLiteral("BEGIN"));
  const auto before = reader.selectOne(snapshot);
  commitRows(*writer, 100);  // the thread copies up to the reader's snapshot only
  commitRows(*writer, 100);
  const auto during = reader.selectOne(snapshot);
  EXPECT_EQ(during->at(0).toInteger(), 50);
  EXPECT_EQ(during->at(1).toText(), before->at(1).toText());
  reader.executeScript(QStringLiteral("COMMIT"));
  checkpointer.waitUntilIdle();
  const qint64 size = logSize();
  commitRows(*writer, 5);
  EXPECT_EQ(logSize(), size) << "the log was not copied to its end: the commit appended";
  EXPECT_EQ(reader.selectOne(QStringLiteral("SELECT count(*) FROM t"))->at(0).toInteger(), 255);
}

// A reader that holds its snapshot longer than the first quick retries (as the full-text indexer
// does for a while after a large sync): the thread still copies the log to its end once the
// reader ends, so that the next commit does not find it at the limit.
TEST_F(WalCheckpointerTest, TheThreadStillCopiesTheLogWhenAReaderHoldsItBackForAWhile) {
  auto writer = openWriter();
  WalCheckpointer checkpointer(*writer, path(), {20, 100000});
  commitRows(*writer, 50);
  checkpointer.waitUntilIdle();
  SqlConnection reader(path());
  reader.executeScript(QStringLiteral("BEGIN"));
  reader.selectOne(QStringLiteral("SELECT count(*) FROM t"));
  commitRows(*writer, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the quick retries
  reader.executeScript(QStringLiteral("COMMIT"));
  checkpointer.waitUntilIdle();
  const qint64 size = logSize();
  commitRows(*writer, 5);
  EXPECT_EQ(logSize(), size) << "the log was not copied to its end: the commit appended";
}

// Without a usable thread (here its file is not in write-ahead mode) the writer copies after
// every commit that leaves `threshold` frames, so the log stays as small as SQLite would keep it.
TEST_F(WalCheckpointerTest, TheLogStaysBoundedWhenTheThreadCannotCopy) {
  const QString other = dir.filePath(QStringLiteral("rollback.db"));
  SqlConnection(other).executeScript(QStringLiteral("CREATE TABLE u(x);"));
  auto writer = openWriter();
  constexpr int threshold = 20;
  constexpr int perCommit = 30;
  WalCheckpointer checkpointer(*writer, other, {threshold, 100000});
  qint64 largest = 0;
  for (int i = 0; i < 40; ++i) {
    commitRows(*writer, perCommit);
    checkpointer.waitUntilIdle();
    largest = std::max(largest, logSize());
  }
  const qint64 frame = 4096 + 24;
  EXPECT_LE(largest, (threshold + 3 * perCommit) * frame);
  EXPECT_EQ(writer->selectOne(QStringLiteral("SELECT count(*) FROM t"))->at(0).toInteger(),
            40 * perCommit);
}

// Past the limit the writer copies on its own thread; a reader's snapshot stays whole through
// those copies, and once the reader ends the log is brought back under the limit.
TEST_F(WalCheckpointerTest, TheWriterCopiesAtTheLimitWithoutBreakingAReadersSnapshot) {
  auto writer = openWriter();
  constexpr int limit = 200;
  constexpr int perCommit = 30;
  WalCheckpointer checkpointer(*writer, path(), {20, limit});
  commitRows(*writer, perCommit);
  SqlConnection reader(path());
  const QString snapshot =
      QStringLiteral("SELECT count(*), group_concat(hex(substr(x, 1, 8))) FROM t");
  reader.executeScript(QStringLiteral("BEGIN"));
  const auto before = reader.selectOne(snapshot);
  for (int i = 0; i < 20; ++i) commitRows(*writer, perCommit);  // past the limit
  const auto during = reader.selectOne(snapshot);
  EXPECT_EQ(during->at(0).toInteger(), perCommit);
  EXPECT_EQ(during->at(1).toText(), before->at(1).toText());
  reader.executeScript(QStringLiteral("COMMIT"));
  qint64 largest = 0;
  for (int i = 0; i < 3; ++i) commitRows(*writer, perCommit);  // the copy reaches the end
  const qint64 restarted = logSize();
  for (int i = 0; i < 30; ++i) {
    commitRows(*writer, perCommit);
    largest = std::max(largest, logSize());
  }
  const qint64 frame = 4096 + 24;
  EXPECT_LE(largest, std::max(restarted, qint64(limit + 3 * perCommit) * frame));
  EXPECT_EQ(reader.selectOne(QStringLiteral("SELECT count(*) FROM t"))->at(0).toInteger(),
            54 * perCommit);
}

TEST_F(WalCheckpointerTest, AnExplicitCheckpointWaitsForTheThreadsCopyInsteadOfFailing) {
  auto writer = openWriter();
  WalCheckpointer checkpointer(*writer, path(), {20, 100000});
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    commitRows(*writer, 200);  // the thread starts copying now
    EXPECT_TRUE(lw::checkpointLog(*writer, CheckpointMode::truncate));
    EXPECT_EQ(logSize(), 0);
  }
  EXPECT_TRUE(lw::checkpointLog(*writer, CheckpointMode::passive));
}

// The main file's copies leave an attached file's log to that file's own commits (and its other
// connections); a large commit into the attached file copies its log alone.
TEST_F(WalCheckpointerTest, ACommitCopiesOnlyTheLogOfTheFileItCommittedTo) {
  const QString aux = dir.filePath(QStringLiteral("aux.db"));
  auto writer = openWriter();
  writer->execute(QStringLiteral("ATTACH ? AS aux"), {aux});
  writer->executeScript(QStringLiteral("PRAGMA aux.journal_mode=WAL; CREATE TABLE aux.a(x);"));
  // What the attached file itself holds, without its log: a copy of the file alone.
  int copies = 0;
  const auto rowsInAuxFile = [&] {
    const QString copy = dir.filePath(QStringLiteral("aux-copy%1.db").arg(++copies));
    EXPECT_TRUE(QFile::copy(aux, copy));
    SqlConnection c(copy);
    c.executeScript(QStringLiteral("PRAGMA journal_mode=DELETE"));
    if (c.selectOne(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'a'"))
            ->at(0)
            .toInteger() == 0)
      return qint64(0);
    return c.selectOne(QStringLiteral("SELECT count(*) FROM a"))->at(0).toInteger();
  };
  {
    WalCheckpointer checkpointer(*writer, path(), {50, 100});
    writer->execute(QStringLiteral("INSERT INTO aux.a SELECT randomblob(4000)"));
    commitRows(*writer, 150);  // past the limit: the writer copies the main log itself
    checkpointer.waitUntilIdle();
    const auto main = writer->selectOne(QStringLiteral("PRAGMA main.wal_checkpoint(PASSIVE)"));
    EXPECT_EQ(main->at(1).toInteger(), main->at(2).toInteger());
    EXPECT_EQ(rowsInAuxFile(), 0);  // the attached log was left alone
    writer->execute(
        QStringLiteral("INSERT INTO aux.a WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                       "FROM n WHERE i < 60) SELECT randomblob(4000) FROM n"));
    EXPECT_EQ(rowsInAuxFile(), 61);  // its own large commit copied it
  }
}

TEST_F(WalCheckpointerTest, TheWorkerCheckpointsOnItsOwnThreadForLoggedFilesOnly) {
  struct Case {
    const char* name;
    bool onDisk;
    bool writeAheadLog;
    bool option;
    bool expected;
  };
  const Case cases[] = {
      {"logged file", true, true, true, true},
      {"option off", true, true, false, false},
      {"rollback journal", true, false, true, false},
      {"in memory", false, true, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    lw::DatabaseOptions options;
    options.path = k.onDisk ? dir.filePath(QString::fromLatin1(k.name) + QStringLiteral(".db"))
                            : QStringLiteral(":memory:");
    options.writeAheadLog = k.writeAheadLog;
    options.checkpointOnOwnThread = k.option;
    lw::DatabaseWorker worker(options);
    const bool has = lw::testing::runTask(
        worker.run([](SqlConnection& c) { return WalCheckpointer::of(c) != nullptr; }));
    EXPECT_EQ(has, k.expected);
    lw::testing::runTask(worker.close());
  }
}

}  // namespace
