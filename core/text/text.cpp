/*
 * Reads UTF-16 text by code point and offers trimming, case changes and a blank test. codePointAt
 * is the shared step: the iterator, codePointCount and toCodePoints advance by the length it
 * returns. The trim views point into the caller's text, so that text must outlive them; trimLeft,
 * trimRight and trimText copy instead.
 */
#include "core/text/text.h"

namespace lw {

// The index must lie inside the text. A lone surrogate comes back as its own value with length 1,
// so a loop over the text still moves on.
CodePoint codePointAt(QStringView text, qsizetype index) {
  const char16_t u = text[index].unicode();
  if (QChar::isHighSurrogate(u) && index + 1 < text.size() &&
      QChar::isLowSurrogate(text[index + 1].unicode())) {
    return {QChar::surrogateToUcs4(u, text[index + 1].unicode()), index, 2};
  }
  return {u, index, 1};
}

// Takes the index just after the wanted character, so it must be at least 1.
CodePoint codePointBefore(QStringView text, qsizetype index) {
  const char16_t u = text[index - 1].unicode();
  if (QChar::isLowSurrogate(u) && index >= 2 && QChar::isHighSurrogate(text[index - 2].unicode())) {
    return {QChar::surrogateToUcs4(text[index - 2].unicode(), u), index - 2, 2};
  }
  return {u, index - 1, 1};
}

CodePoint CodePoints::iterator::operator*() const {
  return codePointAt(_text, _pos);
}

CodePoints::iterator& CodePoints::iterator::operator++() {
  _pos += codePointAt(_text, _pos).length;
  return *this;
}

qsizetype codePointCount(QStringView text) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++n) i += codePointAt(text, i).length;
  return n;
}

std::vector<char32_t> toCodePoints(QStringView text) {
  std::vector<char32_t> out;
  out.reserve(static_cast<size_t>(text.size()));
  for (CodePoint cp : CodePoints(text)) out.push_back(cp.value);
  return out;
}

void appendCodePoint(QString& out, char32_t cp) {
  // U+1F600 becomes the pair D83D DE00. A value past U+10FFFF has no UTF-16 form and is replaced.
  if (cp > 0xFFFF && cp <= 0x10FFFF) {
    out.append(QChar(QChar::highSurrogate(cp)));
    out.append(QChar(QChar::lowSurrogate(cp)));
  } else if (cp <= 0xFFFF) {
    out.append(QChar(static_cast<char16_t>(cp)));
  } else {
    out.append(QChar(0xFFFD));
  }
}

QString fromCodePoint(char32_t cp) {
  QString s;
  appendCodePoint(s, cp);
  return s;
}

bool isEcmaWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// U+0085 is not white space in ECMAScript, hence a wider test of its own for trimming.
bool isTrimSpace(char32_t c) {
  return c == 0x85 || isEcmaWhiteSpace(c);
}

QStringView trimLeftView(QStringView text) {
  // Going unit by unit is enough, as all the characters tested for fit in one unit.
  qsizetype a = 0;
  while (a < text.size() && isTrimSpace(text[a].unicode())) ++a;
  return text.mid(a);
}

QStringView trimRightView(QStringView text) {
  qsizetype b = text.size();
  while (b > 0 && isTrimSpace(text[b - 1].unicode())) --b;
  return text.left(b);
}

QStringView trimView(QStringView text) {
  return trimLeftView(trimRightView(text));
}

QString trimLeft(QStringView text) {
  return trimLeftView(text).toString();
}
QString trimRight(QStringView text) {
  return trimRightView(text).toString();
}
QString trimText(QStringView text) {
  return trimView(text).toString();
}

QString lowerCase(QStringView text) {
  return text.toString().toLower();
}
QString upperCase(QStringView text) {
  return text.toString().toUpper();
}

QString asciiLowerCase(QStringView text) {
  QString out = text.toString();
  // Letters outside A to Z stay as they are, so the length never changes, which toLower does not
  // promise.
  for (QChar& c : out)
    if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + 32);
  return out;
}

QString asciiUpperCase(QStringView text) {
  QString out = text.toString();
  for (QChar& c : out)
    if (c.unicode() >= 'a' && c.unicode() <= 'z') c = QChar(c.unicode() - 32);
  return out;
}

bool isBlank(QStringView text) {
  // Empty text counts as blank.
  for (QChar c : text)
    if (!isTrimSpace(c.unicode())) return false;
  return true;
}

}  // namespace lw
