// The machinery shared by the typed rows and change sets of the ordinary tables. Each table lists
// its fields once, as X(type, field, "sql_name") in column order; the macros below turn that list
// into the row type (one field per column) and the change-set type (one entry per column: absent,
// or present with a value, NULL being a present empty optional of a nullable column).
//
//   row.toString()        "ServerRow(id: 1, name: Fido, kind: ServerKind.ftn, ...)"
//   row.toJson()          {"id":1,"name":"Fido","kind":"ftn",...}
//   Row::fromRow(r, "s")  reads columns by SQL name, or by "s.<name>" for a prefixed join
//   companion.toChangeSet(), columnMap(), toString(), copyWith(other)
//
// Secret columns (passwords) never appear in the text or JSON forms.
#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/runtime/enum_names.h"
#include "core/runtime/json.h"
#include "db/table.h"

namespace lw::row_support {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- reading one field --------------------------------------------------------------------------

template <typename T>
T readField(const RowReader& r, QStringView column) {
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    if constexpr (std::is_same_v<V, qint64>)
      return r.optionalInteger(column);
    else if constexpr (std::is_same_v<V, QString>)
      return r.optionalText(column);
    else if constexpr (std::is_same_v<V, bool>)
      return r.optionalBoolean(column);
    else if constexpr (std::is_same_v<V, QByteArray>)
      return r.optionalBlob(column);
    else {
      static_assert(NamedEnum<V>);
      const auto name = r.optionalEnumName(column);
      if (!name) return std::nullopt;
      return enumFromName<V>(*name);
    }
  } else if constexpr (std::is_same_v<T, qint64>) {
    return r.integer(column);
  } else if constexpr (std::is_same_v<T, QString>) {
    return r.text(column);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.boolean(column);
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    return r.blob(column);
  } else {
    static_assert(NamedEnum<T>);
    return enumFromName<T>(r.enumName(column));
  }
}

// ---- the stored value of one field --------------------------------------------------------------

template <typename T>
SqlValue toSql(const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (!value) return SqlValue();
    return toSql(*value);
  } else if constexpr (NamedEnum<T>) {
    return SqlValue(enumName(value));
  } else {
    return SqlValue(value);
  }
}

// ---- text, JSON and hash of one field -----------------------------------------------------------

template <typename T>
void addText(RowText& text, QStringView field, const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (!value) {
      text.add(field, std::optional<QString>());
      return;
    }
    addText(text, field, *value);
  } else if constexpr (NamedEnum<T>) {
    text.addEnum(field, QLatin1StringView(EnumInfo<T>::typeName).toString(), enumName(value));
  } else {
    text.add(field, value);
  }
}

template <typename T>
void addJson(RowJson& json, QStringView field, const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (!value) {
      json.addNull(field);
      return;
    }
    addJson(json, field, *value);
  } else if constexpr (NamedEnum<T>) {
    json.addEnum(field, enumName(value));
  } else {
    json.add(field, value);
  }
}

template <typename T>
size_t fieldHash(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? fieldHash(*value) + 1 : 0;
  } else if constexpr (std::is_enum_v<T>) {
    return ::qHash(int(value));
  } else {
    return ::qHash(value);
  }
}

inline size_t combine(size_t seed, size_t hash) {
  return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// ", rowid: <value>)" for the end of a change set's text.
inline QString rowidText(const std::optional<qint64>& rowid) {
  const QString shown = rowid ? QString::number(*rowid) : QStringLiteral("<absent>");
  return QStringLiteral(", rowid: ") + shown + u')';
}

inline bool isSecret(const TableDescriptor& table, QStringView column) {
  const Column* c = table.column(column);
  return c && c->secret;
}

}  // namespace lw::row_support

// ---- declaration macros -------------------------------------------------------------------------

#define LW_ROW_MEMBER(T, f, s) T f{};
#define LW_ENTRY_MEMBER(T, f, s) std::optional<T> f;

// The row type `Row` of `FIELDS`, read from rows of the descriptor returned by `Row::table()`.
#define LW_DECLARE_ROW(Row, FIELDS)                                                     \
  struct Row {                                                                          \
    FIELDS(LW_ROW_MEMBER)                                                               \
    static const ::lw::TableDescriptor& table();                                        \
    /* Fails (RowReadError, TypeError) on a missing or NULL required column or a bad */ \
    /* enumeration name; never builds a partial row. */                                 \
    static Row fromRow(const ::lw::SqlRow& row, const QString& prefix = {});            \
    /* The SQL names of the fields, in declaration order. */                            \
    static QStringList sqlNames();                                                      \
    QString toString() const;                                                           \
    ::lw::Json toJson() const;                                                          \
    bool operator==(const Row& other) const = default;                                  \
  };                                                                                    \
  size_t qHash(const Row& row, size_t seed = 0);

// The change-set type `Companion` of `FIELDS`; `EXTRA` adds members of its own.
#define LW_DECLARE_COMPANION(Companion, FIELDS, EXTRA)                               \
  struct Companion {                                                                 \
    FIELDS(LW_ENTRY_MEMBER)                                                          \
    EXTRA                                                                            \
    /* The present entries as a change set of the table. */                          \
    ::lw::ChangeSet toChangeSet() const;                                             \
    QList<std::pair<QString, ::lw::SqlValue>> columnMap() const {                    \
      return toChangeSet().columnMap();                                              \
    }                                                                                \
    QString toString() const;                                                        \
    /* A copy in which every entry present in `replacements` replaces this one's. */ \
    Companion copyWith(const Companion& replacements) const;                         \
    bool operator==(const Companion& other) const = default;                         \
  };                                                                                 \
  size_t qHash(const Companion& changes, size_t seed = 0);

// ---- definition macros (in the table's .cpp) ----------------------------------------------------

#define LW_ROW_READ(T, f, s) out.f = ::lw::row_support::readField<T>(reader, u"" s);
#define LW_ROW_NAME(T, f, s) out << QStringLiteral(s);
#define LW_ROW_TEXT(T, f, s) \
  if (!::lw::row_support::isSecret(t, u"" s)) ::lw::row_support::addText(text, u"" #f, f);
#define LW_ROW_JSON(T, f, s) \
  if (!::lw::row_support::isSecret(t, u"" s)) ::lw::row_support::addJson(json, u"" #f, f);
#define LW_ROW_HASH(T, f, s) \
  seed = ::lw::row_support::combine(seed, ::lw::row_support::fieldHash(v.f));
#define LW_ENTRY_SET(T, f, s) \
  if (f) out.set(u"" s, ::lw::row_support::toSql(*f));
#define LW_ENTRY_OVERLAY(T, f, s) \
  if (replacements.f) out.f = replacements.f;

#define LW_DEFINE_ROW(Row, FIELDS, tableFn)                          \
  const ::lw::TableDescriptor& Row::table() {                        \
    return tableFn();                                                \
  }                                                                  \
  Row Row::fromRow(const ::lw::SqlRow& row, const QString& prefix) { \
    const ::lw::RowReader reader(row, table(), prefix);              \
    Row out;                                                         \
    FIELDS(LW_ROW_READ)                                              \
    return out;                                                      \
  }                                                                  \
  QStringList Row::sqlNames() {                                      \
    QStringList out;                                                 \
    FIELDS(LW_ROW_NAME)                                              \
    return out;                                                      \
  }                                                                  \
  QString Row::toString() const {                                    \
    const ::lw::TableDescriptor& t = table();                        \
    ::lw::RowText text(t.rowTypeName());                             \
    FIELDS(LW_ROW_TEXT)                                              \
    return text.finish();                                            \
  }                                                                  \
  ::lw::Json Row::toJson() const {                                   \
    const ::lw::TableDescriptor& t = table();                        \
    ::lw::RowJson json;                                              \
    FIELDS(LW_ROW_JSON)                                              \
    return json.json();                                              \
  }                                                                  \
  size_t qHash(const Row& v, size_t seed) {                          \
    FIELDS(LW_ROW_HASH)                                              \
    return seed;                                                     \
  }

// Defines all of the change set but toString (see LW_DEFINE_COMPANION_TEXT).
#define LW_DEFINE_COMPANION_BODY(Companion, FIELDS, tableFn)           \
  ::lw::ChangeSet Companion::toChangeSet() const {                     \
    ::lw::ChangeSet out(tableFn());                                    \
    FIELDS(LW_ENTRY_SET)                                               \
    return out;                                                        \
  }                                                                    \
  Companion Companion::copyWith(const Companion& replacements) const { \
    Companion out = *this;                                             \
    FIELDS(LW_ENTRY_OVERLAY)                                           \
    return out;                                                        \
  }                                                                    \
  size_t qHash(const Companion& v, size_t seed) {                      \
    FIELDS(LW_ROW_HASH)                                                \
    return seed;                                                       \
  }

#define LW_DEFINE_COMPANION(Companion, FIELDS, tableFn) \
  LW_DEFINE_COMPANION_BODY(Companion, FIELDS, tableFn)  \
  QString Companion::toString() const {                 \
    return toChangeSet().toString();                    \
  }

// For a table without an integer key of its own: the change set also carries SQLite's implicit
// `rowid`, declared as EXTRA `std::optional<qint64> rowid;`. It is never written (not in the
// column map), and its text form shows it last.
#define LW_DEFINE_ROWID_COMPANION(Companion, FIELDS, tableFn)                       \
  ::lw::ChangeSet Companion::toChangeSet() const {                                  \
    ::lw::ChangeSet out(tableFn());                                                 \
    FIELDS(LW_ENTRY_SET)                                                            \
    return out;                                                                     \
  }                                                                                 \
  Companion Companion::copyWith(const Companion& replacements) const {              \
    Companion out = *this;                                                          \
    FIELDS(LW_ENTRY_OVERLAY)                                                        \
    if (replacements.rowid) out.rowid = replacements.rowid;                         \
    return out;                                                                     \
  }                                                                                 \
  size_t qHash(const Companion& v, size_t seed) {                                   \
    FIELDS(LW_ROW_HASH)                                                             \
    return ::lw::row_support::combine(seed, ::lw::row_support::fieldHash(v.rowid)); \
  }                                                                                 \
  QString Companion::toString() const {                                             \
    QString text = toChangeSet().toString();                                        \
    text.chop(1);                                                                   \
    return text + ::lw::row_support::rowidText(rowid);                              \
  }
