// The message list's rows: the reader's rows (or the whole list as key rows, their summaries read
// around the screen) with the cursor, the marks and the fold state, as roles of a flat model.
#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "backend/reader/reader_rows.h"
#include "core/search/threading.h"

namespace lw {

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
//   I4. A held summary comes from the read begun last among those that gave its id: reads may
//       end out of order (the window's own and those given to takeSummaries), and one begun
//       after a commit sees it, so a read begun earlier never puts back what a commit changed.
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
  // a held summary that differs is replaced and its row reported changed, unless a read begun
  // after this one gave it (I4); ids not held are left to the next read. `serial` is the one
  // readBegun() gave as the read began.
  void takeSummaries(const QList<MessageSummary>& summaries, quint64 serial);
  // The number of a read of summaries that begins now, for takeSummaries.
  quint64 readBegun() { return ++_readSerial; }
  // Windowed: the read states (id, read) the store's key rows give for held rows whose flags
  // changed, shown before their summaries are read again: a held row whose summary says
  // otherwise takes it, the rest of its summary kept, and is reported changed; as of `serial`
  // (readBegun as the key rows came), so that a read of summaries begun before puts back nothing.
  void takeReadStates(const QList<std::pair<qint64, bool>>& states, quint64 serial);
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
    quint64 serial = 0;  // of the read that gave it (readBegun)
  };
  quint64 _readSerial = 0;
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

}  // namespace lw
