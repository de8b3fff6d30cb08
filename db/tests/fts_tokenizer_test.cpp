// The full-text tokenizer registered as "unicode61": the same tokens at the same offsets as the
// built-in gives, for texts of its fast path and every other; a pipe colour code ends a token.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "db/fts_tokenizer.h"

namespace fts_tokenizer_test_detail {

// Checks a replacement for SQLite's "unicode61" tokenizer against the built-in one. A `Connection`
// opens a database, registers the replacement if asked, fetches the FTS5 API and makes tokenizers
// through it; `collect` gathers what they emit as `Token` values that can be compared and printed.
// One test compares both on fixed and random texts, one pins down where pipe colour codes make a
// difference, and the last lets each tokenizer search a table the other has written to.
struct Token {
  // The folded form, such as "welcome" for "Welcome", so it need not equal the bytes between the
  // offsets.
  std::string text;
  // Byte offsets into the source text, the end exclusive: in "Hi|07there|23" the word "there" runs
  // from 5 to 10.
  int start;
  int end;
  bool operator==(const Token&) const = default;
};

// GoogleTest finds this operator by the type's namespace and prints a failed comparison as, for
// example, "hi"@0-2.
std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << '"' << t.text << "\"@" << t.start << '-' << t.end;
}

// The callback of `xTokenize`; `context` is the vector to fill. The token is copied with its
// explicit size, since it is not a terminated string and its buffer belongs to the tokenizer. Any
// result but SQLITE_OK would end the run early.
int collect(void* context, int, const char* token, int size, int start, int end) {
  static_cast<std::vector<Token>*>(context)->push_back(
      {std::string(token, size_t(size)), start, end});
  return SQLITE_OK;
}

// A connection, with the registered tokenizer or with the built-in alone.
class Connection {
 public:
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow; a failure is recorded and construction goes on.
  explicit Connection(bool fast, const std::string& path = ":memory:") {
    EXPECT_EQ(sqlite3_open(path.c_str(), &_db), SQLITE_OK);
    // Has to come before `make`, which gets whatever is registered under the name at that moment.
    if (fast) lw::registerFastUnicodeTokenizer(_db);
    sqlite3_stmt* stmt = nullptr;
    // SQLite's way to reach the FTS5 API: stepping this statement writes the API pointer into the
    // bound address. The type string in the bind must match exactly, or `_api` stays null.
    EXPECT_EQ(sqlite3_prepare_v2(_db, "SELECT fts5(?1)", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&_api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    EXPECT_NE(_api, nullptr);
  }
  ~Connection() {
    // The tokenizers go first, each through the methods that made it, while the connection they
    // came from is still open.
    for (auto& [methods, tokenizer] : _made) methods.xDelete(tokenizer);
    sqlite3_close(_db);
  }
  // A copy would delete the tokenizers and close the handle a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return _db; }

  // A "unicode61" tokenizer made with `args`.
  int make(std::vector<const char*> args) {
    // Filled in by the lookup and handed on to `xCreate`; it belongs to the implementation found.
    void* userData = nullptr;
    fts5_tokenizer methods{};
    EXPECT_EQ(_api->xFindTokenizer(_api, "unicode61", &userData, &methods), SQLITE_OK);
    Fts5Tokenizer* tokenizer = nullptr;
    EXPECT_EQ(methods.xCreate(userData, args.data(), int(args.size()), &tokenizer), SQLITE_OK);
    // The methods are kept beside the tokenizer, because the built-in's functions cannot work on
    // the replacement's object or the reverse.
    _made.emplace_back(methods, tokenizer);
    // An index rather than a pointer, so it stays good when the vector grows.
    return int(_made.size()) - 1;
  }

  // `tokenizer` is an index returned by `make` on this same connection. The text goes in with its
  // size, so a NUL byte inside it does not cut it short.
  std::vector<Token> tokens(int tokenizer, const std::string& text) {
    std::vector<Token> out;
    auto& [methods, t] = _made[size_t(tokenizer)];
    EXPECT_EQ(
        methods.xTokenize(t, &out, FTS5_TOKENIZE_DOCUMENT, text.data(), int(text.size()), &collect),
        SQLITE_OK);
    return out;
  }

 private:
  sqlite3* _db = nullptr;
  fts5_api* _api = nullptr;
  std::vector<std::pair<fts5_tokenizer, Fts5Tokenizer*>> _made;
};

// Pieces of text the tokenizers meet: ASCII letters, digits and punctuation, Cyrillic of both
// cases with "ё" and its signs, Latin-1 and other letters and separators of two bytes, combining
// marks (the diacritics a token goes on with, and others), characters of three and four bytes, and
// bytes that are no UTF-8.
const std::vector<std::string>& pieces() {
  // The NUL piece is built by count, since a literal would convert to an empty string. Pieces that
  // are broken alone can join into a character: "\xC3" followed by "\x80" is "À".
  static const std::vector<std::string> p{"a",
                                          "Z",
                                          "q",
                                          "0",
                                          "9",
                                          " ",
                                          ",",
                                          ".",
                                          "-",
                                          "_",
                                          "'",
                                          "\t",
                                          "\n",
                                          std::string(1, '\0'),
                                          "Ё",
                                          "ё",
                                          "Ж",
                                          "ж",
                                          "Я",
                                          "я",
                                          "Ѣ",
                                          "ѣ",
                                          "Ґ",
                                          "ґ",
                                          "Ӏ",
                                          "ӏ",
                                          "Ӂ",
                                          "ӂ",
                                          "Ԧ",
                                          "\xD2\x82",
                                          "\xD2\x83",
                                          "\xD2\x88",
                                          "ß",
                                          "À",
                                          "é",
                                          "µ",
                                          "×",
                                          "÷",
                                          "¡",
                                          "ª",
                                          "\xC2\xA0",
                                          "ſ",
                                          "ǅ",
                                          "İ",
                                          "ı",
                                          "Σ",
                                          "ς",
                                          "ΐ",
                                          "Ω",
                                          "\xCD\xBE",
                                          "Ա",
                                          "א",
                                          "ب",
                                          "\xD9\x8B",
                                          "\xCC\x81",
                                          "\xCC\x88",
                                          "\xCD\xAF",
                                          "\xDF\xBA",
                                          "€",
                                          "中",
                                          "\xE0\xA4\xBF",
                                          "😀",
                                          "\xC0\xAF",
                                          "\xC1\x81",
                                          "\x80",
                                          "\xC3",
                                          "\xE2\x82",
                                          "\xF0\x9F\x98",
                                          "\xFF"};
  return p;
}

TEST(FastUnicodeTokenizer, GivesTheBuiltInsTokensAndOffsets) {
  Connection builtIn(false);
  Connection fast(true);
  // Option names and values alternate, as FTS5 passes them. The sets cover the defaults, each
  // diacritics mode, and token characters, separators and categories that change how even ASCII is
  // classified.
  const std::vector<std::vector<const char*>> argSets{
      {},
      {"remove_diacritics", "0"},
      {"remove_diacritics", "1"},
      {"remove_diacritics", "2"},
      {"remove_diacritics", "0", "tokenchars", "-_"},
      {"separators", "xж", "categories", "L* N*"},
      {"separators", "a"}};
  std::vector<std::string> texts{
      "",
      "Hello, World! 2:5020/1.0",
      "Привет, мир! Ёлка и ёж",
      "Ёлка\xD2\x83ёж e\xCC\x81tude \xCC\x81x",
      std::string(300, 'A') + "Ж",
      // tokens longer than the fast tokenizer's first buffer, folded to one and to two bytes
      std::string(70000, 'B') + " " +
          [] {
            std::string run;
            // Two letters of two bytes each, 20000 times: one token of 80000 bytes.
            for (int i = 0; i < 20000; ++i) run += "Жж";
            return run;
          }(),
      "naïve café ÀÉÎÕÜ straße",
      "смешанный mixed текст",
      "text with a truncated tail \xD0",
      "\xC3\x28 bad",
  };
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  QRandomGenerator random(109);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // The upper bound is exclusive: 1 to 23 pieces.
    const int count = int(random.bounded(1, 24));
    for (int j = 0; j < count; ++j) text += pieces()[random.bounded(int(pieces().size()))];
    texts.push_back(text);
  }
  for (const auto& args : argSets) {
    // One tokenizer of each kind serves all texts of an argument set, so state carried over from
    // one text to the next would show as a difference.
    const int expected = builtIn.make(args);
    const int actual = fast.make(args);
    for (const std::string& text : texts)
      ASSERT_EQ(fast.tokens(actual, text), builtIn.tokens(expected, text))
          << "text \"" << text << "\", " << args.size() << " arguments";
  }
}

// Here the result departs from the built-in, which takes digits and letters together and would
// give "15welcome". The offsets still count the code's bytes: "Welcome" starts at 3, after the
// pipe and two digits. In "|24x |9y" neither 24 nor a single digit counts as a code, so the digits
// stay in their tokens.
TEST(FastUnicodeTokenizer, APipeColourCodeEndsAToken) {
  Connection fast(true);
  const int t = fast.make({"remove_diacritics", "0"});
  // In the last case "ar" is a literal of its own, because a \x escape takes in every hex digit
  // after it and "a" is one.
  const struct Case {
    std::string text;
    std::vector<Token> tokens;
  } cases[] = {
      {"|15Welcome Sysop", {{"welcome", 3, 10}, {"sysop", 11, 16}}},
      {"Hi|07there|23", {{"hi", 0, 2}, {"there", 5, 10}}},
      {"|24x |9y", {{"24x", 1, 4}, {"9y", 6, 8}}},
      // the other road: a character of three bytes sends the text to the built-in
      {std::string("\xE2\x82\xAC|12\xD0\x96") + "ar", {{std::string("\xD0\xB6") + "ar", 6, 10}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fast.tokens(t, c.text), c.tokens) << c.text;
}

// Counts the rows of table `t` that match; -1, which no count can be, stands for a failed query.
// `match` is bound without a copy and must outlive the statement, as it does here.
int count(sqlite3* db, const char* match) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH ?", -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, match, -1, SQLITE_STATIC);
  const int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return n;
}

// The table's definition stores only the name "unicode61", which each connection resolves to its
// own implementation. Both must therefore produce the same terms, or rows written under one would
// be lost to searches under the other.
TEST(FastUnicodeTokenizer, FindsWhatTheBuiltInIndexedAndTheOtherWayRound) {
  // The index needs a real file, as connections opened one after another share it.
  QTemporaryDir dir;
  const std::string path = dir.filePath("index.db").toStdString();
  {
    // The block closes this connection before the next one opens the file.
    Connection builtIn(false, path);
    ASSERT_EQ(sqlite3_exec(builtIn.handle(),
                           "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='unicode61 "
                           "remove_diacritics 0'); INSERT INTO t (rowid, body) VALUES (1, 'Ёжик "
                           "в тумане'), (2, 'HEDGEHOG in the fog')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  {
    Connection fast(true, path);
    EXPECT_EQ(count(fast.handle(), "\"ЁЖИК\""), 1);
    // A prefix query: "тума" finds "тумане", a term stored by the built-in.
    EXPECT_EQ(count(fast.handle(), "\"тума\"*"), 1);
    EXPECT_EQ(count(fast.handle(), "\"hedgehog\""), 1);
    // This row's terms come from the replacement, for the built-in to search below.
    ASSERT_EQ(sqlite3_exec(fast.handle(), "INSERT INTO t (rowid, body) VALUES (3, 'ёжик Mixed')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  Connection builtIn(false, path);
  // Row 1 was indexed by the built-in and row 3 by the replacement; both are found.
  EXPECT_EQ(count(builtIn.handle(), "\"ёжик\""), 2);
  // Only row 3 holds both words.
  EXPECT_EQ(count(builtIn.handle(), "\"mixed\" AND \"ЁЖИК\""), 1);
}

}  // namespace fts_tokenizer_test_detail
