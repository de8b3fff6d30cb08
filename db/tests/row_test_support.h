// Small helpers for the row tests: a private database holding one table, and writing a change
// set into it and reading the rows back as typed rows.
#pragma once

#include <QList>
#include <QString>

#include "db/sql_connection.h"
#include "db/table.h"

namespace lw::row_testing {

class OneTable {
 public:
  explicit OneTable(const TableDescriptor& table) : _table(table), _db(":memory:") {
    _db.executeScript(table.createSql());
  }
  SqlConnection& db() { return _db; }
  template <typename Companion>
  qint64 insert(const Companion& changes) {
    return _table.insert(_db, changes.toChangeSet());
  }
  template <typename Row>
  QList<Row> rows() {
    QList<Row> out;
    for (const SqlRow& r :
         _db.select("SELECT * FROM " + quoteIdentifier(_table.sqlName()) + " ORDER BY rowid"))
      out << Row::fromRow(r);
    return out;
  }
  template <typename Row>
  Row only() {
    const QList<Row> all = rows<Row>();
    if (all.size() != 1) throw StateError(QStringLiteral("expected one row"));
    return all.first();
  }
  // Overwrites one column of every row with any value (bypassing the typed change sets).
  void force(const QString& column, const SqlValue& value) {
    _db.execute(
        "UPDATE " + quoteIdentifier(_table.sqlName()) + " SET " + quoteIdentifier(column) + " = ?",
        {value});
  }

 private:
  const TableDescriptor& _table;
  SqlConnection _db;
};

}  // namespace lw::row_testing
