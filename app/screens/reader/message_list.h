// The message list of a group: one QListView with uniform item sizes over a flat model of the
// reader's rows (MessageRowsModel, message_list_model.h), painted by MessageRowDelegate
// (message_list_delegate.h). The cursor and the marks are model roles (the view's own selection is off);
// rows are painted by one delegate in the card style (two lines) or, with a column layout, in the
// column style. Only the visible rows are painted; the height of row 0 fixes every row's.
//
// Painted parts answer `hitTest(pos)` with their object name: "twisty-folded", "twisty-open",
// "mark-unread", "mark-starred", "cell-<column>"; an empty text elsewhere.
#pragma once

#include <QHash>
#include <QList>
#include <QListView>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QSet>
#include <optional>
#include <utility>

#include "app/screens/reader/message_list_delegate.h"
#include "app/screens/reader/message_list_model.h"
#include "backend/reader/message_column_layout.h"
#include "backend/reader/reader_rows.h"

namespace lw {

// The list view of the rows. Every row has the height of row 0, so its geometry is arithmetic:
// row k lies k row heights below the top, and the vertical scroll bar counts pixels. Nothing
// here walks the rows: a layout, a paint, a hit and a scroll cost what the screen holds, however
// long the list (QListView's own layout keeps a position for every row and builds it again on
// every insertion or removal). It stays a QListView, so that the accessibility interface is the
// list with list items that screen readers know. Hidden rows are not supported.
class MessageList : public QListView {
  Q_OBJECT

 public:
  explicit MessageList(QWidget* parent = nullptr);

  MessageRowsModel* rowsModel() const { return _model; }
  MessageRowDelegate* rowDelegate() const { return _delegate; }

  void setRows(QList<ReaderRow> rows) { _model->setRows(std::move(rows)); }
  // Windowed (see MessageRowsModel): the whole list as key rows, summaries read in view.
  void setKeys(QList<ThreadRow<qint64>> keys) { _model->setKeys(std::move(keys)); }
  void setFirstRows(const QList<ReaderRow>& rows) { _model->setFirstRows(rows); }
  // The visible rows, first and last (-1, -1 without rows).
  std::pair<int, int> visibleRows() const;
  void setCursorIndex(int index);
  void setMarkedIds(QSet<qint64> ids) { _model->setMarkedIds(std::move(ids)); }
  void setFolds(QHash<qint64, FoldInfo> folds) { _model->setFolds(std::move(folds)); }
  void setFoldable(bool foldable);
  void setRowStyle(MessageRowStyle style);
  // A layout draws column rows, none card rows.
  void setColumnLayout(std::optional<ColumnLayout> layout);

  // The object name of the painted part at a viewport position.
  QString hitTest(QPoint pos) const;
  // Scrolls so that the row is visible, computing the offset from the uniform row height.
  void revealRow(int row);
  // Runs a layout still pending (another row height), so that the scroll range is that of the
  // rows shown now. The range follows insertions and removals at once.
  void settleLayout() { executeDelayedItemsLayout(); }
  // The height of every row (that of row 0 as the delegate measures it), 0 without rows.
  int rowHeight() const;

  // Also given a model of the same rows by tests that count what the view asks of it.
  void setModel(QAbstractItemModel* model) override;
  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void doItemsLayout() override;
  void reset() override;
  // Typing does not search the rows: the pane's keys act on its cursor.
  void keyboardSearch(const QString& search) override;

 signals:
  void rowTapped(int row);
  void rowDoubleTapped(int row);
  void rowMenuRequested(int row, QPoint globalPos);
  void foldToggled(int row);
  // The rows' width changed (the window, or the scroll bar shown or hidden).
  void rowWidthChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  // Paints the rows in the dirty area; windowed, it first asks the model for their summaries.
  void paintEvent(QPaintEvent* event) override;
  // A changed row repaints only that row, and a changed range only its part on screen: the rows'
  // height never changes with their data.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = {}) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void verticalScrollbarValueChanged(int value) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  QSize viewportSizeHint() const override;

 private:
  void relayout();
  int rowCount() const;
  // The row at a content y (viewport y plus the offset), clamped to the rows.
  int rowAtContentY(qint64 y) const;
  // Moves the hover tint to the row (none: no row), repainting the rows it leaves and enters.
  void setHover(const QModelIndex& index);

  MessageRowsModel* _model;
  MessageRowDelegate* _delegate;
  // Measured on first use after a layout, a reset or a style change; -1 until then.
  mutable int _rowHeight = -1;
  // The row under the pointer: after a move of the pointer or of the rows under it.
  QPersistentModelIndex _hover;
  QMetaObject::Connection _removed;
};

}  // namespace lw
