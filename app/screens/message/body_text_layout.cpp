/*
 * Lays out a plain-text document one paragraph at a time, on demand. reset gives each block an
 * estimated size, and layOut swaps in the real one when drawing, hit-testing or measuring first
 * reaches the block. A changed height moves the blocks below it, so it marks the running tops
 * dirty, and tops() rebuilds them when next asked. Changes found while painting or measuring are
 * reported later through heightsChanged; layOutTop and invalidate report at once. documentChanged
 * chooses between keeping everything, keeping the blocks that a new width leaves alone, and
 * starting over.
 */
#include "app/screens/message/body_text_layout.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace lw {

namespace {
namespace body_text_layout_detail {

// The line width of a paragraph that does not wrap.
constexpr double kUnwrapped = 1 << 24;

}  // namespace body_text_layout_detail
}  // namespace

BodyTextLayout::BodyTextLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {
  reset();
}

void BodyTextLayout::setWrap(bool wrap) {
  if (wrap == _wrap) return;
  _wrap = wrap;
  // Needed besides invalidate: the wrap flag is not among the things estimatesCurrent compares, so
  // with nothing laid out yet invalidate would keep the heights estimated for the other mode.
  reset();
  invalidate();
}

void BodyTextLayout::setFormats(Formats formats) {
  _formats = std::move(formats);
  invalidate();
}

// The text is compared by its character and block counts, not its content. The block count matters
// most, as _blocks is indexed by block number and needs one entry per paragraph.
bool BodyTextLayout::estimatesCurrent() const {
  const QTextDocument* doc = document();
  return pageWidth() == _width && doc->defaultFont() == _font &&
         doc->characterCount() == _characters && size_t(doc->blockCount()) == _blocks.size();
}

void BodyTextLayout::invalidate() {
  // Nothing laid out since the estimates were made for this text: they stand as they are.
  if (_laidOutSinceReset || !estimatesCurrent()) reset();
  emit documentSizeChanged(documentSize());
  emit update(QRectF(0, 0, 1e9, 1e9));
}

double BodyTextLayout::pageWidth() const {
  return document()->pageSize().width();
}

// Wrapping needs a page width above zero, which also keeps estimate from dividing by zero; reset
// and rewidth store the width in _width before they estimate.
bool BodyTextLayout::wraps() const {
  return _wrap && pageWidth() > 0 &&
         document()->defaultTextOption().wrapMode() != QTextOption::NoWrap;
}

void BodyTextLayout::reset() {
  QTextDocument* doc = document();
  _width = pageWidth();
  _font = doc->defaultFont();
  _characters = doc->characterCount();
  // A line and a character as this font's laid-out lines measure them (hinted metrics may round
  // what QFontMetricsF reports).
  QTextLayout probe(QString(10, u'x'), _font);
  probe.beginLayout();
  QTextLine line = probe.createLine();
  line.setLeadingIncluded(true);
  line.setLineWidth(body_text_layout_detail::kUnwrapped);
  probe.endLayout();
  const QFontMetricsF metrics(_font);
  _lineHeight = std::max(1.0, line.height() > 0 ? line.height() : metrics.lineSpacing());
  // A fixed-pitch font uses the mean of the ten probe letters, others their average width. The two
  // fallbacks below keep the result above zero even for a font that reports no widths.
  _charWidth =
      QFontInfo(_font).fixedPitch() ? line.naturalTextWidth() / 10 : metrics.averageCharWidth();
  if (_charWidth <= 0) _charWidth = metrics.horizontalAdvance(u'x');
  if (_charWidth <= 0) _charWidth = _lineHeight / 2;
  _blocks.clear();
  _blocks.reserve(size_t(doc->blockCount()));
  _widest = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    _blocks.push_back(estimate(b));
    _widest = std::max(_widest, _blocks.back().width);
  }
  _topsDirty = true;
  _laidOutSinceReset = false;
}

BodyTextLayout::Block BodyTextLayout::estimate(const QTextBlock& block) const {
  // Each piece between line separators (U+2028) starts a line of its own.
  const bool wrap = wraps();
  const QString text = block.text();
  double lines = 0;
  qsizetype widest = 0;
  qsizetype from = 0;
  while (true) {
    const qsizetype at = text.indexOf(QChar::LineSeparator, from);
    const qsizetype piece = (at < 0 ? text.size() : at) - from;
    widest = std::max(widest, piece);
    // 200 characters of width 8 on a page 600 wide give 1600 / 600, rounded up to 3 lines. An
    // empty piece still takes one line. Breaks at words are not considered, so the real count can
    // be higher.
    lines += wrap ? std::max(1.0, std::ceil(piece * _charWidth / _width)) : 1.0;
    if (at < 0) break;
    from = at + 1;
  }
  Block b;
  b.height = lines * _lineHeight;
  b.width = double(widest) * _charWidth;
  return b;
}

void BodyTextLayout::rewidth() {
  const double width = pageWidth();
  const Qt::Alignment align =
      document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask;
  const bool leftAligned = align == 0 || align == Qt::AlignLeft || align == Qt::AlignLeading;
  _width = width;
  _widest = 0;
  size_t n = 0;
  for (QTextBlock block = document()->begin(); block.isValid() && n < _blocks.size();
       block = block.next(), ++n) {
    Block& b = _blocks[n];
    // I2: a paragraph whose lines all ended where the text breaks them, fitting the new width too,
    // and written left to right from the left edge, breaks and stands there the same.
    const bool same = b.laidOut && !b.wrapped && b.width <= width && leftAligned &&
                      block.textDirection() == Qt::LeftToRight;
    // A fresh estimate also clears laidOut and wrapped, so the block is laid out again at the new
    // width when someone next looks at it.
    if (!same) b = estimate(block);
    _widest = std::max(_widest, b.width);
  }
  _topsDirty = true;
}

void BodyTextLayout::documentChanged(int, int, int) {
  // The document also calls here when only its page size or default font was set again; the
  // layouts stay when neither the width, the font nor the text changed (the text only changes
  // through invalidate's callers).
  if (estimatesCurrent()) return;
  // A new width alone (the scroll bar around the view came or went, the window was resized) keeps
  // the paragraphs that break and stand the same at it.
  const QTextDocument* doc = document();
  // These are the tests of estimatesCurrent without the width. When no block has been laid out
  // there is nothing worth keeping, and invalidate makes new estimates instead.
  if (_laidOutSinceReset && wraps() && _width > 0 && doc->defaultFont() == _font &&
      doc->characterCount() == _characters && size_t(doc->blockCount()) == _blocks.size()) {
    rewidth();
    emit documentSizeChanged(documentSize());
    emit update(QRectF(0, 0, 1e9, 1e9));
    return;
  }
  invalidate();
}

// Const because painting and measuring call it; the sizes it updates are mutable caches. It only
// marks the tops dirty, and the caller must pass on a true result so that the new document size
// gets reported.
bool BodyTextLayout::layOut(int number, const QTextBlock& block) const {
  Block& b = _blocks[size_t(number)];
  if (b.laidOut) return false;
  QTextLayout* layout = block.layout();
  QTextOption option = document()->defaultTextOption();
  const bool wrap = wraps();
  if (!wrap) option.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(option);
  // block.length() counts the paragraph separator, so one less is the length of the text itself.
  if (_formats)
    layout->setFormats(_formats(block.position(), block.length() - 1));
  else
    layout->clearFormats();
  // Keeps the shaped text after endLayout, so that repainting does not have to shape it again.
  layout->setCacheEnabled(true);
  const double width = wrap ? _width : body_text_layout_detail::kUnwrapped;
  double y = 0;
  double natural = 0;
  layout->beginLayout();
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    natural = std::max(natural, line.naturalTextWidth());
  }
  layout->endLayout();
  // Stays at the origin: draw and hitTest add the block's top themselves, so a height change
  // further up moves this block without touching its layout.
  layout->setPosition(QPointF(0, 0));
  if (y <= 0) y = _lineHeight;
  const bool changed = y != b.height;
  b.height = y;
  b.width = natural;
  // A text with one line separator has two lines of its own, so a count of 3 means that the page
  // width broke one of them. rewidth keeps only blocks without such a break.
  b.wrapped = wrap && layout->lineCount() > block.text().count(QChar::LineSeparator) + 1;
  b.laidOut = true;
  _laidOutSinceReset = true;
  // Only raised here. An estimate that was too wide stays in _widest until reset or rewidth works
  // it out again.
  _widest = std::max(_widest, natural);
  if (changed) _topsDirty = true;
  return changed;
}

void BodyTextLayout::layOutThrough(int blockNumber) const {
  bool changed = false;
  int n = 0;
  // The |= evaluates its right side each time, so every block up to the number is laid out; a
  // short-circuiting || would stop at the first change.
  for (QTextBlock b = document()->begin(); b.isValid() && n <= blockNumber; b = b.next(), ++n)
    changed |= layOut(n, b);
  if (changed) heightsChanged();
}

void BodyTextLayout::layOutTop(double height) {
  bool changed = false;
  double y = 0;
  size_t n = 0;
  for (QTextBlock b = document()->begin(); b.isValid() && n < _blocks.size() && y < height;
       b = b.next(), ++n) {
    changed |= layOut(int(n), b);
    // Adds the real height just found, so when the estimates were too tall the loop goes on to
    // further blocks until the height is filled.
    y += _blocks[n].height;
  }
  if (!changed) return;
  _topsDirty = true;
  emit documentSizeChanged(documentSize());
}

int BodyTextLayout::laidOutBlocks() const {
  return int(
      std::count_if(_blocks.begin(), _blocks.end(), [](const Block& b) { return b.laidOut; }));
}

const std::vector<double>& BodyTextLayout::tops() const {
  // Heights of 20, 40 and 20 give the tops 0, 20, 60 and the total 80. An empty document gives the
  // single entry 0, so back() is valid for it too.
  if (_topsDirty || _tops.size() != _blocks.size() + 1) {
    _tops.resize(_blocks.size() + 1);
    double y = 0;
    for (size_t i = 0; i < _blocks.size(); ++i) {
      _tops[i] = y;
      y += _blocks[i].height;
    }
    _tops[_blocks.size()] = y;
    _topsDirty = false;
  }
  assert(_tops.size() == _blocks.size() + 1);  // I1
  return _tops;
}

int BodyTextLayout::blockAt(double y) const {
  const std::vector<double>& t = tops();
  if (_blocks.empty()) return -1;
  // With the tops 0, 20, 60 and the total 80, y = 25 finds the entry 60 and steps back to block 1;
  // y = 20 also gives block 1, as an edge belongs to the lower block. The total is left out of the
  // search, and the clamp sends points above or below the text to the first or last block.
  const auto it = std::upper_bound(t.begin(), t.end() - 1, y);
  return std::clamp(int(it - t.begin()) - 1, 0, int(_blocks.size()) - 1);
}

void BodyTextLayout::heightsChanged() const {
  _topsDirty = true;
  // Many blocks can change in one pass; one queued report covers them all, since it reads the size
  // when it runs.
  if (_reportQueued) return;
  _reportQueued = true;
  // Reported after the paint or measurement that laid the blocks out: the view resizes then.
  auto* self = const_cast<BodyTextLayout*>(this);
  QMetaObject::invokeMethod(
      self,
      [self] {
        // Cleared before the signals, because a receiver may measure further blocks and needs to
        // be able to queue another report.
        self->_reportQueued = false;
        emit self->documentSizeChanged(self->documentSize());
        emit self->update(QRectF(0, 0, 1e9, 1e9));
      },
      Qt::QueuedConnection);
}

QSizeF BodyTextLayout::documentSize() const {
  const double height = tops().back();
  const double width = wraps() ? _width : std::max(_widest, std::max(0.0, _width));
  return QSizeF(width, height);
}

QRectF BodyTextLayout::frameBoundingRect(QTextFrame*) const {
  return QRectF(QPointF(0, 0), documentSize());
}

// Asking for the rectangle lays this block out, but the blocks above may still be estimates. Call
// layOutThrough first when the top has to be exact.
QRectF BodyTextLayout::blockBoundingRect(const QTextBlock& block) const {
  if (!block.isValid() || block.document() != document()) return {};
  const int n = block.blockNumber();
  if (n < 0 || size_t(n) >= _blocks.size()) return {};
  if (layOut(n, block)) heightsChanged();
  const Block& b = _blocks[size_t(n)];
  return QRectF(0, tops()[size_t(n)], wraps() ? _width : b.width, b.height);
}

int BodyTextLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
  const bool exact = accuracy == Qt::ExactHit;
  if (_blocks.empty()) return exact ? -1 : 0;
  if (point.y() < 0) return exact ? -1 : 0;
  // A fuzzy hit below the text goes to the end of the document: the character count includes the
  // last paragraph separator, so one less is the last cursor position.
  if (point.y() >= tops().back()) return exact ? -1 : document()->characterCount() - 1;
  int n = blockAt(point.y());
  QTextBlock block = document()->findBlockByNumber(n);
  if (layOut(n, block)) heightsChanged();
  // The block's own height may have changed; the point may now lie in a later block.
  while (size_t(n) + 1 < _blocks.size() && point.y() >= tops()[size_t(n) + 1]) {
    ++n;
    block = block.next();
    if (layOut(n, block)) heightsChanged();
  }
  const QTextLayout* layout = block.layout();
  const QPointF local = point - QPointF(0, tops()[size_t(n)]);
  for (int i = 0; i < layout->lineCount(); ++i) {
    const QTextLine line = layout->lineAt(i);
    // A point below the last line, or in a gap, still takes the last line on a fuzzy hit; an exact
    // hit is turned away just below.
    if (local.y() >= line.y() + line.height() && i + 1 < layout->lineCount()) continue;
    if (exact && (local.y() >= line.y() + line.height() || local.x() < line.x() ||
                  local.x() > line.x() + line.naturalTextWidth()))
      return -1;
    const int at = line.xToCursor(
        local.x(), exact ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters);
    return block.position() + at;
  }
  return exact ? -1 : block.position();
}

void BodyTextLayout::draw(QPainter* painter, const PaintContext& context) {
  if (_blocks.empty()) return;
  // Without a clip everything is drawn. A quarter of the largest double leaves room for sums with
  // the rectangle's edges.
  const QRectF clip = context.clip.isValid() ? context.clip
                                             : QRectF(0, 0, std::numeric_limits<double>::max() / 4,
                                                      std::numeric_limits<double>::max() / 4);
  painter->save();
  painter->setPen(context.palette.color(QPalette::Text));
  int n = blockAt(clip.top());
  // Only the first top is read from tops(). After that y grows by the real heights, so the blocks
  // below one that has just changed height stand right in this same paint.
  double y = tops()[size_t(n)];
  bool changed = false;
  for (QTextBlock block = document()->findBlockByNumber(n);
       block.isValid() && size_t(n) < _blocks.size() && y < clip.bottom();
       block = block.next(), ++n) {
    changed |= layOut(n, block);
    const int start = block.position();
    const int length = block.length();
    QList<QTextLayout::FormatRange> selections;
    for (const Selection& s : context.selections) {
      const int a = std::max(s.cursor.selectionStart(), start);
      // Stops before the paragraph separator. For a block at 100 of length 11, a selection from
      // 105 to 200 is cut to 105..110, which becomes start 5, length 5 within the block.
      const int b = std::min(s.cursor.selectionEnd(), start + length - 1);
      if (b <= a) continue;
      QTextLayout::FormatRange r;
      r.start = a - start;
      r.length = b - a;
      r.format = s.format;
      selections.append(r);
    }
    QTextLayout* layout = block.layout();
    layout->draw(painter, QPointF(0, y), selections, clip);
    if (context.cursorPosition >= start && context.cursorPosition < start + length)
      layout->drawCursor(painter, QPointF(0, y), context.cursorPosition - start);
    y += _blocks[size_t(n)].height;
  }
  painter->restore();
  if (changed) heightsChanged();
}

}  // namespace lw
