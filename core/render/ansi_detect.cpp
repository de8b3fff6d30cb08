/*
 * Recognises and cleans terminal escape sequences in message text, in single passes from left to
 * right. looksAnsi is the cheap test for a colour sequence and changes nothing; normalizeAnsi
 * copies the text without the sequences the screen does not replay. While copying, it also works
 * out whether colour is present and whether the cursor moves in ways that tie the art to its row
 * breaks, which callers read from the returned AnsiScan.
 */
#include "core/render/ansi_detect.h"

namespace lw {

namespace {
namespace ansi_detect_detail {

constexpr char16_t kDetectEsc = 0x1B;
constexpr char16_t kDetectCtrlZ = 0x1A;
constexpr int kMaxParams = 64;

bool isSgrParamChar(QChar c) {
  return (c >= u'0' && c <= u'9') || c == u';';
}

bool isKeptFinal(QChar c) {
  static const QString finals = QStringLiteral("mABCDEFGHJKfsu");
  return finals.contains(c);
}

// Reads digits up to the first other character, so "2;5" gives 2 and an empty view gives 0. The
// cap keeps long digit runs from overflowing the int.
int detectLeadingNumber(QStringView s) {
  int v = 0;
  for (QChar c : s) {
    if (c < u'0' || c > u'9') break;
    v = std::min(100000, v * 10 + (c.unicode() - u'0'));
  }
  return v;
}

}  // namespace ansi_detect_detail
}  // namespace

using namespace ansi_detect_detail;

bool looksAnsi(const QString& text) {
  qsizetype n = text.indexOf(QChar(kDetectCtrlZ));
  if (n < 0) n = text.size();
  for (qsizetype i = 0; i + 1 < n; ++i) {
    if (text[i] != QChar(kDetectEsc) || text[i + 1] != u'[') continue;
    qsizetype j = i + 2;
    while (j < n && j - (i + 2) <= kMaxParams && isSgrParamChar(text[j])) ++j;
    // The loop can run on to a 65th parameter character, so the length is tested again: 64
    // characters before the m pass, 65 do not.
    if (j < n && j - (i + 2) <= kMaxParams && text[j] == u'm') return true;
  }
  return false;
}

AnsiScan normalizeAnsi(const QString& text) {
  AnsiScan scan;
  QString& out = scan.text;
  out.reserve(text.size());
  bool textPrinted = false;
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = text[i];
    if (c == QChar(kDetectCtrlZ)) break;
    if (c == QChar(kDetectEsc)) {
      if (i + 1 >= n) break;
      const QChar next = text[i + 1];
      if (next == u'[') {
        qsizetype j = i + 2;
        bool isPrivate = false;
        // Takes the whole range of parameter characters, not just digits and ";", so that ESC[?25h
        // is consumed up to its h and leaves no stray text.
        while (j < n && text[j] >= u'\x30' && text[j] <= u'\x3f') {
          if (!isSgrParamChar(text[j])) isPrivate = true;
          ++j;
        }
        while (j < n && text[j] >= u'\x20' && text[j] <= u'\x2f') {
          isPrivate = true;
          ++j;
        }
        if (j < n && text[j] >= u'\x40' && text[j] <= u'\x7e') {
          const QChar final = text[j];
          const qsizetype inner = j - (i + 2);
          if (!isPrivate && inner <= kMaxParams && isKeptFinal(final)) {
            out += QStringView(text).mid(i, j + 1 - i);
            switch (final.unicode()) {
              case u'm':
                scan.hasSgr = true;
                break;
              case u'A':
              case u'B':
              case u'D':
              case u'E':
              case u'F':
              case u'G':
              case u's':
              case u'u':
                scan.positioned = true;
                break;
              case u'H':
              case u'f':
                // A jump before any text is printed disturbs nothing drawn; after text it may land
                // on finished rows, so the row breaks matter.
                if (textPrinted) scan.positioned = true;
                break;
              case u'J':
                // A full clear blanks the screen again, so "Hi", ESC[2J, ESC[H leaves positioned
                // false.
                if (detectLeadingNumber(QStringView(text).mid(i + 2, inner)) >= 2)
                  textPrinted = false;
                break;
              default:
                break;
            }
          }
          i = j + 1;
        } else {
          i = j;  // an unfinished sequence is dropped; go on with what stopped it
        }
        continue;
      }
      if (next == u']') {
        qsizetype j = i + 2;
        while (j < n) {
          // This kind of sequence ends at BEL or ESC \; without either, the rest of the text is
          // dropped.
          if (text[j] == u'\x07') {
            ++j;
            break;
          }
          if (text[j] == QChar(kDetectEsc) && j + 1 < n && text[j + 1] == u'\\') {
            j += 2;
            break;
          }
          ++j;
        }
        i = j;
        continue;
      }
      i += 2;
      continue;
    }
    if (c == u'\r') {
      out += u'\n';
      i += (i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
      continue;
    }
    if (c == u'\t' || c == u'\n') {
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QChar(0xFFFD);
      textPrinted = true;
    } else {
      out += c;
      textPrinted = true;
    }
    ++i;
  }
  return scan;
}

}  // namespace lw
