// Values that cross the SQL boundary: NULL, a 64-bit integer, a real, a text or bytes. Every
// value a statement needs is bound as one of these; SQL text itself is always the program's own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <concepts>
#include <memory>
#include <optional>
#include <variant>

#include "core/runtime/errors.h"

namespace lw {

class SqlValue {
 public:
  // A text held as its UTF-8 bytes (see encodedText()): a TEXT value like a QString one.
  struct Utf8Text {
    QByteArray bytes;
    bool operator==(const Utf8Text& other) const = default;
  };
  using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray, Utf8Text>;

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  SqlValue(bool v) : _v(qint64(v ? 1 : 0)) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) SqlValue(I v) : _v(qint64(v)) {}
  SqlValue(double v) : _v(v) {}
  SqlValue(QString v) : _v(std::move(v)) {}
  SqlValue(const char* v) : _v(QString::fromUtf8(v)) {}
  SqlValue(QByteArray v) : _v(std::move(v)) {}
  template <typename T>
  SqlValue(const std::optional<T>& v) {
    if (v) *this = SqlValue(*v);
  }

  // The text whose UTF-8 form `utf8` is, kept in that form.
  static SqlValue fromUtf8Text(QByteArray utf8);
  // The same value, a text turned into its UTF-8 form (QString::toUtf8) now, on the calling
  // thread, so that binding it later converts nothing: a message's rows are built so while the
  // messages arrive, and the database worker binds their bytes as they are. Another kind of
  // value, or a text already in that form, is returned as it is. The result is equal to the value
  // in every way it can be read (isText, toText, display, kindName, ==) unless the text holds a
  // lone surrogate, which UTF-8 cannot carry (binding the text stores the same bytes either way).
  SqlValue encodedText() const;

  bool isNull() const { return std::holds_alternative<std::monostate>(_v); }
  bool isInteger() const { return std::holds_alternative<qint64>(_v); }
  bool isReal() const { return std::holds_alternative<double>(_v); }
  bool isText() const {
    return std::holds_alternative<QString>(_v) || std::holds_alternative<Utf8Text>(_v);
  }
  bool isBlob() const { return std::holds_alternative<QByteArray>(_v); }
  const Storage& storage() const { return _v; }

  // Strict accessors: a value of another kind fails with a TypeError.
  qint64 toInteger() const;
  double toReal() const;  // integers convert
  QString toText() const;
  QByteArray toBlob() const;

  // How the value shows in texts: null, digits, the text as is, bytes as hexadecimal.
  QString display() const;
  // "NULL", "INTEGER", "REAL", "TEXT" or "BLOB".
  QString kindName() const;

  // Values of one kind with the same content; a text is the same text in either form.
  bool operator==(const SqlValue& other) const;

 private:
  Storage _v;
};

using SqlParams = QList<SqlValue>;

// The column names of one result, shared by all its rows.
struct SqlColumns {
  explicit SqlColumns(QStringList columnNames);
  QStringList names;
  // No name occurs twice, so a name found at a guessed position is its first occurrence.
  bool unique = true;
};

// One result row: the result's column names (shared by all its rows) and this row's values.
class SqlRow {
 public:
  SqlRow(std::shared_ptr<const SqlColumns> columns, QList<SqlValue> values)
      : _columns(std::move(columns)), _values(std::move(values)) {}
  SqlRow(std::shared_ptr<const QStringList> names, QList<SqlValue> values)
      : SqlRow(std::make_shared<const SqlColumns>(*names), std::move(values)) {}
  const QStringList& names() const { return _columns->names; }
  const QList<SqlValue>& values() const { return _values; }
  // The value of the first column of that name, or nullptr when the result has no such column.
  const SqlValue* find(QStringView name) const;
  // The same, trying position `hint` first (readers mostly ask for the columns in result order);
  // `hint` moves past the column found.
  const SqlValue* find(QStringView name, qsizetype& hint) const;
  // The value of the named column; a missing column fails with a StateError.
  const SqlValue& at(QStringView name) const;
  const SqlValue& at(qsizetype index) const { return _values.at(index); }
  qsizetype size() const { return _values.size(); }

 private:
  std::shared_ptr<const SqlColumns> _columns;
  QList<SqlValue> _values;
};

// A list of values bound as one parameter and read in SQL as a set:
//   "... WHERE id IN (SELECT value FROM json_each(?))", {sqlList(ids)}
// One statement text serves every length of list, so the connection's statement cache stays
// bounded, and no list is ever too long for SQLite's parameter limit.
SqlValue sqlList(const QList<qint64>& values);
SqlValue sqlList(const QStringList& values);

// A failed SQLite call, with SQLite's result codes and its message unchanged.
class SqliteError : public Error {
 public:
  SqliteError(int code, int extendedCode, QString message);
  int code() const noexcept { return _code; }  // primary code, e.g. SQLITE_BUSY
  int extendedCode() const noexcept { return _extendedCode; }

 private:
  int _code;
  int _extendedCode;
};

}  // namespace lw
