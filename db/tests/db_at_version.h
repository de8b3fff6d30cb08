// Test fixture: a database file as an installation of an older version left it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace lw {
class SnapshotColumn;
class SnapshotTable;
class SqlConnection;
}  // namespace lw

namespace lw::testing {

// Where the columns of a table stand in the file.
enum class ColumnOrder {
  snapshot,  // as the version's snapshot orders them (a file created at that version)
  upgraded,  // as a file upgraded step by step has them: added columns at the end until a step
             // rebuilds the table
};

// Creates the file at `path` (which must not hold a schema yet) with the whole schema of
// `version` (1 to 42): its tables, the full-text triggers from version 20 to 40 (the body trigger
// before 39 without its batch condition), the count triggers from 38 on, the full-text settings
// of 39 and 40, the full-text queue's triggers from 41 on, its indexes, and the stored version. Version 1 is the version-2 schema without the
// spool table and its index and with the older sync_states (server_id, last_sync_at,
// last_sync_ok, transport_json, articles_json).
void makeDbAtVersion(const QString& path, int version, ColumnOrder order = ColumnOrder::snapshot);
void makeDbAtVersion(SqlConnection& connection, int version,
                     ColumnOrder order = ColumnOrder::snapshot);

// The columns of `table` as a file of `version` (2 to 42) holds them in `order`.
QList<const SnapshotColumn*> columnsAtVersion(const QString& table, int version, ColumnOrder order);

// Whether a step from the shape `before` to `after` must rebuild the table (a column's definition
// changes, a column goes, or the table constraints change) rather than add columns.
bool needsRebuild(const lw::SnapshotTable& before, const lw::SnapshotTable& after);

// The creation statements of the two full-text triggers of the main file, as versions 39 and 40
// have them.
QStringList ftsTriggers();
// The creation statements of the three triggers that fill full_text_changes (version 41 on).
QStringList fullTextChangeTriggers();
// The creation statements of the triggers that keep group_message_counts now: the delete and
// update triggers (versions 38 to 43 also have an insert trigger).
QStringList countTriggers();
// The counts' insert trigger on messages of versions 38 to 43.
QString countsInsertTriggerBefore44();

// SQL with its quotes and a final ";" left out and key clauses written alike ("UNIQUE(",
// "PRIMARY KEY("): the
// snapshots write CHECK and key clauses without quotes, database creation with them.
QString normalisedSql(QString sql);

// The schema of an open file as text: every table, index, trigger and view with its columns
// (name, type, not-null, default, key position) in file order, sorted by name.
// With `columnsSorted` the columns of each table are listed by name instead.
QString describeSchema(SqlConnection& connection, bool columnsSorted = false);
// Every row of every ordinary table (and sqlite_sequence), as text, sorted by table name.
QString dumpRows(SqlConnection& connection);

}  // namespace lw::testing
