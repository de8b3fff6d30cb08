// Scoring of a line as Russian text (letter-pair table over words), the code-page swap pass that
// repairs Cyrillic text shown through the wrong Cyrillic code page, and the verdict on whether a
// text decoded with a declared Cyrillic charset really is in another one.
//
// Everything here is a pure function; the tables, code pages and patterns are built once on first
// use and never change, so any thread may call in.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/charset/charset_tables.h"

namespace lw {

class EcmaRegex;

// Compared by identity.
struct CyrillicCharsetVerdict {
  // "CP866", "KOI8-R" or "CP1251".
  QString charset;
  // True when the text reads as `charset` rather than as the declared charset; false when the
  // verdict confirms the declared charset (then `charset` is the declared one).
  bool swapped = false;
};

// `text` was decoded with `declaredCharset` (a canonical registry name). No result: no verdict.
std::optional<CyrillicCharsetVerdict> cyrillicCharsetVerdict(const QString& text,
                                                             const QString& declaredCharset);

// The building blocks, shared with the mojibake repair.
namespace russian_scoring {

// One 8-bit code page: ASCII below 0x80, `table` for bytes 0x80 to 0xFF (U+FFFD: undefined).
class CodePage {
 public:
  // With `c1Passthrough`, an undefined byte is reached from the code point of its own value and
  // every code point U+0080 to U+009F without a byte gets the byte of its own value, so that text
  // decoded as ISO-8859-1 turns back into its bytes.
  CodePage(QString name, const CharsetHigh& table, bool c1Passthrough = false);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  const QString& name() const { return _name; }
  const CharsetHigh& table() const { return _table; }
  // The code point of a byte 0x80 to 0xFF (U+FFFD when undefined).
  char32_t charOf(int byte) const { return _table[static_cast<size_t>(byte - 0x80)]; }
  // The code point itself below 128, else its byte, or -1 when the code page has none.
  int byteOf(char32_t codePoint) const;
  // The bytes of the code units from `start` to `end`, or nothing when one has no byte.
  std::optional<QByteArray> encode(QStringView text, qsizetype start, qsizetype end) const;

 private:
  QString _name;
  CharsetHigh _table;
  std::unique_ptr<std::array<uint8_t, 0x10000>> _reverse;  // 0: no byte
};

const CodePage& cp866();
const CodePage& koi8r();
const CodePage& cp1251();
const CodePage& cp1252();  // with C1 passthrough
const CodePage& cp437();

struct SwapPair {
  const CodePage* from;
  const CodePage* to;
};
// Six pairs, index 0 to 5: CP866>KOI8-R, CP866>CP1251, CP1251>KOI8-R, KOI8-R>CP1251,
// CP1251>CP866, KOI8-R>CP866.
const std::array<SwapPair, 6>& swapPairs();

// The evaluation of a line or a token.
struct LineEval {
  int64_t score = 0;         // word scores and penalties
  uint64_t goodLetters = 0;  // distinct lower-case letters of the good words, bit = letter index
  int64_t goodWords = 0;     // words of 3 or more letters with a positive score
  int64_t words = 0;         // evaluated words (pieces holding more than symbols)
  int64_t badWords = 0;      // score <= 0, one letter, a stray Latin letter, or foreign
  int64_t foreignWords = 0;  // words with a non-ASCII code unit that is not a Russian letter
  int64_t highChars = 0;     // code units above U+007F in the pieces looked at
  int64_t boxChars = 0;      // box-drawing code units among them
  int64_t cyrLetters = 0;    // letters in the scored Russian words
  int64_t vowels = 0;        // vowels among them

  int goodLetterCount() const;
  // The share of box drawing among the high code units (0 without any).
  double boxShare() const;
  void add(const LineEval& other);
};

// А to я, Ё and ё.
bool isRussianLetter(char32_t c);
// The Russian letter an ASCII letter stands for inside a Russian word (case kept), or 0.
char16_t lookalikeOf(char16_t ascii);
// The letter-pair table: row `previous`, column `current`; index 0 is the word boundary, 1 to 32
// are а to я, 33 is ё.
int bigramScore(int previous, int current);

// A run without space, tab, CR, LF, form feed or vertical tab.
const EcmaRegex& tokenPattern();
// ASCII digits and punctuation plus a few typographic characters that split a token into pieces.
const EcmaRegex& asciiBreakPattern();
// A lower-case Russian letter directly followed by an upper-case one.
const EcmaRegex& lowerThenUpperPattern();

LineEval evalLine(const QString& line);
// The word holds Russian letters only, in any case.
int64_t wordScore(const QString& word);
// Re-reads damaged lines through another Cyrillic code page where that clearly reads better.
// Appends one note per pair applied ("CP866>KOI8-R"); gives the text itself when nothing applied.
QString swapPass(const QString& text, QStringList& notes);

}  // namespace russian_scoring
}  // namespace lw
