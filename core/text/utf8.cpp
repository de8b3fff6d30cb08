#include "core/text/utf8.h"

#include <cstring>

#include "core/text/text.h"

namespace lw {

void appendUtf8(QByteArray& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.append(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.append(static_cast<char>(0xC0 | (cp >> 6)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.append(static_cast<char>(0xE0 | (cp >> 12)));
    out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.append(static_cast<char>(0xF0 | (cp >> 18)));
    out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

qsizetype asciiPrefixLength(const unsigned char* bytes, qsizetype size) {
  qsizetype i = 0;
  for (; i + 8 <= size; i += 8) {
    quint64 word;
    std::memcpy(&word, bytes + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < size && bytes[i] < 0x80) ++i;
  return i;
}

QByteArray encodeUtf8(QStringView text) {
  QByteArray out;
  out.reserve(text.size() + text.size() / 2);
  const char16_t* const units = text.utf16();
  for (qsizetype i = 0; i < text.size();) {
    // A run of ASCII is copied as it stands.
    qsizetype run = i;
    while (run < text.size() && units[run] < 0x80) ++run;
    if (run > i) {
      const qsizetype at = out.size();
      out.resize(at + (run - i));
      char* d = out.data() + at;
      for (qsizetype k = i; k < run; ++k) *d++ = static_cast<char>(units[k]);
      i = run;
      continue;
    }
    const CodePoint cp = codePointAt(text, i);
    appendUtf8(out, cp.value);
    i += cp.length;
  }
  return out;
}

int utf8SequenceAt(QByteArrayView bytes, qsizetype pos, char32_t* cp) {
  const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b0 = at(pos);
  const qsizetype left = bytes.size() - pos;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int len;
  char32_t value;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (int k = 1; k < len; ++k) {
    const unsigned char b = at(pos + k);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes, Utf8Error* error) {
  // Qt's decoder is the fast one. On well-formed input it gives the same text, except that it
  // drops a byte order mark at the start; each malformed sequence it turns into U+FFFD. So its
  // text stands when it holds no U+FFFD; otherwise the input is read again here.
  if (!bytes.startsWith("\xEF\xBB\xBF")) {
    QString fast = QString::fromUtf8(bytes);
    if (!fast.contains(QChar(0xFFFD))) return fast;
  }
  // No sequence gives more UTF-16 units than it has bytes: the text is written in place into a
  // string of the input's length, then cut to what it took.
  QString out(bytes.size(), Qt::Uninitialized);
  char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
  char16_t* to = begin;
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    if (from[i] < 0x80) {
      *to++ = from[i++];
      continue;
    }
    char32_t cp;
    const int len = utf8SequenceAt(bytes, i, &cp);
    if (len == 0) {
      if (error) error->offset = i;
      return std::nullopt;
    }
    if (cp > 0xFFFF) {
      *to++ = QChar::highSurrogate(cp);
      *to++ = QChar::lowSurrogate(cp);
    } else {
      *to++ = char16_t(cp);
    }
    i += len;
  }
  out.truncate(to - begin);
  return out;
}

QString decodeUtf8Lenient(QByteArrayView bytes) {
  QString out;
  out.reserve(bytes.size());
  const qsizetype n = bytes.size();
  const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  for (qsizetype i = 0; i < n;) {
    char32_t cp;
    const int len = utf8SequenceAt(bytes, i, &cp);
    if (len > 0) {
      appendCodePoint(out, cp);
      i += len;
      continue;
    }
    // Skip the maximal prefix of a well-formed sequence that this malformed one starts with.
    const unsigned char b0 = at(i);
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
      need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
      need = 2, lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
      need = 3, lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    qsizetype j = i + 1;
    for (int k = 0; k < need && j < n; ++k, ++j) {
      const unsigned char b = at(j);
      if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) break;
    }
    out.append(QChar(0xFFFD));
    i = j;
  }
  return out;
}

}  // namespace lw
