#include "db/repositories/drift_flag_op_repository.h"

#include "db/larkwing_database.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_flag_op_repository_detail {

QList<TableUpdate> flagOpTables() {
  return {{flagOpsTable()}};
}

std::optional<bool> optionalFlag(const SqlValue& v) {
  if (v.isNull()) return std::nullopt;
  return v.toInteger() != 0;
}

std::optional<QString> optionalText(const SqlValue& v) {
  if (v.isNull()) return std::nullopt;
  return v.toText();
}

}  // namespace drift_flag_op_repository_detail
}  // namespace

QCoro::Task<> DriftFlagOpRepository::enqueue(FlagOp op) {
  const qint64 now = _clock ? _clock->nowMillis() : SystemClock().nowMillis();
  auto task = _database.worker().transaction([op, now](Transaction& tx) {
    return tx.write(drift_flag_op_repository_detail::flagOpTables(), [op, now](SqlConnection& c) {
      const auto row =
          c.selectOne(QStringLiteral("SELECT id, is_read, is_starred, identity FROM flag_ops "
                                     "WHERE server_id = ? AND folder = ? AND uid = ?"),
                      {op.serverId(), op.folder(), op.uid()});
      if (!row) {
        c.insert(QStringLiteral("INSERT INTO flag_ops (server_id, folder, uid, is_read, "
                                "is_starred, queued_at, identity) VALUES (?,?,?,?,?,?,?)"),
                 {op.serverId(), op.folder(), op.uid(), SqlValue(op.isRead()),
                  SqlValue(op.isStarred()), now, SqlValue(op.identity())});
        return;
      }
      const bool identityChanged =
          drift_flag_op_repository_detail::optionalText(row->at(3)) != op.identity();
      std::optional<bool> read = op.isRead();
      if (!identityChanged && !read)
        read = drift_flag_op_repository_detail::optionalFlag(row->at(1));
      std::optional<bool> starred = op.isStarred();
      if (!identityChanged && !starred)
        starred = drift_flag_op_repository_detail::optionalFlag(row->at(2));
      c.execute(
          QStringLiteral("UPDATE flag_ops SET is_read = ?, is_starred = ?, identity = ? "
                         "WHERE id = ?"),
          {SqlValue(read), SqlValue(starred), SqlValue(op.identity()), row->at(0).toInteger()});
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

QCoro::Task<> DriftFlagOpRepository::remove(FlagOp op) {
  auto task = _database.worker().write(
      drift_flag_op_repository_detail::flagOpTables(), [op](SqlConnection& c) {
        // An absent value must meet NULL; "IS ?" compares NULL with NULL as equal and values exactly.
        c.execute(
            QStringLiteral("DELETE FROM flag_ops WHERE id = ? AND is_read IS ? AND "
                           "is_starred IS ? AND identity IS ?"),
            {op.id(), SqlValue(op.isRead()), SqlValue(op.isStarred()), SqlValue(op.identity())});
      });
  co_await task;
}

}  // namespace lw
