/*
 * Ties a keep-alive controller to whichever sync engine the providers currently hold. The
 * constructor subscribes to syncEngineProvider and then passes the present engine to follow(), so
 * a first engine and a later replacement take the same path. follow() drops the old controller
 * before anything else and goes on only with both an engine and a platform.
 */
#include "backend/sync/sync_keep_alive_runner.h"

#include "backend/app_backend.h"
#include "backend/groups/group_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/new_mail_notification.h"
#include "sync/background_sync.h"

namespace lw {

const Provider<std::shared_ptr<KeepAlivePlatform>> keepAlivePlatformProvider{
    "keepAlivePlatform", [](Ref&) -> std::shared_ptr<KeepAlivePlatform> {
      // Breaks the build where kKeepAliveSupported is true, so the null below cannot quietly stand
      // in for a real service.
      static_assert(!kKeepAliveSupported, "a platform with a keep-alive service builds it here");
      return nullptr;
    }};

// _ownTimers is declared before _timers, so it is already filled when _timers binds to it for a
// null `timers`.
SyncKeepAliveRunner::SyncKeepAliveRunner(ProviderContainer& scope, TimerService* timers,
                                         QObject* parent)
    : QObject(parent),
      _scope(scope),
      _ownTimers(timers ? nullptr : std::make_unique<QtTimerService>()),
      _timers(timers ? *timers : *_ownTimers) {
  _engine = _scope.listen<std::shared_ptr<SyncEngine>>(
      syncEngineProvider, [this](const std::shared_ptr<SyncEngine>& engine) { follow(engine); });
  follow(_scope.read(syncEngineProvider));
}

SyncKeepAliveRunner::~SyncKeepAliveRunner() {
  // Ended first, so no engine change can reach follow() while the controller is being torn down.
  _engine.cancel();
  _controller.reset();
}

void SyncKeepAliveRunner::follow(std::shared_ptr<SyncEngine> engine) {
  // Reset ahead of both early returns: an engine that went must not leave its controller behind.
  _controller.reset();
  if (!engine) return;
  std::shared_ptr<KeepAlivePlatform> platform = _scope.read(keepAlivePlatformProvider);
  if (!platform) return;
  ProviderContainer* scope = &_scope;
  auto texts = [scope]() -> const AppLocalizations& {
    return lookupBackgroundL10n(scope->read(appLanguageProvider));
  };
  // Looks the name up anew on each call, so a renamed server shows its new name. A list without a
  // value or an unknown id gives none.
  auto serverName = [scope](qint64 serverId) -> std::optional<QString> {
    try {
      const AsyncValue<QList<ServerConfig>> servers = scope->read(serversProvider);
      if (const auto* list = servers.valueOrNull()) {
        for (const ServerConfig& s : *list)
          if (s.id() == serverId) return s.name();
      }
    } catch (...) {
      // No storage (yet): the text goes without the name.
    }
    return std::nullopt;
  };
  _controller = std::make_unique<SyncKeepAlive>(
      std::move(engine), std::move(texts), std::move(platform), std::move(serverName), _timers);
}

SyncKeepAliveRunner* installSyncKeepAliveRunner(QObject& owner, ProviderContainer& scope) {
  return new SyncKeepAliveRunner(scope, nullptr, &owner);
}

}  // namespace lw
