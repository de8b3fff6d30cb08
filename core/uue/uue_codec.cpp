/*
 * Turns uuencoded text into bytes and back, recognises the begin, end and checksum lines around
 * the data, and screens declared file names. A data line starts with a character for its byte
 * count, followed by groups of four characters that carry three bytes. uueDecode sorts lines into
 * footers, end marks and data, passes the data to uueDecodeLine and gathers bytes and counts. The
 * functions keep no state between calls apart from constant tables built on first use.
 */
#include "core/uue/uue_codec.h"

#include <QHash>

#include "core/text/text.h"

namespace lw {

namespace {
namespace uue_codec_detail {

// Trailing tabs, LFs and CRs go; trailing spaces are data and stay.
QStringView trimLineEnd(QStringView s) {
  qsizetype b = s.size();
  while (b > 0 && (s[b - 1] == u'\t' || s[b - 1] == u'\n' || s[b - 1] == u'\r')) --b;
  return s.left(b);
}

QStringView trimTrailingWhitespace(QStringView s) {
  qsizetype b = s.size();
  while (b > 0 && (s[b - 1] == u'\t' || s[b - 1] == u'\n' || s[b - 1] == u'\r' || s[b - 1] == u' '))
    --b;
  return s.left(b);
}

// Space and the backquote (32 and 96) both give 0. Adding 64 before the second remainder keeps the
// result in 0..63 for characters below 32 too.
int sixBits(char16_t c) {
  return ((static_cast<int>(c) - 32) % 64 + 64) % 64;
}

// Zero is written as a backquote, not a space, so no encoded line ends in spaces that could be
// lost on the way.
char16_t encodeSixBits(int v) {
  return v == 0 ? u'`' : static_cast<char16_t>(v + 32);
}

// Part groups are rounded up to a whole one: 45 bytes take 60 characters, 1 byte takes 4.
qsizetype groupChars(int n) {
  return 4 * ((n + 2) / 3);
}

bool isBlankChar(QChar c) {
  return c == u' ' || c == u'\t';
}

// Strict optional sign and ASCII digits, at most 18 of them.
std::optional<qint64> parseInteger(QStringView s) {
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  // A sign alone is refused, and 18 digits always fit into qint64, so the sum below cannot
  // overflow.
  if (i == s.size() || s.size() - i > 18) return std::nullopt;
  qint64 v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
    v = v * 10 + (s[i].unicode() - '0');
  }
  return negative ? -v : v;
}

// Whether the text, lower-cased, equals `word` (which is lower-case).
bool equalsLowered(QStringView text, const QString& word) {
  return lowerCase(text) == word;
}

}  // namespace uue_codec_detail
}  // namespace

size_t qHash(const UueBegin& begin, size_t seed) noexcept {
  return qHashMulti(seed, begin.mode, begin.name, begin.coder);
}

size_t qHash(const UueSectionFooter& footer, size_t seed) noexcept {
  return qHashMulti(seed, footer.sum, footer.size, footer.wholeFile);
}

// The base class is built first and reads the key before the member initialiser moves it away.
UueChecksumError::UueChecksumError(QString key, qint64 declaredSum, qint64 declaredSize,
                                   qint64 computedSum, qint64 computedSize)
    : FormatError(
          QStringLiteral("uue: group \"%1\" failed its whole-file checksum (%2)")
              .arg(key, uueChecksumDetail(declaredSum, declaredSize, computedSum, computedSize))),
      _key(std::move(key)),
      _declaredSum(declaredSum),
      _declaredSize(declaredSize),
      _computedSum(computedSum),
      _computedSize(computedSize) {}

QString UueChecksumError::detail() const {
  return uueChecksumDetail(_declaredSum, _declaredSize, _computedSum, _computedSize);
}

// A strict test for telling data from prose: the length must match exactly and the body must be
// varied. A row of 21 dashes has the right length, since a dash declares 13 bytes and so 20
// characters, but it holds one distinct character and fails. Lines that declare fewer than 12
// bytes are refused as well.
bool isUueDataLine(const QString& line) {
  const QStringView s = uue_codec_detail::trimTrailingWhitespace(line);
  if (s.size() < 2) return false;
  const char16_t first = s[0].unicode();
  if (first < 44 || first > 95) return false;
  const int n = first - 32;
  if (s.size() != 1 + uue_codec_detail::groupChars(n)) return false;
  // Space and backquote have separate slots here, hence 65 and not 64.
  bool seen[65] = {};
  int distinct = 0;
  for (qsizetype i = 1; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c < 32 || c > 96) return false;
    if (!seen[c - 32]) {
      seen[c - 32] = true;
      ++distinct;
    }
  }
  return distinct >= 12;
}

// The result has three forms: an error, data, or neither for an empty line and one that declares
// zero bytes.
UueLineResult uueDecodeLine(const QString& line) {
  UueLineResult r;
  const QStringView s = uue_codec_detail::trimLineEnd(line);
  if (s.isEmpty()) return r;
  // The whole code point is read so that the error names a character outside the BMP by its real
  // value, not by half of a surrogate pair.
  const char32_t c = codePointAt(s, 0).value;
  if (c < 32 || c > 96) {
    r.error = QStringLiteral("uue: line starts with 0x%1, outside the encoding alphabet")
                  .arg(static_cast<uint>(c), 0, 16);
    return r;
  }
  const int n = uue_codec_detail::sixBits(static_cast<char16_t>(c));
  if (n == 0) return r;
  const qsizetype e = uue_codec_detail::groupChars(n);
  // Characters beyond the declared groups are ignored.
  QString body = s.mid(1).left(e).toString();
  if (body.size() < e) {
    // At least half of the body must be there. For 45 bytes, 30 of the 60 characters are enough
    // and 29 are an error. The rest is filled with zeros, which restores the line exactly if only
    // trailing spaces were lost.
    if (2 * body.size() < e) {
      r.error = QStringLiteral("uue: data line shorter than its declared length");
      return r;
    }
    body.append(QString(e - body.size(), u'`'));
    r.padded = true;
  }
  QByteArray out;
  out.reserve(e / 4 * 3);
  // Each group joins four six-bit values into three bytes. "0V%T" gives 16, 54, 5 and 52, hence
  // 67, 97 and 116, which is "Cat".
  for (qsizetype g = 0; g < e; g += 4) {
    const int a = uue_codec_detail::sixBits(body[g].unicode()),
              b = uue_codec_detail::sixBits(body[g + 1].unicode()),
              cc = uue_codec_detail::sixBits(body[g + 2].unicode()),
              d = uue_codec_detail::sixBits(body[g + 3].unicode());
    out.append(static_cast<char>((a * 4 + b / 16) & 0xFF));
    out.append(static_cast<char>(((b % 16) * 16 + cc / 4) & 0xFF));
    out.append(static_cast<char>(((cc % 4) * 64 + d) & 0xFF));
  }
  // The last group always yields three bytes; those past the declared count are filler.
  out.truncate(n);
  r.bytes = std::move(out);
  r.isData = true;
  return r;
}

bool isUueEnd(const QString& line) {
  return uue_codec_detail::equalsLowered(trimView(line), QStringLiteral("end"));
}

UueDecodeResult uueDecode(const QString& text) {
  UueDecodeResult result;
  UueDecodeStats& st = result.stats;
  qsizetype from = 0;
  // With <= the last line is read even without a line feed, and from then passes the size and ends
  // the loop.
  while (from <= text.size()) {
    qsizetype to = text.indexOf(u'\n', from);
    if (to < 0) to = text.size();
    const QString raw = text.mid(from, to - from);
    from = to + 1;
    const QStringView t = uue_codec_detail::trimTrailingWhitespace(raw);
    if (t.isEmpty()) continue;
    // Footers and the end line are tested before decoding, because their lower-case letters lie
    // outside the alphabet and would count as damage.
    if (const auto footer = parseUueSectionFooter(t.toString())) {
      if (footer->wholeFile) {
        if (!st.wholeFileFooter) st.wholeFileFooter = footer;
      } else {
        // The last section footer wins, while the first whole-file footer stays.
        st.sectionFooter = footer;
      }
      continue;
    }
    if (uue_codec_detail::equalsLowered(t, QStringLiteral("end"))) {
      st.endSeen = true;
      continue;
    }
    // After the end line only blank lines, footers and further end lines are read; anything else
    // stops the loop.
    if (st.endSeen) break;
    // The untrimmed line goes in, since trailing spaces are data.
    const UueLineResult line = uueDecodeLine(raw);
    if (line.error) {
      ++st.damagedLines;
    } else if (line.isData) {
      result.bytes.append(line.bytes);
      ++st.dataLines;
      st.bytes += line.bytes.size();
      if (line.padded) ++st.paddedLines;
    }
  }
  return result;
}

QString uueEncodeLine(const QByteArray& bytes) {
  // The count has to fit one character: 63 becomes an underscore, but 64 would become the
  // backquote, which reads as zero.
  if (bytes.size() > 63)
    throw ArgumentError(QStringLiteral("uue: encodeLine called with more than 63 bytes"));
  const int n = static_cast<int>(bytes.size());
  QString out;
  out.reserve(1 + uue_codec_detail::groupChars(n));
  out.append(QChar(uue_codec_detail::encodeSixBits(n)));
  // Positions past the end read as 0 and fill up the last group.
  auto at = [&](int i) { return i < n ? static_cast<unsigned char>(bytes[i]) : 0; };
  for (int i = 0; i < n; i += 3) {
    const int a = at(i), b = at(i + 1), c = at(i + 2);
    out.append(QChar(uue_codec_detail::encodeSixBits(a >> 2)));
    out.append(QChar(uue_codec_detail::encodeSixBits(((a & 3) << 4) | (b >> 4))));
    out.append(QChar(uue_codec_detail::encodeSixBits(((b & 15) << 2) | (c >> 6))));
    out.append(QChar(uue_codec_detail::encodeSixBits(c & 63)));
  }
  return out;
}

// Full lines carry 45 bytes and so start with "M". The closing backquote is a line of zero bytes;
// the begin and end lines are left to the caller.
QStringList uueEncode(const QByteArray& bytes) {
  QStringList out;
  for (qsizetype i = 0; i < bytes.size(); i += 45) out << uueEncodeLine(bytes.mid(i, 45));
  out << QStringLiteral("`");
  return out;
}

QString formatUueBegin(int mode, const QString& name) {
  // Only the nine permission bits are written, as at least three octal digits: 420 gives "644" and
  // 7 gives "007". The name is joined after the substitution, so a "%1" in it stays.
  return QStringLiteral("begin %1 ").arg(mode & 0777, 3, 8, QChar(u'0')) + name;
}

// Takes "begin", an optional coder, a mode of three or four octal digits and a name, which may
// contain spaces. Leading blanks and quote marks are skipped, so a quoted line is accepted too.
// Prose such as "begin with the" fails because "the" is no octal number.
std::optional<UueBegin> parseUueBegin(const QString& line) {
  QStringView s = uue_codec_detail::trimTrailingWhitespace(line);
  qsizetype a = 0;
  while (a < s.size() && (s[a] == u' ' || s[a] == u'\t' || s[a] == u'>')) ++a;
  s = s.mid(a);
  if (s.size() <= 5 || !uue_codec_detail::equalsLowered(s.left(5), QStringLiteral("begin")) ||
      !uue_codec_detail::isBlankChar(s[5]))
    return std::nullopt;
  QStringView rest = s.mid(6);
  // The next token and the text after it, both without leading blanks.
  auto nextToken = [](QStringView& text) {
    qsizetype i = 0;
    while (i < text.size() && uue_codec_detail::isBlankChar(text[i])) ++i;
    qsizetype j = i;
    while (j < text.size() && !uue_codec_detail::isBlankChar(text[j])) ++j;
    const QStringView token = text.mid(i, j - i);
    while (j < text.size() && uue_codec_detail::isBlankChar(text[j])) ++j;
    text = text.mid(j);
    return token;
  };
  UueBegin begin;
  QStringView token = nextToken(rest);
  // A first token that does not start with an octal digit is the coder, and the mode must follow
  // it.
  if (!token.isEmpty() && !(token[0] >= u'0' && token[0] <= u'7')) {
    begin.coder = lowerCase(token);
    token = nextToken(rest);
  }
  if (token.size() < 3 || token.size() > 4) return std::nullopt;
  int mode = 0;
  for (QChar c : token) {
    if (c < u'0' || c > u'7') return std::nullopt;
    mode = mode * 8 + (c.unicode() - '0');
  }
  begin.mode = mode;
  begin.name = trimView(rest).toString();
  if (begin.name.isEmpty()) return std::nullopt;
  return begin;
}

// Adds up the byte counts that the lines declare, without decoding them. A line counts only if at
// least half of its body is there, the same rule as in uueDecodeLine.
qint64 uueDeclaredPayloadBytes(const QString& text) {
  qint64 total = 0;
  for (const QString& raw : text.split(u'\n')) {
    const QStringView line = uue_codec_detail::trimLineEnd(raw);
    if (line.isEmpty()) continue;
    const QString s = line.toString();
    if (isUueEnd(s) || parseUueBegin(s)) continue;
    const char16_t c = line[0].unicode();
    if (c < 33 || c > 95) continue;
    const int n = c - 32;
    if (2 * (line.size() - 1) >= uue_codec_detail::groupChars(n)) total += n;
  }
  return total;
}

// "sum -r/size 26113/3072 entire input file" gives sum 26113, size 3072 and wholeFile true. A
// scope that starts with "section" gives false, and any other scope means the line is no footer.
std::optional<UueSectionFooter> parseUueSectionFooter(const QString& line) {
  const QStringView s = trimView(line);
  if (s.size() <= 12 ||
      !uue_codec_detail::equalsLowered(s.left(12), QStringLiteral("sum -r/size ")))
    return std::nullopt;
  const QStringView after = s.mid(12);
  const qsizetype space = after.indexOf(u' ');
  if (space < 0) return std::nullopt;
  const QStringView pair = after.left(space);
  const QStringView scope = trimView(after.mid(space + 1));
  const qsizetype slash = pair.indexOf(u'/');
  if (slash < 0) return std::nullopt;
  const auto sum = uue_codec_detail::parseInteger(pair.left(slash));
  const auto size = uue_codec_detail::parseInteger(pair.mid(slash + 1));
  if (!sum || !size) return std::nullopt;
  UueSectionFooter footer{*sum, *size, false};
  if (uue_codec_detail::equalsLowered(scope, QStringLiteral("entire input file"))) {
    footer.wholeFile = true;
  } else if (!uue_codec_detail::equalsLowered(scope.left(7), QStringLiteral("section"))) {
    return std::nullopt;
  }
  return footer;
}

// Before each byte is added, the 16-bit sum is rotated right by one: "ab" gives 97, then 32816 +
// 98 = 32914. Passing an earlier result as start continues the sum over the next piece.
int uueSumR(const QByteArray& bytes, int start) {
  unsigned s = static_cast<unsigned>(start) & 0xFFFF;
  for (char ch : bytes) {
    // The cast keeps bytes from 0x80 up from being added as negative numbers where char is signed.
    s = (((s >> 1) | ((s & 1) << 15)) + static_cast<unsigned char>(ch)) & 0xFFFF;
  }
  return static_cast<int>(s);
}

// Sums text as if each line ended in a single LF: CR LF and a lone CR count as one, and a missing
// last one is added, so "a" and "a\n" give the same sum. Only the low eight bits of a character
// count.
int uueSumRText(const QString& text) {
  if (text.isEmpty()) return 0;
  unsigned s = 0;
  auto add = [&s](unsigned b) { s = (((s >> 1) | ((s & 1) << 15)) + (b & 0xFF)) & 0xFFFF; };
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text[i].unicode();
    if (c == u'\r') {
      if (i + 1 < n && text[i + 1] == u'\n') ++i;
      add('\n');
    } else {
      add(c);
    }
  }
  const char16_t last = text[n - 1].unicode();
  if (last != u'\n' && last != u'\r') add('\n');
  return static_cast<int>(s);
}

QString uueChecksumDetail(qint64 declaredSum, qint64 declaredSize, qint64 computedSum,
                          qint64 computedSize) {
  return QStringLiteral("declared %1/%2, got %3/%4")
      .arg(QString::number(declaredSum), QString::number(declaredSize),
           QString::number(computedSum), QString::number(computedSize));
}

bool uueWholeFileMatches(const UueSectionFooter& footer, const QByteArray& bytes) {
  // A section footer never matches, even if its numbers agree.
  return footer.wholeFile && footer.size == bytes.size() && footer.sum == uueSumR(bytes, 0);
}

// Cuts after the last slash, backslash or colon, so paths of either style work on every platform.
// A path that ends in a separator gives an empty name.
QString uueBaseName(const QString& path) {
  qsizetype cut = -1;
  for (qsizetype i = path.size() - 1; i >= 0; --i) {
    const QChar c = path[i];
    if (c == u'/' || c == u'\\' || c == u':') {
      cut = i;
      break;
    }
  }
  return trimView(QStringView(path).mid(cut + 1)).toString();
}

const QSet<QString>& uueMailExtensions() {
  static const QSet<QString> set = [] {
    QSet<QString> s{QStringLiteral("pkt"), QStringLiteral("tic")};
    const char* days[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
    const QString chars = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    // Seven days times 36 characters give 252 endings such as "mo0", each also with c, h or d in
    // front. They are lower-case, so callers must lower-case an extension before looking it up.
    for (const char* day : days) {
      for (QChar c : chars) {
        const QString base = QString::fromLatin1(day) + c;
        s << base << QStringLiteral("c") + base << QStringLiteral("h") + base
          << QStringLiteral("d") + base;
      }
    }
    return s;
  }();
  return set;
}

// Returns either a name or the reason for refusing it. Directories are dropped first, so the
// checks see only the last component.
UueSafeName safeUueFileName(const QString& declared) {
  auto refuse = [](QString reason) { return UueSafeName{std::nullopt, std::move(reason)}; };
  const QString name = trimView(uueBaseName(declared)).toString();
  if (name.isEmpty()) return refuse(QStringLiteral("empty filename"));
  for (CodePoint cp : CodePoints(name)) {
    if (cp.value < 32 || cp.value == 127)
      return refuse(QStringLiteral("filename contains a control character"));
  }
  if (name.contains(u'/') || name.contains(u'\\'))
    return refuse(QStringLiteral("filename retains a path separator"));
  // Tested before the leading dot so that "." and ".." get their own reason.
  if (std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'.'; }))
    return refuse(QStringLiteral("filename is all dots"));
  if (name.startsWith(u'.')) return refuse(QStringLiteral("filename begins with a dot"));
  const qsizetype dot = name.lastIndexOf(u'.');
  // Only the text after the last dot counts: "a.zip.PKT" is refused, "a.pkt.zip" is not.
  const QString ext = dot < 0 ? QString() : lowerCase(QStringView(name).mid(dot + 1));
  if (uueMailExtensions().contains(ext))
    return refuse(QStringLiteral("decoded filename \"%1\" would be mistaken for mail").arg(name));
  return UueSafeName{name, std::nullopt};
}

// Judges by the extension alone; the content is not looked at.
bool isUueImageName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return false;
  static const QSet<QString> images{QStringLiteral("png"), QStringLiteral("gif"),
                                    QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                    QStringLiteral("bmp"), QStringLiteral("webp")};
  return images.contains(lowerCase(QStringView(name).mid(dot + 1)));
}

}  // namespace lw
