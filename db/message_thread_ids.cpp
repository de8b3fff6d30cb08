#include "db/message_thread_ids.h"

#include <QCryptographicHash>
#include <QStringList>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <string>

#include "core/runtime/errors.h"
#include "db/converters.h"
#include "db/sql_connection.h"

namespace lw {
namespace {
namespace message_thread_ids_detail {

// The value as UTF-8 text, as a row read gives it (a null view for NULL).
QByteArrayView textOf(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? QByteArrayView(text, sqlite3_value_bytes(value)) : QByteArrayView();
}

// The identity made of the parts, well-formed: ASCII as it stands; a text with other bytes
// decoded and encoded again, as its QString would be.
QByteArrayView wellFormed(const std::string& text, QByteArray& encoded) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      encoded = QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8();
      return encoded;
    }
  }
  return QByteArrayView(text.data(), qsizetype(text.size()));
}

// How an identity is given as a result: as its text, or as the number its text hashes to.
enum class Form { text, hash };

// The number an identity's text stands for in an index: the first eight bytes of its BLAKE2b
// digest. The same on every machine and build, so rows indexed by any of them compare alike.
qint64 hashOfIdentity(QByteArrayView text) {
  const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Blake2b_256);
  qint64 out;
  std::memcpy(&out, digest.constData(), sizeof out);
  return out;
}

void setIdentity(sqlite3_context* ctx, Form form, QByteArrayView text) {
  if (form == Form::hash)
    sqlite3_result_int64(ctx, hashOfIdentity(text));
  else
    sqlite3_result_text(ctx, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

void setIdentity(sqlite3_context* ctx, Form form, const std::string& text) {
  QByteArray encoded;
  setIdentity(ctx, form, wellFormed(text, encoded));
}

// The parts written one after another into this thread's buffer, which keeps its capacity from
// call to call (SQLite copies the result).
std::string& joined(QByteArrayView prefix, QByteArrayView a, QByteArrayView separator = {},
                    QByteArrayView b = {}) {
  thread_local std::string text;
  text.clear();
  text.append(prefix.data(), size_t(prefix.size()));
  text.append(a.data(), size_t(a.size()));
  text.append(separator.data(), size_t(separator.size()));
  text.append(b.data(), size_t(b.size()));
  return text;
}

// The last text of a JSON array of texts in the compact form the store writes, read in place,
// when every byte is printable ASCII and no text holds an escape; nothing for any other form (the
// caller parses those).
std::optional<QByteArrayView> lastTextOfCompactList(QByteArrayView json) {
  if (json.size() < 4 || !json.startsWith("[\"") || !json.endsWith("\"]")) return std::nullopt;
  enum class At { open, text, close } at = At::open;
  qsizetype lastStart = 0;
  for (qsizetype i = 1; i + 1 < json.size(); ++i) {
    const char c = json[i];
    if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    switch (at) {
      case At::open:
        if (c != '"') return std::nullopt;
        lastStart = i + 1;
        at = At::text;
        break;
      case At::text:
        if (c == '"') at = At::close;
        break;
      case At::close:
        if (c != ',') return std::nullopt;
        at = At::open;
        break;
    }
  }
  if (at != At::close) return std::nullopt;
  return json.sliced(lastStart, json.size() - 2 - lastStart);
}

// fido_thread_id(msgid_origin, msgid_serial, nntp_message_id): messageThreadId.
template <Form form>
void threadId(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
  try {
    const QByteArrayView origin = textOf(argv[0]);
    const QByteArrayView serial = textOf(argv[1]);
    if (!origin.isNull() && !serial.isNull()) {
      const std::string& text = joined("ftn:", origin, " ", serial);
      setIdentity(ctx, form, text);
    } else if (const QByteArrayView nntp = textOf(argv[2]); !nntp.isNull()) {
      const std::string& text = joined("nntp:", nntp);
      setIdentity(ctx, form, text);
    } else {
      sqlite3_result_null(ctx);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

// fido_thread_parent_id(reply_origin, reply_serial, nntp_references): messageThreadParentId.
template <Form form>
void threadParentId(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
  try {
    const QByteArrayView origin = textOf(argv[0]);
    const QByteArrayView serial = textOf(argv[1]);
    const QByteArrayView references = textOf(argv[2]);
    if (!origin.isNull() && !serial.isNull()) {
      const std::string& text = joined("ftn:", origin, " ", serial);
      setIdentity(ctx, form, text);
      return;
    }
    if (references.isNull() || references == QByteArrayView("[]")) {
      sqlite3_result_null(ctx);
      return;
    }
    if (const auto last = lastTextOfCompactList(references)) {
      const std::string& text = joined("nntp:", *last);
      setIdentity(ctx, form, text);
      return;
    }
    QStringList list;
    try {
      list = stringListFromJson(QString::fromUtf8(references));
    } catch (const Error&) {
      sqlite3_result_zeroblob(ctx, 0);
      return;
    }
    if (list.isEmpty()) {
      sqlite3_result_null(ctx);
      return;
    }
    const QByteArray utf8 = (QStringLiteral("nntp:") + list.last()).toUtf8();
    setIdentity(ctx, form, QByteArrayView(utf8));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

void registerFunction(SqlConnection& connection, const char* name,
                      void (*function)(sqlite3_context*, int, sqlite3_value**)) {
  const int rc = sqlite3_create_function_v2(connection.handle(), name, 3,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot register ") + QString::fromLatin1(name) +
                     QStringLiteral(": ") + QString::fromUtf8(sqlite3_errstr(rc)));
}

}  // namespace message_thread_ids_detail
}  // namespace

QString messageThreadIdSql() {
  return QStringLiteral("fido_thread_id(msgid_origin, msgid_serial, nntp_message_id)");
}

QString messageThreadParentIdSql() {
  return QStringLiteral("fido_thread_parent_id(reply_origin, reply_serial, nntp_references)");
}

QString messageThreadHashSql() {
  return QStringLiteral("fido_thread_hash(msgid_origin, msgid_serial, nntp_message_id)");
}

QString messageThreadParentHashSql() {
  return QStringLiteral("fido_thread_parent_hash(reply_origin, reply_serial, nntp_references)");
}

void registerThreadIdFunctions(SqlConnection& connection) {
  using message_thread_ids_detail::Form;
  message_thread_ids_detail::registerFunction(connection, "fido_thread_id",
                                              &message_thread_ids_detail::threadId<Form::text>);
  message_thread_ids_detail::registerFunction(
      connection, "fido_thread_parent_id", &message_thread_ids_detail::threadParentId<Form::text>);
  message_thread_ids_detail::registerFunction(connection, "fido_thread_hash",
                                              &message_thread_ids_detail::threadId<Form::hash>);
  message_thread_ids_detail::registerFunction(
      connection, "fido_thread_parent_hash",
      &message_thread_ids_detail::threadParentId<Form::hash>);
}

}  // namespace lw
