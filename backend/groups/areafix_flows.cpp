/*
 * Puts areafix requests into the compose service's queue and makes local echo groups for areas
 * that were added or picked. The services are read from the container once and then travel by
 * value, so a running flow no longer depends on the container. The two queueing flows turn a
 * failure to queue into a shown message. The pick flow stores its groups before it queues
 * anything, lets exceptions through, and neither shows a text nor asks for an exchange, so its
 * caller has to do both.
 */
#include "backend/groups/areafix_flows.h"

#include <exception>

#include "backend/app_backend.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/groups/group_descriptions.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/providers/send_queued_now.h"
#include "backend/settings/prefs_store.h"
#include "core/compose/compose_service.h"
#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"
#include "sync/sync_engine.h"

namespace lw {

AreafixServices captureAreafixServices(ProviderContainer& scope) {
  AreafixServices s;
  s.compose = scope.read(composeServiceProvider);
  std::shared_ptr<SyncEngine> engine = scope.read(syncEngineProvider);
  std::shared_ptr<PrefsStore> prefs = scope.read(prefsProvider);
  // The lambda holds its own shares of the engine and the settings, which keeps the raw engine
  // pointer and the settings reference valid however long the flow outlives the scope.
  s.sendQueuedNow = [engine, prefs](qint64 serverId) {
    if (prefs) lw::sendQueuedNow(engine.get(), *prefs, serverId);
  };
  return s;
}

// `texts` is held by reference across the wait, so the caller must keep it alive until the task
// ends; the other arguments are owned by the coroutine.
QCoro::Task<> queueAreafixFlowWith(AreafixServices services, AreafixShow show,
                                   const AppLocalizations& texts, qint64 serverId,
                                   QStringList rescan, std::optional<int> rescanCount,
                                   std::optional<TosserDialect> rescanDialect, QString snack,
                                   QStringList subscribe, QStringList unsubscribe,
                                   QStringList commands) {
  if (!services.compose) co_return;
  // The exception is carried out of the handler and reported below. Only queueing lies inside the
  // try, so an exception from the exchange call or from showing the snack propagates instead of
  // being reported as an areafix failure.
  std::exception_ptr failure;
  try {
    AreafixRequest request;
    request.subscribe = std::move(subscribe);
    request.unsubscribe = std::move(unsubscribe);
    request.rescan = std::move(rescan);
    request.rescanCount = rescanCount;
    request.rescanDialect = rescanDialect;
    request.commands = std::move(commands);
    co_await services.compose->queueAreafix(serverId, std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (show) show(texts.areafixFailed(exceptionText(failure)));
    co_return;
  }
  if (services.sendQueuedNow) services.sendQueuedNow(serverId);
  if (show) show(snack);
}

QCoro::Task<> queueAreafixFlow(ProviderContainer& scope, AreafixShow show,
                               const AppLocalizations& texts, qint64 serverId, QString snack,
                               QStringList subscribe, QStringList unsubscribe,
                               QStringList commands) {
  // `scope` is used only here, before the first wait.
  AreafixServices services = captureAreafixServices(scope);
  auto queueing = queueAreafixFlowWith(
      std::move(services), std::move(show), texts, serverId, {}, std::nullopt, std::nullopt,
      std::move(snack), std::move(subscribe), std::move(unsubscribe), std::move(commands));
  co_await queueing;
}

QCoro::Task<bool> applyAreafixPicks(AreafixServices services, GroupRepository& groups,
                                    qint64 serverId, QStringList create,
                                    QMap<QString, QString> descriptions, QStringList subscribe,
                                    QStringList unsubscribe) {
  // Names are looked up and stored one at a time, so a name listed twice is found on its second
  // turn and skipped. If storing the third of five fails, the first two stay stored and no request
  // is queued; a repeated call passes over them.
  for (const QString& name : create) {
    if (co_await groups.getByName(serverId, name)) continue;
    Group group = newAreaGroup(serverId, name, catalogueDescription(descriptions, name));
    auto upserting = groups.upsert(std::move(group));
    co_await upserting;
  }
  // False does not mean that nothing happened: with one name to create and no tags, the group is
  // stored and the answer is still false. The same holds below when there is no compose service.
  if (subscribe.isEmpty() && unsubscribe.isEmpty()) co_return false;
  if (!services.compose) co_return false;
  AreafixRequest request;
  request.subscribe = std::move(subscribe);
  request.unsubscribe = std::move(unsubscribe);
  co_await services.compose->queueAreafix(serverId, std::move(request));
  co_return true;
}

Group newAreaGroup(qint64 serverId, QString name, QString description) {
  return Group(Group::Fields{.id = 0,
                             .serverId = serverId,
                             .name = std::move(name),
                             .description = std::move(description),
                             .kind = GroupKind::echo,
                             .subscribed = true,
                             .visible = true,
                             .purgeRead = false});
}

}  // namespace lw
