/*
 * Runs one action under a server's lease and gives the lease back whether the action succeeds or
 * throws.
 */
#include "sync/lease_action.h"

#include <atomic>

#include "sync/lease_guarded_transport.h"

namespace lw {

QString leaseOwnerFor(const QString& ownerPrefix) {
  // The counter is shared by all prefixes: "purge-now" may give "purge-now-1" and "uuepost" then
  // "uuepost-2". Two actions with one prefix thus remain different owners.
  static std::atomic<quint64> next{1};
  return ownerPrefix + u'-' + QString::number(next.fetch_add(1));
}

QCoro::Task<> leaseGuardedActionWith(std::optional<SyncStatusDb> db,
                                     std::function<QCoro::Task<>()> action,
                                     std::function<void()> onBusy, QString ownerPrefix,
                                     qint64 serverId, std::function<void()> afterRelease) {
  const QString owner = leaseOwnerFor(ownerPrefix);
  const QString key = LeaseGuardedTransport::leaseKey(serverId);
  if (db && !db->tryAcquireLease(key, owner)) {
    if (onBusy) onBusy();
    co_return;
  }
  // Held back until the lease is released and afterRelease has run.
  std::exception_ptr error;
  try {
    co_await action();
  } catch (...) {
    error = std::current_exception();
  }
  if (db) db->releaseLease(key, owner);
  if (afterRelease) afterRelease();
  if (error) std::rethrow_exception(error);
}

}  // namespace lw
