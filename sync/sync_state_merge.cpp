/*
 * Overlays given keys on a server's stored transport data, loading and saving its state once.
 */
#include "sync/sync_state_merge.h"

#include "core/runtime/errors.h"

namespace lw {

// The coroutine owns its copy of entries across both awaits; the store must outlive the task.
QCoro::Task<> mergeTransportData(SyncStateStore& store, qint64 serverId, Json entries) {
  if (!entries.is_object()) {
    throw ArgumentError(QStringLiteral("Transport data entries must be a JSON object, not ") +
                        jsonKindName(entries));
  }
  const SyncState state = co_await store.load(serverId);
  Json data = state.transportData();
  for (auto it = entries.begin(); it != entries.end(); ++it) data[it.key()] = it.value();
  SyncState merged = state.copyWith(std::move(data));
  co_await store.save(serverId, merged);
}

}  // namespace lw
