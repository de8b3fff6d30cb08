/*
 * Draws the header above the message list and turns mouse input on it into requests to sort,
 * resize, reorder or choose columns. A left press starts either a grip drag, which changes a
 * width, or a label press, which becomes a column drag once the pointer has moved far enough and a
 * sort request otherwise. The spec, the sort and the layout change only through their setters;
 * user actions just emit signals carrying the wanted value. cells() is the shared geometry for
 * painting, hit testing and presses.
 */
#include "app/screens/reader/message_list_header.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "backend/l10n/app_localizations.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace {
namespace message_list_header_detail {

// Room kept beside the label of the sorted column; the triangle drawn in its middle is smaller.
constexpr double kArrowSize = 18;
constexpr double kLabelPadding = 8;

}  // namespace message_list_header_detail
}  // namespace

// Only the address is kept, here as in the constructor, so the texts must outlive the header or be
// replaced before they go.
void MessageListHeader::setTexts(const AppLocalizations& texts) {
  _texts = &texts;
  setAccessibleName(texts.fieldSubject());
  updateGeometry();
  update();
}

MessageListHeader::MessageListHeader(const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _texts(&texts) {
  setObjectName(QStringLiteral("message-list-header"));
  setAccessibleName(texts.fieldSubject());
  // Moves must arrive without a pressed button too, or the resize cursor would not appear over a
  // grip.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MessageListHeader::sizeHint() const {
  return QSize(400, int(kListHeaderHeight));
}
QSize MessageListHeader::minimumSizeHint() const {
  return QSize(0, int(kListHeaderHeight));
}

// A grip drag goes on across a new layout, since _grip is a copy and not a reference into the old
// one.
void MessageListHeader::setColumnLayout(std::optional<ColumnLayout> layout) {
  _layout = std::move(layout);
  // A rebuild that no longer lays out the dragged column drops the drag.
  if (_dragged && (!_layout || !_layout->has(*_dragged))) {
    _dragged.reset();
    _pressX.reset();
    unsetCursor();
  }
  update();
}

void MessageListHeader::setSpec(MessageColumnsSpec spec) {
  _spec = std::move(spec);
  update();
}

void MessageListHeader::setSort(MessageSortChoice sort) {
  _sort = sort;
  update();
}

QString MessageListHeader::labelOf(MessageColumn column) const {
  switch (column) {
    case MessageColumn::subject:
      return _texts->fieldSubject();
    case MessageColumn::from:
      return _texts->fieldFrom();
    case MessageColumn::to:
      return _texts->fieldTo();
    case MessageColumn::date:
      return _texts->fieldDate();
    case MessageColumn::score:
      return _texts->fieldScore();
  }
  return {};
}

// Without a layout there are three fixed cells in the ratio 3:2:1, so a width of 600 gives 300,
// 200 and 100. They carry no column, only a sort mode, and so can be clicked but not dragged. With
// a layout the cells start after the marks column, as the cells of the rows do.
QList<MessageListHeader::Cell> MessageListHeader::cells() const {
  QList<Cell> out;
  const double h = height();
  if (!_layout) {
    const double unit = width() / 6.0;
    out.append({QRectF(0, 0, 3 * unit, h), std::nullopt, MessageSortMode::subject,
                _texts->fieldSubject(), false});
    out.append({QRectF(3 * unit, 0, 2 * unit, h), std::nullopt, MessageSortMode::from,
                _texts->fieldFrom(), false});
    out.append({QRectF(5 * unit, 0, unit, h), std::nullopt, MessageSortMode::date,
                _texts->fieldDate(), true});
    return out;
  }
  double left = kMarksColumnWidth;
  for (int i = 0; i < _layout->columns.size(); ++i) {
    const MessageColumn c = _layout->columns[i];
    out.append({QRectF(left, 0, _layout->widths[i], h), c, columnSortMode(c), labelOf(c),
                columnRightAligned(c)});
    left += _layout->widths[i];
  }
  return out;
}

// A grip reaches half of kColumnGripWidth to either side of its line; where two overlap, the first
// in the list wins.
std::optional<ColumnGrip> MessageListHeader::gripAt(double x) const {
  if (!_layout) return std::nullopt;
  for (const ColumnGrip& g : columnGrips(*_layout)) {
    if (std::abs(x - g.centre) <= kColumnGripWidth / 2) return g;
  }
  return std::nullopt;
}

// Empty also when columnsAfterDrop yields no order for this place; then no marker is painted, and
// a release there emits nothing.
std::optional<int> MessageListHeader::dropIndex() const {
  if (!_dragged || !_layout) return std::nullopt;
  const int d = columnDropIndex(*_layout, _pointerX);
  if (!columnsAfterDrop(*_layout, *_dragged, d)) return std::nullopt;
  return d;
}

// Asks in the reverse order of painting, so the topmost part answers: drop marker, ghost, grip,
// cell. Grips come before cells because they overlap the cell edges.
QString MessageListHeader::hitTest(QPoint pos) const {
  const double x = pos.x();
  if (_dragged && _layout) {
    // The marker is painted over the ghost.
    if (const std::optional<int> d = dropIndex()) {
      if (std::abs(x - columnBoundary(*_layout, *d)) <= 1) {
        return QStringLiteral("header-drop-marker");
      }
    }
    const double w = _layout->widthOf(*_dragged);
    const double gx = _pointerX - _grabOffset;
    if (x >= gx && x < gx + w) return QStringLiteral("header-ghost");
  }
  if (const std::optional<ColumnGrip> g = gripAt(x)) {
    return QStringLiteral("grip-") + enumName(g->column);
  }
  for (const Cell& cell : cells()) {
    if (!cell.rect.contains(QPointF(pos))) continue;
    if (cell.column) return QStringLiteral("header-") + enumName(*cell.column);
    if (cell.mode) return QStringLiteral("sort-") + enumName(*cell.mode);
  }
  return {};
}

// The arrow's room is set aside before the label is cut. For a right-aligned sorted cell from 0 to
// 100, the inner part runs from 8 to 92; a text 30 wide starts at 44 and ends at 74, and the arrow
// is centred at 83.
void MessageListHeader::paintLabel(QPainter& p, const Cell& cell, double opacity) const {
  const bool current = cell.mode && *cell.mode == _sort.mode;
  QFont f = font();
  f.setWeight(current ? QFont::Bold : QFont::Normal);
  const QFontMetricsF fm(f);
  const double arrow = current ? message_list_header_detail::kArrowSize : 0;
  const QRectF inner = cell.rect.adjusted(message_list_header_detail::kLabelPadding, 0,
                                          -message_list_header_detail::kLabelPadding, 0);
  const QString text =
      fm.elidedText(cell.label, Qt::ElideRight, std::max(0.0, inner.width() - arrow));
  const double tw = fm.horizontalAdvance(text);
  const double start = cell.right ? inner.right() - tw - arrow : inner.left();
  p.setOpacity(opacity);
  p.setFont(f);
  p.setPen(palette().color(QPalette::ButtonText));
  // One pixel wider than measured, so that rounding does not clip the last letter.
  p.drawText(QRectF(start, 0, tw + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
  if (current) {
    const QPointF c(start + tw + arrow / 2, height() / 2.0);
    QPainterPath tri;
    if (_sort.descending) {
      tri.moveTo(c.x() - 4, c.y() - 2);
      tri.lineTo(c.x() + 4, c.y() - 2);
      tri.lineTo(c.x(), c.y() + 3);
    } else {
      tri.moveTo(c.x() - 4, c.y() + 2);
      tri.lineTo(c.x() + 4, c.y() + 2);
      tri.lineTo(c.x(), c.y() - 3);
    }
    tri.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(tri, palette().color(QPalette::ButtonText));
  }
  // Back to opaque, since the same painter goes on to the other cells, the grip lines and the
  // ghost.
  p.setOpacity(1);
}

void MessageListHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Button));
  for (const Cell& cell : cells()) {
    // The first test matters: without a layout the cells have no column, and an empty _dragged
    // would compare equal to it and fade all the labels.
    paintLabel(p, cell, cell.column && _dragged == cell.column ? 0.4 : 1);
  }
  if (_layout) {
    p.setPen(palette().color(QPalette::Mid));
    for (const ColumnGrip& g : columnGrips(*_layout)) {
      p.drawLine(QPointF(g.centre, 5), QPointF(g.centre, height() - 5));
    }
  }
  // The ghost comes after the cells and grip lines, and the marker after the ghost, so that the
  // drop place stays visible under the dragged column.
  if (_dragged && _layout) {
    const double w = _layout->widthOf(*_dragged);
    const QRectF ghost(_pointerX - _grabOffset, 0, w, height());
    p.fillRect(ghost, palette().color(QPalette::Midlight));
    p.setPen(palette().color(QPalette::Shadow));
    p.drawRect(ghost.adjusted(0, 0, -1, -1));
    paintLabel(p,
               {ghost, _dragged, columnSortMode(*_dragged), labelOf(*_dragged),
                columnRightAligned(*_dragged)},
               1);
    if (const std::optional<int> d = dropIndex()) {
      p.fillRect(QRectF(columnBoundary(*_layout, *d) - 1, 0, 2, height()),
                 palette().color(QPalette::Highlight));
    }
  }
}

void MessageListHeader::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const double x = event->position().x();
  // Grips are tried before labels, so pressing a column's edge never sorts. The starting width is
  // the one the spec gives, not the one currently laid out.
  if (const std::optional<ColumnGrip> g = gripAt(x)) {
    _grip = g;
    _workingWidth = specifiedColumnWidth(_spec, g->column);
    _gripLastX = x;
    _gripMoved = false;
    event->accept();
    return;
  }
  // Set even when no cell is hit, as over the marks column; the column and mode then stay empty
  // and the release does nothing.
  _pressX = x;
  _pressColumn.reset();
  _pressMode.reset();
  for (const Cell& cell : cells()) {
    if (cell.rect.contains(event->position())) {
      _pressColumn = cell.column;
      _pressMode = cell.mode;
    }
  }
  event->accept();
}

void MessageListHeader::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  if (_grip) {
    // Each move adds only its own step to the working width. _spec stays as it was, so every
    // preview is the unchanged spec with one new width.
    _workingWidth = draggedColumnWidth(_workingWidth, _grip->direction, x - _gripLastX);
    _gripLastX = x;
    _gripMoved = true;
    emit previewRequested(_spec.withWidth(_grip->column, _workingWidth));
    return;
  }
  if (_dragged) {
    _pointerX = x;
    update();
    return;
  }
  // The column must still be in the layout, which can have been replaced since the press.
  if (_pressX && _pressColumn && _layout && std::abs(x - *_pressX) > kColumnDragThreshold &&
      _layout->has(*_pressColumn)) {
    _dragged = _pressColumn;
    _pointerX = x;
    // Measured from the press, not from the current position, so the ghost stays held at the point
    // that was grabbed: a press at 130 on a column starting at 100 gives 30, and with the pointer
    // at 150 the ghost starts at 120.
    _grabOffset = *_pressX - columnBoundary(*_layout, _layout->indexOf(*_pressColumn));
    setCursor(Qt::ClosedHandCursor);
    update();
    return;
  }
  // While a label is pressed the cursor stays as it is, even when the pointer crosses a grip.
  if (!_pressX) {
    if (gripAt(x)) {
      setCursor(Qt::SplitHCursor);
    } else {
      unsetCursor();
    }
  }
}

void MessageListHeader::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (_grip) {
    // Copied and reset before the signal, so that a slot calling back into the header finds the
    // drag finished. A grip that was pressed but not moved emits nothing.
    const ColumnGrip g = *_grip;
    const bool moved = _gripMoved;
    _grip.reset();
    if (moved) emit specChanged(_spec.withWidth(g.column, _workingWidth));
    return;
  }
  if (_dragged) {
    const MessageColumn column = *_dragged;
    const std::optional<QList<MessageColumn>> order =
        columnsAfterDrop(*_layout, column, columnDropIndex(*_layout, _pointerX));
    _dragged.reset();
    _pressX.reset();
    unsetCursor();
    update();
    if (order) emit specChanged(_spec.reorder(*order));
    return;
  }
  const bool wasPress = _pressX.has_value();
  const std::optional<MessageSortMode> mode = _pressMode;
  _pressX.reset();
  // The cell that was pressed decides, not the one under the pointer at the release.
  if (wasPress && mode) emit sortRequested(sortAfterHeaderClick(_sort, *mode));
}

// On a grip this clears the column's own width. The grip is reset so that the release still to
// come does not count as the end of a resize.
void MessageListHeader::mouseDoubleClickEvent(QMouseEvent* event) {
  if (const std::optional<ColumnGrip> g = gripAt(event->position().x())) {
    _grip.reset();
    emit specChanged(_spec.withWidth(g->column, std::nullopt));
    event->accept();
    return;
  }
  // A second click on a label counts as a click of its own.
  mousePressEvent(event);
}

// Only a resize has sent previews, so only that case takes them back with an empty one. Clearing
// _pressX keeps the later release from sorting.
void MessageListHeader::cancelDrag() {
  if (_grip) {
    _grip.reset();
    emit previewRequested(std::nullopt);
  }
  _dragged.reset();
  _pressX.reset();
  unsetCursor();
  update();
}

// Escape is taken only during a drag; otherwise it goes on to the base class like other keys.
void MessageListHeader::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && (_grip || _dragged)) {
    cancelDrag();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MessageListHeader::leaveEvent(QEvent* event) {
  // During a drag the pointer may leave the header, and the drag cursor has to stay.
  if (!_grip && !_dragged) unsetCursor();
  QWidget::leaveEvent(event);
}

// Returns null without a layout. The menu deletes itself when closed, and goes with the header as
// its child, so a caller must not keep the pointer beyond that.
QMenu* MessageListHeader::buildChooser(QPoint pos) {
  if (!_layout) return nullptr;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("column-chooser"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const ColumnLayout layout = *_layout;
  QPointer<MessageListHeader> self(this);
  for (const ColumnChooserItem& item : columnChooserItems(layout, _spec, pos.x())) {
    if (item.kind == ColumnChooserItem::divider) {
      menu->addSeparator();
      continue;
    }
    QString text;
    switch (item.kind) {
      case ColumnChooserItem::moveLeft:
        text = _texts->columnMoveLeft(labelOf(*item.column));
        break;
      case ColumnChooserItem::moveRight:
        text = _texts->columnMoveRight(labelOf(*item.column));
        break;
      case ColumnChooserItem::toggle:
        text = labelOf(*item.column);
        break;
      case ColumnChooserItem::reset:
        text = _texts->columnsReset();
        break;
      case ColumnChooserItem::divider:
        break;
    }
    QAction* action = menu->addAction(text);
    action->setObjectName(item.key);
    if (item.kind == ColumnChooserItem::toggle) {
      action->setCheckable(true);
      action->setChecked(item.checked);
    }
    // The item is captured by value, since the list it comes from is gone when the action fires.
    // The spec and layout are read at that moment, not as they were when the menu opened, so a
    // toggle inverts the visibility current then.
    connect(action, &QAction::triggered, this, [self, item] {
      if (!self) return;
      switch (item.kind) {
        case ColumnChooserItem::toggle:
          emit self->specChanged(
              self->_spec.withVisible(*item.column, !self->_spec.shows(*item.column)));
          break;
        case ColumnChooserItem::reset:
          emit self->specChanged(MessageColumnsSpec());
          break;
        case ColumnChooserItem::moveLeft:
        case ColumnChooserItem::moveRight:
          if (!self->_layout) return;
          if (const auto order = columnsAfterMove(*self->_layout, *item.column,
                                                  item.kind == ColumnChooserItem::moveLeft)) {
            emit self->specChanged(self->_spec.reorder(*order));
          }
          break;
        case ColumnChooserItem::divider:
          break;
      }
    });
  }
  return menu;
}

void MessageListHeader::contextMenuEvent(QContextMenuEvent* event) {
  // popup returns at once, which is why the menu has to clean up after itself. The event is
  // accepted even without a menu, so it does not pass to the parent.
  if (QMenu* menu = buildChooser(event->pos())) menu->popup(event->globalPos());
  event->accept();
}

}  // namespace lw
