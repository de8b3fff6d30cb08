/*
 * The code computes a centred dialog rectangle that shrinks with its area.
 */
#include "backend/desktop/desktop_dialog_geometry.h"

namespace lw {

QSize desktopDialogExtent(DesktopDialogSize size) {
  return size == DesktopDialogSize::form ? QSize(720, 720) : QSize(960, 720);
}

QRect desktopDialogRect(QSize area, DesktopDialogSize size) {
  const QRect inner = QRect(QPoint(0, 0), area)
                          .marginsRemoved(QMargins(desktopDialogMargin, desktopDialogMargin,
                                                   desktopDialogMargin, desktopDialogMargin));
  // An area of 1200 × 900 leaves 1152 × 852, so a wide dialog sits at (120, 90) in full size. An
  // area narrower than both margins gives width 0, not a negative one.
  const QSize extent = desktopDialogExtent(size).boundedTo(inner.size().expandedTo(QSize(0, 0)));
  return QRect(QPoint(inner.left() + (inner.width() - extent.width()) / 2,
                      inner.top() + (inner.height() - extent.height()) / 2),
               extent);
}

}  // namespace lw
