// The groups of a test's store behind a seam: every call goes to the database's own repository,
// the writes are counted, and while `failInsert` holds a text an insert (a group without an id)
// fails with that plain error.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"

namespace lw::testing {

class WatchedGroups : public GroupRepository {
 public:
  explicit WatchedGroups(LarkwingDatabase& db) : _db(db) {}

  int upserts = 0;
  std::optional<QString> failInsert;

  QCoro::Task<qint64> upsert(Group group) override {
    if (failInsert && group.id() == 0) throw Error(*failInsert);
    ++upserts;
    return _db.upsert(std::move(group));
  }
  QCoro::Task<std::optional<Group>> getByName(qint64 serverId, QString name) override {
    return _db.getByName(serverId, std::move(name));
  }
  QCoro::Task<std::optional<Group>> getById(qint64 id) override { return _db.getById(id); }
  QCoro::Task<QList<Group>> getByServer(qint64 serverId) override {
    return _db.getByServer(serverId);
  }
  EventStream<QList<Group>> watchByServer(qint64 serverId) override {
    return _db.watchByServer(serverId);
  }
  QCoro::Task<> setDescription(qint64 id, QString description) override {
    return _db.setDescription(id, std::move(description));
  }
  QCoro::Task<> markEntered(qint64 id) override { return _db.markEntered(id); }
  QCoro::Task<> markPurged(qint64 id, QDateTime at) override { return _db.markPurged(id, at); }
  EventStream<GroupCounts> watchCounts(qint64 groupId) override { return _db.watchCounts(groupId); }
  QCoro::Task<> remove(qint64 id) override { return _db.remove(id); }

 private:
  DriftGroupRepository _db;
};

}  // namespace lw::testing
