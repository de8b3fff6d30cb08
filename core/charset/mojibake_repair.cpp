/*
 * Undoes wrong charset conversions in a text, working line by line. The UTF-8 pass turns the high
 * characters of a line back into bytes through one code page after another and keeps a reading
 * that is valid UTF-8 and shows strong evidence; unless the line went through CP1252 alone, the
 * result must also read as Cyrillic. repairMojibake runs this pass, then swapPass, and repeats the
 * first if the swap noted a change. The list of notes records the conversions undone and also
 * steers the flow: while it is empty, the text counts as unchanged.
 */
#include "core/charset/mojibake_repair.h"

#include <array>
#include <vector>

#include "core/charset/russian_scoring.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/utf8.h"

namespace lw {

namespace {
namespace mojibake_repair_detail {

// Rough kinds of characters expected in a correct reading. A character classed as other, such as a
// C1 control, makes readRunAsUtf8 reject the whole run.
enum class Cls { latin1Symbol, latin, combining, cyrillic, punct, box, emoji, arrow, other };

Cls classify(char32_t c) {
  if ((c >= 0x0400 && c <= 0x045F) || c == 0x0490 || c == 0x0491) return Cls::cyrillic;
  if (c >= 0x00A0 && c <= 0x00BF) return Cls::latin1Symbol;
  if (c >= 0x00C0 && c <= 0x017F) return Cls::latin;
  if (c >= 0x0300 && c <= 0x036F) return Cls::combining;
  if ((c >= 0x2010 && c <= 0x2044) || c == 0x2116 || c == 0x2122 || c == 0x20AC || c == 0x2212)
    return Cls::punct;
  if (c >= 0x2500 && c <= 0x259F) return Cls::box;
  if ((c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || c == 0xFE0F || c == 0x200D)
    return Cls::emoji;
  if (c >= 0x2190 && c <= 0x21FF) return Cls::arrow;
  return Cls::other;
}

// Stand-ins for bytes a gateway lost while converting: written "?", "No" and "(C)".
constexpr char16_t kLostQuestion = 0xE000;
constexpr char16_t kLostNo = 0xE001;
constexpr char16_t kLostCopyright = 0xE002;

bool isAsciiText(QStringView s) {
  for (QChar c : s)
    if (c.unicode() > 0x7F) return false;
  return true;
}

// The code pages through which UTF-8 may have been shown, in the order they are tried.
const std::array<const russian_scoring::CodePage*, 5>& utf8ShownAs() {
  // The order matters twice: the first page with a strong reading wins, and positions in this list
  // serve as charset indexes, among them cp1252Index in utf8Passes.
  static const std::array<const russian_scoring::CodePage*, 5> list = {
      &russian_scoring::cp866(), &russian_scoring::koi8r(), &russian_scoring::cp1251(),
      &russian_scoring::cp1252(), &russian_scoring::cp437()};
  return list;
}

const EcmaRegex& highRunPattern() {
  static const EcmaRegex re(QStringLiteral("[^\\x00-\\x7F]+"));
  return re;
}

// In KOI8-R the letters п and я are the bytes D0 and D1, which lead the two-byte UTF-8 forms of
// Russian letters. "Пп" is D0 9F D0 BF and shows as "п÷п©", where "п÷п" matches.
const EcmaRegex& koi8Utf8PairPattern() {
  static const EcmaRegex re(QStringLiteral("[пя][^\\x00-\\x7Fа-яА-Я][пя]"));
  return re;
}

// The lookahead keeps ordinary words out, as "No" followed by a Latin letter does not match. It
// consumes nothing, so in "п?п?" the second п is free to start its own match.
const EcmaRegex& lostAfterLeadPattern() {
  static const EcmaRegex re(QStringLiteral("([пя])(\\?|No|\\(C\\))(?=[пя]|[^A-Za-z0-9?]|$)"));
  return re;
}

QString markLostBytes(const QString& line) {
  return lostAfterLeadPattern().replaceAll(line, [](const EcmaMatch& m) {
    const QString lost = m.captured(2);
    const char16_t mark = lost == u"No" ? kLostNo : lost == u"(C)" ? kLostCopyright : kLostQuestion;
    return m.captured(1) + QChar(mark);
  });
}

QString unmarkLostBytes(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
      case kLostQuestion:
        out += u'?';
        break;
      case kLostNo:
        out += u"No";
        break;
      case kLostCopyright:
        out += u"(C)";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Candidate bytes of one code unit in a gateway KOI8-R reading; -1 stands for a lost byte.
constexpr int kLostByte = -1;

// Replaces the contents of out and returns false for a character that has no byte here, which ends
// the gateway reading. The character's own KOI8-R byte takes precedence; the switch covers
// characters outside that code page. Where several bytes are listed, the earlier ones are tried
// first.
bool gatewayCandidates(char16_t u, std::vector<int>& out) {
  out.clear();
  const int b = russian_scoring::koi8r().byteOf(u);
  if (b >= 0) {
    out.push_back(b);
    return true;
  }
  switch (u) {
    case kLostQuestion:
      out = {kLostByte};
      break;
    case kLostNo:
    case kLostCopyright:
      out = {0xBF};
      break;
    case 0x2116:
      out = {0xBF};
      break;  // №
    case 0x040E:
      out = {0x9F};
      break;  // Ў
    case 0x0457:
      out = {0x9B};
      break;  // ї
    case 0x0407:
      out = {0x93, 0xB7};
      break;  // Ї
    case 0x0404:
      out = {0xB4, 0x94, 0x99};
      break;  // Є
    case 0x0454:
      out = {0x98};
      break;  // є
    case 0x045E:
      out = {0x97};
      break;  // ў
    case 0x00A4:
      out = {0x9D};
      break;  // ¤
    default:
      return false;
  }
  return true;
}

// A strong reading justifies changing the line by itself; a weak one is applied just when another
// run of the line is strong under the same code page.
struct RunReading {
  bool strong;
  QString text;
};

std::optional<RunReading> readRunAsUtf8(const QString& text, qsizetype start, qsizetype end,
                                        const russian_scoring::CodePage& cs) {
  QString reading;
  if (const std::optional<QByteArray> bytes = cs.encode(text, start, end)) {
    std::optional<QString> decoded = decodeUtf8Strict(*bytes);
    if (!decoded) return std::nullopt;
    reading = std::move(*decoded);
  } else {
    // The gateway reading is tried when some character has no KOI8-R byte. A run that does encode
    // but is not valid UTF-8 has already been refused above.
    if (&cs != &russian_scoring::koi8r()) return std::nullopt;
    std::optional<QString> g = mojibake_repair::readGatewayKoi8(text, start, end);
    if (!g) return std::nullopt;
    reading = std::move(*g);
  }
  const bool isCp1252 = &cs == &russian_scoring::cp1252();
  bool emoji = false, astral = false, outside = false;
  int cyrillic = 0;
  for (CodePoint cp : CodePoints(reading)) {
    // U+FFFD, which readGatewayKoi8 writes for a lost letter, counts neither for nor against the
    // reading.
    if (cp.value == 0xFFFD) continue;
    const Cls k = classify(cp.value);
    if (k == Cls::other) return std::nullopt;
    if (k == Cls::latin && !isCp1252) return std::nullopt;
    if (k == Cls::emoji) emoji = true;
    if (cp.value > 0xFFFF) astral = true;
    if (k == Cls::cyrillic) ++cyrillic;
    if (k != Cls::latin && k != Cls::latin1Symbol && k != Cls::punct) outside = true;
  }
  // A single Cyrillic letter can arise by chance, so two are asked for, or an emoji together with
  // a character above U+FFFF. Through CP1252 a run of Latin letters, Latin-1 symbols and
  // punctuation is enough: "Ã©" is C3 A9, which reads as "é".
  bool strong = cyrillic >= 2 || (emoji && astral);
  if (!strong && isCp1252) strong = !outside;
  return RunReading{strong, std::move(reading)};
}

struct LineReading {
  int charset;  // index in utf8ShownAs
  QString text;
};

std::optional<LineReading> repairLineUtf8(const QString& line) {
  const auto& pages = utf8ShownAs();
  for (size_t p = 0; p < pages.size(); ++p) {
    const russian_scoring::CodePage& cs = *pages[p];
    // Marking is limited to lines that already show the KOI8-R pattern, because "?" or "No" after
    // п or я is also normal Russian text.
    const QString text = &cs == &russian_scoring::koi8r() && koi8Utf8PairPattern().test(line)
                             ? markLostBytes(line)
                             : line;
    const qsizetype trimmedEnd = trimRight(text).size();
    struct Replacement {
      qsizetype start, end;
      QString text;
    };
    std::vector<Replacement> replacements;
    bool strong = false;
    for (const EcmaMatch& run : highRunPattern().matchAll(text)) {
      const qsizetype s = run.start(), e = run.end();
      // Each character stands for one byte here, and a lone high byte is not valid UTF-8.
      if (e - s < 2) continue;
      std::optional<RunReading> q = readRunAsUtf8(text, s, e, cs);
      // A line may have been cut in the middle of a letter. If the last run fails, it is read
      // without its final character and accepted when strong. The replacement still covers the
      // full run, so five characters whose first four give two Cyrillic letters become those two,
      // and the dangling fifth is dropped.
      if (!q && e == trimmedEnd && e - s >= 3) {
        std::optional<RunReading> cut = readRunAsUtf8(text, s, e - 1, cs);
        if (cut && cut->strong) q = std::move(cut);
      }
      if (!q) continue;
      strong = strong || q->strong;
      replacements.push_back({s, e, std::move(q->text)});
    }
    // Weak readings collected under this page are discarded, and the next page starts again from
    // the unchanged line.
    if (!strong) continue;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (const Replacement& r : replacements) {
      // Run offsets refer to text, which is shorter than line once "No" or "(C)" has been marked,
      // so the gaps must be copied from text.
      out += QStringView(text).mid(last, r.start - last);
      out += r.text;
      last = r.end;
    }
    out += QStringView(text).mid(last);
    return LineReading{static_cast<int>(p), unmarkLostBytes(out)};
  }
  return std::nullopt;
}

// Letters of the other Cyrillic alphabets that stand in repaired Ukrainian or Belarusian text.
bool isOtherCyrillicLetter(char32_t c) {
  switch (c) {
    case 0x0404:
    case 0x0406:
    case 0x0407:
    case 0x040E:
    case 0x0454:
    case 0x0456:
    case 0x0457:
    case 0x045E:
    case 0x0490:
    case 0x0491:
      return true;
    default:
      return false;
  }
}

// Whether a repaired line reads as Cyrillic text rather than as a new kind of mojibake.
bool readsAsText(const QString& line) {
  // Pieces vote good or bad by their characters, and sum adds the scores of the purely Russian
  // words among the good ones.
  int good = 0, bad = 0;
  int64_t sum = 0;
  for (const EcmaMatch& t : russian_scoring::tokenPattern().matchAll(line)) {
    const QString token = line.mid(t.start(), t.length());
    if (isAsciiText(token)) continue;
    for (const QString& piece : russian_scoring::asciiBreakPattern().split(token)) {
      if (piece.isEmpty() || isAsciiText(piece)) continue;
      int letters = 0;
      bool russianOnly = true, suspicious = false;
      for (CodePoint cp : CodePoints(piece)) {
        const char32_t c = cp.value;
        if (c < 0x80) continue;
        if (russian_scoring::isRussianLetter(c)) {
          ++letters;
        } else if (isOtherCyrillicLetter(c)) {
          ++letters;
          russianOnly = false;
        } else if (c == 0xFFFD || c == 0x2019) {
          // An apostrophe inside a word or a lost letter is acceptable, but the piece can no
          // longer be scored as a Russian word.
          russianOnly = false;
        } else {
          switch (classify(c)) {
            case Cls::combining:
            case Cls::latin:
              russianOnly = false;
              break;
            case Cls::emoji:
            case Cls::arrow:
              break;
            default:
              // Box drawing, symbols and other punctuation within a piece that has Cyrillic
              // letters point to a wrong reading.
              suspicious = true;
          }
        }
      }
      if (letters == 0) continue;
      if (suspicious || russian_scoring::lowerThenUpperPattern().test(piece)) {
        ++bad;
        continue;
      }
      ++good;
      if (!russianOnly || letters < 2) continue;
      QString word;
      bool complete = true;
      for (QChar qc : piece) {
        const char16_t u = qc.unicode();
        if (u < 0x80) {
          // Latin letters that look Russian are replaced for scoring. One character without a
          // counterpart leaves the piece unscored, though it has already voted good.
          const char16_t r = russian_scoring::lookalikeOf(u);
          if (r == 0) {
            complete = false;
            break;
          }
          word += QChar(r);
        } else if (russian_scoring::isRussianLetter(u)) {
          word += qc;
        }
      }
      if (complete && word.size() >= 2) sum += russian_scoring::wordScore(word);
    }
  }
  // Ties pass, so a line without votes, such as one repaired to an emoji alone, is accepted.
  return good >= bad && sum >= 0;
}

// A line of ASCII and the letters А to я and ё only needs no UTF-8 reading.
bool needsUtf8Look(QStringView line) {
  for (QChar qc : line) {
    const char16_t u = qc.unicode();
    if (u <= 0x7F || (u >= 0x0410 && u <= 0x044F) || u == 0x0451) continue;
    return true;
  }
  return false;
}

QString utf8Passes(const QString& text, QStringList& notes) {
  QStringList lines = text.split(u'\n');
  constexpr int kAttempts = 3;
  // Indexed by attempt and code page. The inner size 5 must match the length of utf8ShownAs.
  std::array<std::array<bool, 5>, kAttempts> used{};
  bool anyAccepted = false;
  for (QString& line : lines) {
    if (!needsUtf8Look(line)) continue;
    QString current = line;
    std::vector<int> charsets;
    // Text can have been converted wrongly more than once, so the output of one attempt is the
    // input of the next, up to three layers deep.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::optional<LineReading> r = repairLineUtf8(current);
      if (!r) break;
      current = std::move(r->text);
      charsets.push_back(r->charset);
    }
    if (charsets.empty()) continue;
    const int cp1252Index = 3;
    // Lines repaired through CP1252 alone may well be Western European, which a check for Cyrillic
    // cannot judge.
    const bool onlyCp1252 =
        std::all_of(charsets.begin(), charsets.end(), [](int c) { return c == cp1252Index; });
    // Judged after the last attempt: the line takes the final result or keeps its original form,
    // not something in between.
    if (!onlyCp1252 && !readsAsText(current)) continue;
    line = std::move(current);
    anyAccepted = true;
    for (size_t a = 0; a < charsets.size(); ++a) used[a][static_cast<size_t>(charsets[a])] = true;
  }
  if (!anyAccepted) return text;
  const auto& pages = utf8ShownAs();
  // A conversion is noted once per attempt, however many lines needed it, with the first attempts
  // ahead.
  for (const auto& attempt : used)
    for (size_t p = 0; p < pages.size(); ++p)
      if (attempt[p]) notes << pages[p]->name() + QStringLiteral(">UTF-8");
  return lines.join(u'\n');
}

}  // namespace mojibake_repair_detail
}  // namespace

namespace mojibake_repair {

// Tries the combinations of candidate bytes and returns the first valid UTF-8 reading that does
// not match lowerThenUpperPattern, or else the first valid one. Requires start not to exceed end.
std::optional<QString> readGatewayKoi8(const QString& text, qsizetype start, qsizetype end) {
  using namespace mojibake_repair_detail;
  constexpr int64_t kMaxCombinations = 64;
  std::vector<std::vector<int>> candidates;
  candidates.reserve(static_cast<size_t>(end - start));
  int64_t combinations = 1;
  std::vector<int> one;
  for (qsizetype i = start; i < end; ++i) {
    if (!gatewayCandidates(text[i].unicode(), one)) return std::nullopt;
    combinations *= static_cast<int64_t>(one.size());
    // Checked after each factor, so the product stays small and cannot overflow. Four characters
    // with three candidates each would make 81 combinations and are refused.
    if (combinations > kMaxCombinations) return std::nullopt;
    candidates.push_back(one);
  }
  std::optional<QString> first;
  QByteArray bytes;
  for (int64_t k = 0; k < combinations; ++k) {
    bytes.clear();
    // k is read as a number with one digit per character, the first varying fastest. With 2 and 3
    // candidates, k = 3 gives 3 % 2 = 1, then 3 / 2 = 1 and 1 % 3 = 1, so both characters use
    // their second candidate.
    int64_t d = k;
    bool usable = true;
    for (const std::vector<int>& c : candidates) {
      const int64_t n = static_cast<int64_t>(c.size());
      const int b = c[static_cast<size_t>(d % n)];
      d /= n;
      if (b != kLostByte) {
        bytes += static_cast<char>(b);
        continue;
      }
      // A lost byte can only be the continuation of a two-byte Cyrillic letter: the letter is
      // gone, so its lead byte makes way for U+FFFD.
      const uint8_t lead = bytes.isEmpty() ? 0 : static_cast<uint8_t>(bytes.back());
      if (lead != 0xD0 && lead != 0xD1) {
        usable = false;
        break;
      }
      bytes.chop(1);
      // These three bytes are U+FFFD in UTF-8, so the strict decoding below accepts them. A second
      // lost byte directly after would find BD in place of a lead byte and rule the combination
      // out.
      bytes += "\xEF\xBF\xBD";
    }
    if (!usable) continue;
    std::optional<QString> decoded = decodeUtf8Strict(bytes);
    if (!decoded) continue;
    if (!russian_scoring::lowerThenUpperPattern().test(*decoded)) return decoded;
    // Kept as second best while later combinations may still give a reading that passes the case
    // check.
    if (!first) first = std::move(decoded);
  }
  return first;
}

}  // namespace mojibake_repair

MojibakeRepair repairMojibake(const QString& text) {
  using namespace mojibake_repair_detail;
  if (isAsciiText(text)) return MojibakeRepair{text, {}};
  QStringList notes;
  QString s = utf8Passes(text, notes);
  const qsizetype before = notes.size();
  // The notes are the signal for a change: if swapPass adds none, its result is dropped and s
  // stands.
  QString t = russian_scoring::swapPass(s, notes);
  // Swapping charsets can bring a UTF-8 layer to light that the first pass could not read.
  if (notes.size() != before) s = utf8Passes(t, notes);
  if (notes.isEmpty()) return MojibakeRepair{text, {}};
  return MojibakeRepair{s, notes};
}

}  // namespace lw
