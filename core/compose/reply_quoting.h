// Quoting an answered body: new prefixes for unquoted lines, one more ">" for quoted ones,
// paragraphs rejoined and wrapped, preformatted lines kept.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/compose/message_parts.h"

namespace lw {

struct QuotePolicy {
  QString prefix;         // for unquoted lines, e.g. " JS> "
  int width = 72;         // wrap width in code points, prefix included
  int minTextWidth = 20;  // the least room for text after a prefix
  bool unwrap = true;     // rejoin paragraphs
  bool composer = true;   // read existing prefixes in the composer form
};

// One output line of a quote.
struct QuotedLine {
  bool blank = false;
  QString prefix;
  QString text;

  static QuotedLine blankLine() { return QuotedLine{true, {}, {}}; }
  QString toString() const;
  friend bool operator==(const QuotedLine&, const QuotedLine&) = default;
};
size_t qHash(const QuotedLine& line, size_t seed = 0) noexcept;

QList<QuotedLine> quoteRuns(const QList<QuoteRun>& runs, const QuotePolicy& policy);
// Blank lines become `blank`, others prefix and text; joined by LF.
QString renderQuotedLines(const QList<QuotedLine>& lines, const QString& blank);
// The runs quoted under " <initials>> " with room for at least 20 code points.
QString quoteRunsText(const QList<QuoteRun>& runs, const QString& initials, bool unwrap, int width);
// One paragraph of own text wrapped to the width.
QStringList wrapOwnParagraph(const QString& text, int width);
// A quoted text cut into blocks at blank quoted lines, author changes and signature lines.
QStringList quoteBlocks(const QString& text);

}  // namespace lw
