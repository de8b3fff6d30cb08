// A text run reflowed to the width of the view: paragraphs wrapped anew by counting columns of a
// monospace font, the quote prefix repeated on every wrapped line, preformatted blocks kept line
// for line, and the wire text (the lines as the message carries them) given back for a selection
// on the wrapped lines.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "core/render/body/hit_paint.h"
#include "core/render/body/quote_spans.h"
#include "core/render/body/styled_run.h"
#include "core/render/body_layout.h"
#include "core/render/pipe_colours.h"
#include "core/render/style_codes.h"

namespace lw {

// (start, end) into a paragraph text, end exclusive; one per wrapped line.
using WrapRange = std::pair<qsizetype, qsizetype>;

// The number of columns of the available width: the width of "MMMMMMMMMM" as `measure` lays it
// out, divided by ten, is the character width; 80 when that is not above zero; else
// floor((width − 0.5) / character width) − 1, held between 16 and 400.
int monospaceColumns(const std::function<double(const QString&)>& measure, double availableWidth);

// The wrapped lines of the text at `width` characters: a line breaks at the last blank before it
// overflows (the blank is dropped) or is cut hard; blanks at the very start never break; an empty
// text gives (0, 0) and the last range is kept even when empty.
QList<WrapRange> wrapRanges(const QString& text, int width);

// What a paragraph's text holds at any width: its stylecode spans (never across a wire line) and
// its links, in offsets of the paragraph text, each list sorted.
struct ParagraphMarks {
  QList<StylecodeSpan> stylecodes;
  QList<UrlMatch> urls;
};
ParagraphMarks paragraphMarks(const ParagraphBlock& block);

// The runs of a paragraph wrapped at `columns`: every line opens with the render prefix, links,
// stylecodes (never across a wire line) and hits are cut per line, lines end in a line feed but
// the last. A link cut by the wrapping is a link on each line to the whole address.
StyledRuns reflowParagraph(const ParagraphBlock& block, int columns, const HitPaint* hitPaint,
                           const RunStyle& linkStyle, const LinkMaker& makeLink, Argb background,
                           const RunStyle& paragraphStyle);
// The same with the paragraph's marks found before (once per build, not once per width).
StyledRuns reflowParagraph(const ParagraphBlock& block, int columns, const ParagraphMarks& marks,
                           const HitPaint* hitPaint, const RunStyle& linkStyle,
                           const LinkMaker& makeLink, Argb background,
                           const RunStyle& paragraphStyle);
// The length of what reflowParagraph shows.
qsizetype reflowedLength(const ParagraphBlock& block, int columns);
// The wire text that the rendered offsets a and b (either order) cover.
QString wireTextForRenderedRange(const ParagraphBlock& block, int columns, qsizetype a,
                                 qsizetype b);

// What a copy of each block adds before and after its own text.
struct BlockEdges {
  // For the first block that is not blank, every blank line before it with a line feed each.
  QString leading;
  // A line feed, then every blank line that directly follows the block, with a line feed each.
  QString trailing;
  friend bool operator==(const BlockEdges&, const BlockEdges&) = default;
};
QList<BlockEdges> blockEdges(const BodyLayout& blocks);

// A selection [a, b) (either order) on a paragraph: its wire text with the block's edges, or the
// rendered text when there is no wire text for it; "" without a selection.
QString wireCopySelectedContent(const ParagraphBlock& block, int columns, const BlockEdges& edges,
                                std::optional<std::pair<qsizetype, qsizetype>> selection,
                                const QString& renderedSelection);
// A selection on a preformatted block, whose shown text is its wire lines.
QString trailingBreakSelectedContent(const QString& shownSelection, const BlockEdges& edges,
                                     std::optional<std::pair<qsizetype, qsizetype>> selection,
                                     qsizetype contentLength);

// The blocks of one reflowed run, fixed for a build: lines with pipe colour are preformatted.
struct ReflowPlan {
  BodyLayout blocks;
  QList<int> firstWireLine;  // per block
  QList<BlockEdges> edges;   // per block
  int firstNonBlank = -1;
  int lastNonBlank = -1;
  std::optional<QList<PipeLine>> pipeLines;
  // Per block: the marks of a paragraph; empty for the other blocks.
  QList<ParagraphMarks> marks;
};
ReflowPlan planReflow(const QString& text, const std::optional<QList<PipeLine>>& pipeLines);

// The colours and painters of one layout pass.
struct ReflowStyles {
  RunStyle base;
  RunStyle link;
  Argb background = 0;
  QList<Argb> quoteCycle;
  const HitPaint* hitPaint = nullptr;
  const PipeStyleFn* pipePaint = nullptr;
};

// One block as a layout pass draws it: blank (no runs), preformatted or paragraph runs.
struct ReflowedBlock {
  enum class Kind { blank, preformatted, paragraph } kind = Kind::blank;
  StyledRuns runs;
};

// The runs of every block at `columns`; one quote colour table for the whole pass, so one author
// keeps one colour across the run.
QList<ReflowedBlock> layoutReflowPass(const ReflowPlan& plan, int columns,
                                      const ReflowStyles& styles, const LinkMaker& makeLink);

}  // namespace lw
