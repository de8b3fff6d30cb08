// In-memory dupe index (serial claims only) and spool ledger for tests of the outbound side.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include "core/repositories.h"

namespace lw::testing {

class FakeDupeIndex : public DupeIndex {
 public:
  // Keys "<origin> <serial>" the server already holds.
  void hold(qint64 serverId, const FtnMsgId& id) { _keys.insert(key(serverId, id)); }
  int claimCalls() const { return _claimCalls; }

  QCoro::Task<bool> claimSerial(qint64 serverId, FtnMsgId msgId) override {
    ++_claimCalls;
    const QString k = key(serverId, msgId);
    const bool fresh = !_keys.contains(k);
    _keys.insert(k);
    co_return fresh;
  }

 private:
  static QString key(qint64 serverId, const FtnMsgId& id) {
    return QString::number(serverId) + u'|' + id.origin() + u' ' + id.serial();
  }
  QSet<QString> _keys;
  int _claimCalls = 0;
};

class FakeSpoolRepository : public SpoolRepository {
 public:
  const QList<SpoolEntry>& rows() const { return _rows; }

  QCoro::Task<qint64> upsert(SpoolEntry entry) override {
    SpoolEntry::Fields f = entry.fields();
    if (f.id == 0) {
      f.id = ++_lastId;
      _rows.append(SpoolEntry(f));
    } else {
      for (SpoolEntry& row : _rows)
        if (row.id() == f.id) row = SpoolEntry(f);
    }
    co_return qint64(f.id);
  }

 private:
  QList<SpoolEntry> _rows;
  qint64 _lastId = 0;
};

}  // namespace lw::testing
