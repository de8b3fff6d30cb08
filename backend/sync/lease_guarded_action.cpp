/*
 * Gives callers that hold a provider container two things from the open backend: its retention
 * purger, and a way to run an action under a server's lease. The lease logic itself sits in
 * leaseGuardedActionWith; this code only looks up the database and hands it over.
 */
#include "backend/sync/lease_guarded_action.h"

#include <optional>

#include "backend/app_backend.h"
#include "sync/lease_action.h"
#include "sync/maintenance_steps.h"
#include "sync/sync_status_db.h"

namespace lw {

const Provider<std::shared_ptr<RetentionPurger>> retentionProvider{
    "retention", [](Ref& ref) -> std::shared_ptr<RetentionPurger> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->retention : nullptr;
    }};

QCoro::Task<> leaseGuardedAction(ProviderContainer& scope, std::function<QCoro::Task<>()> action,
                                 std::function<void()> onBusy, QString ownerPrefix, qint64 serverId,
                                 std::function<void()> afterRelease) {
  const std::shared_ptr<SyncStatusDb> db = scope.read(syncStatusProvider);
  // A null pointer becomes an empty optional, and otherwise the database object is copied; `scope`
  // is not used again once the coroutine can suspend.
  std::optional<SyncStatusDb> status;
  if (db) status.emplace(*db);
  co_await leaseGuardedActionWith(std::move(status), std::move(action), std::move(onBusy),
                                  std::move(ownerPrefix), serverId, std::move(afterRelease));
}

}  // namespace lw
