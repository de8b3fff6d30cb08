// What screens reach of the backend's maintenance: the retention purger, and user operations
// run under a server's lease with the status database of the open backend.
//
//   retentionProvider    the backend's RetentionPurger, or none without a backend
//   leaseGuardedAction   leaseGuardedActionWith over syncStatusProvider's database
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "backend/providers/provider_registry.h"

namespace lw {

class RetentionPurger;

extern const Provider<std::shared_ptr<RetentionPurger>> retentionProvider;

// Runs `action` under the lease "server_<serverId>" of the backend's status database (without
// one, unguarded), as leaseGuardedActionWith does: `onBusy` instead while another owner holds
// it. The database is read before anything is awaited.
QCoro::Task<> leaseGuardedAction(ProviderContainer& scope, std::function<QCoro::Task<>()> action,
                                 std::function<void()> onBusy, QString ownerPrefix, qint64 serverId,
                                 std::function<void()> afterRelease = {});

}  // namespace lw
