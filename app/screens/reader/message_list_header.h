// The message list's header, painted from the column layout (a header view can neither fit the
// columns nor put the grips on the subject's side): sorting by a label click, resizing by the
// grips with a preview while dragging, reordering by dragging a label, and the column chooser on
// a secondary click. Without a layout (card style) three labels share the width 3 : 2 : 1.
//
// Painted parts answer `hitTest(pos)` with their object name: "sort-<mode>" (the label of a
// sortable column, or of the card header), "header-<column>" (a column's cell), "grip-<column>",
// "header-ghost" and "header-drop-marker" while a column is dragged.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "backend/desktop/message_columns.h"
#include "backend/reader/message_column_layout.h"

class QMenu;

namespace lw {

class AppLocalizations;

class MessageListHeader : public QWidget {
  Q_OBJECT

 public:
  explicit MessageListHeader(const AppLocalizations& texts, QWidget* parent = nullptr);

  // The column titles in another language.
  void setTexts(const AppLocalizations& texts);
  void setColumnLayout(std::optional<ColumnLayout> layout);
  void setSpec(MessageColumnsSpec spec);
  // The group's current sort, which the bold label and the arrow show.
  void setSort(MessageSortChoice sort);
  const std::optional<ColumnLayout>& columnLayout() const { return _layout; }
  const MessageColumnsSpec& spec() const { return _spec; }

  QString hitTest(QPoint pos) const;
  // The chooser for a secondary click at `pos` (the caller shows it; it deletes itself when
  // closed). None without a layout.
  QMenu* buildChooser(QPoint pos);
  // Ends a grip or column drag without committing it (Escape, a lost grab).
  void cancelDrag();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The column set to show while a grip is dragged; none ends the preview.
  void previewRequested(std::optional<lw::MessageColumnsSpec> spec);
  void specChanged(lw::MessageColumnsSpec spec);
  void sortRequested(lw::MessageSortChoice sort);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct Cell {
    QRectF rect;
    std::optional<MessageColumn> column;
    std::optional<MessageSortMode> mode;
    QString label;
    bool right = false;
  };
  QList<Cell> cells() const;
  std::optional<ColumnGrip> gripAt(double x) const;
  void paintLabel(QPainter& p, const Cell& cell, double opacity) const;
  QString labelOf(MessageColumn column) const;
  std::optional<int> dropIndex() const;

  const AppLocalizations* _texts;
  std::optional<ColumnLayout> _layout;
  MessageColumnsSpec _spec;
  MessageSortChoice _sort;

  // A press on a label: where, and on which cell.
  std::optional<double> _pressX;
  std::optional<MessageColumn> _pressColumn;
  std::optional<MessageSortMode> _pressMode;
  // A column being dragged: the pointer's x and the grab offset.
  std::optional<MessageColumn> _dragged;
  double _pointerX = 0;
  double _grabOffset = 0;
  // A grip being dragged: the column, its side, the working width and the last x.
  std::optional<ColumnGrip> _grip;
  double _workingWidth = 0;
  double _gripLastX = 0;
  bool _gripMoved = false;
};

}  // namespace lw
