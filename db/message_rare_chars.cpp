/*
 * Turns text into a bit mask with one bit for each listed punctuation character, both in C++ and
 * inside SQLite. One table built at compile time serves the SQL function and both C++ overloads,
 * so a needle's mask and a row's mask can be compared bit by bit. The SQL builders produce the
 * call text, which works only on a connection where the function has been registered.
 */
#include "db/message_rare_chars.h"

#include <QStringList>
#include <array>
#include <sqlite3.h>

#include "core/runtime/errors.h"
#include "db/sql_connection.h"

namespace lw {
namespace {
namespace message_rare_chars_detail {

// A character's position is its bit: '*' gives 1, '~' gives 2, '^' gives 4. Reordering the list
// changes the meaning of masks already stored in an index.
constexpr char16_t kRare[] = u"*~^|{}[]\\`#$%&=+;\"_'()!?-";
// Less one for the terminating null, which would otherwise take a bit of its own.
constexpr int kRareCount = int(std::size(kRare)) - 1;
static_assert(kRareCount <= 32, "one bit a character");

// The bit of each byte: 0 for every byte that is no rare character.
constexpr std::array<quint32, 256> kBits = [] {
  std::array<quint32, 256> bits{};
  for (int i = 0; i < kRareCount; ++i) bits[size_t(kRare[i])] = quint32(1) << i;
  return bits;
}();

quint32 maskOfBytes(const unsigned char* bytes, int size) {
  quint32 mask = 0;
  for (int i = 0; i < size; ++i) mask |= kBits[bytes[i]];
  return mask;
}

// fido_rare_chars(...): the mask of every argument's text, on the UTF-8 bytes SQLite holds.
void rareChars(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  quint32 mask = 0;
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    // The text is fetched before its length, because this call may convert the value and
    // sqlite3_value_bytes must count the converted UTF-8.
    const unsigned char* bytes = sqlite3_value_text(argv[i]);
    if (bytes) mask |= maskOfBytes(bytes, sqlite3_value_bytes(argv[i]));
  }
  sqlite3_result_int64(ctx, sqlite3_int64(mask));
}

}  // namespace message_rare_chars_detail
}  // namespace

QStringView rareCharacters() {
  return QStringView(message_rare_chars_detail::kRare, message_rare_chars_detail::kRareCount);
}

quint32 rareCharacterMask(QByteArrayView utf8) {
  return message_rare_chars_detail::maskOfBytes(reinterpret_cast<const unsigned char*>(utf8.data()),
                                                int(utf8.size()));
}

quint32 rareCharacterMask(QStringView text) {
  quint32 mask = 0;
  // Units from 0x80 up are skipped, since they can exceed the 256-entry table.
  for (const QChar c : text)
    if (c.unicode() < 0x80) mask |= message_rare_chars_detail::kBits[c.unicode()];
  return mask;
}

QString messageTextColumnsSql(QStringView alias) {
  const QString prefix = alias.isEmpty() ? QString() : alias.toString() + u'.';
  QStringList columns;
  for (const char* column :
       {"subject", "from_name", "from_ftn", "from_raw", "to_name", "to_ftn", "to_raw"})
    columns << prefix + QLatin1String(column);
  return columns.join(QStringLiteral(", "));
}

QString messageRareCharsSql(QStringView alias) {
  return QStringLiteral("fido_rare_chars(") + messageTextColumnsSql(alias) + u')';
}

void registerRareCharsFunction(SqlConnection& connection) {
  // The argument count, 7, must match the columns messageTextColumnsSql lists.
  const int rc =
      sqlite3_create_function_v2(connection.handle(), "fido_rare_chars", 7,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 &message_rare_chars_detail::rareChars, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot register fido_rare_chars: ") +
                     QString::fromUtf8(sqlite3_errstr(rc)));
}

}  // namespace lw
