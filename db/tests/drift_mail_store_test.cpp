// The store facade: snapshots, compaction, closing, the external-refresh notice and the
// credential sweep into the secret store.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db/drift_mail_store.h"
#include "db/sql_connection.h"
#include "db/tables.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using lw::DriftMailStore;
using lw::LarkwingDatabase;
using lw::SqlConnection;
using lw::SqlRow;
using lw::SqlValue;
using lw::testing::FakeSecretStore;
using lw::testing::runTask;
using lw::testing::spinUntil;

namespace drift_mail_store_test_detail {

// Each test opens its own store on path() and closes it. The fixture keeps a share of the secret
// store, so a test can steer its writes and look at them after the sweep.
class StoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("larkwing.db"); }
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  // A write that stalls keeps the store alive past its time-out: end it, or it never ends.
  void TearDown() override { secrets->releaseStalled(); }

  // Without secrets the store gets a null pointer, which is how a setup with no secret store is
  // represented. The options let a test replace the timers and the time-out.
  std::unique_ptr<DriftMailStore> open(bool withSecrets, lw::DriftMailStoreOptions options = {}) {
    return std::make_unique<DriftMailStore>(std::make_unique<LarkwingDatabase>(path()),
                                            withSecrets ? secrets : nullptr, options);
  }
  // Waits for the job and returns its result, so statements in a test run one after the other.
  template <typename F>
  static auto onWorker(DriftMailStore& store, F job) {
    return runTask(store.database().worker().run(std::move(job)));
  }
  static QList<SqlRow> query(DriftMailStore& store, QString sql) {
    return onWorker(store, [sql](SqlConnection& c) { return c.select(sql); });
  }
  // Writes the passwords straight into the columns, as plain text for the sweep to find. A default
  // SqlValue stores NULL, meaning no password.
  static qint64 addServer(DriftMailStore& store, SqlValue password, SqlValue pkt,
                          SqlValue areafix) {
    return onWorker(store, [=](SqlConnection& c) {
      return c.insert(
          "INSERT INTO servers (name, kind, host, password, pkt_password, "
          "areafix_password) VALUES ('uplink', 'ftn', 'f1.example', ?, ?, ?)",
          {password, pkt, areafix});
    });
  }
  static qint64 addEntry(DriftMailStore& store, SqlValue password) {
    return onWorker(store, [=](SqlConnection& c) {
      return c.insert(
          "INSERT INTO address_book_entries (name, session_password, route_flavor) "
          "VALUES ('Ann', ?, 'normal')",
          {password});
    });
  }
  // The three password columns of each server, "null" for NULL, in id order.
  static QStringList serverColumns(DriftMailStore& store) {
    QStringList out;
    for (const SqlRow& r :
         query(store, "SELECT password, pkt_password, areafix_password FROM servers ORDER BY id")) {
      QStringList cols;
      // An empty password shows as nothing between the bars and so differs from "null".
      for (int i = 0; i < 3; ++i) cols << (r.at(i).isNull() ? QString("null") : r.at(i).toText());
      out << cols.join('|');
    }
    return out;
  }
  // Gives the message of an lw::Error, or "succeeded" if the task ends normally. Other exceptions
  // pass through and fail the test.
  static std::string failureOf(QCoro::Task<> task) {
    try {
      runTask(std::move(task));
    } catch (const lw::Error& e) {
      return e.message().toStdString();
    }
    return "succeeded";
  }
};

}  // namespace drift_mail_store_test_detail

using namespace drift_mail_store_test_detail;

TEST_F(StoreTest, SnapshotBindsItsPathAndRefusesAnExistingTarget) {
  auto store = open(false);
  addServer(*store, "pw", SqlValue(), SqlValue());
  // Pasted into the statement, the quote in this name would end the SQL string early. The copy can
  // be made under this name because the path is bound as a value.
  const QString target = dir.filePath("it's a copy; DROP TABLE servers.db");
  runTask(store->snapshotTo(target));
  // The copy holds the same passwords as the database, so neither the group nor others may read
  // it.
  EXPECT_EQ(QFileInfo(target).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
            QFileDevice::Permissions());
  {
    SqlConnection copy(target);
    EXPECT_EQ(copy.selectOne("SELECT count(*) FROM servers")->at(0).toInteger(), 1);
    // The copy carries the stored schema version along. The expected number has to follow the
    // schema when its version rises.
    EXPECT_EQ(copy.selectOne("PRAGMA user_version")->at(0).toInteger(), 52);
  }
  EXPECT_EQ(failureOf(store->snapshotTo(target)),
            "The snapshot target " + target.toStdString() + " already exists");

  // VACUUM INTO itself accepts an empty file as its target, so refusing one takes a check by the
  // store.
  const QString empty = dir.filePath("empty.db");
  QFile(empty).open(QIODevice::WriteOnly);
  EXPECT_NE(failureOf(store->snapshotTo(empty)), "succeeded");
  // A link to a missing file counts as not existing in Qt's exists check. Without a separate test
  // for links, the snapshot would be written to wherever the link points.
  const QString link = dir.filePath("link.db");
  QFile::link(dir.filePath("nowhere.db"), link);
  EXPECT_NE(failureOf(store->snapshotTo(link)), "succeeded");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere.db")));

  // A failing VACUUM INTO leaves no file behind.
  const QString inMissingDir = dir.filePath("missing/copy.db");
  EXPECT_NE(failureOf(store->snapshotTo(inMissingDir)), "succeeded");
  EXPECT_FALSE(QFileInfo::exists(inMissingDir));

  // Compaction must keep the rows, and after close it must report an error instead of opening the
  // file again.
  runTask(store->compact());
  EXPECT_EQ(query(*store, "SELECT count(*) FROM servers").at(0).at(0).toInteger(), 1);
  runTask(store->close());
  EXPECT_EQ(failureOf(store->compact()), "The database is closed");
}

// Each watcher runs once when it starts to listen and once more after the notice, though nothing
// was written through this store.
TEST_F(StoreTest, ExternalWritesReachEveryWatcherInOneBatch) {
  auto store = open(false);
  auto& worker = store->database().worker();
  int messageRuns = 0, serverRuns = 0, bothRuns = 0;
  auto count = [](const char* table) {
    return [table](SqlConnection& c) {
      // A table name cannot be a bound parameter, so it goes into the text, in quotes.
      return c.selectOne(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table))
          ->at(0)
          .toInteger();
    };
  };
  auto a = worker.watch({lw::messagesTable()}, count("messages")).listen([&](const qint64&) {
    ++messageRuns;
  });
  auto b = worker.watch({lw::serversTable()}, count("servers")).listen([&](const qint64&) {
    ++serverRuns;
  });
  auto c = worker.watch({lw::serversTable(), lw::LarkwingDatabase::messagesFts()}, count("servers"))
               .listen([&](const qint64&) { ++bothRuns; });
  ASSERT_TRUE(spinUntil([&] { return messageRuns == 1 && serverRuns == 1 && bothRuns == 1; }));
  store->notifyExternalWrites();
  ASSERT_TRUE(spinUntil([&] { return messageRuns == 2 && serverRuns == 2 && bothRuns == 2; }));
  // Lets events still waiting be handled; without this, a second run of the two-table watcher
  // could arrive after the check and go unnoticed.
  lw::testing::settleEvents();
  EXPECT_EQ(bothRuns, 2) << "one batch: a watcher of two tables runs once";
  a.cancel();
  b.cancel();
  c.cancel();
  runTask(store->close());
}

TEST_F(StoreTest, WithoutASecretStoreTheSweepTouchesNothing) {
  auto store = open(false);
  addServer(*store, "s1", "p1", "a1");
  addEntry(*store, "e1");
  // total_changes() counts the rows changed through the connection since it was opened, so even an
  // update that writes the same values back would show.
  const qint64 before = query(*store, "SELECT total_changes()").at(0).at(0).toInteger();
  runTask(store->migratePlaintextCredentials());
  EXPECT_EQ(query(*store, "SELECT total_changes()").at(0).at(0).toInteger(), before);
  EXPECT_EQ(serverColumns(*store), QStringList{"s1|p1|a1"});
  EXPECT_TRUE(secrets->writes.isEmpty());
  runTask(store->close());
}

// Servers come first, by id, each with its session, pkt and areafix password, then the address
// book. NULL columns are skipped, which leaves 3 + 1 + 0 writes for the servers and one for the
// address book.
TEST_F(StoreTest, SweepMovesEachPasswordInKeyOrder) {
  auto store = open(true);
  const qint64 s1 = addServer(*store, "s1", "p1", "a1");
  const qint64 s2 = addServer(*store, SqlValue(), "p2", SqlValue());
  addServer(*store, SqlValue(), SqlValue(), SqlValue());
  // An empty password is not NULL: it is moved like any other, and its entry in the list ends
  // right after the "=".
  const qint64 e1 = addEntry(*store, QString(""));
  addEntry(*store, SqlValue());
  runTask(store->migratePlaintextCredentials());
  const QStringList expected{
      QString("server.%1.session=s1").arg(s1), QString("server.%1.pkt=p1").arg(s1),
      QString("server.%1.areafix=a1").arg(s1), QString("server.%1.pkt=p2").arg(s2),
      QString("abook.%1.session=").arg(e1)};
  EXPECT_EQ(secrets->writes, expected);
  EXPECT_EQ(serverColumns(*store),
            QStringList({"null|null|null", "null|null|null", "null|null|null"}));
  EXPECT_EQ(query(*store,
                  "SELECT count(*) FROM address_book_entries WHERE session_password IS NOT "
                  "NULL")
                .at(0)
                .at(0)
                .toInteger(),
            0);
  // A second sweep finds nothing to move.
  runTask(store->migratePlaintextCredentials());
  EXPECT_EQ(secrets->writes.size(), 5);
  runTask(store->close());
}

// The password changes after the sweep has read the row and before it clears it. Clearing the
// column regardless would lose the new password, as the secret store was given the old one.
TEST_F(StoreTest, SweepSkipsARowChangedSinceItWasRead) {
  auto store = open(true);
  const qint64 s1 = addServer(*store, "old", SqlValue(), SqlValue());
  addServer(*store, "other", SqlValue(), SqlValue());
  auto& worker = store->database().worker();
  // Holds the running edit until the test ends and also marks it as started, so that the hook,
  // called for each write, makes the change once.
  std::optional<QCoro::Task<>> edit;
  secrets->beforeWrite = [&](const QString& key, int) {
    if (key != lw::serverSessionSecretKey(s1) || edit) return;
    edit.emplace(worker.run([s1](SqlConnection& c) {
      c.execute("UPDATE servers SET password = 'new' WHERE id = ?", {s1});
    }));
  };
  runTask(store->migratePlaintextCredentials());
  EXPECT_EQ(serverColumns(*store), QStringList({"new|null|null", "null|null|null"}));
  // The next sweep moves the new password.
  secrets->beforeWrite = nullptr;
  // The same key is written again, and the new password replaces what the first sweep stored
  // there.
  runTask(store->migratePlaintextCredentials());
  EXPECT_EQ(secrets->values.value(lw::serverSessionSecretKey(s1)), "new");
  EXPECT_EQ(serverColumns(*store), QStringList({"null|null|null", "null|null|null"}));
  runTask(store->close());
}

// The failure comes at the second server's pkt password, after its session password. Both its
// columns stay, so a row is cleared only once its writes have all succeeded. The first server is
// done and stays cleared.
TEST_F(StoreTest, AFailedWriteStopsTheSweepAtThatRow) {
  auto store = open(true);
  const qint64 s1 = addServer(*store, "s1", "p1", SqlValue());
  const qint64 s2 = addServer(*store, "s2", "p2", SqlValue());
  const qint64 s3 = addServer(*store, "s3", SqlValue(), SqlValue());
  addEntry(*store, "e1");
  secrets->beforeWrite = [&](const QString& key, int) {
    if (key == lw::serverPktSecretKey(s2)) throw lw::StateError("keychain refused");
  };
  EXPECT_EQ(failureOf(store->migratePlaintextCredentials()), "keychain refused");
  EXPECT_EQ(serverColumns(*store), QStringList({"null|null|null", "s2|p2|null", "s3|null|null"}));
  // Entries in writes have the form key=value, hence the comparison by prefix.
  for (const QString& w : secrets->writes) {
    EXPECT_FALSE(w.startsWith(lw::serverSessionSecretKey(s3))) << "the third server is not visited";
    EXPECT_FALSE(w.startsWith("abook.")) << "nor the address book";
  }
  EXPECT_EQ(secrets->values.value(lw::serverSessionSecretKey(s1)), "s1");
  runTask(store->close());
}

// With a limit of 5000 ms, nothing may happen at 4999 and the time-out must come with the next
// millisecond. The password stays in its column, since the secret store has not confirmed it.
TEST_F(StoreTest, AStalledWriteTimesOutAndKeepsTheColumns) {
  lw::testing::VirtualTime time;
  lw::DriftMailStoreOptions options;
  options.timers = &time;
  options.secretTimeout = std::chrono::milliseconds(5000);
  auto store = open(true, options);
  addServer(*store, "s1", SqlValue(), SqlValue());
  secrets->stallWrite = 1;
  bool done = false;
  std::string failure;
  // The coroutine uses the captures through this lambda object, so `body` must live until the
  // coroutine has finished; calling a temporary lambda would leave them dangling.
  auto body = [&]() -> QCoro::Task<> {
    try {
      auto t = store->migratePlaintextCredentials();
      co_await t;
    } catch (const lw::TimeoutError&) {
      failure = "timeout";
    }
    done = true;
  };
  auto sweep = body();
  // Time moves only after the write has begun, so that the 4999 ms fall within the wait for it.
  ASSERT_TRUE(spinUntil([&] { return secrets->writes.size() == 1; }));
  time.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(done);
  time.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(failure, "timeout");
  EXPECT_EQ(serverColumns(*store), QStringList{"s1|null|null"});
  runTask(store->close());
}

TEST_F(StoreTest, MovedPasswordsLeaveNoBytesInTheFiles) {
  // These words occur nowhere else in the database, so finding one in the raw bytes means that a
  // password is still there.
  const QStringList passwords{"Zq7-session-Secret", "Zq7-pkt-Secret", "Zq7-areafix-Secret",
                              "Zq7-abook-Secret"};
  auto store = open(true);
  const qint64 s1 = addServer(*store, passwords[0], passwords[1], passwords[2]);
  addEntry(*store, passwords[3]);
  // Edits leave older copies of the rows in the pages; a checkpoint puts some in the file and
  // later frames keep others in the log.
  for (int i = 0; i < 5; ++i)
    onWorker(*store, [s1, i](SqlConnection& c) {
      // The name grows from 8 to 40 characters over the five rounds, so the row changes size each
      // time and is written anew.
      c.execute("UPDATE servers SET name = ? WHERE id = ?",
                {QString("uplink %1").arg(i).repeated(i + 1), s1});
    });
  onWorker(*store, [](SqlConnection& c) { c.select("PRAGMA wal_checkpoint(PASSIVE)"); });
  onWorker(*store, [s1](SqlConnection& c) {
    c.execute("UPDATE servers SET description = 'after checkpoint' WHERE id = ?", {s1});
  });
  auto rawBytes = [&] {
    QByteArray all;
    // Besides the main file, the log, its shared index and a rollback journal could hold old
    // pages. A file that does not exist is skipped.
    for (const QString& p : {path(), path() + "-wal", path() + "-shm", path() + "-journal"}) {
      QFile f(p);
      if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    return all;
  };
  // Without this check the later one would pass even if the passwords had never reached the files.
  for (const QString& p : passwords)
    ASSERT_TRUE(rawBytes().contains(p.toUtf8())) << "the fixture must hold " << p.toStdString();

  runTask(store->migratePlaintextCredentials());
  // Read while the store is still open, so the sweep itself must have cleared the old pages and
  // the log. The second look after closing covers what closing writes.
  const QByteArray after = rawBytes();
  for (const QString& p : passwords) EXPECT_FALSE(after.contains(p.toUtf8())) << p.toStdString();
  EXPECT_EQ(secrets->values.size(), 4);
  runTask(store->close());
  for (const QString& p : passwords)
    EXPECT_FALSE(rawBytes().contains(p.toUtf8())) << p.toStdString();
}

// The long id is 2^53 + 1, which a double cannot hold; a key built by way of one would end in 992.
TEST(SecretKeys, KeysNameTheRowAndThePassword) {
  EXPECT_EQ(lw::serverSessionSecretKey(7), "server.7.session");
  EXPECT_EQ(lw::serverPktSecretKey(12), "server.12.pkt");
  EXPECT_EQ(lw::serverAreafixSecretKey(9007199254740993LL), "server.9007199254740993.areafix");
  EXPECT_EQ(lw::addressBookSecretKey(3), "abook.3.session");
}
