/*
 * Draws a message list whose geometry is pure arithmetic: a row's top is its number times one
 * measured height, less the scroll bar's value, so no layout pass over the rows is needed.
 * Painting, hit testing, scrolling and the scroll range share that cached height; code that may
 * change it sets _rowHeight to -1 and has updateGeometries measure again. Left clicks on rows and
 * the navigation keys go out as signals, while the cursor row the keys start from lives in the
 * model and is set through setCursorIndex. A windowed model is asked for its visible rows on
 * painting.
 */
#include "app/screens/reader/message_list.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCursor>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace lw {

MessageList::MessageList(QWidget* parent)
    : QListView(parent),
      _model(new MessageRowsModel(this)),
      _delegate(new MessageRowDelegate(this)) {
  setObjectName(QStringLiteral("message-list"));
  setAccessibleName(tr("Messages"));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The geometry below counts the scroll bar in pixels.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  setItemDelegate(_delegate);
  setModel(_model);
}

// Drops the connection to the previous model first, or its removals would still reach this view.
// The range is corrected on rowsRemoved because the rows still count in rowsAboutToBeRemoved.
void MessageList::setModel(QAbstractItemModel* model) {
  disconnect(_removed);
  QListView::setModel(model);
  _rowHeight = -1;
  // The scroll range follows removals at once (insertions: rowsInserted).
  if (model) {
    _removed = connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
      if (rowCount() == 0) _rowHeight = -1;
      updateGeometries();
    });
  }
}

int MessageList::rowCount() const {
  return model() ? model()->rowCount(rootIndex()) : 0;
}

// Measures the first row on demand and lets it stand for all. An empty list answers 0 without
// caching it, so the first row to arrive is measured; otherwise the result is at least 1 and can
// be divided by.
int MessageList::rowHeight() const {
  if (_rowHeight < 0) {
    if (rowCount() == 0) return 0;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = viewport()->rect();
    const QModelIndex first = model()->index(0, modelColumn(), rootIndex());
    const QAbstractItemDelegate* delegate = itemDelegateForIndex(first);
    _rowHeight = delegate ? std::max(1, delegate->sizeHint(option, first).height()) : 1;
  }
  return _rowHeight;
}

// Clamps to existing rows: with height 20 and 5 rows, y 45 gives row 2 and y 500 gives row 4.
// Without rows it gives 0, so callers check for an empty list first.
int MessageList::rowAtContentY(qint64 y) const {
  const int h = rowHeight();
  if (h <= 0) return 0;
  return int(std::clamp<qint64>(y / h, 0, std::max(0, rowCount() - 1)));
}

QRect MessageList::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
      index.column() != modelColumn()) {
    return {};
  }
  const int h = rowHeight();
  // Computed in 64 bits, as row times height can exceed an int. Clamping to half the int range
  // leaves room for the height that QRect adds to get the bottom edge.
  const qint64 top = qint64(index.row()) * h - verticalOffset();
  return QRect(-horizontalOffset(), int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)),
               viewport()->width(), h);
}

// The inverse of visualRect: with height 20 and the bar at 1990, y 15 is content y 2005 and so row
// 100. Unlike rowAtContentY it does not clamp, so a point below the last row gives an invalid
// index.
QModelIndex MessageList::indexAt(const QPoint& point) const {
  const int h = rowHeight();
  if (h <= 0 || point.x() < 0 || point.x() >= viewport()->width()) return {};
  const qint64 y = qint64(point.y()) + verticalOffset();
  if (y < 0 || y / h >= rowCount()) return {};
  return model()->index(int(y / h), modelColumn(), rootIndex());
}

int MessageList::horizontalOffset() const {
  return horizontalScrollBar()->value();
}

int MessageList::verticalOffset() const {
  return verticalScrollBar()->value();
}

// The arithmetic has no gaps for hidden rows; one hidden through QListView would still take up its
// place.
bool MessageList::isIndexHidden(const QModelIndex&) const {
  return false;
}

void MessageList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  // A pending layout could still change the row height and the range, so it runs before anything
  // is computed from them.
  executeDelayedItemsLayout();
  const QRect rect = visualRect(index);
  if (!rect.isValid()) return;
  const QRect area = viewport()->rect();
  if (hint == EnsureVisible && area.contains(rect)) {
    viewport()->update(rect);
    return;
  }
  const bool above = hint == EnsureVisible && rect.top() < area.top();
  const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
  int value = verticalScrollBar()->value();
  if (hint == PositionAtTop || above) {
    value += rect.top();
  } else if (hint == PositionAtBottom || below) {
    // Moves just far enough to show the bottom: in a 100-pixel viewport a row spanning 110 to 129
    // needs 129 - 100 + 1 = 30. The minimum keeps the top edge in view when the row is taller than
    // the viewport.
    value += std::min(rect.top(), rect.bottom() - area.height() + 1);
  } else if (hint == PositionAtCenter) {
    value += rect.top() - (area.height() - rect.height()) / 2;
  }
  verticalScrollBar()->setValue(value);
}

void MessageList::doItemsLayout() {
  // No pass over the rows: the row height is measured again, the scroll range follows.
  _rowHeight = -1;
  QAbstractItemView::doItemsLayout();
}

void MessageList::reset() {
  QListView::reset();
  _rowHeight = -1;
  updateGeometries();
}

// Sets the largest value so that the last row ends at the viewport's bottom: 1000 rows of 20
// pixels in 500 give 19500, and a list shorter than the viewport gives 0. QListView's version is
// skipped, since it would set the range from its own layout.
void MessageList::updateGeometries() {
  QScrollBar* bar = verticalScrollBar();
  const int n = rowCount();
  const int h = rowHeight();
  if (geometry().isEmpty() || n == 0 || h <= 0) {
    bar->setRange(0, 0);
  } else {
    const int viewportHeight = viewport()->height();
    bar->setSingleStep(h);
    bar->setPageStep(viewportHeight);
    bar->setRange(0, int(std::clamp<qint64>(qint64(n) * h - viewportHeight, 0, INT_MAX)));
  }
  horizontalScrollBar()->setRange(0, 0);
  QAbstractItemView::updateGeometries();
}

void MessageList::scrollContentsBy(int dx, int dy) {
  QAbstractItemView::scrollContentsBy(dx, dy);
}

// Goes past QListView, which would schedule a layout, and extends the scroll range at once. Rows
// under another parent do not count in rowCount and change nothing.
void MessageList::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  if (parent == rootIndex()) updateGeometries();
}

void MessageList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void MessageList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
#if QT_CONFIG(accessibility)
  // As the list view tells it: the focused item by its place among the rows.
  if (QAccessible::isActive() && current.isValid() && hasFocus()) {
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
  }
#endif
  QAbstractItemView::currentChanged(current, previous);
}

// Serves the base class's own navigation, apart from keyPressEvent. Steps are clamped to the list,
// so a page of 5 up from row 3 ends at row 0; without a current index the answer is the first row.
QModelIndex MessageList::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int n = rowCount();
  if (n == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return model()->index(0, modelColumn(), rootIndex());
  const int h = rowHeight();
  const int page = h > 0 ? std::max(1, viewport()->height() / h) : 1;
  int row = current.row();
  switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
      --row;
      break;
    case MoveDown:
    case MoveNext:
      ++row;
      break;
    case MovePageUp:
      row -= page;
      break;
    case MovePageDown:
      row += page;
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = n - 1;
      break;
    case MoveLeft:
    case MoveRight:
      break;
  }
  return model()->index(std::clamp(row, 0, n - 1), modelColumn(), rootIndex());
}

void MessageList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (!selectionModel()) return;
  QItemSelection selection;
  const QRect r = rect.normalized();
  const int n = rowCount();
  // Needed because rowAtContentY clamps: without this test a rectangle below the last row would
  // select that row. The empty selection still goes to the selection model, so a command that
  // clears takes effect.
  if (n > 0 && rowHeight() > 0 && r.right() >= 0 && r.left() < viewport()->width() &&
      qint64(r.bottom()) + verticalOffset() >= 0 &&
      (qint64(r.top()) + verticalOffset()) / rowHeight() < n) {
    const int first = rowAtContentY(std::max<qint64>(0, qint64(r.top()) + verticalOffset()));
    const int last = rowAtContentY(qint64(r.bottom()) + verticalOffset());
    selection.select(model()->index(first, modelColumn(), rootIndex()),
                     model()->index(last, modelColumn(), rootIndex()));
  }
  selectionModel()->select(selection, command);
}

QRegion MessageList::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect area = viewport()->rect();
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid() || range.parent() != rootIndex()) continue;
    const QRect top = visualRect(model()->index(range.top(), modelColumn(), rootIndex()));
    const QRect bottom = visualRect(model()->index(range.bottom(), modelColumn(), rootIndex()));
    const QRect rect = QRect(top.topLeft(), bottom.bottomRight()).intersected(area);
    if (!rect.isEmpty()) region += rect;
  }
  return region;
}

QSize MessageList::viewportSizeHint() const {
  const qint64 height = qint64(rowCount()) * rowHeight();
  return QSize(QAbstractItemView::viewportSizeHint().width(),
               int(std::min<qint64>(height, INT_MAX / 2)));
}

void MessageList::keyboardSearch(const QString&) {}

bool MessageList::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
      setHover(indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()));
      break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
      setHover({});
      break;
    case QEvent::Resize: {
      const auto* resize = static_cast<QResizeEvent*>(event);
      if (resize->size().width() != resize->oldSize().width()) emit rowWidthChanged();
      break;
    }
    default:
      break;
  }
  return QListView::viewportEvent(event);
}

// Repaints the row being left and the one entered; an invalid index has an empty rectangle and
// adds no repaint. paintEvent reads _hover to set the mouse-over state.
void MessageList::setHover(const QModelIndex& index) {
  if (index == _hover) return;
  viewport()->update(visualRect(_hover));
  viewport()->update(visualRect(index));
  _hover = index;
}

void MessageList::verticalScrollbarValueChanged(int value) {
  QListView::verticalScrollbarValueChanged(value);
  // The rows moved under a resting pointer.
  const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
  if (viewport()->underMouse() && viewport()->rect().contains(pointer)) setHover(indexAt(pointer));
}

void MessageList::setCursorIndex(int index) {
  _model->setCursorIndex(index);
}

void MessageList::setFoldable(bool foldable) {
  _delegate->setFoldable(foldable);
  viewport()->update();
}

void MessageList::setRowStyle(MessageRowStyle style) {
  _delegate->setStyle(std::move(style));
  relayout();
}

void MessageList::setColumnLayout(std::optional<ColumnLayout> layout) {
  if (layout == _delegate->columnLayout()) return;
  // Has to be read before the new layout replaces the old one. Only switching between having
  // columns and having none measures the rows again; one column layout in place of another is just
  // repainted.
  const bool styleChanged = layout.has_value() != _delegate->columnLayout().has_value();
  _delegate->setColumnLayout(std::move(layout));
  if (styleChanged) {
    relayout();
  } else {
    viewport()->update();
  }
}

void MessageList::relayout() {
  // The rows' height changed: it is measured again, and the scroll range follows at once.
  _rowHeight = -1;
  updateGeometries();
  viewport()->update();
}

QString MessageList::hitTest(QPoint pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid() || index.model() != _model) return {};
  return _delegate->hitTest(*_model, index.row(), visualRect(index), pos);
}

void MessageList::revealRow(int row) {
  if (row < 0 || row >= _model->rowCount()) return;
  scrollTo(_model->index(row), QAbstractItemView::EnsureVisible);
}

// A left press on a row stays out of the base class, so focus is set by hand and the view's own
// selection and pressed handling do not run. A press on a twisty folds instead of tapping; the
// rest goes to QListView.
void MessageList::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid() || event->button() != Qt::LeftButton) {
    QListView::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const QString part = hitTest(event->position().toPoint());
  if (part.startsWith(QStringLiteral("twisty-"))) {
    emit foldToggled(index.row());
  } else {
    emit rowTapped(index.row());
  }
  event->accept();
}

void MessageList::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && event->button() == Qt::LeftButton &&
      !hitTest(event->position().toPoint()).startsWith(QStringLiteral("twisty-"))) {
    emit rowDoubleTapped(index.row());
  }
  event->accept();
}

// Not passed on, so the base class emits no clicked signal; the press has already reported the
// tap.
void MessageList::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}

void MessageList::mouseMoveEvent(QMouseEvent* event) {
  // Hover only; no rubber band, no drag selection.
  setHover(indexAt(event->position().toPoint()));
  event->accept();
  viewport()->update();
}

// A mouse request takes the row under the pointer, -1 over empty space. One from the keyboard
// takes the model's cursor row and opens at the centre of that row. Without a valid row no signal
// is sent.
void MessageList::contextMenuEvent(QContextMenuEvent* event) {
  int row = -1;
  QPoint global = event->globalPos();
  if (event->reason() == QContextMenuEvent::Mouse) {
    row = indexAt(event->pos()).row();
  } else {
    row = _model->cursorIndex();
    if (row >= 0 && row < _model->rowCount()) {
      global = viewport()->mapToGlobal(visualRect(_model->index(row)).center());
    }
  }
  if (row >= 0 && row < _model->rowCount()) emit rowMenuRequested(row, global);
  event->accept();
}

// Both ends are inclusive and count partly visible rows: height 20, bar at 30 and a viewport of
// 100 give rows 1 to 6. The pair is -1, -1 when nothing can be shown.
std::pair<int, int> MessageList::visibleRows() const {
  const int n = rowCount();
  if (n == 0 || rowHeight() <= 0) return {-1, -1};
  const qint64 top = verticalOffset();
  return {rowAtContentY(top), rowAtContentY(top + std::max(0, viewport()->height() - 1))};
}

void MessageList::paintEvent(QPaintEvent* event) {
  if (_model->windowed() && model() == _model) {
    const auto [first, last] = visibleRows();
    if (first >= 0) _model->requestRows(first, last);
  }
  const int n = rowCount();
  const int h = rowHeight();
  if (n == 0 || h <= 0) return;
  const QRect area = event->rect();
  const qint64 top = qint64(area.top()) + verticalOffset();
  const qint64 bottom = qint64(area.bottom()) + verticalOffset();
  if (bottom < 0 || top / h >= n) return;
  QPainter painter(viewport());
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // Kept as the starting point of each row, or the selected and focus flags of one row would carry
  // over to the next.
  const QStyle::State state = option.state;
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QItemSelectionModel* selections = selectionModel();
  for (int row = rowAtContentY(std::max<qint64>(0, top)), last = rowAtContentY(bottom); row <= last;
       ++row) {
    const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
    option.rect = visualRect(index);
    option.state = state;
    if (selections && selections->isSelected(index)) option.state |= QStyle::State_Selected;
    if (focus && index == current) option.state |= QStyle::State_HasFocus;
    option.state.setFlag(QStyle::State_MouseOver, index == _hover);
    if (QAbstractItemDelegate* delegate = itemDelegateForIndex(index))
      delegate->paint(&painter, option, index);
  }
}

// Repaints just the overlap with the visible rows: a change of rows 0 to 9999 while 10 to 30 are
// in view updates 10 to 30. The base version is not called, so the accessibility event is sent
// here, also for rows out of sight.
void MessageList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                              const QList<int>& roles) {
  Q_UNUSED(roles);
  if (isVisible() && topLeft.isValid() && bottomRight.isValid()) {
    const auto [first, last] = visibleRows();
    const int from = std::max(first, topLeft.row()), to = std::min(last, bottomRight.row());
    if (first >= 0 && from <= to) {
      const QRect a = visualRect(model()->index(from, modelColumn(), rootIndex()));
      const QRect b = visualRect(model()->index(to, modelColumn(), rootIndex()));
      viewport()->update(QRect(a.topLeft(), b.bottomRight()));
    }
  }
#if QT_CONFIG(accessibility)
  if (QAccessible::isActive()) {
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
    event.setFirstRow(topLeft.row());
    event.setFirstColumn(topLeft.column());
    event.setLastRow(bottomRight.row());
    event.setLastColumn(bottomRight.column());
    QAccessible::updateAccessibility(&event);
  }
#endif
}

// Works from the model's cursor, where a negative value counts as no cursor, and reports the
// target row without moving anything itself.
void MessageList::keyPressEvent(QKeyEvent* event) {
  const int n = _model->rowCount();
  if (n == 0) {
    QListView::keyPressEvent(event);
    return;
  }
  const int current = _model->cursorIndex();
  // One row less than fits, so a row stays in sight across a page: 200 pixels at height 20 give 9.
  const int pageRows = std::max(1, viewport()->height() / std::max(1, rowHeight()) - 1);
  int target = -1;
  switch (event->key()) {
    case Qt::Key_Up:
      target = current <= 0 ? 0 : current - 1;
      break;
    case Qt::Key_Down:
      target = current < 0 ? 0 : std::min(n - 1, current + 1);
      break;
    case Qt::Key_Home:
      target = 0;
      break;
    case Qt::Key_End:
      target = n - 1;
      break;
    case Qt::Key_PageUp:
      target = std::max(0, current - pageRows);
      break;
    case Qt::Key_PageDown:
      target = std::min(n - 1, std::max(0, current) + pageRows);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (current >= 0) emit rowDoubleTapped(current);
      event->accept();
      return;
    default:
      QListView::keyPressEvent(event);
      return;
  }
  event->accept();
  // At either end the target equals the cursor and no further tap is sent.
  if (target != current) emit rowTapped(target);
}

}  // namespace lw
