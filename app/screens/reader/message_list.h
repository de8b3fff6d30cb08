// The message list of a group: one QListView with uniform item sizes over a flat model of the
// reader's rows. The cursor and the marks are model roles (the view's own selection is off);
// rows are painted by one delegate in the card style (two lines) or, with a column layout, in the
// column style. Only the visible rows are painted; the height of row 0 fixes every row's.
//
// Painted parts answer `hitTest(pos)` with their object name: "twisty-folded", "twisty-open",
// "mark-unread", "mark-starred", "cell-<column>"; an empty text elsewhere.
#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QListView>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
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

// The rows with the cursor, the marks and the fold state. Two ways to hold the list:
//   held      setRows gives every row with its summary (the reader pane's resolved rows);
//   windowed  setKeys gives the whole list as key rows (id, depth), the row count is the
//             list's length, and the summaries are read through the summary reader only for
//             the rows around the visible range (requestRows, which the view calls before it
//             paints). Rows not read yet are painted empty. A new key list keeps the rows of
//             unchanged ids; the summaries in view are read again, and a row whose summary
//             changed (a read mark, a star) is reported by dataChanged for that row alone.
// Either way changes arrive as removals, insertions and dataChanged, never a reset (except when
// switching between the two), and the cursor (windowed: by message id) and the marks (by id)
// follow their messages across reloads.
//
// Invariants (windowed):
//   I1. Every held summary's id is the id of a key row, or was when it was read; rows are only
//       ever painted from the held summary of their own id.
//   I2. At most one read runs at a time; a request made meanwhile is served when it ends.
//   I3. Held summaries stay below kMaxHeld plus one read's rows: after each read those far from
//       the requested range are dropped.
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
  // Windowed: whether the row's summary has been read.
  static constexpr int kLoadedRole = Qt::UserRole + 8;

  // Windowed: summaries held at most (beyond the rows of the read in progress).
  static constexpr int kMaxHeld = 1500;

  using SummaryReader = std::function<QCoro::Task<QList<MessageSummary>>(QList<qint64> ids)>;

  using QAbstractListModel::QAbstractListModel;
  ~MessageRowsModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Held: the same ids in the same places report dataChanged for the rows that differ; another
  // list of ids is applied as removals, insertions and dataChanged around the longest common run
  // at either end.
  void setRows(QList<ReaderRow> rows);
  // Held: the rows held but for those at `changed` (the same ids in the same places, the
  // messages of those rows read again), which alone report dataChanged. Another row count, or
  // windowed: as setRows.
  void replaceRows(QList<ReaderRow> rows, const QList<int>& changed);
  // Windowed, the cursor follows the message of that row from then on.
  void setCursorIndex(int index);
  void setMarkedIds(QSet<qint64> ids);
  void setFolds(QHash<qint64, FoldInfo> folds);
  // Windowed: the fold state of the folded rows alone; every other row that the next key row is
  // deeper than shows open (a long threaded list would otherwise hand a fold entry per thread).
  // setFolds ends it.
  void setFoldedOfKeys(QHash<qint64, FoldInfo> folded);

  // Windowed: how summaries are read, then the key rows (as setRows applies ids) and the cursor
  // by id (kept on its message across new key lists; none or an id not listed: no cursor).
  void setSummaryReader(SummaryReader reader) { _reader = std::move(reader); }
  void setKeys(QList<ThreadRow<qint64>> keys);
  // Before the key rows have arrived: the list's first rows (a window the store reads at once)
  // as the whole list, painted at once; setKeys brings the rest. The view lays out every row
  // of its model before it paints (a pass over the rows), so the first screen of a long list
  // does not wait for that pass over its length.
  void setFirstRows(const QList<ReaderRow>& rows);
  void setCursorId(std::optional<qint64> id);
  std::optional<qint64> cursorId() const;
  // The view shows rows first..last: reads the summaries missing around them.
  void requestRows(int first, int last);
  // Windowed: told the ids of the rows in view and around them (those it reads) whenever they
  // change, so that a watch of their summaries follows them (takeSummaries).
  void setRangeListener(std::function<void(const QList<qint64>&)> listener) {
    _rangeListener = std::move(listener);
  }
  // Windowed: the summaries of rows in view read again (a watch of their ids, after a commit):
  // a held summary that differs is replaced and its row reported changed; ids not held are left
  // to the next read.
  void takeSummaries(const QList<MessageSummary>& summaries);
  bool windowed() const { return _windowed; }
  int heldSummaries() const { return int(_held.size()); }
  bool readRunning() const { return _reading; }
  // Every row of the last requested range is loaded.
  bool rangeLoaded() const;

  // Held mode's rows (empty while windowed).
  const QList<ReaderRow>& rows() const { return _rows; }
  // The row with its summary; windowed and not read yet, a summary of its id alone.
  ReaderRow rowAt(int i) const;
  qint64 idAt(int i) const { return _windowed ? _keys[i].item : _rows[i].item.id(); }
  bool loadedAt(int i) const { return !_windowed || _held.contains(_keys[i].item); }
  int cursorIndex() const { return _cursor; }
  const QSet<qint64>& markedIds() const { return _marked; }
  bool selectedAt(int i) const { return i == _cursor || _marked.contains(idAt(i)); }
  // The column style's cursor mark: the cursor row while marks exist.
  bool cursorMarkAt(int i) const { return !_marked.isEmpty() && i == _cursor; }
  const FoldInfo* foldAt(int i) const;
  // The row of a message id, or -1; looked for outwards from the row `near` when it is one.
  int rowOfId(qint64 id, int near = -1) const;

 private:
  void changed(int row);
  // New fold entries, the rows whose entry changed reported.
  void applyFolds(QHash<qint64, FoldInfo> folds);
  // Moves the cursor row, reporting the rows it leaves and enters.
  void placeCursor(int index);
  void emitChanged(QList<int> rows);
  void readMissing();
  QCoro::Task<> readRows(QList<qint64> ids, quint64 generation);

  QList<ReaderRow> _rows;
  int _cursor = -1;
  QSet<qint64> _marked;
  QHash<qint64, FoldInfo> _folds;
  // _folds holds the folded rows alone; the open ones follow from the key rows.
  bool _openFromKeys = false;

  // Windowed.
  struct Held {
    MessageSummary summary;
    // The key list the summary was read for: older ones are read again when in view.
    quint64 generation = 0;
  };
  bool _windowed = false;
  QList<ThreadRow<qint64>> _keys;
  QHash<qint64, Held> _held;
  quint64 _generation = 0;
  std::optional<qint64> _cursorId;
  SummaryReader _reader;
  std::function<void(const QList<qint64>&)> _rangeListener;
  QList<qint64> _rangeIds;
  int _first = 0, _last = -1;
  bool _reading = false;
  bool _readAgain = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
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
  // Draws one line of text cut with an ellipsis; returns the width used.
  double drawLine(QPainter* p, const QFont& font, const QColor& color, const QRectF& r,
                  const QString& text, Qt::Alignment align = Qt::AlignLeft) const;
  // The metrics of one of the fonts below, made once per style.
  const QFontMetricsF& metricsOf(const QFont& font) const;

  // Date texts kept at most.
  static constexpr int kMaxDates = 4096;

  MessageRowStyle _style;
  std::optional<ColumnLayout> _layout;
  bool _foldable = true;
  // Fonts for the text size and look, made once per style.
  QFont _subject, _subjectBold, _names, _namesBold, _date, _score, _mark, _suffix, _suffixBold,
      _prefixMono;
  mutable QHash<const QFont*, QFontMetricsF> _metrics;
  // The date texts of the rows painted lately, by message id.
  mutable QHash<qint64, QString> _dates;
};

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
