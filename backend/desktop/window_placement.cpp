/*
 * Places a frame by centring it first and fitting it afterwards, so the area's edges win over the
 * centring.
 */
#include "backend/desktop/window_placement.h"

#include <algorithm>

namespace lw {

QRect centredFrame(QSize size, std::optional<QRect> parentFrame, QRect available) {
  QRect frame(QPoint(0, 0), size);
  frame.moveCenter((parentFrame ? *parentFrame : available).center());
  return fittedFrame(frame, available);
}

QRect fittedFrame(QRect frame, QRect available) {
  const int width = std::min(frame.width(), available.width());
  const int height = std::min(frame.height(), available.height());
  // QRect's right is left + width - 1, hence the + 1; shrinking first keeps clamp's upper bound
  // from falling below its lower.
  const int left = std::clamp(frame.left(), available.left(), available.right() + 1 - width);
  const int top = std::clamp(frame.top(), available.top(), available.bottom() + 1 - height);
  return QRect(left, top, width, height);
}

}  // namespace lw
