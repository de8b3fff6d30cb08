/*
 * Builds a database with the schema of a chosen version and turns an open database's schema and
 * rows into text that can be compared. makeDbAtVersion takes tables and indexes from
 * SchemaSnapshot and asks columnsAtVersion for the column order, which replays the steps between
 * versions and lets needsRebuild tell which of them reset that order. The triggers of the change
 * queue and of the counts are read from the current schema, while wordings that only older
 * versions had are kept here as constants. A trigger changed in the current schema therefore
 * changes the older databases too, unless its old text is added here and chosen by version.
 */
#include "db/tests/db_at_version.h"

#include <algorithm>
#include <sqlite3.h>

#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "db/migrations/schema_versions.h"
#include "db/sql_connection.h"
#include "db/table.h"

namespace lw::testing {

namespace {
// A prefix that matches nothing gives an empty list and no error, so renaming the triggers in the
// schema would leave the built databases without them.
QStringList triggersNamed(const QString& prefix) {
  QStringList out;
  for (const SchemaEntity& e : LarkwingDatabase::allSchemaEntities())
    if (e.kind == SchemaEntityKind::trigger && e.name.startsWith(prefix)) out << e.createSql;
  return out;
}
}  // namespace

// The index row takes the message's id as its rowid, which is how the delete trigger finds it
// again. The insert trigger reads the message by id, so a body stored before its message indexes
// nothing. COALESCE ends in '' because joining NULL with || gives NULL and would lose the name
// too: the name 'Ann' with both other columns NULL gives 'Ann '.
QStringList ftsTriggers() {
  return {QStringLiteral(
              "CREATE TRIGGER messages_fts_after_body_insert AFTER INSERT ON message_bodies WHEN "
              "fido_fts_deferred() = 0 BEGIN INSERT INTO messages_fts (\"rowid\", subject, "
              "sender, recipient, body) SELECT m.id, fido_search_text(m.subject), "
              "fido_search_text(m.from_name || ' ' || COALESCE(m.from_ftn, m.from_raw, '')), "
              "fido_search_text(m.to_name || ' ' || COALESCE(m.to_ftn, m.to_raw, '')), "
              "fido_search_text(new.body_text) FROM messages AS m WHERE m.id = "
              "new.message_id;END"),
          QStringLiteral(
              "CREATE TRIGGER messages_fts_after_delete AFTER DELETE ON messages BEGIN DELETE FROM "
              "messages_fts WHERE \"rowid\" = old.id;END")};
}

QStringList fullTextChangeTriggers() {
  return triggersNamed(QStringLiteral("full_text_changes_"));
}

QStringList countTriggers() {
  return triggersNamed(QStringLiteral("group_message_counts_"));
}

namespace {
namespace db_at_version_detail {

const char* const kVersion1SyncStates =
    "CREATE TABLE IF NOT EXISTS \"sync_states\" (\"server_id\" INTEGER NOT NULL, "
    "\"last_sync_at\" INTEGER NULL, \"last_sync_ok\" INTEGER NULL CHECK (last_sync_ok IN (0, 1)), "
    "\"transport_json\" TEXT NOT NULL DEFAULT '{}', \"articles_json\" TEXT NULL, "
    "PRIMARY KEY(server_id));";

// The body trigger up to version 38, which indexed every body it saw.
const char* const kBodyTriggerBefore39 =
    "CREATE TRIGGER messages_fts_after_body_insert AFTER INSERT ON message_bodies BEGIN INSERT "
    "INTO messages_fts (\"rowid\", subject, sender, recipient, body) SELECT m.id, "
    "fido_search_text(m.subject), fido_search_text(m.from_name || ' ' || COALESCE(m.from_ftn, "
    "m.from_raw, '')), fido_search_text(m.to_name || ' ' || COALESCE(m.to_ftn, m.to_raw, '')), "
    "fido_search_text(new.body_text) FROM messages AS m WHERE m.id = new.message_id;END";

// The queue's trigger for a body stored later than its message, versions 41 and 42.
const char* const kLateBodyTriggerBefore43 =
    "CREATE TRIGGER full_text_changes_after_late_body AFTER INSERT ON message_bodies WHEN "
    "fido_late_body(new.message_id) BEGIN INSERT INTO full_text_changes (message_id) VALUES "
    "(new.message_id);END";

// The counts' insert trigger on messages, versions 38 to 43.
const char* const kCountsInsertTriggerBefore44 =
    "CREATE TRIGGER group_message_counts_after_insert AFTER INSERT ON messages BEGIN INSERT INTO "
    "group_message_counts (group_id, total, unread) VALUES (new.group_id, 1, new.is_read = 0) ON "
    "CONFLICT (group_id) DO UPDATE SET total = total + 1, unread = unread + excluded.unread;END";

// The caller passes the columns because their order may differ from the table's own. Constraints
// follow them, as SQLite's grammar demands. A virtual table returns its own statement and ignores
// the list.
QString createSql(const SnapshotTable& table, const QList<const SnapshotColumn*>& columns) {
  if (table.isVirtual()) return table.createSql();
  QStringList parts;
  for (const SnapshotColumn* c : columns) parts << c->sql();
  parts += table.constraints();
  return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoteIdentifier(table.name()) +
         QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QStringLiteral(");");
}

}  // namespace db_at_version_detail
}  // namespace

using namespace db_at_version_detail;

// Columns are compared by address, so this relies on snapshots sharing one object for an unchanged
// column; a second object with the same text counts as a change. Columns found only in `after` are
// not looked at, so a step that just adds some gives false.
bool needsRebuild(const SnapshotTable& before, const SnapshotTable& after) {
  if (before.constraints() != after.constraints()) return true;
  for (const SnapshotColumn* c : before.columns()) {
    if (!after.hasColumn(c->name())) return true;
    if (&after.column(c->name()) != c) return true;
  }
  return false;
}

// Example for the upgraded order: a table that starts as (a, b) and whose next shape is (a, c, b)
// gives a, b, c. If a later step changes b, the table is rebuilt and takes the order of that
// step's snapshot.
QList<const SnapshotColumn*> columnsAtVersion(const QString& table, int version,
                                              ColumnOrder order) {
  const SchemaSnapshot target(version);
  const SnapshotTable& shape = target.table(table);
  if (order == ColumnOrder::snapshot) return shape.columns();
  int v = SchemaSnapshot::firstVersion;
  while (!SchemaSnapshot(v).hasTable(table)) ++v;
  // This pointer, like the column pointers returned, is used after the temporary snapshot is gone,
  // so tables and columns must not belong to a single SchemaSnapshot object.
  const SnapshotTable* current = &SchemaSnapshot(v).table(table);
  QList<const SnapshotColumn*> columns = current->columns();
  for (++v; v <= version; ++v) {
    const SnapshotTable* next = &SchemaSnapshot(v).table(table);
    if (next == current) continue;
    if (needsRebuild(*current, *next)) {
      columns = next->columns();
    } else {
      // Columns already present keep their place; new ones go to the end, in the order the
      // snapshot has them among themselves.
      for (const SnapshotColumn* c : next->columns())
        if (!columns.contains(c)) columns.append(c);
    }
    current = next;
  }
  return columns;
}

// Tables come before the triggers and indexes that name them. The connection must not be in a
// transaction yet, since SQLite refuses a BEGIN inside another.
void makeDbAtVersion(SqlConnection& c, int version, ColumnOrder order) {
  if (version < 1 || version > SchemaSnapshot::lastVersion)
    throw ArgumentError(QStringLiteral("No schema of version %1").arg(version));
  // For version 1 this holds version 2, so the exceptions below test `version` and not the
  // snapshot.
  const SchemaSnapshot snapshot(std::max(version, 2));
  c.executeScript(QStringLiteral("BEGIN"));
  for (const SnapshotTable* t : snapshot.tables()) {
    if (version == 1 && t->name() == u"spool_entries") continue;
    if (version == 1 && t->name() == u"sync_states") {
      c.executeScript(QString::fromUtf8(kVersion1SyncStates));
      continue;
    }
    c.executeScript(createSql(*t, columnsAtVersion(t->name(), snapshot.version(), order)));
  }
  if (snapshot.hasTable(u"messages_fts")) {
    // The body trigger is recognised by its name inside the statement, so a new name must be
    // changed here as well.
    for (const QString& trigger : ftsTriggers())
      c.executeScript(version < 39 && trigger.contains(u"messages_fts_after_body_insert")
                          ? QString::fromUtf8(kBodyTriggerBefore39)
                          : trigger);
  }
  if (version >= 39 && snapshot.hasTable(u"messages_fts")) c.executeScript(fullTextSettingsSql());
  if (snapshot.hasTable(u"full_text_changes")) {
    for (const QString& trigger : fullTextChangeTriggers()) c.executeScript(trigger);
    // This comes on top of the current triggers, so its name must stay out of the current schema:
    // CREATE TRIGGER fails on a name already taken. The same holds for the counts' insert trigger
    // below.
    if (version <= 42) c.executeScript(QString::fromUtf8(kLateBodyTriggerBefore43));
  }
  if (snapshot.hasTable(u"group_message_counts")) {
    for (const QString& trigger : countTriggers()) c.executeScript(trigger);
    if (version <= 43) c.executeScript(countsInsertTriggerBefore44());
  }
  for (const SnapshotIndex* i : snapshot.indexes()) {
    if (version == 1 && i->table() == u"spool_entries") continue;
    c.executeScript(i->sql());
  }
  c.executeScript(QStringLiteral("PRAGMA user_version = %1;").arg(version));
  c.executeScript(QStringLiteral("COMMIT"));
}

QString countsInsertTriggerBefore44() {
  return QString::fromUtf8(db_at_version_detail::kCountsInsertTriggerBefore44);
}

void makeDbAtVersion(const QString& path, int version, ColumnOrder order) {
  SqlConnection c(path);
  makeDbAtVersion(c, version, order);
}

// Example: `CREATE TABLE "t" ("id" INTEGER, PRIMARY KEY ("id"));` becomes `CREATE TABLE t (id
// INTEGER, PRIMARY KEY(id))`. The result is for comparing, not for running, as quotes inside
// string literals go too.
QString normalisedSql(QString sql) {
  sql.remove(u'"');
  sql.replace(QStringLiteral("UNIQUE ("), QStringLiteral("UNIQUE("));
  sql.replace(QStringLiteral("PRIMARY KEY ("), QStringLiteral("PRIMARY KEY("));
  if (sql.endsWith(u';')) sql.chop(1);
  return sql;
}

// Ordinary tables are described by their columns and not by their SQL, so differences in quoting
// do not show, but neither do CHECK clauses. Other entities show their SQL.
QString describeSchema(SqlConnection& c, bool columnsSorted) {
  QStringList out;
  const auto entities = c.select(
      QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"));
  for (const SqlRow& e : entities) {
    const QString type = e.at(0).toText(), name = e.at(1).toText();
    QString line = type + u' ' + name + QStringLiteral(" on ") + e.at(2).toText();
    if (type == u"table" && !e.at(3).isNull() &&
        !e.at(3).toText().startsWith(QStringLiteral("CREATE VIRTUAL"))) {
      const auto cols = c.select(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk "
                                                "FROM pragma_table_xinfo(?) ORDER BY cid"),
                                 {name});
      QStringList lines;
      for (const SqlRow& col : cols) {
        const QByteArray table = name.toUtf8(), column = col.at(0).toText().toUtf8();
        const char* collation = nullptr;
        int autoinc = 0;
        sqlite3_table_column_metadata(c.handle(), nullptr, table.constData(), column.constData(),
                                      nullptr, &collation, nullptr, nullptr, &autoinc);
        lines << QStringLiteral("\n  %1 %2 notnull=%3 default=%4 pk=%5 collate=%6%7")
                     .arg(col.at(0).toText(), col.at(1).toText(), col.at(2).display(),
                          col.at(3).display(), col.at(4).display(),
                          QString::fromUtf8(collation ? collation : "?"),
                          autoinc ? QStringLiteral(" autoincrement") : QString());
      }
      // Each line starts with the column's name, so sorting the lines sorts by name.
      if (columnsSorted) lines.sort();
      line += lines.join(QString());
    } else if (!e.at(3).isNull()) {
      line += QStringLiteral("\n  ") + e.at(3).toText();
    } else {
      // An automatic index of a key: its columns tell which key.
      const auto cols =
          c.select(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"), {name});
      QStringList names;
      for (const SqlRow& col : cols) names << col.at(0).display();
      line += QStringLiteral("\n  (") + names.join(QStringLiteral(", ")) + u')';
    }
    out << line;
  }
  return out.join(u'\n');
}

// Cells are written as name=value and sorted, then the rows are sorted, so neither column order
// nor row order affects the text: a row with id 2 and a 1 reads "a=1, id=2". Duplicate rows stay.
QString dumpRows(SqlConnection& c) {
  QStringList out;
  // This leaves out virtual tables themselves, but the tables SQLite keeps behind a full-text
  // index have ordinary CREATE TABLE text and are dumped.
  const auto tables = c.select(QStringLiteral(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
      "ORDER BY name"));
  for (const SqlRow& t : tables) {
    const QString name = t.at(0).toText();
    out << QStringLiteral("[") + name + u']';
    QStringList rows;
    for (const SqlRow& row : c.select(QStringLiteral("SELECT * FROM ") + quoteIdentifier(name))) {
      QStringList cells;
      for (qsizetype i = 0; i < row.size(); ++i)
        cells << row.names().at(i) + u'=' + row.at(i).display();
      cells.sort();
      rows << cells.join(QStringLiteral(", "));
    }
    rows.sort();
    out += rows;
  }
  return out.join(u'\n');
}

}  // namespace lw::testing
