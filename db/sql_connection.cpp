/*
 * Wraps one SQLite handle and carries values between SqlValue and SQLite's own types. A query goes
 * from prepare, which finds or compiles the statement, through bind, which points it at the
 * caller's bytes, to step, which hands out the rows and resets it on the way out; execute, select,
 * selectEach and selectWhile share that path, while executeScript goes round it. Functions
 * registered for use in SQL are called back through callScalar or callInPlaceScalar, which turn
 * exceptions into SQLite errors.
 */
#include "db/sql_connection.h"

#include <sqlite3.h>

#include "db/message_rare_chars.h"
#include "db/message_sort_keys.h"
#include "db/message_thread_ids.h"

namespace lw {

namespace {
namespace sql_connection_detail {

// The type of the stored value decides the form, not the declared type of the column. The pointer
// is fetched before the size, because fetching text may convert it and so change its length.
SqlValue columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return SqlValue(qint64(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return SqlValue(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return SqlValue(QString::fromUtf8(text, sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      return SqlValue(QByteArray(data, sqlite3_column_bytes(stmt, i)));
    }
    default:
      return SqlValue();
  }
}

SqlValue argumentValue(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return SqlValue(qint64(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
      return SqlValue(sqlite3_value_double(v));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return SqlValue(QString::fromUtf8(text, sqlite3_value_bytes(v)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_value_blob(v));
      return SqlValue(QByteArray(data, sqlite3_value_bytes(v)));
    }
    default:
      return SqlValue();
  }
}

// The case numbers are the positions of the alternatives in SqlValue's storage; bind,
// SqlValue::kindName and SqlValue::display count on the same order. SQLITE_TRANSIENT makes SQLite
// copy the bytes, which die with the local array or the value soon after.
void setResult(sqlite3_context* ctx, const SqlValue& value) {
  const auto& s = value.storage();
  switch (s.index()) {
    case 0:
      sqlite3_result_null(ctx);
      break;
    case 1:
      sqlite3_result_int64(ctx, std::get<qint64>(s));
      break;
    case 2:
      sqlite3_result_double(ctx, std::get<double>(s));
      break;
    case 3: {
      const QByteArray utf8 = std::get<QString>(s).toUtf8();
      sqlite3_result_text(ctx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
      break;
    }
    case 4: {
      const QByteArray& bytes = std::get<QByteArray>(s);
      sqlite3_result_blob(ctx, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      const QByteArray& utf8 = std::get<SqlValue::Utf8Text>(s).bytes;
      sqlite3_result_text(ctx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
  }
}

// Sets the result of `call` (the function's body applied to its arguments), or the error it
// throws; no exception crosses SQLite's frames.
template <typename Call>
void resultOf(sqlite3_context* ctx, Call&& call) noexcept {
  try {
    setResult(ctx, call());
  } catch (const Error& e) {
    // SQLite copies the error text during the call, so this local array need not outlive the
    // block.
    const QByteArray text = e.message().toUtf8();
    sqlite3_result_error(ctx, text.constData(), int(text.size()));
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, "error in SQL function", -1);
  }
}

// The arguments are copied into a list of values first, so the body may keep them after the call.
// The user data is the heap copy that registerScalarFunction made.
void callScalar(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  resultOf(ctx, [&] {
    auto* body = static_cast<SqlConnection::ScalarFunction*>(sqlite3_user_data(ctx));
    QList<SqlValue> args;
    args.reserve(argc);
    for (int i = 0; i < argc; ++i) args.append(argumentValue(argv[i]));
    return (*body)(args);
  });
}

void callInPlaceScalar(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  resultOf(ctx, [&] {
    auto* body = static_cast<SqlConnection::InPlaceScalarFunction*>(sqlite3_user_data(ctx));
    return (*body)(SqlArgumentsView(argc, argv));
  });
}

// SQLite holds the body as a plain void pointer, so each registration passes the instance for the
// type it allocated; deleting through another type would be undefined.
template <typename Function>
void destroyScalar(void* p) noexcept {
  delete static_cast<Function*>(p);
}

}  // namespace sql_connection_detail
}  // namespace

using namespace sql_connection_detail;

SqlConnection::SqlConnection(const QString& path) {
  // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use it at once.
  // With URI, a path that begins with "file:" is read as a URI with its options.
  const int rc = sqlite3_open_v2(
      path.toUtf8().constData(), &_db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  // A failed open usually still gives a handle, which holds the message and must be closed. Both
  // are done here, message first, because the destructor does not run when a constructor throws.
  if (rc != SQLITE_OK) {
    const QString message =
        _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int extended = _db ? sqlite3_extended_errcode(_db) : rc;
    sqlite3_close_v2(_db);
    _db = nullptr;
    throw SqliteError(rc & 0xff, extended, message);
  }
  // From here on SQLite's calls return extended codes, such as 2067 for a UNIQUE violation; the
  // low byte, 2067 & 0xff = 19, is the primary code.
  sqlite3_extended_result_codes(_db, 1);
  // The indexes of `messages` call these on every write, so no connection may lack them.
  registerMessageSortFunctions(*this);
  registerRareCharsFunction(*this);
  registerThreadIdFunctions(*this);
}

SqlConnection::~SqlConnection() {
  // sqlite3_close_v2 keeps a connection alive while it has unfinalized statements, so the cached
  // ones go first.
  for (sqlite3_stmt* stmt : std::as_const(_statements)) sqlite3_finalize(stmt);
  _statements.clear();
  if (!_db) return;
  // SQLite frees a connection's client data before it rolls back a transaction left open, and
  // the rollback calls the hooks that point into that data: roll back first, then close with
  // no hooks left.
  if (!sqlite3_get_autocommit(_db)) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_update_hook(_db, nullptr, nullptr);
  sqlite3_commit_hook(_db, nullptr, nullptr);
  sqlite3_rollback_hook(_db, nullptr, nullptr);
  sqlite3_close_v2(_db);
}

// The code and message are those the connection holds for its latest failure, so this must run
// before another call replaces them. In step the exception is built before the unwinding resets
// the statement.
void SqlConnection::fail(int rc) const {
  throw SqliteError(rc & 0xff, sqlite3_extended_errcode(_db),
                    QString::fromUtf8(sqlite3_errmsg(_db)));
}

// SQLite stops at the first statement that fails, and the ones before it keep their effect unless
// a transaction encloses the script. The error text is SQLite's allocation, freed here once it has
// been copied.
void SqlConnection::executeScript(const QString& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const QString message =
        error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(error);
    throw SqliteError(rc & 0xff, sqlite3_extended_errcode(_db), message);
  }
}

// The cache key is the exact text, so two spellings of one query are compiled twice. Entries stay
// until the connection is destroyed: SQL text that varies without bound would make the cache grow
// without bound.
sqlite3_stmt* SqlConnection::prepare(const QString& sql) {
  if (sqlite3_stmt* cached = _statements.value(sql)) return cached;
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // PERSISTENT tells SQLite that the statement will be kept long, so that it spares its small pool
  // of short-lived memory.
  const int rc = sqlite3_prepare_v3(_db, utf8.constData(), int(utf8.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) fail(rc);
  // Text of blanks or comments alone compiles without an error but gives no statement.
  if (!stmt) throw ArgumentError(QStringLiteral("The SQL holds no statement"));
  // The tail starts after the first statement: "SELECT 1; " passes, while "SELECT 1; SELECT 2" is
  // refused rather than having its second part silently skipped.
  if (tail && QByteArray(tail).trimmed().size() > 0) {
    sqlite3_finalize(stmt);
    throw ArgumentError(QStringLiteral("The SQL holds more than one statement"));
  }
  _statements.insert(sql, stmt);
  return stmt;
}

void SqlConnection::bind(sqlite3_stmt* stmt, const SqlParams& params, QList<QByteArray>& texts) {
  // SQLite would read a value left unbound as NULL without complaint, so the counts must match.
  // The count is the highest parameter number: a statement whose only parameter is ?3 takes 3
  // values.
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != params.size())
    throw ArgumentError(QStringLiteral("The statement takes %1 values, %2 given")
                            .arg(QString::number(expected), QString::number(params.size())));
  // Nothing is copied: the statement reads the bytes of `params` and `texts` in place, and every
  // caller steps it to its reset (which clears the bindings) while both live.
  for (int i = 0; i < params.size(); ++i) {
    const auto& s = params[i].storage();
    int rc = SQLITE_OK;
    switch (s.index()) {
      case 0:
        // SQLite numbers parameters from 1, the list from 0.
        rc = sqlite3_bind_null(stmt, i + 1);
        break;
      case 1:
        rc = sqlite3_bind_int64(stmt, i + 1, std::get<qint64>(s));
        break;
      case 2:
        rc = sqlite3_bind_double(stmt, i + 1, std::get<double>(s));
        break;
      case 3: {
        // A QByteArray ends in a zero byte past its size, which spares SQLite adding one.
        const QByteArray& utf8 = texts.emplace_back(std::get<QString>(s).toUtf8());
        // Later additions to `texts` may move the QByteArray objects but not the heap bytes they
        // own, so pointers already bound stay good.
        rc = sqlite3_bind_text64(stmt, i + 1, utf8.constData(), utf8.size(), SQLITE_STATIC,
                                 SQLITE_UTF8_ZT);
        break;
      }
      case 4: {
        // An empty array still gives a pointer that is not null, so it binds as a zero-length
        // BLOB; a null pointer would bind NULL.
        const QByteArray& bytes = std::get<QByteArray>(s);
        rc = sqlite3_bind_blob64(stmt, i + 1, bytes.constData(), bytes.size(), SQLITE_STATIC);
        break;
      }
      default: {
        // Encoded ahead (SqlValue::encodedText): bound as it is. An array that owns its bytes
        // (a capacity above 0) ends in a zero byte past its size; bytes of fromRawData may not.
        const QByteArray& utf8 = std::get<SqlValue::Utf8Text>(s).bytes;
        rc = sqlite3_bind_text64(stmt, i + 1, utf8.constData(), utf8.size(), SQLITE_STATIC,
                                 utf8.capacity() > 0 ? SQLITE_UTF8_ZT : SQLITE_UTF8);
      }
    }
    if (rc != SQLITE_OK) {
      sqlite3_clear_bindings(stmt);  // no binding may outlive the bytes it points at
      fail(rc);
    }
  }
}

void SqlConnection::step(sqlite3_stmt* stmt, const std::function<bool()>& onRow) {
  // The guard covers every way out: the end, a stop, a failed step and an exception from onRow.
  // The reset ends the statement's hold on the database and readies it for its next use from the
  // cache.
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } reset{stmt};
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) fail(rc);
    // An empty onRow, as execute passes, drops the rows and lets the statement run to its end.
    if (onRow && !onRow()) return;
  }
}

qint64 SqlConnection::execute(const QString& sql, const SqlParams& params) {
  sqlite3_stmt* stmt = prepare(sql);
  QList<QByteArray> texts;
  bind(stmt, params, texts);
  step(stmt, {});
  // SQLite counts for the latest INSERT, UPDATE or DELETE; a statement of another kind, such as
  // CREATE TABLE, leaves the earlier count standing.
  return sqlite3_changes64(_db);
}

qint64 SqlConnection::insert(const QString& sql, const SqlParams& params) {
  execute(sql, params);
  // The rowid is that of the connection's latest successful insert, so it speaks for this
  // statement only if it did add a row; an INSERT OR IGNORE that skips its row leaves the earlier
  // one.
  return sqlite3_last_insert_rowid(_db);
}

QList<SqlRow> SqlConnection::select(const QString& sql, const SqlParams& params) {
  sqlite3_stmt* stmt = prepare(sql);
  QList<QByteArray> texts;
  bind(stmt, params, texts);
  const int count = sqlite3_column_count(stmt);
  QStringList names;
  for (int i = 0; i < count; ++i) names.append(QString::fromUtf8(sqlite3_column_name(stmt, i)));
  // The rows of one result share a single list of names, which lives as long as the last of them.
  const auto shared = std::make_shared<const SqlColumns>(std::move(names));
  QList<SqlRow> rows;
  step(stmt, [&] {
    QList<SqlValue> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) values.append(columnValue(stmt, i));
    rows.append(SqlRow(shared, std::move(values)));
    return true;
  });
  return rows;
}

// Ask for the type before reading the column in another form: once utf8 has converted a value,
// SQLite leaves the type it reports undefined. This holds for isText and isInteger too.
bool SqlRowView::isNull(int column) const {
  return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

bool SqlRowView::isText(int column) const {
  return sqlite3_column_type(_stmt, column) == SQLITE_TEXT;
}

bool SqlRowView::isInteger(int column) const {
  return sqlite3_column_type(_stmt, column) == SQLITE_INTEGER;
}

// There is no type check: SQLite converts, so NULL reads as 0 and the text "12ab" as 12. Ask
// isNull or isInteger first where that matters.
qint64 SqlRowView::integer(int column) const {
  return sqlite3_column_int64(_stmt, column);
}

QByteArrayView SqlRowView::utf8(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
  return text ? QByteArrayView(text, sqlite3_column_bytes(_stmt, column)) : QByteArrayView();
}

QByteArrayView SqlRowView::bytes(int column) const {
  const int type = sqlite3_column_type(_stmt, column);
  if (type == SQLITE_NULL) return QByteArrayView();
  // A number has no stored bytes to show, so utf8 has SQLite write it out as text.
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return utf8(column);
  const auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, column));
  // A zero-length value has no pointer: an empty view that is not null.
  return data ? QByteArrayView(data, sqlite3_column_bytes(_stmt, column)) : QByteArrayView("", 0);
}

SqlValue SqlRowView::value(int column) const {
  return columnValue(_stmt, column);
}

// `onRow` must not run the same SQL text on this connection: prepare would hand it this very
// statement, still in the middle of its rows.
void SqlConnection::selectEach(const QString& sql, const SqlParams& params,
                               const std::function<void(const SqlRowView&)>& onRow) {
  sqlite3_stmt* stmt = prepare(sql);
  QList<QByteArray> texts;
  bind(stmt, params, texts);
  // One view serves all the rows: it holds only the statement, which moves on beneath it.
  const SqlRowView row(stmt);
  step(stmt, [&] {
    onRow(row);
    return true;
  });
}

void SqlConnection::selectWhile(const QString& sql, const SqlParams& params,
                                const std::function<bool(const SqlRowView&)>& onRow) {
  sqlite3_stmt* stmt = prepare(sql);
  QList<QByteArray> texts;
  bind(stmt, params, texts);
  const SqlRowView row(stmt);
  step(stmt, [&] { return onRow(row); });
}

std::optional<SqlRow> SqlConnection::selectOne(const QString& sql, const SqlParams& params) {
  // The whole result is read before its first row is taken, so a query that can match many rows
  // should carry its own LIMIT.
  auto rows = select(sql, params);
  if (rows.isEmpty()) return std::nullopt;
  return rows.first();
}

int SqlConnection::parameterLimit() const {
  // A limit of -1 asks for the present value without changing it.
  return sqlite3_limit(_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

bool SqlConnection::inTransaction() const {
  return sqlite3_get_autocommit(_db) == 0;
}

void SqlConnection::transaction(const std::function<void()>& body) {
  // Asked before anything is opened, since afterwards the answer would be true in both cases and
  // the handler below must undo the kind that was begun.
  const bool nested = inTransaction();
  // IMMEDIATE takes the write lock at the start, so a busy database shows before the body runs
  // rather than at its first write. Deeper levels reuse the one savepoint name; SQLite takes it to
  // mean the innermost.
  executeScript(nested ? QStringLiteral("SAVEPOINT lw_transaction")
                       : QStringLiteral("BEGIN IMMEDIATE"));
  try {
    body();
    // A COMMIT that fails (a deferred constraint, a full disk) leaves the transaction open: it
    // is rolled back as a failed body is, so the next statement does not run inside it.
    executeScript(nested ? QStringLiteral("RELEASE lw_transaction") : QStringLiteral("COMMIT"));
  } catch (...) {
    try {
      // ROLLBACK TO undoes the work but leaves the savepoint open, hence the RELEASE after it.
      // Without nesting the state is asked again, because some failures, such as a full disk, can
      // make SQLite roll back by itself, and a second ROLLBACK would then fail.
      if (nested)
        executeScript(QStringLiteral("ROLLBACK TO lw_transaction; RELEASE lw_transaction"));
      else if (inTransaction())
        executeScript(QStringLiteral("ROLLBACK"));
    } catch (...) {
      // The failure that made us roll back is the one to report.
    }
    throw;
  }
}

void SqlConnection::registerScalarFunction(const QString& name, int argumentCount, int flags,
                                           ScalarFunction body) {
  // SQLite takes over this heap copy with the call and hands it to destroyScalar when the function
  // is replaced or the connection closes.
  auto* owned = new ScalarFunction(std::move(body));
  const int rc =
      sqlite3_create_function_v2(_db, name.toUtf8().constData(), argumentCount, flags, owned,
                                 &callScalar, nullptr, nullptr, &destroyScalar<ScalarFunction>);
  if (rc != SQLITE_OK) fail(rc);  // SQLite already called destroyScalar
}

void SqlConnection::registerInPlaceScalarFunction(const QString& name, int argumentCount, int flags,
                                                  InPlaceScalarFunction body) {
  auto* owned = new InPlaceScalarFunction(std::move(body));
  const int rc = sqlite3_create_function_v2(_db, name.toUtf8().constData(), argumentCount, flags,
                                            owned, &callInPlaceScalar, nullptr, nullptr,
                                            &destroyScalar<InPlaceScalarFunction>);
  if (rc != SQLITE_OK) fail(rc);  // SQLite already called destroyScalar
}

bool SqlArgumentsView::isText(int i) const {
  return sqlite3_value_type(_values[i]) == SQLITE_TEXT;
}

QByteArrayView SqlArgumentsView::utf8(int i) const {
  sqlite3_value* v = _values[i];
  // NULL is told apart by its type, since a null text pointer alone would not distinguish it from
  // an empty text.
  if (sqlite3_value_type(v) == SQLITE_NULL) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  // An empty text may come as a null pointer; it is still a text, not NULL.
  if (!text) return QByteArrayView("", 0);
  return QByteArrayView(text, sqlite3_value_bytes(v));
}

SqlValue SqlArgumentsView::value(int i) const {
  return argumentValue(_values[i]);
}

}  // namespace lw
