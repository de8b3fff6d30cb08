/*
 * Turns runs of message text into child widgets stacked in a column without spacing. Each text
 * view is fed the same way: a colouring or layout helper produces styled runs while filling a link
 * table, then both go to setRuns together. The quoted form does this once and cuts the runs at
 * pictures. The reflowed form keeps its plan and lays it out again when a resize changes the
 * column count, recording where each block lands in the document; a copy later uses those
 * positions to get back to the wire text. The footer form is built once and may leave its view
 * null.
 */
#include "app/screens/message/quoted_text.h"

#include <QFontMetricsF>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/screens/message/body_text_view.h"
#include "app/screens/message/inline_network_image.h"
#include "backend/l10n/app_localizations.h"
#include "backend/theme/pipe_palette.h"
#include "core/render/body/footer_band.h"

namespace lw {

namespace {
namespace quoted_text_detail {

QVBoxLayout* column(QWidget* owner) {
  auto* c = new QVBoxLayout(owner);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(0);
  return c;
}

// A piece not shown yet takes the width it will stand at (when known), so that showing it lays
// its children out at that width and not at a default one first.
void presetWidth(QWidget* piece, int width) {
  // A width of 0 means it is not known yet and leaves the piece alone. The height is raised to at
  // least 1 so that the new size is not an empty one.
  if (width > 0) piece->resize(width, std::max(1, piece->height()));
}

BodyTextView* textView(const BodyViewContext& context, BodyTextView::Wrap wrap, QWidget* parent) {
  auto* view = new BodyTextView(wrap, *context.texts, parent);
  view->setObjectName(QStringLiteral("body-text"));
  view->setAccessibleName(context.texts->messagesTextAccessible());
  view->presetWidth(context.width);
  // The callback is copied into the lambda because the connection outlives the context reference.
  // With no callback set, nothing is connected.
  if (context.openLink)
    QObject::connect(view, &BodyTextView::linkActivated, view,
                     [open = context.openLink, view](const QString& url) { open(view, url); });
  return view;
}

// Drops one line feed at the end (or the start) of the runs: the breaks around a picture stand
// for the picture's own line, which the picture widget now takes.
void trimBreak(StyledRuns& runs, bool atEnd) {
  // Empty runs are skipped and the first run with text decides, so at most one line feed goes:
  // "a\n\n" keeps one when trimmed at its end. A run that was just a line feed stays in the list
  // with empty text.
  for (qsizetype n = 0; n < runs.size(); ++n) {
    StyledRun& r = runs[atEnd ? runs.size() - 1 - n : n];
    if (r.text.isEmpty()) continue;
    if (atEnd && r.text.endsWith(u'\n')) r.text.chop(1);
    if (!atEnd && r.text.startsWith(u'\n')) r.text.remove(0, 1);
    return;
  }
}

}  // namespace quoted_text_detail
}  // namespace

QuotedText::QuotedText(const BodyViewContext& context, const BodyTextRun& run, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("quoted-text"));
  QVBoxLayout* col = quoted_text_detail::column(this);
  quoted_text_detail::presetWidth(this, context.width);
  const BodyColours& c = context.colours;
  // Holds the styler for as long as colorizeQuotes uses the pointer to it; without pipe lines that
  // pointer is null.
  std::optional<PipeStyleFn> pipe;
  if (run.pipeLines) pipe = PipePaint(c.messageBackground, context.windowBackground).styler();
  LinkTable links;
  ColorizeOptions options;
  options.inlineImages = run.showInlineImages;
  const StyledRuns runs =
      colorizeQuotes(c.bodyStyle(), run.text, context.hits(), c.linkStyle(), run.pipeLines,
                     pipe ? &*pipe : nullptr, c.effectiveQuoteCycle(), links.maker(),
                     c.messageBackground, options);
  // Text pieces between the pictures.
  StyledRuns piece;
  bool afterImage = false;
  // Closes the text gathered so far. With the runs "see\n", a picture and "\nmore", the first call
  // trims the end and shows "see", and the last one trims the start and shows "more".
  const auto flush = [&](bool beforeImage) {
    if (beforeImage) quoted_text_detail::trimBreak(piece, true);
    if (afterImage) quoted_text_detail::trimBreak(piece, false);
    // Text that is empty after trimming gets no view, for example between two adjacent pictures.
    // The exception is a run that yields neither text nor picture: the final call then adds one
    // empty view, so the widget has at least one child.
    if (!runsText(piece).isEmpty() || (_views.isEmpty() && _images.isEmpty() && !beforeImage)) {
      BodyTextView* view =
          quoted_text_detail::textView(context, BodyTextView::Wrap::widgetWidth, this);
      view->setRuns(std::move(piece), context.font, c.messageForeground, links);
      col->addWidget(view);
      _views.append(view);
    }
    // Needed on both paths: a moved-from list has no promised content, and a piece that was not
    // shown still holds its runs.
    piece.clear();
  };
  for (const StyledRun& r : runs) {
    if (!r.isImage()) {
      piece.append(r);
      continue;
    }
    flush(true);
    auto* image = new InlineNetworkImage(r.imageUrl, this);
    col->addWidget(image, 0, Qt::AlignLeft);
    _images.append(image);
    // Set after the flush, so text before the first picture keeps its leading line feed. It stays
    // set because all later text follows some picture.
    afterImage = true;
  }
  flush(false);
}

// The plan is made without a width, so it is computed once here and reused by each layout pass.
// The context is stored by value because resizes need its font and colours after the constructor
// returns.
ReflowedText::ReflowedText(const BodyViewContext& context, const BodyTextRun& run, QWidget* parent)
    : QWidget(parent), _context(context), _plan(planReflow(run.text, run.pipeLines)) {
  setObjectName(QStringLiteral("reflowed-text"));
  QVBoxLayout* col = quoted_text_detail::column(this);
  _view = quoted_text_detail::textView(context, BodyTextView::Wrap::none, this);
  _view->setCopyText(
      [this](int a, int b, const QString&) -> std::optional<QString> { return wireTextOf(a, b); });
  col->addWidget(_view);
  // The first pass runs at the width the view will have, when known; else when it gets its width.
  if (context.width > 0) {
    // Qt holds back the resize event of a hidden widget until it is shown, hence the direct layout
    // call. When the event arrives with the same width, the column count matches and no second
    // pass runs.
    quoted_text_detail::presetWidth(this, context.width);
    layoutFor(context.width);
  }
}

void ReflowedText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutFor(event->size().width());
}

void ReflowedText::layoutFor(int width) {
  const QFontMetricsF metrics(_context.font);
  const int columns = monospaceColumns(
      [&metrics](const QString& s) { return metrics.horizontalAdvance(s); }, width);
  // Widths that hold the same number of columns give the same wrapping, so dragging a window edge
  // does not rebuild the document for every pixel. The initial 0 lets the first positive count
  // through.
  if (columns == _columns) return;
  _columns = columns;
  ++_passes;
  const BodyColours& c = _context.colours;
  std::optional<PipeStyleFn> pipe;
  if (_plan.pipeLines) pipe = PipePaint(c.messageBackground, _context.windowBackground).styler();
  ReflowStyles styles;
  styles.base = c.bodyStyle();
  styles.link = c.linkStyle();
  styles.background = c.messageBackground;
  styles.quoteCycle = c.effectiveQuoteCycle();
  styles.hitPaint = _context.hits();
  styles.pipePaint = pipe ? &*pipe : nullptr;
  LinkTable links;
  const QList<ReflowedBlock> blocks = layoutReflowPass(_plan, columns, styles, links.maker());
  StyledRuns all;
  qsizetype count = 0;
  for (const ReflowedBlock& b : blocks) count += b.runs.size() + 1;
  all.reserve(count);
  _spans.clear();
  _kinds.clear();
  _spans.reserve(blocks.size());
  _kinds.reserve(blocks.size());
  // Document position of the next block. Two blocks of lengths 5 and 3 get the spans {0, 5} and
  // {6, 3}: the line feed between them takes position 5 and belongs to neither.
  int at = 0;
  StyledRun lineFeed;
  lineFeed.text = QStringLiteral("\n");
  lineFeed.style = styles.base;
  for (qsizetype i = 0; i < blocks.size(); ++i) {
    if (i > 0) {
      all.append(lineFeed);
      ++at;
    }
    const int length = int(runsText(blocks[i].runs).size());
    _spans.append({at, length});
    _kinds.append(blocks[i].kind);
    // Start of this block's runs in the joined list, so that the replacement below does not touch
    // line feeds of earlier blocks or the ones between blocks.
    const qsizetype first = all.size();
    all += blocks[i].runs;
    // The wrapped lines of a paragraph break with line separators: one document block per
    // paragraph, not one per screen line (a new document per width is built that much faster).
    // Positions stay the same; the plain text and copies read them as line feeds.
    if (blocks[i].kind == ReflowedBlock::Kind::paragraph)
      for (qsizetype k = first; k < all.size(); ++k)
        if (all[k].text == u"\n") all[k].text = QString(QChar::LineSeparator);
    at += length;
  }
  _view->setRuns(std::move(all), _context.font, c.messageForeground, links);
}

// Cuts the range against each block's span and lets a helper turn the part inside into wire text.
// With the spans {0, 5} and {6, 3}, the range 3 to 8 takes 3 to 5 from the first block and 0 to 2
// from the second.
QString ReflowedText::wireTextOf(int a, int b) const {
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  const QString shown = _view->toPlainText();
  QString out;
  // Span i is read with plan block i and its edges, so a layout pass has to return the blocks in
  // plan order.
  for (qsizetype i = 0; i < _spans.size() && i < qsizetype(_plan.blocks.size()); ++i) {
    const auto [start, length] = _spans[i];
    if (_kinds[i] == ReflowedBlock::Kind::blank) continue;
    // The two tests differ on purpose at the borders: a range that ends where a block starts
    // leaves it out, but one that starts at a block's end still reaches the helper, with an empty
    // part, because the break after the block may be selected.
    if (hi <= start || lo > start + length) continue;
    const qsizetype la = std::clamp(lo - start, 0, length);
    const qsizetype lb = std::clamp(hi - start, 0, length);
    const QString rendered = shown.mid(start + la, lb - la);
    if (_kinds[i] == ReflowedBlock::Kind::paragraph) {
      const auto* paragraph = _plan.blocks[size_t(i)]->as<ParagraphBlock>();
      out += wireCopySelectedContent(*paragraph, _columns, _plan.edges[i], std::pair{la, lb},
                                     rendered);
    } else {
      out += trailingBreakSelectedContent(rendered, _plan.edges[i], std::pair{la, lb}, length);
    }
  }
  return out;
}

MessageFooterBand::MessageFooterBand(const BodyViewContext& context, const QStringList& lines,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("footer-band"));
  QVBoxLayout* col = quoted_text_detail::column(this);
  // Without lines the band takes no height, and view() and address() stay empty, so callers have
  // to expect a null view.
  if (lines.isEmpty()) {
    setFixedHeight(0);
    return;
  }
  col->setContentsMargins(0, 10, 0, 0);
  const BodyColours& c = context.colours;
  LinkTable links;
  const StyledRuns runs =
      footerBandRuns(lines, c.footerStyle(), c.link, context.hits(), links.maker(), &_address);
  quoted_text_detail::presetWidth(this, context.width);
  _view = new BodyTextView(BodyTextView::Wrap::widgetWidth, *context.texts, this);
  _view->presetWidth(context.width);
  _view->setObjectName(QStringLiteral("footer-text"));
  _view->setAccessibleName(context.texts->messagesFooterAccessible());
  QFont font = context.font;
  // Nine tenths of the body size, rounded to the nearest pixel: 16 gives 14.4 and so 14. The lower
  // bound of 1 is there because Qt refuses a pixel size of 0.
  font.setPixelSize(std::max(1, int(context.fontSize * 0.9 + 0.5)));
  _view->setRuns(runs, font, c.messageFooterForeground, links);
  // footerBandRuns fills _address through its last argument, so this test has to follow that call.
  // The handler opens the captured address and does not read the URL in the signal.
  if (_address && context.openAddress) {
    const FtnAddress address = *_address;
    connect(_view, &BodyTextView::linkActivated, this,
            [this, open = context.openAddress, address](const QString&) { open(this, address); });
  }
  col->addWidget(_view);
}

}  // namespace lw
