#include "db/migrations/migration_driver.h"

#include "core/runtime/errors.h"
#include "db/sql_connection.h"
#include "db/table.h"

namespace lw {

namespace {
namespace migration_driver_detail {

bool pragmaOn(SqlConnection& c, const QString& pragma) {
  const auto row = c.selectOne(QStringLiteral("PRAGMA ") + pragma);
  return row && row->at(0).isInteger() && row->at(0).toInteger() != 0;
}

bool hasSequenceTable(SqlConnection& c) {
  return c
      .selectOne(QStringLiteral(
          "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'"))
      .has_value();
}

std::optional<qint64> sequenceOf(SqlConnection& c, const QString& table) {
  if (!hasSequenceTable(c)) return std::nullopt;
  const auto row =
      c.selectOne(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), {table});
  if (!row || !row->at(0).isInteger()) return std::nullopt;
  return row->at(0).toInteger();
}

// The table's row in sqlite_sequence ends at least at `seq`.
void restoreSequence(SqlConnection& c, const QString& table, qint64 seq) {
  const qint64 changed = c.execute(
      QStringLiteral("UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?"), {seq, table});
  if (changed == 0)
    c.execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"),
              {table, seq});
}

QString quotedNames(const QStringList& names) {
  QStringList quoted;
  for (const QString& n : names) quoted << quoteIdentifier(n);
  return quoted.join(QStringLiteral(", "));
}

}  // namespace migration_driver_detail
}  // namespace

using namespace migration_driver_detail;

// ---- schema operations ---------------------------------------------------------------------------

void MigrationDatabase::createTable(const SnapshotTable& table) {
  _connection.executeScript(table.createSql());
}

void MigrationDatabase::addColumn(const SnapshotTable& table, const SnapshotColumn& column) {
  _connection.executeScript(table.addColumnSql(column));
}

void MigrationDatabase::addColumn(const SnapshotTable& table, QStringView columnName) {
  addColumn(table, table.column(columnName));
}

void MigrationDatabase::createIndex(const SnapshotIndex& index) {
  _connection.executeScript(index.sql());
}

void MigrationDatabase::createTrigger(const QString& sql) {
  _connection.executeScript(sql);
}

qint64 MigrationDatabase::statement(const QString& sql, const SqlParams& params) {
  return _connection.execute(sql, params);
}

QList<SqlRow> MigrationDatabase::query(const QString& sql, const SqlParams& params) {
  return _connection.select(sql, params);
}

// schema_rebuild: a table whose change ALTER TABLE cannot make (a key, a collation, a dropped
// column) is made again. A new table in the target shape takes the rows, copied by column name;
// the old one is dropped and the new one renamed; the old table's indexes and triggers are
// created again from their stored statements. The rename runs with SQLite's legacy rename
// behaviour so that it does not try to rewrite (and fail on) views naming the dropped table.
// Copying rows with their ids leaves sqlite_sequence at the highest id copied; ids of rows deleted
// before the upgrade would come back, so the old high-water mark is put back as well.
void MigrationDatabase::rebuildTable(const SnapshotTable& table, const QStringList& newColumns) {
  if (table.isVirtual())
    throw ArgumentError(QStringLiteral("The virtual table %1 cannot be rebuilt").arg(table.name()));
  if (newColumns.size() >= table.columns().size())
    throw ArgumentError(QStringLiteral("A rebuild of %1 must keep a column").arg(table.name()));
  for (const QString& name : newColumns) {
    const SnapshotColumn& c = table.column(name);
    if (!c.isNullable() && !c.defaultSql())
      throw ArgumentError(
          QStringLiteral("The new column %1 of %2 has no default").arg(name, table.name()));
  }
  SqlConnection& c = _connection;
  const QString name = table.name();
  const QString temporary = name + QStringLiteral("__rebuild");

  const bool foreignKeys = pragmaOn(c, QStringLiteral("foreign_keys"));
  const bool legacyAlter = pragmaOn(c, QStringLiteral("legacy_alter_table"));
  if (foreignKeys) c.executeScript(QStringLiteral("PRAGMA foreign_keys = OFF;"));

  auto rebuild = [&] {
    QStringList statements;
    for (const SqlRow& row :
         c.select(QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN "
                                 "('index', 'trigger', 'view') AND sql IS NOT NULL ORDER BY rowid"),
                  {name}))
      statements << row.at(0).toText();
    const std::optional<qint64> sequence = sequenceOf(c, name);

    c.executeScript(QStringLiteral("DROP TABLE IF EXISTS ") + quoteIdentifier(temporary));
    c.executeScript(table.createSql(temporary));
    QStringList copied;
    for (const SnapshotColumn* column : table.columns())
      if (!newColumns.contains(column->name())) copied << column->name();
    // The source columns are qualified: SQLite reads an unqualified double-quoted name that
    // matches no column as a text literal, which would copy the name into every row.
    QStringList sources;
    for (const QString& column : copied)
      sources << quoteIdentifier(name) + u'.' + quoteIdentifier(column);
    c.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                  .arg(quoteIdentifier(temporary), quotedNames(copied),
                       sources.join(QStringLiteral(", ")), quoteIdentifier(name)));
    c.executeScript(QStringLiteral("DROP TABLE ") + quoteIdentifier(name));

    QStringList droppedViews;
    // Switched back off however the rest ends: it belongs to the connection, not the transaction.
    struct LegacyRename {
      SqlConnection& c;
      bool on = false;
      ~LegacyRename() {
        if (!on) return;
        try {
          c.executeScript(QStringLiteral("PRAGMA legacy_alter_table = OFF;"));
        } catch (...) {}
      }
    } legacyRename{c};
    if (!legacyAlter) {
      try {
        c.executeScript(QStringLiteral("PRAGMA legacy_alter_table = ON;"));
        legacyRename.on = true;
      } catch (const SqliteError&) {
        for (const SqlRow& row : c.select(QStringLiteral(
                 "SELECT name, sql FROM sqlite_master WHERE type = 'view' ORDER BY rowid"))) {
          const QString view = row.at(0).toText();
          if (!statements.contains(row.at(1).toText())) droppedViews << row.at(1).toText();
          c.executeScript(QStringLiteral("DROP VIEW ") + quoteIdentifier(view));
        }
      }
    }
    c.executeScript(QStringLiteral("ALTER TABLE ") + quoteIdentifier(temporary) +
                    QStringLiteral(" RENAME TO ") + quoteIdentifier(name));
    if (legacyRename.on) {
      c.executeScript(QStringLiteral("PRAGMA legacy_alter_table = OFF;"));
      legacyRename.on = false;
    }

    for (const QString& sql : statements) c.executeScript(sql);
    for (const QString& sql : droppedViews) c.executeScript(sql);
    if (sequence && table.hasAutoIncrement()) restoreSequence(c, name, *sequence);
  };
  try {
    c.transaction(rebuild);
  } catch (...) {
    if (foreignKeys) {
      try {
        c.executeScript(QStringLiteral("PRAGMA foreign_keys = ON;"));
      } catch (...) {}
    }
    throw;
  }
  if (foreignKeys) c.executeScript(QStringLiteral("PRAGMA foreign_keys = ON;"));
}

// ---- steps and driver ----------------------------------------------------------------------------

MigrationSteps::MigrationSteps(QList<MigrationStep> steps) : _steps(std::move(steps)) {
  const int expected = SchemaSnapshot::lastVersion - 1;
  if (_steps.size() != expected)
    throw ArgumentError(QStringLiteral("Expected %1 migration steps, got %2")
                            .arg(QString::number(expected), QString::number(_steps.size())));
}

int MigrationSteps::runFrom(int v, MigrationDatabase& db) const {
  if (v < 1 || v >= SchemaSnapshot::lastVersion)
    throw ArgumentError(QStringLiteral("Unknown migration from ") + QString::number(v));
  const SchemaSnapshot target(v + 1);
  _steps.at(v - 1)(db, target);
  return v + 1;
}

int storedSchemaVersion(SqlConnection& connection) {
  const auto row = connection.selectOne(QStringLiteral("PRAGMA user_version"));
  return row ? int(row->at(0).toInteger()) : 0;
}

void writeStoredSchemaVersion(SqlConnection& connection, int version) {
  connection.executeScript(QStringLiteral("PRAGMA user_version = %1;").arg(version));
}

void upgradeSchema(SqlConnection& connection, int from, int to, const MigrationSteps& steps) {
  auto run = [&] {
    if (to < from)
      throw StateError(
          QStringLiteral("Cannot migrate the schema from version %1 to version %2: migration "
                         "steps can only upgrade")
              .arg(QString::number(from), QString::number(to)));
    UpgradeRun upgrade;
    MigrationDatabase db(connection, upgrade);
    for (int v = from; v < to;) {
      const int next = steps.runFrom(v, db);
      writeStoredSchemaVersion(connection, next);
      v = next;
    }
  };
  // Inside the caller's transaction, a savepoint: a failed upgrade leaves that as it was.
  connection.transaction(run);
}

SchemaUpgrade stepByStep(MigrationSteps steps) {
  return [steps = std::move(steps)](SqlConnection& connection, int from, int to) {
    upgradeSchema(connection, from, to, steps);
  };
}

}  // namespace lw
