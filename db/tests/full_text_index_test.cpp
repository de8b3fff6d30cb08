// The full-text index in its own file: what a search finds after inserts, replacements, deletions
// and bodies stored late, on the indexer's thread and on the worker alike; an index file left
// behind by a crash catches up (each queued change applied once); a missing, foreign, damaged or
// too-new index file is made anew, and so is one of the format before the headers table. The headers
// table holds, after every step, the header entries of exactly the rows the full index holds.
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "db/wal_checkpointer.h"
#include "testing/async_testing.h"

namespace lw {
namespace {

using lw::testing::runTask;

IncomingMessage textMessage(const QString& subject, const QString& body) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Ann"));
  f.envelope.subject = subject;
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  f.body = EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

// The words the scripts below use, each found in the subject or the body of some messages.
const char* const kWords[] = {"walrus", "otter", "zebra", "okapi", "heron", "lynx", "late"};

// What a search finds for every word: the subjects, sorted.
QStringList findings(DriftMessageRepository& repo) {
  QStringList out;
  for (const char* word : kWords) {
    QStringList subjects;
    for (const MessageSummary& m : runTask(
             repo.searchText(QString::fromLatin1(word), std::nullopt, std::nullopt, std::nullopt)))
      subjects << m.subject();
    subjects.sort();
    out << QString::fromLatin1(word) + u':' + subjects.join(u',');
  }
  return out;
}

qint64 indexRows(LarkwingDatabase& db) {
  return runTask(db.worker().run([](SqlConnection& c) {
    ensureFullTextIndexed(c);
    return c.selectOne(QStringLiteral("SELECT count(*) FROM messages_fts"))->at(0).toInteger();
  }));
}

// The header entries (row, column, position, word) in which the headers table and the header
// columns of messages_fts differ, at most a few; empty when they hold the same rows and values.
QStringList headerDifferences(SqlConnection& c) {
  c.executeScript(QStringLiteral(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.full_words USING fts5vocab(fts, messages_fts, "
      "instance); CREATE VIRTUAL TABLE IF NOT EXISTS temp.header_words USING fts5vocab(fts, "
      "message_headers_fts, instance)"));
  const QString full =
      QStringLiteral("SELECT doc, col, offset, term FROM temp.full_words WHERE col != 'body'");
  const QString headers = QStringLiteral("SELECT doc, col, offset, term FROM temp.header_words");
  QStringList out;
  for (const SqlRow& r :
       c.select(QStringLiteral("SELECT 'only in messages_fts', * FROM (") + full +
                QStringLiteral(" EXCEPT ") + headers +
                QStringLiteral(") UNION ALL SELECT 'only in the headers', * "
                               "FROM (") +
                headers + QStringLiteral(" EXCEPT ") + full + QStringLiteral(") LIMIT 5")))
    out << r.at(0).toText() + u' ' + QString::number(r.at(1).toInteger()) + u' ' +
               r.at(2).toText() + u' ' + QString::number(r.at(3).toInteger()) + u' ' +
               r.at(4).toText();
  return out;
}

QStringList headerDifferences(LarkwingDatabase& db) {
  return runTask(db.worker().run([](SqlConnection& c) {
    ensureFullTextIndexed(c);
    return headerDifferences(c);
  }));
}

// Every step of a script, and what a search finds after all of them.
struct Script {
  QList<qint64> ids;
  void firstPart(DriftMessageRepository& repo) {
    ids = runTask(repo.insertBatch({
        {1, textMessage(QStringLiteral("walrus one"), QStringLiteral("zebra body")), {}, 0, false},
        {1, textMessage(QStringLiteral("walrus two"), QStringLiteral("plain")), {}, 0, false},
        {2, textMessage(QStringLiteral("heron"), QStringLiteral("zebra again")), {}, 0, false},
    }));
    ids << runTask(repo.insert(2, textMessage(QStringLiteral("lynx"), QStringLiteral("x"))));
  }
  void secondPart(LarkwingDatabase& db, DriftMessageRepository& repo) {
    // A replacement, a deletion, a body stored for a message committed before it, and more.
    runTask(repo.replaceContent(
        ids[0], textMessage(QStringLiteral("otter one"), QStringLiteral("okapi body"))));
    runTask(repo.remove({ids[2]}));
    const qint64 bare = runTask(db.worker().run([](SqlConnection& c) {
      return c.insert(QStringLiteral(
          "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security) "
          "VALUES (1, 'Ann', 'All', 'late subject', 0, 'secure')"));
    }));
    // The message store's late body: the content of a message stored without one.
    runTask(repo.replaceContent(
        bare, textMessage(QStringLiteral("late subject"), QStringLiteral("zebra late"))));
    ids << bare;
    ids += runTask(repo.insertBatch(
        {{2, textMessage(QStringLiteral("heron two"), QStringLiteral("okapi")), {}, 0, false}}));
  }
  static QStringList expected() {
    return {"walrus:walrus two",         "otter:otter one", "zebra:late subject",
            "okapi:heron two,otter one", "heron:heron two", "lynx:lynx",
            "late:late subject"};
  }
};

QStringList zebraBefore() {
  return {"walrus:walrus one,walrus two",
          "otter:",
          "zebra:heron,walrus one",
          "okapi:",
          "heron:heron",
          "lynx:lynx",
          "late:"};
}

struct Mode {
  const char* name;
  FullTextIndexing indexing;
  bool inMemory;
};
const Mode kEveryMode[] = {{"own thread", FullTextIndexing::ownThread, false},
                           {"on the worker", FullTextIndexing::onWriter, false},
                           {"in memory", FullTextIndexing::ownThread, true}};

// A database of `mode`, its file (unless in memory) in `dir`.
std::unique_ptr<LarkwingDatabase> openIn(const Mode& mode, const QTemporaryDir& dir) {
  return std::make_unique<LarkwingDatabase>(
      mode.inMemory ? QStringLiteral(":memory:") : dir.filePath("l.db"), upgradeLarkwingSchema,
      mode.indexing);
}

TEST(FullTextIndexFile, EveryModeFindsWhatWasCommitted) {
  for (const Mode& mode : kEveryMode) {
    SCOPED_TRACE(mode.name);
    QTemporaryDir dir;
    const auto opened = openIn(mode, dir);
    LarkwingDatabase& db = *opened;
    DriftMessageRepository repo(db);
    Script script;
    script.firstPart(repo);
    EXPECT_EQ(findings(repo), zebraBefore());
    EXPECT_EQ(headerDifferences(db), QStringList());
    script.secondPart(db, repo);
    EXPECT_EQ(findings(repo), Script::expected());
    EXPECT_EQ(headerDifferences(db), QStringList());
    // Each message with a body once: the replaced one too.
    EXPECT_EQ(indexRows(db), 5);
    runTask(db.worker().close());
  }
}

// A crash that loses the index file's later commits: the main file as the second part left it
// (its queue of changes whole), the index file as the first part left it.
TEST(FullTextIndexFile, AnIndexFileLeftBehindCatchesUpAndAppliesEachChangeOnce) {
  QTemporaryDir dir;
  const QString path = dir.filePath("l.db");
  const QString crashed = dir.filePath("crashed.db");
  const QString saved = dir.filePath("saved-fts");
  Script script;
  {
    LarkwingDatabase db(path);
    DriftMessageRepository repo(db);
    script.firstPart(repo);
    EXPECT_EQ(findings(repo), zebraBefore());
    runTask(db.worker().close());
  }
  ASSERT_FALSE(QFile::exists(fullTextIndexPath(path) + "-wal"))
      << "closing folds the index file's log";
  ASSERT_TRUE(QFile::copy(fullTextIndexPath(path), saved));
  {
    LarkwingDatabase db(path);
    DriftMessageRepository repo(db);
    script.secondPart(db, repo);
    runTask(db.worker().run([](SqlConnection& c) {
      EXPECT_GT(c.selectOne("SELECT count(*) FROM full_text_changes")->at(0).toInteger(), 0);
      checkpointLog(c, CheckpointMode::truncate);
    }));
    ASSERT_TRUE(QFile::copy(path, crashed));
    runTask(db.worker().close());
  }
  ASSERT_TRUE(QFile::copy(saved, fullTextIndexPath(crashed)));
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    LarkwingDatabase db(crashed);
    DriftMessageRepository repo(db);
    if (opening == 0) {
      const qint64 marked = runTask(db.worker().run([](SqlConnection& c) {
        return c.selectOne("SELECT count(*) FROM fts.full_text_marks WHERE indexed_through = 4")
            ->at(0)
            .toInteger();
      }));
      EXPECT_EQ(marked, 1) << "the index file was kept, not made anew";
    }
    EXPECT_EQ(findings(repo), Script::expected());
    EXPECT_EQ(indexRows(db), 5);
    EXPECT_EQ(headerDifferences(db), QStringList());
    runTask(db.worker().close());
  }
  SqlConnection check(crashed);
  setupLarkwingConnection(check);
  attachFullTextIndex(check, crashed);
  EXPECT_NO_THROW(check.execute(QStringLiteral(
      "INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)")));
  EXPECT_EQ(
      check.selectOne(QStringLiteral("SELECT count(*) FROM full_text_changes"))->at(0).toInteger(),
      0)
      << "closing prunes the changes the index has done";
}

TEST(FullTextIndexFile, AnUnusableIndexFileIsMadeAnew) {
  struct Case {
    const char* name;
    std::function<void(const QString& index, QTemporaryDir& dir)> spoil;
  };
  const Case cases[] = {
      {"missing", [](const QString& index, QTemporaryDir&) { QFile::remove(index); }},
      {"not a database",
       [](const QString& index, QTemporaryDir&) {
         QFile f(index);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write(QByteArray(8192, 'x'));
       }},
      {"of another database file",
       [](const QString& index, QTemporaryDir& dir) {
         const QString other = dir.filePath("other.db");
         {
           LarkwingDatabase db(other);
           DriftMessageRepository repo(db);
           runTask(repo.insert(1, textMessage(QStringLiteral("lynx far"), QStringLiteral("x"))));
           runTask(db.worker().close());
         }
         QFile::remove(index);
         ASSERT_TRUE(QFile::copy(fullTextIndexPath(other), index));
       }},
      {"behind changes already pruned",
       [](const QString& index, QTemporaryDir&) {
         SqlConnection c(index);
         c.execute(QStringLiteral("UPDATE full_text_marks SET changes_through = 0"));
       }},
      {"ahead of its main file",
       [](const QString& index, QTemporaryDir&) {
         SqlConnection c(index);
         c.execute(QStringLiteral("UPDATE full_text_marks SET indexed_through = 1000"));
       }},
      {"of the format without the headers table",
       [](const QString& index, QTemporaryDir&) {
         SqlConnection c(index);
         c.executeScript(QStringLiteral("DROP TABLE message_headers_fts; PRAGMA user_version = 1"));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("l.db");
    Script script;
    {
      LarkwingDatabase db(path);
      DriftMessageRepository repo(db);
      script.firstPart(repo);
      script.secondPart(db, repo);
      runTask(db.worker().close());
    }
    k.spoil(fullTextIndexPath(path), dir);
    LarkwingDatabase db(path);
    DriftMessageRepository repo(db);
    EXPECT_EQ(findings(repo), Script::expected());
    EXPECT_EQ(indexRows(db), 5);
    EXPECT_EQ(headerDifferences(db), QStringList());
    EXPECT_EQ(runTask(repo.quickFilterIds(2, QStringLiteral("he"))).size(), 1)
        << "the quick filter reads the headers table";
    runTask(db.worker().close());
  }
}

// A word written right after a pipe colour code is found in a new database, and in an older one
// once its index file (made when the code and the word were one token) has been made anew.
TEST(FullTextIndexFile, TheWordAfterAPipeCodeIsFoundBeforeAndAfterTheUpgrade) {
  QTemporaryDir dir;
  const QString path = dir.filePath("l.db");
  const auto found = [](DriftMessageRepository& repo, const QString& word) {
    return runTask(repo.searchText(word, std::nullopt, std::nullopt, std::nullopt)).size();
  };
  qint64 id = 0;
  {
    LarkwingDatabase db(path);
    DriftMessageRepository repo(db);
    id = runTask(repo.insert(
        1, textMessage(QStringLiteral("|14Board |15news"), QStringLiteral("|15Welcome Sysop"))));
    EXPECT_EQ(found(repo, QStringLiteral("welcome")), 1);
    EXPECT_EQ(found(repo, QStringLiteral("|15Welcome")), 1);
    EXPECT_EQ(found(repo, QStringLiteral("news")), 1);
    EXPECT_EQ(runTask(repo.quickFilterIds(1, QStringLiteral("news"))).size(), 1);
    runTask(db.worker().close());
  }
  {
    // The index file as the earlier format wrote it: "15welcome" and "15news" its tokens.
    SqlConnection c(fullTextIndexPath(path));
    c.execute(QStringLiteral("DELETE FROM messages_fts WHERE rowid = ?"), {id});
    c.execute(QStringLiteral("DELETE FROM message_headers_fts WHERE rowid = ?"), {id});
    c.execute(QStringLiteral("INSERT INTO messages_fts (rowid, subject, sender, recipient, body) "
                             "VALUES (?, '14board 15news', 'ann ', ' ', '15welcome sysop')"),
              {id});
    c.execute(QStringLiteral("INSERT INTO message_headers_fts (rowid, subject, sender, recipient) "
                             "VALUES (?, '14board 15news', 'ann ', ' ')"),
              {id});
    c.executeScript(QStringLiteral("PRAGMA user_version = 2"));
    EXPECT_EQ(c.selectOne(QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts "
                                         "MATCH '\"welcome\"*'"))
                  ->at(0)
                  .toInteger(),
              0);
  }
  LarkwingDatabase db(path);
  DriftMessageRepository repo(db);
  EXPECT_EQ(found(repo, QStringLiteral("welcome")), 1);
  EXPECT_EQ(found(repo, QStringLiteral("news")), 1);
  EXPECT_EQ(found(repo, QStringLiteral("sysop")), 1);
  EXPECT_EQ(runTask(repo.quickFilterIds(1, QStringLiteral("news"))).size(), 1);
  EXPECT_EQ(headerDifferences(db), QStringList());
  runTask(db.worker().close());
}

// The tables' settings (how segments merge, how much a pass gathers) reach an index file made with
// other settings when it opens, without making it anew, and change nothing a search finds.
TEST(FullTextIndexFile, SettingsReachAnOlderIndexFileWithoutARebuild) {
  QTemporaryDir dir;
  const QString path = dir.filePath("l.db");
  Script script;
  {
    LarkwingDatabase db(path);
    DriftMessageRepository repo(db);
    script.firstPart(repo);
    runTask(db.worker().close());
  }
  const QString pages = QStringLiteral(
      "SELECT (SELECT page_size FROM pragma_page_size) || ' ' || COALESCE((SELECT group_concat(v, ' ') FROM "
      "(SELECT v FROM messages_fts_config WHERE k = 'pgsz' UNION ALL SELECT v FROM "
      "message_headers_fts_config WHERE k = 'pgsz')), '')");
  {
    // A new file: pages of 8 KiB and leaves to match in both tables.
    SqlConnection c(fullTextIndexPath(path));
    EXPECT_EQ(c.selectOne(pages)->at(0).toText(), QStringLiteral("8192 8000 8000"));
  }
  {
    // The settings and the pages of an older file (one setting missing, one of another value, one
    // of an earlier version), and an entry only this file holds (a rebuild drops it).
    SqlConnection c(fullTextIndexPath(path));
    c.executeScript(QStringLiteral(
        "PRAGMA journal_mode = DELETE; PRAGMA page_size = 4096; VACUUM; PRAGMA journal_mode = "
        "WAL; DELETE FROM messages_fts_config WHERE k = 'pgsz'; DELETE FROM "
        "message_headers_fts_config WHERE k = 'pgsz'"));
    ASSERT_EQ(c.selectOne(pages)->at(0).toText(), QStringLiteral("4096 "));
    c.executeScript(QStringLiteral(
        "DELETE FROM messages_fts_config WHERE k IN ('automerge', 'hashsize'); DELETE FROM "
        "message_headers_fts_config WHERE k IN ('automerge', 'hashsize'); INSERT INTO "
        "message_headers_fts (message_headers_fts, rank) VALUES ('automerge', 4); INSERT INTO "
        "messages_fts (messages_fts, rank) VALUES ('automerge', 8); INSERT INTO "
        "messages_fts (messages_fts, rank) VALUES ('hashsize', 8388608); INSERT INTO "
        "messages_fts (rowid, subject, sender, recipient, body) VALUES (1000, 'keepsake', '', '', "
        "'')"));
  }
  const QString settings = QStringLiteral(
      "SELECT group_concat(t || '.' || k || '=' || v, ' ') FROM (SELECT 'full' AS t, k, v FROM "
      "fts.messages_fts_config UNION ALL SELECT 'headers', k, v FROM fts.message_headers_fts_config "
      "ORDER BY 1, 2) WHERE k IN ('automerge', 'crisismerge', 'hashsize', 'usermerge')");
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    LarkwingDatabase db(path);
    DriftMessageRepository repo(db);
    EXPECT_EQ(findings(repo), zebraBefore());
    EXPECT_EQ(headerDifferences(db), QStringList({"only in messages_fts 1000 subject 0 keepsake"}));
    runTask(db.worker().run([&settings](SqlConnection& c) {
      ensureFullTextIndexed(c);
      EXPECT_EQ(c.selectOne(
                     QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?"),
                     {QStringLiteral("keepsake")})
                    ->at(0)
                    .toInteger(),
                1)
          << "the index file was kept";
      EXPECT_EQ(c.selectOne(settings)->at(0).toText(),
                QStringLiteral("full.automerge=0 full.crisismerge=64 full.hashsize=2097152 "
                               "full.usermerge=8 headers.automerge=0 headers.crisismerge=64 "
                               "headers.hashsize=2097152 headers.usermerge=8"));
    }));
    runTask(db.worker().close());
    // Its pages keep their leaves: a leaf of 8 KiB would spill out of a page of 4.
    SqlConnection c(fullTextIndexPath(path));
    EXPECT_EQ(c.selectOne(pages)->at(0).toText(), QStringLiteral("4096 "));
  }
}

// The segments of each table, "<messages_fts> <message_headers_fts>".
QString segments(SqlConnection& c) {
  return c
      .selectOne(QStringLiteral(
          "SELECT (SELECT count(DISTINCT segid) FROM fts.messages_fts_idx) || ' ' || (SELECT "
          "count(DISTINCT segid) FROM fts.message_headers_fts_idx)"))
      ->at(0)
      .toText();
}

// Twelve messages, each committed on its own; "walrus" in every subject, "zebra" in every body.
void storeTwelveApart(DriftMessageRepository& repo) {
  for (int i = 0; i < 12; ++i)
    runTask(repo.insert(1, textMessage(QStringLiteral("walrus %1").arg(i),
                                       QStringLiteral("zebra body %1").arg(i))));
}

QString twelveFound(DriftMessageRepository& repo) {
  QStringList counts;
  for (const char* word : {"walrus", "zebra", "body", "11"})
    counts << QString::number(runTask(repo.searchText(QString::fromLatin1(word), std::nullopt,
                                                      std::nullopt, std::nullopt))
                                  .size());
  return counts.join(u' ');
}

// A file of twelve messages stored apart, its index file made anew, empty, attached to a connection
// of its own.
std::unique_ptr<SqlConnection> twelveApartUnindexed(const QString& path) {
  {
    LarkwingDatabase db(path);
    DriftMessageRepository repo(db);
    storeTwelveApart(repo);
    runTask(db.worker().close());
  }
  QFile::remove(fullTextIndexPath(path));
  auto c = std::make_unique<SqlConnection>(path);
  setupLarkwingConnection(*c);
  attachFullTextIndex(*c, path);
  return c;
}

// A pass writes a segment of each table and merges none; merging leaves a level of fewer than
// eight segments alone and merges one of eight or more into one, and the index finds what it found
// before.
TEST(FullTextIndexFile, PassesMergeNoSegmentsAndMergingTakesALevelOfEight) {
  QTemporaryDir dir;
  const auto connection = twelveApartUnindexed(dir.filePath("l.db"));
  SqlConnection& c = *connection;
  for (int pass = 0; pass < 7; ++pass) ASSERT_TRUE(indexFullTextSlice(c, 1));
  EXPECT_EQ(segments(c), QStringLiteral("7 7"));
  EXPECT_FALSE(mergeFullTextIndex(c, 1000));
  EXPECT_EQ(segments(c), QStringLiteral("7 7"));
  while (indexFullTextSlice(c, 1)) {}
  EXPECT_EQ(segments(c), QStringLiteral("12 12"));
  const auto count = [&c](const char* word) {
    return c
        .selectOne(QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?"),
                   {QString::fromLatin1(word)})
        ->at(0)
        .toInteger();
  };
  EXPECT_TRUE(mergeFullTextIndex(c, 1));
  while (mergeFullTextIndex(c, 1)) {}
  EXPECT_EQ(segments(c), QStringLiteral("1 1"));
  EXPECT_FALSE(mergeFullTextIndex(c, 1000));
  EXPECT_EQ(count("walrus"), 12);
  EXPECT_EQ(count("zebra"), 12);
  EXPECT_EQ(count("11"), 1);
  EXPECT_EQ(c.selectOne(QStringLiteral(
                            "SELECT count(*) FROM message_headers_fts WHERE message_headers_fts "
                            "MATCH 'w*'"))
                ->at(0)
                .toInteger(),
            12);
  EXPECT_NO_THROW(c.execute(QStringLiteral(
      "INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)")));
  EXPECT_NO_THROW(c.execute(QStringLiteral(
      "INSERT INTO message_headers_fts (message_headers_fts, rank) VALUES ('integrity-check', 0)")));
}

// A pass copies its rows out of the main file and lets the file go before it indexes them: while
// it writes the index, another connection's commit to the main file is copied out of the log whole
// (a snapshot held there would keep the copy, and the log's restart, behind it).
TEST(FullTextIndexFile, APassHoldsNoSnapshotOfTheMainFileWhileItWritesTheIndex) {
  QTemporaryDir dir;
  const QString path = dir.filePath("l.db");
  const auto connection = twelveApartUnindexed(path);
  SqlConnection& c = *connection;
  SqlConnection other(path);
  other.executeScript(QStringLiteral("CREATE TABLE probe (x INTEGER)"));
  struct Probe {
    SqlConnection& other;
    int writes = 0;
    QStringList copies;  // "<frames in the log> <frames copied>" at each insert into the index
  } probe{other};
  sqlite3_set_authorizer(
      c.handle(),
      [](void* p, int action, const char* table, const char*, const char* schema, const char*) {
        auto* probe = static_cast<Probe*>(p);
        if (action != SQLITE_INSERT || !schema || std::strcmp(schema, "fts") != 0 || !table ||
            std::strcmp(table, "messages_fts") != 0)
          return SQLITE_OK;
        probe->other.execute(QStringLiteral("INSERT INTO probe VALUES (?)"),
                             {qint64(++probe->writes)});
        const auto r =
            probe->other.selectOne(QStringLiteral("PRAGMA main.wal_checkpoint(PASSIVE)"));
        probe->copies << QString::number(r->at(1).toInteger()) + u' ' +
                             QString::number(r->at(2).toInteger());
        return SQLITE_OK;
      },
      &probe);
  while (indexFullTextSlice(c, 5)) {}
  sqlite3_set_authorizer(c.handle(), nullptr, nullptr);
  ASSERT_EQ(probe.copies.size(), 3) << "a pass of 5, 5 and 2 messages";
  for (const QString& copy : std::as_const(probe.copies)) {
    const QStringList frames = copy.split(u' ');
    EXPECT_EQ(frames[0], frames[1]) << "frames in the log, copied: " << copy.toStdString();
  }
  EXPECT_EQ(c.selectOne(QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts "
                                       "MATCH 'walrus AND zebra'"))
                ->at(0)
                .toInteger(),
            12);
}

// A pass copies at most 8 MiB of texts out of the main file (a row alone always goes): three
// bodies of 5 MiB take two passes, and every message is found after them.
TEST(FullTextIndexFile, APassStopsAfterTheRowThatFillsItsCopy) {
  QTemporaryDir dir;
  const QString path = dir.filePath("l.db");
  {
    LarkwingDatabase db(path);
    DriftMessageRepository repo(db);
    const QString body = QStringLiteral("zebra ").repeated(5 * 1024 * 1024 / 6);
    for (int i = 0; i < 3; ++i)
      runTask(repo.insert(1, textMessage(QStringLiteral("walrus %1").arg(i), body)));
    runTask(db.worker().close());
  }
  QFile::remove(fullTextIndexPath(path));
  SqlConnection c(path);
  setupLarkwingConnection(c);
  attachFullTextIndex(c, path);
  const auto indexed = [&c] {
    return c.selectOne(QStringLiteral("SELECT indexed_through FROM fts.full_text_marks"))
        ->at(0)
        .toInteger();
  };
  EXPECT_TRUE(indexFullTextSlice(c, 100));
  EXPECT_EQ(indexed(), 2);
  EXPECT_FALSE(indexFullTextSlice(c, 100));
  EXPECT_EQ(indexed(), 3);
  EXPECT_EQ(c.selectOne(QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts "
                                       "MATCH 'walrus AND zebra'"))
                ->at(0)
                .toInteger(),
            3);
}

// While writes go on, the indexer merges only the newest segments: a step restricted to the first
// level runs when the index's own choice falls on that level (it holds the most segments, and
// eight or more). Segments as small as these all stay on the first level.
TEST(FullTextIndexFile, FirstLevelMergingTakesTheNewestSegments) {
  QTemporaryDir dir;
  const auto connection = twelveApartUnindexed(dir.filePath("l.db"));
  SqlConnection& c = *connection;
  const auto firstLevel = [&c] { return mergeFullTextIndex(c, 16, FullTextMerge::firstLevel); };
  EXPECT_FALSE(firstLevel()) << "an empty index";
  for (int pass = 0; pass < 7; ++pass) indexFullTextSlice(c, 1);
  EXPECT_FALSE(firstLevel()) << "seven segments";
  EXPECT_EQ(segments(c), QStringLiteral("7 7"));
  indexFullTextSlice(c, 1);
  EXPECT_TRUE(firstLevel());
  while (firstLevel()) {}
  EXPECT_EQ(segments(c), QStringLiteral("1 1"));
  while (indexFullTextSlice(c, 1)) {}
  EXPECT_FALSE(firstLevel()) << "five segments";
  EXPECT_EQ(c.selectOne(QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts "
                                       "MATCH 'walrus AND zebra'"))
                ->at(0)
                .toInteger(),
            12);
}

// Every mode merges the passes' segments: the indexer once it has nothing to index, the worker
// after each job's pass. Readers find every message all along.
TEST(FullTextIndexFile, EveryModeMergesThePassesSegments) {
  for (const Mode& mode : kEveryMode) {
    SCOPED_TRACE(mode.name);
    QTemporaryDir dir;
    const auto opened = openIn(mode, dir);
    LarkwingDatabase& db = *opened;
    DriftMessageRepository repo(db);
    for (int i = 0; i < 12; ++i) {
      runTask(repo.insert(1, textMessage(QStringLiteral("walrus %1").arg(i),
                                         QStringLiteral("zebra body %1").arg(i))));
      // A pass for each message, as a search after each would ask.
      EXPECT_EQ(indexRows(db), i + 1);
    }
    const QString merged = runTask(db.worker().run([](SqlConnection& c) {
      waitFullTextIndexMerged(c);
      return segments(c);
    }));
    const QStringList counts = merged.split(u' ');
    ASSERT_EQ(counts.size(), 2);
    for (const QString& n : counts) {
      EXPECT_GE(n.toInt(), 1) << qPrintable(merged);
      EXPECT_LT(n.toInt(), 8) << qPrintable(merged);
    }
    EXPECT_EQ(twelveFound(repo), QStringLiteral("12 12 12 1"));
    runTask(db.worker().close());
  }
}

}  // namespace
}  // namespace lw
