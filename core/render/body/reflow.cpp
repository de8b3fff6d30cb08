/*
 * Wraps paragraphs to a column count, draws them as styled runs and maps offsets on the drawn
 * lines back to the message's own lines. planReflow does the work that does not depend on the
 * width: blocks, wire line indexes, copy edges, stylecodes and links. layoutReflowPass turns that
 * plan into runs for one width. Drawing, measuring and copying a paragraph all rest on the prefix,
 * width and ranges from geometryOf, so a selection must be resolved with the same columns the
 * paragraph was drawn with.
 */
#include "core/render/body/reflow.h"

#include <algorithm>
#include <cmath>

#include "core/render/style_codes.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace reflow_detail {

// What every paragraph operation computes first.
struct Geometry {
  QString prefix;
  int width = 8;
  QString text;
  QList<WrapRange> ranges;
};

Geometry geometryOf(const ParagraphBlock& block, int columns) {
  Geometry g;
  g.prefix = block.renderPrefix();
  // The prefix uses up part of the columns: 80 columns and a five-character prefix leave 75 for
  // text. At least 8 remain however long the prefix is, so lines under a long prefix can run wider
  // than `columns`.
  g.width = static_cast<int>(std::clamp<qsizetype>(columns - g.prefix.size(), 8, 1048576));
  g.text = block.text();
  g.ranges = wrapRanges(g.text, g.width);
  return g;
}

// Where a wire line's text piece starts inside the wire line.
qsizetype pieceOffset(const QString& wireLine, const QString& piece) {
  // The piece is taken to end where the trimmed wire line ends, so the difference in length is
  // what precedes it: " AB> hello" has 10 characters and "hello" 5, which gives 5.
  return std::max<qsizetype>(0, trimRightView(wireLine).size() - piece.size());
}

// The items of a sorted, non-overlapping list that overlap [s, e), shifted; `from` moves past the
// items that end at or before s, so a walk over increasing lines reads each item about once.
template <class T, class Start, class End, class Shift>
QList<T> cutSorted(const QList<T>& items, qsizetype& from, qsizetype s, qsizetype e, Start start,
                   End end, Shift shift) {
  QList<T> out;
  while (from < items.size() && end(items[from]) <= s) ++from;
  // An item that reaches past e stays available to the next call, because `from` passes only items
  // that have ended. That is how one link or hit shows up on two wrapped lines. The caller keeps a
  // separate `from` for each list.
  for (qsizetype k = from; k < items.size() && start(items[k]) < e; ++k) {
    if (s < end(items[k])) out.append(shift(items[k]));
  }
  return out;
}

}  // namespace reflow_detail
}  // namespace

int monospaceColumns(const std::function<double(const QString&)>& measure, double availableWidth) {
  const double charWidth = measure(QString(10, u'M')) / 10.0;
  // The negated comparisons here and below also catch NaN. A character width of 8 in 800 gives
  // floor(799.5 / 8) − 1 = 98.
  if (!(charWidth > 0)) return 80;
  const double cols = std::floor((availableWidth - 0.5) / charWidth) - 1;
  if (!(cols >= 16)) return 16;
  if (cols > 400) return 400;
  return static_cast<int>(cols);
}

QList<WrapRange> wrapRanges(const QString& text, int width) {
  if (text.isEmpty()) return {{0, 0}};
  QList<WrapRange> out;
  qsizetype s = 0;
  qsizetype k = -1;
  bool leading = true;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (text[i] != u' ') {
      leading = false;
    } else if (!leading) {
      // The blank is recorded before the overflow test, so a word that exactly fills the line
      // stays whole: "aaa bbb ccc" at width 7 gives (0, 7) and (8, 11).
      k = i;
    }
    if (i - s + 1 > width) {
      // With k == s the only blank opens the line, and breaking there would emit an empty range.
      // The line is cut before character i instead, which then starts the next one.
      if (k > s) {
        out.append({s, k});
        s = k + 1;
      } else {
        out.append({s, i});
        s = i;
      }
      leading = false;
      k = -1;
    }
  }
  out.append({s, n});
  return out;
}

ParagraphMarks paragraphMarks(const ParagraphBlock& block) {
  ParagraphMarks marks;
  qsizetype o = 0;
  for (qsizetype i = 0; i < block.wireLines().size() && i < block.texts().size(); ++i) {
    const QString& wire = block.wireLines()[i];
    const QString& piece = block.texts()[i];
    const qsizetype d = reflow_detail::pieceOffset(wire, piece);
    // The whole wire line is scanned, so offsets count from its start, and spans not wholly inside
    // the piece are dropped. With d = 5 and o = 11, a span at 7 to 12 lands at 13 to 18 in the
    // paragraph text.
    for (const StylecodeSpan& sc : scanStylecodes(wire)) {
      if (sc.start >= d && sc.end <= d + piece.size())
        marks.stylecodes.append({sc.start - d + o, sc.end - d + o, sc.styles});
    }
    // The extra one stands for the character between two pieces in the paragraph text.
    o += piece.size() + 1;
  }
  marks.urls = findUrls(block.text());
  return marks;
}

StyledRuns reflowParagraph(const ParagraphBlock& block, int columns, const HitPaint* hitPaint,
                           const RunStyle& linkStyle, const LinkMaker& makeLink, Argb background,
                           const RunStyle& paragraphStyle) {
  return reflowParagraph(block, columns, paragraphMarks(block), hitPaint, linkStyle, makeLink,
                         background, paragraphStyle);
}

StyledRuns reflowParagraph(const ParagraphBlock& block, int columns, const ParagraphMarks& marks,
                           const HitPaint* hitPaint, const RunStyle& linkStyle,
                           const LinkMaker& makeLink, Argb background,
                           const RunStyle& paragraphStyle) {
  const reflow_detail::Geometry g = reflow_detail::geometryOf(block, columns);
  const QList<StylecodeSpan>& stylecodes = marks.stylecodes;
  const QList<UrlMatch>& urls = marks.urls;
  // Hits are searched in the unwrapped text, so a match split by the wrapping is still found and
  // painted on both lines.
  const QList<HitRange> hits = hitPaint ? hitPaint->rangesIn(g.text) : QList<HitRange>();

  StyledRuns prefixRuns;
  if (!g.prefix.isEmpty()) {
    prefixRuns.append(StyledRun{g.prefix, paragraphStyle});
    if (hitPaint) prefixRuns = paintHits(prefixRuns, hitPaint->rangesIn(g.prefix), *hitPaint);
  }

  StyledRuns out;
  qsizetype codeFrom = 0, urlFrom = 0, hitFrom = 0;
  const auto scStart = [](const StylecodeSpan& x) { return x.start; };
  const auto scEnd = [](const StylecodeSpan& x) { return x.end; };
  const auto urlStart = [](const UrlMatch& x) { return x.start; };
  const auto urlEnd = [](const UrlMatch& x) { return x.end; };
  const auto hitStart = [](const HitRange& x) { return x.first; };
  const auto hitEnd = [](const HitRange& x) { return x.second; };
  for (qsizetype r = 0; r < g.ranges.size(); ++r) {
    // Plain variables, not a structured binding: the lambdas below capture them.
    const qsizetype s = g.ranges[r].first;
    const qsizetype e = g.ranges[r].second;
    const qsizetype len = e - s;
    auto clampIn = [len](qsizetype v) { return std::clamp<qsizetype>(v, 0, len); };
    out.append(prefixRuns);
    const QString line = g.text.mid(s, len);
    const QList<StylecodeSpan> lineCodes = reflow_detail::cutSorted(
        stylecodes, codeFrom, s, e, scStart, scEnd, [&](const StylecodeSpan& sc) {
          // Offsets become relative to the line and are held inside it. On line [10, 20) an item
          // at [15, 25) becomes [5, 10), and on a following line [20, 30) it becomes [0, 5).
          return StylecodeSpan{clampIn(sc.start - s), clampIn(sc.end - s), sc.styles};
        });
    const QList<UrlMatch> lineUrls =
        reflow_detail::cutSorted(urls, urlFrom, s, e, urlStart, urlEnd, [&](const UrlMatch& u) {
          return UrlMatch{clampIn(u.start - s), clampIn(u.end - s), u.url};
        });
    // The link list is passed even when it is empty, which keeps linkifyRuns from searching the
    // line itself, where it would see only part of a cut address.
    StyledRuns lineRuns =
        linkifyRuns(line, linkStyle, makeLink, background, paragraphStyle, lineCodes, lineUrls);
    if (hitPaint) {
      const QList<HitRange> lineHits =
          reflow_detail::cutSorted(hits, hitFrom, s, e, hitStart, hitEnd, [&](const HitRange& h) {
            return HitRange{clampIn(h.first - s), clampIn(h.second - s)};
          });
      lineRuns = paintHits(lineRuns, lineHits, *hitPaint);
    }
    out.append(lineRuns);
    if (r + 1 < g.ranges.size()) out.append(StyledRun{QStringLiteral("\n"), paragraphStyle});
  }
  return out;
}

qsizetype reflowedLength(const ParagraphBlock& block, int columns) {
  const reflow_detail::Geometry g = reflow_detail::geometryOf(block, columns);
  qsizetype total = 0;
  for (const auto& [s, e] : g.ranges) total += g.prefix.size() + (e - s);
  // One line feed between each two lines, as reflowParagraph emits them.
  return total + (g.ranges.size() - 1);
}

QString wireTextForRenderedRange(const ParagraphBlock& block, int columns, qsizetype a,
                                 qsizetype b) {
  if (a > b) std::swap(a, b);
  const reflow_detail::Geometry g = reflow_detail::geometryOf(block, columns);
  const QStringList& wires = block.wireLines();
  // There are no text offsets to map here, so a selection that is not empty takes the wire lines
  // whole.
  if (g.text.isEmpty()) return a < b ? wires.join(u'\n') : QString();
  const qsizetype P = g.prefix.size();
  qsizetype R = 0;
  std::optional<qsizetype> t1, t2;
  bool atLineStart = false;
  for (const auto& [s, e] : g.ranges) {
    // R and E are the rendered start and end of this line, prefix included. With a three-character
    // prefix and ranges (0, 7) and (8, 11), the lines span 0 to 10 and 11 to 17, so a selection of
    // 5 to 15 covers the text from 2 to 9.
    const qsizetype E = R + P + (e - s);
    // Set once, by the first line that ends after a. An offset on a line feed equals E and so
    // moves to the start of the next line.
    if (!t1 && a < E) {
      t1 = s + std::clamp(a, R + P, E) - (R + P);
      atLineStart = a < R + P || a == R;
    }
    // Overwritten by each line that begins before b, so the last such line decides.
    if (R < b) t2 = s + std::clamp(b, R + P, E) - (R + P);
    R = E + 1;
  }
  if (!t1 || !t2 || *t1 >= *t2) return QString();
  QStringList out;
  qsizetype o = 0;
  for (qsizetype i = 0; i < wires.size() && i < block.texts().size(); ++i) {
    const QString& wire = wires[i];
    const qsizetype len = block.texts()[i].size();
    const qsizetype d = reflow_detail::pieceOffset(wire, block.texts()[i]);
    if (o < *t2 && *t1 < o + len) {
      // The wire line's own prefix is included when the selection began on an earlier piece, or at
      // this piece's start from a line start or inside the rendered prefix. Otherwise the copy
      // begins at the matching character.
      qsizetype start = (*t1 < o || (*t1 == o && atLineStart)) ? 0 : *t1 - o + d;
      // A selection running through the end of the piece also takes the trailing blanks that the
      // piece leaves out.
      qsizetype end = *t2 < o + len ? d + (*t2 - o) : wire.size();
      start = std::clamp<qsizetype>(start, 0, wire.size());
      end = std::clamp<qsizetype>(end, start, wire.size());
      out.append(wire.mid(start, end - start));
    }
    o += len + 1;
  }
  return out.join(u'\n');
}

QList<BlockEdges> blockEdges(const BodyLayout& blocks) {
  QList<BlockEdges> out(static_cast<qsizetype>(blocks.size()));
  const auto isBlank = [&](size_t i) { return blocks[i]->as<BlankBlock>() != nullptr; };
  bool seenContent = false;
  QString blanksBefore;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (isBlank(i)) {
      if (!seenContent) blanksBefore += blocks[i]->as<BlankBlock>()->line() + u'\n';
      continue;
    }
    if (!seenContent) out[i].leading = blanksBefore;
    seenContent = true;
    // Blank lines go to the block before them, and only those at the very top go to the block
    // after. Copies of neighbouring blocks can thus be strung together without losing or doubling
    // a blank line.
    QString trailing = QStringLiteral("\n");
    for (size_t k = i + 1; k < blocks.size() && isBlank(k); ++k)
      trailing += blocks[k]->as<BlankBlock>()->line() + u'\n';
    out[i].trailing = trailing;
  }
  return out;
}

QString wireCopySelectedContent(const ParagraphBlock& block, int columns, const BlockEdges& edges,
                                std::optional<std::pair<qsizetype, qsizetype>> selection,
                                const QString& renderedSelection) {
  if (!selection) return renderedSelection;
  const qsizetype lo = std::min(selection->first, selection->second);
  const qsizetype hi = std::max(selection->first, selection->second);
  QString wire = wireTextForRenderedRange(block, columns, lo, hi);
  // A selection that lies wholly within one rendered prefix covers no paragraph text, so the
  // rendered text is returned without edges.
  if (wire.isEmpty()) return renderedSelection;
  if (hi >= reflowedLength(block, columns)) wire += edges.trailing;
  if (lo == 0) wire = edges.leading + wire;
  return wire;
}

QString trailingBreakSelectedContent(const QString& shownSelection, const BlockEdges& edges,
                                     std::optional<std::pair<qsizetype, qsizetype>> selection,
                                     qsizetype contentLength) {
  if (shownSelection.isEmpty() || !selection) return shownSelection;
  const qsizetype lo = std::min(selection->first, selection->second);
  const qsizetype hi = std::max(selection->first, selection->second);
  QString out = shownSelection;
  if (lo == 0) out = edges.leading + out;
  if (hi >= contentLength) out += edges.trailing;
  return out;
}

ReflowPlan planReflow(const QString& text, const std::optional<QList<PipeLine>>& pipeLines) {
  ReflowPlan plan;
  plan.pipeLines = pipeLines;
  if (pipeLines) {
    const QList<PipeLine> lines = *pipeLines;
    plan.blocks = layoutBody(
        text, [lines](int i) { return i >= 0 && i < lines.size() && lines[i].projected; });
  } else {
    plan.blocks = layoutBody(text);
  }
  int first = 0;
  for (size_t i = 0; i < plan.blocks.size(); ++i) {
    // A running sum of wire lines: blocks of 3, 1 and 4 lines start at 0, 3 and 4.
    // layoutReflowPass uses it to cut out a block's pipe lines.
    plan.firstWireLine.append(first);
    first += static_cast<int>(plan.blocks[i]->wireLines().size());
    if (!plan.blocks[i]->as<BlankBlock>()) {
      if (plan.firstNonBlank < 0) plan.firstNonBlank = static_cast<int>(i);
      plan.lastNonBlank = static_cast<int>(i);
    }
  }
  plan.edges = blockEdges(plan.blocks);
  plan.marks.reserve(static_cast<qsizetype>(plan.blocks.size()));
  for (const auto& block : plan.blocks) {
    const ParagraphBlock* para = block->as<ParagraphBlock>();
    // Blocks that are not paragraphs get an empty entry, which keeps the list index equal to the
    // block index.
    plan.marks.append(para ? paragraphMarks(*para) : ParagraphMarks());
  }
  return plan;
}

QList<ReflowedBlock> layoutReflowPass(const ReflowPlan& plan, int columns,
                                      const ReflowStyles& styles, const LinkMaker& makeLink) {
  QList<ReflowedBlock> out;
  out.reserve(static_cast<qsizetype>(plan.blocks.size()));
  // Colours are given out by first appearance, so the blocks must be visited in order, and
  // paragraphs and preformatted blocks must share this table.
  QuoteColourTable table;
  for (size_t i = 0; i < plan.blocks.size(); ++i) {
    const BodyBlock& block = *plan.blocks[i];
    ReflowedBlock drawn;
    if (block.as<BlankBlock>()) {
      // Blank blocks still get an entry, so results line up with plan.blocks and plan.edges.
      out.append(std::move(drawn));
      continue;
    }
    if (const ParagraphBlock* para = block.as<ParagraphBlock>()) {
      drawn.kind = ReflowedBlock::Kind::paragraph;
      RunStyle style = styles.base;
      if (para->chain())
        style.colour = table.colourFor(para->chain()->first().initials, styles.quoteCycle);
      const qsizetype at = static_cast<qsizetype>(i);
      drawn.runs = at < plan.marks.size()
                       ? reflowParagraph(*para, columns, plan.marks[at], styles.hitPaint,
                                         styles.link, makeLink, styles.background, style)
                       : reflowParagraph(*para, columns, styles.hitPaint, styles.link, makeLink,
                                         styles.background, style);
    } else {
      drawn.kind = ReflowedBlock::Kind::preformatted;
      const qsizetype first = plan.firstWireLine[static_cast<qsizetype>(i)];
      const qsizetype count = block.wireLines().size();
      std::optional<QList<PipeLine>> slice;
      // The slice is taken only when it covers the block in full, since colorizeQuotes needs one
      // pipe line per text line.
      if (plan.pipeLines && first + count <= plan.pipeLines->size())
        slice = plan.pipeLines->mid(first, count);
      ColorizeOptions options;
      // Only the last block with content can hold the tagline; blank blocks after it do not count.
      options.endsMessage = static_cast<int>(i) == plan.lastNonBlank;
      options.identityColors = &table;
      drawn.runs = colorizeQuotes(styles.base, block.wireLines().join(u'\n'), styles.hitPaint,
                                  styles.link, slice, styles.pipePaint, styles.quoteCycle, makeLink,
                                  styles.background, options);
    }
    out.append(std::move(drawn));
  }
  return out;
}

}  // namespace lw
