// A list model whose rows are records with a stable key (a database id). A new list of records is
// applied as the changes that lead to it, never as a reset: rows whose key went are removed, kept
// rows that changed places are moved (one layout change), new keys are inserted and the kept rows
// report dataChanged. Views therefore keep their current row, selection and scroll position by
// key across reloads.
//
// The records are the loaded domain values themselves (shared with whoever loaded them); a
// screen's role function derives every shown value from a record when the view asks for it.
//
//   auto* model = new RecordListModel<SpoolEntry>(
//       [](const SpoolEntry& e) { return e.id(); },
//       [this](const SpoolEntry& e, int role) { return outboxRole(e, role); }, this);
//   model->setRecords(entries);
//
// Invariants:
//  1. Keys are unique; a later duplicate in a new list is dropped.
//  2. Between change signals the keys and the records agree: every key has its record.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <functional>
#include <unordered_map>

namespace lw {

class KeyedListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // The key of a row, as a qint64.
  static constexpr int kKeyRole = Qt::UserRole + 100;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  qint64 keyAt(int row) const { return _keys.value(row, -1); }
  // The row of a key, or -1.
  int rowOf(qint64 key) const;
  const QList<qint64>& keys() const { return _keys; }
  // Every row's shown values changed (a date setting, the language): dataChanged for all.
  void refreshAll();

 protected:
  // Turns the rows into `next` (unique keys) through removals, one layout change for moved
  // rows, insertions and dataChanged; `next`'s records must be reachable before the call.
  void applyKeys(const QList<qint64>& next);

 private:
  QList<qint64> _keys;
};

template <typename Record>
class RecordListModel final : public KeyedListModel {
 public:
  using KeyOf = std::function<qint64(const Record&)>;
  using RoleOf = std::function<QVariant(const Record&, int role)>;

  RecordListModel(KeyOf key, RoleOf role, QObject* parent = nullptr)
      : KeyedListModel(parent), _key(std::move(key)), _role(std::move(role)) {}

  void setRecords(const QList<Record>& records) {
    QList<qint64> next;
    next.reserve(records.size());
    std::unordered_map<qint64, Record> seen;
    seen.reserve(size_t(records.size()));
    for (const Record& r : records) {
      const qint64 key = _key(r);
      if (!seen.emplace(key, r).second) continue;  // invariant 1
      next.append(key);
    }
    // The old records stay until their rows are removed (invariant 2).
    for (const auto& [key, record] : seen) _records.insert_or_assign(key, record);
    applyKeys(next);
    _records = std::move(seen);
  }

  const Record& recordAt(int row) const { return _records.at(keyAt(row)); }
  QList<Record> records() const {
    QList<Record> out;
    out.reserve(keys().size());
    for (qint64 key : keys()) out.append(_records.at(key));
    return out;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const qint64 key = keyAt(index.row());
    if (role == kKeyRole) return key;
    const auto it = _records.find(key);
    return it == _records.end() ? QVariant() : _role(it->second, role);
  }

 private:
  KeyOf _key;
  RoleOf _role;
  std::unordered_map<qint64, Record> _records;
};

}  // namespace lw
