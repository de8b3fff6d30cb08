// The frozen shape of the schema at every version from 2 to 52. An upgrade step takes every table,
// column and index it creates, adds or rebuilds from the snapshot of its own target version, so a
// step does the same thing however later versions change a table.
//
// The history is data: one list of column definitions, one of table definitions (a table's ordered
// columns and constraints over a range of versions) and one of indexes with the versions that have
// each. A definition that several tables or versions share is one object, so a snapshot handing out
// a table twice hands out the same definition.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lw {

class SnapshotColumn {
 public:
  const QString& name() const { return _name; }
  const QString& type() const { return _type; }  // INTEGER, TEXT or BLOB
  bool isNullable() const { return _nullable; }
  // What follows the type in the definition ("NOT NULL DEFAULT 0 CHECK (x IN (0, 1))").
  const QString& constraintText() const { return _constraint; }
  // The DEFAULT clause's expression, when the constraint text has one ("0", "'CP866'").
  const std::optional<QString>& defaultSql() const { return _defaultSql; }
  bool isAutoIncrement() const { return _autoIncrement; }
  // "name" TYPE constraint.
  QString sql() const;

 private:
  friend struct SchemaHistory;
  QString _name, _type, _constraint;
  bool _nullable = true;
  std::optional<QString> _defaultSql;
  bool _autoIncrement = false;
};

class SnapshotTable {
 public:
  const QString& name() const { return _name; }
  int firstVersion() const { return _first; }
  int lastVersion() const { return _last; }
  const QList<const SnapshotColumn*>& columns() const { return _columns; }
  QStringList columnNames() const;
  bool hasColumn(QStringView name) const;
  // A column the table does not have is a programming error: fails with an ArgumentError.
  const SnapshotColumn& column(QStringView name) const;
  const QStringList& constraints() const { return _constraints; }
  bool isVirtual() const { return !_module.isEmpty(); }
  const QString& module() const { return _module; }  // "fts5(...)" for the full-text table
  bool hasAutoIncrement() const;

  // CREATE [VIRTUAL] TABLE IF NOT EXISTS under the table's name, or under `otherName`.
  QString createSql(const QString& otherName = {}) const;
  QString addColumnSql(const SnapshotColumn& column) const;

 private:
  friend struct SchemaHistory;
  QString _name;
  int _first = 0, _last = 0;
  QList<const SnapshotColumn*> _columns;
  QStringList _constraints;
  QString _module;
};

class SnapshotIndex {
 public:
  const QString& name() const { return _name; }
  const QString& table() const { return _table; }
  int sinceVersion() const { return _since; }
  int lastVersion() const { return _last; }    // the last version that has it
  const QString& sql() const { return _sql; }  // the creation statement, run unchanged

 private:
  friend struct SchemaHistory;
  QString _name, _table, _sql;
  int _since = 0;
  int _last = 0;
};

enum class SnapshotEntityKind { table, virtualTable, index };

struct SnapshotEntity {
  SnapshotEntityKind kind = SnapshotEntityKind::table;
  QString name;
  QString sql;  // what creates it
};

class SchemaSnapshot {
 public:
  static constexpr int firstVersion = 2;
  static constexpr int lastVersion = 52;

  // A version outside 2..52 fails with an ArgumentError.
  explicit SchemaSnapshot(int version);

  int version() const { return _version; }
  bool hasTable(QStringView name) const;
  // A table that does not exist at this version fails with an ArgumentError.
  const SnapshotTable& table(QStringView name) const;
  // The tables in creation order.
  const QList<const SnapshotTable*>& tables() const { return _tables; }
  // The indexes present at this version, in the order of the index list.
  const QList<const SnapshotIndex*>& indexes() const { return _indexes; }
  bool hasIndex(QStringView name) const;
  const SnapshotIndex& index(QStringView name) const;
  // The tables, then the indexes.
  QList<SnapshotEntity> entities() const;

  const SnapshotTable& servers() const { return table(u"servers"); }
  const SnapshotTable& flagOps() const { return table(u"flag_ops"); }
  const SnapshotTable& groups() const { return table(u"groups"); }
  const SnapshotTable& messages() const { return table(u"messages"); }
  const SnapshotTable& messageBodies() const { return table(u"message_bodies"); }
  const SnapshotTable& drafts() const { return table(u"drafts"); }
  const SnapshotTable& addressBookEntries() const { return table(u"address_book_entries"); }
  const SnapshotTable& savedFilters() const { return table(u"saved_filters"); }
  const SnapshotTable& composeTemplates() const { return table(u"compose_templates"); }
  const SnapshotTable& syncStates() const { return table(u"sync_states"); }
  const SnapshotTable& dupeKeys() const { return table(u"dupe_keys"); }
  const SnapshotTable& spoolEntries() const { return table(u"spool_entries"); }
  const SnapshotTable& messagesFts() const { return table(u"messages_fts"); }
  const SnapshotTable& draftFiles() const { return table(u"draft_files"); }
  const SnapshotTable& messageFiles() const { return table(u"message_files"); }
  const SnapshotTable& receiptMarks() const { return table(u"receipt_marks"); }
  const SnapshotTable& nodelistNetworks() const { return table(u"nodelist_networks"); }
  const SnapshotTable& fullTextChanges() const { return table(u"full_text_changes"); }
  const SnapshotTable& fullTextState() const { return table(u"full_text_state"); }

 private:
  int _version;
  QList<const SnapshotTable*> _tables;
  QList<const SnapshotIndex*> _indexes;
};

// The whole history, for checks over all versions.
namespace schema_history {
const QList<const SnapshotColumn*>& allColumns();
const QList<const SnapshotTable*>& allTables();
const QList<const SnapshotIndex*>& allIndexes();
}  // namespace schema_history

}  // namespace lw
