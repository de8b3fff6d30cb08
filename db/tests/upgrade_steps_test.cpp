// The real upgrade steps over files of every older version, and the rules of single steps.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sqlite3.h>

#include "db/larkwing_database.h"
#include "db/migrations/migration_driver.h"
#include "db/migrations/migration_steps.h"
#include "db/migrations/schema_versions.h"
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
  const auto info = c.selectOne("SELECT type FROM pragma_table_info(?) WHERE name = ?",
                                {table, column});
  const QString type = info->at(0).toText();
  const auto sql = c.selectOne("SELECT sql FROM sqlite_master WHERE name = ?", {table})->at(0).toText();
  if (column == "is_default") return qint64(0);  // at most one default template
  if (type == "INTEGER") {
    if (sql.contains(QString("CHECK (%1 IN (0, 1))").arg(column)) ||
        sql.contains(QString("CHECK (\"%1\" IN (0, 1))").arg(column)))
      return qint64(i % 2);
    return qint64(i);
  }
  if (type == "BLOB") return QByteArray("blob") + QByteArray::number(i);
  if (column == "identity_json") return QString("{\"primary\":\"2:5020/%1\"}").arg(i);
  if (column.endsWith("_json")) return QString("{\"v%1\":%1}").arg(i);
  if (column == "default_charset") return QString("UTF-8");
  return QString("%1w%2").arg(column).arg(i);
}

struct Seeded {
  QString table;
  QStringList columns;
  QList<QStringList> rows;  // the column values as text, in `columns` order
};

QString asText(const SqlValue& v) {
  if (v.isNull()) return "NULL";
  if (v.isBlob()) return "x" + QString::fromLatin1(v.toBlob().toHex());
  if (v.isInteger()) return "i" + QString::number(v.toInteger());
  if (v.isReal()) return "r" + QString::number(v.toReal());
  return "t" + v.toText();
}

QList<QStringList> projected(SqlConnection& c, const QString& table, const QStringList& columns) {
  QStringList quoted;
  for (const QString& n : columns) quoted << lw::quoteIdentifier(n);
  QList<QStringList> out;
  for (const auto& row : c.select("SELECT " + quoted.join(", ") + " FROM " + lw::quoteIdentifier(table))) {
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
    const bool autoId = c.selectOne("SELECT 1 FROM sqlite_master WHERE name = ? AND sql LIKE "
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
    c.execute("DELETE FROM " + lw::quoteIdentifier(table) + " WHERE rowid = (SELECT MAX(rowid) FROM " +
              lw::quoteIdentifier(table) + ")");
    seeded << Seeded{table, columns, projected(c, table, columns)};
  }
  return seeded;
}

QMap<QString, qint64> sequences(SqlConnection& c) {
  QMap<QString, qint64> out;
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
    const qsizetype open = sql.indexOf('('), close = sql.lastIndexOf(')');
    QStringList parts;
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
    parts << part.simplified();
    parts.sort();
    out << row.at(0).toText() + ": " + parts.join(" | ");
  }
  return out.join("\n");
}

QString statements(SqlConnection& c) {
  QStringList out;
  for (const auto& row : c.select("SELECT type, name, sql FROM sqlite_master WHERE type IN "
                                  "('index', 'trigger') OR name = 'messages_fts' ORDER BY name"))
    out << row.at(0).toText() + " " + row.at(1).toText() + " " +
               (row.at(2).isNull() ? QString() : lw::testing::normalisedSql(row.at(2).toText()));
  return out.join("\n");
}

void openAndClose(const QString& path) {
  lw::LarkwingDatabase db(path);
  lw::testing::runTask(db.worker().run([](SqlConnection& c) { return c.select("SELECT 1"); }));
  lw::testing::runTask(db.worker().close());
}

// Upgrades on a connection whose fido_search_text counts its calls.
int upgradeCountingSearchCalls(const QString& path) {
  SqlConnection c(path);
  lw::setupLarkwingConnection(c);
  int calls = 0;
  c.registerScalarFunction("fido_search_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                           [&calls](const QList<SqlValue>& args) -> SqlValue {
                             ++calls;
                             return lw::searchTextSqlValue(args.at(0));
                           });
  lw::migrateLarkwingDatabase(c, lw::upgradeLarkwingSchema, false);
  return calls;
}

}  // namespace upgrade_steps_test_detail

using namespace upgrade_steps_test_detail;

class EveryStartVersion : public ::testing::TestWithParam<std::tuple<int, ColumnOrder>> {};

TEST_P(EveryStartVersion, UpgradesToTheCreatedSchemaKeepingEveryRow) {
  const auto [from, order] = GetParam();
  QTemporaryDir dir;
  const QString fresh = dir.filePath("fresh.db");
  openAndClose(fresh);
  QString freshSchema, freshStatements;
  {
    SqlConnection c(fresh);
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
    seeded = seedEveryTable(c);
    sequencesBefore = sequences(c);
  }
  openAndClose(path);
  QString afterOpen;
  {
    SqlConnection c(path);
    lw::setupLarkwingConnection(c);
    EXPECT_EQ(lw::storedSchemaVersion(c), 36);
    EXPECT_EQ(lw::testing::describeSchema(c, true), freshSchema);
    EXPECT_EQ(statements(c) + "\n" + tableDefinitions(c), freshStatements);
    EXPECT_EQ(c.selectOne("PRAGMA integrity_check")->at(0).toText(), "ok");
    c.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 0)");
    for (const Seeded& s : seeded) {
      QStringList kept;
      for (const QString& n : s.columns) {
        if (!fileColumns(c, s.table).contains(n)) continue;  // a step dropped it
        if (s.table == "dupe_keys" && n == "created_at" && from < 11) continue;  // set at 11
        if (s.table == "sync_states" && n == "transport_json" && from < 2) continue;  // marks in
        kept << n;
      }
      const QList<QStringList> now = projected(c, s.table, kept);
      for (const QStringList& row : s.rows) {
        QStringList expected;
        for (const QString& n : kept) expected << row.at(s.columns.indexOf(n));
        EXPECT_TRUE(now.contains(expected)) << s.table.toStdString() << " lost "
                                            << expected.join("|").toStdString();
      }
    }
    const auto sequencesAfter = sequences(c);
    for (auto it = sequencesBefore.begin(); it != sequencesBefore.end(); ++it)
      EXPECT_GE(sequencesAfter.value(it.key()), it.value()) << it.key().toStdString();
    for (const char* word : {"subjectw1", "body_textw2"})
      EXPECT_TRUE(c.selectOne("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?",
                              {QString(word)}))
          << word;
    afterOpen = lw::testing::describeSchema(c) + lw::testing::dumpRows(c);
  }
  openAndClose(path);
  SqlConnection c(path);
  EXPECT_EQ(lw::testing::describeSchema(c) + lw::testing::dumpRows(c), afterOpen);
}

INSTANTIATE_TEST_SUITE_P(UpgradeSteps, EveryStartVersion,
                         ::testing::Combine(::testing::Range(1, 36),
                                            ::testing::Values(ColumnOrder::snapshot,
                                                              ColumnOrder::upgraded)));
