/*
 * Breaks items into rows by width, with one routine for measuring and placing: heightForWidth and
 * setGeometry both run arrange, so the height reported matches the rows laid out. The layout owns
 * its items from addItem until takeAt hands one back. sizeHint asks for everything in a single
 * row, minimumSize only for the largest item, so the width may shrink and the rows wrap.
 */
#include "app/widgets/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace lw {

FlowLayout::FlowLayout(QWidget* parent, int spacing, int rowSpacing)
    : QLayout(parent), _spacing(spacing), _rowSpacing(rowSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  _items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < _items.size() ? _items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (const QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (width > 0 ? _spacing : 0);
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  // Rows of (item, size); a row is placed once it is complete, centred on its tallest item.
  QList<std::pair<QLayoutItem*, QSize>> row;
  int y = area.y();
  int rowWidth = 0;
  int rowHeight = 0;
  bool anyRow = false;
  const auto place = [&] {
    if (row.isEmpty()) return;
    if (anyRow) y += _rowSpacing;
    if (apply) {
      int x = area.x();
      for (const auto& [item, size] : row) {
        item->setGeometry(QRect(QPoint(x, y + (rowHeight - size.height()) / 2), size));
        x += size.width() + _spacing;
      }
    }
    y += rowHeight;
    anyRow = true;
    row.clear();
    rowWidth = 0;
    rowHeight = 0;
  };
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    QSize size = item->sizeHint().boundedTo(QSize(std::max(1, area.width()), QWIDGETSIZE_MAX));
    const int needed = rowWidth + (row.isEmpty() ? 0 : _spacing) + size.width();
    // With width 100, spacing 8 and items 40, 40 and 30 wide, the second needs 88 and fits; the
    // third needs 126, so the row is placed. That empties the row, which is why the next line
    // tests it again: the third item starts at 30, without spacing.
    if (!row.isEmpty() && needed > area.width()) place();
    rowWidth += (row.isEmpty() ? 0 : _spacing) + size.width();
    rowHeight = std::max(rowHeight, size.height());
    row.append({item, size});
  }
  // No later item pushes the last row out, so it is placed here.
  place();
  const QMargins m = contentsMargins();
  // Without a visible item the height is 0, margins included.
  return anyRow ? y - area.y() + m.top() + m.bottom() : 0;
}

}  // namespace lw
