// Quote prefixes of message lines ("MK> ", " MK>> AB> ") and the chains they form.
//
// Two forms: the reading form for received bodies, and the composer form for text being written,
// whose first prefix may also hold digits, "-" and "?". Offsets count UTF-16 units.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lw {

class EcmaRegex;

// One prefix of a line.
struct QuotePrefix {
  QString initials;   // upper-cased, may be empty
  int depth = 1;      // the number of ">"
  qsizetype end = 0;  // just after the last ">"; for a line's first prefix includes leading blanks

  QString toString() const;
  friend bool operator==(const QuotePrefix&, const QuotePrefix&) = default;
};
size_t qHash(const QuotePrefix& prefix, size_t seed = 0) noexcept;

// All prefixes of one line, never empty.
class QuoteChain {
 public:
  QuoteChain(QList<QuotePrefix> prefixes, QStringList segments);

  const QList<QuotePrefix>& prefixes() const { return _prefixes; }
  // Each prefix as written (its case kept), without leading blanks and separating spaces.
  const QStringList& segments() const { return _segments; }
  int depth() const { return _depth; }
  const QuotePrefix& first() const { return _prefixes.first(); }
  // Where the line's own text begins (a single space after the chain is not counted in).
  qsizetype textOffset() const { return _prefixes.last().end; }
  // The segments joined by single spaces, then one space: "MK>> AB> ".
  QString rendered() const;
  // Groups the lines of one quote: adjacent prefixes with equal initials merged, "MK/2,AB/1".
  const QString& key() const { return _key; }
  QString toString() const;

 private:
  QList<QuotePrefix> _prefixes;
  QStringList _segments;
  int _depth = 0;
  QString _key;
};

// "^([ \t]{0,3})(\p{L}{0,4}|\?{1,4})(>+)": the reading-form prefix at the start of a line;
// group 2 the initials, group 3 the ">" run.
const EcmaRegex& quotePrefixPattern();
// "^ {0,3}([\p{L}0-9\-?]{0,4}>+) ?": the plain test whether composer text begins with a prefix.
const EcmaRegex& composerQuotePrefixPattern();

// The first prefix of a line only.
std::optional<QuotePrefix> parseQuotePrefix(const QString& line);
std::optional<QuoteChain> parseQuoteChain(const QString& line, bool composer = false);
// The composer-form depth of the last line of the text (CR LF and CR read as LF).
int quoteDepth(const QString& text);
// The composer-form depth of each line that counts as quoted: a block of quoted lines counts
// only when it begins the text or follows an empty line.
QList<int> quoteLineDepths(const QStringList& lines);
// The initials a reply puts into its prefix: first letters of the first and last name, "??".
QString initialsOf(const QString& name);

}  // namespace lw
