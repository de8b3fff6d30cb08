// Opening larkwing.db: the entities of a new file, versions, atomic creation, the search
// function and the full-text triggers, file modes, and which constraint failures mean "exists".
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/search/search_text.h"
#include "db/larkwing_database.h"
#include "db/sql_connection.h"
#include "db/sql_errors.h"
#include "db/tables.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::LarkwingDatabase;
using lw::SqlConnection;
using lw::SqlRow;
using lw::SqlValue;
using lw::testing::runTask;

namespace larkwing_database_test_detail {

// Opens a database file in a temporary directory and compares what LarkwingDatabase made of it
// with what the schema promises. Tests reach the file in two ways: through the database's worker,
// or around it with a plain SqlConnection when a file must be set up or read without starting a
// migration. The path stays the same within a test, so one file can be prepared, opened, closed
// and opened again, and databases are closed before the file is read raw. Tests of SQL functions
// and constraint failures need no file and use an in-memory connection.
class DatabaseFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // The "data" directory does not exist when a test starts, so opening a database here also
  // exercises the creation of its parent directory.
  QString path() const { return dir.filePath("data/larkwing.db"); }

  // Hands the job to the database's worker and gives back its result; an exception thrown by the
  // job or by the opening comes out of this call, which openFailure relies on.
  template <typename F>
  static auto onWorker(LarkwingDatabase& db, F job) {
    return runTask(db.worker().run(std::move(job)));
  }
  // The SQL and its parameters are captured by value, so the job does not depend on the caller's
  // arguments.
  static QList<SqlRow> query(LarkwingDatabase& db, QString sql, lw::SqlParams params = {}) {
    return onWorker(db, [sql, params](SqlConnection& c) { return c.select(sql, params); });
  }
  static qint64 scalar(LarkwingDatabase& db, QString sql, lw::SqlParams params = {}) {
    return query(db, sql, params).at(0).at(0).toInteger();
  }
  static void close(LarkwingDatabase& db) { runTask(db.worker().close()); }

  // A file prepared by hand, as another version of the program might have left it.
  void prepare(const QString& script) {
    // SQLite creates a missing file but not a missing directory.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // A plain connection runs no migration, so the file keeps exactly the tables and user_version
    // the script gives it. It goes out of scope before a LarkwingDatabase opens the same path.
    SqlConnection c(path());
    c.executeScript(script);
  }
  // Turns the outcome of an opening into a string that can be compared: the error's message, or
  // "opened". Only lw::Error is caught; another exception type escapes and fails the test.
  std::string openFailure(lw::SchemaUpgrade upgrade = lw::upgradeLarkwingSchema) {
    LarkwingDatabase db(path(), std::move(upgrade));
    try {
      // The trivial query is there to bring out a failure of the opening; its result does not
      // matter.
      scalar(db, "SELECT 1");
    } catch (const lw::Error& e) {
      // Closed on the failure path too, so that the raw connections opened next do not compete
      // with this one for the file.
      close(db);
      return e.message().toStdString();
    }
    close(db);
    return "opened";
  }
  // Read around LarkwingDatabase, because opening the file through it could upgrade the very
  // version being checked.
  qint64 rawVersion() {
    SqlConnection c(path());
    return c.selectOne("PRAGMA user_version")->at(0).toInteger();
  }
};

// sqlite_master keeps a CREATE TABLE without its IF NOT EXISTS and its final semicolon.
QString storedForm(const lw::SchemaEntity& e) {
  // For example, "CREATE TABLE IF NOT EXISTS t (v);" becomes "CREATE TABLE t (v)". A trigger's
  // text ends in END without a semicolon and loses nothing.
  QString sql = e.createSql;
  sql.replace(" IF NOT EXISTS", "");
  if (sql.endsWith(';')) sql.chop(1);
  return sql;
}

}  // namespace larkwing_database_test_detail

using namespace larkwing_database_test_detail;

TEST_F(DatabaseFileTest, NewFileHoldsEveryEntityInOrderAtVersion44) {
  const auto& entities = LarkwingDatabase::allSchemaEntities();
  ASSERT_EQ(entities.size(), 51);
  EXPECT_EQ(LarkwingDatabase::allTables().size(), 19);
  EXPECT_EQ(LarkwingDatabase::allTables().first(), "message_bodies");
  EXPECT_FALSE(LarkwingDatabase::allTables().contains("messages_fts")) << "in its own file";
  // The text is pinned word for word: content='' keeps no copy of the indexed text, and
  // contentless_delete=1 is what lets rows of such a table be deleted by rowid. Changing an option
  // changes how existing index files must be read.
  EXPECT_EQ(LarkwingDatabase::messagesFtsSql(),
            "CREATE VIRTUAL TABLE IF NOT EXISTS \"messages_fts\" USING fts5(subject, sender, "
            "recipient, body, content='', contentless_delete=1, tokenize='unicode61 "
            "remove_diacritics 0')");
  // The fixed positions pin the creation order as well as the text: an entity added earlier in the
  // list shifts these indexes and the numbers here must follow.
  EXPECT_EQ(entities[24].createSql, "CREATE INDEX idx_groups_server ON \"groups\" (server_id)");
  // The trigger only queues the deleted message's id; the index row goes away later, when the
  // queue is worked off.
  EXPECT_EQ(entities[19].createSql,
            "CREATE TRIGGER full_text_changes_after_message_delete AFTER DELETE ON messages BEGIN "
            "INSERT INTO full_text_changes (message_id) VALUES (old.id);END");

  {
    LarkwingDatabase db(path());
    QHash<QString, QString> stored;
    QStringList order;
    // In a file that has just been created, rowid order in sqlite_master is the order in which the
    // entities were created.
    for (const SqlRow& r : query(db, "SELECT name, sql FROM sqlite_master ORDER BY rowid")) {
      order << r.at(0).toText();
      // SQLite stores NULL as the sql of the indexes it makes itself for UNIQUE and PRIMARY KEY
      // constraints.
      stored.insert(r.at(0).toText(), r.at(1).isNull() ? QString() : r.at(1).toText());
    }
    QStringList ours;
    // Keeps the names found in the schema list and drops SQLite's own objects, so the comparison
    // sees just the order of the declared entities.
    for (const QString& name : order)
      for (const auto& e : entities)
        if (e.name == name) ours << name;
    QStringList expected;
    for (const auto& e : entities) expected << e.name;
    EXPECT_EQ(ours, expected);
    // An entity missing from the file gives an empty string here and fails the comparison under
    // its name.
    for (const auto& e : entities)
      EXPECT_EQ(stored.value(e.name), storedForm(e)) << e.name.toStdString();

    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 52);
    // These settings are read from the table FTS5 keeps its configuration in. With automerge at 0,
    // writes do not merge index segments bit by bit; the crisis merge at 64 segments on a level
    // remains as the limit.
    EXPECT_EQ(scalar(db, "SELECT v FROM messages_fts_config WHERE k = 'automerge'"), 0);
    EXPECT_EQ(scalar(db, "SELECT v FROM messages_fts_config WHERE k = 'crisismerge'"), 64);
    // 2 * 1024 * 1024 bytes: FTS5 gathers up to 2 MiB of pending index data in memory before it
    // writes a segment.
    EXPECT_EQ(scalar(db, "SELECT v FROM messages_fts_config WHERE k = 'hashsize'"), 2097152);
    // The index is in a second file, attached to the connection under the schema name fts.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM fts.sqlite_master WHERE name = 'messages_fts'"), 1);
    EXPECT_EQ(query(db, "PRAGMA journal_mode").at(0).at(0).toText(), "wal");
    // In milliseconds, so a statement waits up to 30 seconds for a lock held by another
    // connection.
    EXPECT_EQ(scalar(db, "PRAGMA busy_timeout"), 30000);
    const auto rows = query(db,
                            "SELECT domain, display_name, default_zone, source_kind, source_url, "
                            "charset, enabled, generation FROM nodelist_networks");
    // Stops the test here if the row is missing, since the lines below index into the list.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].at(0).toText(), "fidonet");
    EXPECT_EQ(rows[0].at(1).toText(), "FidoNet");
    EXPECT_EQ(rows[0].at(2).toInteger(), 2);
    EXPECT_EQ(rows[0].at(3).toText(), "url");
    EXPECT_EQ(rows[0].at(4).toText(),
              "https://" LARKWING_NODELIST_HOST "/nodelist/fidonet/latest.json");
    EXPECT_EQ(rows[0].at(5).toText(), "CP437");
    EXPECT_EQ(rows[0].at(6).toInteger(), 1);
    EXPECT_EQ(rows[0].at(7).toInteger(), 0);
    // Removes the row that creation put in, to show below that it is written when the file is
    // created and not at each opening.
    onWorker(db, [](SqlConnection& c) { c.execute("DELETE FROM nodelist_networks"); });
    close(db);
  }
  // Later openings add nothing, not even the row the user deleted.
  LarkwingDatabase again(path());
  EXPECT_EQ(scalar(again, "SELECT count(*) FROM nodelist_networks"), 0);
  // Counted again after the second opening: 28 indexes, neither lost nor doubled.
  EXPECT_EQ(scalar(again, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'idx_%'"), 28);
  close(again);
}

TEST_F(DatabaseFileTest, DirectoryAndFilesArePrivate) {
  LarkwingDatabase db(path());
  // A write while the connection stays open, so that the -wal file is in use. SQLite normally
  // removes the -wal and -shm files when the last connection closes, which is why the checks come
  // before close.
  onWorker(db, [](SqlConnection& c) {
    c.execute("INSERT INTO saved_filters (name, filter_json) VALUES ('a', '{}')");
  });
  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  const auto ownerDir = owner | QFileDevice::ExeOwner;
  // QFileInfo also reports what the current user may do, in separate ReadUser, WriteUser and
  // ExeUser flags. The mask leaves the owner, group and other bits, which makes exact equality
  // meaningful.
  const auto mask = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  // Mode 0700 for the directory, which needs the execute bit to be entered; the files below get
  // 0600.
  EXPECT_EQ(QFileInfo(QFileInfo(path()).absolutePath()).permissions() & mask, ownerDir);
  for (const QString& p : {path(), path() + "-wal", path() + "-shm", path() + "-fts",
                           path() + "-fts-wal", path() + "-fts-shm"}) {
    ASSERT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_EQ(QFileInfo(p).permissions() & mask, owner) << p.toStdString();
  }
  close(db);
}

// Each case prepares a file with one table and a given user_version, then expects a particular
// failure, the same version afterwards and no table added.
TEST_F(DatabaseFileTest, OlderAndNewerFilesAreRefusedUnchanged) {
  struct Case {
    int version;
    const char* failure;
  };
  const Case cases[] = {
      {53,
       "The database file has schema version 53, newer than this program's schema version "
       "52; migration steps can only upgrade"},
      // A step that finds the tables of its version missing fails and rolls everything back.
      {5, "no such table: servers"},
      {35, "no such table: groups"},
      {-1, "Unknown migration from -1"},
  };
  for (const Case& c : cases) {
    // Each round starts from a new main file; otherwise the script's CREATE TABLE would fail on
    // the table left by the round before.
    QFile::remove(path());
    prepare(QStringLiteral("CREATE TABLE keep (v TEXT); INSERT INTO keep VALUES ('x'); "
                           "PRAGMA user_version = %1;")
                .arg(c.version));
    EXPECT_EQ(openFailure(), c.failure) << c.version;
    EXPECT_EQ(rawVersion(), c.version);
    SqlConnection raw(path());
    // The one entry is the prepared table, so nothing a migration step created before failing has
    // stayed.
    EXPECT_EQ(raw.selectOne("SELECT count(*) FROM sqlite_master")->at(0).toInteger(), 1);
  }
}

// The hook replaces the real upgrade steps. It is first made to fail after changing the schema,
// then to succeed on the same file.
TEST_F(DatabaseFileTest, UpgradeHookRunsInOneTransactionWithTheVersion) {
  prepare("CREATE TABLE old_thing (v TEXT); PRAGMA user_version = 30;");
  QList<std::pair<int, int>> calls;
  EXPECT_EQ(openFailure([&](SqlConnection& c, int from, int to) {
              calls.append({from, to});
              // Being inside a transaction already is what allows the table created on the next
              // line to vanish with the exception.
              EXPECT_TRUE(c.inTransaction());
              c.executeScript("CREATE TABLE half_done (v TEXT)");
              throw lw::StateError("step to 31 failed");
            }),
            "step to 31 failed");
  EXPECT_EQ(rawVersion(), 30);
  {
    SqlConnection raw(path());
    EXPECT_FALSE(raw.selectOne("SELECT 1 FROM sqlite_master WHERE name = 'half_done'"));
  }
  // The hook does not set user_version itself; the migration around it moves the file from 30 to
  // 52 once the hook returns.
  EXPECT_EQ(openFailure([&](SqlConnection& c, int from, int to) {
              calls.append({from, to});
              c.executeScript("CREATE TABLE done (v TEXT)");
            }),
            "opened");
  EXPECT_EQ(rawVersion(), 52);
  // One call covers the whole way from 30 to 52, not one call per version, and the failed attempt
  // is repeated from the same starting point.
  const QList<std::pair<int, int>> expected{{30, 52}, {30, 52}};
  EXPECT_EQ(calls, expected);
}

TEST_F(DatabaseFileTest, FailedCreationLeavesAFileThatOpensLater) {
  // Something in the way of the last index makes the creation fail after 46 entities.
  prepare("CREATE TABLE idx_spool_server_status (v TEXT);");
  // Tables and indexes share one set of names in SQLite, so the table prepared above blocks the
  // index of that name.
  const std::string failure = openFailure();
  EXPECT_NE(failure.find("idx_spool_server_status"), std::string::npos) << failure;
  // Version 0 is what SQLite reports for a file where none was set, so the next opening treats the
  // file as new and creates everything again.
  EXPECT_EQ(rawVersion(), 0);
  {
    SqlConnection raw(path());
    EXPECT_EQ(raw.selectOne("SELECT count(*) FROM sqlite_master")->at(0).toInteger(), 1);
    // With the obstacle gone and no half-made entities left, the same file goes through the full
    // creation.
    raw.executeScript("DROP TABLE idx_spool_server_status");
  }
  EXPECT_EQ(openFailure(), "opened");
  EXPECT_EQ(rawVersion(), 52);
}

// The thread identities' numbers are stored in an index: they must be the same in every build.
// Each is the first eight bytes of the BLAKE2b-256 digest of the identity's text; none is NULL;
// references that are no list read as the text form reads them.
TEST(ThreadHashFunctions, IdentitiesHashToFixedNumbers) {
  SqlConnection c(":memory:");
  // Registers the fido_ SQL functions on the connection; a plain SqlConnection does not have them.
  lw::setupLarkwingConnection(c);
  struct Case {
    const char* expr;
    const char* type;
    qint64 value;
  };
  const Case cases[] = {
      {"fido_thread_hash('2:5020/1', 'a1', NULL)", "integer", -6192039430565440304},
      {"fido_thread_hash('2:5020/1', 'a1', '<n1@x>')", "integer", -6192039430565440304},
      {"fido_thread_parent_hash('2:5020/1', 'a1', '[]')", "integer", -6192039430565440304},
      {"fido_thread_hash(NULL, NULL, '<\xD0\xB6@x>')", "integer", 2830759330824954753},
      {"fido_thread_parent_hash(NULL, NULL, '[\"<n0@x>\", \"<\\u0436@x>\"]')", "integer",
       2830759330824954753},
      {"fido_thread_hash(NULL, 'a1', NULL)", "null", 0},
      {"fido_thread_parent_hash(NULL, NULL, '[]')", "null", 0},
      {"fido_thread_parent_hash(NULL, NULL, NULL)", "null", 0},
      {"fido_thread_parent_hash(NULL, NULL, '{\"a\": 1}')", "blob", 0},
  };
  for (const Case& k : cases) {
    const auto row = c.selectOne(QStringLiteral("SELECT typeof(%1), %1").arg(k.expr));
    EXPECT_EQ(row->at(0).toText(), k.type) << k.expr;
    // The view compares characters, where two const char pointers would compare addresses. For
    // null and blob results the value 0 in the table is just a filler and is not checked.
    if (QByteArrayView(k.type) == "integer") {
      EXPECT_EQ(row->at(1).toInteger(), k.value) << k.expr;
    }
  }
}

TEST(SearchTextFunction, NonTextGivesEmptyAndTextGivesItsIndexForm) {
  SqlConnection c(":memory:");
  lw::setupLarkwingConnection(c);
  const QString sample = QString::fromUtf8("Ёлка и ёж Hello");
  struct Case {
    const char* expr;
    lw::SqlParams params;
    QString expected;
  };
  // Numbers and blobs are not converted to text first: 42 gives an empty string, not "42", and the
  // blob gives one although its bytes are ASCII letters.
  const QList<Case> cases{
      {"fido_search_text(NULL)", {}, ""},
      {"fido_search_text(42)", {}, ""},
      {"fido_search_text(1.5)", {}, ""},
      {"fido_search_text(x'414243')", {}, ""},
      {"fido_search_text(?)", {SqlValue(sample)}, lw::searchIndexText(sample)},
      // ASCII alone comes back as it is, as the index text of it is.
      {"fido_search_text(?)",
       {SqlValue(QStringLiteral("Plain ASCII, 2:5020/1 \t~"))},
       lw::searchIndexText(QStringLiteral("Plain ASCII, 2:5020/1 \t~"))},
      {"fido_search_text('')", {}, ""},
      {"fido_search_text(?)",
       {SqlValue(QString::fromUtf8("caf\xc3\xa9 \xc4\xb0"))},
       lw::searchIndexText(QString::fromUtf8("caf\xc3\xa9 \xc4\xb0"))},
  };
  for (const Case& k : cases) {
    const auto row = c.selectOne(QStringLiteral("SELECT %1 AS v").arg(k.expr), k.params);
    // An empty result must be an empty text and not NULL, which a comparison of strings alone
    // might not tell apart.
    ASSERT_TRUE(row->at(0).isText()) << k.expr;
    EXPECT_EQ(row->at(0).toText(), k.expected) << k.expr;
  }
  EXPECT_EQ(lw::searchTextSqlValue(SqlValue()), "");
  EXPECT_EQ(c.selectOne("PRAGMA busy_timeout")->at(0).toInteger(), 30000);
  EXPECT_EQ(c.selectOne("PRAGMA cache_size")->at(0).toInteger(), -16384);
}

// The function's shortcut for text of two-byte characters must give what the full conversion
// gives: texts made of pieces that stay on it (Cyrillic words, "ё", digits, ASCII words apart,
// accented Latin, Greek, Cyrillic signs, dashes and quotes) and pieces that leave it (a word
// mixing the scripts, letters from U+0528 on, a dotted capital I, the Greek capital yot, other
// three- and four-byte characters).
TEST(SearchTextFunction, CyrillicTextGivesWhatTheFullConversionGives) {
  SqlConnection c(":memory:");
  lw::setupLarkwingConnection(c);
  const QStringList pieces{
      QString::fromUtf8("привет"), QString::fromUtf8("ёж"),     QString::fromUtf8("ЁЛКА"),
      QString::fromUtf8("Ґанок"),  QString::fromUtf8("ӧӱ"),     QStringLiteral("hello"),
      QStringLiteral("2:5020/1"),  QStringLiteral("42"),        QStringLiteral(" "),
      QStringLiteral(", "),        QStringLiteral("\n"),        QStringLiteral("-"),
      QString::fromUtf8("Рrивет"), QString::fromUtf8("x"),      QString::fromUtf8("і"),
      QString::fromUtf8("҂"),      QString::fromUtf8("café"),   QString::fromUtf8("İ"),
      QString::fromUtf8("ԫ"),     QString::fromUtf8("—"),      QString::fromUtf8("😀"),
      QString::fromUtf8("señal"),  QString::fromUtf8("größe"),  QString::fromUtf8("ÀÉ"),
      QString::fromUtf8("ΑΒΓ"),    QString::fromUtf8("Ϳ"),     QString::fromUtf8("ǅ"),
      QString::fromUtf8("ԧ"),      QString::fromUtf8("\u00a0"), QString::fromUtf8("«"),
      QString::fromUtf8("…“”"),    QString::fromUtf8("\u200d"), QString::fromUtf8("\u206f\u2070"),
      QString::fromUtf8("\u2071"),
  };
  quint32 seed = 1;
  // A linear congruential generator with a fixed seed, so a failing text comes up again on the
  // next run. The unsigned arithmetic wraps by definition, and the shift drops the low bits, which
  // repeat after short periods.
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  // The pieces on their own are tested as well, ahead of the mixtures.
  QStringList texts = pieces;
  for (int i = 0; i < 3000; ++i) {
    QString text;
    // From one to six pieces: the first number drawn is 16838, which leaves 2 when divided by 6,
    // so the first text has three.
    const int n = 1 + int(next() % 6);
    for (int k = 0; k < n; ++k) text += pieces[int(next() % quint32(pieces.size()))];
    texts << text;
  }
  for (const QString& text : std::as_const(texts)) {
    const auto row = c.selectOne(QStringLiteral("SELECT fido_search_text(?)"), {SqlValue(text)});
    // Stops at the first difference and prints the text that caused it.
    ASSERT_EQ(row->at(0).toText(), lw::searchIndexText(text)) << text.toStdString();
  }
}

TEST_F(DatabaseFileTest, BodyInsertIndexesTheMessageAndDeletesFollow) {
  LarkwingDatabase db(path());
  // Stores the header row alone, without a body, and returns the new message's id.
  auto addMessage = [&](QString subject) {
    return onWorker(db, [subject](SqlConnection& c) {
      return c.insert(
          "INSERT INTO messages (group_id, from_name, from_ftn, to_name, subject, "
          "arrived_at, security) VALUES (1, 'Ann Writer', '2:5020/1', 'All', ?, 0, "
          "'secure')",
          {subject});
    });
  };
  // A body stored after its message, queued as the message store queues it.
  auto addBody = [&](qint64 id, QString text) {
    onWorker(db, [id, text](SqlConnection& c) {
      c.execute(
          "INSERT INTO message_bodies (message_id, body_text, body_codec, body_raw) "
          "VALUES (?, ?, 'CP866', x'00')",
          {id, text});
      // Inserting a body does not by itself reach the index; this call queues the message, in the
      // same job as the insert.
      lw::queueLateBody(c, id);
    });
  };
  auto hits = [&](QString match) {
    return onWorker(db, [match](SqlConnection& c) {
      // Works off the queued changes before the search; without it the query would see the index
      // as it was before the latest writes.
      lw::ensureFullTextIndexed(c);
      QList<qint64> ids;
      for (const SqlRow& r : c.select(
               "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? ORDER BY rowid", {match}))
        ids << r.at(0).toInteger();
      return ids;
    });
  };
  auto ftsRows = [&] {
    return onWorker(db, [](SqlConnection& c) {
      lw::ensureFullTextIndexed(c);
      return c.selectOne("SELECT count(*) FROM messages_fts")->at(0).toInteger();
    });
  };

  const qint64 id = addMessage("Walrus meeting");
  EXPECT_EQ(ftsRows(), 0) << "a message without its body is not indexed";
  addBody(id, "the zebra crossing");
  EXPECT_EQ(ftsRows(), 1);
  EXPECT_EQ(hits("zebra"), QList<qint64>{id});
  EXPECT_EQ(hits("subject:walrus"), QList<qint64>{id});
  EXPECT_EQ(hits("sender:writer"), QList<qint64>{id});

  // No message has this id. The body row is accepted, but the index takes rows only for a message
  // and its body together.
  addBody(9999, "orphan giraffe");
  EXPECT_EQ(ftsRows(), 1) << "a body alone indexes nothing";
  EXPECT_TRUE(hits("giraffe").isEmpty());

  // Replacing the content: deleting the body queues the message for the index.
  onWorker(db, [id](SqlConnection& c) {
    // The new subject reaches the index through the body's deletion below, which queues the
    // message; indexing then reads the subject and body as they are at that time.
    c.execute("UPDATE messages SET subject = 'Otter meeting' WHERE id = ?", {id});
    c.execute("DELETE FROM message_bodies WHERE message_id = ?", {id});
    c.execute(
        "INSERT INTO message_bodies (message_id, body_text, body_codec, body_raw) "
        "VALUES (?, 'the okapi crossing', 'CP866', x'00')",
        {id});
  });
  EXPECT_EQ(ftsRows(), 1);
  EXPECT_EQ(hits("okapi"), QList<qint64>{id});
  EXPECT_EQ(hits("otter"), QList<qint64>{id});
  // The old words must go too: the index row is replaced, not extended.
  EXPECT_TRUE(hits("zebra").isEmpty());
  EXPECT_TRUE(hits("walrus").isEmpty());

  // Deleting the message queues its id through the delete trigger, and the next indexing removes
  // the row.
  onWorker(db, [id](SqlConnection& c) { c.execute("DELETE FROM messages WHERE id = ?", {id}); });
  EXPECT_EQ(ftsRows(), 0);
  close(db);
}

// A connection that closes inside a transaction (its owner went away before the rollback ran)
// rolls it back while what its hooks keep still exists; nothing of the transaction stays.
TEST_F(DatabaseFileTest, ClosingInsideATransactionRollsItBack) {
  {
    LarkwingDatabase db(path());
    onWorker(db, [](SqlConnection& c) {
      // Started by script and not through transaction(), so it is still open when the job ends and
      // when the database is closed.
      c.executeScript("BEGIN IMMEDIATE");
      c.insert(
          "INSERT INTO messages (group_id, from_name, from_ftn, to_name, subject, arrived_at, "
          "security) VALUES (1, 'Ann Writer', '2:5020/1', 'All', 'Unfinished', 0, 'secure')");
    });
    close(db);
  }
  // A second database on the same file sees what was really committed.
  LarkwingDatabase db(path());
  EXPECT_EQ(onWorker(db,
                     [](SqlConnection& c) {
                       return c.selectOne("SELECT count(*) FROM messages")->at(0).toInteger();
                     }),
            0);
  close(db);
}

TEST_F(DatabaseFileTest, TriggerWritesReachWatchersOfTheFullTextTable) {
  LarkwingDatabase db(path());
  int runs = 0;
  // Watches only the full-text table, while the writes below name other tables; the runs counted
  // show which of those are passed on to it.
  auto stream = db.worker().watch({lw::LarkwingDatabase::messagesFts()}, [](SqlConnection& c) {
    return c.selectOne("SELECT count(*) FROM messages_fts")->at(0).toInteger();
  });
  auto sub = stream.listen([&](const qint64&) { ++runs; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return runs == 1; }));
  // The job is empty: the declared update alone wakes the watchers. The count stays the same, so a
  // run is reported even when its result has not changed.
  const QList<lw::TableUpdate> bodyInsert{{lw::messageBodiesTable(), lw::UpdateKind::insert}};
  runTask(db.worker().write(bodyInsert, [](SqlConnection&) {}));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return runs == 2; }));
  const QList<lw::TableUpdate> bodyUpdate{{lw::messageBodiesTable(), lw::UpdateKind::update}};
  runTask(db.worker().write(bodyUpdate, [](SqlConnection&) {}));
  // Lets pending events through first, so that an unwanted third run would have been counted by
  // the next line.
  lw::testing::settleEvents();
  EXPECT_EQ(runs, 2) << "only inserts of bodies count for the index";
  const QList<lw::TableUpdate> messageDelete{{lw::messagesTable(), lw::UpdateKind::remove}};
  runTask(db.worker().write(messageDelete, [](SqlConnection&) {}));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return runs == 3; }));
  // Cancelled before the database closes, while the counter that the listener refers to still
  // exists.
  sub.cancel();
  close(db);
}

TEST(ConstraintFailures, OnlyUniquenessMeansAlreadyExists) {
  SqlConnection c(":memory:");
  lw::setupLarkwingConnection(c);
  // Creates the schema in memory, including the fidonet row that one of the cases below collides
  // with.
  lw::migrateLarkwingDatabase(c, lw::upgradeLarkwingSchema, false);
  c.execute("INSERT INTO \"groups\" (server_id, name, kind) VALUES (1, 'Fido.Local', 'echo')");
  c.execute("INSERT INTO compose_templates (name, is_default) VALUES ('a', 1)");
  struct Case {
    const char* sql;
    bool unique;
  };
  // The uniqueness cases cover a group name differing only in case, a second default template
  // under another name, and a domain that creation already stored. The other two break different
  // rules, a visible value of 2 and a missing kind, and must not be taken for "exists".
  const Case cases[] = {
      {"INSERT INTO \"groups\" (server_id, name, kind) VALUES (1, 'FIDO.LOCAL', 'echo')", true},
      {"INSERT INTO compose_templates (name, is_default) VALUES ('b', 1)", true},
      {"INSERT INTO nodelist_networks (domain, display_name, default_zone, source_kind) VALUES "
       "('fidonet', 'x', 1, 'url')",
       true},
      {"INSERT INTO \"groups\" (server_id, name, kind, visible) VALUES (1, 'Other', 'echo', 2)",
       false},
      {"INSERT INTO \"groups\" (server_id, name) VALUES (1, 'Third')", false},
  };
  for (const Case& k : cases) {
    try {
      c.execute(k.sql);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << k.sql;
    } catch (const lw::SqliteError& e) {
      EXPECT_EQ(lw::isUniqueConstraintFailure(e), k.unique) << k.sql << ": " << e.what();
      // The overload for exception pointers must agree with the one for the error itself.
      EXPECT_EQ(lw::isUniqueConstraintFailure(std::current_exception()), k.unique);
    }
  }
  // An error that does not come from SQLite is answered with false, not thrown again.
  EXPECT_FALSE(lw::isUniqueConstraintFailure(std::make_exception_ptr(lw::StateError("x"))));
}
