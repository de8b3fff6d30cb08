// User operations that must not overlap an exchange with the server (purging or emptying a group,
// deleting groups, queueing a multi-part UUE post) run under the server's lease.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "sync/sync_status_db.h"

namespace lw {

// "<prefix>-<n>", with n unique to the run of the program.
QString leaseOwnerFor(const QString& ownerPrefix);

// Takes the lease "server_<serverId>" for the owner "<ownerPrefix>-<n>" and runs `action`; when
// another owner holds it, calls `onBusy` and runs neither the action nor `afterRelease`. Whether
// the action succeeds or throws, releases the lease and then calls `afterRelease` (when given);
// an error of the action then propagates. Without a database the action runs unguarded and
// `afterRelease` is still called.
QCoro::Task<> leaseGuardedActionWith(std::optional<SyncStatusDb> db,
                                     std::function<QCoro::Task<>()> action,
                                     std::function<void()> onBusy, QString ownerPrefix,
                                     qint64 serverId, std::function<void()> afterRelease = {});

}  // namespace lw
