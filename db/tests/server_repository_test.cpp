// Servers with their passwords in the secret store or in the columns, the uplink product code,
// and the deletion of a server with everything that belongs to it.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "db/drift_mail_store.h"
#include "db/repositories/drift_server_repository.h"
#include "db/rows/servers_row.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/fake_secret_store.h"
#include "testing/qt_printers.h"

using lw::DriftServerRepository;
using lw::FtnAddress;
using lw::LarkwingDatabase;
using lw::ServerConfig;
using lw::SqlConnection;
using lw::SqlValue;
using lw::testing::FakeSecretStore;
using lw::testing::runTask;

namespace server_repository_test_detail {

// The fake store, also recording every removal and failing those of chosen keys.
class RecordingStore : public FakeSecretStore {
 public:
  // Holds the keys in the order of the calls. A key is noted before the failure check, so a
  // removal that fails is listed as well.
  QStringList removals;
  QSet<QString> failRemoval;
  // The key comes by value because a coroutine may still need it after its caller has gone on. The
  // throw happens inside the coroutine, so the error reaches whoever awaits the task.
  QCoro::Task<> remove(QString key) override {
    removals << key;
    if (failRemoval.contains(key)) throw lw::StateError(QStringLiteral("cannot remove ") + key);
    // The qualified call runs the removal of the base class, so the values really go and tests can
    // check both the calls and what is left.
    auto inner = FakeSecretStore::remove(key);
    co_await inner;
  }
};

// Id 0 makes upsert insert and any other id makes it update. Name and host are the same for each
// server, so tests tell servers apart by id and passwords.
ServerConfig config(qint64 id, std::optional<QString> password, std::optional<QString> pkt,
                    std::optional<QString> areafix, std::optional<QString> uplink = std::nullopt) {
  ServerConfig::Fields f;
  f.id = id;
  f.name = QStringLiteral("Uplink");
  f.host = QStringLiteral("f1.example");
  f.defaultCharset = QStringLiteral("CP866");
  f.password = std::move(password);
  f.pktPassword = std::move(pkt);
  f.areafixPassword = std::move(areafix);
  if (uplink) f.uplink = FtnAddress::parse(*uplink);
  return ServerConfig(std::move(f));
}

// Two repositories work on one database: withStore keeps passwords in secrets, while plain has no
// store and uses the columns. Tests can thus set up a row one way and look at it another. The
// directory is declared before db, and db before the repositories, so that destruction runs the
// other way round.
class ServerRepositoryTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath("servers_repo.db")};
  std::shared_ptr<RecordingStore> secrets = std::make_shared<RecordingStore>();
  DriftServerRepository withStore{db, secrets};
  DriftServerRepository plain{db, nullptr};

  // Waits for the job on the database worker and hands back whatever the job returns, void
  // included. Jobs take their arguments by value since they run on the worker.
  template <typename F>
  auto onWorker(F job) {
    return runTask(db.worker().run(std::move(job)));
  }
  // The password columns of the server as "a|b|c", "null" for NULL.
  QString columns(qint64 id) {
    // The server must exist, as the row is used unchecked. An empty password would show as an
    // empty part, so it stays distinct from NULL.
    return onWorker([id](SqlConnection& c) {
      const auto row = c.selectOne(
          "SELECT password, pkt_password, areafix_password FROM servers WHERE id = ?", {id});
      QStringList out;
      for (const SqlValue& v : row->values()) out << (v.isNull() ? "null" : v.toText());
      return out.join(u'|');
    });
  }
  qint64 count(const QString& sql) {
    return onWorker([sql](SqlConnection& c) { return c.selectOne(sql)->at(0).toInteger(); });
  }
  void exec(const QString& sql) {
    onWorker([sql](SqlConnection& c) { c.executeScript(sql); });
  }
};

TEST_F(ServerRepositoryTest, WithAStoreThePasswordsLiveUnderTheKeys) {
  // Planted before the server exists: the first insert gets id 1, so this key stands for one left
  // over under the same id.
  secrets->values.insert("server.1.pkt", "stale");
  const qint64 id =
      lw::testing::awaitTask(withStore.upsert(config(0, "sess", std::nullopt, "fix")));
  ASSERT_EQ(id, 1);
  EXPECT_EQ(columns(id), "null|null|null");
  // The missing password causes no write at all, not even of an empty value.
  EXPECT_EQ(secrets->writes, QStringList({"server.1.session=sess", "server.1.areafix=fix"}));
  EXPECT_FALSE(secrets->values.contains("server.1.pkt"));  // a none password deletes its key

  const auto read = lw::testing::awaitTask(withStore.getById(id));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->password(), QString("sess"));
  EXPECT_EQ(read->pktPassword(), std::nullopt);
  EXPECT_EQ(read->areafixPassword(), QString("fix"));
  EXPECT_EQ(DriftServerRepository::secretKey(7), "server.7.session");
  EXPECT_EQ(DriftServerRepository::pktSecretKey(7), "server.7.pkt");
  EXPECT_EQ(DriftServerRepository::areafixSecretKey(7), "server.7.areafix");
}

TEST_F(ServerRepositoryTest, AColumnValueWinsOverItsKey) {
  // A row with its password in the column, as a repository without a store writes it.
  exec("INSERT INTO servers (name, kind, host, password) VALUES ('old', 'ftn', 'h', 'column')");
  secrets->values.insert("server.1.session", "key");
  secrets->values.insert("server.1.pkt", "pktkey");
  const auto read = lw::testing::awaitTask(withStore.getById(1));
  EXPECT_EQ(read->password(), QString("column"));
  // The choice is made for each password by itself: the pkt column is NULL, so its key is read,
  // although the session password came from the column.
  EXPECT_EQ(read->pktPassword(), QString("pktkey"));
}

// Insert, update, read and removal all go through plain, while the store it was not given stands
// by and must stay unused.
TEST_F(ServerRepositoryTest, WithoutAStoreNoKeyIsTouched) {
  const qint64 id = lw::testing::awaitTask(plain.upsert(config(0, "sess", "pkt", std::nullopt)));
  EXPECT_EQ(columns(id), "sess|pkt|null");
  lw::testing::awaitTask(plain.upsert(config(id, "new", "pkt", "fix")));
  EXPECT_EQ(columns(id), "new|pkt|fix");
  EXPECT_EQ(lw::testing::awaitTask(plain.getById(id))->password(), QString("new"));
  lw::testing::awaitTask(plain.remove(id));
  EXPECT_TRUE(secrets->writes.isEmpty());
  EXPECT_TRUE(secrets->removals.isEmpty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM servers"), 0);
}

// Fills the config with values that differ from their neighbours in type or content, so that two
// swapped text or number columns cannot pass. The same config is written once as an insert and
// once over another server, and both rows must equal one expected row. A new column needs its line
// in both halves.
TEST_F(ServerRepositoryTest, EveryFieldReachesItsOwnColumnOnInsertAndUpdate) {
  ServerConfig::Fields f;
  f.name = "Full";
  f.kind = lw::ServerKind::nntp;
  f.description = "desc";
  f.active = false;
  f.host = "news.example";
  f.port = 563;
  f.tlsMode = lw::TlsMode::starttls;
  f.tlsCertSha256 = QString("ab12");
  f.addressFamily = lw::AddressFamilyPolicy::forceIpv4;
  f.username = QString("user");
  f.password = QString("pw");
  f.pktPassword = QString("pkt");
  f.areafixPassword = QString("fix");
  f.areafixRobot = QString("AreaFix");
  f.identity = lw::NodeIdentity(lw::FtnAddress(2, 5020, 1, 7));
  f.uplink = FtnAddress::parse("2:5020/1");
  f.areasUrl = QString("https://areas.example");
  f.defaultCharset = "LATIN-1";
  f.userName = "Ann Example";
  f.location = "Town";
  f.templateId = 4;
  f.push = lw::PushConfig(lw::PushMode::firebase);
  f.keepDays = 30;
  f.keepCount = 500;
  f.scheduleMode = lw::ServerScheduleMode::custom;
  f.scheduleMinutes = 15;
  f.tosserDialect = lw::TosserDialect::hpt;
  f.packBundles = false;
  f.answerPing = true;
  f.returnReceipts = false;
  f.readConfirmations = lw::ReadConfirmationMode::always;
  lw::ServerRow expected;
  expected.name = "Full";
  expected.kind = lw::ServerKind::nntp;
  expected.description = "desc";
  expected.active = false;
  expected.host = "news.example";
  expected.port = 563;
  expected.tlsMode = lw::TlsMode::starttls;
  expected.tlsCertSha256 = QString("ab12");
  expected.addressFamily = lw::AddressFamilyPolicy::forceIpv4;
  expected.username = QString("user");
  expected.password = QString("pw");
  expected.pktPassword = QString("pkt");
  expected.areafixPassword = QString("fix");
  expected.areafixRobot = QString("AreaFix");
  // The address parts 2, 5020, 1 and 7 become the text 2:5020/1.7, and the empty list of akas is
  // written out.
  expected.identityJson = QString(R"({"primary":"2:5020/1.7","akas":[]})");
  expected.uplink = QString("2:5020/1");
  expected.areasUrl = QString("https://areas.example");
  expected.defaultCharset = "LATIN-1";
  expected.userName = "Ann Example";
  expected.location = "Town";
  expected.templateId = 4;
  expected.pushJson = QString(R"({"mode":"firebase"})");
  expected.keepDays = 30;
  expected.keepCount = 500;
  expected.scheduleMode = lw::ServerScheduleMode::custom;
  expected.scheduleMinutes = 15;
  expected.tosserDialect = lw::TosserDialect::hpt;
  expected.packBundles = false;
  expected.answerPing = true;
  expected.returnReceipts = false;
  // The row holds this setting as text, unlike the modes above, which have their enum type in the
  // row too.
  expected.readConfirmations = "always";
  // Reads the whole row back, so a column that expected does not set must hold the default of
  // ServerRow. This also catches a write to a column that should have stayed alone.
  const auto stored = [this](qint64 id) {
    return onWorker([id](SqlConnection& c) {
      return lw::ServerRow::fromRow(*c.selectOne("SELECT * FROM servers WHERE id = ?", {id}));
    });
  };

  // Inserted whole.
  expected.id = lw::testing::awaitTask(plain.upsert(ServerConfig(f)));
  EXPECT_EQ(stored(expected.id), expected);

  // An update over a server of other values writes every field, and keeps the product code the
  // unchanged uplink text was learned from.
  ServerConfig::Fields base = config(0, "x", "y", "z", QString("2:5020/1")).fields();
  // These flags are false in f, so starting from true shows that the update writes a false value
  // too.
  base.active = base.packBundles = base.returnReceipts = true;
  const qint64 other = lw::testing::awaitTask(plain.upsert(ServerConfig(base)));
  // The product code has a call of its own, and f does not carry one. The update below must
  // therefore leave the 254 alone, which it does because the uplink is 2:5020/1 before and after.
  lw::testing::awaitTask(plain.setUplinkProductCode(other, 254));
  f.id = other;
  lw::testing::awaitTask(plain.upsert(ServerConfig(f)));
  expected.id = other;
  expected.uplinkProductCode = 254;
  EXPECT_EQ(stored(other), expected);
}

// Each case inserts a server, gives it the code 254, updates it with the second uplink and looks
// whether the code is still there.
TEST_F(ServerRepositoryTest, AChangedUplinkTextClearsTheProductCode) {
  struct Case {
    std::optional<QString> before, after;
    bool cleared;
  };
  // The uplink is compared as text: 99:100/5 and 99:100/5.0 name the same node, yet the second
  // spelling clears the code. No uplink before and after counts as unchanged.
  const QList<Case> cases{
      {"99:100/5", "99:100/5", false},     {"99:100/5", "99:100/5.0", true},
      {std::nullopt, std::nullopt, false}, {std::nullopt, "99:100/5", true},
      {"99:100/5", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const qint64 id = lw::testing::awaitTask(
        plain.upsert(config(0, std::nullopt, std::nullopt, std::nullopt, c.before)));
    lw::testing::awaitTask(plain.setUplinkProductCode(id, 254));
    lw::testing::awaitTask(
        plain.upsert(config(id, std::nullopt, std::nullopt, std::nullopt, c.after)));
    // The -1 stands for NULL, so that a cleared code can be read as a number and told from 254.
    const qint64 stored =
        count(QString("SELECT IFNULL(uplink_product_code, -1) FROM servers WHERE id = %1").arg(id));
    EXPECT_EQ(stored, c.cleared ? -1 : 254) << c.before.value_or("none").toStdString() << " -> "
                                            << c.after.value_or("none").toStdString();
  }
  lw::testing::awaitTask(plain.setUplinkProductCode(999, 1));  // a missing id is no error
}

TEST_F(ServerRepositoryTest, AFailedSecretWriteOnUpdateRestoresTheSavedValues) {
  const qint64 id = lw::testing::awaitTask(withStore.upsert(config(0, "s1", "p1", std::nullopt)));
  // Drops the writes of the insert, so the log holds only what the update does.
  secrets->writes.clear();
  int failures = 0;  // only the first pkt write fails; restoring it succeeds
  // The counter makes the two writes of the same key differ: the update's write finds 0 and
  // throws, the restoring one finds 1 and passes.
  secrets->beforeWrite = [&failures](const QString& key, int) {
    if (key == "server.1.pkt" && failures++ == 0) throw lw::StateError("keychain locked");
  };
  ServerConfig changed = config(id, "s2", "p2", "a2");
  // The inner catch checks the text and throws again, so the outer check still sees the type. The
  // caller must get the error of the failed write, not one from the restoring.
  EXPECT_THROW(
      {
        try {
          lw::testing::awaitTask(withStore.upsert(changed));
        } catch (const lw::StateError& e) {
          EXPECT_EQ(e.message(), "keychain locked");
          throw;
        }
      },
      lw::StateError);
  // The hook refers to a local variable, while the store belongs to the fixture and lives longer,
  // so the hook is taken out before the variable goes.
  secrets->beforeWrite = nullptr;
  EXPECT_EQ(secrets->values.value("server.1.session"), "s1");
  EXPECT_EQ(secrets->values.value("server.1.pkt"), "p1");
  // There was no areafix password before the update, so restoring it means having no key, not an
  // empty one.
  EXPECT_FALSE(secrets->values.contains("server.1.areafix"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM servers WHERE name = 'Uplink' AND host = 'f1.example'"), 1);
}

TEST_F(ServerRepositoryTest, AFailedSecretWriteOnInsertDeletesTheNewKeysAndTheRow) {
  // The keys contain the id of the row, so the row must be inserted before a key can be written. A
  // failure at a key therefore has to take back the row as well as the keys already written.
  secrets->beforeWrite = [](const QString& key, int) {
    if (key == "server.1.areafix") throw lw::StateError("keychain locked");
  };
  EXPECT_THROW(lw::testing::awaitTask(withStore.upsert(config(0, "s", "p", "a"))), lw::StateError);
  EXPECT_TRUE(secrets->values.isEmpty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM servers"), 0);
}

// The row must be found missing before the store is touched. The logs show this better than the
// values, since a key written and then removed would leave the values empty too.
TEST_F(ServerRepositoryTest, UpdatingAMissingServerTouchesNoKey) {
  try {
    lw::testing::awaitTask(withStore.upsert(config(42, "s", "p", "a")));
    FAIL() << "no error";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "Cannot update missing server 42");
    EXPECT_FALSE(e.message().contains("s\""));
  }
  EXPECT_TRUE(secrets->writes.isEmpty());
  EXPECT_TRUE(secrets->removals.isEmpty());
  EXPECT_TRUE(secrets->values.isEmpty());
}

TEST_F(ServerRepositoryTest, DeleteRemovesWhatBelongsToTheServerAndThenItsKeys) {
  const qint64 id = lw::testing::awaitTask(withStore.upsert(config(0, "s", "p", "a")));
  const qint64 other = lw::testing::awaitTask(withStore.upsert(config(0, "o", "o", "o")));
  // The script below uses the ids 1 and 2 as they are, so the test stops here if the inserts gave
  // others.
  ASSERT_EQ(id, 1);
  ASSERT_EQ(other, 2);
  // The tables counted below get one row for each server, so one row must be left in each. The
  // filters cover three cases: 10 is used by server 1 only, 11 by groups of both servers, 12 by no
  // group.
  exec(R"(
    INSERT INTO saved_filters (id, name, filter_json) VALUES (10, 'own', '{}'), (11, 'shared', '{}'),
      (12, 'unused', '{}');
    INSERT INTO groups (id, server_id, name, kind, filter_id) VALUES (1, 1, 'a', 'echo', 10),
      (2, 1, 'b', 'filter', 11), (3, 2, 'c', 'filter', 11), (4, 2, 'd', 'echo', NULL);
    INSERT INTO messages (id, group_id, from_name, to_name, subject, arrived_at, security)
      VALUES (1, 1, 'x', 'y', 's', 0, 'none'), (2, 4, 'x', 'y', 's', 0, 'none');
    INSERT INTO message_bodies (message_id, body_text, body_codec, body_raw)
      VALUES (1, 't', 'utf-8', x''), (2, 't', 'utf-8', x'');
    INSERT INTO message_files (message_id, direction, wire_name, state)
      VALUES (1, 'in', 'f', 'stored'), (2, 'in', 'f', 'stored');
    INSERT INTO drafts (id, server_id, group_id, to_name, subject, body) VALUES (1, 1, 1, 't', 's', 'b'),
      (2, 2, 4, 't', 's', 'b');
    INSERT INTO draft_files (draft_id, wire_name, stored_rel, size_bytes) VALUES (1, 'w', 'r', 1), (2, 'w', 'r', 1);
    INSERT INTO sync_states (server_id, transport_json) VALUES (1, '{}'), (2, '{}');
    INSERT INTO dupe_keys (server_id, area, dupe_key) VALUES (1, 'a', 'k'), (2, 'c', 'k');
    INSERT INTO spool_entries (server_id, direction, filename, size_bytes, received_at, status)
      VALUES (1, 'inbound', 'f', 1, 0, 'pending'), (2, 'inbound', 'f', 1, 0, 'pending');
    INSERT INTO receipt_marks (server_id, kind, key) VALUES (1, 'k', 'v');
  )");
  // Only the first removal fails, which shows whether the other two keys are still tried.
  secrets->failRemoval = {"server.1.session"};
  try {
    lw::testing::awaitTask(withStore.remove(id));
    FAIL() << "no error";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "cannot remove server.1.session");
  }
  // The error is held back until each key has been tried. The counts below show that the rows are
  // gone by then, so a failing store does not keep the server alive.
  EXPECT_EQ(secrets->removals,
            QStringList({"server.1.session", "server.1.pkt", "server.1.areafix"}));
  // A count of 1 shows both sides: 0 would mean that rows of the other server went too, 2 that
  // nothing was deleted.
  for (const char* table : {"message_bodies", "message_files", "messages", "drafts", "draft_files",
                            "sync_states", "dupe_keys", "spool_entries", "servers"}) {
    EXPECT_EQ(count(QString("SELECT COUNT(*) FROM %1").arg(table)), 1) << table;
  }
  // Filter 10 goes with the only group that used it. Filter 11 stays because group 3 of server 2
  // needs it, and 12 stays because it was not used by the deleted server. The inner query sorts
  // the ids for the comparison.
  EXPECT_EQ(
      onWorker([](SqlConnection& c) {
        return c
            .selectOne("SELECT group_concat(id) FROM (SELECT id FROM saved_filters ORDER BY id)")
            ->at(0)
            .toText();
      }),
      "11,12");
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE server_id = 2"), 2);
  // This mark belongs to the deleted server and stays: receipt_marks is not among the tables that
  // a removal clears.
  EXPECT_EQ(count("SELECT COUNT(*) FROM receipt_marks"), 1);
  EXPECT_EQ(secrets->values.value("server.2.session"), "o");
}

// Removal does not ask whether the row exists. After a removal that failed at a key the row is
// already gone, so calling it again is a way to clear the keys left behind.
TEST_F(ServerRepositoryTest, DeletingAMissingIdStillDeletesItsKeys) {
  lw::testing::awaitTask(withStore.remove(5));
  EXPECT_EQ(secrets->removals,
            QStringList({"server.5.session", "server.5.pkt", "server.5.areafix"}));
}

TEST_F(ServerRepositoryTest, WatchAllEmitsWithPasswordsAfterEachChange) {
  QList<QList<ServerConfig>> seen;
  auto sub = withStore.watchAll().listen([&](const QList<ServerConfig>& list) { seen << list; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 1; }));
  EXPECT_TRUE(seen[0].isEmpty());
  lw::testing::awaitTask(withStore.upsert(config(0, "s", std::nullopt, std::nullopt)));
  // Waits for the state and not for a number of lists: the row exists before its key is written,
  // so a list without the password may come in between.
  ASSERT_TRUE(lw::testing::spinUntil(
      [&] { return seen.size() >= 2 && seen.last().size() == 1 && seen.last()[0].password(); }));
  EXPECT_EQ(seen.last()[0].password(), QString("s"));
  sub.cancel();
}

}  // namespace server_repository_test_detail

namespace server_repository_test_detail {

// Passwords must reach the store handed to the facade, which shows that the facade passes it on to
// the repository it creates.
TEST(StoreFacadeRepositories, TheServerRepositoryUsesTheFacadesSecretStore) {
  QTemporaryDir dir;
  auto secrets = std::make_shared<FakeSecretStore>();
  lw::DriftMailStore store(std::make_unique<LarkwingDatabase>(dir.filePath("facade_repos.db")),
                           secrets);
  const qint64 id =
      lw::testing::awaitTask(store.servers().upsert(config(0, "s", std::nullopt, std::nullopt)));
  EXPECT_EQ(secrets->values.value(DriftServerRepository::secretKey(id)), "s");
  // The store owns the database, and closing it before the test ends lets the file go before the
  // temporary directory is removed.
  lw::testing::awaitTask(store.close());
}

}  // namespace server_repository_test_detail
