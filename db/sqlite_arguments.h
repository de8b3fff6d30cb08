// The arguments of the SQL functions this program registers, read as texts.
#pragma once

#include <QString>
#include <optional>
#include <sqlite3.h>

namespace lw {

// The argument as text (an empty text for NULL).
inline QString utf8Argument(sqlite3_value* value) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return bytes ? QString::fromUtf8(bytes, sqlite3_value_bytes(value)) : QString();
}

// The argument as text, none for NULL.
inline std::optional<QString> optionalUtf8Argument(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return utf8Argument(value);
}

}  // namespace lw
