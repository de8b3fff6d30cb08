#include "db/message_quick_tokens.h"

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <vector>

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/runtime/errors.h"
#include "core/search/search_text.h"
#include "db/message_rare_chars.h"
#include "db/rows/messages_row.h"
#include "db/sql_connection.h"
#include "db/sqlite_arguments.h"

namespace lw {
namespace {
namespace message_quick_tokens_detail {

// The matcher of one statement's query (SQLite keeps it with the bound argument), with the
// spellings of each of its terms in UTF-8.
struct QuickQuery {
  explicit QuickQuery(const QString& query) : matcher(query) {
    for (const QStringList& term : matcher.terms()) {
      std::vector<QByteArray> utf8;
      for (const QString& form : term) {
        utf8.push_back(form.toUtf8());
        longest = std::max(longest, utf8.back().size());
      }
      forms.push_back(std::move(utf8));
    }
  }
  SearchMatcher matcher;
  std::vector<std::vector<QByteArray>> forms;
  // The bytes of the longest spelling: no more of a token is compared.
  qsizetype longest = 0;
};

// A token's folded bytes as far as any spelling reaches; a query with longer spellings is left to
// the matcher.
constexpr qsizetype kTokenBytes = 256;

QuickQuery* queryOf(sqlite3_context* ctx, sqlite3_value* value) {
  if (auto* cached = static_cast<QuickQuery*>(sqlite3_get_auxdata(ctx, 0))) return cached;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  auto* query =
      new QuickQuery(bytes ? QString::fromUtf8(bytes, sqlite3_value_bytes(value)) : QString());
  sqlite3_set_auxdata(ctx, 0, query, [](void* p) { delete static_cast<QuickQuery*>(p); });
  return static_cast<QuickQuery*>(sqlite3_get_auxdata(ctx, 0));
}

// Which terms some token has started so far; a query of more terms is left to the matcher.
constexpr size_t kMostTerms = 32;
struct TermHits {
  explicit TermHits(size_t terms) : left(terms) {}
  std::array<bool, kMostTerms> hit{};
  size_t left;
};

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether a pipe colour code ("|" and two digits, 00 to 23) starts at `i`.
bool isPipeColourCode(const unsigned char* s, qsizetype n, qsizetype i) {
  if (i + 2 >= n || s[i] != '|' || s[i + 1] < '0' || s[i + 1] > '9' || s[i + 2] < '0' ||
      s[i + 2] > '9')
    return false;
  return (s[i + 1] - '0') * 10 + (s[i + 2] - '0') <= 23;
}

// Marks the terms that some token of the UTF-8 text starts, each token folded as the matcher
// folds it (lower case, "ё" as "е"); the tokens of such a text are its runs of ASCII letters and
// digits and Cyrillic letters, a pipe colour code ending a token. False (unsure) when the text
// holds a character other than ASCII and the Russian alphabet (А–я, Ё, ё), whose folding and
// token rule are the matcher's to apply, or a token that mixes Latin and Cyrillic letters, which
// the matcher also reads respelled.
bool markTokens(const unsigned char* s, qsizetype n, const QuickQuery& query, TermHits& hits) {
  char token[kTokenBytes];
  qsizetype length = 0;  // bytes of the token kept (at most query.longest)
  bool inToken = false;
  bool latin = false;
  bool cyrillic = false;
  const auto keep = [&](char c) {
    if (length < query.longest) token[length++] = c;
  };
  const auto finish = [&] {
    if (!inToken) return true;
    if (latin && cyrillic) return false;
    for (size_t t = 0; t < query.forms.size(); ++t) {
      if (hits.hit[t]) continue;
      for (const QByteArray& form : query.forms[t]) {
        if (form.size() <= length &&
            std::memcmp(token, form.constData(), size_t(form.size())) == 0) {
          hits.hit[t] = true;
          --hits.left;
          break;
        }
      }
    }
    length = 0;
    inToken = latin = cyrillic = false;
    return true;
  };
  for (qsizetype i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (isAsciiAlnum(c)) {
        inToken = true;
        if (c >= 'A' && c <= 'Z') {
          keep(char(c + 32));
          latin = true;
        } else {
          keep(char(c));
          if (c >= 'a') latin = true;
        }
      } else if (!finish()) {
        return false;
      } else if (isPipeColourCode(s, n, i)) {
        i += 3;  // a colour code ends the token before it, as the matcher reads it
        continue;
      }
      ++i;
      continue;
    }
    if ((c != 0xD0 && c != 0xD1) || i + 1 >= n || (s[i + 1] & 0xC0) != 0x80) return false;
    char32_t cp = (char32_t(c & 0x1F) << 6) | char32_t(s[i + 1] & 0x3F);
    if (cp >= 0x0410 && cp <= 0x042F) {
      cp += 0x20;
    } else if (cp == 0x0401 || cp == 0x0451) {
      cp = 0x0435;
    } else if (cp < 0x0430 || cp > 0x044F) {
      return false;
    }
    inToken = true;
    keep(char(0xC0 | (cp >> 6)));
    keep(char(0x80 | (cp & 0x3F)));
    cyrillic = true;
    i += 2;
  }
  return finish();
}

bool markTokens(sqlite3_value* value, const QuickQuery& query, TermHits& hits) {
  const auto* bytes = sqlite3_value_text(value);
  if (!bytes) return true;
  return markTokens(bytes, sqlite3_value_bytes(value), query, hits);
}

// Whether FtnAddress::tryParse reads the text, decided in place for a text of the characters a
// formatted address holds (which holds no blank to trim); nothing for any other text.
std::optional<bool> parsesAsAddress(const unsigned char* s, qsizetype n) {
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    if (!isAsciiAlnum(c) && c != ':' && c != '/' && c != '.' && c != '@' && c != '_' && c != '-')
      return std::nullopt;
  }
  qsizetype i = 0;
  const auto digits = [&] {
    const qsizetype from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from >= 1 && i - from <= 5;
  };
  if (!digits()) return false;
  if (i < n && s[i] == ':') {
    ++i;
    if (!digits()) return false;
  }
  if (i >= n || s[i] != '/') return false;
  ++i;
  if (!digits()) return false;
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i == n) return true;
  if (s[i] != '@' || i + 1 == n) return false;
  for (++i; i < n; ++i) {
    const unsigned char c = s[i];
    if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// The tokens of an addressee's name and of the address its search text shows: the FTN column
// when it parses (as its trimmed text, which holds the same tokens), else the raw address.
bool markAddressee(sqlite3_value** columns, const QuickQuery& query, TermHits& hits) {
  if (!markTokens(columns[0], query, hits)) return false;
  sqlite3_value* address = columns[2];
  if (sqlite3_value_type(columns[1]) != SQLITE_NULL) {
    const auto* ftn = sqlite3_value_text(columns[1]);
    const qsizetype size = ftn ? sqlite3_value_bytes(columns[1]) : 0;
    std::optional<bool> parses = parsesAsAddress(ftn, size);
    if (!parses) parses = FtnAddress::tryParse(utf8Argument(columns[1])).has_value();
    if (*parses) address = columns[1];
  }
  if (sqlite3_value_type(address) == SQLITE_NULL) return true;
  return markTokens(address, query, hits);
}

MessageAddressee addresseeOf(sqlite3_value** columns) {
  return addresseeFromColumns(utf8Argument(columns[0]), optionalUtf8Argument(columns[1]),
                              optionalUtf8Argument(columns[2]));
}

void quickTokens(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  try {
    if (argc != 8) throw ArgumentError(QStringLiteral("fido_quick_tokens takes 8 arguments"));
    const QuickQuery& query = *queryOf(ctx, argv[0]);
    if (query.forms.empty()) {
      sqlite3_result_int(ctx, 0);
      return;
    }
    TermHits hits(query.forms.size());
    const bool sure = query.longest <= kTokenBytes && query.forms.size() <= kMostTerms &&
                      markTokens(argv[1], query, hits) &&
                      (hits.left == 0 || markAddressee(argv + 2, query, hits)) &&
                      (hits.left == 0 || markAddressee(argv + 5, query, hits));
    bool match = hits.left == 0;
    if (!sure) {
      MessageSummary::Fields f;
      f.envelope.subject = utf8Argument(argv[1]);
      f.envelope.from = addresseeOf(argv + 2);
      f.envelope.to = addresseeOf(argv + 5);
      match = query.matcher.matchesTokens(MessageSummary(f));
    }
    sqlite3_result_int(ctx, match ? 1 : 0);
  } catch (const Error& e) {
    const QByteArray text = e.message().toUtf8();
    sqlite3_result_error(ctx, text.constData(), int(text.size()));
  } catch (...) {
    sqlite3_result_error(ctx, "error in fido_quick_tokens", -1);
  }
}

}  // namespace message_quick_tokens_detail
}  // namespace

QString messageQuickTokensSql(QStringView alias) {
  return QStringLiteral("fido_quick_tokens(?, ") + messageTextColumnsSql(alias) + u')';
}

void registerQuickTokensFunction(SqlConnection& connection) {
  const int rc = sqlite3_create_function_v2(
      connection.handle(), "fido_quick_tokens", 8, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      &message_quick_tokens_detail::quickTokens, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot register fido_quick_tokens: ") +
                     QString::fromUtf8(sqlite3_errstr(rc)));
}

}  // namespace lw
