// One SQLite connection, used only on the thread of the database worker that owns it. Statements
// are prepared once and cached by their text; every value is bound, never spliced into SQL.
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>

#include "db/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace lw {

// The current row of a running query, read in place: valid only while the callback of
// SqlConnection::selectEach that received it runs. Columns count from 0.
class SqlRowView {
 public:
  explicit SqlRowView(sqlite3_stmt* stmt) : _stmt(stmt) {}
  bool isNull(int column) const;
  bool isText(int column) const;
  bool isInteger(int column) const;
  qint64 integer(int column) const;
  // The column as UTF-8 (a null view for NULL); the bytes last until the next row.
  QByteArrayView utf8(int column) const;
  // The bytes of a TEXT or BLOB column as they are stored (a null view for NULL), without the
  // terminating NUL that utf8() may have to add by copying them; the bytes last until the next
  // row. Another type reads as its text.
  QByteArrayView bytes(int column) const;
  SqlValue value(int column) const;

 private:
  sqlite3_stmt* _stmt;
};

// The arguments of one call of a scalar SQL function, read in place: valid only during the call.
// Columns count from 0.
class SqlArgumentsView {
 public:
  SqlArgumentsView(int count, sqlite3_value** values) : _count(count), _values(values) {}
  int size() const { return _count; }
  bool isText(int i) const;
  // The argument's text as UTF-8 (a null view for NULL); another type reads as its text.
  QByteArrayView utf8(int i) const;
  SqlValue value(int i) const;

 private:
  int _count;
  sqlite3_value** _values;
};

class SqlConnection {
 public:
  // Opens (creating when missing) the file at `path`; ":memory:" opens a private database.
  // Fails with a SqliteError.
  explicit SqlConnection(const QString& path);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  sqlite3* handle() const { return _db; }

  // Runs fixed SQL (possibly several statements) without parameters: schema and pragmas.
  void executeScript(const QString& sql);
  // Runs one statement; returns the number of rows it changed.
  qint64 execute(const QString& sql, const SqlParams& params = {});
  // Runs one INSERT; returns the new row's rowid.
  qint64 insert(const QString& sql, const SqlParams& params = {});
  // Runs one query; returns its rows.
  QList<SqlRow> select(const QString& sql, const SqlParams& params = {});
  std::optional<SqlRow> selectOne(const QString& sql, const SqlParams& params = {});
  // Runs one query and hands each row to `onRow` in place, for reads of many rows that keep
  // only a part of each.
  void selectEach(const QString& sql, const SqlParams& params,
                  const std::function<void(const SqlRowView&)>& onRow);
  // As selectEach, stopping (the rest of the rows unread) when `onRow` returns false.
  void selectWhile(const QString& sql, const SqlParams& params,
                   const std::function<bool(const SqlRowView&)>& onRow);

  bool inTransaction() const;
  // Runs `body` as one transaction ("BEGIN IMMEDIATE"): commits when it returns, rolls back and
  // rethrows when it throws (the body's failure is the one reported, never the rollback's).
  // Inside an open transaction it runs within a savepoint instead, so that a failure undoes the
  // body alone and leaves the enclosing transaction as it was.
  void transaction(const std::function<void()>& body);
  // The most values one statement can take (SQLite's limit on parameters).
  int parameterLimit() const;
  // How many prepared statements the cache holds (one per distinct SQL text).
  qsizetype cachedStatementCount() const { return _statements.size(); }

  // Registers a scalar SQL function. Whatever `body` throws becomes the statement's SQLite error;
  // no exception crosses SQLite's frames. `flags` are SQLite's (SQLITE_UTF8 | ...).
  using ScalarFunction = std::function<SqlValue(const QList<SqlValue>& args)>;
  void registerScalarFunction(const QString& name, int argumentCount, int flags,
                              ScalarFunction body);
  // As registerScalarFunction, for a function called on every row a statement writes (one an
  // index holds): `body` reads its arguments in place, without a list or a copy of each text.
  using InPlaceScalarFunction = std::function<SqlValue(const SqlArgumentsView& args)>;
  void registerInPlaceScalarFunction(const QString& name, int argumentCount, int flags,
                                     InPlaceScalarFunction body);

 private:
  sqlite3_stmt* prepare(const QString& sql);
  // Binds `params` without copying them; the UTF-8 forms of the texts go to `texts`. Both must
  // outlive the statement's next reset.
  void bind(sqlite3_stmt* stmt, const SqlParams& params, QList<QByteArray>& texts);
  [[noreturn]] void fail(int rc) const;
  // Steps the statement to its end, or until onRow answers false; resets it either way.
  void step(sqlite3_stmt* stmt, const std::function<bool()>& onRow);

  sqlite3* _db = nullptr;
  QHash<QString, sqlite3_stmt*> _statements;
};

}  // namespace lw
