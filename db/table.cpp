/*
 * Turns descriptions of tables and columns into SQLite statements, and result rows back into typed
 * values. A table descriptor holds a shared schema; a change set made from it holds one optional
 * entry per column, matched by position, where an absent entry differs from a NULL one. Each write
 * first runs validate(), then builds SQL with quoted names and `?` marks, and hands the values to
 * the connection in the order of those marks. Reading goes the other way: a row reader finds
 * values by column name, checks them for NULL and converts them. The last part builds readable
 * text and JSON from row fields.
 */
#include "db/table.h"

#include "db/sql_connection.h"

namespace lw {

namespace {
namespace table_cpp_detail {

// The field name is derived before `sqlName` is moved into the column; in the other order it would
// be computed from a moved-from string.
Column make(QString sqlName, ColumnKind kind) {
  Column c;
  c.fieldName = lowerCamelCase(sqlName);
  c.sqlName = std::move(sqlName);
  c.kind = kind;
  return c;
}

// The default as SQL text, since a DEFAULT clause in CREATE TABLE cannot take a bound parameter.
// Quotes inside a text are doubled: it's becomes 'it''s'.
QString defaultLiteral(const ColumnDefault& value) {
  if (auto* i = std::get_if<qint64>(&value)) return QString::number(*i);
  if (auto* b = std::get_if<bool>(&value)) return *b ? QStringLiteral("1") : QStringLiteral("0");
  QString text = std::get<QString>(value);
  text.replace(u'\'', QStringLiteral("''"));
  return u'\'' + text + u'\'';
}

QString quotedList(const QStringList& names) {
  QStringList quoted;
  for (const QString& n : names) quoted << quoteIdentifier(n);
  return quoted.join(QStringLiteral(", "));
}

// The value as ChangeSet::toString() shows it. A boolean column holding an integer shows true or
// false and an enumeration shows its type and value name; a value whose kind does not fit its
// column falls through to display().
QString entryText(const Column& column, const SqlValue& value) {
  if (value.isNull()) return QStringLiteral("null");
  if (column.kind == ColumnKind::boolean && value.isInteger())
    return value.toInteger() != 0 ? QStringLiteral("true") : QStringLiteral("false");
  if (column.kind == ColumnKind::enumeration && value.isText())
    return column.enumName + u'.' + value.toText();
  return value.display();
}

}  // namespace table_cpp_detail
}  // namespace

using namespace table_cpp_detail;

// Drops each underscore and capitalizes the character after it, except at the start: `_group_id`
// gives `groupId`. Two underscores in a row act as one, a trailing one vanishes, and all other
// letters keep their case.
QString lowerCamelCase(QStringView sqlName) {
  QString out;
  bool upper = false;
  for (QChar ch : sqlName) {
    if (ch == u'_') {
      upper = !out.isEmpty();
      continue;
    }
    out += upper ? ch.toUpper() : ch;
    upper = false;
  }
  return out;
}

// Quoting lets a name be an SQL keyword or hold odd characters; a double quote inside is doubled,
// so a"b becomes "a""b".
QString quoteIdentifier(QStringView name) {
  QString inner = name.toString();
  inner.replace(u'"', QStringLiteral("\"\""));
  return u'"' + inner + u'"';
}

// ---- Column --------------------------------------------------------------------------------------

Column Column::integer(QString n) {
  return make(std::move(n), ColumnKind::integer);
}
Column Column::text(QString n) {
  return make(std::move(n), ColumnKind::text);
}
Column Column::blob(QString n) {
  return make(std::move(n), ColumnKind::blob);
}
Column Column::boolean(QString n) {
  return make(std::move(n), ColumnKind::boolean);
}
// The value names are checked when a row is read (checkedEnumName), not by the database: sql()
// adds no CHECK for an enumeration.
Column Column::enumeration(QString n, QString enumName, QStringList valueNames) {
  Column c = make(std::move(n), ColumnKind::enumeration);
  c.enumName = std::move(enumName);
  c.enumValues = std::move(valueNames);
  return c;
}

// Like the modifiers below, this changes a copy and returns it, so calls can be chained and the
// column they start from stays as it was.
Column Column::orNull() const {
  Column c = *this;
  c.nullable = true;
  return c;
}
// A column with a default may be left out of an insert, because isRequired() then returns false
// and SQLite fills it in.
Column Column::withDefault(ColumnDefault value) const {
  Column c = *this;
  c.defaultValue = std::move(value);
  return c;
}
// This column then becomes the table's primary key by itself: primaryKey() and createSql() ignore
// the key list given to the descriptor.
Column Column::autoIncrementKey() const {
  Column c = *this;
  c.autoIncrement = true;
  return c;
}
// In sql() this text replaces everything after the type, including NOT NULL, DEFAULT, the key and
// the boolean CHECK. validate() still goes by the column's fields, so the text and those fields
// have to agree.
Column Column::withConstraint(QString text) const {
  Column c = *this;
  c.constraintText = std::move(text);
  return c;
}
// Replaces only the field name used in messages and texts; the SQL name stays.
Column Column::named(QString name) const {
  Column c = *this;
  c.fieldName = std::move(name);
  return c;
}

// ChangeSet::toString() leaves a secret column out entirely, without even showing whether it is
// present.
Column Column::secretValue() const {
  Column c = *this;
  c.secret = true;
  return c;
}

// SQLite has no boolean type, so a boolean is stored as an INTEGER; an enumeration is stored as
// the TEXT of its value name.
QString Column::sqlType() const {
  switch (kind) {
    case ColumnKind::integer:
    case ColumnKind::boolean:
      return QStringLiteral("INTEGER");
    case ColumnKind::blob:
      return QStringLiteral("BLOB");
    default:
      return QStringLiteral("TEXT");
  }
}

// The column's definition inside CREATE TABLE. A boolean `is_read` with default false gives:
// "is_read" INTEGER NOT NULL DEFAULT 0 CHECK ("is_read" IN (0, 1)). A nullable boolean still
// accepts NULL, since SQLite lets a CHECK pass when its result is NULL.
QString Column::sql() const {
  QString out = quoteIdentifier(sqlName) + u' ' + sqlType();
  if (!constraintText.isEmpty()) return out + u' ' + constraintText;
  out += nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
  if (defaultValue) out += QStringLiteral(" DEFAULT ") + defaultLiteral(*defaultValue);
  // SQLite accepts AUTOINCREMENT only within the definition of an INTEGER PRIMARY KEY column, so
  // the key is declared here and not at the end of the table.
  if (autoIncrement) {
    out += QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
  } else if (kind == ColumnKind::boolean) {
    out += QStringLiteral(" CHECK (%1 IN (0, 1))").arg(quoteIdentifier(sqlName));
  }
  return out;
}

// ---- Errors --------------------------------------------------------------------------------------

namespace {
namespace table_cpp_detail {
QString failureText(const QString& typeName, const QList<FieldFailure>& failures) {
  QStringList parts;
  for (const FieldFailure& f : failures) parts << f.field + QStringLiteral(": ") + f.reason;
  return QStringLiteral("Invalid data for %1: %2").arg(typeName, parts.join(QStringLiteral("; ")));
}
}  // namespace table_cpp_detail
}  // namespace

// The base class is initialized first, so the message is built from `failures` before the list is
// moved into the member.
InvalidDataError::InvalidDataError(QString typeName, QList<FieldFailure> failures)
    : Error(failureText(typeName, failures)), _failures(std::move(failures)) {}

// ---- TableDescriptor -----------------------------------------------------------------------------

TableDescriptor::TableDescriptor(QString sqlName, QString rowTypeName, QString changeSetTypeName,
                                 QList<Column> columns, QStringList primaryKey,
                                 QList<QStringList> uniqueKeys) {
  // The schema is filled in completely before it is stored. Copies of the descriptor then share
  // it, which lets validate() recognize the same table by comparing pointers.
  auto schema = std::make_shared<table_detail::Schema>();
  schema->sqlName = std::move(sqlName);
  schema->rowTypeName = std::move(rowTypeName);
  schema->changeSetTypeName = std::move(changeSetTypeName);
  schema->columns = std::move(columns);
  schema->primaryKey = std::move(primaryKey);
  schema->uniqueKeys = std::move(uniqueKeys);
  // Quoted once here because the write statements reuse these names. `quotedColumns` has the same
  // order and length as `columns`, and insertAllWith() indexes it by entry position.
  schema->quotedName = quoteIdentifier(schema->sqlName);
  for (const Column& c : schema->columns) schema->quotedColumns << quoteIdentifier(c.sqlName);
  _schema = std::move(schema);
}

// Exact, case-sensitive match. The pointer leads into the shared schema, so it is valid only while
// a descriptor holding that schema exists.
const Column* TableDescriptor::column(QStringView sqlName) const {
  for (const Column& c : _schema->columns)
    if (c.sqlName == sqlName) return &c;
  return nullptr;
}

// An auto-increment column takes precedence over the key list given to the constructor.
QStringList TableDescriptor::primaryKey() const {
  for (const Column& c : _schema->columns)
    if (c.autoIncrement) return {c.sqlName};
  return _schema->primaryKey;
}

// Whether an insert must supply this column. A sole integer key may be absent because SQLite
// assigns the row id to an INTEGER PRIMARY KEY: with the key (id), `id` is optional, while with
// the key (group_id, seq) both columns are required.
bool TableDescriptor::isRequired(const Column& c) const {
  if (c.nullable || c.defaultValue || c.autoIncrement) return false;
  const QStringList key = primaryKey();
  const bool soleIntegerKey =
      key.size() == 1 && key.first() == c.sqlName && c.kind == ColumnKind::integer;
  return !soleIntegerKey;
}

// With IF NOT EXISTS, a table already present keeps its definition even when it differs from these
// columns.
QString TableDescriptor::createSql() const {
  QStringList defs;
  bool hasAutoIncrement = false;
  for (const Column& c : _schema->columns) {
    defs << c.sql();
    hasAutoIncrement = hasAutoIncrement || c.autoIncrement;
  }
  QString out = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoteIdentifier(_schema->sqlName) +
                QStringLiteral(" (") + defs.join(QStringLiteral(", "));
  // A table may declare only one primary key, so the key list is skipped when an auto-increment
  // column has already declared it.
  if (!hasAutoIncrement && !_schema->primaryKey.isEmpty())
    out += QStringLiteral(", PRIMARY KEY (") + quotedList(_schema->primaryKey) + u')';
  for (const QStringList& unique : _schema->uniqueKeys)
    out += QStringLiteral(", UNIQUE (") + quotedList(unique) + u')';
  return out + QStringLiteral(");");
}

// The copy shares the schema and differs only in its alias. Inserts and updates use the schema's
// table name whatever the alias is.
TableDescriptor TableDescriptor::aliased(QString alias) const {
  TableDescriptor copy = *this;
  copy._alias = std::move(alias);
  return copy;
}

QString TableDescriptor::fromSql() const {
  if (_alias.isEmpty()) return quoteIdentifier(_schema->sqlName);
  return quoteIdentifier(_schema->sqlName) + QStringLiteral(" AS ") + quoteIdentifier(_alias);
}

QString TableDescriptor::qualified(QStringView column) const {
  return quoteIdentifier(name()) + u'.' + quoteIdentifier(column);
}

ChangeSet TableDescriptor::changeSet() const {
  return ChangeSet(*this);
}

// Collects the failures of all columns before throwing, so a single error reports every bad field.
// An explicit NULL is refused in a non-nullable column even if it has a default; an absent entry
// is a failure only for an insert.
void TableDescriptor::validate(const ChangeSet& changes, bool isInsert) const {
  QList<FieldFailure> failures;
  const auto& entries = changes.entries();
  // Entries are matched to columns by position, so another descriptor is accepted only if it has
  // the same column names in the same order.
  const auto sameColumns = [&](const QList<Column>& other) {
    if (other.size() != _schema->columns.size()) return false;
    for (qsizetype i = 0; i < other.size(); ++i)
      if (other[i].sqlName != _schema->columns[i].sqlName) return false;
    return true;
  };
  // The pointer comparison spares the column-by-column check in the usual case of a shared schema.
  if (changes.table()._schema != _schema && !sameColumns(changes.table().columns()))
    throw ArgumentError(QStringLiteral("A change set of \"%1\" cannot write \"%2\"")
                            .arg(changes.table().sqlName(), sqlName()));
  for (qsizetype i = 0; i < _schema->columns.size(); ++i) {
    const Column& c = _schema->columns[i];
    if (c.kind == ColumnKind::enumeration) continue;  // SQLite's NOT NULL decides
    const std::optional<SqlValue>& entry = entries[i];
    if (entry && entry->isNull() && !c.nullable) {
      failures.append({c.fieldName, QStringLiteral("NULL cannot be stored in this column")});
    } else if (!entry && isInsert && isRequired(c)) {
      failures.append({c.fieldName, QStringLiteral("the value is required but missing")});
    }
  }
  if (!failures.isEmpty()) throw InvalidDataError(changes.table().changeSetTypeName(), failures);
}

namespace {
namespace table_cpp_detail {

// The quoted column names of the present entries, in column order, and their values.
QStringList presentColumns(const table_detail::Schema& schema, const ChangeSet& changes,
                           SqlParams& params) {
  QStringList names;
  qsizetype i = 0;
  // columnMap() follows column order, so `i` only moves forward and one pass finds every quoted
  // name: with columns a, b, c and entries for a and c, it stops at 0 and then at 2. Values are
  // appended to `params` in the same order as the names, which the `?` marks depend on.
  for (const auto& [name, value] : changes.columnMap()) {
    while (i < schema.columns.size() && schema.columns[i].sqlName != name) ++i;
    names << (i < schema.columns.size() ? schema.quotedColumns[i] : quoteIdentifier(name));
    params << value;
  }
  return names;
}

// The statement that inserts the present entries, led by `verb` ("INSERT", "INSERT OR IGNORE").
QString insertSql(const table_detail::Schema& schema, const ChangeSet& changes, QStringView verb,
                  SqlParams& params) {
  // This call also fills `params`, so the caller gets the text and its values from the same pass.
  const QStringList names = presentColumns(schema, changes, params);
  QString sql;
  sql.reserve(64 + 8 * names.size() + schema.quotedName.size());
  sql += verb;
  sql += QStringLiteral(" INTO ");
  sql += schema.quotedName;
  // SQL has no form for an empty column list, so a row with no present entries is written with
  // DEFAULT VALUES.
  if (names.isEmpty()) return sql + QStringLiteral(" DEFAULT VALUES");
  sql += QStringLiteral(" (");
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (i > 0) sql += QStringLiteral(", ");
    sql += names[i];
  }
  sql += QStringLiteral(") VALUES (");
  for (qsizetype i = 0; i < names.size(); ++i)
    sql += i > 0 ? QStringLiteral(", ?") : QStringLiteral("?");
  sql += u')';
  return sql;
}

}  // namespace table_cpp_detail
}  // namespace

// Validation comes first, so bad data throws InvalidDataError with field names before any SQL
// runs.
qint64 TableDescriptor::insert(SqlConnection& connection, const ChangeSet& changes) const {
  validate(changes, true);
  SqlParams params;
  const QString sql = insertSql(*_schema, changes, u"INSERT", params);
  return connection.insert(sql, params);
}

// A row that breaks a uniqueness rule is skipped without an error; the count returned by execute()
// tells a written row from a skipped one.
bool TableDescriptor::insertOrIgnore(SqlConnection& connection, const ChangeSet& changes) const {
  validate(changes, true);
  SqlParams params;
  const QString sql = insertSql(*_schema, changes, u"INSERT OR IGNORE", params);
  return connection.execute(sql, params) > 0;
}

qint64 TableDescriptor::update(SqlConnection& connection, const ChangeSet& changes,
                               const QString& whereSql, const SqlParams& whereParams) const {
  // Checked as an update: absent columns keep their stored values and are no failure.
  validate(changes, false);
  SqlParams params;
  const QStringList names = presentColumns(*_schema, changes, params);
  // An UPDATE with an empty SET list is not valid SQL, so an empty change set runs no statement
  // and reports 0 rows.
  if (names.isEmpty()) return 0;
  // The marks are numbered from left to right, so the WHERE values must follow the SET values.
  params += whereParams;
  QString sql;
  sql.reserve(32 + 8 * names.size() + _schema->quotedName.size() + whereSql.size());
  sql += QStringLiteral("UPDATE ");
  sql += _schema->quotedName;
  sql += QStringLiteral(" SET ");
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (i > 0) sql += QStringLiteral(", ");
    sql += names[i];
    sql += QStringLiteral(" = ?");
  }
  // Without a condition the statement updates every row of the table.
  if (!whereSql.isEmpty()) sql += QStringLiteral(" WHERE ") + whereSql;
  return connection.execute(sql, params);
}

// Inserts the row or, if one with the same conflict columns exists, updates it. SQLite requires a
// unique index or primary key on exactly those columns and rejects the statement otherwise.
qint64 TableDescriptor::upsert(SqlConnection& connection, const ChangeSet& changes,
                               const QStringList& conflictColumns) const {
  if (conflictColumns.isEmpty())
    throw ArgumentError(
        QStringLiteral("An upsert into \"%1\" names no conflict columns").arg(sqlName()));
  for (const QString& name : conflictColumns) {
    if (!changes.isPresent(name))
      throw ArgumentError(QStringLiteral("An upsert into \"%1\" lacks its conflict column \"%2\"")
                              .arg(sqlName(), name));
  }
  // Checked as an insert, because SQLite may have to create the row: every required column must be
  // present even when the row already exists.
  validate(changes, true);
  QStringList names, marks, sets;
  SqlParams params;
  for (const auto& [name, value] : changes.columnMap()) {
    names << quoteIdentifier(name);
    marks << QStringLiteral("?");
    params << value;
    // `excluded` is SQLite's name for the row that could not be inserted. With entries id and
    // title and a conflict on id, only "title" = excluded."title" is set, since id already
    // matches.
    if (!conflictColumns.contains(name))
      sets << quoteIdentifier(name) + QStringLiteral(" = excluded.") + quoteIdentifier(name);
  }
  // If only conflict columns are present there is nothing to update, and an existing row stays as
  // it is.
  const QString action = sets.isEmpty()
                             ? QStringLiteral("DO NOTHING")
                             : QStringLiteral("DO UPDATE SET ") + sets.join(QStringLiteral(", "));
  // The arg() overload with several texts replaces all markers in one pass, so a percent sign and
  // digit inside a name are not taken for a marker.
  const QString sql =
      QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) %5")
          .arg(quoteIdentifier(sqlName()), names.join(QStringLiteral(", ")),
               marks.join(QStringLiteral(", ")), quotedList(conflictColumns), action);
  return connection.execute(sql, params);
}

// The caller keeps its rows, so the values are copied into the parameters.
void TableDescriptor::insertAll(SqlConnection& connection, const QList<ChangeSet>& rows) const {
  insertAllWith(connection, rows, nullptr, QStringLiteral("INSERT INTO "));
}

// The list is passed both as `rows` and as `taken`, which lets insertAllWith() move the values out
// of the rows it reads.
void TableDescriptor::insertAll(SqlConnection& connection, QList<ChangeSet>&& rows) const {
  QList<ChangeSet> owned = std::move(rows);
  insertAllWith(connection, owned, &owned, QStringLiteral("INSERT INTO "));
}

void TableDescriptor::insertAllOrIgnore(SqlConnection& connection,
                                        const QList<ChangeSet>& rows) const {
  insertAllWith(connection, rows, nullptr, QStringLiteral("INSERT OR IGNORE INTO "));
}

void TableDescriptor::insertAllWith(SqlConnection& connection, const QList<ChangeSet>& rows,
                                    QList<ChangeSet>* taken, const QString& verb) const {
  // Every row is checked before the first statement, so an invalid row stops the call with nothing
  // written. No transaction is opened here: a caller that needs all rows or none must hold one, as
  // the rows may take several statements.
  for (const ChangeSet& row : rows) validate(row, true);
  // Rows per statement, largest first. Each statement copies every index page it changes into
  // SQLite's statement journal (the rows of `messages` spread over the groups' parts of every
  // index), so a batch of a thousand rows costs one such copy, not one per 128 rows.
  static constexpr int kChunkRows[] = {1024, 128, 32, 8, 1};
  const int parameterLimit = connection.parameterLimit();
  // Rows can share a statement only if they write the same columns. Indexing `y` by the size of
  // `x` relies on validate() having matched both rows to this table's columns.
  const auto samePresence = [](const ChangeSet& a, const ChangeSet& b) {
    const auto& x = a.entries();
    const auto& y = b.entries();
    for (qsizetype i = 0; i < x.size(); ++i)
      if (x[i].has_value() != y[i].has_value()) return false;
    return true;
  };
  // Splits the rows into runs of neighbours with the same columns present, keeping their order;
  // `end` is one past the run's last row.
  qsizetype start = 0;
  while (start < rows.size()) {
    qsizetype end = start + 1;
    while (end < rows.size() && samePresence(rows[start], rows[end])) ++end;
    const auto& first = rows[start].entries();
    QString columns;
    int width = 0;
    for (qsizetype i = 0; i < first.size(); ++i) {
      if (!first[i]) continue;
      if (width++ > 0) columns += QStringLiteral(", ");
      columns += _schema->quotedColumns[i];
    }
    // DEFAULT VALUES inserts exactly one row, so each row of such a run needs its own statement.
    if (width == 0) {
      for (qsizetype k = start; k < end; ++k)
        connection.execute(verb + _schema->quotedName + QStringLiteral(" DEFAULT VALUES"));
      start = end;
      continue;
    }
    // The width is at least 1 here, so the tuple can open with one mark; a width of 3 gives (?, ?,
    // ?).
    QString tuple = QStringLiteral("(?");
    for (int i = 1; i < width; ++i) tuple += QStringLiteral(", ?");
    tuple += u')';
    // Takes the largest listed size that fits both the rest of the run and the parameter limit.
    // 300 rows of 10 columns under a limit of 32766 go as 128, 128, 32, 8 and four single rows;
    // under a limit of 999, 128 rows would need 1280 parameters, so 32 is the largest. Fixed sizes
    // keep the number of different statement texts small.
    while (start < end) {
      int chunk = 1;
      for (const int size : kChunkRows)
        if (end - start >= size && qint64(size) * width <= parameterLimit) {
          chunk = size;
          break;
        }
      QString sql;
      sql.reserve(32 + _schema->quotedName.size() + columns.size() + chunk * (tuple.size() + 2));
      sql += verb;
      sql += _schema->quotedName;
      sql += QStringLiteral(" (");
      sql += columns;
      sql += QStringLiteral(") VALUES ");
      // The values go in row by row, and by column within a row, just as the marks run through the
      // tuples.
      SqlParams params;
      params.reserve(qsizetype(chunk) * width);
      for (int k = 0; k < chunk; ++k) {
        if (k > 0) sql += QStringLiteral(", ");
        sql += tuple;
        if (taken) {
          // Rows before `end` are read no more: their presence was compared above.
          for (auto& entry : (*taken)[start + k].takeEntries())
            if (entry) params << std::move(*entry);
        } else {
          for (const auto& entry : rows[start + k].entries())
            if (entry) params << *entry;
        }
      }
      connection.execute(sql, params);
      start += chunk;
    }
  }
}

// One statement per row, with the text rebuilt only when the set of present columns changes from
// one row to the next. As in insertAllWith(), all rows are validated before the first is written.
void TableDescriptor::insertEach(SqlConnection& connection, QList<ChangeSet>&& rows) const {
  QList<ChangeSet> owned = std::move(rows);
  for (const ChangeSet& row : owned) validate(row, true);
  QString sql;
  QList<bool> presence;  // which columns the statement in `sql` writes
  for (ChangeSet& row : owned) {
    const auto& entries = row.entries();
    // An empty `sql` marks the first row, for which no statement has been built yet.
    bool same = !sql.isEmpty() && presence.size() == entries.size();
    for (qsizetype i = 0; same && i < entries.size(); ++i)
      same = presence[i] == entries[i].has_value();
    if (!same) {
      // Only the text is wanted here; the values are moved out of the row further down, after its
      // presence flags have been read.
      SqlParams ignored;
      sql = insertSql(*_schema, row, u"INSERT", ignored);
      presence.resize(entries.size());
      for (qsizetype i = 0; i < entries.size(); ++i) presence[i] = entries[i].has_value();
    }
    SqlParams params;
    // `entries` refers to the row's own list, so its size is read before takeEntries() takes the
    // contents.
    params.reserve(entries.size());
    for (auto& entry : row.takeEntries())
      if (entry) params << std::move(*entry);
    connection.execute(sql, params);
  }
}

// ---- ChangeSet -----------------------------------------------------------------------------------

ChangeSet::ChangeSet(const TableDescriptor& table)
    : _table(table), _entries(table.columns().size()) {}

namespace {
namespace table_cpp_detail {
// Throws instead of returning -1, so a misspelt column name fails where the entry is set or read
// and not later in SQL.
qsizetype columnIndex(const TableDescriptor& table, QStringView sqlName) {
  const auto& columns = table.columns();
  for (qsizetype i = 0; i < columns.size(); ++i)
    if (columns[i].sqlName == sqlName) return i;
  throw ArgumentError(
      QStringLiteral("The table \"%1\" has no column \"%2\"").arg(table.sqlName(), sqlName));
}
}  // namespace table_cpp_detail
}  // namespace

// A NULL value still makes the entry present, so the write stores NULL; unset() makes it absent,
// which leaves the column out of the statement.
ChangeSet& ChangeSet::set(QStringView sqlName, SqlValue value) {
  _entries[columnIndex(_table, sqlName)] = std::move(value);
  return *this;
}

ChangeSet& ChangeSet::unset(QStringView sqlName) {
  _entries[columnIndex(_table, sqlName)].reset();
  return *this;
}

// Does the UTF-8 conversion ahead of binding; see SqlValue::encodedText(). Absent entries and
// values of other kinds are left alone.
void ChangeSet::encodeTexts() {
  for (std::optional<SqlValue>& entry : _entries)
    if (entry && entry->isText()) *entry = entry->encodedText();
}

// If a name occurs twice in the list, its last value wins.
ChangeSet ChangeSet::copyWith(const QList<std::pair<QString, SqlValue>>& entries) const {
  ChangeSet copy = *this;
  for (const auto& [name, value] : entries) copy.set(name, value);
  return copy;
}

bool ChangeSet::isPresent(QStringView sqlName) const {
  return _entries[columnIndex(_table, sqlName)].has_value();
}

// An empty optional means the column is absent; an explicit NULL comes back as an optional holding
// a null value.
std::optional<SqlValue> ChangeSet::entry(QStringView sqlName) const {
  return _entries[columnIndex(_table, sqlName)];
}

// Present entries only, in the table's column order, which presentColumns() relies on.
QList<std::pair<QString, SqlValue>> ChangeSet::columnMap() const {
  QList<std::pair<QString, SqlValue>> out;
  const auto& columns = _table.columns();
  for (qsizetype i = 0; i < columns.size(); ++i)
    if (_entries[i]) out.append({columns[i].sqlName, *_entries[i]});
  return out;
}

QString ChangeSet::toString() const {
  QStringList parts;
  const auto& columns = _table.columns();
  for (qsizetype i = 0; i < columns.size(); ++i) {
    if (columns[i].secret) continue;
    const QString shown =
        _entries[i] ? entryText(columns[i], *_entries[i]) : QStringLiteral("<absent>");
    parts << columns[i].fieldName + QStringLiteral(": ") + shown;
  }
  return _table.changeSetTypeName() + u'(' + parts.join(QStringLiteral(", ")) + u')';
}

// ---- RowReader -----------------------------------------------------------------------------------

RowReader::RowReader(const SqlRow& row, const TableDescriptor& table, QString prefix)
    : _row(row), _table(table), _prefix(std::move(prefix)) {}

// Finds a value under its plain or prefixed name: prefix `m` and column `id` look for `m.id`. When
// `required` is true the result is never nullptr, so callers dereference it directly.
const SqlValue* RowReader::lookup(QStringView column, bool required) const {
  // Declared outside the condition because `key` is only a view and needs this string to stay
  // alive until the errors below are built.
  QString prefixed;
  if (!_prefix.isEmpty()) prefixed = _prefix + u'.' + column.toString();
  const QStringView key = _prefix.isEmpty() ? column : QStringView(prefixed);
  // `_next` carries the position from one read to the next, so reading columns in result order
  // finds each at the first try; another order still works through a search.
  const SqlValue* v = _row.find(key, _next);
  // For an optional read, a column missing from the result and a NULL value look the same.
  if (!required) return v && !v->isNull() ? v : nullptr;
  if (!v)
    throw RowReadError(
        QStringLiteral("The result has no column \"%1\" for %2").arg(key, _table.rowTypeName()));
  if (v->isNull())
    throw RowReadError(
        QStringLiteral("The column \"%1\" of %2 is NULL").arg(key, _table.rowTypeName()));
  return v;
}

// The typed readers rely on SqlValue's strict accessors, so a value of another kind fails with a
// TypeError and is not converted.
qint64 RowReader::integer(QStringView c) const {
  return lookup(c, true)->toInteger();
}
std::optional<qint64> RowReader::optionalInteger(QStringView c) const {
  if (const SqlValue* v = lookup(c, false)) return v->toInteger();
  return std::nullopt;
}
QString RowReader::text(QStringView c) const {
  return lookup(c, true)->toText();
}
std::optional<QString> RowReader::optionalText(QStringView c) const {
  if (const SqlValue* v = lookup(c, false)) return v->toText();
  return std::nullopt;
}
QByteArray RowReader::blob(QStringView c) const {
  return lookup(c, true)->toBlob();
}
std::optional<QByteArray> RowReader::optionalBlob(QStringView c) const {
  if (const SqlValue* v = lookup(c, false)) return v->toBlob();
  return std::nullopt;
}

namespace {
namespace table_cpp_detail {
// A nonzero number of either kind is true, so 0.5 counts as true where an integer conversion would
// give 0. A text or bytes fails with a TypeError in toInteger().
bool truthy(const SqlValue& v) {
  if (v.isReal()) return v.toReal() != 0.0;
  return v.toInteger() != 0;
}
}  // namespace table_cpp_detail
}  // namespace

bool RowReader::boolean(QStringView c) const {
  return truthy(*lookup(c, true));
}
std::optional<bool> RowReader::optionalBoolean(QStringView c) const {
  if (const SqlValue* v = lookup(c, false)) return truthy(*v);
  return std::nullopt;
}

namespace {
namespace table_cpp_detail {
// The column is looked up by its plain name, without the reader's prefix. Asking for a column that
// is no enumeration is the caller's mistake (ArgumentError); a stored name outside the listed
// values is bad data (RowReadError).
QString checkedEnumName(const TableDescriptor& table, QStringView column, const SqlValue& v) {
  const QString name = v.toText();
  const Column* col = table.column(column);
  if (!col || col->kind != ColumnKind::enumeration)
    throw ArgumentError(QStringLiteral("\"%1\" is not an enumeration column").arg(column));
  if (!col->enumValues.contains(name))
    throw RowReadError(QStringLiteral("\"%1\" is not a value of %2").arg(name, col->enumName));
  return name;
}
}  // namespace table_cpp_detail
}  // namespace

QString RowReader::enumName(QStringView c) const {
  return checkedEnumName(_table, c, *lookup(c, true));
}
std::optional<QString> RowReader::optionalEnumName(QStringView c) const {
  if (const SqlValue* v = lookup(c, false)) return checkedEnumName(_table, c, *v);
  return std::nullopt;
}

// ---- RowText -------------------------------------------------------------------------------------

RowText& RowText::addRaw(QStringView field, const QString& shown) {
  // The separator goes before every field but the first, so the text never ends in a comma.
  if (!_first) _text += QStringLiteral(", ");
  _first = false;
  _text += field.toString() + QStringLiteral(": ") + shown;
  return *this;
}

RowText& RowText::add(QStringView field, qint64 value) {
  return addRaw(field, QString::number(value));
}
RowText& RowText::add(QStringView field, const QString& value) {
  return addRaw(field, value);
}
RowText& RowText::add(QStringView field, bool value) {
  return addRaw(field, value ? QStringLiteral("true") : QStringLiteral("false"));
}
// Bytes show as unsigned decimals: the bytes 00 FF give [0, 255]. Without the quint8 cast, FF
// would show as -1 where char is signed.
RowText& RowText::add(QStringView field, const QByteArray& value) {
  QStringList bytes;
  for (char b : value) bytes << QString::number(quint8(b));
  return addRaw(field, u'[' + bytes.join(QStringLiteral(", ")) + u']');
}
RowText& RowText::addEnum(QStringView field, QStringView enumName, QStringView valueName) {
  return addRaw(field, enumName.toString() + u'.' + valueName.toString());
}

// ---- RowJson -------------------------------------------------------------------------------------

namespace {
namespace table_cpp_detail {
std::string jsonKey(QStringView field) {
  return field.toString().toStdString();
}
}  // namespace table_cpp_detail
}  // namespace

// Assigning by key means that adding a field again replaces its earlier value, unlike RowText,
// which would list it twice.
RowJson& RowJson::add(QStringView field, qint64 value) {
  _json[jsonKey(field)] = value;
  return *this;
}
RowJson& RowJson::add(QStringView field, const QString& value) {
  _json[jsonKey(field)] = jsonString(value);
  return *this;
}
RowJson& RowJson::add(QStringView field, bool value) {
  _json[jsonKey(field)] = value;
  return *this;
}
// Bytes become an array of numbers from 0 to 255, since a JSON string cannot carry arbitrary
// bytes.
RowJson& RowJson::add(QStringView field, const QByteArray& value) {
  Json bytes = Json::array();
  for (char b : value) bytes.push_back(int(quint8(b)));
  _json[jsonKey(field)] = std::move(bytes);
  return *this;
}
// Stores the bare value name, without the enumeration's type name that RowText puts before it.
RowJson& RowJson::addEnum(QStringView field, QStringView valueName) {
  _json[jsonKey(field)] = jsonString(valueName);
  return *this;
}
RowJson& RowJson::addNull(QStringView field) {
  _json[jsonKey(field)] = nullptr;
  return *this;
}

}  // namespace lw
