/*
 * Publishes one server's sync status by wrapping a ServerSyncStatusTracker in a notifier. build()
 * watches the engine and storage, creates a tracker over them and returns its current status;
 * later changes arrive through the subscription and setState.
 */
#include "backend/sync/server_sync_status_provider.h"

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "core/runtime/clock.h"

namespace lw {

ServerSyncStatus ServerSyncStatusNotifier::build() {
  // A rebuild first ends the subscription and then destroys the tracker it listens to, so the old
  // tracker can no longer set the state.
  _changes.cancel();
  _tracker.reset();
  const std::shared_ptr<SyncEngine> engine = ref().watch(syncEngineProvider);
  if (!engine) return SyncIdle{};
  std::shared_ptr<SyncStateStore> states;
  try {
    states = ref().watch(storageProvider)->syncState;
  } catch (...) {
    // Without storage the idle status stays empty.
  }
  // Stays an empty function when there is no state store, and the tracker is built with it all the
  // same.
  ServerSyncStatusTracker::StateLoader load;
  if (states) {
    load = [states](qint64 id) -> QCoro::Task<SyncState> { co_return co_await states->load(id); };
  }
  _tracker = std::make_unique<ServerSyncStatusTracker>(_serverId, *engine, std::move(load),
                                                       SystemClock::instance());
  _changes = _tracker->changes().listen([this](const ServerSyncStatus& s) { setState(s); });
  return _tracker->status();
}

const NotifierFamily<ServerSyncStatusNotifier, qint64> serverSyncStatusProvider{
    "serverSyncStatus",
    [](const qint64& serverId) { return std::make_unique<ServerSyncStatusNotifier>(serverId); }};

}  // namespace lw
