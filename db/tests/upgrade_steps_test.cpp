// The real upgrade steps over files of every older version, and the rules of single steps.
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <utility>

#include "core/model/ftn_address.h"
#include "core/search/filters.h"
#include "core/search/threading.h"
#include "db/larkwing_database.h"
#include "db/message_rare_chars.h"
#include "db/migrations/migration_driver.h"
#include "db/migrations/migration_steps.h"
#include "db/migrations/schema_versions.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/rows/drafts_row.h"
#include "db/sql_connection.h"
#include "db/table.h"
#include "db/tests/db_at_version.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::SchemaSnapshot;
using lw::SqlConnection;
using lw::SqlValue;
using lw::testing::ColumnOrder;

namespace upgrade_steps_test_detail {

// The tables of a file at `version` with their columns (version 1: the older sync_states).
QStringList fileColumns(SqlConnection& c, const QString& table) {
  QStringList out;
  for (const auto& row : c.select("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}))
    out << row.at(0).toText();
  return out;
}

// Lists the tables to seed: SQLite's own are left out, and so are the full-text table and the
// tables FTS5 keeps beside it, which are filled through the index.
QStringList fileTables(SqlConnection& c) {
  QStringList out;
  for (const auto& row : c.select("SELECT name FROM sqlite_master WHERE type = 'table' AND name "
                                  "NOT LIKE 'sqlite_%' AND name NOT LIKE 'messages_fts%' "
                                  "ORDER BY name"))
    out << row.at(0).toText();
  // Messages before their bodies, so that the full-text trigger finds the message.
  out.removeAll("message_bodies");
  out << "message_bodies";
  return out;
}

// A generated value for row `i` of a column: distinct per row, valid for the column's checks.
SqlValue generated(SqlConnection& c, const QString& table, const QString& column, int i) {
  // The type and the checks are read from the file itself, so the generator follows the columns of
  // whatever version the file has.
  const auto info =
      c.selectOne("SELECT type FROM pragma_table_info(?) WHERE name = ?", {table, column});
  const QString type = info->at(0).toText();
  const auto sql =
      c.selectOne("SELECT sql FROM sqlite_master WHERE name = ?", {table})->at(0).toText();
  if (column == "is_default") return qint64(0);  // at most one default template
  if (type == "INTEGER") {
    // The stored statement may have the column name bare or in quotes, so both spellings of the
    // check are looked for. Such a column gets 1, 0, 1, 0 for rows 1 to 4.
    if (sql.contains(QString("CHECK (%1 IN (0, 1))").arg(column)) ||
        sql.contains(QString("CHECK (\"%1\" IN (0, 1))").arg(column)))
      return qint64(i % 2);
    // Plain integers are the row number, which also links the tables: row 2 of one table refers to
    // row 2 of another.
    return qint64(i);
  }
  if (type == "BLOB") return QByteArray("blob") + QByteArray::number(i);
  // Must come before the general rule for JSON columns, because this one gets an identity with an
  // address in it. The others get a small object such as {"v2":2}.
  if (column == "identity_json") return QString("{\"primary\":\"2:5020/%1\"}").arg(i);
  if (column.endsWith("_json")) return QString("{\"v%1\":%1}").arg(i);
  // A canonical name, so that the step that rewrites charset names has no reason to change the
  // value; a made-up word would be replaced and the row would look lost.
  if (column == "default_charset") return QString("UTF-8");
  // Gives a word that names its column and row, such as subjectw1. The upgrade test later looks
  // for two of these words through the full-text index.
  return QString("%1w%2").arg(column, QString::number(i));
}

// What a table held before the upgrade, kept to be compared with the same columns afterwards.
struct Seeded {
  QString table;
  QStringList columns;
  QList<QStringList> rows;  // the column values as text, in `columns` order
};

// The first letter gives the storage class, so that the integer 1 (i1) and the text 1 (t1) differ,
// and NULL differs from the text NULL (tNULL). A step that changes the type of a value is noticed
// this way.
QString asText(const SqlValue& v) {
  if (v.isNull()) return "NULL";
  if (v.isBlob()) return "x" + QString::fromLatin1(v.toBlob().toHex());
  if (v.isInteger()) return "i" + QString::number(v.toInteger());
  if (v.isReal()) return "r" + QString::number(v.toReal());
  return "t" + v.toText();
}

// Reads the named columns in the order given, so files with different column orders give
// comparable rows. The names are quoted since one table is called groups and others may be
// keywords too. The rows come unsorted, so callers look for a row instead of comparing positions.
QList<QStringList> projected(SqlConnection& c, const QString& table, const QStringList& columns) {
  QStringList quoted;
  for (const QString& n : columns) quoted << lw::quoteIdentifier(n);
  QList<QStringList> out;
  for (const auto& row :
       c.select("SELECT " + quoted.join(", ") + " FROM " + lw::quoteIdentifier(table))) {
    QStringList values;
    for (int k = 0; k < columns.size(); ++k) values << asText(row.at(k));
    out << values;
  }
  return out;
}

// Four generated rows in every table of the file, the last one (highest row id) deleted again.
QList<Seeded> seedEveryTable(SqlConnection& c) {
  QList<Seeded> seeded;
  for (const QString& table : fileTables(c)) {
    QStringList columns = fileColumns(c, table);
    // In tables with AUTOINCREMENT the id is left to SQLite, which then counts it in
    // sqlite_sequence; elsewhere the key is generated like the other columns.
    const bool autoId = c.selectOne(
                             "SELECT 1 FROM sqlite_master WHERE name = ? AND sql LIKE "
                             "'%AUTOINCREMENT%'",
                             {table})
                            .has_value();
    if (autoId) columns.removeAll("id");
    QStringList quoted, marks;
    for (const QString& n : columns) {
      quoted << lw::quoteIdentifier(n);
      marks << "?";
    }
    for (int i = 1; i <= 4; ++i) {
      lw::SqlParams params;
      for (const QString& n : columns) params << generated(c, table, n, i);
      c.execute("INSERT INTO " + lw::quoteIdentifier(table) + " (" + quoted.join(", ") +
                    ") VALUES (" + marks.join(", ") + ")",
                params);
    }
    // With four rows put in and the highest deleted, an AUTOINCREMENT table holds ids up to 3
    // while its counter stands at 4. A step that rebuilds the table and loses the counter would
    // give id 4 out again.
    c.execute("DELETE FROM " + lw::quoteIdentifier(table) +
              " WHERE rowid = (SELECT MAX(rowid) FROM " + lw::quoteIdentifier(table) + ")");
    // Read back from the file after the delete, so it records three stored rows per table and not
    // the values that were handed in.
    seeded << Seeded{table, columns, projected(c, table, columns)};
  }
  return seeded;
}

// The highest id ever given out per AUTOINCREMENT table, which can be above the highest id
// present.
QMap<QString, qint64> sequences(SqlConnection& c) {
  QMap<QString, qint64> out;
  // SQLite creates sqlite_sequence together with the first AUTOINCREMENT table, so a file without
  // such a table has none to read.
  if (!c.selectOne("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'")) return out;
  for (const auto& row : c.select("SELECT name, seq FROM sqlite_sequence"))
    out[row.at(0).toText()] = row.at(1).toInteger();
  return out;
}

// Each table's definitions (columns with type, constraints and collation, table constraints),
// sorted, so that files with other column orders compare equal.
QString tableDefinitions(SqlConnection& c) {
  QStringList out;
  for (const auto& row : c.select("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND "
                                  "sql IS NOT NULL ORDER BY name")) {
    const QString sql = lw::testing::normalisedSql(row.at(1).toText());
    // The part between the first and the last parenthesis holds the columns and the table
    // constraints; what stands before or after it is not compared here.
    const qsizetype open = sql.indexOf('('), close = sql.lastIndexOf(')');
    QStringList parts;
    // Only commas at depth 0 separate definitions. In "a" INTEGER CHECK ("a" IN (0, 1)), "b" TEXT
    // the comma between 0 and 1 is at depth 2 and stays in its part, so two parts come out, not
    // three.
    int depth = 0;
    QString part;
    for (qsizetype k = open + 1; k < close; ++k) {
      const QChar ch = sql.at(k);
      if (ch == '(') ++depth;
      if (ch == ')') --depth;
      if (ch == ',' && depth == 0) {
        parts << part.simplified();
        part.clear();
      } else {
        part += ch;
      }
    }
    // The last definition has no comma after it and is added here.
    parts << part.simplified();
    // Sorting makes the column order drop out: a column added by ALTER TABLE stands last in the
    // file, but elsewhere in a newly created one.
    parts.sort();
    out << row.at(0).toText() + ": " + parts.join(" | ");
  }
  return out.join("\n");
}

// Indexes, triggers and the full-text table with their statements. Indexes that SQLite makes for
// UNIQUE or PRIMARY KEY have NULL as their statement and are listed by type and name alone.
QString statements(SqlConnection& c) {
  QStringList out;
  for (const auto& row : c.select("SELECT type, name, sql FROM sqlite_master WHERE type IN "
                                  "('index', 'trigger') OR name = 'messages_fts' ORDER BY name"))
    out << row.at(0).toText() + " " + row.at(1).toText() + " " +
               (row.at(2).isNull() ? QString() : lw::testing::normalisedSql(row.at(2).toText()));
  return out.join("\n");
}

// Runs the real open with its upgrade. The query waits until the worker has the file open, and the
// close is awaited, so the caller can open the file on its own connection afterwards.
void openAndClose(const QString& path) {
  lw::LarkwingDatabase db(path);
  lw::testing::runTask(db.worker().run([](SqlConnection& c) { return c.select("SELECT 1"); }));
  lw::testing::runTask(db.worker().close());
}

// Upgrades on a connection whose fido_search_text counts its calls.
int upgradeCountingSearchCalls(const QString& path) {
  SqlConnection c(path);
  // The set-up comes first: the counting function registered below has the same name and number of
  // arguments and takes the place of the usual one.
  lw::setupLarkwingConnection(c);
  int calls = 0;
  // Returns what the real function would, so the index is filled with the right texts while the
  // calls are counted.
  c.registerScalarFunction("fido_search_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                           [&calls](const QList<SqlValue>& args) -> SqlValue {
                             ++calls;
                             return lw::searchTextSqlValue(args.at(0));
                           });
  // Runs the migration directly on this connection, not through LarkwingDatabase, because only
  // this connection has the counting function.
  lw::migrateLarkwingDatabase(c, lw::upgradeLarkwingSchema, false);
  return calls;
}

}  // namespace upgrade_steps_test_detail

using namespace upgrade_steps_test_detail;

// The parameters are the version the file starts from and the order in which its columns stand.
class EveryStartVersion : public ::testing::TestWithParam<std::tuple<int, ColumnOrder>> {};

// Compares an upgraded file with a newly created one: same schema, same statements, the seeded
// rows still there, the id counters not set back, the index usable. Then the file is opened again,
// which must change nothing.
TEST_P(EveryStartVersion, UpgradesToTheCreatedSchemaKeepingEveryRow) {
  const auto [from, order] = GetParam();
  QTemporaryDir dir;
  const QString fresh = dir.filePath("fresh.db");
  openAndClose(fresh);
  QString freshSchema, freshStatements;
  {
    SqlConnection c(fresh);
    // The schema to reach is taken from a file created just now and not written down here, so it
    // follows the declared tables by itself.
    freshSchema = lw::testing::describeSchema(c, true);
    freshStatements = statements(c) + "\n" + tableDefinitions(c);
  }
  const QString path = dir.filePath("old.db");
  lw::testing::makeDbAtVersion(path, from, order);
  QList<Seeded> seeded;
  QMap<QString, qint64> sequencesBefore;
  {
    SqlConnection c(path);
    lw::setupLarkwingConnection(c);
    // The rows go in while the file still has its old tables, triggers included. The connection is
    // closed at the end of the block, before the upgrade opens the file.
    seeded = seedEveryTable(c);
    sequencesBefore = sequences(c);
  }
  openAndClose(path);
  QString afterOpen;
  {
    SqlConnection c(path);
    lw::setupLarkwingConnection(c);
    EXPECT_EQ(lw::storedSchemaVersion(c), 52);
    // The index file, filled from the bodies when the file opened, before it closed.
    lw::attachFullTextIndex(c, path);
    EXPECT_EQ(lw::testing::describeSchema(c, true), freshSchema);
    EXPECT_EQ(statements(c) + "\n" + tableDefinitions(c), freshStatements);
    EXPECT_EQ(c.selectOne("PRAGMA integrity_check")->at(0).toText(), "ok");
    // FTS5 takes an insert into the column named like the table as a command. This one reports an
    // error if the index is damaged inside.
    c.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 0)");
    // The setting is kept in the index's own config table, so it has to be there after the upgrade
    // too.
    EXPECT_EQ(
        c.selectOne("SELECT v FROM messages_fts_config WHERE k = 'automerge'")->at(0).toInteger(),
        0);
    // The group counts start from the messages the file held (when the step to 38 runs).
    if (from < 38) {
      // EXCEPT leaves the groups whose real total or unread number is not in the counts table as
      // it stands; none may remain.
      EXPECT_EQ(c.select("SELECT group_id, COUNT(*), SUM(is_read = 0) FROM messages GROUP BY "
                         "group_id EXCEPT SELECT group_id, total, unread FROM group_message_counts")
                    .size(),
                0);
      // The query above does not see rows of the counts table for groups without messages.
      // Comparing the sums catches a count too many.
      EXPECT_EQ(
          c.selectOne("SELECT IFNULL(SUM(total), 0) FROM group_message_counts")->at(0).toInteger(),
          c.selectOne("SELECT COUNT(*) FROM messages")->at(0).toInteger());
    }
    for (const Seeded& s : seeded) {
      // The seeded messages' count triggers moved these rows on before the upgrade.
      if (s.table == "group_message_counts") continue;
      // The index file follows its queue when the file opens, and empties it.
      if (s.table == "full_text_changes") continue;
      // The columns whose values must be unchanged: those that still exist, less the two that a
      // step fills anew in files older than that step.
      QStringList kept;
      for (const QString& n : s.columns) {
        if (!fileColumns(c, s.table).contains(n)) continue;  // a step dropped it
        if (s.table == "dupe_keys" && n == "created_at" && from < 11) continue;       // set at 11
        if (s.table == "sync_states" && n == "transport_json" && from < 2) continue;  // marks in
        kept << n;
      }
      // The rows are read with just the kept columns, and each old row must be among them. Rows
      // that a step adds are allowed.
      const QList<QStringList> now = projected(c, s.table, kept);
      for (const QStringList& row : s.rows) {
        QStringList expected;
        // Looks the value up by its place in the seeded list, since dropped columns make the two
        // lists differ in position.
        for (const QString& n : kept) expected << row.at(s.columns.indexOf(n));
        EXPECT_TRUE(now.contains(expected))
            << s.table.toStdString() << " lost " << expected.join("|").toStdString();
      }
    }
    // A counter may grow when a step inserts rows, but must not fall. One that has gone missing
    // reads as 0 and fails.
    const auto sequencesAfter = sequences(c);
    for (auto it = sequencesBefore.begin(); it != sequencesBefore.end(); ++it)
      EXPECT_GE(sequencesAfter.value(it.key()), it.value()) << it.key().toStdString();
    // Words from the seeded messages and bodies: the subject of row 1 and the body of row 2, both
    // among the rows that were not deleted again. They prove that the index is filled and not just
    // well formed.
    for (const char* word : {"subjectw1", "body_textw2"})
      EXPECT_TRUE(
          c.selectOne("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?", {QString(word)}))
          << word;
    afterOpen = lw::testing::describeSchema(c) + lw::testing::dumpRows(c);
  }
  // Opening a file that is already at the newest version must leave schema and rows exactly as
  // they were.
  openAndClose(path);
  SqlConnection c(path);
  EXPECT_EQ(lw::testing::describeSchema(c) + lw::testing::dumpRows(c), afterOpen);
}

// Range leaves its end out, so the start versions are 1 to 45. With two column orders that makes
// 90 cases.
INSTANTIATE_TEST_SUITE_P(UpgradeSteps, EveryStartVersion,
                         ::testing::Combine(::testing::Range(1, 46),
                                            ::testing::Values(ColumnOrder::snapshot,
                                                              ColumnOrder::upgraded)));

namespace upgrade_steps_test_detail {

// Makes a file at the given version, lets the test fill it and returns its path. The connection is
// closed on return, so the upgrade has the file to itself. The name is built from the version, so
// one directory can hold one file per version.
QString oldFile(QTemporaryDir& dir, int version, const std::function<void(SqlConnection&)>& seed) {
  const QString path = dir.filePath(QString("v%1.db").arg(version));
  lw::testing::makeDbAtVersion(path, version, ColumnOrder::upgraded);
  SqlConnection c(path);
  lw::setupLarkwingConnection(c);
  seed(c);
  return path;
}

// Names just the columns needed here and leaves the rest to defaults, so it works on files of
// different versions. The ids follow the order of the calls, starting at 1 in a new file.
void server(SqlConnection& c, const QString& name, const QString& kind,
            const QString& charset = "CP866") {
  c.execute("INSERT INTO servers (name, kind, host, default_charset) VALUES (?, ?, 'h', ?)",
            {name, kind, charset});
}

// A default-made SqlValue is NULL: a call with only a group gives a message without a recipient
// address and without a MSGID.
void message(SqlConnection& c, qint64 group, const SqlValue& toFtn = {},
             const SqlValue& origin = {}, const SqlValue& serial = {}) {
  c.execute(
      "INSERT INTO messages (group_id, from_name, to_name, to_ftn, subject, arrived_at, security, "
      "msgid_origin, msgid_serial) VALUES (?, 'A', 'B', ?, 'S', 5, 'secure', ?, ?)",
      {group, toFtn, origin, serial});
}

// One text per row, the values marked as by asText and joined with a bar: an id of 1 with a NULL
// beside it reads "i1|NULL".
QStringList column(SqlConnection& c, const QString& sql) {
  QStringList out;
  for (const auto& row : c.select(sql)) {
    QStringList values;
    for (int k = 0; k < row.size(); ++k) values << asText(row.at(k));
    out << values.join("|");
  }
  return out;
}

}  // namespace upgrade_steps_test_detail

// Filling the full-text index is the costly part of an upgrade, so the number of fills is checked
// by counting calls of fido_search_text. A file from before 22 with a recipient address on an echo
// message has that address cleared.
TEST(UpgradeSteps, FullTextFillRunsAsOftenAsTheStartVersionNeeds) {
  struct Case {
    int from;
    bool echoWithRecipient;
    int fills;
  };
  // From 19 the file needs one fill, or two if an echo message has a recipient address; from 21
  // the address costs no second one. From 32 on there is nothing to fill.
  const Case cases[] = {{19, false, 1}, {19, true, 2},  {21, true, 1}, {21, false, 1},
                        {22, false, 1}, {31, false, 1}, {32, true, 0}, {35, false, 0}};
  for (const Case& k : cases) {
    QTemporaryDir dir;
    const QString path = oldFile(dir, k.from, [&k](SqlConnection& c) {
      server(c, "f", "ftn");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'R50.SYSOP', 'echo')");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'NETMAIL', 'netmail')");
      message(c, 1, k.echoWithRecipient ? SqlValue(QString("2:5020/1")) : SqlValue());
      message(c, 1);
      message(c, 2, QString("2:5020/2"));  // netmail keeps its address
    });
    // Three messages with four calls for each in one fill: {19, true, 2} must give 24 calls, {32,
    // true, 0} none.
    EXPECT_EQ(upgradeCountingSearchCalls(path), k.fills * 4 * 3)
        << "from " << k.from << (k.echoWithRecipient ? " with" : " without");
    SqlConnection c(path);
    // The address of the echo message goes when the file is older than 22 and stays otherwise. The
    // netmail message keeps its address in both cases.
    EXPECT_EQ(
        column(c, "SELECT id, to_ftn FROM messages ORDER BY id"),
        (QStringList{QString("i1|") + (k.echoWithRecipient && k.from >= 22 ? "t2:5020/1" : "NULL"),
                     "i2|NULL", "i3|t2:5020/2"}))
        << k.from;
  }
}

// Known names are brought to one spelling: blanks around them go, the case is set, and "CP866 2"
// loses its number. What cannot be recognised becomes UTF-8 for nntp servers and CP866 for the
// other kinds.
TEST(UpgradeSteps, CharsetNamesBecomeCanonicalPerServerKind) {
  struct Case {
    int from;
    const char* kind;
    const char* stored;
    const char* expected;
  };
  // cp866 on an nntp server of a version 13 file becomes UTF-8 although the name is known, while
  // koi8-r in a version 15 file keeps its charset.
  const Case cases[] = {
      {13, "nntp", "cp866", "UTF-8"},    {13, "nntp", "utf8", "UTF-8"},
      {15, "nntp", "nonsense", "UTF-8"}, {15, "nntp", "koi8-r", "KOI8-R"},
      {13, "ftn", "cp866", "CP866"},     {13, "ftn", "CP866 2", "CP866"},
      {13, "ftn", "nonsense", "CP866"},  {13, "imap", "nonsense", "CP866"},
      {15, "ftn", "CP1251", "CP1251"},   {15, "ftn", " cp1251 ", "CP1251"},
  };
  for (const int from : {13, 15}) {
    QTemporaryDir dir;
    QStringList expected;
    const QString path = oldFile(dir, from, [&](SqlConnection& c) {
      for (const Case& k : cases)
        if (k.from == from) {
          // The stored text also serves as the server's name, so the result shows the old value
          // beside the new one. The expected lines grow in the order of the inserts, which is the
          // order of the ids.
          server(c, k.stored, k.kind, k.stored);
          expected << QString("t") + k.stored + "|t" + k.expected;
        }
    });
    upgradeCountingSearchCalls(path);
    SqlConnection c(path);
    EXPECT_EQ(column(c, "SELECT name, default_charset FROM servers ORDER BY id"), expected);
  }
}

// Old keys have no area. A key whose message is found in an echo group gets one row per such area,
// in lower case. The others keep the empty area and are marked as wildcards, unless the key starts
// with one of the server's own addresses.
TEST(UpgradeSteps, DupeKeysAreTiedToTheirAreasAndOwnWildcardsUnmarked) {
  const QString own = lw::FtnAddress::tryParse("2:5020/1.4@fidonet")->format();
  QTemporaryDir dir;
  const QString path = oldFile(dir, 17, [&own](SqlConnection& c) {
    server(c, "mine", "ftn");
    // The own address is one of the akas, next to a number and a text that is no address. Those
    // two must be passed over without losing the good one.
    c.execute("UPDATE servers SET identity_json = ? WHERE id = 1",
              {QString("{\"primary\":\"2:5020/9\",\"akas\":[\"%1\",7,\"bad\"]}").arg(own)});
    server(c, "broken", "ftn");
    // Unreadable identity JSON must not stop the upgrade; the server just counts as having no
    // address of its own.
    c.execute("UPDATE servers SET identity_json = '{not json' WHERE id = 2");
    c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'R50.SYSOP', 'echo')");
    c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'SU.General', 'echo')");
    c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'NETMAIL', 'netmail')");
    c.execute("INSERT INTO groups (server_id, name, kind) VALUES (2, 'R50.SYSOP', 'echo')");
    // The same MSGID in two echo groups turns the one key "1:1/1 aa" into two rows. The message in
    // the netmail group below does not tie its key to an area, so "1:1/2 bb" stays a wildcard.
    message(c, 1, {}, QString("1:1/1"), QString("aa"));
    message(c, 2, {}, QString("1:1/1"), QString("aa"));
    message(c, 3, {}, QString("1:1/2"), QString("bb"));
    // The remaining keys cover a message that is not in the file, an own address, the same address
    // without its domain (not taken as own) and a key without a blank in it.
    for (const QString& key : {QString("1:1/1 aa"), QString("1:1/2 bb"), QString("1:1/3 cc"),
                               own + " dd", QString("2:5020/1.4 ee"), QString("nospace")})
      c.execute("INSERT INTO dupe_keys (server_id, dupe_key, created_at) VALUES (1, ?, 77)", {key});
    c.execute("INSERT INTO dupe_keys (server_id, dupe_key, created_at) VALUES (2, ?, 77)",
              {own + " dd"});
  });
  upgradeCountingSearchCalls(path);
  SqlConnection c(path);
  // The last line is the same own-address key under server 2: with that server's identity
  // unreadable it is marked as a wildcard, while under server 1 it is not. The creation time 77 is
  // carried over in each row.
  EXPECT_EQ(column(c,
                   "SELECT server_id, area, dupe_key, created_at, legacy_wildcard FROM "
                   "dupe_keys ORDER BY server_id, dupe_key, area"),
            (QStringList{"i1|tr50.sysop|t1:1/1 aa|i77|i0", "i1|tsu.general|t1:1/1 aa|i77|i0",
                         "i1|t|t1:1/2 bb|i77|i1", "i1|t|t1:1/3 cc|i77|i1",
                         "i1|t|t2:5020/1.4 ee|i77|i1", "i1|t|t" + own + " dd|i77|i0",
                         "i1|t|tnospace|i77|i1", "i2|t|t" + own + " dd|i77|i1"}));
}

// Servers used to hold their greeting and signature themselves. Each distinct pair becomes one
// template, the servers point to it, and the pair used by the most servers becomes the default.
TEST(UpgradeSteps, ServerTextsBecomeComposeTemplates) {
  struct Server {
    const char* name;
    const char* greeting;  // nullptr: NULL
    const char* signature;
  };
  struct Case {
    const char* what;
    QList<Server> servers;
    // Rows in the form that column() gives, in the order of their ids; NULL texts arrive as empty
    // ones.
    QStringList templates;  // name|greeting|signature|default
    QStringList pointers;   // template name of each server
  };
  // A single set is called Default. With several, a template is named after the first server that
  // has it, trimmed, or Template if that leaves nothing. In the fourth case set "2" has three
  // servers and is the default; "Ä" and "ä" both stay as they are, since only ASCII letters fold.
  const Case cases[] = {
      {"one server without texts", {{"Up", nullptr, nullptr}}, {"tDefault|t|t|i1"}, {"tDefault"}},
      {"one shared set",
       {{"a", "Hi", "s"}, {"b", "Hi", "s"}},
       {"tDefault|tHi|ts|i1"},
       {"tDefault", "tDefault"}},
      {"a tie goes to the earlier set",
       {{"First", "Hi", nullptr}, {"Second", "Ho", nullptr}},
       {"tFirst|tHi|t|i1", "tSecond|tHo|t|i0"},
       {"tFirst", "tSecond"}},
      {"clashing, blank and unfolded names",
       {{" Uplink ", "1", ""},
        {"x", "2", ""},
        {"uplink", "2", ""},
        {"y", "2", ""},
        {"  ", "3", ""},
        {"", "4", ""},
        {"Ä", "5", ""},
        {"ä", "6", ""}},
       {"tUplink|t1|t|i0", "tx|t2|t|i1", "tTemplate|t3|t|i0", "tTemplate (2)|t4|t|i0", "tÄ|t5|t|i0",
        "tä|t6|t|i0"},
       {"tUplink", "tx", "tx", "tx", "tTemplate", "tTemplate (2)", "tÄ", "tä"}},
      {"names that fold alike",
       {{"Uplink", "1", ""}, {"uplink", "2", ""}, {"UPLINK", "3", ""}},
       {"tUplink|t1|t|i1", "tuplink (2)|t2|t|i0", "tUPLINK (3)|t3|t|i0"},
       {"tUplink", "tuplink (2)", "tUPLINK (3)"}},
  };
  for (const Case& k : cases) {
    QTemporaryDir dir;
    const QString path = oldFile(dir, 34, [&k](SqlConnection& c) {
      for (const Server& s : k.servers) {
        server(c, QString::fromUtf8(s.name), "ftn");
        // last_insert_rowid() is the server added by the call just before, so no other insert may
        // come between the two.
        c.execute(
            "UPDATE servers SET template_greeting = ?, signature = ? WHERE id = "
            "last_insert_rowid()",
            {s.greeting ? SqlValue(QString::fromUtf8(s.greeting)) : SqlValue(),
             s.signature ? SqlValue(QString(s.signature)) : SqlValue()});
      }
      // Adds one server more and deletes it, which leaves the counter one above the highest id
      // present.
      server(c, "deleted last", "ftn");
      c.execute("DELETE FROM servers WHERE id = (SELECT MAX(id) FROM servers)");
    });
    upgradeCountingSearchCalls(path);
    SqlConnection c(path);
    EXPECT_EQ(column(c,
                     "SELECT name, greeting, signature, is_default FROM compose_templates "
                     "ORDER BY id"),
              k.templates)
        << k.what;
    // The join drops a server that points to no template, so a missing pointer makes the list
    // shorter than expected.
    EXPECT_EQ(column(c,
                     "SELECT t.name FROM servers s JOIN compose_templates t ON t.id = "
                     "s.template_id ORDER BY s.id"),
              k.pointers)
        << k.what;
    // With n servers kept, id n + 1 was used and deleted, so the next one must be n + 2: for one
    // server the ids are 1, then 2 (deleted), then 3.
    server(c, "new", "ftn");
    EXPECT_EQ(c.selectOne("SELECT MAX(id) FROM servers")->at(0).toInteger(), k.servers.size() + 2)
        << k.what << ": the deleted highest id is not given out again";
  }
  // A file without servers gets no template, and its first server still gets id 1.
  QTemporaryDir dir;
  const QString path = oldFile(dir, 34, [](SqlConnection&) {});
  upgradeCountingSearchCalls(path);
  SqlConnection c(path);
  EXPECT_EQ(column(c, "SELECT COUNT(*) FROM compose_templates"), QStringList{"i0"});
  server(c, "first", "ftn");
  EXPECT_EQ(column(c, "SELECT id FROM servers"), QStringList{"i1"}) << "no counter was made up";
}

TEST(UpgradeSteps, DataOfTheSmallerSteps) {
  {  // to 2: article marks become a JSON member of the transport state
    QTemporaryDir dir;
    const QString path = oldFile(dir, 1, [](SqlConnection& c) {
      // Three forms of the old column: marks to carry over, an empty object and NULL. The last two
      // must not add a member, and the transport state already there is kept in each case.
      c.execute(
          "INSERT INTO sync_states (server_id, transport_json, articles_json) VALUES "
          "(1, '{\"own\":1}', '{\"fido7.su\":12}'), (2, '{\"own\":2}', '{}'), "
          "(3, '{\"own\":3}', NULL)");
    });
    upgradeCountingSearchCalls(path);
    SqlConnection c(path);
    EXPECT_EQ(column(c, "SELECT transport_json FROM sync_states ORDER BY server_id"),
              (QStringList{"t{\"own\":1,\"nntpLastArticleByGroup\":{\"fido7.su\":12}}",
                           "t{\"own\":2}", "t{\"own\":3}"}));
  }
  {  // an article text that is not JSON fails the open and leaves the file as it was
    QTemporaryDir dir;
    const QString path = oldFile(dir, 1, [](SqlConnection& c) {
      c.execute(
          "INSERT INTO sync_states (server_id, transport_json, articles_json) VALUES "
          "(1, '{}', '{bad')");
    });
    // The upgrade fails as a whole: the version is still 1 and the old column still holds its
    // text, so nothing of the step was committed.
    EXPECT_THROW(upgradeCountingSearchCalls(path), lw::Error);
    SqlConnection c(path);
    EXPECT_EQ(lw::storedSchemaVersion(c), 1);
    EXPECT_EQ(column(c, "SELECT articles_json FROM sync_states"), QStringList{"t{bad"});
  }
  // Once without messages and once with three of which the first is deleted. The mark is the
  // highest id in the whole file: group B has no messages and gets 3 like group A. Without
  // messages it is 0.
  for (const int messages : {0, 3}) {  // to 19: every group starts at the highest message id
    QTemporaryDir dir;
    const QString path = oldFile(dir, 18, [messages](SqlConnection& c) {
      server(c, "f", "ftn");
      c.execute(
          "INSERT INTO groups (server_id, name, kind) VALUES (1, 'A', 'echo'), "
          "(1, 'B', 'echo')");
      for (int i = 0; i < messages; ++i) message(c, 1);
      if (messages) c.execute("DELETE FROM messages WHERE id = 1");
    });
    upgradeCountingSearchCalls(path);
    SqlConnection c(path);
    const QString mark = messages ? "i3" : "i0";
    EXPECT_EQ(column(c, "SELECT last_entered_msg_id FROM groups"), (QStringList{mark, mark}));
  }
  {  // from 32, to 33 and 34: the fidonet network once; identities of queued flag operations
    QTemporaryDir dir;
    const QString path = oldFile(dir, 32, [](SqlConnection& c) {
      server(c, "f", "ftn");
      server(c, "other", "ftn");
      c.execute(
          "INSERT INTO groups (server_id, name, kind) VALUES (1, 'R50.SYSOP', 'echo'), "
          "(1, 'NETMAIL', 'netmail'), (2, 'NETMAIL', 'netmail')");
      // Messages that an operation can be matched to: one with an article id in blanks, one whose
      // article id is blank, a netmail one, and one that belongs to the other server.
      c.execute(
          "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, "
          "security, article_number, nntp_message_id, msgid_origin, msgid_serial) VALUES "
          "(1, 'A', 'B', 'S', 5, 'secure', 7, ' <a@b> ', '1:1/1', 'x'), "
          "(1, 'A', 'B', 'S', 5, 'secure', 8, '  ', '1:1/1', 'y'), "
          "(2, 'A', 'B', 'S', 5, 'secure', 7, NULL, '1:1/1', 'n'), "
          "(3, 'A', 'B', 'S', 5, 'secure', 9, NULL, '1:1/1', 'o')");
      // The folder is matched without regard to case, and INBOX stands for the netmail group.
      // Article 9 exists only under server 2 and 99 nowhere, so those two get no identity.
      for (const auto& [folder, uid] : QList<std::pair<QString, int>>{
               {"r50.sysop", 7}, {"R50.SYSOP", 8}, {"INBOX", 7}, {"INBOX", 9}, {"R50.SYSOP", 99}})
        c.execute(
            "INSERT INTO flag_ops (server_id, folder, uid, queued_at) VALUES (1, ?, ?, "
            "1)",
            {folder, uid});
    });
    upgradeCountingSearchCalls(path);
    SqlConnection c(path);
    // The trimmed article id is preferred, with rfc: before it. A blank or missing one gives way
    // to the MSGID, its origin and serial joined after ftn:.
    EXPECT_EQ(column(c, "SELECT identity FROM flag_ops ORDER BY id"),
              (QStringList{"trfc:<a@b>", "tftn:1:1/1 y", "tftn:1:1/1 n", "NULL", "NULL"}));
    EXPECT_EQ(column(c, "SELECT domain, display_name, default_zone FROM nodelist_networks"),
              QStringList{"tfidonet|tFidoNet|i2"});
  }
}

TEST(UpgradeSteps, TheUpgradeTo40IndexesTheRowsWithRareCharactersAndTheStarredOnes) {
  // Rows of two groups: texts with and without rare characters in each of the seven columns,
  // equal arrivals, some starred.
  struct Row {
    // Only the columns that differ between the rows; the others get the same plain values in the
    // insert. The ids are the places in the array, counted from 1.
    qint64 group;
    const char* subject;
    const char* fromRaw;
    const char* toFtn;
    qint64 arrived;
    bool starred;
  };
  const Row rows[] = {
      {1, "plain", nullptr, nullptr, 5, false},
      {1, "abc*", nullptr, nullptr, 5, true},
      {1, "plain", "a-b@example.org", nullptr, 5, false},
      {2, "(re)", nullptr, nullptr, 4, true},
      {1, "Re: x", nullptr, "2:5020/1@fido-net", 3, true},
      {1, "why?!", "x_y@z", nullptr, 9, false},
      {1, "2:5020/1, <a@b>", nullptr, "2:5020/1", 1, false},
  };
  // Starts far back, shortly before, and directly before the step to 40, so the index is built
  // both after older steps and as the first one.
  for (const int from : {9, 37, 39}) {
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [&rows](SqlConnection& c) {
      for (const Row& r : rows)
        c.execute(
            "INSERT INTO messages (group_id, from_name, from_raw, to_name, to_ftn, subject, "
            "arrived_at, security, is_starred) VALUES (?, 'A', ?, 'B', ?, ?, ?, 'secure', ?)",
            {r.group, r.fromRaw ? SqlValue(QString(r.fromRaw)) : SqlValue(),
             r.toFtn ? SqlValue(QString(r.toFtn)) : SqlValue(), QString(r.subject), r.arrived,
             qint64(r.starred)});
    });
    openAndClose(path);
    SqlConnection c(path);
    EXPECT_EQ(lw::storedSchemaVersion(c), 52);
    EXPECT_EQ(c.selectOne("PRAGMA integrity_check")->at(0).toText(), "ok");
    // The rows of group 1 that hold any, newest first and equal arrivals by id, with their masks.
    struct Entry {
      qint64 arrived, id;
      quint32 mask;
    };
    QList<Entry> entries;
    for (qint64 id = 1; id <= qint64(std::size(rows)); ++id) {
      const Row& r = rows[id - 1];
      // The expected mask is worked out with the C++ function, column by column and joined by OR,
      // and is compared below with what the SQL expression gives. The two must agree or a search
      // would miss rows.
      const quint32 mask = lw::rareCharacterMask(QByteArrayView(r.subject)) |
                           lw::rareCharacterMask(QByteArrayView(r.fromRaw ? r.fromRaw : "")) |
                           lw::rareCharacterMask(QByteArrayView(r.toFtn ? r.toFtn : ""));
      if (r.group == 1 && mask) entries << Entry{r.arrived, id, mask};
    }
    // Same order as the query below: newest arrival first, and the higher id first among equals.
    // Of the rows 2 and 3, both arrived at 5, row 3 comes first.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.arrived != b.arrived ? a.arrived > b.arrived : a.id > b.id;
    });
    QStringList rare;
    for (const Entry& e : entries)
      rare << QString("i%1|i%2").arg(QString::number(e.id), QString::number(e.mask));
    const QString mask = lw::messageRareCharsSql();
    // INDEXED BY makes SQLite refuse the statement if the index is missing or cannot serve it, so
    // the query also proves that its condition fits the index.
    EXPECT_EQ(column(c, "SELECT id, " + mask +
                            " FROM messages INDEXED BY idx_messages_group_rare_chars WHERE "
                            "group_id = 1 AND " +
                            mask + " != 0 ORDER BY arrived_at DESC, id DESC"),
              rare)
        << from;
    // Rows 2, 4 and 5 are starred, but row 4 is in group 2.
    EXPECT_EQ(column(c,
                     "SELECT id FROM messages INDEXED BY idx_messages_starred WHERE group_id "
                     "= 1 AND is_starred = 1 ORDER BY id"),
              (QStringList{"i2", "i5"}))
        << from;
  }
}

// From 42 on the thread keys are indexed; from 48 on with the identities as numbers, in place of
// their texts.
TEST(UpgradeSteps, TheUpgradesTo42And48IndexTheThreadKeysOfTheMessagesTheFileHeld) {
  // Replies by MSGID and by references (a list in the stored form, one with blanks and escapes,
  // one with a text beyond ASCII), a reply to a message not there, a message with no identity, a
  // read one, a message of another group; dates in the stored form and otherwise.
  struct Row {
    // The identity and the reply of a message in either form: origin and serial, or article id and
    // references. A null pointer is stored as NULL.
    qint64 group;
    const char* origin;
    const char* serial;
    const char* nntpId;
    const char* replySerial;
    const char* references;
    const char* writtenAt;
    bool read;
  };
  const Row rows[] = {
      {1, "2:5020/1", "a1", nullptr, nullptr, "[]", "2024-03-01T10:00:00", false},
      {1, "2:5020/1", "a2", nullptr, "a1", "[]", "2024-03-01T09:00:00", true},
      {1, nullptr, nullptr, "<n1@x>", nullptr, "[]", "2024-02-30T10:00:00", false},
      {1, nullptr, nullptr, "<n2@x>", nullptr, "[\"<n0@x>\",\"<n1@x>\"]", nullptr, false},
      {1, nullptr, nullptr, "<\xD0\xB6@x>", nullptr, "[ \"<n2@x>\" ]", "2023-11-14T22:13:01.900",
       false},
      {1, nullptr, nullptr, "<n3@x>", nullptr, "[\"<\\u0436@x>\"]", "2024-03-01T10:00:00", false},
      {1, "2:5020/1", "a3", nullptr, "gone", "[]", "2024-03-02T10:00:00", false},
      {1, nullptr, nullptr, nullptr, nullptr, "[]", "2024-03-03T10:00:00", false},
      {2, "2:5020/1", "a4", nullptr, "a1", "[]", "2024-03-01T10:00:00", false},
  };
  for (const int from : {9, 41, 47}) {
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [&rows](SqlConnection& c) {
      const auto text = [](const char* t) {
        return t ? SqlValue(QString::fromUtf8(t)) : SqlValue();
      };
      for (const Row& r : rows)
        c.execute(
            "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
            "msgid_origin, msgid_serial, nntp_message_id, reply_origin, reply_serial, "
            "nntp_references, written_at, is_read) VALUES (?, 'A', 'B', 'S', 1700000000000, "
            "'secure', ?, ?, ?, ?, ?, ?, ?, ?)",
            {r.group, text(r.origin), text(r.serial), text(r.nntpId),
             r.replySerial ? SqlValue(QStringLiteral("2:5020/1")) : SqlValue(), text(r.replySerial),
             text(r.references), text(r.writtenAt), qint64(r.read)});
    });
    lw::LarkwingDatabase db(path);
    lw::DriftMessageRepository repo(db);
    // The whole messages serve as the measure: threads built from them must equal the threads
    // built from the indexed keys. Eight of the nine rows are in group 1.
    const QList<lw::MessageSummary> all =
        lw::testing::runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
    ASSERT_EQ(all.size(), 8) << from;
    for (const bool unreadOnly : {false, true}) {
      QList<lw::MessageSummary> listed;
      // The unread list leaves out message 2, so its thread is worked out again without it and
      // must still match the keys.
      for (const lw::MessageSummary& m : all)
        if (!unreadOnly || !m.state().isRead()) listed << m;
      const QList<lw::MessageThreadKey> keys = lw::testing::runTask(repo.threadKeys(1, unreadOnly));
      QList<lw::ThreadRow<qint64>> want;
      for (const auto& row : lw::flattenMessageThreads(listed, true, true))
        want.append({row.item.id(), row.depth, row.orphan});
      // Ids, depths and orphan marks are compared in order, so a key that is lost or wrongly
      // linked shows up as a different row.
      EXPECT_EQ(lw::flattenThreadKeys(keys, true, true), want) << from << unreadOnly;
    }
    lw::testing::runTask(db.worker().run([from](SqlConnection& c) {
      EXPECT_EQ(lw::storedSchemaVersion(c), 52);
      EXPECT_EQ(c.selectOne("PRAGMA integrity_check")->at(0).toText(), "ok") << from;
      // The count through the index must reach all eight messages, including the one that has no
      // identity. The older index of the thread keys must be gone.
      EXPECT_EQ(c.selectOne("SELECT COUNT(*) FROM messages INDEXED BY "
                            "idx_messages_group_thread_hashes WHERE group_id = 1")
                    ->at(0)
                    .toInteger(),
                8);
      EXPECT_FALSE(
          c.selectOne("SELECT 1 FROM sqlite_master WHERE name = "
                      "'idx_messages_group_thread_keys'"))
          << from;
    }));
    lw::testing::runTask(db.worker().close());
  }
}

TEST(UpgradeSteps, TheUpgradeTo42IndexesTheRowsWhoseRawAddressesTheFullTextIndexLacks) {
  // Every mix of an FTN column (absent or present) with a raw address (absent, empty or given),
  // on the sender's side and on the recipient's, in two groups.
  struct Row {
    qint64 group;
    const char *fromFtn, *fromRaw, *toFtn, *toRaw;
  };
  // Two address values and three raw ones on either side make 2 x 3 x 2 x 3 = 36 mixes per group
  // and 72 rows in all.
  const char* const ftns[] = {nullptr, "2:5020/1"};
  const char* const raws[] = {nullptr, "", "a@example.org"};
  QList<Row> rows;
  for (qint64 group : {1, 2})
    for (const char* fromFtn : ftns)
      for (const char* fromRaw : raws)
        for (const char* toFtn : ftns)
          for (const char* toRaw : raws) rows << Row{group, fromFtn, fromRaw, toFtn, toRaw};
  const auto text = [](const char* value) { return value ? SqlValue(QString(value)) : SqlValue(); };
  // A side is odd when it has an FTN address and a raw address that is neither NULL nor empty.
  const auto odd = [](const char* ftn, const char* raw) { return ftn && raw && *raw; };
  QStringList expected;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (r.group == 1 && (odd(r.fromFtn, r.fromRaw) || odd(r.toFtn, r.toRaw)))
      expected << QString("i%1").arg(i + 1);
  }
  // One of the six mixes of a side is odd, so five are not, and 36 - 5 x 5 = 11 rows of group 1
  // have at least one odd side. This guards the test against an expectation that has become empty.
  ASSERT_EQ(expected.size(), 11);
  for (const int from : {9, 37, 41}) {
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [&](SqlConnection& c) {
      for (const Row& r : rows)
        c.execute(
            "INSERT INTO messages (group_id, from_name, from_ftn, from_raw, to_name, to_ftn, "
            "to_raw, subject, arrived_at, security) VALUES (?, 'A', ?, ?, 'B', ?, ?, 's', 1, "
            "'secure')",
            {r.group, text(r.fromFtn), text(r.fromRaw), text(r.toFtn), text(r.toRaw)});
    });
    openAndClose(path);
    SqlConnection c(path);
    EXPECT_EQ(lw::storedSchemaVersion(c), 52);
    EXPECT_EQ(c.selectOne("PRAGMA integrity_check")->at(0).toText(), "ok");
    // The condition is spelled out because SQLite uses a partial index only when the query's
    // condition implies that of the index. A NULL raw address makes the comparison with '' NULL
    // and so does not count.
    EXPECT_EQ(column(c,
                     "SELECT id FROM messages INDEXED BY idx_messages_group_odd_addresses WHERE "
                     "group_id = 1 AND ((from_ftn IS NOT NULL AND from_raw <> '') OR (to_ftn IS "
                     "NOT NULL AND to_raw <> '')) ORDER BY id"),
              expected)
        << from;
  }
}

// From 43 on the message store queues a late body for the full-text index itself; the upgrade
// leaves no insert trigger on the bodies, and a late body stored after it is still found.
TEST(UpgradeSteps, TheUpgradeTo43DropsTheLateBodyTriggerAndLateBodiesAreStillIndexed) {
  for (const int from : {30, 41, 42}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    // The message is stored without a body, which is what makes the body below a late one.
    const QString path = oldFile(dir, from, [](SqlConnection& c) { message(c, 1); });
    lw::LarkwingDatabase db(path);
    lw::DriftMessageRepository repo(db);
    const QStringList triggers = lw::testing::runTask(db.worker().run([](SqlConnection& c) {
      QStringList names;
      for (const auto& row : c.select("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                                      "tbl_name = 'message_bodies' ORDER BY name"))
        names << row.at(0).toText();
      return names;
    }));
    // The delete trigger has to stay, since it keeps the index in step when a body goes.
    EXPECT_EQ(triggers, QStringList{"full_text_changes_after_body_delete"});
    const qint64 id = lw::testing::runTask(db.worker().run([](SqlConnection& c) {
      return c.selectOne("SELECT max(id) FROM messages")->at(0).toInteger();
    }));
    lw::IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(QStringLiteral("A"));
    f.envelope.subject = QStringLiteral("S");
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
    f.body = lw::EncodedText(QStringLiteral("the wombat body"), QByteArray("x"),
                             QStringLiteral("CP866"));
    // Stores the body through the repository, not by plain SQL: without an insert trigger it is
    // the repository's part to queue the change for the index.
    lw::testing::runTask(repo.replaceContent(id, lw::IncomingMessage(f)));
    const auto hits = lw::testing::runTask(
        repo.searchText(QStringLiteral("wombat"), std::nullopt, std::nullopt, std::nullopt, 10));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.at(0).id(), id);
    lw::testing::runTask(db.worker().close());
  }
}

// From 44 on the message store adds the messages it stores to their groups' counts itself; the
// upgrade leaves no insert trigger on messages, keeps the counts the file had, and single and
// batch inserts after it count as before.
TEST(UpgradeSteps, TheUpgradeTo44DropsTheCountsInsertTriggerAndInsertsStillCount) {
  // At 30 the counts do not exist yet and are set up by the upgrade; the files at 38 and 43 bring
  // counts that their own triggers kept. All three must arrive at the same numbers.
  for (const int from : {30, 38, 43}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [](SqlConnection& c) {
      message(c, 1);
      message(c, 1);
      message(c, 2);
      c.execute("UPDATE messages SET is_read = 1 WHERE id = 2");
    });
    lw::LarkwingDatabase db(path);
    lw::DriftMessageRepository repo(db);
    const auto read = [&db](const QString& sql) {
      return lw::testing::runTask(
          db.worker().run([sql](SqlConnection& c) { return column(c, sql); }));
    };
    // Deletes and updates are still counted by triggers. If the insert trigger were left as well,
    // a stored message would be counted twice.
    EXPECT_EQ(
        read("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
             "'messages' ORDER BY name"),
        (QStringList{"tfull_text_changes_after_message_delete",
                     "tgroup_message_counts_after_delete", "tgroup_message_counts_after_update"}));
    const QString counts = "SELECT group_id, total, unread FROM group_message_counts ORDER BY 1";
    // Group 1 has two messages with one read, and group 2 has one unread message.
    EXPECT_EQ(read(counts), (QStringList{"i1|i2|i1", "i2|i1|i1"}));
    lw::IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(QStringLiteral("A"));
    f.envelope.subject = QStringLiteral("S");
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
    const lw::IncomingMessage m(f);
    lw::testing::runTask(repo.insert(2, m));
    // The last value of an item tells whether the message is stored as read. Group 1 gets one read
    // and one unread message, so 2|1 becomes 4|2; group 3 has no counts yet and gets its first
    // row.
    lw::testing::runTask(repo.insertBatch({{1, m, std::nullopt, 0, true},
                                           {3, m, std::nullopt, 0, false},
                                           {1, m, std::nullopt, 0, false}}));
    EXPECT_EQ(read(counts), (QStringList{"i1|i4|i2", "i2|i2|i2", "i3|i1|i1"}));
    // The same numbers counted from the messages themselves, so the expectation above is not the
    // only witness.
    EXPECT_EQ(read("SELECT group_id, COUNT(*), SUM(is_read = 0) FROM messages GROUP BY 1 ORDER "
                   "BY 1"),
              read(counts));
    lw::testing::runTask(db.worker().close());
  }
}

// From 45 on a draft keeps the record of a message already in the outbound. The upgrade keeps
// the drafts the file had, unmarked; the record then holds the local copy whole and the sent
// files, survives saving the draft again and goes with it.
TEST(UpgradeSteps, TheUpgradeTo45LetsADraftKeepItsQueuedRecord) {
  for (const int from : {35, 44}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [](SqlConnection& c) {
      c.execute(
          "INSERT INTO drafts (id, server_id, group_id, to_name, to_ftn, subject, body) "
          "VALUES (7, 1, 2, 'Ann', '2:5020/2', 'Files', 'Here.')");
      c.execute(
          "INSERT INTO draft_files (draft_id, wire_name, stored_rel, size_bytes) VALUES "
          "(7, 'a.txt', 'server_1/drafts/s/a.txt', 3)");
    });
    lw::LarkwingDatabase db(path);
    lw::DriftDraftRepository drafts(db);
    // The draft is read through the repository, which shows that the upgraded row and its file can
    // be loaded. The same object is saved again further down.
    const QList<lw::Draft> before = lw::testing::runTask(lw::firstValue(drafts.watchAll()));
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before[0].subject(), "Files");
    EXPECT_EQ(before[0].attachments().size(), 1);
    EXPECT_FALSE(lw::testing::runTask(drafts.queuedMark(7)));

    // Fills the parts of a message that are easily lost on the way through storage: both
    // addresses, a raw recipient, attributes, kludges, and raw bytes beside the decoded text.
    lw::IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee("Pat", lw::FtnAddress::tryParse("2:5020/1042.7"));
    f.envelope.to = lw::MessageAddressee("Ann", lw::FtnAddress::tryParse("2:5020/2"), "raw");
    f.envelope.subject = "Files";
    f.envelope.writtenAt = lw::NaiveDateTime(2024, 3, 5, 14, 7, 9);
    // The same moment as writtenAt above, 14:07:09 on 5 March 2024, taken as UTC.
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1709647629000, Qt::UTC);
    f.envelope.msgId = lw::FtnMsgId("2:5020/1042.7", "65f00000");
    f.envelope.replyTo = lw::FtnReplyId("2:5020/2", "1234abcd");
    f.envelope.attrs = 0x0111;
    f.envelope.security = lw::SessionSecurity::local;
    f.serverId = 1;
    f.body = lw::EncodedText("Here.\n", QByteArray("Here.\r\x8d"), "CP866", {"odd byte"});
    f.extras = lw::FtnMessageExtras(lw::FtnMessageExtras::Fields{
        .kludges = {{"MSGID", {"2:5020/1042.7 65f00000"}}}, .tearline = "Larkwing"});
    // The length is given because the data is bytes, not a text ending in a zero.
    f.rawBytes = QByteArray("\x01\x02", 2);
    // The sent file has another wire name than the draft's attachment, a-1.txt for a.txt, but the
    // same stored path, so a mix-up of the two lists would show.
    lw::QueuedDraft queued{
        .artifactName = "65f00000.pkt",
        .groupId = 2,
        .localCopy = lw::LocalCopy(lw::LocalCopyTarget::sent, lw::IncomingMessage(f)),
        .copyId = std::nullopt,
        .sentFiles = {lw::DraftFile("a-1.txt", "server_1/drafts/s/a.txt", 3)}};
    lw::testing::runTask(drafts.markQueued(7, queued));
    // Saves the draft as it was read before the mark was set. The object knows nothing of the
    // record, so saving must leave the record alone.
    lw::testing::runTask(drafts.upsert(before[0]));
    const std::optional<lw::QueuedDraft> read = lw::testing::runTask(drafts.queuedMark(7));
    ASSERT_TRUE(read);
    // Compares the whole record in its JSON form. The checks that follow look at single values on
    // the read copy, which would also catch a value missing from the JSON on both sides.
    EXPECT_EQ(lw::queuedDraftToJson(*read), lw::queuedDraftToJson(queued));
    const lw::IncomingMessage& copy = read->localCopy->message();
    EXPECT_EQ(copy.body().raw(), QByteArray("Here.\r\x8d"));
    EXPECT_EQ(copy.extras()->kludge("MSGID"), "2:5020/1042.7 65f00000");
    EXPECT_EQ(copy.msgId(), f.envelope.msgId);
    EXPECT_EQ(copy.to(), f.envelope.to);
    EXPECT_EQ(read->sentFiles[0].wireName(), "a-1.txt");

    // Marking the draft a second time replaces the record, here with the id of the local copy
    // filled in.
    queued.copyId = 12;
    lw::testing::runTask(drafts.markQueued(7, queued));
    EXPECT_EQ(lw::testing::runTask(drafts.queuedMark(7))->copyId, 12);
    lw::testing::runTask(drafts.remove(7));
    EXPECT_FALSE(lw::testing::runTask(drafts.queuedMark(7)));
    lw::testing::runTask(db.worker().close());
  }
}

// From 47 on the unread messages of each group are indexed by date, so that the rows a group opens
// at are found without reading the group. The upgrade indexes the unread messages the file held.
TEST(UpgradeSteps, TheUpgradeTo47IndexesTheUnreadMessagesTheFileHeldByDate) {
  for (const int from : {37, 46}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [](SqlConnection& c) {
      // Arrivals 3, 1, 2, 4 seconds in; the second one read.
      const qint64 seconds[] = {3, 1, 2, 4};
      for (qint64 n = 0; n < 4; ++n)
        c.execute(
            "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
            "written_at, score, is_read) VALUES (1, 'A', 'B', 'S', ?, 'secure', NULL, 0, ?)",
            {1700000000000 + 1000 * seconds[n], qint64(n == 1)});
    });
    lw::LarkwingDatabase db(path);
    lw::testing::runTask(db.worker().run([](SqlConnection& c) {
      EXPECT_EQ(lw::storedSchemaVersion(c), 52);
      // The unread ones are id 3 at 2 s, id 1 at 3 s and id 4 at 4 s. With written_at NULL the
      // date key has just the arrival to go by. The inner query fixes the order in which the ids
      // are joined.
      EXPECT_EQ(c.selectOne("SELECT group_concat(id) FROM (SELECT id FROM messages INDEXED BY "
                            "idx_messages_group_unread_date WHERE group_id = 1 AND is_read = 0 "
                            "ORDER BY fido_date_key(written_at, arrived_at))")
                    ->at(0)
                    .toText(),
                "3,1,4");
    }));
    lw::DriftMessageRepository repo(db);
    lw::EntrySpec spec;
    spec.groupId = 1;
    // 2.5 s after the base time, which lies between message 3 (2 s) and message 1 (3 s) and is the
    // time of no message.
    spec.position = 1700000002500;
    spec.messageId = 3;
    const lw::EntryCandidates got = lw::testing::runTask(repo.entryCandidates(spec));
    EXPECT_EQ(got, (lw::EntryCandidates{3, 4, 1}));
    lw::testing::runTask(db.worker().close());
  }
}

// From 46 on the negative scores of each group are indexed, so that the key rows of a group carry
// their flags from indexes alone. The upgrade indexes the messages the file held: the key rows of
// every sort then carry the flags of their rows, and a hidden score is left out.
TEST(UpgradeSteps, TheUpgradeTo46IndexesTheNegativeScoresOfTheMessagesTheFileHeld) {
  struct Row {
    qint64 group;
    qint64 score;
    bool read;
  };
  // Ids 1 to 6. Group 1 has each mix of read and negative, and one score, -200, that lies below
  // the hidden limit of -100 used further down.
  const Row rows[] = {{1, 0, false}, {1, -5, false}, {1, -200, false},
                      {1, 3, true},  {1, -1, true},  {2, -9, false}};
  for (const int from : {37, 45}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [&rows](SqlConnection& c) {
      qint64 n = 0;
      for (const Row& r : rows)
        c.execute(
            "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
            "written_at, score, is_read) VALUES (?, 'A', 'B', 'S', ?, 'secure', NULL, ?, ?)",
            {r.group, 1700000000000 + 1000 * n++, r.score, qint64(r.read)});
    });
    lw::LarkwingDatabase db(path);
    lw::testing::runTask(db.worker().run([](SqlConnection& c) {
      EXPECT_EQ(lw::storedSchemaVersion(c), 52);
      // The negative scores of group 1 are ids 2, 3 and 5. Id 3 is in the index although the view
      // hides it: the limit is chosen by the reader, not by the index.
      EXPECT_EQ(c.selectOne("SELECT group_concat(id) FROM (SELECT id FROM messages INDEXED BY "
                            "idx_messages_group_negative WHERE group_id = 1 AND score < 0 ORDER "
                            "BY id)")
                    ->at(0)
                    .toText(),
                "2,3,5");
    }));
    lw::DriftMessageRepository repo(db);
    // None of the messages is a reply, so the threaded keys must be the same as the flat ones.
    for (const bool threaded : {false, true}) {
      lw::RowKeysSpec spec;
      spec.groupId = 1;
      spec.order = lw::MessageOrder::byArrival;
      spec.threaded = threaded;
      spec.hiddenScore = -100;
      const lw::MessageRowKeys keys = lw::testing::runTask(lw::firstValue(repo.watchRowKeys(spec)));
      QList<qint64> ids;
      for (const auto& row : keys.rows) ids << row.item;
      constexpr quint8 read = lw::MessageListIds::read,
                       negative = lw::MessageListIds::negativeScore;
      EXPECT_EQ(ids, (QList<qint64>{1, 2, 4, 5})) << threaded;
      // The flags stand in the order of the ids: message 1 none, 2 negative, 4 read, 5 both.
      EXPECT_EQ(keys.flags, (QList<quint8>{0, negative, read, quint8(read | negative)}))
          << threaded;
      // The hidden message 3 is unread and is reported apart, so a reader can still account for
      // it.
      EXPECT_EQ(keys.hiddenUnread, QList<qint64>{3}) << threaded;
    }
    lw::testing::runTask(db.worker().close());
  }
}

// From 49 on the starred messages are indexed with their read flags, times and scores, so that a
// view of them reads its keys from the index alone. The upgrade indexes the starred messages the
// file held: the view's unread keys come in date order from that index, a hidden score set apart.
TEST(UpgradeSteps, TheUpgradeTo49IndexesTheStarredMessagesTheFileHeldWithTheirKeys) {
  struct Row {
    qint64 group;
    qint64 arrival;
    bool starred;
    bool read;
    qint64 score;
  };
  // Ids 1 to 6: two groups of the server, one message not starred, one read, one hidden.
  const Row rows[] = {{1, 5, true, false, 0}, {2, 2, true, false, 0},    {1, 3, false, false, 0},
                      {1, 1, true, true, 0},  {2, 4, true, false, -150}, {1, 6, true, false, -5}};
  for (const int from : {40, 48}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [&rows](SqlConnection& c) {
      server(c, "f", "ftn");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'R50.SYSOP', 'echo')");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'SU.GENERAL', 'echo')");
      for (const Row& r : rows)
        c.execute(
            "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
            "written_at, score, is_read, is_starred) VALUES (?, 'A', 'B', 'S', ?, 'secure', NULL, "
            "?, ?, ?)",
            {r.group, 1700000000000 + 1000 * r.arrival, r.score, qint64(r.read),
             qint64(r.starred)});
    });
    lw::LarkwingDatabase db(path);
    lw::testing::runTask(db.worker().run([](SqlConnection& c) {
      EXPECT_EQ(lw::storedSchemaVersion(c), 52);
      // The index covers the starred messages of both groups. Message 4 is read and message 3 has
      // no star, which leaves 1, 2, 5 and 6.
      EXPECT_EQ(c.selectOne("SELECT group_concat(id) FROM (SELECT id FROM messages INDEXED BY "
                            "idx_messages_starred_keys WHERE group_id IN (1, 2) AND is_read = 0 "
                            "AND is_starred = 1 ORDER BY id)")
                    ->at(0)
                    .toText(),
                "1,2,5,6");
    }));
    lw::DriftMessageRepository repo(db);
    lw::ListKeysSpec spec;
    // The list takes the starred messages of server 1 over both its groups, by date and unread
    // only.
    spec.list = {lw::MessageListScope::starred(1), lw::MessageOrder::byDate, false, true};
    spec.hiddenScore = -100;
    const lw::MessageListKeys keys = lw::testing::runTask(lw::firstValue(repo.watchListKeys(spec)));
    // By date the unread ones are 2 (2 s), 5 (4 s), 1 (5 s) and 6 (6 s); message 5 is taken out
    // for its score of -150.
    EXPECT_EQ(keys.list.ids, (QList<qint64>{2, 1, 6}));
    EXPECT_EQ(keys.list.flags, (QList<quint8>{0, 0, lw::MessageListIds::negativeScore}));
    // The unread number includes the hidden message: three listed and one hidden. It has to be
    // taken off with the help of hiddenUnread if only visible ones are wanted.
    EXPECT_EQ(keys.list.unread, 4);
    EXPECT_EQ(keys.hiddenUnread, QList<qint64>{5});
    lw::testing::runTask(db.worker().close());
  }
}

TEST(UpgradeSteps, TheUpgradeTo50IndexesTheStarredMessagesTheFileHeldWithTheirThreads) {
  struct Row {
    qint64 group;
    const char* serial;
    const char* replySerial;
    const char* writtenAt;
    bool starred;
    bool read;
  };
  // Ids 1 to 6 over two groups of the server: a reply written before its parent, a reply to a
  // message not starred (its thread hangs apart), a read one, a reply whose parent is unknown.
  const Row rows[] = {{1, "a1", nullptr, "2024-03-01T10:00:00", true, false},
                      {2, "a2", "a1", "2024-03-01T09:00:00", true, false},
                      {1, "a3", nullptr, "2024-03-02T10:00:00", false, false},
                      {1, "a4", "a3", "2024-03-03T10:00:00", true, false},
                      {2, "a5", "a1", "2024-03-04T10:00:00", true, true},
                      {1, "a6", "gone", nullptr, true, false}};
  for (const int from : {40, 49}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [&rows](SqlConnection& c) {
      server(c, "f", "ftn");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'R50.SYSOP', 'echo')");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'SU.GENERAL', 'echo')");
      const auto text = [](const char* t) {
        return t ? SqlValue(QString::fromUtf8(t)) : SqlValue();
      };
      for (const Row& r : rows)
        c.execute(
            "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
            "msgid_origin, msgid_serial, reply_origin, reply_serial, nntp_references, written_at, "
            "is_read, is_starred) VALUES (?, 'A', 'B', 'S', 1700000000000, 'secure', '2:5020/1', "
            "?, ?, ?, '[]', ?, ?, ?)",
            {r.group, text(r.serial),
             r.replySerial ? SqlValue(QStringLiteral("2:5020/1")) : SqlValue(), text(r.replySerial),
             text(r.writtenAt), qint64(r.read), qint64(r.starred)});
    });
    lw::LarkwingDatabase db(path);
    lw::testing::runTask(db.worker().run([](SqlConnection& c) {
      EXPECT_EQ(lw::storedSchemaVersion(c), 52);
      EXPECT_EQ(c.selectOne("PRAGMA integrity_check")->at(0).toText(), "ok");
      // Read through the index by name: messages 3 (no star) and 5 (read) are left out.
      EXPECT_EQ(c.selectOne("SELECT group_concat(id) FROM (SELECT id FROM messages INDEXED BY "
                            "idx_messages_starred_threads WHERE group_id IN (1, 2) AND is_read = 0 "
                            "AND is_starred = 1 ORDER BY id)")
                    ->at(0)
                    .toText(),
                "1,2,4,6");
    }));
    lw::DriftMessageRepository repo(db);
    for (const bool unreadOnly : {false, true}) {
      lw::ListKeysSpec spec;
      spec.list = {lw::MessageListScope::starred(1), lw::MessageOrder::byDate, false, unreadOnly};
      spec.threaded = true;
      // The keys from the index are measured against threads built from the whole starred
      // messages, once with the read one and once without. Rows, depths and orphan marks must
      // agree.
      const lw::MessageListKeys keys =
          lw::testing::runTask(lw::firstValue(repo.watchListKeys(spec)));
      const QList<lw::MessageSummary> listed = lw::testing::runTask(
          lw::firstValue(repo.watchStarred(1, lw::MessageOrder::byDate, false, unreadOnly)));
      QList<lw::ThreadRow<qint64>> want;
      for (const auto& row : lw::flattenMessageThreads(listed, false, false))
        want.append({row.item.id(), row.depth, row.orphan});
      EXPECT_EQ(keys.threadRows, want) << unreadOnly;
      QList<qint64> ids;
      for (const auto& row : want) ids << row.item;
      // The plain list of ids must follow the thread rows, so that a position in one is the same
      // position in the other.
      EXPECT_EQ(keys.list.ids, ids) << unreadOnly;
    }
    lw::testing::runTask(db.worker().close());
  }
}

TEST(UpgradeSteps, TheUpgradeTo51IndexesTheMessagesByRecipientTheFileHeldWithTheirKeys) {
  struct Row {
    qint64 group;
    const char* to;
    qint64 arrival;
    bool read;
    qint64 score;
  };
  // Ids 1 to 6: two echo groups, a netmail one (3), another recipient, one read, one hidden.
  const Row rows[] = {{1, "Jane Doe", 5, false, 0},    {2, "jane doe", 2, false, 0},
                      {3, "Jane Doe", 3, false, 0},    {1, "John", 1, false, 0},
                      {2, "Jane Doe", 4, false, -150}, {1, "Jane Doe", 6, true, -5}};
  for (const int from : {48, 49}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [&rows](SqlConnection& c) {
      server(c, "f", "ftn");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'R50.SYSOP', 'echo')");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'SU.GENERAL', 'echo')");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'Netmail', 'netmail')");
      for (const Row& r : rows)
        c.execute(
            "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
            "written_at, score, is_read) VALUES (?, 'A', ?, 'S', ?, 'secure', NULL, ?, ?)",
            {r.group, QString::fromLatin1(r.to), 1700000000000 + 1000 * r.arrival, r.score,
             qint64(r.read)});
    });
    lw::LarkwingDatabase db(path);
    lw::testing::runTask(db.worker().run([](SqlConnection& c) {
      EXPECT_EQ(lw::storedSchemaVersion(c), 52);
      // The name is asked for in capitals, a spelling that no row has, so the rows are found only
      // if the index folds case. The index itself does not hide message 5 for its score.
      EXPECT_EQ(c.selectOne("SELECT group_concat(id) FROM (SELECT id FROM messages INDEXED BY "
                            "idx_messages_personal_keys WHERE to_name = 'JANE DOE' AND group_id "
                            "IN (1, 2) AND is_read = 0 ORDER BY id)")
                    ->at(0)
                    .toText(),
                "1,2,5");
    }));
    lw::DriftMessageRepository repo(db);
    lw::ListKeysSpec spec;
    // The view takes the echo groups of the server only: message 3 is addressed to the same name
    // but is in the netmail group, and does not appear.
    spec.list = {lw::MessageListScope::personal(1, QStringLiteral("Jane Doe")),
                 lw::MessageOrder::byDate, false, false};
    spec.hiddenScore = -100;
    const lw::MessageListKeys keys = lw::testing::runTask(lw::firstValue(repo.watchListKeys(spec)));
    // In date order these are message 2 (2 s), 1 (5 s) and 6 (6 s). Message 6 is read and has the
    // score -5, hence both flags; message 5 is hidden at -150.
    EXPECT_EQ(keys.list.ids, (QList<qint64>{2, 1, 6}));
    EXPECT_EQ(keys.list.flags,
              (QList<quint8>{
                  0, 0, quint8(lw::MessageListIds::read | lw::MessageListIds::negativeScore)}));
    // Messages 1, 2 and the hidden 5; the read message 6 does not count.
    EXPECT_EQ(keys.list.unread, 3);
    EXPECT_EQ(keys.hiddenUnread, QList<qint64>{5});
    lw::testing::runTask(db.worker().close());
  }
}

TEST(UpgradeSteps, TheUpgradeTo52IndexesTheMessagesBySenderNameTheFileHeld) {
  // Ids 1 to 6 in two groups: names that fold alike but are stored apart, one in both groups.
  const std::pair<qint64, const char*> rows[] = {{1, "Bob"}, {1, "BOB"},  {2, "Bob"},
                                                 {1, "Ann"}, {1, "bob "}, {1, "Ann"}};
  for (const int from : {50, 51}) {
    SCOPED_TRACE(from);
    QTemporaryDir dir;
    const QString path = oldFile(dir, from, [&rows](SqlConnection& c) {
      server(c, "f", "ftn");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'R50.SYSOP', 'echo')");
      c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'SU.GENERAL', 'echo')");
      for (const auto& [group, name] : rows)
        c.execute(
            "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security) "
            "VALUES (?, ?, 'All', 'S', 1700000000000, 'secure')",
            {group, QString::fromLatin1(name)});
    });
    lw::LarkwingDatabase db(path);
    lw::testing::runTask(db.worker().run([](SqlConnection& c) {
      EXPECT_EQ(lw::storedSchemaVersion(c), 52);
      // The distinct names come sorted by byte value, so the capitals of "BOB" stand before "Bob".
      // With a collation that folds case the two would fall together, and the exact spelling of
      // one would be lost.
      EXPECT_EQ(c.selectOne("SELECT group_concat(from_name, ',') FROM (SELECT DISTINCT from_name "
                            "FROM messages INDEXED BY idx_messages_group_from_name WHERE "
                            "group_id = 1 ORDER BY from_name)")
                    ->at(0)
                    .toText(),
                "Ann,BOB,Bob,bob ");
    }));
    // A reader judging each stored name once finds the rows of the names it blocks.
    lw::DriftMessageRepository repo(db);
    lw::RowKeysSpec spec;
    spec.groupId = 1;
    // The filter blocks by a function of the name that accepts one exact spelling, so the result
    // shows whether the spellings were judged apart.
    spec.blocked = lw::SenderFilter{
        {}, {}, [](const lw::MessageAddressee& sender) { return sender.name() == u"BOB"; }, true};
    const lw::MessageRowKeys keys = lw::testing::runTask(lw::firstValue(repo.watchRowKeys(spec)));
    QList<qint64> ids;
    for (const auto& row : keys.rows) ids << row.item;
    // The messages have the same arrival time and their order is not the point here, so the ids
    // are sorted before they are compared. Message 2, from "BOB", is the one missing; message 3 is
    // in the other group.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<qint64>{1, 4, 5, 6}));
    lw::testing::runTask(db.worker().close());
  }
}
