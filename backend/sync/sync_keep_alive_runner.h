// Where the keep-alive controller lives in the running program:
//
//   keepAlivePlatformProvider   the native keep-alive service, or none; none on this desktop
//                               (there is no such service), so no controller is ever made here
//   SyncKeepAliveRunner         owns the controller of the current engine: it follows
//                               syncEngineProvider, disposes the controller of an engine that
//                               went and, when both an engine and a platform exist, makes a new
//                               one over them (texts in the "language" setting, server names from
//                               the server list)
//   installSyncKeepAliveRunner  a runner that lives as long as the given owner (the main window)
#pragma once

#include <QObject>
#include <memory>

#include "backend/providers/provider_registry.h"
#include "backend/sync/sync_keep_alive.h"
#include "core/runtime/clock.h"

namespace lw {

extern const Provider<std::shared_ptr<KeepAlivePlatform>> keepAlivePlatformProvider;

// States: without a controller (no engine or no platform) or with one over the current engine.
// Every new value of syncEngineProvider disposes the controller and makes the next one; disposing
// the runner disposes its controller. It shows nothing of its own.
class SyncKeepAliveRunner : public QObject {
 public:
  // `timers` (the Qt event loop's when null) must outlive the runner; so must the scope.
  explicit SyncKeepAliveRunner(ProviderContainer& scope, TimerService* timers = nullptr,
                               QObject* parent = nullptr);
  ~SyncKeepAliveRunner() override;

  // The current controller, or none.
  SyncKeepAlive* controller() const { return _controller.get(); }

 private:
  void follow(std::shared_ptr<SyncEngine> engine);

  ProviderContainer& _scope;
  std::unique_ptr<TimerService> _ownTimers;
  TimerService& _timers;
  std::unique_ptr<SyncKeepAlive> _controller;
  ProviderSubscription _engine;
};

SyncKeepAliveRunner* installSyncKeepAliveRunner(QObject& owner, ProviderContainer& scope);

}  // namespace lw
