// Groups over the groups table: lookups by id, name and server, live counters, and deletion of a
// group with its messages, drafts and, for an echo area, the dupe keys only it justified.
#pragma once

#include "core/ports/repositories.h"
#include "db/larkwing_database.h"

namespace lw {

class DriftGroupRepository final : public GroupRepository {
 public:
  explicit DriftGroupRepository(LarkwingDatabase& database) : _db(database) {}

  QCoro::Task<std::optional<Group>> getById(qint64 id) override;
  // Folds the case of every letter, while the table's unique key folds only A to Z: with two
  // such names the first in storage order is found.
  QCoro::Task<std::optional<Group>> getByName(qint64 serverId, QString name) override;
  QCoro::Task<QList<Group>> getByServer(qint64 serverId) override;
  EventStream<QList<Group>> watchByServer(qint64 serverId) override;
  // An update never writes the description (see setDescription) nor the entered mark.
  QCoro::Task<qint64> upsert(Group group) override;
  QCoro::Task<> setDescription(qint64 id, QString description) override;
  QCoro::Task<> markEntered(qint64 id) override;
  QCoro::Task<> markPurged(qint64 id, QDateTime at) override;
  EventStream<GroupCounts> watchCounts(qint64 groupId) override;
  QCoro::Task<> remove(qint64 id) override;

  // The columns total, unread, unsent, fresh and last_message of the group whose id `groupId`
  // names (a bound parameter or a column of the enclosing query): look-ups in the kept counts and
  // the indexes, whatever the size of the group.
  static QString countsColumnsSql(const QString& groupId);

 private:
  LarkwingDatabase& _db;
};

}  // namespace lw
