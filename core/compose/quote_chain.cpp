/*
 * Reads the quote prefixes at the start of a line, such as "A> B>> ", into a chain with a total
 * depth and a key. parseQuoteChain() matches the head with one of two patterns, then appends
 * continuations until one fails. The depth functions for whole texts and line lists build on it
 * and use the composer form. initialsOf() stands apart and derives initials from a name.
 */
#include "core/compose/quote_chain.h"

#include <QHash>

#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace quote_chain_detail {

// Groups are numbered as in quotePrefixPattern(), because parseQuoteChain() reads either match by
// number. This form also takes digits and "-" as initials.
const EcmaRegex& composerHead() {
  static const EcmaRegex re(QStringLiteral("^([ \\t]{0,3})([\\p{L}0-9\\-?]{0,4})(>+)"));
  return re;
}

const EcmaRegex& innerComponent() {
  static const EcmaRegex re(QStringLiteral("(\\p{L}{0,4}|\\?{1,4})(>+)"));
  return re;
}

const EcmaRegex& wordStart() {
  static const EcmaRegex re(QStringLiteral("[\\p{L}\\p{N}\"'\u00AB\u201C\u201E(\\[<]"));
  return re;
}

struct Component {
  QuotePrefix prefix;
  QString segment;
};

// One continuation at `from`: its components and where it ends, or nothing when it fails.
std::optional<std::pair<QList<Component>, qsizetype>> continuationAt(const QString& line,
                                                                     qsizetype from) {
  qsizetype p = from;
  for (int k = 0; k < 3 && p < line.size() && line[p] == u' '; ++k) ++p;
  QList<Component> parts;
  for (;;) {
    // A component is at most four letters (eight units) and a ">" run: matching it against
    // that window alone keeps a line of many prefixes from costing quadratic time.
    qsizetype g = p;
    while (g < line.size() && g - p <= 8 && line[g] != u'>') ++g;
    qsizetype r = g;
    while (r < line.size() && line[r] == u'>') ++r;
    const QString window = line.mid(p, r - p);
    const EcmaMatch m = innerComponent().matchAt(window, 0);
    // Components already collected in this call are dropped too, so a continuation counts whole or
    // not at all.
    if (!m) return std::nullopt;
    const qsizetype e = p + m.end();
    const QString initials = m.captured(1);
    parts.append(
        {QuotePrefix{upperCase(initials), static_cast<int>(m.length(2)), e}, m.captured(0)});
    if (e == line.size() || line[e] == u' ' || line[e] == u'\r') return std::make_pair(parts, e);
    // A bare ">" run may touch the text, initials may not: "A> >hello" has depth 2, but in "A>
    // B>hello" the "B>" is text and the depth is 1. Two units are passed so a surrogate pair stays
    // whole.
    if (initials.isEmpty() && wordStart().matchAt(line.mid(e, 2), 0))
      return std::make_pair(parts, e);
    // Another component must follow at once, with no spaces skipped. Each match takes at least one
    // ">", so p grows.
    p = e;
  }
}

}  // namespace quote_chain_detail
}  // namespace

QString QuotePrefix::toString() const {
  return QStringLiteral("QuotePrefix(%1, depth: %2)").arg(initials, QString::number(depth));
}

size_t qHash(const QuotePrefix& prefix, size_t seed) noexcept {
  return qHashMulti(seed, prefix.initials, prefix.depth, prefix.end);
}

// Sums the depth and builds the key from runs of neighbouring equal initials: A with 2 and A with
// 1 give "A/3", while A, B, A with 1 each give "A/1,B/1,A/1".
QuoteChain::QuoteChain(QList<QuotePrefix> prefixes, QStringList segments)
    : _prefixes(std::move(prefixes)), _segments(std::move(segments)) {
  QStringList items;
  QString lastInitials;
  int run = 0;
  for (qsizetype i = 0; i < _prefixes.size(); ++i) {
    const QuotePrefix& p = _prefixes[i];
    _depth += p.depth;
    if (i > 0 && p.initials == lastInitials) {
      run += p.depth;
      continue;
    }
    if (i > 0) items << lastInitials + u'/' + QString::number(run);
    lastInitials = p.initials;
    run = p.depth;
  }
  if (!_prefixes.isEmpty()) items << lastInitials + u'/' + QString::number(run);
  _key = items.join(u',');
}

// Puts one space after each segment, whatever the line's own spacing was; the segments hold no
// indent.
QString QuoteChain::rendered() const {
  return _segments.join(u' ') + u' ';
}

QString QuoteChain::toString() const {
  return QStringLiteral("QuoteChain(%1)").arg(_key);
}

const EcmaRegex& quotePrefixPattern() {
  static const EcmaRegex re(QStringLiteral("^([ \\t]{0,3})(\\p{L}{0,4}|\\?{1,4})(>+)"));
  return re;
}

const EcmaRegex& composerQuotePrefixPattern() {
  static const EcmaRegex re(QStringLiteral("^ {0,3}([\\p{L}0-9\\-?]{0,4}>+) ?"));
  return re;
}

std::optional<QuotePrefix> parseQuotePrefix(const QString& line) {
  const EcmaMatch m = quotePrefixPattern().match(line);
  if (!m) return std::nullopt;
  return QuotePrefix{upperCase(m.captured(2)), static_cast<int>(m.length(3)), m.end()};
}

// The composer flag changes only the head pattern: "12> x" has a chain with it and none without.
std::optional<QuoteChain> parseQuoteChain(const QString& line, bool composer) {
  using namespace quote_chain_detail;
  const EcmaMatch head = (composer ? composerHead() : quotePrefixPattern()).match(line);
  if (!head) return std::nullopt;
  QList<QuotePrefix> prefixes{
      QuotePrefix{upperCase(head.captured(2)), static_cast<int>(head.length(3)), head.end()}};
  QStringList segments{head.captured(2) + head.captured(3)};
  qsizetype d = head.end();
  while (d < line.size()) {
    auto next = continuationAt(line, d);
    if (!next) break;
    for (const Component& c : next->first) {
      prefixes.append(c.prefix);
      segments.append(c.segment);
    }
    d = next->second;
  }
  return QuoteChain(std::move(prefixes), std::move(segments));
}

int quoteDepth(const QString& text) {
  qsizetype end = text.size();
  // The last line: after the last LF or CR (a final CR LF or CR ends an empty last line).
  qsizetype start = end;
  while (start > 0 && text[start - 1] != u'\n' && text[start - 1] != u'\r') --start;
  const auto chain = parseQuoteChain(text.mid(start, end - start), true);
  return chain ? chain->depth() : 0;
}

// Counts a quoted line only when it opens a paragraph or follows a counted one. "A> x", "B>> y",
// "text", "C> z" give 1, 2, 0, 0.
QList<int> quoteLineDepths(const QStringList& lines) {
  QList<int> out(lines.size(), 0);
  bool counting = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const auto chain = parseQuoteChain(lines[i], true);
    const int d = chain ? chain->depth() : 0;
    if (d == 0) {
      counting = false;
    } else if (counting || i == 0 || lines[i - 1].isEmpty()) {
      out[i] = d;
      counting = true;
    } else {
      counting = false;
    }
  }
  return out;
}

QString initialsOf(const QString& name) {
  auto isDelimiter = [](QChar c) {
    return c == u' ' || c == u'!' || c == u'.' || c == u',' || c == u'_' || c == u'"';
  };
  QStringView text(name);
  const qsizetype at = name.lastIndexOf(u'@');
  if (at >= 0) text = text.left(at);
  QList<QStringView> pieces;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i == text.size() || isDelimiter(text[i])) {
      if (i > start) pieces.append(text.mid(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.isEmpty()) return QStringLiteral("??");
  QString out;
  appendCodePoint(out, codePointAt(pieces.first(), 0).value);
  if (pieces.size() >= 2) appendCodePoint(out, codePointAt(pieces.last(), 0).value);
  return upperCase(out);
}

}  // namespace lw
