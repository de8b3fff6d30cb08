#include "app/screens/reader/message_list_model.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace lw {

MessageRowsModel::~MessageRowsModel() {
  // A read still running finds the model gone.
  *_alive = false;
}

int MessageRowsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return int(_windowed ? _keys.size() : _rows.size());
}

ReaderRow MessageRowsModel::rowAt(int i) const {
  if (!_windowed) return _rows[i];
  const ThreadRow<qint64>& key = _keys[i];
  if (const auto it = _held.constFind(key.item); it != _held.cend())
    return ReaderRow{it->summary, key.depth, key.orphan};
  MessageSummary::Fields f;
  f.id = key.item;
  return ReaderRow{MessageSummary(std::move(f)), key.depth, key.orphan};
}

QVariant MessageRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int i = index.row();
  if (role == kIdRole) return idAt(i);
  if (role == kLoadedRole) return loadedAt(i);
  const ReaderRow r = rowAt(i);
  switch (role) {
    case Qt::DisplayRole:
      return r.item.subject();
    case Qt::AccessibleTextRole:
      return loadedAt(i) ? r.item.subject() + QStringLiteral(", ") + r.item.from().name()
                         : QString();
    case kDepthRole:
      return r.depth;
    case kSelectedRole:
      return selectedAt(i);
    case kCursorRole:
      return i == _cursor;
    case kMarkedRole:
      return _marked.contains(r.item.id());
    case kFoldRole: {
      const FoldInfo* f = foldAt(i);
      return f ? int(f->folded) : -1;
    }
    case kUnreadRole:
      return loadedAt(i) && !r.item.state().isRead();
    default:
      return {};
  }
}

const FoldInfo* MessageRowsModel::foldAt(int i) const {
  auto it = _folds.constFind(idAt(i));
  if (it != _folds.cend()) return &*it;
  static const FoldInfo open;
  if (_openFromKeys && _windowed && i + 1 < _keys.size() && _keys[i + 1].depth > _keys[i].depth)
    return &open;
  return nullptr;
}

int MessageRowsModel::rowOfId(qint64 id, int near) const {
  const int n = rowCount();
  if (near < 0 || near >= n) {
    for (int i = 0; i < n; ++i) {
      if (idAt(i) == id) return i;
    }
    return -1;
  }
  // Outwards from `near`: a step of the cursor, or a row that moved by a few places, is found
  // after a few looks rather than a pass over a long list.
  for (int d = 0; near + d < n || near - d >= 0; ++d) {
    if (near + d < n && idAt(near + d) == id) return near + d;
    if (d > 0 && near - d >= 0 && idAt(near - d) == id) return near - d;
  }
  return -1;
}

void MessageRowsModel::changed(int row) {
  if (row >= 0 && row < rowCount()) emit dataChanged(index(row), index(row));
}

void MessageRowsModel::emitChanged(QList<int> rows) {
  std::sort(rows.begin(), rows.end());
  for (qsizetype i = 0; i < rows.size();) {
    qsizetype j = i;
    while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1) ++j;
    emit dataChanged(index(rows[i]), index(rows[j]));
    i = j + 1;
  }
}

namespace {
namespace message_list_model_detail {

bool sameText(const QString& a, const QString& b) {
  return a.isSharedWith(b) || a == b;
}

// What a row paints of a summary is the same.
bool messageSummaryRowEqual(const MessageSummary& a, const MessageSummary& b) {
  return a.state() == b.state() && sameText(a.subject(), b.subject()) &&
         sameText(a.from().name(), b.from().name()) && sameText(a.to().name(), b.to().name()) &&
         a.writtenAt() == b.writtenAt() && a.arrivedAt() == b.arrivedAt();
}

bool sameRow(const ReaderRow& a, const ReaderRow& b) {
  return a.depth == b.depth && messageSummaryRowEqual(a.item, b.item);
}

// Rows of the model's own. Rows it shared with the pane would turn the pane's change of a few
// rows in place (a read mark read back) into a copy of every row; the model takes the changed
// rows over itself (replaceRows).
QList<ReaderRow> ownRows(QList<ReaderRow> rows) {
  if (rows.isDetached()) return rows;
  return QList<ReaderRow>(rows.cbegin(), rows.cend());
}

}  // namespace message_list_model_detail
}  // namespace

void MessageRowsModel::setRows(QList<ReaderRow> rows) {
  if (_windowed) {
    // Switching from the key rows: the one reset of this model.
    beginResetModel();
    _windowed = false;
    _keys.clear();
    _held.clear();
    _cursorId.reset();
    _rows = message_list_model_detail::ownRows(std::move(rows));
    _cursor = -1;
    endResetModel();
    return;
  }
  const qsizetype n = _rows.size(), m = rows.size();
  // Read through const views: a shared list is not copied for the comparison.
  const QList<ReaderRow>& was = _rows;
  const QList<ReaderRow>& now = rows;
  // The common runs at the start and at the end keep their rows.
  qsizetype head = 0;
  while (head < n && head < m && was[head].item.id() == now[head].item.id()) ++head;
  qsizetype tail = 0;
  while (tail < n - head && tail < m - head &&
         was[n - 1 - tail].item.id() == now[m - 1 - tail].item.id()) {
    ++tail;
  }
  // Which kept rows changed, before the old rows go.
  QList<int> dirty;
  for (qsizetype i = 0; i < head; ++i) {
    if (!message_list_model_detail::sameRow(was[i], now[i])) dirty.append(int(i));
  }
  for (qsizetype k = 0; k < tail; ++k) {
    if (!message_list_model_detail::sameRow(was[n - 1 - k], now[m - 1 - k]))
      dirty.append(int(m - 1 - k));
  }
  const qsizetype oldMiddle = n - head - tail, newMiddle = m - head - tail;
  const qsizetype common = std::min(oldMiddle, newMiddle);
  // The rows outside the common runs: the surplus is removed or inserted next to the runs, the
  // rest reported changed. The new list is taken over between the begin and end signals.
  if (oldMiddle > newMiddle) {
    beginRemoveRows({}, int(head + newMiddle), int(head + oldMiddle - 1));
    _rows = message_list_model_detail::ownRows(std::move(rows));
    endRemoveRows();
  } else if (newMiddle > oldMiddle) {
    beginInsertRows({}, int(head + oldMiddle), int(head + newMiddle - 1));
    _rows = message_list_model_detail::ownRows(std::move(rows));
    endInsertRows();
  } else {
    _rows = message_list_model_detail::ownRows(std::move(rows));
  }
  if (common > 0) emit dataChanged(index(int(head)), index(int(head + common - 1)));
  emitChanged(std::move(dirty));
  if (_cursor >= _rows.size()) _cursor = -1;
}

void MessageRowsModel::replaceRows(QList<ReaderRow> rows, const QList<int>& changed) {
  if (_windowed || rows.size() != _rows.size()) {
    setRows(std::move(rows));
    return;
  }
  for (int i : changed)
    if (i >= 0 && i < _rows.size()) _rows[i] = rows.at(i);
  // Many changed rows (a chunk of mark all read) are told as the one range around them: the
  // view repaints what it shows either way, and a signal per run of rows costs more than that.
  constexpr qsizetype manyRows = 256;
  if (changed.size() > manyRows) {
    const auto [low, high] = std::minmax_element(changed.cbegin(), changed.cend());
    emit dataChanged(index(std::max(0, *low)), index(std::min(int(_rows.size()) - 1, *high)));
    return;
  }
  QList<int> dirty;
  dirty.reserve(changed.size());
  for (int i : changed)
    if (i >= 0 && i < _rows.size()) dirty.append(i);
  emitChanged(std::move(dirty));
}

void MessageRowsModel::setKeys(QList<ThreadRow<qint64>> keys) {
  if (!_windowed) {
    // Switching from the held rows: the one reset of this model.
    beginResetModel();
    _rows.clear();
    _windowed = true;
    _keys = std::move(keys);
    ++_generation;
    _cursor = _cursorId ? rowOfId(*_cursorId) : -1;
    endResetModel();
    readMissing();
    return;
  }
  const qsizetype n = _keys.size(), m = keys.size();
  qsizetype head = 0;
  while (head < n && head < m && _keys.at(head).item == keys.at(head).item) ++head;
  qsizetype tail = 0;
  while (tail < n - head && tail < m - head &&
         _keys.at(n - 1 - tail).item == keys.at(m - 1 - tail).item)
    ++tail;
  QList<int> dirty;
  for (qsizetype i = 0; i < head; ++i)
    if (_keys.at(i).depth != keys.at(i).depth || _keys.at(i).orphan != keys.at(i).orphan)
      dirty.append(int(i));
  for (qsizetype k = 0; k < tail; ++k) {
    const auto& a = _keys.at(n - 1 - k);
    const auto& b = keys.at(m - 1 - k);
    if (a.depth != b.depth || a.orphan != b.orphan) dirty.append(int(m - 1 - k));
  }
  const qsizetype oldMiddle = n - head - tail, newMiddle = m - head - tail;
  const qsizetype common = std::min(oldMiddle, newMiddle);
  // The cursor row moves with its message; it is placed anew once the rows are.
  const int oldCursor = _cursor;
  if (oldMiddle > newMiddle) {
    beginRemoveRows({}, int(head + newMiddle), int(head + oldMiddle - 1));
    _keys = std::move(keys);
    _cursor = -1;
    endRemoveRows();
  } else if (newMiddle > oldMiddle) {
    beginInsertRows({}, int(head + oldMiddle), int(head + newMiddle - 1));
    _keys = std::move(keys);
    _cursor = -1;
    endInsertRows();
  } else {
    _keys = std::move(keys);
  }
  if (common > 0) emit dataChanged(index(int(head)), index(int(head + common - 1)));
  emitChanged(std::move(dirty));
  _cursor = _cursorId ? rowOfId(*_cursorId, oldCursor) : -1;
  if (_cursor != oldCursor) {
    changed(oldCursor < rowCount() ? oldCursor : -1);
    changed(_cursor);
  }
  // Whatever is held may be older than this list: the rows in view are read again.
  ++_generation;
  readMissing();
}

void MessageRowsModel::setFirstRows(const QList<ReaderRow>& rows) {
  QList<ThreadRow<qint64>> keys;
  keys.reserve(rows.size());
  for (const ReaderRow& r : rows) keys.append(ThreadRow<qint64>{r.item.id(), r.depth, r.orphan});
  // Held for the key list that setKeys makes current now.
  for (const ReaderRow& r : rows) _held.insert(r.item.id(), Held{r.item, _generation + 1});
  setKeys(std::move(keys));
}

void MessageRowsModel::setCursorId(std::optional<qint64> id) {
  _cursorId = id;
  placeCursor(id ? rowOfId(*id, _cursor) : -1);
}

std::optional<qint64> MessageRowsModel::cursorId() const {
  if (_windowed) return _cursorId;
  if (_cursor >= 0 && _cursor < _rows.size()) return _rows[_cursor].item.id();
  return std::nullopt;
}

void MessageRowsModel::requestRows(int first, int last) {
  if (!_windowed) return;
  _first = first;
  _last = last;
  readMissing();
}

bool MessageRowsModel::rangeLoaded() const {
  if (!_windowed) return true;
  const int n = rowCount();
  for (int i = std::max(0, _first); i <= std::min(_last, n - 1); ++i) {
    const auto it = _held.constFind(_keys[i].item);
    if (it == _held.cend() || it->generation != _generation) return false;
  }
  return !_reading;
}

void MessageRowsModel::readMissing() {
  if (!_reader || _last < _first) return;
  if (_reading) {
    _readAgain = true;  // I2
    return;
  }
  const int n = rowCount();
  // A screenful on either side, so that scrolling by a page finds its rows.
  const int span = _last - _first + 1;
  const int from = std::max(0, _first - span), to = std::min(n - 1, _last + span);
  if (_rangeListener) {
    QList<qint64> range;
    range.reserve(std::max(0, to - from + 1));
    for (int i = from; i <= to; ++i) range.append(_keys.at(i).item);
    if (range != _rangeIds) {
      _rangeIds = range;
      _rangeListener(_rangeIds);
    }
  }
  QList<qint64> ids;
  // The rows in view first, then those around them.
  const auto want = [&](int i) {
    const auto it = _held.constFind(_keys.at(i).item);
    if (it == _held.cend() || it->generation != _generation) ids.append(_keys.at(i).item);
  };
  for (int i = std::max(0, _first); i <= std::min(_last, n - 1); ++i) want(i);
  for (int i = from; i <= to; ++i)
    if (i < _first || i > _last) want(i);
  if (ids.isEmpty()) return;
  (void)readRows(std::move(ids), _generation);
}

void MessageRowsModel::takeSummaries(const QList<MessageSummary>& summaries, quint64 serial) {
  if (!_windowed) return;
  QList<int> dirty;
  for (const MessageSummary& m : summaries) {
    const auto it = _held.find(m.id());
    if (it == _held.end() || it->serial > serial) continue;  // I4
    it->serial = serial;
    if (message_list_model_detail::messageSummaryRowEqual(it->summary, m)) continue;
    it->summary = m;
    const int row = rowOfId(m.id(), _first);
    if (row >= 0) dirty.append(row);
  }
  emitChanged(std::move(dirty));
}

void MessageRowsModel::takeReadStates(const QList<std::pair<qint64, bool>>& states,
                                      quint64 serial) {
  if (!_windowed) return;
  QList<int> dirty;
  for (const auto& [id, read] : states) {
    const auto it = _held.find(id);
    if (it == _held.end() || it->serial > serial) continue;  // I4
    it->serial = serial;
    if (it->summary.state().isRead() == read) continue;
    it->summary = it->summary.withState(it->summary.state().withRead(read));
    const int row = rowOfId(id, _first);
    if (row >= 0) dirty.append(row);
  }
  emitChanged(std::move(dirty));
}

QCoro::Task<> MessageRowsModel::readRows(QList<qint64> ids, quint64 generation) {
  _reading = true;
  const std::shared_ptr<bool> alive = _alive;
  const quint64 serial = readBegun();
  QList<MessageSummary> read;
  try {
    read = co_await _reader(ids);
  } catch (...) {
    // A failed read leaves the rows empty; the next request reads them again.
  }
  if (!*alive) co_return;
  _reading = false;
  // Which rows of the requested range changed.
  QHash<qint64, qsizetype> got;
  got.reserve(read.size());
  for (qsizetype k = 0; k < read.size(); ++k) got.insert(read[k].id(), k);
  QList<int> dirty;
  const int n = rowCount();
  const int span = _last - _first + 1;
  const int from = std::max(0, _first - span), to = std::min(n - 1, _last + span);
  for (int i = from; i <= to; ++i) {
    const qint64 id = _keys.at(i).item;
    const auto at = got.constFind(id);
    if (at == got.cend()) continue;
    const auto old = _held.constFind(id);
    const bool same = old != _held.cend() &&
                      (old->serial > serial ||
                       message_list_model_detail::messageSummaryRowEqual(old->summary, read[*at]));
    if (!same) dirty.append(i);
  }
  for (MessageSummary& m : read) {
    const qint64 id = m.id();
    const auto old = _held.find(id);
    if (old != _held.end() && old->serial > serial) {
      // A read begun later gave it (I4): as new as this key list wants.
      old->generation = generation;
      continue;
    }
    _held.insert(id, Held{std::move(m), generation, serial});
  }
  // I3: what lies far from the range goes.
  if (_held.size() > kMaxHeld) {
    QSet<qint64> keep;
    const int far = std::max(span * 3, 200);
    for (int i = std::max(0, _first - far); i <= std::min(n - 1, _last + far); ++i)
      keep.insert(_keys.at(i).item);
    for (auto it = _held.begin(); it != _held.end();)
      it = keep.contains(it.key()) ? std::next(it) : _held.erase(it);
  }
  emitChanged(std::move(dirty));
  if (_readAgain || generation != _generation) {
    _readAgain = false;
    readMissing();
  }
}

void MessageRowsModel::setCursorIndex(int index) {
  if (_windowed) {
    if (index >= 0 && index < rowCount()) {
      _cursorId = idAt(index);
    } else {
      _cursorId.reset();
    }
  }
  placeCursor(index);
}

void MessageRowsModel::placeCursor(int index) {
  if (index == _cursor) return;
  const int old = _cursor;
  _cursor = index;
  // Marks exist: the cursor mark moves with the cursor.
  changed(old);
  changed(index);
}

void MessageRowsModel::setMarkedIds(QSet<qint64> ids) {
  if (ids == _marked) return;
  QSet<qint64> touched = ids;
  touched.unite(_marked);
  for (qint64 id : std::as_const(ids)) {
    if (_marked.contains(id)) touched.remove(id);
  }
  const bool markStateChanged = ids.isEmpty() != _marked.isEmpty();
  _marked = std::move(ids);
  if (touched.isEmpty() && !markStateChanged) return;
  // One pass over the rows for the changed ids.
  const int n = rowCount();
  for (int i = 0; i < n && !touched.isEmpty(); ++i) {
    if (touched.remove(idAt(i))) changed(i);
  }
  if (markStateChanged) changed(_cursor);
}

void MessageRowsModel::setFoldedOfKeys(QHash<qint64, FoldInfo> folded) {
  if (!_openFromKeys) {
    // Every row's open state may change at once: the rows in view are drawn again.
    _openFromKeys = true;
    _folds = std::move(folded);
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
    return;
  }
  applyFolds(std::move(folded));
}

void MessageRowsModel::setFolds(QHash<qint64, FoldInfo> folds) {
  if (_openFromKeys) {
    _openFromKeys = false;
    _folds = std::move(folds);
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
    return;
  }
  applyFolds(std::move(folds));
}

void MessageRowsModel::applyFolds(QHash<qint64, FoldInfo> folds) {
  if (folds.isSharedWith(_folds) || folds == _folds) return;
  QSet<qint64> touched;
  for (auto it = folds.cbegin(); it != folds.cend(); ++it) {
    if (_folds.value(it.key(), FoldInfo{true, -1, -1}) != *it) touched.insert(it.key());
  }
  for (auto it = _folds.cbegin(); it != _folds.cend(); ++it) {
    if (!folds.contains(it.key())) touched.insert(it.key());
  }
  _folds = std::move(folds);
  const int n = rowCount();
  for (int i = 0; i < n && !touched.isEmpty(); ++i) {
    if (touched.remove(idAt(i))) changed(i);
  }
}

}  // namespace lw
