/*
 * Turns mouse and key events into drag signals and paints the divider; moving the panes is left to
 * the receiver. `_dragging` is set by a left press and cleared by release, Escape or a double
 * click, and moves count only while it is set. Positions are taken on the screen, because the
 * handle itself moves under the pointer during a drag and its local coordinates would shift with
 * it.
 */
#include "app/screens/reader/split_drag_handle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/theme/app_look.h"
#include "backend/reader/reader_pane_layout.h"

namespace lw {

SplitDragHandle::SplitDragHandle(SplitAxis axis, QWidget* parent) : QWidget(parent), _axis(axis) {
  setObjectName(axis == SplitAxis::horizontal ? QStringLiteral("split-handle-horizontal")
                                              : QStringLiteral("split-handle-vertical"));
  setCursor(axis == SplitAxis::horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
  if (axis == SplitAxis::horizontal) {
    setFixedWidth(int(kSplitHandleWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  } else {
    setFixedHeight(int(kSplitHandleHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Escape reaches the handle while it is dragged.
  setFocusPolicy(Qt::ClickFocus);
  setTheme(WendrickTheme::forKind(WendrickThemeKind::white));
}

void SplitDragHandle::setTheme(const WendrickTheme& theme) {
  const QColor line = toQColor(theme.fields().splitDivider);
  const QColor background = toQColor(theme.fields().messageBackground);
  // Equal colours cause no repaint, so setting the same theme again costs little.
  if (line == _line && background == _background) return;
  _line = line;
  _background = background;
  update();
}

QSize SplitDragHandle::sizeHint() const {
  // The 24 is only a hint for the direction in which the handle stretches.
  return _axis == SplitAxis::horizontal ? QSize(int(kSplitHandleWidth), 24)
                                        : QSize(24, int(kSplitHandleHeight));
}

void SplitDragHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), _background);
  // At a width of 12 the line starts at 12 / 2 - 1 = 5 and covers columns 5 and 6, with five free
  // on each side.
  if (_axis == SplitAxis::horizontal)
    p.fillRect(QRect(width() / 2 - 1, 0, 2, height()), _line);
  else
    p.fillRect(QRect(0, height() / 2 - 1, width(), 2), _line);
}

double SplitDragHandle::along(const QPointF& p) const {
  return _axis == SplitAxis::horizontal ? p.x() : p.y();
}

void SplitDragHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _dragging = true;
  _last = along(event->globalPosition());
  emit dragStarted();
}

void SplitDragHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging) return;
  const double now = along(event->globalPosition());
  const double delta = now - _last;
  // Each report is relative to the one before: a press at 100 and moves to 104 and 103 give 4 and
  // then -1.
  _last = now;
  // Movement purely across the axis gives zero and is not reported.
  if (delta != 0) emit dragDelta(delta);
}

void SplitDragHandle::mouseReleaseEvent(QMouseEvent* event) {
  // After Escape or a double click the button still comes up, but the drag is over by then, so no
  // dragEnded() follows the cancel.
  if (!_dragging || event->button() != Qt::LeftButton) return;
  _dragging = false;
  emit dragEnded();
}

void SplitDragHandle::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The press before the double click started a drag without movement: it ends unreported.
  if (_dragging) {
    _dragging = false;
    emit dragCancelled();
  }
  emit doubleTapped();
}

void SplitDragHandle::keyPressEvent(QKeyEvent* event) {
  // Clearing the flag makes the remaining moves of the held button count for nothing. Outside a
  // drag, Escape goes to the base class like other keys.
  if (_dragging && event->key() == Qt::Key_Escape) {
    _dragging = false;
    emit dragCancelled();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace lw
