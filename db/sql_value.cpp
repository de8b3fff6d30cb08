/*
 * Holds one SQLite value in one of six forms, with strict conversions out of it, and finds values
 * by column name in a result row. Text has two forms, a QString and ready UTF-8 bytes, which count
 * as the same kind. The list helpers pack many values into one JSON text.
 */
#include "db/sql_value.h"

#include "core/runtime/json.h"

namespace lw {

SqlValue SqlValue::fromUtf8Text(QByteArray utf8) {
  SqlValue value;
  value._v = Utf8Text{std::move(utf8)};
  return value;
}

// Encoding ahead lets SqlConnection::bind use the bytes as they are; a value that is not a QString
// comes back unchanged.
SqlValue SqlValue::encodedText() const {
  if (const auto* text = std::get_if<QString>(&_v)) return fromUtf8Text(text->toUtf8());
  return *this;
}

bool SqlValue::operator==(const SqlValue& other) const {
  const auto* utf8 = std::get_if<Utf8Text>(&_v);
  const auto* otherUtf8 = std::get_if<Utf8Text>(&other._v);
  if (utf8 && otherUtf8) return utf8->bytes == otherUtf8->bytes;
  // One text in each form: the same text when it reads the same.
  if (utf8 || otherUtf8) return isText() && other.isText() && toText() == other.toText();
  // Different kinds are unequal even when the numbers match: INTEGER 1 is not REAL 1.0.
  return _v == other._v;
}

qint64 SqlValue::toInteger() const {
  if (auto* v = std::get_if<qint64>(&_v)) return *v;
  throw TypeError(QStringLiteral("Expected an INTEGER value, found %1").arg(kindName()));
}

double SqlValue::toReal() const {
  if (auto* v = std::get_if<double>(&_v)) return *v;
  // An INTEGER is accepted as a REAL, but beyond 2^53 it may be rounded.
  if (auto* v = std::get_if<qint64>(&_v)) return double(*v);
  throw TypeError(QStringLiteral("Expected a REAL value, found %1").arg(kindName()));
}

QString SqlValue::toText() const {
  if (auto* v = std::get_if<QString>(&_v)) return *v;
  if (auto* v = std::get_if<Utf8Text>(&_v)) return QString::fromUtf8(v->bytes);
  throw TypeError(QStringLiteral("Expected a TEXT value, found %1").arg(kindName()));
}

QByteArray SqlValue::toBlob() const {
  if (auto* v = std::get_if<QByteArray>(&_v)) return *v;
  throw TypeError(QStringLiteral("Expected a BLOB value, found %1").arg(kindName()));
}

QString SqlValue::kindName() const {
  switch (_v.index()) {
    case 0:
      return QStringLiteral("NULL");
    case 1:
      return QStringLiteral("INTEGER");
    case 2:
      return QStringLiteral("REAL");
    case 3:
    case 5:
      return QStringLiteral("TEXT");
    default:
      return QStringLiteral("BLOB");
  }
}

QString SqlValue::display() const {
  switch (_v.index()) {
    case 0:
      return QStringLiteral("null");
    case 1:
      return QString::number(std::get<qint64>(_v));
    case 2:
      // 17 significant digits are enough to read back the same double, so 0.1 shows as
      // 0.10000000000000001.
      return QString::number(std::get<double>(_v), 'g', 17);
    case 3:
    case 5:
      return toText();
    default:
      return QString::fromLatin1(std::get<QByteArray>(_v).toHex());
  }
}

SqlColumns::SqlColumns(QStringList columnNames) : names(std::move(columnNames)) {
  // Each name is compared with those before it, up to the first repeat.
  for (qsizetype i = 1; i < names.size() && unique; ++i)
    for (qsizetype j = 0; j < i; ++j)
      if (names[i] == names[j]) {
        unique = false;
        break;
      }
}

const SqlValue* SqlRow::find(QStringView name) const {
  const qsizetype i = _columns->names.indexOf(name);
  return i < 0 || i >= _values.size() ? nullptr : &_values[i];
}

const SqlValue* SqlRow::find(QStringView name, qsizetype& hint) const {
  const QStringList& names = _columns->names;
  qsizetype i = -1;
  // The hint suits reads in column order: finding column 0 sets it to 1, so the next name is
  // matched without a search. With repeated names it could land on a later twin, where the search
  // finds the first, so it is then ignored.
  if (_columns->unique && hint >= 0 && hint < names.size() && names[hint] == name)
    i = hint;
  else
    i = names.indexOf(name);
  if (i < 0 || i >= _values.size()) return nullptr;
  hint = i + 1;
  return &_values[i];
}

const SqlValue& SqlRow::at(QStringView name) const {
  if (const SqlValue* v = find(name)) return *v;
  throw StateError(QStringLiteral("The result has no column \"%1\"").arg(name));
}

SqliteError::SqliteError(int code, int extendedCode, QString message)
    : Error(std::move(message)), _code(code), _extendedCode(extendedCode) {}

// The numbers 3 and 5 give "[3,5]" and an empty list gives "[]", so a list of whatever length
// takes one parameter.
SqlValue sqlList(const QList<qint64>& values) {
  QString out = QStringLiteral("[");
  for (qsizetype i = 0; i < values.size(); ++i) {
    if (i) out += u',';
    out += QString::number(values[i]);
  }
  return SqlValue(out + u']');
}

SqlValue sqlList(const QStringList& values) {
  // Strings go through the JSON writer, which escapes quotes and backslashes.
  return SqlValue(writeJson(jsonStringList(values)));
}

}  // namespace lw
