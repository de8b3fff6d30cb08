#include "db/fts_tokenizer.h"

#include <QString>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <sqlite3.h>
#include <string>
#include <string_view>

#include "core/runtime/errors.h"
#include "core/text/utf8.h"

namespace lw {

namespace {
namespace fts_tokenizer_detail {

// The characters of one and two bytes in UTF-8.
constexpr int kTableSize = 0x800;

// What the built-in tokenizer does with one character: whether it begins a token, whether it
// goes on with one (a letter or digit, or a diacritic mark after one), and what it writes for it
// in each case (its case folded, in UTF-8, at most four bytes).
struct CharClass {
  bool starts = false;
  bool continues = false;
  unsigned char startLength = 0;
  unsigned char continueLength = 0;
  char startFold[4] = {};
  char continueFold[4] = {};
};

// The built-in tokenizer as the full-text module keeps it.
struct BuiltIn {
  fts5_tokenizer methods{};
  void* userData = nullptr;
};

struct Token {
  std::string text;
  int start = 0;
  int end = 0;
};

// Collects the first token of a text.
int firstToken(void* context, int, const char* token, int size, int start, int end) {
  auto* out = static_cast<Token*>(context);
  out->text.assign(token, size_t(size));
  out->start = start;
  out->end = end;
  return SQLITE_DONE;
}

int utf8Of(int code, char* out) {
  if (code < 0x80) {
    out[0] = char(code);
    return 1;
  }
  out[0] = char(0xC0 | (code >> 6));
  out[1] = char(0x80 | (code & 0x3F));
  return 2;
}

class FastTokenizer {
 public:
  FastTokenizer(const BuiltIn& builtIn, Fts5Tokenizer* real) : _builtIn(builtIn), _real(real) {}
  ~FastTokenizer() { _builtIn.methods.xDelete(_real); }
  FastTokenizer(const FastTokenizer&) = delete;
  FastTokenizer& operator=(const FastTokenizer&) = delete;

  // Reads the class of every character of the table from the built-in tokenizer: the character
  // alone gives a token when it begins one, and after "a" it is part of that token when it goes
  // on with one. Without a plain "a" to go by, every text is the built-in's.
  int learn() {
    Token token;
    int rc = tokenizeReal("a", 1, token);
    if (rc != SQLITE_OK) return rc;
    if (token.text != "a" || token.start != 0 || token.end != 1) return SQLITE_OK;
    for (int code = 0; code < kTableSize; ++code) {
      CharClass& c = _table[size_t(code)];
      char text[3] = {'a'};
      const int size = utf8Of(code, text + 1);
      token = {};
      if ((rc = tokenizeReal(text + 1, size, token)) != SQLITE_OK) return rc;
      if (token.end > 0 && !store(token.text, c.startFold, c.startLength)) return SQLITE_OK;
      c.starts = token.end > 0;
      token = {};
      if ((rc = tokenizeReal(text, size + 1, token)) != SQLITE_OK) return rc;
      c.continues = token.start == 0 && token.end == size + 1;
      if (c.continues &&
          !store(std::string_view(token.text).substr(1), c.continueFold, c.continueLength))
        return SQLITE_OK;
    }
    _learned = true;
    return SQLITE_OK;
  }

  int tokenize(void* context, int flags, const char* text, int size,
               int (*xToken)(void*, int, const char*, int, int, int)) {
    if (blankPipeCodes(text, size)) text = _blanked.data();
    if (!_learned || !fast(text, size))
      return _builtIn.methods.xTokenize(_real, context, flags, text, size, xToken);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int at = 0;
    for (;;) {
      // The separators before the next token.
      const CharClass* c = nullptr;
      int length = 0;
      for (;;) {
        if (at >= size) return SQLITE_OK;
        const int code = codeAt(bytes, at);
        length = code < 0x80 ? 1 : 2;
        c = &_table[size_t(code)];
        if (c->starts) break;
        at += length;
      }
      const int start = at;
      at += length;
      int end = at;
      // The token's characters, folded straight into the buffer: each writes four bytes and keeps
      // as many as its fold has, so the buffer keeps four bytes of room past its end.
      char* out = _token.data();
      char* limit = out + _token.size() - 4;
      std::memcpy(out, c->startFold, 4);
      out += c->startLength;
      while (at < size) {
        const int code = codeAt(bytes, at);
        c = &_table[size_t(code)];
        if (!c->continues) {
          // A separator of two bytes is passed over here, one of one byte by the next token's
          // search, as the built-in does.
          if (code >= 0x80) at += 2;
          break;
        }
        at += code < 0x80 ? 1 : 2;
        end = at;
        if (out > limit) {
          const size_t used = size_t(out - _token.data());
          _token.resize(_token.size() * 2);
          out = _token.data() + used;
          limit = _token.data() + _token.size() - 4;
        }
        std::memcpy(out, c->continueFold, 4);
        out += c->continueLength;
      }
      const int rc = xToken(context, 0, _token.data(), int(out - _token.data()), start, end);
      if (rc == SQLITE_DONE) return SQLITE_OK;
      if (rc != SQLITE_OK) return rc;
    }
  }

 private:
  // A pipe colour code ("|" and two digits, 00 to 23) ends the token before it, and the word
  // written right after it is a token of its own: when the text holds one, `_blanked` is the text
  // with the digits of every code as blanks (the same length, so offsets hold) and true is
  // returned.
  bool blankPipeCodes(const char* text, int size) {
    const char* bar =
        size > 0 ? static_cast<const char*>(std::memchr(text, '|', size_t(size))) : nullptr;
    bool copied = false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (; bar; bar = static_cast<const char*>(
                    std::memchr(bar + 1, '|', size_t(text + size - (bar + 1))))) {
      const int at = int(bar - text);
      if (at + 2 >= size || !digit(bar[1]) || !digit(bar[2]) ||
          (bar[1] - '0') * 10 + (bar[2] - '0') > 23)
        continue;
      if (!copied) {
        _blanked.assign(text, size_t(size));
        copied = true;
      }
      _blanked[size_t(at) + 1] = ' ';
      _blanked[size_t(at) + 2] = ' ';
      if (at + 3 >= size) break;
    }
    return copied;
  }

  static bool store(std::string_view fold, char* out, unsigned char& length) {
    if (fold.size() > 4) return false;
    std::memcpy(out, fold.data(), size_t(fold.size()));
    length = static_cast<unsigned char>(fold.size());
    return true;
  }

  // A text of ASCII and well-formed two-byte sequences alone: the built-in reads each of those as
  // the character it encodes, so the table answers for it.
  static bool fast(const char* text, int size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    for (;;) {
      i += asciiPrefixLength(bytes + i, size - i);
      if (i >= size) break;
      // A run of two-byte characters: C2..DF then a continuation byte.
      do {
        const unsigned char b = bytes[i];
        if (b < 0xC2 || b > 0xDF || i + 1 >= size || (bytes[i + 1] & 0xC0) != 0x80) return false;
        i += 2;
      } while (i < size && bytes[i] >= 0x80);
    }
    return true;
  }

  static int codeAt(const unsigned char* bytes, int at) {
    const unsigned char b = bytes[at];
    return b < 0x80 ? b : ((b & 0x1F) << 6) | (bytes[at + 1] & 0x3F);
  }

  int tokenizeReal(const char* text, int size, Token& out) {
    const int rc =
        _builtIn.methods.xTokenize(_real, &out, FTS5_TOKENIZE_DOCUMENT, text, size, &firstToken);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  BuiltIn _builtIn;
  Fts5Tokenizer* _real;
  bool _learned = false;
  std::array<CharClass, kTableSize> _table{};
  std::string _token = std::string(256, '\0');  // the token being folded, see tokenize()
  std::string _blanked;  // the text with its pipe colour codes blanked, see blankPipeCodes()
};

int create(void* userData, const char** args, int count, Fts5Tokenizer** out) noexcept {
  *out = nullptr;
  const auto* builtIn = static_cast<const BuiltIn*>(userData);
  Fts5Tokenizer* real = nullptr;
  int rc = builtIn->methods.xCreate(builtIn->userData, args, count, &real);
  if (rc != SQLITE_OK) return rc;
  FastTokenizer* tokenizer = new (std::nothrow) FastTokenizer(*builtIn, real);
  if (!tokenizer) {
    builtIn->methods.xDelete(real);
    return SQLITE_NOMEM;
  }
  if ((rc = tokenizer->learn()) != SQLITE_OK) {
    delete tokenizer;
    return rc;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* tokenizer) noexcept {
  delete reinterpret_cast<FastTokenizer*>(tokenizer);
}

int tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
             int (*xToken)(void*, int, const char*, int, int, int)) noexcept {
  try {
    return reinterpret_cast<FastTokenizer*>(tokenizer)->tokenize(context, flags, text, size,
                                                                 xToken);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

fts5_api* fts5Of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace fts_tokenizer_detail
}  // namespace

using namespace fts_tokenizer_detail;

void registerFastUnicodeTokenizer(sqlite3* db) {
  fts5_api* api = fts5Of(db);
  if (!api) throw StateError(QStringLiteral("The database has no full-text module"));
  auto* builtIn = new BuiltIn;
  if (api->xFindTokenizer(api, "unicode61", &builtIn->userData, &builtIn->methods) != SQLITE_OK) {
    delete builtIn;
    throw StateError(QStringLiteral("The full-text module has no unicode61 tokenizer"));
  }
  fts5_tokenizer methods{&create, &destroy, &tokenize};
  // The module keeps the built-in's methods for every tokenizer it makes, and frees them with the
  // connection; a registration that failed has not taken them.
  if (api->xCreateTokenizer(api, "unicode61", builtIn, &methods,
                            [](void* p) { delete static_cast<BuiltIn*>(p); }) != SQLITE_OK) {
    delete builtIn;
    throw StateError(QStringLiteral("Cannot register the unicode61 tokenizer"));
  }
}

}  // namespace lw
