// The list row of the spool and drafts screens: a leading icon, a title line, a second line of
// parts joined with " · ", and a trailing icon button, on the theme's alternating stripe colours.
// It is a delegate over a plain list model, so a list paints its rows without a widget per row;
// every row has the same height, taken from the text size.
//
// Input: a left click on the trailing button emits trailingPressed, elsewhere on the row tapped;
// StripedRowList adds the keyboard (Enter taps the current row, Delete asks to remove it).
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QList>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>

#include "backend/theme/wendrick_theme.h"

namespace lw {

struct StripedTwoLineRowData {
  QString title;
  // The title in the fixed font.
  bool monospaceTitle = false;
  QStringList subtitleParts;
  QIcon leadingIcon;
  QIcon trailingIcon;
  QString trailingTooltip;
  // The trailing icon in the dimmed row colour (else as the icon is drawn).
  bool tintTrailing = false;
};

// The second line of a row.
QString joinedSubtitle(const QStringList& parts);

// Rows for a list view. Display: the title; AccessibleText: title and second line;
// AccessibleDescription: the trailing button's tooltip; kRowDataRole: the whole row.
class StripedRowModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kRowDataRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;

  // Replaces every row (a reset: the list is built anew).
  void setRows(QList<StripedTwoLineRowData> rows);
  const QList<StripedTwoLineRowData>& rows() const { return _rows; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<StripedTwoLineRowData> _rows;
};

// Where the row's colours and text size come from; both are read at every paint.
struct RowLook {
  std::function<WendrickTheme()> theme;
  std::function<double()> textSize;
};

class StripedTwoLineRow : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit StripedTwoLineRow(RowLook look, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The trailing button's area within a row's rectangle.
  QRect trailingRect(const QRect& row) const;
  // The same height for every row.
  int rowHeight() const;

 signals:
  void tapped(const QModelIndex& index);
  void trailingPressed(const QModelIndex& index);

 private:
  struct Metrics;
  Metrics metrics() const;

  RowLook _look;
};

// A list of striped rows: its model, the delegate, uniform row heights, one selected row, and
// the keys of a row: Enter or Return taps it, Delete asks to remove it.
class StripedRowList : public QListView {
  Q_OBJECT

 public:
  explicit StripedRowList(RowLook look, QWidget* parent = nullptr);

  // Rebuilds the list; the first row becomes current.
  void setRows(QList<StripedTwoLineRowData> rows);
  const QList<StripedTwoLineRowData>& rows() const { return _model->rows(); }
  StripedTwoLineRow* rowDelegate() const { return _row; }
  // The trailing button of a row in viewport coordinates.
  QRect trailingButtonRect(int row) const;

 signals:
  void tapped(int row);
  void trailingPressed(int row);
  void deleteRequested(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  StripedRowModel* _model;
  StripedTwoLineRow* _row;
  QPersistentModelIndex _hovered;
};

}  // namespace lw

Q_DECLARE_METATYPE(lw::StripedTwoLineRowData)
