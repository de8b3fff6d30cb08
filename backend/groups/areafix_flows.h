// The one road of areafix requests started from the group side: the groups menu commands, the
// row menu's unsubscribe and rescan, the subscriptions screen and the add-area dialog. The
// request is spooled through the compose service; an exchange is asked for at once when the
// "send_immediately" setting is on.
//
//   AreafixServices          compose service and the immediate-send call, read before any wait
//   captureAreafixServices   reads them from the providers
//   queueAreafixFlowWith     queues one request, then shows the snack or "Areafix failed: …"
//   queueAreafixFlow         the same without rescan, capturing the services itself
//   applyAreafixPicks        creates the missing local groups, queues the +TAG/-TAG request
//   newAreaGroup             the local group an added or picked area gets
#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/model/record_enums.h"
#include "core/model/records.h"
#include "core/model/sync_types.h"

namespace lw {

class AppLocalizations;
class ComposeService;
class GroupRepository;
class ProviderContainer;

// What a flow keeps so that it can finish after its screen has gone.
struct AreafixServices {
  // May be null: no request can be queued.
  std::shared_ptr<ComposeService> compose;
  // Asks for an exchange of the server when the settings send at once; may be empty.
  std::function<void(qint64 serverId)> sendQueuedNow;
};

// The compose service, the sync engine and the settings store of the scope.
AreafixServices captureAreafixServices(ProviderContainer& scope);

// A snack on the message area the flow was started with.
using AreafixShow = std::function<void(const QString&)>;

// Without a compose service does nothing at all. Otherwise queues the request; on success asks
// for the exchange and shows `snack`; on failure shows "Areafix failed: <error>".
QCoro::Task<> queueAreafixFlowWith(AreafixServices services, AreafixShow show,
                                   const AppLocalizations& texts, qint64 serverId,
                                   QStringList rescan, std::optional<int> rescanCount,
                                   std::optional<TosserDialect> rescanDialect, QString snack,
                                   QStringList subscribe = {}, QStringList unsubscribe = {},
                                   QStringList commands = {});

QCoro::Task<> queueAreafixFlow(ProviderContainer& scope, AreafixShow show,
                               const AppLocalizations& texts, qint64 serverId, QString snack,
                               QStringList subscribe = {}, QStringList unsubscribe = {},
                               QStringList commands = {});

// Creates each named group the server lacks (ignoring case) as a subscribed, visible echo with
// the catalogue's description; then queues one request with the tags when there are any and a
// compose service exists. True when a request was queued. Failures propagate.
QCoro::Task<bool> applyAreafixPicks(AreafixServices services, GroupRepository& groups,
                                    qint64 serverId, QStringList create,
                                    QMap<QString, QString> descriptions, QStringList subscribe,
                                    QStringList unsubscribe);

// The local group an area gets when it is added or picked: a subscribed, visible echo of the
// server with `description` that keeps its read messages. Not stored yet (id 0).
Group newAreaGroup(qint64 serverId, QString name, QString description = {});

}  // namespace lw
