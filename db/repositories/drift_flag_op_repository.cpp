/*
 * Keeps the flag_ops queue: changes go in merged by slot, are read back in order, and leave only
 * while unchanged. enqueue hands its single change to enqueueAll, whose transaction runs enqueueIn
 * for each one; that settles the slot, then inserts a row or merges into the one it finds. pending
 * gives the rows out with their ids and values, and remove and replace pass those values to
 * removeIn as the condition of the delete. A caller must therefore hand back the changes as
 * pending gave them, not rebuilt ones.
 */
#include "db/repositories/drift_flag_op_repository.h"

#include <algorithm>

#include "db/larkwing_database.h"
#include "db/rows/spool_rows.h"
#include "db/sql_connection.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_flag_op_repository_detail {

QList<TableUpdate> flagOpTables() {
  return {{flagOpsTable()}};
}

// NULL means that the change says nothing about the flag, unlike a stored 0, which is a wish to
// clear it; the merge in enqueueIn depends on the difference.
std::optional<bool> optionalFlag(const SqlValue& v) {
  if (v.isNull()) return std::nullopt;
  return v.toInteger() != 0;
}

std::optional<QString> optionalText(const SqlValue& v) {
  if (v.isNull()) return std::nullopt;
  return v.toText();
}

// The slot of a change for a message whose UID is not known: the folder's waiting row (a UID
// below 1) of the same identity, else a UID below every UID queued for the folder.
qint64 waitingSlot(SqlConnection& c, const FlagOp& op) {
  std::optional<qint64> slot;
  c.selectEach(QStringLiteral("SELECT uid FROM flag_ops WHERE server_id = ? AND folder = ? AND "
                              "uid < 1 AND identity = ? ORDER BY id LIMIT 1"),
               {op.serverId(), op.folder(), SqlValue(op.identity())},
               [&slot](const SqlRowView& r) { slot = r.integer(0); });
  if (slot) return *slot;
  // Starting from 0 keeps the slot below 0: with nothing queued min() gives NULL, and with only
  // UIDs like 7 the 0 wins, so the result is -1 either way. With -3 already queued it is -4.
  qint64 lowest = 0;
  c.selectEach(QStringLiteral("SELECT min(uid) FROM flag_ops WHERE server_id = ? AND folder = ?"),
               {op.serverId(), op.folder()}, [&lowest](const SqlRowView& r) {
                 if (!r.isNull(0)) lowest = std::min<qint64>(lowest, r.integer(0));
               });
  return lowest - 1;
}

// Merges `op` into the row of its slot, or adds one queued at `now`.
void enqueueIn(SqlConnection& c, const FlagOp& given, qint64 now) {
  FlagOp op = given;
  // Only a UID of 0 that comes with an identity is given a slot. A negative UID, as pending
  // returns it for a waiting row, passes unchanged and so meets its own row again.
  if (op.uid() == 0 && op.identity()) {
    FlagOp::Fields f = op.fields();
    f.uid = waitingSlot(c, op);
    op = FlagOp(std::move(f));
  }
  struct Queued {
    qint64 id = 0;
    std::optional<bool> isRead, isStarred;
    std::optional<QString> identity;
  };
  std::optional<Queued> queued;
  c.selectEach(QStringLiteral("SELECT id, is_read, is_starred, identity FROM flag_ops WHERE "
                              "server_id = ? AND folder = ? AND uid = ?"),
               {op.serverId(), op.folder(), op.uid()}, [&queued](const SqlRowView& r) {
                 queued = Queued{r.integer(0), optionalFlag(r.value(1)), optionalFlag(r.value(2)),
                                 optionalText(r.value(3))};
               });
  FlagOpsCompanion changes;
  changes.identity = op.identity();
  if (!queued) {
    changes.serverId = op.serverId();
    changes.folder = op.folder();
    changes.uid = op.uid();
    changes.isRead = op.isRead();
    changes.isStarred = op.isStarred();
    changes.queuedAt = now;
    flagOpsTable().insert(c, changes.toChangeSet());
    return;
  }
  // The wishes already queued stand where this one says nothing, unless they were for another
  // message (the identity changed).
  const bool identityChanged = queued->identity != op.identity();
  // With read = true queued and a change that only stars the same message, the row ends up with
  // both. If the identity differs (an absent one differs from a present one), the read wish is
  // dropped and only the star stays.
  changes.isRead = (op.isRead() || identityChanged) ? op.isRead() : queued->isRead;
  changes.isStarred = (op.isStarred() || identityChanged) ? op.isStarred() : queued->isStarred;
  // The row keeps its id and queuing time, so a merged change holds its old place in pending's
  // order.
  flagOpsTable().update(c, changes.toChangeSet(), QStringLiteral("id = ?"), {queued->id});
}

// Deletes the row of `op` while it still holds the values `pending` read: an absent value must
// meet NULL; "IS ?" compares NULL with NULL as equal and values exactly.
void removeIn(SqlConnection& c, const FlagOp& op) {
  // If a star was merged in after pending read the row, is_starred is no longer NULL, nothing
  // matches, and the row stays for the next pending.
  c.execute(QStringLiteral("DELETE FROM flag_ops WHERE id = ? AND is_read IS ? AND "
                           "is_starred IS ? AND identity IS ?"),
            {op.id(), SqlValue(op.isRead()), SqlValue(op.isStarred()), SqlValue(op.identity())});
}

}  // namespace drift_flag_op_repository_detail
}  // namespace

QCoro::Task<> DriftFlagOpRepository::enqueue(FlagOp op) {
  auto task = enqueueAll({std::move(op)});
  co_await task;
}

QCoro::Task<> DriftFlagOpRepository::enqueueAll(QList<FlagOp> ops) {
  if (ops.isEmpty()) co_return;
  const qint64 now = _clock ? _clock->nowMillis() : SystemClock().nowMillis();
  auto task = _database.worker().transaction([ops = std::move(ops), now](Transaction& tx) {
    return tx.write(drift_flag_op_repository_detail::flagOpTables(), [ops, now](SqlConnection& c) {
      for (const FlagOp& op : ops) drift_flag_op_repository_detail::enqueueIn(c, op, now);
    });
  });
  co_await task;
}

QCoro::Task<QList<FlagOp>> DriftFlagOpRepository::pending(qint64 serverId) {
  auto task = _database.worker().run([serverId](SqlConnection& c) {
    QList<FlagOp> ops;
    const auto rows = c.select(QStringLiteral("SELECT id, server_id, folder, uid, is_read, "
                                              "is_starred, identity FROM flag_ops "
                                              "WHERE server_id = ? ORDER BY id ASC"),
                               {serverId});
    for (const SqlRow& r : rows) {
      FlagOp::Fields f;
      f.id = r.at(0).toInteger();
      f.serverId = r.at(1).toInteger();
      f.folder = r.at(2).toText();
      f.uid = r.at(3).toInteger();
      f.isRead = drift_flag_op_repository_detail::optionalFlag(r.at(4));
      f.isStarred = drift_flag_op_repository_detail::optionalFlag(r.at(5));
      f.identity = drift_flag_op_repository_detail::optionalText(r.at(6));
      ops.append(FlagOp(f));
    }
    return ops;
  });
  auto ops = co_await task;
  co_return QList<FlagOp>(ops);
}

// Ends the same way whether or not a row matched, so the caller is not told when a newer change
// kept the row.
QCoro::Task<> DriftFlagOpRepository::remove(FlagOp op) {
  auto task = _database.worker().write(
      drift_flag_op_repository_detail::flagOpTables(),
      [op](SqlConnection& c) { drift_flag_op_repository_detail::removeIn(c, op); });
  co_await task;
}

QCoro::Task<> DriftFlagOpRepository::replace(QList<FlagOp> removed, QList<FlagOp> added) {
  if (removed.isEmpty() && added.isEmpty()) co_return;
  const qint64 now = _clock ? _clock->nowMillis() : SystemClock().nowMillis();
  auto task = _database.worker().transaction(
      [removed = std::move(removed), added = std::move(added), now](Transaction& tx) {
        return tx.write(drift_flag_op_repository_detail::flagOpTables(),
                        [removed, added, now](SqlConnection& c) {
                          // Removal comes first so that an added change for the same slot gets a
                          // fresh row. The other way round it would merge into the old row, and
                          // removeIn would then either miss the altered row or delete the added
                          // change with it.
                          for (const FlagOp& op : removed)
                            drift_flag_op_repository_detail::removeIn(c, op);
                          for (const FlagOp& op : added)
                            drift_flag_op_repository_detail::enqueueIn(c, op, now);
                        });
      });
  co_await task;
}

}  // namespace lw
