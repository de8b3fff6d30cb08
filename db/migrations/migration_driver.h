// Upgrading an older database file: the step table, the driver that runs the steps from the
// stored version to the current one in one transaction, and the schema operations the steps use.
//
// Every step raises the file by exactly one version and takes its tables, columns and indexes from
// the snapshot of its own target version. The driver writes the stored version (SQLite's user
// version) after each step; all of it becomes visible at the commit. When anything fails, the
// transaction is rolled back, so the file keeps its stored version, schema and rows.
//
// Everything here runs on the connection's own thread, inside the upgrade transaction.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "db/migrations/schema_versions.h"
#include "db/sql_value.h"

namespace lw {

class SqlConnection;

// One call of the upgrade: what its steps share besides the database.
struct UpgradeRun {
  bool ftsRebuilt = false;  // the full-text index has been refilled in this run
};

// The database as a step sees it.
class MigrationDatabase {
 public:
  MigrationDatabase(SqlConnection& connection, UpgradeRun& run)
      : _connection(connection), _run(run) {}

  SqlConnection& connection() { return _connection; }
  UpgradeRun& run() { return _run; }

  void createTable(const SnapshotTable& table);
  void addColumn(const SnapshotTable& table, const SnapshotColumn& column);
  void addColumn(const SnapshotTable& table, QStringView columnName);
  void createIndex(const SnapshotIndex& index);
  void createTrigger(const QString& sql);
  // Rebuilds `table` in the snapshot's shape: copies every column by name except `newColumns`,
  // which take their defaults, drops the columns the shape lacks, and puts back the table's
  // indexes and triggers and its AUTOINCREMENT high-water mark. See schema_rebuild in the source.
  void rebuildTable(const SnapshotTable& table, const QStringList& newColumns = {});
  qint64 statement(const QString& sql, const SqlParams& params = {});
  QList<SqlRow> query(const QString& sql, const SqlParams& params = {});

 private:
  SqlConnection& _connection;
  UpgradeRun& _run;
};

// The step to version N (N from 2 to 52); it is handed the snapshot of version N.
using MigrationStep = std::function<void(MigrationDatabase& db, const SchemaSnapshot& target)>;

// The steps to versions 2 to 52, in order (exactly 51).
class MigrationSteps {
 public:
  // Fails with an ArgumentError unless there are 44 steps.
  explicit MigrationSteps(QList<MigrationStep> steps);

  // The step table: runs the step to v + 1 with the snapshot of v + 1 and yields v + 1. For v
  // outside 1..35 it fails with the ArgumentError "Unknown migration from <v>".
  int runFrom(int v, MigrationDatabase& db) const;

 private:
  QList<MigrationStep> _steps;
};

// The upgrade body that database opening calls for a file at an older version: (connection,
// from, to). It runs in a transaction of its own, or inside a savepoint when the caller already
// has a transaction open. `to` below `from` fails with a StateError naming both versions.
using SchemaUpgrade = std::function<void(SqlConnection& connection, int from, int to)>;

SchemaUpgrade stepByStep(MigrationSteps steps);
void upgradeSchema(SqlConnection& connection, int from, int to, const MigrationSteps& steps);

// SQLite's user version of the file.
int storedSchemaVersion(SqlConnection& connection);
void writeStoredSchemaVersion(SqlConnection& connection, int version);

}  // namespace lw
