// How every ordinary table is declared, created, read and written: column kinds, the column and
// table SQL, the required rule, change sets with insert validation, aliases and row reading.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

#include "core/runtime/json.h"
#include "db/sql_value.h"

namespace lw {

class SqlConnection;

enum class ColumnKind { integer, text, blob, boolean, enumeration };

using ColumnDefault = std::variant<qint64, QString, bool>;

// One column declaration. Build with the kind factories and the modifiers:
//   Column::integer("id").autoIncrementKey()
//   Column::boolean("is_read").withDefault(false)
//   Column::text("to_name").withConstraint("NOT NULL COLLATE NOCASE")
//   Column::text("msgid_origin").orNull()
struct Column {
  QString sqlName;
  QString fieldName;  // lowerCamelCase of the SQL name unless renamed
  ColumnKind kind = ColumnKind::integer;
  bool nullable = false;
  std::optional<ColumnDefault> defaultValue;
  bool autoIncrement = false;
  QString constraintText;  // a constraint of the column's own, replacing NULL/DEFAULT/CHECK
  QString enumName;        // for enumerations: the type name ("GroupKind")
  QStringList enumValues;  // for enumerations: every value name
  bool secret = false;     // a password: never shown in text forms

  static Column integer(QString sqlName);
  static Column text(QString sqlName);
  static Column blob(QString sqlName);
  static Column boolean(QString sqlName);
  static Column enumeration(QString sqlName, QString enumName, QStringList valueNames);

  Column orNull() const;
  Column withDefault(ColumnDefault value) const;
  Column autoIncrementKey() const;
  Column withConstraint(QString text) const;
  Column named(QString fieldName) const;
  Column secretValue() const;

  QString sqlType() const;  // INTEGER, TEXT or BLOB
  // The column's definition in the table's creation statement.
  QString sql() const;
};

// "is_read" -> "isRead".
QString lowerCamelCase(QStringView sqlName);
// A name in double quotes (inner quotes doubled).
QString quoteIdentifier(QStringView name);

class ChangeSet;

// One failed field of a refused write.
struct FieldFailure {
  QString field;
  QString reason;
};

// A write refused before any SQL ran; lists every failed field.
class InvalidDataError : public Error {
 public:
  InvalidDataError(QString typeName, QList<FieldFailure> failures);
  const QList<FieldFailure>& failures() const noexcept { return _failures; }

 private:
  QList<FieldFailure> _failures;
};

// A result row that cannot be read as a row of its table.
class RowReadError : public Error {
 public:
  using Error::Error;
};

namespace table_detail {
struct Schema {
  QString sqlName;
  QString rowTypeName;
  QString changeSetTypeName;
  QList<Column> columns;
  QStringList primaryKey;
  QList<QStringList> uniqueKeys;
  // Quoted once, for the statements that writes build.
  QString quotedName;
  QStringList quotedColumns;  // one per column
};
}  // namespace table_detail

class TableDescriptor {
 public:
  // `primaryKey` names the key's columns; leave it empty when an auto-increment column is the key.
  TableDescriptor(QString sqlName, QString rowTypeName, QString changeSetTypeName,
                  QList<Column> columns, QStringList primaryKey = {},
                  QList<QStringList> uniqueKeys = {});

  const QString& sqlName() const { return _schema->sqlName; }
  // The name that stands for the table in SQL: its alias, or its own name.
  const QString& name() const { return _alias.isEmpty() ? _schema->sqlName : _alias; }
  const QString& rowTypeName() const { return _schema->rowTypeName; }
  const QString& changeSetTypeName() const { return _schema->changeSetTypeName; }
  const QList<Column>& columns() const { return _schema->columns; }
  const Column* column(QStringView sqlName) const;
  // The key's columns (an auto-increment column when there is one).
  QStringList primaryKey() const;
  const QList<QStringList>& uniqueKeys() const { return _schema->uniqueKeys; }

  bool isRequired(const Column& column) const;
  QString createSql() const;

  // The table under another name, which then qualifies its columns.
  TableDescriptor aliased(QString alias) const;
  bool isAlias() const { return !_alias.isEmpty(); }
  // "servers" or "servers" AS "s", for a FROM clause.
  QString fromSql() const;
  // "s"."id".
  QString qualified(QStringView column) const;
  bool operator==(const TableDescriptor& other) const {
    return _schema == other._schema && name() == other.name();
  }

  ChangeSet changeSet() const;
  // Refuses the write, before any SQL, with an InvalidDataError listing every failed field.
  void validate(const ChangeSet& changes, bool isInsert) const;
  // Validates and inserts the present entries; returns the new rowid.
  qint64 insert(SqlConnection& connection, const ChangeSet& changes) const;
  // As insert, but a row that a constraint refuses (a key or unique constraint holding it
  // already, NOT NULL, CHECK) is left out instead of failing ("INSERT OR IGNORE"); true when the
  // row was written.
  bool insertOrIgnore(SqlConnection& connection, const ChangeSet& changes) const;
  // Validates and writes the present entries into the rows that `whereSql` (the program's own
  // condition text, with ? for each of `whereParams`) matches; returns the rows changed.
  qint64 update(SqlConnection& connection, const ChangeSet& changes, const QString& whereSql,
                const SqlParams& whereParams) const;
  // Validates as an insert and inserts the present entries; where a row with the same values in
  // `conflictColumns` (a primary or unique key, each one present in `changes`) exists, writes the
  // other present entries into that row instead, or leaves it as it is when there are none.
  // Returns the rows changed.
  qint64 upsert(SqlConnection& connection, const ChangeSet& changes,
                const QStringList& conflictColumns) const;
  // Validates every change set, then inserts them in order. Neighbours with the same present
  // columns share statements of 1024, 128, 32, 8 or 1 rows (as many as SQLite's parameter limit
  // lets through), so a large batch costs few statements and the statement cache holds a few
  // texts per column set. Validation refuses the whole batch
  // before any SQL runs.
  void insertAll(SqlConnection& connection, const QList<ChangeSet>& rows) const;
  // The same, taking the rows' values into the statements instead of copying them: the rows are
  // left without entries.
  void insertAll(SqlConnection& connection, QList<ChangeSet>&& rows) const;
  // Validates every change set, then inserts them in order, one row per statement: neighbours
  // with the same present columns share one single-row statement (prepared once, cached by the
  // connection), bound and stepped once per row. Into a table without insert triggers such a
  // statement writes its row straight into the table and keeps no statement journal (a multi-row
  // insert journals every page it changes that was there before it), which costs less than
  // insertAll where the rows spread over the pages of many indexes. The rows' values are taken:
  // the rows are left without entries.
  void insertEach(SqlConnection& connection, QList<ChangeSet>&& rows) const;
  // insertAll with "INSERT OR IGNORE": a row that a constraint refuses (a key that a row before
  // it, in the table or in `rows`, holds already) is left out, as insertOrIgnore leaves it out one
  // row after the other.
  void insertAllOrIgnore(SqlConnection& connection, const QList<ChangeSet>& rows) const;

 private:
  // `taken`, when given, is `rows` itself, whose values the statements take.
  void insertAllWith(SqlConnection& connection, const QList<ChangeSet>& rows,
                     QList<ChangeSet>* taken, const QString& verb) const;
  std::shared_ptr<const table_detail::Schema> _schema;
  QString _alias;
};

// The entries of one write: each column absent, or present with a value or NULL.
class ChangeSet {
 public:
  explicit ChangeSet(const TableDescriptor& table);

  // Sets an entry (SqlValue() stores NULL). An unknown column fails with an ArgumentError.
  ChangeSet& set(QStringView sqlName, SqlValue value);
  ChangeSet& unset(QStringView sqlName);
  // A copy with the given entries replaced.
  ChangeSet copyWith(const QList<std::pair<QString, SqlValue>>& entries) const;

  bool isPresent(QStringView sqlName) const;
  std::optional<SqlValue> entry(QStringView sqlName) const;
  // The present entries in column order, keyed by SQL name.
  QList<std::pair<QString, SqlValue>> columnMap() const;
  // One entry per column of the table, in column order.
  const QList<std::optional<SqlValue>>& entries() const { return _entries; }
  // The entries, moved out: the change set is left with none (not even absent ones).
  QList<std::optional<SqlValue>> takeEntries() { return std::move(_entries); }
  // Turns every text entry into its UTF-8 form now (SqlValue::encodedText), on the calling
  // thread, so that the statement that writes the change set later converts none.
  void encodeTexts();
  // "<Type>(field: value, ...)": every entry in column order (secret columns left out); an absent
  // one shows as <absent>.
  QString toString() const;
  const TableDescriptor& table() const { return _table; }

 private:
  TableDescriptor _table;
  QList<std::optional<SqlValue>> _entries;  // one per column
};

// Reads one result row as a row of a table, looking each column up by its SQL name or by
// "<prefix>.<name>". Every failure throws (a RowReadError, or a TypeError for a value of the
// wrong kind), so no partial row is ever built.
class RowReader {
 public:
  RowReader(const SqlRow& row, const TableDescriptor& table, QString prefix = {});

  qint64 integer(QStringView column) const;
  std::optional<qint64> optionalInteger(QStringView column) const;
  QString text(QStringView column) const;
  std::optional<QString> optionalText(QStringView column) const;
  QByteArray blob(QStringView column) const;
  std::optional<QByteArray> optionalBlob(QStringView column) const;
  // True for any value other than 0.
  bool boolean(QStringView column) const;
  std::optional<bool> optionalBoolean(QStringView column) const;
  // The stored name, which must name a value of the column's enumeration exactly.
  QString enumName(QStringView column) const;
  std::optional<QString> optionalEnumName(QStringView column) const;

 private:
  const SqlValue* lookup(QStringView column, bool required) const;
  const SqlRow& _row;
  const TableDescriptor& _table;
  QString _prefix;
  // Where the next column is likely to be: readers mostly go through the result in order.
  mutable qsizetype _next = 0;
};

// Builds the text form of a row: "<Type>(field: value, ...)", null for an absent value.
class RowText {
 public:
  explicit RowText(QString typeName) : _text(std::move(typeName) + u'(') {}
  RowText& add(QStringView field, qint64 value);
  RowText& add(QStringView field, const QString& value);
  RowText& add(QStringView field, bool value);
  RowText& add(QStringView field, const QByteArray& value);  // [1, 2, 3]
  RowText& addEnum(QStringView field, QStringView enumName, QStringView valueName);
  template <typename T>
  RowText& add(QStringView field, const std::optional<T>& value) {
    if (value) return add(field, *value);
    return addRaw(field, QStringLiteral("null"));
  }
  RowText& add(QStringView field, int value) { return add(field, qint64(value)); }
  RowText& add(QStringView field, const char* value) = delete;
  QString finish() const { return _text + u')'; }

 private:
  RowText& addRaw(QStringView field, const QString& shown);
  QString _text;
  bool _first = true;
};

// Builds the JSON form of a row: an object from each field name to its value (null when absent,
// an enumeration as its value name, bytes as an array of numbers).
class RowJson {
 public:
  RowJson& add(QStringView field, qint64 value);
  RowJson& add(QStringView field, const QString& value);
  RowJson& add(QStringView field, bool value);
  RowJson& add(QStringView field, const QByteArray& value);
  RowJson& add(QStringView field, int value) { return add(field, qint64(value)); }
  RowJson& add(QStringView field, const char* value) = delete;
  RowJson& addEnum(QStringView field, QStringView valueName);
  template <typename T>
  RowJson& add(QStringView field, const std::optional<T>& value) {
    if (value) return add(field, *value);
    return addNull(field);
  }
  RowJson& addNull(QStringView field);
  const Json& json() const { return _json; }

 private:
  Json _json = emptyJsonObject();
};

}  // namespace lw
