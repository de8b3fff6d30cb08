// The sync state of each server over the sync_states table, one row per server.
#pragma once

#include "core/ports/repositories.h"
#include "db/larkwing_database.h"

namespace lw {

class DriftSyncStateStore final : public SyncStateStore {
 public:
  explicit DriftSyncStateStore(LarkwingDatabase& database) : _db(database) {}

  QCoro::Task<SyncState> load(qint64 serverId) override;
  QCoro::Task<> save(qint64 serverId, SyncState state) override;

 private:
  LarkwingDatabase& _db;
};

}  // namespace lw
