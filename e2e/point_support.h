// What the end-to-end tests of our program as a point share, whatever its server: the platform
// the backend opens with on a test machine, and one exchange through the sync engine. Defined
// here, so that the point load run, which builds e2e/hub_point.cpp alone, needs nothing more.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "backend/app_backend.h"
#include "core/ports/secret_store.h"
#include "core/ports/sync_events.h"
#include "sync/default_sync_engine.h"
#include "testing/async_testing.h"

namespace lw::e2e {

// The platform over `supportDir` and `tempDir` with no keyring (a test machine has none): the
// passwords stay in the database.
inline BackendPlatform testPointPlatform(const QString& supportDir, const QString& tempDir) {
  BackendPlatform platform;
  platform.supportDir = supportDir;
  platform.tempDir = tempDir;
  platform.probeSecretStore = []() -> QCoro::Task<std::shared_ptr<SecretStore>> {
    co_return std::shared_ptr<SecretStore>();
  };
  return platform;
}

// Enqueues one exchange of the server on the backend's sync engine and runs the event loop until
// its SyncCompleted (at most `limitMs` of wall time), then until the consumer chain has finished
// the session's last steps (at most `settleMs`). `seen` gets every event of the server as it
// comes. The result the SyncCompleted carried; none when it did not come in time.
inline std::optional<SyncResult> exchangeThroughEngine(
    AppBackend& backend, qint64 serverId, const std::function<void(const SyncEvent&)>& seen,
    int limitMs, int settleMs) {
  std::optional<SyncResult> result;
  auto sub = backend.syncEngine->events().listen([&](const ServerSyncEvent& e) {
    if (e.serverId != serverId) return;
    seen(e.event);
    if (const auto* c = std::get_if<SyncCompleted>(&e.event)) result = c->result;
  });
  lw::testing::runTask(backend.syncEngine->enqueue(serverId));
  lw::testing::spinUntil([&] { return result.has_value(); }, limitMs);
  // The consumer chain finishes the session's last steps after its SyncCompleted.
  lw::testing::spinUntil([&] { return !backend.exchangeRunning(serverId); }, settleMs);
  // Dropping the handle would leave the listener on the engine, pointing at this frame.
  sub.cancel();
  return result;
}

}  // namespace lw::e2e
