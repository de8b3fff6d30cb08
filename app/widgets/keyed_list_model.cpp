#include "app/widgets/keyed_list_model.h"

#include <QSet>

namespace lw {

int KeyedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_keys.size());
}

int KeyedListModel::rowOf(qint64 key) const {
  return int(_keys.indexOf(key));
}

void KeyedListModel::refreshAll() {
  if (!_keys.isEmpty()) emit dataChanged(index(0), index(int(_keys.size()) - 1));
}

void KeyedListModel::applyKeys(const QList<qint64>& next) {
  const QSet<qint64> wanted(next.cbegin(), next.cend());

  // Removals, bottom first, one signal per run of rows.
  for (qsizetype i = _keys.size() - 1; i >= 0;) {
    if (wanted.contains(_keys[i])) {
      --i;
      continue;
    }
    const qsizetype last = i;
    while (i >= 0 && !wanted.contains(_keys[i])) --i;
    beginRemoveRows({}, int(i + 1), int(last));
    _keys.remove(i + 1, last - i);
    endRemoveRows();
  }

  // The kept rows in their new order: one layout change that carries the persistent indexes.
  const QSet<qint64> kept(_keys.cbegin(), _keys.cend());
  QList<qint64> order;
  order.reserve(_keys.size());
  for (qint64 key : next) {
    if (kept.contains(key)) order.append(key);
  }
  if (order != _keys) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QHash<qint64, int> position;
    for (int i = 0; i < order.size(); ++i) position.insert(order[i], i);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
      to.append(createIndex(position.value(_keys[index.row()]), index.column()));
    }
    _keys = order;
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  // Insertions: with the kept rows in order, a key that differs from `next` at a position
  // starts a run of new keys.
  for (qsizetype i = 0; i < next.size();) {
    if (i < _keys.size() && _keys[i] == next[i]) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < next.size() && !kept.contains(next[end])) ++end;
    if (end == i) {  // cannot happen with the kept rows in order; never loop on it
      ++i;
      continue;
    }
    beginInsertRows({}, int(i), int(end - 1));
    _keys.insert(i, end - i, 0);
    for (qsizetype j = i; j < end; ++j) _keys[j] = next[j];
    endInsertRows();
    i = end;
  }

  refreshAll();
}

}  // namespace lw
