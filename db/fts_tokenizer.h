#pragma once

struct sqlite3;

namespace lw {

// Registers, on the connection `db`, a tokenizer under the name of the full-text index's built-in
// "unicode61" that gives its tokens at the same offsets, faster: a text of ASCII and two-byte
// UTF-8 characters alone (Latin, Cyrillic, Greek and the like) is tokenized from tables of those
// characters that each tokenizer reads from the built-in one it wraps when it is made, and any
// other text is handed to the built-in. The built-in looks up the class and the case of each
// non-ASCII character in tables of ranges, which took a quarter of the indexer's time in a toss of
// half Cyrillic mail. Tables made before or after the registration find the same entries.
// Unlike the built-in, it ends a token at a pipe colour code ("|" and two digits, 00 to 23),
// whose digits it reads as blanks, as the search text does: "|15Welcome" gives "welcome".
// Throws StateError when the connection has no full-text module.
void registerFastUnicodeTokenizer(sqlite3* db);

}  // namespace lw
