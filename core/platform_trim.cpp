/*
 * Trims by moving the ends of a view, without copying text. The results point into the caller's
 * characters, which must outlive them.
 */
#include "core/platform_trim.h"

#include "core/text.h"

namespace lw {

bool isPlatformTrimSpace(char16_t c) { return c == 0x85 || isEcmaWhiteSpace(c); }

QStringView platformTrimLeft(QStringView text) {
  // Stops at the size, so all-blank text leaves an empty view.
  qsizetype a = 0;
  while (a < text.size() && isPlatformTrimSpace(text[a].unicode())) ++a;
  return text.mid(a);
}

QStringView platformTrimRight(QStringView text) {
  qsizetype b = text.size();
  while (b > 0 && isPlatformTrimSpace(text[b - 1].unicode())) --b;
  return text.left(b);
}

QStringView platformTrim(QStringView text) { return platformTrimLeft(platformTrimRight(text)); }

// Stops at the first other character; empty text counts as blank.
bool isPlatformBlank(QStringView text) {
  for (QChar c : text)
    if (!isPlatformTrimSpace(c.unicode())) return false;
  return true;
}

}  // namespace lw
