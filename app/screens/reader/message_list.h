// The message list of a group: one QListView with uniform item sizes over a flat model of the
// reader's rows. The cursor and the marks are model roles (the view's own selection is off);
// rows are painted by one delegate in the card style (two lines) or, with a column layout, in the
// column style. Only the visible rows are painted; the height of row 0 fixes every row's.
//
// Painted parts answer `hitTest(pos)` with their object name: "twisty-folded", "twisty-open",
// "mark-unread", "mark-starred", "cell-<column>"; an empty text elsewhere.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

#include "backend/reader/message_column_layout.h"
#include "backend/reader/reader_rows.h"
#include "backend/reader/reader_types.h"
#include "backend/theme/wendrick_theme.h"

namespace lw {

// What every row is painted with.
struct MessageRowStyle {
  WendrickTheme theme = WendrickTheme::forKind(WendrickThemeKind::white);
  double textSize = 18;
  ListLook look = ListLook::desktop;
  // Scores are shown and colour the rows only while scoring is enabled.
  bool scoringEnabled = true;
  // The colour scheme's primary colour, which the desktop tints are made of.
  Argb primary = 0xFF3367D6;
  // The shell density's vertical padding of a column row.
  double rowPadding = 3;
  // The date text of a row (the date settings' message form); ISO date and time without one.
  std::function<QString(const QDateTime&)> dateText;
};

// The rows with the cursor, the marks and the fold state.
class MessageRowsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kIdRole = Qt::UserRole + 1;
  static constexpr int kDepthRole = Qt::UserRole + 2;
  // The row is the cursor or marked.
  static constexpr int kSelectedRole = Qt::UserRole + 3;
  static constexpr int kCursorRole = Qt::UserRole + 4;
  static constexpr int kMarkedRole = Qt::UserRole + 5;
  // -1 without a fold, 0 open, 1 folded.
  static constexpr int kFoldRole = Qt::UserRole + 6;
  static constexpr int kUnreadRole = Qt::UserRole + 7;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The same ids in the same places report dataChanged for the rows that differ; another list
  // of ids is applied as removals, insertions and dataChanged around the longest common run at
  // either end.
  void setRows(QList<ReaderRow> rows);
  void setCursorIndex(int index);
  void setMarkedIds(QSet<qint64> ids);
  void setFolds(QHash<qint64, FoldInfo> folds);

  const QList<ReaderRow>& rows() const { return _rows; }
  const ReaderRow& rowAt(int i) const { return _rows[i]; }
  int cursorIndex() const { return _cursor; }
  const QSet<qint64>& markedIds() const { return _marked; }
  bool selectedAt(int i) const { return i == _cursor || _marked.contains(_rows[i].item.id()); }
  // The column style's cursor mark: the cursor row while marks exist.
  bool cursorMarkAt(int i) const { return !_marked.isEmpty() && i == _cursor; }
  const FoldInfo* foldAt(int i) const;
  // The row of a message id, or -1.
  int rowOfId(qint64 id) const;

 private:
  void changed(int row);

  QList<ReaderRow> _rows;
  int _cursor = -1;
  QSet<qint64> _marked;
  QHash<qint64, FoldInfo> _folds;
};

// The rows' painter and its geometry (shared with hit testing).
class MessageRowDelegate : public QStyledItemDelegate {
 public:
  explicit MessageRowDelegate(QObject* parent = nullptr);

  void setStyle(MessageRowStyle style);
  const MessageRowStyle& style() const { return _style; }
  void setColumnLayout(std::optional<ColumnLayout> layout) { _layout = std::move(layout); }
  const std::optional<ColumnLayout>& columnLayout() const { return _layout; }
  void setFoldable(bool foldable) { _foldable = foldable; }
  bool foldable() const { return _foldable; }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // The key of the part at `pos` of a row painted in `rect`.
  QString hitTest(const MessageRowsModel& model, int row, const QRect& rect, QPoint pos) const;

  // The shown score (0 while scoring is off).
  qint64 shownScore(const MessageSummary& m) const;
  // The card row's thread indent for a row in a rect `width` wide.
  double cardIndent(const ReaderRow& row, double width) const;
  QString dateOf(const MessageSummary& m) const;
  // "[score] " before the subject: a shown score other than 0, and in the column style only
  // without a score column.
  QString scorePrefix(const MessageSummary& m) const;
  // The "  +n" suffix of a folded thread: dimmed in the row colour, or bold in the positive-score
  // colour when a hidden row is unread.
  struct FoldSuffix {
    QString text;
    bool bold = false;
    QColor color;
  };
  std::optional<FoldSuffix> foldSuffix(const FoldInfo* fold, const QColor& rowColor) const;
  // The row colour (selection counts only in the classic look).
  QColor foreground(const MessageSummary& m, bool selected) const;

 private:
  void paintCard(QPainter* p, const QRect& r, const MessageRowsModel& model, int i) const;
  void paintColumns(QPainter* p, const QRect& r, const MessageRowsModel& model, int i) const;
  QRectF twistyRect(const QRect& r, const ReaderRow& row) const;

  MessageRowStyle _style;
  std::optional<ColumnLayout> _layout;
  bool _foldable = true;
  // Fonts for the text size and look, made once per style.
  QFont _subject, _subjectBold, _names, _namesBold, _date, _score, _mark, _suffix, _suffixBold,
      _prefixMono;
};

class MessageList : public QListView {
  Q_OBJECT

 public:
  explicit MessageList(QWidget* parent = nullptr);

  MessageRowsModel* rowsModel() const { return _model; }
  MessageRowDelegate* rowDelegate() const { return _delegate; }

  void setRows(QList<ReaderRow> rows) { _model->setRows(std::move(rows)); }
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

 signals:
  void rowTapped(int row);
  void rowDoubleTapped(int row);
  void rowMenuRequested(int row, QPoint globalPos);
  void foldToggled(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A changed row repaints only that row: the rows' height never changes with their data, so
  // the list's own handling (which lays out every row again) is skipped.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = {}) override;

 private:
  void relayout();

  MessageRowsModel* _model;
  MessageRowDelegate* _delegate;
};

}  // namespace lw
