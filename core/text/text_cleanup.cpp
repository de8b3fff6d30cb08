/*
 * Clears control characters out of text, derives a subject from it and strips emoji bullets,
 * working on UTF-16 and returning new strings. The functions share no state;
 * stripDecorativeBullets splits a text into lines and hands each one to stripLeadingDecoration.
 */
#include "core/text/text_cleanup.h"

#include <QStringList>

#include "core/text/text.h"

namespace lw {

namespace {
namespace text_cleanup_detail {

// Joiners, variation selectors and tag characters count on their own, so an emoji built of several
// code points goes as a whole.
bool isDecoration(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
         (c >= 0x2B00 && c <= 0x2BFF) || c == 0x200D || c == 0x20E3 || c == 0xFE0E || c == 0xFE0F ||
         (c >= 0xE0020 && c <= 0xE007F);
}

bool isBlankOrTab(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

}  // namespace text_cleanup_detail
}  // namespace

QString sanitizeBody(QStringView text) {
  QString out = text.toString();
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    // The text keeps its length: a CR LF pair becomes a space and a line feed.
    if (u < 0x20 && u != 0x09 && u != 0x0A) c = QLatin1Char(' ');
  }
  return out;
}

QString sanitizeLine(QStringView text) {
  QString out;
  out.reserve(text.size());
  bool inRun = false;
  for (QChar c : text) {
    if (c.unicode() < 0x20) {
      // Only control characters are merged. A real space beside a run stays, so "a", space, tab,
      // "b" comes out with two spaces.
      if (!inRun) out.append(QLatin1Char(' '));
      inRun = true;
    } else {
      out.append(c);
      inRun = false;
    }
  }
  return out;
}

QString deriveSubject(QStringView text) {
  for (QStringView line : text.split(u'\n')) {
    QStringList words;
    qsizetype i = 0;
    while (i < line.size()) {
      const auto isSpace = [](char16_t u) { return u == 0x85 || isEcmaWhiteSpace(u); };
      while (i < line.size() && isSpace(line[i].unicode())) ++i;
      const qsizetype start = i;
      while (i < line.size() && !isSpace(line[i].unicode())) ++i;
      if (i > start) words.append(line.mid(start, i - start).toString());
    }
    if (!words.isEmpty()) return words.join(QLatin1Char(' '));
  }
  return QStringLiteral("(no subject)");
}

QString stripLeadingDecoration(QStringView line) {
  qsizetype cut = -1;  // just after the last decoration character seen
  qsizetype i = 0;
  while (i < line.size()) {
    const CodePoint cp = codePointAt(line, i);
    // Blanks are skipped only after a decoration, so a line that starts with a blank comes back
    // unchanged even if an emoji follows.
    if (text_cleanup_detail::isDecoration(cp.value)) {
      i += cp.length;
      cut = i;
    } else if (cut >= 0 && text_cleanup_detail::isBlankOrTab(line[i])) {
      ++i;
    } else {
      break;
    }
  }
  if (cut < 0) return line.toString();
  while (cut < line.size() && text_cleanup_detail::isBlankOrTab(line[cut])) ++cut;
  return line.mid(cut).toString();
}

QString stripDecorativeBullets(QStringView text) {
  if (text.isEmpty()) return text.toString();
  QStringList lines;
  for (QStringView line : text.split(u'\n')) lines.append(stripLeadingDecoration(line));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace lw
