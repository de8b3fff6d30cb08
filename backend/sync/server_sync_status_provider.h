// serverSyncStatusProvider(serverId): the server's ServerSyncStatus, running or idle with the last
// outcome, followed live from the open backend's engine (its busy set and events) and, while idle,
// from the stored sync state. Without an engine the empty idle status, which shows no line.
#pragma once

#include <memory>

#include "backend/providers/provider_registry.h"
#include "sync/sync_status_model.h"

namespace lw {

class ServerSyncStatusNotifier : public Notifier<ServerSyncStatus> {
 public:
  explicit ServerSyncStatusNotifier(qint64 serverId) : _serverId(serverId) {}
  ~ServerSyncStatusNotifier() override { _changes.cancel(); }
  ServerSyncStatus build() override;

 private:
  qint64 _serverId;
  std::unique_ptr<ServerSyncStatusTracker> _tracker;
  Subscription<ServerSyncStatus> _changes;
};

extern const NotifierFamily<ServerSyncStatusNotifier, qint64> serverSyncStatusProvider;

}  // namespace lw
