// The durable queue of read and starred changes still to be written to IMAP servers: one row per
// message slot (server, folder, UID), later changes merged into it, removal by compare-and-delete.
#pragma once
#include "core/ports/repositories.h"
#include "core/runtime/clock.h"

namespace lw {

class LarkwingDatabase;

class DriftFlagOpRepository : public FlagOpRepository {
 public:
  // `clock` gives the queuing time; the system clock when absent (it must outlive this).
  explicit DriftFlagOpRepository(LarkwingDatabase& database, const Clock* clock = nullptr)
      : _database(database), _clock(clock) {}

  QCoro::Task<> enqueue(FlagOp op) override;
  // One transaction for all of `ops`, merged in order as one enqueue after another would; the
  // new rows share one queuing time.
  QCoro::Task<> enqueueAll(QList<FlagOp> ops) override;
  QCoro::Task<QList<FlagOp>> pending(qint64 serverId) override;
  QCoro::Task<> remove(FlagOp op) override;
  // One transaction: the removals, then the changes queued as enqueueAll queues them.
  QCoro::Task<> replace(QList<FlagOp> removed, QList<FlagOp> added) override;

 private:
  LarkwingDatabase& _database;
  const Clock* _clock;
};

}  // namespace lw
