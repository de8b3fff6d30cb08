/*
 * Splits a message body into text and footer by scanning up from the last non-blank line.
 * Tearlines and origin lines are taken in any order until another line stops the scan; that line
 * joins them if it is an unquoted tagline.
 */
#include "core/render/message_footer.h"

#include "core/compose/quote_chain.h"
#include "core/text/text.h"
#include "core/uue/uue_codec.h"

namespace lw {

bool isTearline(QStringView line) {
  if (!line.startsWith(u"---")) return false;
  // The size test must come first, as line[3] needs a fourth character; "--- x" passes, "---x"
  // does not.
  return line.size() == 3 || line[3] == u' ' || line[3] == u'-';
}

bool isOriginLine(QStringView line) {
  return line.startsWith(u" * Origin: ");
}

bool hasTaglineShape(QStringView line) {
  return line.startsWith(u"... ") || line.startsWith(u"___ ");
}

MessageFooterSplit splitMessageFooter(const QString& body) {
  const QStringList lines = body.split(u'\n');
  qsizetype end = lines.size();
  while (end > 0 && isBlank(lines[end - 1])) --end;
  qsizetype start = end;
  qsizetype stop = -1;
  for (qsizetype i = end - 1; i >= 0; --i) {
    const QString& line = lines[i];
    if (isBlank(line)) continue;
    // Uuencoded data ends the scan even when it looks like a tearline.
    if (isUueDataLine(line) || !(isTearline(line) || isOriginLine(line))) {
      stop = i;
      break;
    }
    start = i;
  }
  // With no tearline found, start still equals end, so a closing tagline alone makes a footer.
  if (stop >= 0 && !parseQuotePrefix(lines[stop]) && hasTaglineShape(lines[stop])) start = stop;
  if (start < end) {
    qsizetype textEnd = start;
    while (textEnd > 0 && isBlank(lines[textEnd - 1])) --textEnd;
    QStringList footer;
    for (qsizetype i = start; i < end; ++i)
      if (!isBlank(lines[i])) footer << lines[i];
    return MessageFooterSplit(lines.mid(0, textEnd).join(u'\n'), std::move(footer));
  }
  return MessageFooterSplit(lines.mid(0, end).join(u'\n'), {});
}

}  // namespace lw
