#include "app/screens/reader/message_list.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "backend/desktop/desktop_tints.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace {

constexpr double kTwistyWidth = 16;

QFont sized(QFont font, double px, bool bold) {
  font.setPixelSize(std::max(1, int(std::lround(px))));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

void drawChevron(QPainter* p, const QRectF& r, bool folded, const QColor& color) {
  const QPointF c = r.center();
  QPainterPath path;
  if (folded) {
    path.moveTo(c.x() - 2, c.y() - 4);
    path.lineTo(c.x() + 2, c.y());
    path.lineTo(c.x() - 2, c.y() + 4);
  } else {
    path.moveTo(c.x() - 4, c.y() - 2);
    path.lineTo(c.x(), c.y() + 2);
    path.lineTo(c.x() + 4, c.y() - 2);
  }
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(QPen(color, 1.6));
  p->drawPath(path);
  p->restore();
}

}  // namespace

// ---- model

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

}  // namespace

void MessageRowsModel::setRows(QList<ReaderRow> rows) {
  if (_windowed) {
    // Switching from the key rows: the one reset of this model.
    beginResetModel();
    _windowed = false;
    _keys.clear();
    _held.clear();
    _cursorId.reset();
    _rows = ownRows(std::move(rows));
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
    if (!sameRow(was[i], now[i])) dirty.append(int(i));
  }
  for (qsizetype k = 0; k < tail; ++k) {
    if (!sameRow(was[n - 1 - k], now[m - 1 - k])) dirty.append(int(m - 1 - k));
  }
  const qsizetype oldMiddle = n - head - tail, newMiddle = m - head - tail;
  const qsizetype common = std::min(oldMiddle, newMiddle);
  // The rows outside the common runs: the surplus is removed or inserted next to the runs, the
  // rest reported changed. The new list is taken over between the begin and end signals.
  if (oldMiddle > newMiddle) {
    beginRemoveRows({}, int(head + newMiddle), int(head + oldMiddle - 1));
    _rows = ownRows(std::move(rows));
    endRemoveRows();
  } else if (newMiddle > oldMiddle) {
    beginInsertRows({}, int(head + oldMiddle), int(head + newMiddle - 1));
    _rows = ownRows(std::move(rows));
    endInsertRows();
  } else {
    _rows = ownRows(std::move(rows));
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

void MessageRowsModel::takeSummaries(const QList<MessageSummary>& summaries) {
  if (!_windowed) return;
  QList<int> dirty;
  for (const MessageSummary& m : summaries) {
    const auto it = _held.find(m.id());
    if (it == _held.end() || messageSummaryRowEqual(it->summary, m)) continue;
    it->summary = m;
    const int row = rowOfId(m.id(), _first);
    if (row >= 0) dirty.append(row);
  }
  emitChanged(std::move(dirty));
}

QCoro::Task<> MessageRowsModel::readRows(QList<qint64> ids, quint64 generation) {
  _reading = true;
  const std::shared_ptr<bool> alive = _alive;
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
    const bool same = old != _held.cend() && messageSummaryRowEqual(old->summary, read[*at]);
    if (!same) dirty.append(i);
  }
  for (MessageSummary& m : read) {
    const qint64 id = m.id();
    _held.insert(id, Held{std::move(m), generation});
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

// ---- delegate

double MessageRowDelegate::drawLine(QPainter* p, const QFont& font, const QColor& color,
                                    const QRectF& r, const QString& text,
                                    Qt::Alignment align) const {
  if (r.width() <= 0 || text.isEmpty()) return 0;
  const QFontMetricsF& fm = metricsOf(font);
  const QString shown = fm.elidedText(text, Qt::ElideRight, r.width());
  p->setFont(font);
  p->setPen(color);
  p->drawText(r, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
  return std::min(r.width(), fm.horizontalAdvance(shown));
}

const QFontMetricsF& MessageRowDelegate::metricsOf(const QFont& font) const {
  auto it = _metrics.constFind(&font);
  if (it == _metrics.cend()) it = _metrics.insert(&font, QFontMetricsF(font));
  return *it;
}

MessageRowDelegate::MessageRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  setStyle(MessageRowStyle{});
}

void MessageRowDelegate::setStyle(MessageRowStyle style) {
  _style = std::move(style);
  const double t = _style.textSize;
  const bool classic = _style.look == ListLook::classic;
  QFont base = scaledSystemFont(t);
  QFont serif = base;
  serif.setFamilies({QStringLiteral("serif")});
  serif.setStyleHint(QFont::Serif);
  const QFont mono = monospaceFont(t);
  _subject = sized(classic ? serif : base, t - 1, false);
  _subjectBold = sized(_subject, t - 1, true);
  _names = sized(classic ? mono : base, t - 3, false);
  _namesBold = sized(_names, t - 3, true);
  // Without font features the date's tabular figures come from the monospace face.
  _date = sized(mono, t - 4, false);
  _score = sized(classic ? mono : base, t - 1, false);
  _mark = sized(mono, t - 4, true);
  _suffix = sized(base, t - 4, false);
  _suffixBold = sized(base, t - 4, true);
  _prefixMono = sized(mono, t - 1, false);
  _metrics.clear();
  _dates.clear();
}

qint64 MessageRowDelegate::shownScore(const MessageSummary& m) const {
  return _style.scoringEnabled ? m.state().score() : 0;
}

QString MessageRowDelegate::dateOf(const MessageSummary& m) const {
  if (const auto it = _dates.constFind(m.id()); m.id() != 0 && it != _dates.cend()) return *it;
  const QDateTime when = m.writtenAt() ? m.writtenAt()->asLocal() : m.arrivedAt().toLocalTime();
  QString text = _style.dateText ? _style.dateText(when) : when.toString(Qt::ISODate);
  if (m.id() != 0) {
    // The texts of the rows painted lately; a message's dates never change.
    if (_dates.size() >= kMaxDates) _dates.clear();
    _dates.insert(m.id(), text);
  }
  return text;
}

QString MessageRowDelegate::scorePrefix(const MessageSummary& m) const {
  const qint64 score = shownScore(m);
  if (score == 0 || (_layout && _layout->has(MessageColumn::score))) return {};
  return QStringLiteral("[%1] ").arg(score);
}

std::optional<MessageRowDelegate::FoldSuffix> MessageRowDelegate::foldSuffix(
    const FoldInfo* fold, const QColor& rowColor) const {
  if (!fold || !fold->folded) return std::nullopt;
  FoldSuffix s;
  s.text = QStringLiteral("  +") + QString::number(fold->hiddenCount);
  s.bold = fold->hiddenUnread >= 1;
  s.color = s.bold ? toQColor(_style.theme.fields().scorePositive) : rowColor;
  if (!s.bold) s.color.setAlphaF(0.6);
  return s;
}

QColor MessageRowDelegate::foreground(const MessageSummary& m, bool selected) const {
  const WendrickTheme::Fields& t = _style.theme.fields();
  const bool sel = selected && _style.look == ListLook::classic;
  const qint64 score = shownScore(m);
  if (score < 0) return toQColor(sel ? t.scoreNegativeSelected : t.scoreNegative);
  if (score > 0) return toQColor(sel ? t.scorePositiveSelected : t.scorePositive);
  return toQColor(sel ? t.rowSelectedForeground : t.rowForeground);
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const double w = option.rect.width() > 0 ? option.rect.width() : 400;
  if (_layout) {
    const double line = std::max({metricsOf(_subjectBold).height(), metricsOf(_namesBold).height(),
                                  metricsOf(_date).height()});
    return QSize(int(w), int(std::ceil(line + 2 * _style.rowPadding)));
  }
  const double first = std::max(metricsOf(_subjectBold).height(), kTwistyWidth);
  const double second = metricsOf(_namesBold).height();
  return QSize(int(w), int(std::ceil(first + second + 4)));
}

double MessageRowDelegate::cardIndent(const ReaderRow& row, double width) const {
  const MessageSummary& m = row.item;
  const qint64 score = shownScore(m);
  const double scorePart =
      score != 0 ? metricsOf(_score).horizontalAdvance(QStringLiteral("[%1] ").arg(score)) : 0;
  const bool unread = !m.state().isRead();
  const double datePart = metricsOf(_date).horizontalAdvance(dateOf(m));
  const double unreadPart = unread ? metricsOf(_mark).horizontalAdvance(QStringLiteral(" *")) : 0;
  const double minimum =
      metricsOf(unread ? _subjectBold : _subject).horizontalAdvance(QStringLiteral("Re: Wo"));
  return cardRowIndent(row.depth, width, scorePart, datePart, unreadPart, minimum);
}

QRectF MessageRowDelegate::twistyRect(const QRect& r, const ReaderRow& row) const {
  if (_layout) {
    const double left = columnBoundary(*_layout, _layout->indexOf(MessageColumn::subject));
    const double indent = columnSubjectIndent(row.depth, _layout->widthOf(MessageColumn::subject));
    return QRectF(r.left() + left + indent + 4, r.top(), kTwistyWidth, r.height());
  }
  const double indent = cardIndent(row, r.width());
  const double first = std::max(metricsOf(_subjectBold).height(), kTwistyWidth);
  return QRectF(r.left() + indent + 4, r.top() + 2, kTwistyWidth, first);
}

void MessageRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const auto* model = qobject_cast<const MessageRowsModel*>(index.model());
  if (!model) return;
  const int i = index.row();
  const bool selected = model->selectedAt(i);
  const WendrickTheme::Fields& t = _style.theme.fields();
  const Argb stripe = _style.theme.rowStripe(i);
  Argb bg = stripe;
  if (selected) {
    bg = _style.look == ListLook::desktop ? desktopSelectionTint(_style.primary, stripe)
                                          : t.rowSelectedBackground;
  }
  p->save();
  p->fillRect(option.rect, toQColor(bg));
  if (_style.look == ListLook::desktop && (option.state & QStyle::State_MouseOver)) {
    p->fillRect(option.rect, toQColor(desktopHoverTint(_style.primary)));
  }
  // A row whose summary is still being read shows its stripe alone.
  if (!model->loadedAt(i)) {
  } else if (_layout) {
    paintColumns(p, option.rect, *model, i);
  } else {
    paintCard(p, option.rect, *model, i);
  }
  p->restore();
}

void MessageRowDelegate::paintCard(QPainter* p, const QRect& r, const MessageRowsModel& model,
                                   int i) const {
  const ReaderRow& row = model.rowAt(i);
  const MessageSummary& m = row.item;
  const bool unread = !m.state().isRead();
  const QColor c = foreground(m, model.selectedAt(i));
  const WendrickTheme::Fields& t = _style.theme.fields();
  const double w = r.width();
  const double indent = cardIndent(row, w);
  const double first = std::max(metricsOf(_subjectBold).height(), kTwistyWidth);
  const double top = r.top() + 2;
  double x = r.left() + indent + 4;
  const double right = r.right() + 1 - 4;
  // Right end of the first line: " *", then the date at most half the width.
  if (unread) {
    const double mw = metricsOf(_mark).horizontalAdvance(QStringLiteral(" *"));
    drawLine(p, _mark, toQColor(t.scorePositive), QRectF(right - mw, top, mw, first),
             QStringLiteral(" *"));
  }
  const double unreadPart = unread ? metricsOf(_mark).horizontalAdvance(QStringLiteral(" *")) : 0;
  const QString date = dateOf(m);
  const double dw = std::min(metricsOf(_date).horizontalAdvance(date), w / 2);
  drawLine(p, _date, c, QRectF(right - unreadPart - dw, top, dw, first), date, Qt::AlignRight);
  const double subjectRight = right - unreadPart - dw;
  const FoldInfo* fold = model.foldAt(i);
  if (_foldable) {
    if (fold) drawChevron(p, QRectF(x, top, kTwistyWidth, first), fold->folded, c);
    x += kTwistyWidth;
  }
  const QString prefix = scorePrefix(m);
  if (!prefix.isEmpty())
    x += drawLine(p, _score, c, QRectF(x, top, subjectRight - x, first), prefix);
  const std::optional<FoldSuffix> suffix = foldSuffix(fold, c);
  const double suffixWidth =
      suffix ? metricsOf(suffix->bold ? _suffixBold : _suffix).horizontalAdvance(suffix->text) : 0;
  const double subjectSpace = std::max(0.0, subjectRight - x - suffixWidth);
  x += drawLine(p, unread ? _subjectBold : _subject, c, QRectF(x, top, subjectSpace, first),
                m.subject());
  if (suffix) {
    drawLine(p, suffix->bold ? _suffixBold : _suffix, suffix->color,
             QRectF(x, top, std::min(suffixWidth, subjectRight - x), first), suffix->text);
  }
  // Second line: "from -> to", then the star.
  const double second = metricsOf(_namesBold).height();
  const double y2 = top + first;
  double nameRight = right;
  if (m.state().isStarred()) {
    const double sw = metricsOf(_mark).horizontalAdvance(QStringLiteral("*"));
    drawLine(p, _mark, toQColor(t.starred), QRectF(right - sw, y2, sw, second),
             QStringLiteral("*"));
    nameRight -= sw;
  }
  drawLine(p, unread ? _namesBold : _names, c,
           QRectF(r.left() + indent + 4, y2, nameRight - r.left() - indent - 4, second),
           m.from().name() + QStringLiteral(" -> ") + m.to().name());
}

void MessageRowDelegate::paintColumns(QPainter* p, const QRect& r, const MessageRowsModel& model,
                                      int i) const {
  const ReaderRow& row = model.rowAt(i);
  const MessageSummary& m = row.item;
  const bool unread = !m.state().isRead();
  const QColor c = foreground(m, model.selectedAt(i));
  const WendrickTheme::Fields& t = _style.theme.fields();
  const ColumnLayout& layout = *_layout;
  const double top = r.top() + _style.rowPadding;
  const double h = r.height() - 2 * _style.rowPadding;
  // The marks column: unread, then starred.
  double mx = r.left() + 2;
  if (unread) {
    mx += drawLine(p, _mark, toQColor(t.scorePositive), QRectF(mx, top, 8, h), QStringLiteral("*"));
  }
  if (m.state().isStarred()) {
    drawLine(p, _mark, toQColor(t.starred), QRectF(mx, top, 8, h), QStringLiteral("*"));
  }
  const qint64 score = shownScore(m);
  double left = r.left() + kMarksColumnWidth;
  for (int k = 0; k < layout.columns.size(); ++k) {
    const MessageColumn col = layout.columns[k];
    const double cw = layout.widths[k];
    const QRectF cell(left + 8, top, std::max(0.0, cw - 16), h);
    switch (col) {
      case MessageColumn::subject: {
        const double indent = columnSubjectIndent(row.depth, cw);
        double x = left + indent + 4;
        const double end = left + cw;
        const FoldInfo* fold = model.foldAt(i);
        if (_foldable) {
          if (fold) drawChevron(p, QRectF(x, r.top(), kTwistyWidth, r.height()), fold->folded, c);
          x += kTwistyWidth;
        }
        const QString prefix = scorePrefix(m);
        if (!prefix.isEmpty()) x += drawLine(p, _prefixMono, c, QRectF(x, top, end - x, h), prefix);
        const std::optional<FoldSuffix> suffix = foldSuffix(fold, c);
        const double suffixWidth =
            suffix ? metricsOf(suffix->bold ? _suffixBold : _suffix).horizontalAdvance(suffix->text)
                   : 0;
        x += drawLine(p, unread ? _subjectBold : _subject, c,
                      QRectF(x, top, std::max(0.0, end - x - suffixWidth), h), m.subject());
        if (suffix) {
          drawLine(p, suffix->bold ? _suffixBold : _suffix, suffix->color,
                   QRectF(x, top, std::min(suffixWidth, end - x), h), suffix->text);
        }
        break;
      }
      case MessageColumn::from:
        drawLine(p, unread ? _namesBold : _names, c, cell, m.from().name());
        break;
      case MessageColumn::to:
        drawLine(p, unread ? _namesBold : _names, c, cell, m.to().name());
        break;
      case MessageColumn::date:
        drawLine(p, _date, c, cell, dateOf(m), Qt::AlignRight);
        break;
      case MessageColumn::score:
        if (score != 0) {
          drawLine(p, unread ? _namesBold : _names, c, cell, QString::number(score),
                   Qt::AlignRight);
        }
        break;
    }
    left += cw;
  }
  if (model.cursorMarkAt(i)) {
    p->setPen(QPen(toQColor(t.splitDivider), 1));
    p->setBrush(Qt::NoBrush);
    p->drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

QString MessageRowDelegate::hitTest(const MessageRowsModel& model, int row, const QRect& rect,
                                    QPoint pos) const {
  const ReaderRow& r = model.rowAt(row);
  const FoldInfo* fold = model.foldAt(row);
  if (_foldable && fold && twistyRect(rect, r).contains(pos)) {
    return fold->folded ? QStringLiteral("twisty-folded") : QStringLiteral("twisty-open");
  }
  if (!_layout) return {};
  const double x = pos.x() - rect.left();
  if (x < kMarksColumnWidth) {
    const bool unread = !r.item.state().isRead();
    if (unread && x < 10) return QStringLiteral("mark-unread");
    if (r.item.state().isStarred()) return QStringLiteral("mark-starred");
    return unread ? QStringLiteral("mark-unread") : QString();
  }
  if (const std::optional<MessageColumn> col = columnAt(*_layout, x)) {
    return QStringLiteral("cell-") + enumName(*col);
  }
  return {};
}

// ---- view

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
  const qint64 top = qint64(index.row()) * h - verticalOffset();
  return QRect(-horizontalOffset(), int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)),
               viewport()->width(), h);
}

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

bool MessageList::isIndexHidden(const QModelIndex&) const {
  return false;
}

void MessageList::scrollTo(const QModelIndex& index, ScrollHint hint) {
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

void MessageList::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}

void MessageList::mouseMoveEvent(QMouseEvent* event) {
  // Hover only; no rubber band, no drag selection.
  setHover(indexAt(event->position().toPoint()));
  event->accept();
  viewport()->update();
}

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

void MessageList::keyPressEvent(QKeyEvent* event) {
  const int n = _model->rowCount();
  if (n == 0) {
    QListView::keyPressEvent(event);
    return;
  }
  const int current = _model->cursorIndex();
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
  if (target != current) emit rowTapped(target);
}

}  // namespace lw
