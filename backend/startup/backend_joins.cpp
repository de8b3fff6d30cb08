// The joins of the program's backend. Each function below is where one part of the program
// plugs its services into the open backend; see backend_joins.h for the order and what each
// gets.
#include "backend/startup/backend_joins.h"

#include <QDateTime>
#include <map>
#include <memory>

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/backup/backup_service.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/groups/group_counts_batch.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/reader/mojibake_repairing_message_repository.h"
#include "backend/reader/pipe_policy_overrides.h"
#include "backend/reader/reader_message_repository.h"
#include "backend/settings/prefs_store.h"
#include "backend/sync/background_sync_task.h"
#include "backend/sync/new_mail_notification.h"
#include "core/model/wire_identity.h"
#include "core/ports/repositories.h"
#include "db/drift_mail_store.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/repositories/drift_sync_state_store.h"
#include "ftn/attachment_binder.h"
#include "ftn/ftn_outbound.h"
#include "ftn/ftn_transport.h"
#include "ftn/ping_robot.h"
#include "ftn/receipt_robot.h"
#include "imap/imap_transport.h"
#include "imap/smtp_outbound.h"
#include "nntp/nntp_outbound.h"
#include "nntp/nntp_transport.h"
#include "sync/background_sync.h"
#include "sync/consumer_chain.h"
#include "sync/lease_guarded_transport.h"
#include "sync/maintenance_steps.h"
#include "sync/sync_status_db.h"
#include "sync/toss_batch.h"
#include "sync/tosser.h"
#include "sync/transport_registry.h"

namespace lw {

std::shared_ptr<BackendJoins> programBackendJoins() {
  auto joins = std::make_shared<BackendJoins>();
  joins->decorateMessageRepository = &decorateMessageRepository;
  joins->buildConsumerChain =
      static_cast<SyncConsumer (*)(AppBackend&, BackendParts&)>(&buildConsumerChain);
  joins->registerTransportFactories = &registerTransportFactories;
  joins->joinLaterServices = &joinLaterServices;
  return joins;
}

// Join: the reader's decorators. FlagCapturingMessageRepository over `inner` (with
// parts.store.flagOps(), groups and servers), then MojibakeRepairingMessageRepository around it
// (its default answered by parts.prefs.repairMojibake() at each call).
std::shared_ptr<MessageRepository> decorateMessageRepository(
    std::shared_ptr<MessageRepository> inner, BackendParts& parts) {
  auto plain = std::dynamic_pointer_cast<DriftMessageRepository>(inner);
  if (!plain) return inner;  // a store of another kind (tests): nothing to decorate
  DriftMailStore& store = parts.store;
  // The store outlives the backend's storage: the repositories are referred to, not owned.
  const std::shared_ptr<void> none;
  PrefsStore* prefs = &parts.prefs;
  return readerMessageRepository(ReaderRepositoryParts{
      plain,
      std::shared_ptr<ServerRepository>(none, &store.servers()),
      std::shared_ptr<GroupRepository>(none, &store.groups()),
      std::shared_ptr<FlagOpRepository>(none, &store.flagOps()),
      [prefs] { return prefs->repairMojibake(); },
  });
}

// Join: the consumer chain of sync events (the tosser with its stored-message hooks
// "attachments" = parts.attachmentBinder and "receipts" = parts.receiptResponder, then
// "collector", "attachments", "ping" = parts.pingResponder, "purger", "janitor",
// "attachment-janitor", each run through parts.step). The retention purger it builds is also
// the backend's (a field `retention` of AppBackend, for the screens); objects it builds stay
// alive through parts.keep. Whatever it becomes, it must end a session by releasing the
// server's lease after the SyncCompleted, as releaseLeaseAfterCompletion does.
SyncConsumer buildConsumerChain(AppBackend& backend, BackendParts& parts) {
  DriftMailStore& store = parts.store;
  const Clock& clock = parts.clock;
  auto batches = std::make_shared<DatabaseTossBatchWriter>(store.database(), clock);
  AttachmentBinder* binder = &parts.attachmentBinder;
  ReceiptResponder* receipts = &parts.receiptResponder;
  PingResponder* ping = &parts.pingResponder;
  StoredMessageHooks onStored{
      {QStringLiteral("attachments"),
       [binder](StoredMessage stored, SyncEmit emitEvent) {
         return binder->onStored(std::move(stored), std::move(emitEvent));
       }},
      {QStringLiteral("receipts"),
       [receipts](StoredMessage stored, SyncEmit emitEvent) {
         return receipts->onStored(std::move(stored), std::move(emitEvent));
       }},
  };
  TosserOptions options;
  options.batchWriter = batches.get();
  auto tosser =
      std::make_shared<Tosser>(TosserPorts{store.servers(), store.groups(), store.messages(),
                                           store.savedFilters(), store.dupeIndex(), store.spool()},
                               std::move(onStored), clock, options);
  auto collector = std::make_shared<AddressBookCollector>(store.addressBook());
  PrefsStore* prefs = &parts.prefs;
  auto purger = std::make_shared<RetentionPurger>(
      store.servers(), store.groups(), store.messages(), store.drafts(), store.dupeIndex(),
      [prefs] { return prefs->purgePeriodHours(); }, clock);
  auto janitor = std::make_shared<SpoolJanitor>(store.spool(), parts.spoolRoot, clock);
  auto attachmentJanitor = std::make_shared<AttachmentJanitor>(store.attachments(), store.drafts(),
                                                               parts.attachmentsRoot, clock);
  for (const std::shared_ptr<void>& kept : std::initializer_list<std::shared_ptr<void>>{
           batches, tosser, collector, purger, janitor, attachmentJanitor})
    parts.keep(kept);
  backend.retention = purger;
  return lw::buildConsumerChain(ConsumerChainParts{
      *tosser,
      *collector,
      [binder](qint64, SyncEvent event, SyncEmit emitEvent) {
        return binder->handle(std::move(event), std::move(emitEvent));
      },
      [ping](qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
        return ping->handle(serverId, std::move(event), std::move(emitEvent));
      },
      *purger,
      *janitor,
      *attachmentJanitor,
      parts.syncStatus,
      parts.leaseOwner,
  });
}

// Join: one factory per server kind, each building a new transport per call:
//   ftn:  FtnTransport over the spool, with parts.freeSpace and parts.ftnVerText
//   nntp: NntpTransport(groups, spool, parts.spoolRoot)
//   imap: ImapTransport(groups, spool, parts.spoolRoot, parts.store.flagOps())
// A kind without a factory syncs as an empty success.
void registerTransportFactories(TransportRegistry& registry, BackendParts& parts) {
  DriftMailStore& store = parts.store;
  auto toss = std::make_shared<SpoolTosserPort>(store.groups(), store.spool(), parts.clock);
  parts.keep(toss);
  FtnTransportSettings settings;
  settings.spoolRoot = parts.spoolRoot;
  settings.versionText = parts.ftnVerText;
  // The spool's volume and the database's, whichever has less room, so that receiving stops
  // before the disk holding the database is full.
  settings.freeSpace = parts.freeSpace;
  auto ftn = std::make_shared<FtnTransport>(
      FtnTransportPorts{store.spool(), *toss, parts.clock, store.secrets().get(), &parts.timers},
      std::move(settings));
  parts.keep(ftn);
  // One transport serves every FTN server; the registry hands it out per exchange.
  registry.registerKind(
      ServerKind::ftn,
      [ftn](const ServerConfig&) -> std::shared_ptr<MailTransport> { return ftn; });
  // One NNTP transport serves every news server; the backend's forget-group reaches its
  // forgetGroup through the registry.
  auto nntp = std::make_shared<NntpTransport>(
      NntpTransportPorts{store.groups(), store.spool(), parts.spoolRoot, parts.clock, parts.timers,
                         connectNntp, &RetentionPolicy::firstSyncWindow});
  parts.keep(nntp);
  registry.registerKind(
      ServerKind::nntp,
      [nntp](const ServerConfig&) -> std::shared_ptr<MailTransport> { return nntp; });
  // Likewise one IMAP transport for every IMAP server; its forgetGroup serves the backend's
  // forget-group.
  ImapTransportPorts imapPorts{store.groups(),  store.spool(), parts.spoolRoot,
                               store.flagOps(), parts.clock,   parts.timers};
  imapPorts.firstSyncWindow = &RetentionPolicy::firstSyncWindow;
  auto imap = std::make_shared<ImapTransport>(std::move(imapPorts));
  parts.keep(imap);
  registry.registerKind(
      ServerKind::imap,
      [imap](const ServerConfig&) -> std::shared_ptr<MailTransport> { return imap; });
}

// Join: the services built after the engine, each stored in a field of the backend (or kept
// through parts.keep): DefaultComposeService with its PipePolicyOverrides and the reader's message
// repository (replies and forwards follow the repairs shown there), the NNTP renderer and
// the SMTP renderer of IMAP servers (over the stored sync states, with monotonicFtnSerial),
// BackupService (its lock runner under the nodelist locks), NodelistService (reconcileAll started
// in the foreground only, a failure written as "larkwing: nodelist reconcile failed: <error>").
// What listens to backend.syncEngine's events (the sync log, the scheduler, the new-mail
// notifications, the outcome reporter that reloads refreshed messages) is built over the open
// backend by syncServicesProvider (backend/sync/sync_services.h).
void joinLaterServices(AppBackend& backend, BackendParts& parts) {
  // The settings store outlives the backend (start-up holds it), so the service refers to it
  // without owning it.
  const std::shared_ptr<const PrefsStore> prefs(std::shared_ptr<void>(), &parts.prefs);
  backend.pipePolicyOverrides = std::make_shared<PipePolicyOverrides>();
  std::shared_ptr<PipePolicyOverrides> overrides = backend.pipePolicyOverrides;
  std::map<ServerKind, OutboundRendererFactory> renderers;
  renderers[ServerKind::nntp] = [] {
    return std::make_unique<NntpOutboundRenderer>(
        appWireIdent(), [] { return QDateTime::currentDateTime(); },
        [] { return monotonicFtnSerial(); });
  };
  SyncStateStore* syncStates = &parts.store.syncStates();
  renderers[ServerKind::imap] = [syncStates] {
    return programSmtpOutboundRenderer(*syncStates, &monotonicFtnSerial);
  };
  backend.composeService = makeComposeService(
      parts.store, parts.supportDir, prefs,
      [overrides, prefs](qint64 messageId) {
        return overrides->policyFor(messageId, prefs->ansiArt());
      },
      std::move(renderers), backend.storage ? backend.storage->messages : nullptr);
  backend.groupCountsSource =
      std::make_shared<DriftServerGroupCountsSource>(parts.store.database());
  joinNodelistService(backend, parts);
  if (!parts.background) {
    auto locks = backend.withNodelistLocks;
    backend.backupService = std::make_shared<BackupService>(
        parts.store, parts.prefs, parts.supportDir,
        [locks](std::function<QCoro::Task<>(QSet<QString>)> action) -> QCoro::Task<> {
          if (locks) return locks(std::move(action));
          return action({});
        },
        &parts.clock);
  }
}

// Join: start-up's wiring steps of later services: armBackgroundSync (twice, each awaited at
// most 8 s; a time-out records "startup: background-sync setup timed out — continuing without
// re-arming"), then migrateNotificationsDefault(prefs).
QCoro::Task<> wireLaterStartupSteps(PrefsStore& prefs, AppBackend& backend) {
  // This desktop has no background worker: arming it has nothing to do and completes at once.
  if (backend.timers) {
    auto arming = armBackgroundSyncWithin(&armBackgroundSync, *backend.timers,
                                          &DiagnosticsLog::record);  // named for co_await
    co_await arming;
  } else {
    co_await armBackgroundSync();
    co_await armBackgroundSync();
  }
  if (backend.timers) co_await migrateNotificationsDefault(prefs, *backend.timers);
}

QCoro::Task<> releaseLeaseAfterCompletion(BackendParts& parts, qint64 serverId, SyncEvent event) {
  if (std::holds_alternative<SyncCompleted>(event))
    parts.syncStatus.releaseLease(LeaseGuardedTransport::leaseKey(serverId), parts.leaseOwner);
  co_return;
}

}  // namespace lw
