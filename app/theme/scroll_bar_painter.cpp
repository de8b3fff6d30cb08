#include "app/theme/scroll_bar_painter.h"

#include <QAbstractScrollArea>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <QStyleOption>
#include <QTransform>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

namespace lw {

namespace {
namespace scroll_bar_painter_detail {

// Device rows a band may hold: the raster engine keeps a fill of fewer than 96 rows on the
// painting thread.
constexpr int kBandRows = 64;
// Grooves kept: a few scroll bars of different heights, each in a state or two.
constexpr size_t kGrooves = 8;

bool whole(qreal v) {
  return std::abs(v - std::round(v)) < 1e-9;
}

// The base colour of the scroll area the bar belongs to (its parent is the area's bar container),
// 0 for a bar of its own.
QRgb areaBaseOf(const QWidget* widget) {
  const QWidget* container = widget ? widget->parentWidget() : nullptr;
  const auto* area =
      container ? qobject_cast<const QAbstractScrollArea*>(container->parentWidget()) : nullptr;
  return area ? area->palette().color(QPalette::Base).rgba() : 0;
}

}  // namespace scroll_bar_painter_detail
}  // namespace

const QPixmap& ScrollBarPainter::groove(const QStyle& style, const QStyleOptionSlider& bar,
                                        qreal ratio, const QWidget* widget) {
  using namespace scroll_bar_painter_detail;
  const QRgb areaBase = areaBaseOf(widget);
  const auto same = [&](const Groove& g) {
    return g.size == bar.rect.size() && g.ratio == ratio && g.state == bar.state &&
           g.active == bar.activeSubControls && g.direction == bar.direction &&
           g.group == bar.palette.currentColorGroup() && g.areaBase == areaBase &&
           g.palette == bar.palette;
  };
  const auto it = std::find_if(_grooves.begin(), _grooves.end(), same);
  if (it != _grooves.end()) {
    std::rotate(_grooves.begin(), it, it + 1);
    return _grooves.front().pixmap;
  }
  Groove g;
  g.size = bar.rect.size();
  g.ratio = ratio;
  g.state = bar.state;
  g.active = bar.activeSubControls;
  g.direction = bar.direction;
  g.group = bar.palette.currentColorGroup();
  g.palette = bar.palette;
  g.areaBase = areaBase;
  g.pixmap =
      QPixmap(int(std::lround(g.size.width() * ratio)), int(std::lround(g.size.height() * ratio)));
  g.pixmap.setDevicePixelRatio(ratio);
  g.pixmap.fill(Qt::transparent);
  QStyleOptionSlider only = bar;
  only.rect = QRect(QPoint(0, 0), g.size);
  only.subControls = QStyle::SC_ScrollBarGroove;
  QPainter p(&g.pixmap);
  style.drawComplexControl(QStyle::CC_ScrollBar, &only, &p, widget);
  p.end();
  _grooves.insert(_grooves.begin(), std::move(g));
  if (_grooves.size() > kGrooves) _grooves.pop_back();
  return _grooves.front().pixmap;
}

bool ScrollBarPainter::paint(const QStyle& style, const QStyleOptionSlider& bar, QPainter* painter,
                             const QWidget* widget) {
  using namespace scroll_bar_painter_detail;
  if (!painter || !painter->device() || bar.orientation != Qt::Vertical) return false;
  const qreal ratio = painter->device()->devicePixelRatioF();
  if (ratio <= 0 || !whole(ratio) || bar.rect.height() * ratio <= kBandRows) return false;
  if (style.styleHint(QStyle::SH_ScrollBar_Transient, &bar, widget)) return false;
  // The groove copied is the groove painted only when what it is painted on does not show
  // through it.
  if (bar.palette.color(QPalette::Button).alpha() != 255 ||
      bar.palette.color(QPalette::Window).alpha() != 255)
    return false;
  // Whole device pixels: a scale by the ratio and a translation by whole pixels, nothing else.
  const QTransform t = painter->deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() != ratio || t.m22() != ratio || !whole(t.dx()) ||
      !whole(t.dy()) || painter->opacity() != 1.0 ||
      painter->compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;

  // Only what lies inside the bar's rectangle may show, as when the bar's own widget is painted:
  // a style may paint a line or two outside it, which neither the groove's pixmap nor the bands
  // keep.
  std::optional<QRect> reach;
  if (const QPaintEngine* engine = painter->paintEngine();
      engine && !engine->systemClip().isEmpty())
    reach = engine->systemClip().boundingRect();
  if (painter->hasClipping()) {
    const QRect clip = t.mapRect(painter->clipBoundingRect()).toAlignedRect();
    reach = reach ? *reach & clip : clip;
  }
  if (!reach || !t.mapRect(QRectF(bar.rect)).toAlignedRect().contains(*reach)) return false;

  if (bar.subControls & QStyle::SC_ScrollBarGroove) {
    // Copied pixel for pixel: a smooth transform would send the copy through the same row fills.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawPixmap(bar.rect.topLeft(), groove(style, bar, ratio, widget));
    painter->restore();
  }
  QStyleOptionSlider rest = bar;
  rest.subControls &= ~QStyle::SC_ScrollBarGroove;
  if (!rest.subControls) return true;
  const int band = std::max(1, int(kBandRows / ratio));
  for (int top = bar.rect.top(); top <= bar.rect.bottom(); top += band) {
    painter->save();
    painter->setClipRect(QRect(bar.rect.left(), top, bar.rect.width(), band), Qt::IntersectClip);
    style.drawComplexControl(QStyle::CC_ScrollBar, &rest, painter, widget);
    painter->restore();
  }
  return true;
}

}  // namespace lw
