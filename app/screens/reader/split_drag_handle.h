// The divider between the reader's list and its content: 12 pixels wide between side-by-side
// panes (the horizontal axis) or 24 high between stacked ones, a centred line 2 pixels thick in
// the theme's divider colour on the message background, the resize cursor of its axis. It
// follows drags along its axis only; Escape during a drag cancels it.
#pragma once

#include <QPointF>
#include <QWidget>

#include "backend/reader/reader_layout.h"
#include "backend/theme/wendrick_theme.h"

namespace lw {

class SplitDragHandle : public QWidget {
  Q_OBJECT

 public:
  explicit SplitDragHandle(SplitAxis axis, QWidget* parent = nullptr);

  SplitAxis axis() const { return _axis; }
  void setTheme(const WendrickTheme& theme);
  bool dragging() const { return _dragging; }

  QSize sizeHint() const override;

 signals:
  void dragStarted();
  // The pointer's movement along the axis since the last report.
  void dragDelta(double delta);
  void dragEnded();
  void dragCancelled();
  void doubleTapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  double along(const QPointF& p) const;

  SplitAxis _axis;
  QColor _line;
  QColor _background;
  bool _dragging = false;
  double _last = 0;
};

}  // namespace lw
