/*
 * Paints pieces of text side by side on one line and shortens the first that does not fit. Changes
 * of text go through setSpans, which setText calls with a single piece. The width from fullWidth
 * feeds the size hint, the decision to cut and the tooltip, so the tooltip is refreshed after a
 * change of text, size or font.
 */
#include "app/desktop/elided_spans_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace lw {

ElidedSpansLabel::ElidedSpansLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedSpansLabel::setSpans(QList<Span> spans) {
  // Setting equal spans again costs no new layout or repaint.
  if (spans == _spans) return;
  _spans = std::move(spans);
  setAccessibleName(text());
  refreshTip();
  updateGeometry();
  update();
}

void ElidedSpansLabel::setText(const QString& text, const QColor& colour) {
  if (text.isEmpty()) return setSpans({});
  setSpans({Span{text, colour, -1}});
}

QString ElidedSpansLabel::text() const {
  QString out;
  for (const Span& span : _spans) out += span.text;
  return out;
}

QFont ElidedSpansLabel::fontOf(const Span& span) const {
  QFont f = font();
  if (span.weight > 0) f.setWeight(QFont::Weight(span.weight));
  return f;
}

int ElidedSpansLabel::fullWidth() const {
  int total = 0;
  // Each piece is measured in its own font, because weight changes the width.
  for (const Span& span : _spans) total += QFontMetrics(fontOf(span)).horizontalAdvance(span.text);
  return total;
}

QSize ElidedSpansLabel::sizeHint() const {
  return {fullWidth(), fontMetrics().height()};
}

QSize ElidedSpansLabel::minimumSizeHint() const {
  // A minimum width of zero lets a layout make the label narrower than its text; without it the
  // text would not get cut.
  return {0, fontMetrics().height()};
}

void ElidedSpansLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int x = 0;
  const int available = width();
  const bool cut = fullWidth() > available;
  for (int i = 0; i < _spans.size(); ++i) {
    const Span& span = _spans[i];
    const QFont f = fontOf(span);
    const QFontMetrics metrics(f);
    QString shown = span.text;
    const int w = metrics.horizontalAdvance(shown);
    bool last = false;
    // With 100 px available and pieces of 60 and 70 px, the first is drawn whole; for the second
    // 60 + 70 > 100, so it is elided to the remaining 40 px and the loop ends.
    if (cut && x + w > available) {
      // This piece does not fit: cut it, and draw nothing after it.
      shown = metrics.elidedText(span.text, Qt::ElideRight, std::max(0, available - x));
      last = true;
    }
    painter.setFont(f);
    painter.setPen(span.colour.isValid() ? span.colour : palette().color(foregroundRole()));
    const QRect box(x, 0, available - x, height());
    painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    x += metrics.horizontalAdvance(shown);
    if (last) break;
  }
}

void ElidedSpansLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshTip();
}

void ElidedSpansLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
    refreshTip();
  }
}

void ElidedSpansLabel::refreshTip() {
  setToolTip(isElided() ? text() : QString());
}

}  // namespace lw
