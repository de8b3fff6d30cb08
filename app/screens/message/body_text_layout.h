// The layout of a body text document that lays out only the paragraphs someone looks at: the ones
// painted, hit-tested or measured. Every other paragraph counts with an estimate (its characters
// times the font's average width, wrapped to the page width, in whole lines; a line separator
// U+2028 starts a new line), so opening a body of a megabyte lays out one screen of it, not all
// of it. A paragraph's real height replaces its
// estimate once it is laid out; the document's size is reported again after the paint (or
// measurement) that changed it.
//
// The character formats come from a function of the paragraph (the formats of the styled runs it
// covers), set on the paragraph's QTextLayout when it is laid out, so the document itself holds
// plain text (and the link anchors the browser needs for its link navigation).
//
// Paragraphs are the document's blocks; positions are document positions. Only a document of
// blocks in its root frame is laid out (no tables, frames or images).
//
// Invariants:
//   I1. _tops (when not dirty) holds the running sum of the block heights, one entry more than
//       there are blocks; the last entry is the document height.
//   I2. A block whose laidOut flag is set has its QTextLayout laid out at the current width, or
//       at an earlier one where its lines broke and stood as they do at the current width (no
//       line wrapped, all fit, left to right from the left edge).
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QList>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>
#include <vector>

namespace lw {

class BodyTextLayout : public QAbstractTextDocumentLayout {
  Q_OBJECT

 public:
  // The formats of the text [position, position + length) of one block, positions relative to
  // the block.
  using Formats = std::function<QList<QTextLayout::FormatRange>(int position, int length)>;

  explicit BodyTextLayout(QTextDocument* document);

  // Wrapping at the page width, or each paragraph on its own lines (line breaks only where the
  // text has them).
  void setWrap(bool wrap);
  void setFormats(Formats formats);
  // Forgets every layout and estimate (new text or formats).
  void invalidate();
  // Lays out every block up to and including the one numbered `blockNumber`, so that its position
  // is exact.
  void layOutThrough(int blockNumber) const;
  // Lays out the blocks from the first down to `height` (what a view shows first), so that its
  // height is exact before the first paint, and reports the new size at once. Not for a paint.
  void layOutTop(double height);
  // How many blocks are laid out.
  int laidOutBlocks() const;

  void draw(QPainter* painter, const PaintContext& context) override;
  int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
  int pageCount() const override { return 1; }
  QSizeF documentSize() const override;
  QRectF frameBoundingRect(QTextFrame* frame) const override;
  QRectF blockBoundingRect(const QTextBlock& block) const override;

 protected:
  void documentChanged(int from, int charsRemoved, int charsAdded) override;

 private:
  struct Block {
    double height = 0;
    double width = 0;
    bool laidOut = false;
    // Laid out, a line of it was broken at the width (not only where the text breaks it).
    bool wrapped = false;
  };
  void reset();
  // The block's estimated size at the page width.
  Block estimate(const QTextBlock& block) const;
  // The page width changed, nothing else: the blocks that lay out the same keep their layout.
  void rewidth();
  // The estimates were made for the document's width, font and text as they are.
  bool estimatesCurrent() const;
  double pageWidth() const;
  bool wraps() const;
  // Lays the block out when it is not; true when its height changed.
  bool layOut(int number, const QTextBlock& block) const;
  const std::vector<double>& tops() const;
  int blockAt(double y) const;
  void heightsChanged() const;

  bool _wrap = true;
  Formats _formats;
  mutable std::vector<Block> _blocks;
  mutable std::vector<double> _tops;
  mutable bool _topsDirty = true;
  mutable double _widest = 0;
  mutable bool _reportQueued = false;
  mutable bool _laidOutSinceReset = false;
  // What the estimates were made for.
  double _width = -1;
  QFont _font;
  int _characters = -1;
  double _lineHeight = 0;
  double _charWidth = 0;
};

}  // namespace lw
