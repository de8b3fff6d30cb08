/*
 * Walks the text once, stepping over the LF after a CR so that "a\r\nb" gives two lines and not
 * three.
 */
#include "core/text/split_lines.h"

namespace lw {

QStringList splitLines(QStringView text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    lines << text.mid(start, i - start).toString();
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  lines << text.mid(start).toString();
  return lines;
}

}  // namespace lw
