/*
 * Scores Russian text by its letter pairs and uses the scores to find lines decoded through the
 * wrong one of CP866, KOI8-R and CP1251. evalLine cuts a line into tokens and pieces and sums
 * their counters into a LineEval; swapLine re-reads a line through another page, and mergeTokens
 * picks the better reading token by token. swapPass first collects lines where strongSwap finds
 * firm evidence for a pair of pages, then lets the lower bar of weakSwap apply that pair to the
 * remaining lines. cyrillicCharsetVerdict runs the strong test to judge a declared charset and
 * leaves the text alone.
 */
#include "core/charset/russian_scoring.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace russian_scoring_detail {

using russian_scoring::CodePage;
using russian_scoring::evalLine;
using russian_scoring::LineEval;

// Letter pairs: row = previous letter, column = current letter. Index 0 is the word boundary,
// 1 to 32 are а to я, 33 is ё.
constexpr int8_t kBigram[34][34] = {
    {-60, 0,  2, 8,  -3,  5,   -1,  -10, 0,   3,   -36, 6,   -5,  5,  11,  8,   14,
     1,   11, 7, -2, -10, -12, -19, 0,   -18, -35, -55, -31, -45, -3, -28, -18, -47},  // boundary
    {20, -38, -5, 5,   -10, -1, -1, -6, 3,   -16, -6,  8,   10,  5,   11, -34, -6,
     2,  5,   10, -23, -21, -8, -9, -6, -11, -19, -60, -60, -60, -40, -5, -2,  -42},  // а
    {3, 8,  -24, -23, -40, -35, 13,  -19, -30, 8, -60, -15, 9,   -21, -2,  19, -35,
     8, -4, -39, 9,   -56, -14, -40, -41, -32, 5, -8,  16,  -27, -31, -25, -2, -40},  // б
    {12, 18, -45, -24, -25, -17, 15,  -42, -16, 11,  -60, -7, 2,   -19, 2,   18,  -16,
     -3, 7,  -7,  -3,  -51, -30, -33, -30, -12, -35, -50, 9,  -20, -51, -60, -13, -35},  // в
    {6,  12,  -30, -29, -29, 6,   4,   -57, -52, 10,  -60, -17, 6,   -24, -6,  27,  -44,
     10, -29, -30, 3,   -48, -49, -32, -29, -48, -60, -58, -37, -60, -38, -52, -56, -55},  // г
    {6, 18, -33, -3, -27, -18, 19,  -11, -30, 12,  -60, -10, 3,  -18, 8,   16,  -14,
     1, -4, -22, 6,  -52, -30, -25, -27, -26, -60, -34, -3,  -9, -37, -31, -11, -23},  // д
    {21, -23, -9, -3,  -1,  3,   -6,  -12, -4, -29, 0,   -1,  8,   6,   14,  -18, -12,
     10, 8,   11, -34, -26, -13, -18, -10, -9, -13, -60, -60, -60, -54, -28, -29, -36},  // е
    {1,   11,  -15, -47, -34, 12,  26,  -29, -55, 16,  -58, -7,  -29, -31, 16,  -8,  -42,
     -26, -24, -40, 1,   -52, -53, -40, -18, -59, -60, -57, -38, -24, -40, -44, -51, -26},  // ж
    {14, 23,  -9,  7, -10, 7,   0,   -21, -33, 5,   -57, -10, -7,  3,   12,  8,  -28,
     -3, -27, -33, 1, -58, -54, -38, -32, -45, -60, -31, 3,   -17, -51, -35, -8, -45},  // з
    {20, -10, -11, 2,   -9,  -3, 5,  -19, 3,   1,   0,   4,   7,   6,   9,   -9, -15,
     -2, 7,   10,  -35, -23, 0,  -9, -1,  -12, -26, -60, -60, -60, -49, -10, 5,  -52},  // и
    {32,  -32, -30, -22, -34, -5,  -30, -42, -31, -45, -51, -8,  -4,  -12, 3,   -12, -30,
     -28, 9,   2,   -45, -31, -41, -16, -8,  -12, -47, -58, -56, -60, -54, -54, -38, -57},  // й
    {14, 20, -36, -10, -36, -40, -1,  -17, -34, 14,  -60, -26, -1,  -31, -14, 23,  -31,
     4,  -2, 5,   6,   -53, -46, -14, -52, -43, -52, -52, -55, -52, -38, -58, -55, -60},  // к
    {11,  14, -34, -43, -22, -27, 16,  -13, -42, 18,  -60, -11, -9, -40, -9, 14, -37,
     -42, -9, -26, 1,   -48, -44, -60, -32, -45, -54, -58, -10, 16, -35, 1,  7,  -26},  // л
    {22,  14,  -20, -28, -34, -45, 17,  -44, -49, 13,  -60, -19, -15, -9,  2,   16, -4,
     -36, -17, -42, 6,   -38, -34, -37, -38, -51, -53, -53, 2,   -23, -30, -48, -8, -35},  // м
    {4,   18, -40, -29, -17, -8,  16,  -41, -31, 17,  -60, -8, -40, -54, 5,   18, -48,
     -32, -5, 1,   -2,  -14, -43, -10, -26, -41, -32, -60, 10, -7,  -53, -26, -3, -38},  // н
    {19, -39, 5, 11,  5,   7,   -4,  -3, -7,  -11, 2,   -3,  7,   7,   5,   -13, -4,
     6,  8,   8, -31, -21, -19, -21, -5, -15, -25, -60, -60, -60, -32, -27, -16, -42},  // о
    {-1, 9,   -42, -43, -44, -42, 11,  -60, -53, 8,   -60, -22, 2,   -48, -16, 25,  -15,
     22, -19, -18, 1,   -48, -53, -31, -39, -43, -58, -60, -9,  -21, -48, -53, -15, -44},  // п
    {3,   20, -21, -10, -10, -14, 17,  -12, -39, 14,  -60, -12, -24, -6,  -3,  19, -23,
     -19, -7, -2,  7,   -22, -22, -31, -30, -19, -46, -60, 0,   -13, -34, -26, -5, -35},  // р
    {1,   4, -24, -3, -38, -18, 9,   -45, -51, 5,   -60, 12,  7, -6,  -3,  9, 3,
     -12, 3, 22,  -3, -31, -20, -32, -13, -18, -60, -38, -12, 1, -42, -28, 9, -20},  // с
    {16, 14, -31, 5,  -53, -25, 12,  -58, -50, 10,  -60, -10, -21, -23, -2,  20,  -26,
     5,  3,  -29, -2, -33, -48, -41, -22, -59, -53, -52, -1,  12,  -41, -36, -13, -41},  // т
    {20, -11, 0, -4,  1,   9,  -4,  6, -5, -26, -14, 4,   2,   3,   -3, -35, 3,
     3,  8,   9, -37, -32, -9, -31, 6, -4, -6,  -60, -60, -60, -30, 6,  -28, -51},  // у
    {7, 15,  -38, -46, -25, -41, 17,  -49, -38, 20,  -46, -23, 1,   -27, -25, 19,  -29,
     7, -12, 1,   2,   0,   -43, -47, -40, -36, -54, -42, -17, -31, -15, -30, -46, -36},  // ф
    {29, 7,   -44, -7, -36, -37, -4,  -57, -35, 1,   -58, -36, -13, -16, 0,   21,  -37,
     -3, -15, -19, -5, -46, -30, -48, -45, -44, -59, -42, -46, -40, -27, -58, -50, -53},  // х
    {10,  11,  -30, -10, -38, -40, 20,  -54, -31, 28,  -53, -3, -30, -35, -30, -3,  -27,
     -35, -20, -26, -3,  -42, -45, -22, -45, -48, -53, -47, 3,  -18, -36, -27, -22, -60},  // ц
    {-3,  16,  -51, -40, -55, -58, 23,  -44, -60, 16,  -60, -1,  -22, -32, 11,  -20, -42,
     -29, -30, 19,  -3,  -56, -51, -54, -35, -6,  -60, -56, -54, -9,  -36, -53, -48, -12},  // ч
    {-2,  14,  -49, -18, -52, -50, 23,  -54, -54, 19,  -56, 6,   4,  -25, 6,   2,   -21,
     -21, -33, -2,  -1,  -52, -46, -38, -44, -34, -49, -51, -35, 11, -38, -37, -51, -17},  // ш
    {-8,  14,  -58, -47, -42, -47, 28,  -58, -50, 22,  -53, -50, -44, -44, -5,  -7,  -52,
     -32, -49, -47, -4,  -52, -52, -49, -45, -47, -37, -49, -45, -5,  -52, -41, -44, 3},  // щ
    {13,  -28, -23, -25, -22, -24, 27,  -25, -28, -22, -29, -29, -24, -24, -29, -25, -29,
     -20, -20, -19, -21, -24, -25, -29, -26, -26, -25, -24, -28, -25, -20, -15, 24,  2},  // ъ
    {24,  -57, -11, 6,   -17, -13, 12,  -26, -16, -33, 12,  -5,  8,   8,   -9,  -56, -10,
     -10, 1,   2,   -48, -53, 12,  -42, -9,  -5,  -34, -60, -40, -60, -60, -60, -26, -60},  // ы
    {29,  -56, -16, -27, -16, -25, -4,  -54, -2, -19, -48, 8,   -55, -3,  15, -26, -40,
     -55, 7,   -5,  -60, -28, -45, -19, -29, 2,  -32, -60, -60, -60, -60, -2, -6,  -30},  // ь
    {-3, -27, -24, -10, -23, -11, -44, -44, -31, -35, -10, 10,  7,   -5,  0,   -40, -5,
     -3, -7,  30,  -37, -5,  8,   -33, -47, -20, -51, -49, -48, -49, -14, -50, -42, -54},  // э
    {27, -29, 6,  -22, -12, 6,   -41, -15, -7,  -36, -27, -12, -9,  -17, -7,  -45, -35,
     -5, -1,  18, -54, -46, -29, -18, 6,   -23, 12,  -57, -48, -48, -41, -17, -48, -48},  // ю
    {30,  -59, -13, 0,   -19, -4, -2,  -16, -2,  -32, -22, -8,  -5,  -1,  0,  -47, -24,
     -16, -8,  11,  -47, -51, -4, -14, -13, -35, -9,  -60, -60, -60, -60, -8, -21, -57},  // я
    {26, -33, -15, -2,  -12, -15, -33, -8,  -5, -35, -18, -11, 5,   14,  11,  -35, -19,
     2,  -7,  17,  -37, -44, -7,  -33, -31, -5, -29, -38, -38, -36, -40, -36, -33, -26},  // ё
};

bool isHigh(char16_t u) {
  return u > 0x7F;
}

bool hasHigh(QStringView s) {
  for (QChar c : s)
    if (isHigh(c.unicode())) return true;
  return false;
}

// The range takes in the block elements (U+2580 to U+259F) along with the box-drawing lines.
bool isBox(char16_t u) {
  return u >= 0x2500 && u <= 0x259F;
}

// Characters that leave a piece "symbols only" besides box drawing.
bool isPlainSymbol(char16_t u) {
  switch (u) {
    case 0x00B0:
    case 0x00B7:
    case 0x2116:
    case 0x00AB:
    case 0x00BB:
    case 0x2014:
    case 0x2013:
    case 0x2026:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2022:
    case 0x00A7:
    case 0x00A9:
    case 0x00AE:
    case 0x00B1:
    case 0x00A0:
    case 0x00AD:
      return true;
    default:
      return false;
  }
}

bool isRussianVowel(char16_t u) {
  switch (u) {
    case u'а':
    case u'е':
    case u'ё':
    case u'и':
    case u'о':
    case u'у':
    case u'ы':
    case u'э':
    case u'ю':
    case u'я':
      return true;
    default:
      return false;
  }
}

// Index of a lower-case letter in the table (0 for anything else, the boundary).
int letterIndex(char16_t u) {
  // а gives 1 and я gives 32; ё lies outside this run and gets 33. Capitals fall through to 0, so
  // callers lower-case the word first.
  if (u >= 0x0430 && u <= 0x044F) return u - 0x0430 + 1;
  if (u == 0x0451) return 33;
  return 0;
}

const EcmaRegex& tripledPattern() {
  static const EcmaRegex re(QStringLiteral("(.)\\1\\1"));
  return re;
}

// One piece of a token (between ASCII breaks) that holds a code unit above U+007F.
void evalPiece(QStringView piece, LineEval& e) {
  int64_t n = 0, box = 0;
  bool symbolsOnly = true, russian = true;
  for (QChar qc : piece) {
    const char16_t u = qc.unicode();
    if (!isHigh(u)) continue;
    ++n;
    if (isBox(u)) ++box;
    if (!isBox(u) && !isPlainSymbol(u)) symbolsOnly = false;
    if (!russian_scoring::isRussianLetter(u)) russian = false;
  }
  // A token such as "abc-где" also yields the pure ASCII piece "abc", which must not touch the
  // counters.
  if (n == 0) return;
  e.boxChars += box;
  e.highChars += n;
  // Symbols have already been added to highChars and boxChars, so they weigh in boxShare, but they
  // are not a word and carry no score.
  if (symbolsOnly) return;
  e.words += 1;
  // One character that is not a Russian letter spoils the whole piece, even a plain symbol joined
  // to letters: "№пять" has five high characters and costs 50.
  if (!russian) {
    e.score -= 10 * n;
    e.badWords += 1;
    e.foreignWords += 1;
    return;
  }
  QString word;
  word.reserve(piece.size());
  for (QChar qc : piece) {
    const char16_t u = qc.unicode();
    if (isHigh(u)) {
      word += qc;
      continue;
    }
    // Latin letters typed in place of Cyrillic ones are turned into their twins, so "Hет" is
    // scored as "Нет". An ASCII letter without a twin ends the piece with a flat 10 off; it counts
    // as bad but not as foreign.
    const char16_t r = russian_scoring::lookalikeOf(u);
    if (r == 0) {
      e.score -= 10;
      e.badWords += 1;
      return;
    }
    word += QChar(r);
  }
  const int64_t c = russian_scoring::wordScore(word);
  e.score += c;
  const QString lower = lowerCase(word);
  e.cyrLetters += lower.size();
  for (QChar qc : lower)
    if (isRussianVowel(qc.unicode())) e.vowels += 1;
  // Bits 1 to 33 of goodLetters stand for the letters seen in good words, so repeats add nothing.
  // Words under three letters are too short to serve as evidence, however well they score.
  if (c > 0 && word.size() >= 3) {
    e.goodWords += 1;
    for (QChar qc : lower) e.goodLetters |= uint64_t{1} << letterIndex(qc.unicode());
  }
  // A one-letter word is counted as bad even when it scored +5, and a two-letter word with a
  // positive score is neither good nor bad.
  if (c <= 0 || word.size() == 1) e.badWords += 1;
}

// Re-reads every high code unit as the `from` byte it came from, shown through `to`. Keeps
// positions (one code unit for one); none when a unit has no byte or the byte no character, or
// when nothing changed.
std::optional<QString> swapLine(const QString& line, const CodePage& from, const CodePage& to) {
  QString out = line;
  bool changed = false;
  QChar* w = nullptr;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char16_t u = line[i].unicode();
    if (!isHigh(u)) continue;
    const int b = from.byteOf(u);
    // byteOf gives -1 for a character the page lacks, and one such character rejects the whole
    // line: it cannot have been produced by decoding through `from`.
    if (b < 0x80) return std::nullopt;
    const char32_t c = to.charOf(b);
    if (c == 0xFFFD) return std::nullopt;
    if (c != u) {
      // data() is called only at the first difference, so an unchanged line never detaches the
      // copy that shares its buffer.
      if (!w) w = out.data();
      w[i] = QChar(static_cast<char16_t>(c));
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

// `text` is the whole rebuilt line, while `eval` sums only the tokens for which the swapped
// reading was taken.
struct Merged {
  LineEval eval;
  QString text;
};

// Token by token: the swapped reading, or the token as it was where that reads better.
Merged mergeTokens(const QString& line, const QString& swapped, const CodePage& from,
                   const CodePage& to) {
  // A Latin H is ASCII and survives swapLine untouched, although it may stand for a Cyrillic Н.
  // `h` is what that Н would have become: from CP1251 to KOI8-R its byte 0xCD reads as м. Where
  // the result is no Russian letter, as from CP866 to KOI8-R, the substitution is not tried.
  const int hb = from.byteOf(0x041D);
  const char32_t h = hb >= 0x80 ? to.charOf(hb) : char32_t{0xFFFD};
  const bool hRussian = russian_scoring::isRussianLetter(h);

  struct Token {
    qsizetype start = 0, length = 0;
    bool evaluated = false;
    QString swapped;
    LineEval eS, eO;
  };
  std::vector<Token> tokens;
  // Set when some token of the line reads well as it is and badly when swapped. It affects the
  // choice for every token, earlier ones too, so scoring and choosing need two separate loops.
  bool r = false;
  for (const EcmaMatch& m : russian_scoring::tokenPattern().matchAll(line)) {
    Token t;
    // The offsets found in `line` are used on `swapped` as well, which works because swapLine
    // replaces one code unit by one.
    t.start = m.start();
    t.length = m.length();
    const QStringView orig = QStringView(line).mid(t.start, t.length);
    QString sw = swapped.mid(t.start, t.length);
    // A token without a changed character is copied through later and adds nothing to the merged
    // eval.
    if (sw == orig) {
      tokens.push_back(std::move(t));
      continue;
    }
    t.evaluated = true;
    t.eS = evalLine(sw);
    if (hRussian && sw.contains(u'H')) {
      QString replaced = sw;
      for (qsizetype i = 0; i < sw.size(); ++i) {
        if (sw[i] != u'H') continue;
        // Only an H touching a high character is replaced, so the one in "HTML" stays Latin. The
        // neighbours are looked up in `sw`, not in the copy being edited.
        const bool nearHigh = (i > 0 && isHigh(sw[i - 1].unicode())) ||
                              (i + 1 < sw.size() && isHigh(sw[i + 1].unicode()));
        if (nearHigh) replaced[i] = QChar(static_cast<char16_t>(h));
      }
      LineEval eR = evalLine(replaced);
      // The substituted form must score strictly higher; on a tie the Latin H stays.
      if (eR.score > t.eS.score) {
        sw = std::move(replaced);
        t.eS = eR;
      }
    }
    t.swapped = std::move(sw);
    t.eO = evalLine(orig.toString());
    if (t.eO.score > 0 && t.eS.score <= 0) r = true;
    tokens.push_back(std::move(t));
  }

  Merged out;
  out.text.reserve(line.size());
  qsizetype last = 0;
  for (const Token& t : tokens) {
    out.text += QStringView(line).mid(last, t.start - last);
    last = t.start + t.length;
    const QStringView orig = QStringView(line).mid(t.start, t.length);
    if (!t.evaluated) {
      out.text += orig;
      continue;
    }
    const LineEval& eO = t.eO;
    const LineEval& eS = t.eS;
    // The original token stays in three cases: it scores above zero and the swap does not; it held
    // symbols only and the swap yields foreign words; or it is purely Russian without box drawing
    // and the swap yields foreign words or no words at all. A swap without words needs further
    // support, either `r` or a positive original score. Otherwise the swapped reading wins, even
    // when both score badly.
    const bool keep =
        (eO.score >= 1 && eS.score <= 0) || (eO.words == 0 && eS.foreignWords > 0) ||
        (eO.words >= 1 && eO.foreignWords == 0 && eO.boxChars == 0 &&
         (eS.words == 0 || eS.foreignWords >= 1) && (r || eS.foreignWords >= 1 || eO.score >= 1));
    if (keep) {
      out.text += orig;
    } else {
      out.text += t.swapped;
      out.eval.add(eS);
    }
  }
  out.text += QStringView(line).mid(last);
  return out;
}

// `eval` must be evalLine(line), since the gain is measured against it.
std::optional<QString> strongSwap(const QString& line, const LineEval& eval, const CodePage& from,
                                  const CodePage& to) {
  // A line of symbols alone is worth trying only when it was shown through CP866, where bytes that
  // are letters in the other two pages appear as box drawing: KOI8-R "да" (C4 C1) shows as "─┴".
  // The page is compared by address, which relies on cp866() returning a single instance.
  if (eval.words == 0 && &from != &russian_scoring::cp866()) return std::nullopt;
  const std::optional<QString> s = swapLine(line, from, to);
  if (!s) return std::nullopt;
  Merged m = mergeTokens(line, *s, from, to);
  const int64_t a = evalLine(m.text).score;
  const LineEval& e = m.eval;
  // The score of the whole merged line must reach 100 and gain 150, so an original at -20 needs
  // 130. The other limits look at the swapped tokens alone: two good words, six distinct letters,
  // at most a third bad words, and vowels making up 22 to 65 percent of the letters. With 40
  // letters that means 9 to 26 vowels.
  const bool ok = a >= 100 && a - eval.score >= 150 && e.goodWords >= 2 &&
                  e.goodLetterCount() >= 6 && 3 * e.badWords <= e.words &&
                  22 * e.cyrLetters <= 100 * e.vowels && 100 * e.vowels <= 65 * e.cyrLetters;
  if (!ok) return std::nullopt;
  return std::move(m.text);
}

// Its thresholds are too low to prove a pair of pages, so swapPass calls it only for pairs that
// strongSwap has already accepted on some line.
std::optional<QString> weakSwap(const QString& line, const CodePage& from, const CodePage& to) {
  const std::optional<QString> s = swapLine(line, from, to);
  if (!s) return std::nullopt;
  Merged m = mergeTokens(line, *s, from, to);
  // No swapped token with high characters was taken, so the merge has nothing to offer.
  if (m.eval.highChars == 0) return std::nullopt;
  const int64_t a = evalLine(m.text).score;
  if (a < 0 || a - evalLine(line).score < 30) return std::nullopt;
  // Swapped words must score above zero in their own right; otherwise the kept tokens could carry
  // a poor swap over the line. A swap that yields symbols alone is let through.
  if (m.eval.words != 0 && m.eval.score <= 0) return std::nullopt;
  return std::move(m.text);
}

// A line that reads well enough as it is (or is mostly box drawing) is not tried.
bool readsWellAsIs(const LineEval& e) {
  // From -99 upwards a line is left alone if it has a good word or if less than half of its high
  // characters are box drawing. A pure box line scores 0 but has neither, so this returns false
  // and the line goes on to the swaps.
  return e.score >= -99 && (e.goodWords != 0 || e.boxShare() < 0.5);
}

}  // namespace russian_scoring_detail
}  // namespace

namespace russian_scoring {

using namespace russian_scoring_detail;

CodePage::CodePage(QString name, const CharsetHigh& table, bool c1Passthrough)
    : _name(std::move(name)),
      _table(table),
      _reverse(std::make_unique<std::array<uint8_t, 0x10000>>()) {
  auto& rev = *_reverse;
  // Zero means "no byte". It cannot clash with an entry, because the stored bytes start at 0x80
  // and ASCII is handled without the table.
  rev.fill(0);
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char32_t cp = _table[static_cast<size_t>(b - 0x80)];
    if (cp != 0xFFFD) {
      if (cp < 0x10000) rev[cp] = static_cast<uint8_t>(b);
    } else if (c1Passthrough) {
      // A byte the page leaves unassigned is reached from the code point of equal value, so a
      // stray control character can be turned back into its byte.
      rev[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    }
  }
  // The remaining C1 code points get the same treatment, but only where no entry exists yet. It
  // must follow the main loop so that characters of the page keep their bytes.
  if (c1Passthrough)
    for (char32_t cp = 0x80; cp <= 0x9F; ++cp)
      if (rev[cp] == 0) rev[cp] = static_cast<uint8_t>(cp);
}

CodePage::~CodePage() = default;

// Returns the code point itself for ASCII, 0x80 to 0xFF for a character of the page and -1
// otherwise, so callers can test for failure with `< 0x80`.
int CodePage::byteOf(char32_t codePoint) const {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  if (codePoint >= 0x10000) return -1;
  const uint8_t b = (*_reverse)[codePoint];
  return b == 0 ? -1 : b;
}

// Encodes the code units from start up to but not including end, all or nothing: one character
// without a byte gives none. The bounds are not checked, so the caller must keep them within the
// text.
std::optional<QByteArray> CodePage::encode(QStringView text, qsizetype start, qsizetype end) const {
  QByteArray out;
  out.reserve(end - start);
  const auto& rev = *_reverse;
  for (qsizetype i = start; i < end; ++i) {
    const char16_t u = text[i].unicode();
    if (u < 0x80) {
      out += static_cast<char>(u);
      continue;
    }
    const uint8_t b = rev[u];
    if (b == 0) return std::nullopt;
    out += static_cast<char>(b);
  }
  return out;
}

// Each page is built once, on first use, and lives until the program ends. Swap pairs hold its
// address and pages are compared by address, so it must stay a single object.
const CodePage& cp866() {
  static const CodePage p(QStringLiteral("CP866"), cp866High());
  return p;
}
const CodePage& koi8r() {
  static const CodePage p(QStringLiteral("KOI8-R"), koi8rHigh());
  return p;
}
const CodePage& cp1251() {
  static const CodePage p(QStringLiteral("CP1251"), cp1251High());
  return p;
}
const CodePage& cp1252() {
  static const CodePage p(QStringLiteral("CP1252"), cp1252High(), true);
  return p;
}
const CodePage& cp437() {
  static const CodePage p(QStringLiteral("CP437"), cp437High());
  return p;
}

// All ordered pairs of the three Cyrillic pages; `from` is the page the text was shown through,
// `to` the one it is re-read in. The order settles ties in swapPass, and the size must match its
// `strong` array.
const std::array<SwapPair, 6>& swapPairs() {
  static const std::array<SwapPair, 6> pairs = {{
      {&cp866(), &koi8r()},
      {&cp866(), &cp1251()},
      {&cp1251(), &koi8r()},
      {&koi8r(), &cp1251()},
      {&cp1251(), &cp866()},
      {&koi8r(), &cp866()},
  }};
  return pairs;
}

int LineEval::goodLetterCount() const {
  return std::popcount(goodLetters);
}

double LineEval::boxShare() const {
  // Without high characters the share is 0, which also avoids dividing by zero.
  return highChars == 0 ? 0.0 : static_cast<double>(boxChars) / static_cast<double>(highChars);
}

void LineEval::add(const LineEval& o) {
  score += o.score;
  // Letters are united rather than summed, so goodLetterCount stays a count of distinct letters
  // across pieces.
  goodLetters |= o.goodLetters;
  goodWords += o.goodWords;
  words += o.words;
  badWords += o.badWords;
  foreignWords += o.foreignWords;
  highChars += o.highChars;
  boxChars += o.boxChars;
  cyrLetters += o.cyrLetters;
  vowels += o.vowels;
}

bool isRussianLetter(char32_t c) {
  return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451;
}

// Matches by shape, so case matters: H has a twin, h has none. Zero means no twin.
char16_t lookalikeOf(char16_t a) {
  switch (a) {
    case u'a':
      return u'а';
    case u'c':
      return u'с';
    case u'e':
      return u'е';
    case u'o':
      return u'о';
    case u'p':
      return u'р';
    case u'x':
      return u'х';
    case u'y':
      return u'у';
    case u'k':
      return u'к';
    case u'A':
      return u'А';
    case u'B':
      return u'В';
    case u'C':
      return u'С';
    case u'E':
      return u'Е';
    case u'H':
      return u'Н';
    case u'K':
      return u'К';
    case u'M':
      return u'М';
    case u'O':
      return u'О';
    case u'P':
      return u'Р';
    case u'T':
      return u'Т';
    case u'X':
      return u'Х';
    default:
      return 0;
  }
}

// Both indexes must lie in 0 to 33, as letterIndex returns them; nothing is checked here.
int bigramScore(int previous, int current) {
  return kBigram[previous][current];
}

// Splits at ASCII white space alone. A no-break space stays inside the token and is cut out later
// by asciiBreakPattern.
const EcmaRegex& tokenPattern() {
  // \u000B rather than \v: the regex layer hands \v to PCRE2, where it means all vertical space.
  static const EcmaRegex re(QStringLiteral("[^ \\t\\r\\n\\f\\u000B]+"));
  return re;
}

// Besides ASCII digits and punctuation it takes out typographic quotes, dashes and the no-break
// space, so «Да» is scored as "Да" and its quotes never reach highChars.
const EcmaRegex& asciiBreakPattern() {
  static const EcmaRegex re(
      QStringLiteral("[0-9_\\-.,:;!?()\\[\\]\"'/<=>+*#@~`^&%$|\\\\{}"
                     "\\u00AB\\u00BB\\u2014\\u2013\\u2026\\u201C\\u201D\\u201E\\u00A0\\u00AD]+"));
  return re;
}

// A capital after a small letter is typical of KOI8-R shown through CP1251, where the cases trade
// places: "Привет" becomes "рТЙЧЕФ", which wordScore puts at -60.
const EcmaRegex& lowerThenUpperPattern() {
  static const EcmaRegex re(QStringLiteral("[а-яё][А-ЯЁ]"));
  return re;
}

int64_t wordScore(const QString& word) {
  const QString lower = lowerCase(word);
  const int64_t n = lower.size();
  // A single letter is settled here by whether it can be a word by itself; the pair table is not
  // consulted.
  if (n == 1) return QStringView(u"вкусояиа").contains(lower[0]) ? 5 : -5;
  if (tripledPattern().test(lower)) return -10 * n;
  if (lowerThenUpperPattern().test(word)) return -10 * n;
  // Words of up to three letters may lack a vowel, as "стр" does, and go on to the pair table.
  if (n >= 4 && std::none_of(lower.cbegin(), lower.cend(),
                             [](QChar c) { return isRussianVowel(c.unicode()); }))
    return -10 * n;
  // Walks the pairs from boundary to boundary: "да" gives 5 for its start, 18 for да and 20 for
  // its end, 43 in all.
  int64_t sum = 0;
  int prev = 0;
  for (QChar c : lower) {
    const int i = letterIndex(c.unicode());
    sum += kBigram[prev][i];
    prev = i;
  }
  return sum + kBigram[prev][0];
}

LineEval evalLine(const QString& line) {
  LineEval e;
  if (!hasHigh(line)) return e;
  for (const EcmaMatch& t : tokenPattern().matchAll(line)) {
    const QStringView token = QStringView(line).mid(t.start(), t.length());
    if (!hasHigh(token)) continue;
    // split yields empty strings where a token begins or ends with a break; they are skipped.
    for (const QString& piece : asciiBreakPattern().split(token.toString()))
      if (!piece.isEmpty()) evalPiece(piece, e);
  }
  return e;
}

QString swapPass(const QString& text, QStringList& notes) {
  const QStringList lines = text.split(u'\n');
  std::vector<qsizetype> candidates;
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (hasHigh(lines[i])) candidates.push_back(i);
  if (candidates.empty()) return text;

  const auto& pairs = swapPairs();
  std::array<std::vector<std::pair<qsizetype, QString>>, 6> strong;
  for (qsizetype c : candidates) {
    const LineEval eval = evalLine(lines[c]);
    // Lines that read well cannot vote for a pair, though the weak pass below may still change
    // them.
    if (readsWellAsIs(eval)) continue;
    for (size_t p = 0; p < pairs.size(); ++p)
      if (auto s = strongSwap(lines[c], eval, *pairs[p].from, *pairs[p].to))
        strong[p].emplace_back(c, std::move(*s));
  }
  std::vector<size_t> order;
  for (size_t p = 0; p < pairs.size(); ++p)
    if (!strong[p].empty()) order.push_back(p);
  // Without one strong line there is no proven pair, so the weak test never runs and the text
  // comes back as given.
  if (order.empty()) return text;
  // The pair with the most strong lines goes first, as it gets first claim on lines that several
  // pairs could change. Ties keep the order of swapPairs.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return strong[a].size() > strong[b].size(); });

  QStringList out = lines;
  // Marks lines already rewritten, so that no line is swapped twice.
  std::vector<bool> finished(static_cast<size_t>(lines.size()), false);
  for (size_t p : order) {
    bool changed = false;
    for (auto& [index, s] : strong[p]) {
      if (finished[static_cast<size_t>(index)]) continue;
      out[index] = s;
      finished[static_cast<size_t>(index)] = true;
      changed = true;
    }
    // Works from the original line and looks at all unfinished candidates, so it can also take a
    // line that a later pair had accepted as strong.
    for (qsizetype c : candidates) {
      if (finished[static_cast<size_t>(c)]) continue;
      if (auto w = weakSwap(lines[c], *pairs[p].from, *pairs[p].to)) {
        out[c] = std::move(*w);
        finished[static_cast<size_t>(c)] = true;
        changed = true;
      }
    }
    // A pair whose lines were all claimed by earlier pairs leaves no note.
    if (changed) notes << pairs[p].from->name() + u'>' + pairs[p].to->name();
  }
  return out.join(u'\n');
}

}  // namespace russian_scoring

std::optional<CyrillicCharsetVerdict> cyrillicCharsetVerdict(const QString& text,
                                                             const QString& declaredCharset) {
  using namespace russian_scoring;
  const std::array<const CodePage*, 3> all = {&cp866(), &koi8r(), &cp1251()};
  const CodePage* declared = nullptr;
  for (const CodePage* p : all)
    if (p->name() == declaredCharset) declared = p;
  // The declared name must equal one of the three page names exactly; any other charset, or text
  // without high characters, gets no verdict.
  if (!declared || !hasHigh(text)) return std::nullopt;

  std::vector<const CodePage*> others;
  for (const CodePage* p : all)
    if (p != declared) others.push_back(p);
  std::vector<int> wins(others.size(), 0);
  int64_t sum = 0, count = 0;
  for (const QString& line : text.split(u'\n')) {
    if (!hasHigh(line)) continue;
    const LineEval eval = evalLine(line);
    if (readsWellAsIs(eval)) {
      // Lines that read well under the declared charset count as votes for it, provided they hold
      // a good word and a positive score.
      if (eval.goodWords > 0 && eval.score > 0) {
        sum += eval.goodWords;
        count += 1;
      }
      continue;
    }
    for (size_t o = 0; o < others.size(); ++o)
      if (strongSwap(line, eval, *declared, *others[o])) wins[o] += 1;
  }

  std::vector<size_t> ranked;
  for (size_t o = 0; o < others.size(); ++o)
    if (wins[o] > 0) ranked.push_back(o);
  if (ranked.empty()) {
    // With no line pointing elsewhere, the declared charset is confirmed once its well-read lines
    // hold two good words between them; less is too little to judge by.
    if (sum >= 2) return CyrillicCharsetVerdict{declared->name(), false};
    return std::nullopt;
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](size_t a, size_t b) { return wins[a] > wins[b]; });
  // Equal wins for both pages leave the question open. A single leader must also beat the
  // well-read lines outright: three wins against three such lines give no verdict, four do.
  if (ranked.size() >= 2 && wins[ranked[0]] == wins[ranked[1]]) return std::nullopt;
  if (wins[ranked[0]] <= count) return std::nullopt;
  return CyrillicCharsetVerdict{others[ranked[0]]->name(), true};
}

}  // namespace lw
