// Text helpers over UTF-16: code-point walking that keeps a lone surrogate as one unit of its own,
// the white-space set of the program's patterns, trimming and case folding.
#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace lw {

// One code point of a UTF-16 text: its value (a lone surrogate keeps its own value), where it
// starts and how many units (1 or 2) it takes.
struct CodePoint {
  char32_t value;
  qsizetype index;
  int length;
  bool isLoneSurrogate() const { return length == 1 && value >= 0xD800 && value <= 0xDFFF; }
};

// Forward iteration by code point. Usage: for (CodePoint cp : CodePoints(text)) ...
class CodePoints {
 public:
  explicit CodePoints(QStringView text) : _text(text) {}

  class iterator {
   public:
    iterator(QStringView text, qsizetype pos) : _text(text), _pos(pos) {}
    CodePoint operator*() const;
    iterator& operator++();
    bool operator==(const iterator& other) const { return _pos == other._pos; }
    bool operator!=(const iterator& other) const { return _pos != other._pos; }

   private:
    QStringView _text;
    qsizetype _pos;
  };

  iterator begin() const { return iterator(_text, 0); }
  iterator end() const { return iterator(_text, _text.size()); }

 private:
  QStringView _text;
};

// The code point that starts at `index` (a lone surrogate is returned as itself).
CodePoint codePointAt(QStringView text, qsizetype index);
// The code point that ends just before `index`.
CodePoint codePointBefore(QStringView text, qsizetype index);
qsizetype codePointCount(QStringView text);
std::vector<char32_t> toCodePoints(QStringView text);
// Appends a code point; values in the surrogate range are appended as a lone unit.
void appendCodePoint(QString& out, char32_t cp);
QString fromCodePoint(char32_t cp);

// The white space of the program's patterns (ECMAScript \s): tab, LF, VT, FF, CR, space, U+00A0,
// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isEcmaWhiteSpace(char32_t c);
// The white space that trimming strips: the set above plus U+0085 (next line).
bool isTrimSpace(char32_t c);
// Strips that white space from both ends (unlike QString::trimmed it also strips U+FEFF).
QString trimText(QStringView text);
QString trimLeft(QStringView text);
QString trimRight(QStringView text);
// The same, as views into the given text.
QStringView trimView(QStringView text);
QStringView trimLeftView(QStringView text);
QStringView trimRightView(QStringView text);
// Unicode default lower-casing, independent of the locale.
QString lowerCase(QStringView text);
QString upperCase(QStringView text);
// Folds A–Z only.
QString asciiLowerCase(QStringView text);
QString asciiUpperCase(QStringView text);
// Whether the text has no characters other than trimmable white space.
bool isBlank(QStringView text);

}  // namespace lw
