// The furniture at the end of an echomail body: tagline, tearline and origin line.
#pragma once

#include <QString>
#include <QStringList>

namespace lw {

// A body split into its text and its footer lines.
class MessageFooterSplit {
 public:
  MessageFooterSplit(QString text, QStringList footer)
      : _text(std::move(text)), _footer(std::move(footer)) {}
  // The body without its footer and the blank lines before it (or without trailing blank lines).
  const QString& text() const { return _text; }
  // The non-blank footer lines in order, unchanged.
  const QStringList& footer() const { return _footer; }
  bool hasFooter() const { return !_footer.isEmpty(); }

 private:
  QString _text;
  QStringList _footer;
};

// Lines are separated by "\n" (callers turn CR LF and CR into LF first).
MessageFooterSplit splitMessageFooter(const QString& body);
// "---" alone, or followed by a space or "-".
bool isTearline(QStringView line);
// Starts " * Origin: " (with the leading space).
bool isOriginLine(QStringView line);
// Starts "... " or "___ ".
bool hasTaglineShape(QStringView line);

}  // namespace lw
