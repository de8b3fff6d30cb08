// In-memory dupe index (serial claims only) and spool ledger for tests of the outbound side.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <algorithm>

#include "core/ports/repositories.h"

namespace lw::testing {

// Holds one set of keys that hold(), claimSerial() and remember() all add to. A serial claimed for
// an outgoing message is therefore reported as a duplicate afterwards, and a remembered one can no
// longer be claimed.
class FakeDupeIndex : public DupeIndex {
 public:
  // Keys "<origin> <serial>" the server already holds.
  void hold(qint64 serverId, const FtnMsgId& id) { _keys.insert(key(serverId, id)); }
  int claimCalls() const { return _claimCalls; }

  QCoro::Task<bool> claimSerial(qint64 serverId, FtnMsgId msgId) override {
    ++_claimCalls;
    const QString k = key(serverId, msgId);
    // Looked up before the insert, so the first claim of a key returns true and a repeated one
    // false.
    const bool fresh = !_keys.contains(k);
    _keys.insert(k);
    co_return fresh;
  }
  // The fake ignores areas: a key counts in every area once held.
  QCoro::Task<bool> isDuplicate(qint64 serverId, FtnMsgId msgId, QString) override {
    co_return _keys.contains(key(serverId, msgId));
  }
  QCoro::Task<> remember(qint64 serverId, FtnMsgId msgId, QString) override {
    _keys.insert(key(serverId, msgId));
    co_return;
  }
  QCoro::Task<bool> everSeen(qint64 serverId, FtnMsgId msgId) override {
    co_return _keys.contains(key(serverId, msgId));
  }
  // Removes nothing and reports 0, so keys last as long as the object.
  QCoro::Task<qint64> prune(qint64, QDateTime, QSet<QString>) override { co_return qint64(0); }

 private:
  // The server id comes first, which keeps servers apart: server 3, origin "2:5020/1042" and
  // serial "1a2b3c4d" give "3|2:5020/1042 1a2b3c4d".
  static QString key(qint64 serverId, const FtnMsgId& id) {
    return QString::number(serverId) + u'|' + id.origin() + u' ' + id.serial();
  }
  QSet<QString> _keys;
  int _claimCalls = 0;
};

// Spool rows in a plain list, in insertion order. Queries go through select() and return copies;
// the mark methods go through mark(), which ignores an id that no row has.
class FakeSpoolRepository : public SpoolRepository {
 public:
  const QList<SpoolEntry>& rows() const { return _rows; }
  // Puts back rows kept by an earlier process (crash tests); new rows go after their ids.
  void restore(QList<SpoolEntry> rows) {
    _rows = std::move(rows);
    // Raises the counter to the highest restored id, so after rows 4 and 9 the next insert gets
    // 10. It is not lowered when the restored ids are smaller than those already given out.
    for (const SpoolEntry& row : _rows) _lastId = std::max(_lastId, row.id());
  }

  // Id 0 appends a row under a new id; any other id replaces the matching row in place, so its
  // position in query results stays the same.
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
  QCoro::Task<std::optional<SpoolEntry>> getById(qint64 id) override {
    std::optional<SpoolEntry> out;
    for (const SpoolEntry& row : _rows)
      if (row.id() == id) out = row;
    co_return out;
  }
  QCoro::Task<QList<SpoolEntry>> getByServer(qint64 serverId) override {
    co_return select([&](const SpoolEntry& e) { return e.serverId() == serverId; });
  }
  QCoro::Task<QList<SpoolEntry>> bySession(qint64 serverId, QString sessionId) override {
    co_return select([&](const SpoolEntry& e) {
      return e.serverId() == serverId && e.direction() == SpoolDirection::inbound &&
             e.sessionId() == sessionId;
    });
  }
  // For an outbound row the status "received" means it still waits to be sent.
  QCoro::Task<QList<SpoolEntry>> pendingSend(qint64 serverId) override {
    co_return select([&](const SpoolEntry& e) {
      return e.serverId() == serverId && e.direction() == SpoolDirection::outbound &&
             e.status() == SpoolStatus::received;
    });
  }
  // A row whose kind is not yet known counts as pending too; testing for that first also guards
  // the dereferences after it. Files of another known kind are left out.
  QCoro::Task<QList<SpoolEntry>> pendingToss(qint64 serverId) override {
    co_return select([&](const SpoolEntry& e) {
      return e.serverId() == serverId && e.direction() == SpoolDirection::inbound &&
             e.status() == SpoolStatus::received &&
             (!e.kind() || *e.kind() == SpoolFileKind::packet ||
              *e.kind() == SpoolFileKind::bundle);
    });
  }
  QCoro::Task<> markTossed(qint64 id, QDateTime at) override {
    mark(id, [&](SpoolEntry::Fields& f) {
      f.status = SpoolStatus::tossed;
      f.tossedAt = at;
    });
    co_return;
  }
  // Every row gets the same time; ids without a row are skipped.
  QCoro::Task<> markTossedAll(QList<qint64> ids, QDateTime at) override {
    for (qint64 id : ids)
      mark(id, [&](SpoolEntry::Fields& f) {
        f.status = SpoolStatus::tossed;
        f.tossedAt = at;
      });
    co_return;
  }
  QCoro::Task<> markQuarantined(qint64 id, QString diagnostics) override {
    mark(id, [&](SpoolEntry::Fields& f) {
      f.status = SpoolStatus::quarantined;
      f.diagnostics = diagnostics;
    });
    co_return;
  }
  // Stores the count as given and does not add it to the earlier one.
  QCoro::Task<> markTossProgress(qint64 id, qint64 count) override {
    mark(id, [&](SpoolEntry::Fields& f) { f.tossProgress = count; });
    co_return;
  }
  QCoro::Task<> markKind(qint64 id, SpoolFileKind kind) override {
    mark(id, [&](SpoolEntry::Fields& f) { f.kind = kind; });
    co_return;
  }
  // Leaves the status alone, so an acknowledged outbound row stays in pendingSend() until its
  // status changes or it is removed.
  QCoro::Task<> markAcked(qint64 id, QDateTime at) override {
    mark(id, [&](SpoolEntry::Fields& f) { f.ackedAt = at; });
    co_return;
  }
  QCoro::Task<> remove(qint64 id) override {
    _rows.removeIf([&](const SpoolEntry& e) { return e.id() == id; });
    co_return;
  }

 private:
  // Keeps the order of _rows, so pending entries come back in the order they were added.
  template <typename P>
  QList<SpoolEntry> select(P keep) const {
    QList<SpoolEntry> out;
    for (const SpoolEntry& e : _rows)
      if (keep(e)) out.append(e);
    return out;
  }
  // Applies the change to a copy of the row's fields and rebuilds the row from it, so fields the
  // callback does not touch keep their values.
  template <typename F>
  void mark(qint64 id, F change) {
    for (SpoolEntry& row : _rows) {
      if (row.id() != id) continue;
      SpoolEntry::Fields f = row.fields();
      change(f);
      row = SpoolEntry(f);
    }
  }
  QList<SpoolEntry> _rows;
  qint64 _lastId = 0;
};

}  // namespace lw::testing
