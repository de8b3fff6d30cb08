// The joins of the program's backend. Each function below is where one part of the program
// plugs its services into the open backend; see backend_joins.h for the order and what each
// gets.
#include "backend/startup/backend_joins.h"

#include "backend/app_backend.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/settings/prefs_store.h"
#include "backend/sync/new_mail_notification.h"
#include "sync/background_sync.h"
#include "core/ports/repositories.h"
#include "sync/lease_guarded_transport.h"
#include "sync/sync_status_db.h"
#include "sync/transport_registry.h"

namespace lw {

std::shared_ptr<BackendJoins> programBackendJoins() {
  auto joins = std::make_shared<BackendJoins>();
  joins->decorateMessageRepository = &decorateMessageRepository;
  joins->buildConsumerChain = &buildConsumerChain;
  joins->registerTransportFactories = &registerTransportFactories;
  joins->joinLaterServices = &joinLaterServices;
  return joins;
}

// Join: the reader's decorators. FlagCapturingMessageRepository over `inner` (with
// parts.store.flagOps(), groups and servers), then MojibakeRepairingMessageRepository around it
// (its default answered by parts.prefs.repairMojibake() at each call).
std::shared_ptr<MessageRepository> decorateMessageRepository(
    std::shared_ptr<MessageRepository> inner, BackendParts& parts) {
  return inner;
}

// Join: the consumer chain of sync events (the tosser with its stored-message hooks
// "attachments" = parts.attachmentBinder and "receipts" = parts.receiptResponder, then
// "collector", "attachments", "ping" = parts.pingResponder, "purger", "janitor",
// "attachment-janitor", each run through parts.step). The retention purger it builds is also
// the backend's (a field `retention` of AppBackend, for the screens); objects it builds stay
// alive through parts.keep. Whatever it becomes, it must end a session by releasing the
// server's lease after the SyncCompleted, as releaseLeaseAfterCompletion does.
SyncConsumer buildConsumerChain(AppBackend& backend, BackendParts& parts) {
  BackendParts* p = &parts;
  return [p](qint64 serverId, SyncEvent event, SyncEmit) -> QCoro::Task<> {
    return releaseLeaseAfterCompletion(*p, serverId, event);
  };
}

// Join: one factory per server kind, each building a new transport per call:
//   ftn:  FtnTransport(parts.freeSpace, groups, spool, parts.spoolRoot, parts.ftnVerText)
//   nntp: NntpTransport(groups, spool, parts.spoolRoot)
//   imap: ImapTransport(parts.store.flagOps(), groups, spool, parts.spoolRoot)
// A kind without a factory syncs as an empty success.
void registerTransportFactories(TransportRegistry& registry, BackendParts& parts) {}

// Join: the services built after the engine, each stored in a field of the backend (or kept
// through parts.keep): DefaultComposeService with its PipePolicyOverrides, BackupService (its lock
// runner under the nodelist locks), NodelistService (reconcileAll started in the foreground only,
// a failure written as "larkwing: nodelist reconcile failed: <error>"). What listens to
// backend.syncEngine's events (the sync log, the scheduler, the new-mail notifications) is built
// over the open backend by syncServicesProvider (backend/sync/sync_services.h).
void joinLaterServices(AppBackend& backend, BackendParts& parts) {
  // The settings store outlives the backend (start-up holds it), so the service refers to it
  // without owning it.
  const std::shared_ptr<const PrefsStore> prefs(std::shared_ptr<void>(), &parts.prefs);
  backend.composeService = makeComposeService(parts.store, parts.supportDir, prefs, {});
}

// Join: start-up's wiring steps of later services: armBackgroundSync (twice, each awaited at
// most 8 s; a time-out records "startup: background-sync setup timed out — continuing without
// re-arming"), then migrateNotificationsDefault(prefs).
QCoro::Task<> wireLaterStartupSteps(PrefsStore& prefs, AppBackend& backend) {
  // This desktop has no background worker: arming it has nothing to do and cannot time out.
  co_await armBackgroundSync();
  co_await armBackgroundSync();
  if (backend.timers) co_await migrateNotificationsDefault(prefs, *backend.timers);
}

QCoro::Task<> releaseLeaseAfterCompletion(BackendParts& parts, qint64 serverId, SyncEvent event) {
  if (std::holds_alternative<SyncCompleted>(event))
    parts.syncStatus.releaseLease(LeaseGuardedTransport::leaseKey(serverId), parts.leaseOwner);
  co_return;
}

}  // namespace lw
