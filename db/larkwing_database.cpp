#include "db/larkwing_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <sqlite3.h>
#include <vector>

#include "core/model/message_types.h"
#include "core/model/nodelist_network.h"
#include "core/search/search_text.h"
#include "core/text/text.h"
#include "core/text/utf8.h"
#include "db/fts_tokenizer.h"
#include "db/message_filter_sql.h"
#include "db/message_quick_tokens.h"
#include "db/rows/messages_row.h"
#include "db/sql_connection.h"
#include "db/sqlite_arguments.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace larkwing_database_detail {

constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kPrivateDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

bool isFilePath(const QString& path) {
  return !path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(u"file:");
}

// The directory that holds the file: created private when missing, made private otherwise.
void preparePrivateDirectory(const QString& dbPath) {
  const QFileInfo info(dbPath);
  const QString dirPath = info.absolutePath();
  QDir dir(dirPath);
  if (!dir.exists()) {
    QDir parent = QFileInfo(dirPath).dir();
    parent.mkpath(QStringLiteral("."));
    parent.mkdir(QFileInfo(dirPath).fileName(), kPrivateDir);
  }
  QFile::setPermissions(dirPath, kPrivateDir);
}

// The database file and its companions readable by the owner alone. SQLite creates the
// write-ahead log and the shared-memory file with the database file's mode.
void makeFilesPrivate(const QString& dbPath) {
  if (!QFileInfo::exists(dbPath)) {
    QFile file(dbPath);
    file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile);
  }
  for (const QString& p : {dbPath, dbPath + QStringLiteral("-wal"), dbPath + QStringLiteral("-shm"),
                           dbPath + QStringLiteral("-journal")}) {
    const QFileInfo info(p);
    if (info.exists() && !info.isSymLink() && info.isFile()) QFile::setPermissions(p, kPrivateFile);
  }
}

QString textArgument(sqlite3_value* value) {
  const void* text = sqlite3_value_text16(value);
  if (!text) return QString();
  return QString(static_cast<const QChar*>(text), sqlite3_value_bytes16(value) / 2);
}

// The lower case of one code point as QString::toLower gives it, or kUnsure where that is not
// one code point (the dotted capital I becomes two).
constexpr char32_t kUnsure = 0xFFFFFFFF;

const std::vector<char32_t>& lowerBmp() {
  static const std::vector<char32_t> table = [] {
    std::vector<char32_t> t(0x10000);
    for (char32_t u = 0; u < 0x10000; ++u) {
      if (u >= 0xD800 && u <= 0xDFFF) {
        t[u] = kUnsure;
        continue;
      }
      const QString lower = QString(QChar(char16_t(u))).toLower();
      t[u] = lower.size() == 1 ? char32_t(lower.at(0).unicode()) : kUnsure;
    }
    return t;
  }();
  return table;
}

char32_t lowerCodePoint(char32_t c) {
  if (c < 0x10000) return lowerBmp()[c];
  return QChar::toLower(c);  // no code point beyond the BMP lower-cases to more than one
}

QByteArray utf8Of(char32_t c) {
  return QString::fromUcs4(&c, 1).toUtf8();
}

// The UTF-8 forms of the code points whose lower case is more than one code point.
const QList<QByteArray>& unsureForms() {
  static const QList<QByteArray> forms = [] {
    QList<QByteArray> out;
    const std::vector<char32_t>& t = lowerBmp();
    for (char32_t u = 0; u < 0x10000; ++u)
      if (t[u] == kUnsure && (u < 0xD800 || u > 0xDFFF)) out << utf8Of(u);
    return out;
  }();
  return forms;
}

// The next code point of UTF-8 text at `i` (moved past it); false at a byte sequence that is not
// well-formed UTF-8.
inline bool nextCodePoint(const unsigned char* bytes, qsizetype size, qsizetype& i, char32_t& out) {
  const unsigned char b = bytes[i];
  if (b < 0x80) {
    out = b;
    ++i;
    return true;
  }
  int extra;
  char32_t least;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, out = b & 0x1F, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, out = b & 0x0F, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, out = b & 0x07, least = 0x10000;
  } else {
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= size || (bytes[i + k] & 0xC0) != 0x80) return false;
    out = (out << 6) | (bytes[i + k] & 0x3F);
  }
  if (out < least || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

inline char32_t lowerOf(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return lowerCodePoint(c);
}

// The UTF-8 text decoded into lower-cased code points; false when it holds a byte sequence that
// is not well-formed UTF-8 or a code point whose lower case is not one code point (the caller
// then asks QString).
bool lowerCodePoints(const unsigned char* bytes, qsizetype size, std::vector<char32_t>& out) {
  out.clear();
  for (qsizetype i = 0; i < size;) {
    char32_t c;
    if (!nextCodePoint(bytes, size, i, c)) return false;
    const char32_t lower = lowerOf(c);
    if (lower == kUnsure) return false;
    out.push_back(lower);
  }
  return true;
}

enum class Found { no, yes, unsure };

// Lower-cased code points to look for in the lower case of texts, with the UTF-8 forms of every
// code point whose lower case is the first of them (where a hit can start).
struct FoldedPart {
  std::vector<char32_t> codePoints;
  QList<QByteArray> starts;
};

FoldedPart foldedPart(std::vector<char32_t> codePoints) {
  FoldedPart part{std::move(codePoints), {}};
  if (part.codePoints.empty()) return part;
  const char32_t first = part.codePoints.front();
  if (first < 0x10000) {
    const std::vector<char32_t>& t = lowerBmp();
    for (char32_t u = 0; u < 0x10000; ++u)
      if (t[u] == first) part.starts << utf8Of(u);
  } else {
    for (char32_t u = 0x10000; u <= 0x10FFFF; ++u)
      if (QChar::toLower(u) == first) part.starts << utf8Of(u);
  }
  return part;
}

bool holdsBytes(const unsigned char* bytes, qsizetype size, const QByteArray& form) {
  return memmem(bytes, size_t(size), form.constData(), size_t(form.size())) != nullptr;
}

// Whether the lower case of the UTF-8 text holds the part: every place where a code point that
// lower-cases to its first one stands is read on. Unsure when the text holds a code point whose
// lower case is more than one. (Texts come well-formed from SQLite; the part holds no U+FFFD, so
// a sequence that is not well-formed can hold no hit, here as after QString's decoding.)
Found foldedFind(const unsigned char* bytes, qsizetype size, const FoldedPart& part) {
  if (part.codePoints.empty()) return Found::yes;
  if (!bytes || size == 0) return Found::no;
  for (const QByteArray& form : unsureForms())
    if (holdsBytes(bytes, size, form)) return Found::unsure;
  for (const QByteArray& form : part.starts) {
    const auto* at = bytes;
    const auto* end = bytes + size;
    while (at < end) {
      const auto* hit = static_cast<const unsigned char*>(
          memmem(at, size_t(end - at), form.constData(), size_t(form.size())));
      if (!hit) break;
      qsizetype j = (hit - bytes) + form.size();
      size_t k = 1;
      for (; k < part.codePoints.size() && j < size; ++k) {
        char32_t d;
        if (!nextCodePoint(bytes, size, j, d) || lowerOf(d) != part.codePoints[k]) break;
      }
      if (k == part.codePoints.size()) return Found::yes;
      at = hit + 1;
    }
  }
  return Found::no;
}

Found foldedFind(sqlite3_value* value, const FoldedPart& part) {
  const auto* bytes = sqlite3_value_text(value);
  return foldedFind(bytes, bytes ? sqlite3_value_bytes(value) : 0, part);
}

// The characters that MessageAddressee::display adds to the texts of an addressee: the
// separators ", ", " <" and ">", and the digits and punctuation of a formatted FTN address (whose
// digits need not be those of the column: leading zeros go).
bool displayMayAdd(char32_t c) {
  return c == u' ' || c == u',' || c == u'<' || c == u'>' || c == u':' || c == u'/' || c == u'.' ||
         c == u'@' || (c >= u'0' && c <= u'9');
}

// The lower-cased needle of one statement (SQLite keeps it with the bound argument).
struct LegacyNeedle {
  QString text;
  // Its code points, and the longest run of them that the display of an addressee cannot add
  // (the anchor): an occurrence of the needle in an addressee's display holds the anchor inside
  // the lower case of one of its columns (name, address or raw text), as none of the anchor's
  // characters joins the pieces. Without them (`fast` false: a needle that UTF-8 cannot carry,
  // that holds U+FFFD, or that lower-casing again would change) every text is asked of QString.
  FoldedPart whole;
  FoldedPart anchor;
  bool fast = false;
};

LegacyNeedle* needleOf(sqlite3_context* ctx, sqlite3_value* value) {
  if (auto* cached = static_cast<LegacyNeedle*>(sqlite3_get_auxdata(ctx, 0))) return cached;
  auto* needle = new LegacyNeedle{textArgument(value), {}, {}, false};
  const QByteArray utf8 = needle->text.toUtf8();
  std::vector<char32_t> codePoints;
  needle->fast = QString::fromUtf8(utf8) == needle->text && !needle->text.contains(QChar(0xFFFD)) &&
                 lowerCodePoints(reinterpret_cast<const unsigned char*>(utf8.constData()),
                                 utf8.size(), codePoints) &&
                 QString::fromUcs4(codePoints.data(), qsizetype(codePoints.size())) == needle->text;
  if (needle->fast) {
    std::vector<char32_t> run, anchor;
    for (size_t i = 0; i <= codePoints.size(); ++i) {
      if (i < codePoints.size() && !displayMayAdd(codePoints[i])) {
        run.push_back(codePoints[i]);
        continue;
      }
      if (run.size() > anchor.size()) anchor = run;
      run.clear();
    }
    needle->whole = foldedPart(std::move(codePoints));
    needle->anchor = foldedPart(std::move(anchor));
  }
  sqlite3_set_auxdata(ctx, 0, needle, [](void* p) { delete static_cast<LegacyNeedle*>(p); });
  return static_cast<LegacyNeedle*>(sqlite3_get_auxdata(ctx, 0));
}

// lowerCase(text).contains(needle), decided on the text in place where it can be.
bool foldedContains(sqlite3_value* value, const LegacyNeedle& needle) {
  if (needle.fast) {
    const Found found = foldedFind(value, needle.whole);
    if (found != Found::unsure) return found == Found::yes;
  }
  return lowerCase(utf8Argument(value)).contains(needle.text);
}

// fido_legacy_match(needle, subject, from_name, from_ftn, from_raw, to_name, to_ftn, to_raw):
// whether the lower-cased subject, sender or recipient (as MessageAddressee::display shows them,
// the addressee built as addresseeFromColumns builds it) holds the needle, which the caller
// lower-cases. A name that holds it decides without the rest of its addressee, and an addressee
// none of whose columns holds the needle's anchor cannot hold it; only the rest build the display.
void legacyMatch(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  try {
    if (argc != 8) throw ArgumentError(QStringLiteral("fido_legacy_match takes 8 arguments"));
    const LegacyNeedle& needle = *needleOf(ctx, argv[0]);
    bool hit = foldedContains(argv[1], needle);
    for (int first : {2, 5}) {
      if (hit) break;
      hit = foldedContains(argv[first], needle);
      if (hit) break;
      const bool hasFtn = sqlite3_value_type(argv[first + 1]) != SQLITE_NULL;
      const bool hasRaw = sqlite3_value_type(argv[first + 2]) != SQLITE_NULL &&
                          sqlite3_value_bytes(argv[first + 2]) > 0;
      if (!hasFtn && !hasRaw) continue;  // the display is the name alone
      if (needle.fast && !needle.anchor.codePoints.empty()) {
        const auto absent = [&needle](sqlite3_value* v) {
          return foldedFind(v, needle.anchor) == Found::no;
        };
        if (absent(argv[first]) && absent(argv[first + 1]) && absent(argv[first + 2])) continue;
      }
      const MessageAddressee addressee =
          addresseeFromColumns(utf8Argument(argv[first]), optionalUtf8Argument(argv[first + 1]),
                               optionalUtf8Argument(argv[first + 2]));
      hit = lowerCase(addressee.display()).contains(needle.text);
    }
    sqlite3_result_int(ctx, hit ? 1 : 0);
  } catch (const Error& e) {
    const QByteArray text = e.message().toUtf8();
    sqlite3_result_error(ctx, text.constData(), int(text.size()));
  } catch (...) {
    sqlite3_result_error(ctx, "error in fido_legacy_match", -1);
  }
}

// Per connection: the smallest message id stored by the open transaction (0: none yet), kept
// by the update, commit and rollback hooks that setupLarkwingConnection installs.
constexpr char kLateBodyKey[] = "larkwing.late_body";

struct StoredInTransaction {
  sqlite3_int64 lowest = 0;
};

void noteRowChange(void* p, int op, const char* database, const char* table, sqlite3_int64 rowid) {
  auto* stored = static_cast<StoredInTransaction*>(p);
  if (op == SQLITE_INSERT && std::strcmp(table, "messages") == 0 &&
      std::strcmp(database, "main") == 0 && (stored->lowest == 0 || rowid < stored->lowest))
    stored->lowest = rowid;
}

int forgetOnCommit(void* p) {
  static_cast<StoredInTransaction*>(p)->lowest = 0;
  return 0;
}

void forgetOnRollback(void* p) {
  static_cast<StoredInTransaction*>(p)->lowest = 0;
}

// Whether a body of message `id` stored now is late: true unless the open transaction stored that
// message (ids grow, so it did when the id is at least the lowest it stored). Without the hooks,
// true.
bool isLateBody(sqlite3* handle, sqlite3_int64 id) {
  const auto* stored =
      static_cast<const StoredInTransaction*>(sqlite3_get_clientdata(handle, kLateBodyKey));
  return !stored || stored->lowest == 0 || id < stored->lowest;
}

// fido_late_body(message_id): isLateBody as 1 or 0, for the body trigger of versions 41 and 42
// (step 43 drops it; queueLateBody does its work since).
void lateBody(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
  sqlite3_result_int(
      ctx, isLateBody(sqlite3_context_db_handle(ctx), sqlite3_value_int64(argv[0])) ? 1 : 0);
}

// Whether the UTF-8 `bytes` hold nothing but ASCII, general punctuation (U+2000..U+206F) and
// characters of two bytes below U+0528 other than U+0130 and U+037F (the letters the tokenizer
// folds as the queries do), and no word (a run of ASCII letters and digits and non-ASCII
// characters) holds both an ASCII letter and a Cyrillic letter: then the index text is the text with "ё"/"Ё" as "е"/"Е" (no word to respell, no letter
// to fold before the tokenizer). One pass copies the text so into `out` (`size` bytes) as it
// looks: -1 when the text is not of that kind, 1 when it held a "ё" or "Ё", else 0.
int plainIndexTextInto(const unsigned char* bytes, int size, unsigned char* out) {
  std::memcpy(out, bytes, size_t(size));
  bool runAscii = false;
  bool runCyrillic = false;
  bool yo = false;
  int i = 0;
  while (i < size) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      ++i;
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
        if (runCyrillic) return -1;
        runAscii = true;
      } else if (b < '0' || b > '9') {
        runAscii = runCyrillic = false;
      }
      continue;
    }
    // General punctuation, U+2000..U+206F (dashes, quotes, spaces): no letter, digit or mark, and
    // nothing to fold.
    if (b == 0xE2 && i + 2 < size && (bytes[i + 2] & 0xC0) == 0x80 &&
        (bytes[i + 1] == 0x80 || (bytes[i + 1] == 0x81 && bytes[i + 2] <= 0xAF))) {
      i += 3;
      continue;
    }
    // A character of two bytes, C2..DF then a continuation byte: U+0080..U+07FF.
    if (b < 0xC2 || b > 0xDF || i + 1 >= size || (bytes[i + 1] & 0xC0) != 0x80) return -1;
    const unsigned code = unsigned(b & 0x1F) << 6 | (bytes[i + 1] & 0x3F);
    if (code >= 0x0528 || code == 0x0130 || code == 0x037F) return -1;
    if (code >= 0x0400 && !(code >= 0x0482 && code <= 0x0489)) {  // a Cyrillic letter
      if (runAscii) return -1;
      runCyrillic = true;
      if (code == 0x0451) {  // ё U+0451 → е U+0435
        out[i] = 0xD0;
        out[i + 1] = 0xB5;
        yo = true;
      } else if (code == 0x0401) {  // Ё U+0401 → Е U+0415
        out[i + 1] = 0x95;
        yo = true;
      }
    }
    i += 2;
  }
  return yo ? 1 : 0;
}

// fido_search_text(value). A text of ASCII alone is its own index text (nothing to respell, fold
// or replace), so it is handed back as it is, and a text plainIndexTextInto() accepts as it makes
// it; any other text is converted and built.
void searchText(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
  sqlite3_value* value = argv[0];
  if (sqlite3_value_type(value) != SQLITE_TEXT) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  if (asciiPrefixLength(bytes, size) == size) {
    sqlite3_result_value(ctx, value);
    return;
  }
  // One byte more for the NUL that ends the result, so that reading it as text copies nothing.
  auto* out = static_cast<unsigned char*>(sqlite3_malloc(size + 1));
  if (!out) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const int plain = plainIndexTextInto(bytes, size, out);
  if (plain == 0) {
    sqlite3_free(out);
    sqlite3_result_value(ctx, value);
    return;
  }
  if (plain == 1) {
    out[size] = 0;
    sqlite3_result_text64(ctx, reinterpret_cast<const char*>(out), sqlite3_uint64(size),
                          sqlite3_free, SQLITE_UTF8_ZT);
    return;
  }
  sqlite3_free(out);
  try {
    const QByteArray text =
        searchTextSqlValue(SqlValue(QString::fromUtf8(reinterpret_cast<const char*>(bytes), size)))
            .toUtf8();
    sqlite3_result_text(ctx, text.constData(), int(text.size()), SQLITE_TRANSIENT);
  } catch (...) {
    sqlite3_result_error(ctx, "error in fido_search_text", -1);
  }
}

void ftsDeferred(sqlite3_context* ctx, int, sqlite3_value**) noexcept {
  sqlite3_result_int(ctx, 0);
}

// A page cache of up to 16 MiB (SQLite's default is 2 MiB): a batch of stored messages then
// touches its pages in memory instead of spilling them to the log and reading them back. SQLite
// turns a size in KiB into a number of pages of the size the file has when it is set, and keeps
// that number when the page size changes: set before a new file's pages are made 8 KiB, the
// cache held 4,000 pages of 8 KiB, 32 MiB, for as long as the connection that made the file
// lived (a first toss of 50,000 messages peaked 16 MiB higher). So it is set again after.
void setPageCacheSize(SqlConnection& connection) {
  connection.executeScript(QStringLiteral("PRAGMA cache_size = -16384"));
}

}  // namespace larkwing_database_detail
}  // namespace

using namespace larkwing_database_detail;

QString defaultNodelistSourceUrl(const QString& domain) {
  return NodelistNetwork::defaultSourceUrl(domain);
}

QString defaultNodelistNetworkSql() {
  QString url = defaultNodelistSourceUrl(QStringLiteral("fidonet"));
  url.replace(u'\'', QStringLiteral("''"));
  return QStringLiteral(
             "INSERT OR IGNORE INTO nodelist_networks (domain, display_name, default_zone, "
             "source_kind, source_url) VALUES ('fidonet', 'FidoNet', 2, 'url', '") +
         url + QStringLiteral("')");
}

QString fullTextSettingsSql() {
  return QStringLiteral("INSERT INTO messages_fts (messages_fts, rank) VALUES ('automerge', 8)");
}

QString searchTextSqlValue(const SqlValue& value) {
  if (!value.isText()) return QString();
  const QString text = value.toText();
  try {
    return searchIndexText(text);
  } catch (...) {
    QString plain = text;
    plain.replace(QChar(0x0451), QChar(0x0435));
    plain.replace(QChar(0x0401), QChar(0x0415));
    return plain;
  }
}

void setupLarkwingConnection(SqlConnection& connection) {
  connection.executeScript(QStringLiteral("PRAGMA busy_timeout = 30000"));
  setPageCacheSize(connection);
  if (sqlite3_create_function_v2(connection.handle(), "fido_search_text", 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 &searchText, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot register fido_search_text"));
  if (sqlite3_create_function_v2(connection.handle(), "fido_fts_deferred", 0,
                                 SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, &ftsDeferred, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot register fido_fts_deferred"));
  registerFastUnicodeTokenizer(connection.handle());
  auto* stored = new StoredInTransaction;
  if (sqlite3_set_clientdata(connection.handle(), kLateBodyKey, stored, [](void* p) {
        delete static_cast<StoredInTransaction*>(p);
      }) != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot follow the messages stored on this connection"));
  sqlite3_update_hook(connection.handle(), &noteRowChange, stored);
  sqlite3_commit_hook(connection.handle(), &forgetOnCommit, stored);
  sqlite3_rollback_hook(connection.handle(), &forgetOnRollback, stored);
  if (sqlite3_create_function_v2(connection.handle(), "fido_late_body", 1,
                                 SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, &lateBody, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot register fido_late_body"));
  const int rc = sqlite3_create_function_v2(connection.handle(), "fido_legacy_match", 8,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            &legacyMatch, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot register fido_legacy_match: ") +
                     QString::fromUtf8(sqlite3_errstr(rc)));
  registerQuickTokensFunction(connection);
  registerFilterFunctions(connection);
}

void queueLateBody(SqlConnection& connection, qint64 messageId) {
  if (!isLateBody(connection.handle(), messageId)) return;
  const TableDescriptor& changes = fullTextChangesTable();
  changes.insert(connection, ChangeSet(changes).set(u"message_id", SqlValue(messageId)));
}

void GroupCountsTally::add(qint64 groupId, bool isRead) {
  // Rows come in runs of one group: the last group is the likeliest.
  for (qsizetype i = _groups.size() - 1; i >= 0; --i) {
    Group& g = _groups[i];
    if (g.id != groupId) continue;
    ++g.total;
    if (!isRead) ++g.unread;
    return;
  }
  _groups.append({groupId, 1, isRead ? 0 : 1});
}

void GroupCountsTally::add(const ChangeSet& messageRow) {
  const auto columnIndex = [](QStringView name) {
    const QList<Column>& columns = messagesTable().columns();
    for (qsizetype i = 0; i < columns.size(); ++i)
      if (columns[i].sqlName == name) return i;
    return qsizetype(-1);
  };
  static const qsizetype groupColumn = columnIndex(u"group_id");
  static const qsizetype readColumn = columnIndex(u"is_read");
  const auto& entries = messageRow.entries();
  const std::optional<SqlValue>& group = entries.at(groupColumn);
  // A row without a group is refused by its insert, which fails the write.
  if (!group || group->isNull()) return;
  const std::optional<SqlValue>& read = entries.at(readColumn);
  add(group->toInteger(), read && !read->isNull() && read->toInteger() != 0);
}

void GroupCountsTally::write(SqlConnection& connection) {
  for (const Group& g : std::as_const(_groups))
    connection.execute(
        QStringLiteral("INSERT INTO group_message_counts (group_id, total, unread) VALUES (?, ?, "
                       "?) ON CONFLICT (group_id) DO UPDATE SET total = total + excluded.total, "
                       "unread = unread + excluded.unread"),
        {g.id, g.total, g.unread});
  _groups.clear();
}

QString LarkwingDatabase::messagesFtsSql() {
  return QStringLiteral(
      "CREATE VIRTUAL TABLE IF NOT EXISTS \"messages_fts\" USING fts5(subject, sender, recipient, "
      "body, content='', contentless_delete=1, tokenize='unicode61 remove_diacritics 0')");
}

const QList<SchemaEntity>& LarkwingDatabase::allSchemaEntities() {
  using K = SchemaEntityKind;
  static const QList<SchemaEntity> entities = [] {
    auto table = [](const TableDescriptor& t, const char* member) {
      return SchemaEntity{t.sqlName(), K::table, QString::fromLatin1(member), t.createSql()};
    };
    auto other = [](K kind, const char* name, const char* member, const char* sql) {
      return SchemaEntity{QString::fromLatin1(name), kind, QString::fromLatin1(member),
                          QString::fromLatin1(sql)};
    };
    return QList<SchemaEntity>{
        table(messageBodiesTable(), "messageBodies"),
        table(messagesTable(), "messages"),
        table(serversTable(), "servers"),
        table(flagOpsTable(), "flagOps"),
        table(groupsTable(), "groups"),
        table(draftsTable(), "drafts"),
        table(addressBookEntriesTable(), "addressBookEntries"),
        table(savedFiltersTable(), "savedFilters"),
        table(composeTemplatesTable(), "composeTemplates"),
        table(syncStatesTable(), "syncStates"),
        table(dupeKeysTable(), "dupeKeys"),
        table(spoolEntriesTable(), "spoolEntries"),
        table(draftFilesTable(), "draftFiles"),
        table(messageFilesTable(), "messageFiles"),
        table(receiptMarksTable(), "receiptMarks"),
        table(nodelistNetworksTable(), "nodelistNetworks"),
        table(groupMessageCountsTable(), "groupMessageCounts"),
        table(fullTextChangesTable(), "fullTextChanges"),
        table(fullTextStateTable(), "fullTextState"),
        // What the full-text index file has still to follow (db/full_text_index.h).
        other(K::trigger, "full_text_changes_after_message_delete",
              "fullTextChangesAfterMessageDelete",
              "CREATE TRIGGER full_text_changes_after_message_delete AFTER DELETE ON messages "
              "BEGIN INSERT INTO full_text_changes (message_id) VALUES (old.id);END"),
        other(K::trigger, "full_text_changes_after_body_delete", "fullTextChangesAfterBodyDelete",
              "CREATE TRIGGER full_text_changes_after_body_delete AFTER DELETE ON message_bodies "
              "BEGIN INSERT INTO full_text_changes (message_id) VALUES (old.message_id);END"),
        // A body stored later than its message is queued by the code that stores it
        // (queueLateBody): an insert trigger on message_bodies would make SQLite copy every
        // multi-row insert of bodies into a temporary table before it writes a row.
        // The message store adds the messages it stores to their groups' counts itself
        // (GroupCountsTally): an insert trigger on messages would make every insert of messages
        // keep a statement journal, and SQLite copy every multi-row one into a temporary table.
        other(K::trigger, "group_message_counts_after_delete", "groupMessageCountsAfterDelete",
              "CREATE TRIGGER group_message_counts_after_delete AFTER DELETE ON messages BEGIN "
              "UPDATE group_message_counts SET total = total - 1, unread = unread - (old.is_read "
              "= 0) WHERE group_id = old.group_id;END"),
        other(K::trigger, "group_message_counts_after_update", "groupMessageCountsAfterUpdate",
              "CREATE TRIGGER group_message_counts_after_update AFTER UPDATE OF group_id, is_read "
              "ON messages WHEN old.group_id IS NOT new.group_id OR old.is_read IS NOT "
              "new.is_read BEGIN UPDATE group_message_counts SET total = total - 1, unread = "
              "unread - (old.is_read = 0) WHERE group_id = old.group_id; INSERT INTO "
              "group_message_counts (group_id, total, unread) VALUES (new.group_id, 1, "
              "new.is_read = 0) ON CONFLICT (group_id) DO UPDATE SET total = total + 1, unread = "
              "unread + excluded.unread;END"),
        other(K::index, "idx_flag_ops_server", "idxFlagOpsServer",
              "CREATE INDEX idx_flag_ops_server ON flag_ops (server_id)"),
        other(K::index, "idx_groups_server", "idxGroupsServer",
              "CREATE INDEX idx_groups_server ON \"groups\" (server_id)"),
        other(K::index, "idx_messages_group_read", "idxMessagesGroupRead",
              "CREATE INDEX idx_messages_group_read ON messages (group_id, is_read)"),
        other(K::index, "idx_messages_group_arrived", "idxMessagesGroupArrived",
              "CREATE INDEX idx_messages_group_arrived ON messages (group_id, arrived_at)"),
        other(K::index, "idx_messages_to_name", "idxMessagesToName",
              "CREATE INDEX idx_messages_to_name ON messages (to_name, group_id)"),
        // A personal view reads its rows' keys from this one alone.
        other(K::index, "idx_messages_personal_keys", "idxMessagesPersonalKeys",
              "CREATE INDEX idx_messages_personal_keys ON messages (to_name, group_id, is_read, "
              "written_at, arrived_at, score)"),
        other(K::index, "idx_messages_group_arrival_key", "idxMessagesGroupArrivalKey",
              "CREATE INDEX idx_messages_group_arrival_key ON messages (group_id, ((arrived_at - "
              "(((arrived_at % 1000) + 1000) % 1000)) / 1000))"),
        other(K::index, "idx_messages_group_date_key", "idxMessagesGroupDateKey",
              "CREATE INDEX idx_messages_group_date_key ON messages (group_id, "
              "fido_date_key(written_at, arrived_at))"),
        other(K::index, "idx_messages_group_subject_key", "idxMessagesGroupSubjectKey",
              "CREATE INDEX idx_messages_group_subject_key ON messages (group_id, "
              "fido_fold_key(subject))"),
        other(K::index, "idx_messages_group_from_key", "idxMessagesGroupFromKey",
              "CREATE INDEX idx_messages_group_from_key ON messages (group_id, "
              "fido_fold_key(from_name))"),
        // A reader judging each sender of a group once reads the group's distinct sender names
        // from this one, a seek for each.
        other(K::index, "idx_messages_group_from_name", "idxMessagesGroupFromName",
              "CREATE INDEX idx_messages_group_from_name ON messages (group_id, from_name)"),
        // The substring search walks this one, newest first, reading the mask in the entry.
        other(K::index, "idx_messages_group_rare_chars", "idxMessagesGroupRareChars",
              "CREATE INDEX idx_messages_group_rare_chars ON messages (group_id, arrived_at, id, "
              "fido_rare_chars(subject, from_name, from_ftn, from_raw, to_name, to_ftn, to_raw)) "
              "WHERE fido_rare_chars(subject, from_name, from_ftn, from_raw, to_name, to_ftn, "
              "to_raw) != 0"),
        other(K::index, "idx_messages_starred", "idxMessagesStarred",
              "CREATE INDEX idx_messages_starred ON messages (group_id) WHERE is_starred = 1"),
        // A view of the starred messages reads its rows' keys from this one alone.
        other(K::index, "idx_messages_starred_keys", "idxMessagesStarredKeys",
              "CREATE INDEX idx_messages_starred_keys ON messages (group_id, is_read, written_at, "
              "arrived_at, score) WHERE is_starred = 1"),
        // A view of the starred messages in threads reads its rows' keys and thread identities
        // from this one alone (the starred flag among its columns too: the planner counts an index
        // of expressions as holding a row only when it holds every column the query names).
        other(
            K::index, "idx_messages_starred_threads", "idxMessagesStarredThreads",
            "CREATE INDEX idx_messages_starred_threads ON messages (group_id, is_read, written_at, "
            "arrived_at, score, is_starred, fido_thread_hash(msgid_origin, msgid_serial, "
            "nntp_message_id), fido_thread_parent_hash(reply_origin, reply_serial, "
            "nntp_references)) WHERE is_starred = 1"),
        // A thread view reads its keys from this one alone, in id order, the thread identities
        // as numbers.
        other(K::index, "idx_messages_group_thread_hashes", "idxMessagesGroupThreadHashes",
              "CREATE INDEX idx_messages_group_thread_hashes ON messages (group_id, id, is_read, "
              "fido_date_key(written_at, arrived_at), fido_thread_hash(msgid_origin, "
              "msgid_serial, nntp_message_id), fido_thread_parent_hash(reply_origin, "
              "reply_serial, nntp_references))"),
        // The rows whose raw address the full-text index lacks (the quick filter judges them
        // beside the index's matches); its condition is the one the filter's query states.
        other(K::index, "idx_messages_group_odd_addresses", "idxMessagesGroupOddAddresses",
              "CREATE INDEX idx_messages_group_odd_addresses ON messages (group_id) WHERE "
              "(from_ftn IS NOT NULL AND from_raw <> '') OR (to_ftn IS NOT NULL AND to_raw <> "
              "'')"),
        // A reader holding a group's key rows reads their negative scores from this one.
        other(K::index, "idx_messages_group_negative", "idxMessagesGroupNegative",
              "CREATE INDEX idx_messages_group_negative ON messages (group_id, score) WHERE "
              "score < 0"),
        // A reader finds the row a group opens at (its earliest, latest or first new unread
        // message) from this one.
        other(K::index, "idx_messages_group_unread_date", "idxMessagesGroupUnreadDate",
              "CREATE INDEX idx_messages_group_unread_date ON messages (group_id, "
              "fido_date_key(written_at, arrived_at)) WHERE is_read = 0"),
        other(K::index, "idx_drafts_group", "idxDraftsGroup",
              "CREATE INDEX idx_drafts_group ON drafts (group_id)"),
        other(K::index, "idx_drafts_server", "idxDraftsServer",
              "CREATE INDEX idx_drafts_server ON drafts (server_id)"),
        other(K::index, "idx_draft_files_draft", "idxDraftFilesDraft",
              "CREATE INDEX idx_draft_files_draft ON draft_files (draft_id)"),
        other(K::index, "idx_message_files_message", "idxMessageFilesMessage",
              "CREATE INDEX idx_message_files_message ON message_files (message_id)"),
        other(K::index, "idx_message_files_state", "idxMessageFilesState",
              "CREATE INDEX idx_message_files_state ON message_files (message_id, wire_name)"),
        other(K::index, "idx_compose_templates_default", "idxComposeTemplatesDefault",
              "CREATE UNIQUE INDEX idx_compose_templates_default ON compose_templates "
              "(is_default) WHERE is_default = 1"),
        other(K::index, "idx_dupe_keys_server_created", "idxDupeKeysServerCreated",
              "CREATE INDEX idx_dupe_keys_server_created ON dupe_keys (server_id, created_at)"),
        other(K::index, "idx_dupe_keys_server_key", "idxDupeKeysServerKey",
              "CREATE INDEX idx_dupe_keys_server_key ON dupe_keys (server_id, dupe_key)"),
        other(K::index, "idx_spool_server_status", "idxSpoolServerStatus",
              "CREATE INDEX idx_spool_server_status ON spool_entries (server_id, status)"),
    };
  }();
  return entities;
}

TableRef LarkwingDatabase::messagesFts() {
  return TableRef::virtualTable(QStringLiteral("messages_fts"));
}

const QStringList& LarkwingDatabase::allTables() {
  static const QStringList tables = [] {
    QStringList out;
    for (const SchemaEntity& e : allSchemaEntities())
      if (e.kind == SchemaEntityKind::table || e.kind == SchemaEntityKind::fullTextTable)
        out << e.name;
    return out;
  }();
  return tables;
}

void migrateLarkwingDatabase(SqlConnection& connection, const SchemaUpgrade& upgrade,
                             bool writeAheadLog) {
  const int stored =
      int(connection.selectOne(QStringLiteral("PRAGMA user_version"))->at(0).toInteger());
  if (stored > LarkwingDatabase::schemaVersion)
    throw StateError(
        QStringLiteral("The database file has schema version %1, newer than this "
                       "program's schema version %2; migration steps can only "
                       "upgrade")
            .arg(QString::number(stored), QString::number(LarkwingDatabase::schemaVersion)));
  // A new file gets pages of 8 KiB (SQLite's default is 4 KiB): a stored message's head and body
  // rows then fit a page without overflow pages, and a toss writes half as many log frames. It
  // takes effect only before the first page is written; a file that exists keeps its size.
  if (stored == 0) {
    connection.executeScript(QStringLiteral("PRAGMA page_size = 8192"));
    setPageCacheSize(connection);
  }
  if (stored != LarkwingDatabase::schemaVersion) {
    // Creation (with its seed row) or the whole upgrade, and the version, commit together: a
    // crash part-way leaves the file as it was.
    connection.transaction([&] {
      if (stored == 0) {
        for (const SchemaEntity& e : LarkwingDatabase::allSchemaEntities())
          connection.executeScript(e.createSql);
        connection.executeScript(defaultNodelistNetworkSql());
      } else {
        if (!upgrade) throw ArgumentError(QStringLiteral("Unknown migration from %1").arg(stored));
        upgrade(connection, stored, LarkwingDatabase::schemaVersion);
      }
      connection.executeScript(
          QStringLiteral("PRAGMA user_version = %1").arg(LarkwingDatabase::schemaVersion));
    });
  }
  if (writeAheadLog) connection.executeScript(QStringLiteral("PRAGMA journal_mode=WAL"));
}

LarkwingDatabase::LarkwingDatabase(QString path, SchemaUpgrade upgrade, FullTextIndexing indexing)
    : _path(std::move(path)) {
  const bool onDisk = isFilePath(_path);
  if (onDisk) preparePrivateDirectory(_path);
  DatabaseOptions options;
  options.path = _path;
  options.busyTimeoutMs = 30000;
  options.writeAheadLog = false;  // switched on after creation or upgrade has committed
  options.updateRules = {
      {messageBodiesTable(), UpdateKind::insert, LarkwingDatabase::messagesFts()},
      {messagesTable(), UpdateKind::remove, LarkwingDatabase::messagesFts()},
      {messagesTable(), UpdateKind::any, groupMessageCountsTable()},
  };
  const QString p = _path;
  options.setup = [p, onDisk, indexing, upgrade = std::move(upgrade)](SqlConnection& c) {
    if (onDisk) makeFilesPrivate(p);
    setupLarkwingConnection(c);
    migrateLarkwingDatabase(c, upgrade, onDisk);
    if (onDisk) makeFilesPrivate(p);
    openFullTextIndex(c, p, indexing);
  };
  options.readerSetup = [](SqlConnection& c) { setPageCacheSize(c); };
  options.afterJob = [](SqlConnection& c) { afterWriterJob(c); };
  options.beforeClose = [](SqlConnection& c) { closeFullTextIndex(c); };
  _worker = std::make_unique<DatabaseWorker>(std::move(options));
}

LarkwingDatabase::~LarkwingDatabase() = default;

const TableDescriptor& LarkwingDatabase::messageBodies() const {
  return messageBodiesTable();
}
const TableDescriptor& LarkwingDatabase::messages() const {
  return messagesTable();
}
const TableDescriptor& LarkwingDatabase::servers() const {
  return serversTable();
}
const TableDescriptor& LarkwingDatabase::flagOps() const {
  return flagOpsTable();
}
const TableDescriptor& LarkwingDatabase::groups() const {
  return groupsTable();
}
const TableDescriptor& LarkwingDatabase::drafts() const {
  return draftsTable();
}
const TableDescriptor& LarkwingDatabase::addressBookEntries() const {
  return addressBookEntriesTable();
}
const TableDescriptor& LarkwingDatabase::savedFilters() const {
  return savedFiltersTable();
}
const TableDescriptor& LarkwingDatabase::composeTemplates() const {
  return composeTemplatesTable();
}
const TableDescriptor& LarkwingDatabase::syncStates() const {
  return syncStatesTable();
}
const TableDescriptor& LarkwingDatabase::dupeKeys() const {
  return dupeKeysTable();
}
const TableDescriptor& LarkwingDatabase::spoolEntries() const {
  return spoolEntriesTable();
}
const TableDescriptor& LarkwingDatabase::draftFiles() const {
  return draftFilesTable();
}
const TableDescriptor& LarkwingDatabase::messageFiles() const {
  return messageFilesTable();
}
const TableDescriptor& LarkwingDatabase::receiptMarks() const {
  return receiptMarksTable();
}
const TableDescriptor& LarkwingDatabase::nodelistNetworks() const {
  return nodelistNetworksTable();
}
const TableDescriptor& LarkwingDatabase::groupMessageCounts() const {
  return groupMessageCountsTable();
}

}  // namespace lw
