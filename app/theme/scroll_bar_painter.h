// Paints a scroll bar as the style under it does, pixel for pixel, without the cost a tall bar has
// on the raster engine. That engine hands a fill of more than about a hundred rows to Qt's GUI
// thread pool in slices of 64 rows; a vertical scroll bar's fills (its groove's gradient and edge
// lines, its slider) are narrow and as tall as the bar, so one paint of a 700-pixel bar woke pool
// threads some fifty times, and on a busy machine the waits cost more than the paint. Here no
// fill is that tall:
//   - the groove is painted once per size, palette and state into a pixmap that each paint
//     copies;
//   - the slider and the arrow buttons are painted over it in bands of rows, each band clipped.
// Only an opaque, non-transient vertical bar taller than one band, painted at a whole device
// pixel ratio on whole device pixels by a painter clipped to the bar (as the bar's own widget
// is), takes this way; the style paints every other bar itself.
#pragma once

#include <QPalette>
#include <QPixmap>
#include <QRgb>
#include <QSize>
#include <QStyle>
#include <vector>

class QPainter;
class QStyleOptionSlider;
class QWidget;

namespace lw {

class ScrollBarPainter {
 public:
  // Paints `bar` as `style` paints it; false when the bar is left to `style` (nothing painted).
  bool paint(const QStyle& style, const QStyleOptionSlider& bar, QPainter* painter,
             const QWidget* widget);

 private:
  // A groove as painted for one size, ratio, state and palette.
  struct Groove {
    QSize size;
    qreal ratio = 1;
    QStyle::State state;
    QStyle::SubControls active;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QPalette::ColorGroup group = QPalette::Active;
    QPalette palette;
    // The base colour of the scroll area around the bar, which styles may paint the groove in.
    QRgb areaBase = 0;
    QPixmap pixmap;
  };
  const QPixmap& groove(const QStyle& style, const QStyleOptionSlider& bar, qreal ratio,
                        const QWidget* widget);

  // Most recently used first.
  std::vector<Groove> _grooves;
};

}  // namespace lw
