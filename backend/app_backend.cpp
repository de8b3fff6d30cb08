/*
 * Opens the program's backend and hands its parts to the rest of the program. openAppBackend makes
 * the support directory private, settles a staged restore, picks the credential store and opens
 * the database, in that order, because each step decides what the next one may read. buildBackend
 * then assembles repositories, robots, consumer chain, transports and sync engine over one shared
 * Resources object, which also carries the busy servers and the lease owner. The providers read
 * fields of the backend that appBackendProvider holds and fall back to an empty value or an ended
 * stream when there is none. Closing stops the engine first, then closes the store, and releases
 * the lease owner last.
 */
#include "backend/app_backend.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <vector>

#include "backend/backup/backup_service.h"
#include "backend/backup/restore.h"
#include "backend/compose/stock_template_texts.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/l10n_support.h"
#include "backend/locale/app_locale.h"
#include "backend/platform_secret_store.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "backend/startup/indexed_secret_store.h"
#include "backend/startup/instance_lock.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/startup/staged_restore.h"
#include "core/compose/compose_template_store.h"
#include "core/model/wire_identity.h"
#include "core/runtime/async.h"
#include "core/runtime/private_files.h"
#include "db/drift_mail_store.h"
#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_nodelist_network_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/repositories/drift_sync_state_store.h"
#include "db/sql_connection.h"
#include "db/wal_checkpointer.h"
#include "ftn/attachment_binder.h"
#include "ftn/ping_robot.h"
#include "ftn/receipt_robot.h"
#include "nodelist/service.h"
#include "sync/default_sync_engine.h"
#include "sync/ftn_store_adapters.h"
#include "sync/lease_guarded_transport.h"
#include "sync/sync_status_db.h"
#include "sync/toss_batch.h"
#include "sync/transport_registry.h"

namespace lw {

// Yields null as defined here, so each provider built on it needs a branch for the time without a
// backend.
const Provider<std::shared_ptr<AppBackend>> appBackendProvider{
    "appBackend", [](Ref&) { return std::shared_ptr<AppBackend>(); }};

const Provider<std::shared_ptr<SyncEngine>> syncEngineProvider{
    "syncEngine", [](Ref& ref) -> std::shared_ptr<SyncEngine> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->syncEngine : nullptr;
    }};

const Provider<std::shared_ptr<SyncStatusDb>> syncStatusProvider{
    "syncStatus", [](Ref& ref) -> std::shared_ptr<SyncStatusDb> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->syncStatus : nullptr;
    }};

// No value means that there is no backend, which callers can tell apart from a backend whose path
// happens to be an empty string.
const Provider<std::optional<QString>> spoolRootProvider{
    "spoolRoot", [](Ref& ref) -> std::optional<QString> {
      const auto backend = ref.watch(appBackendProvider);
      if (!backend) return std::nullopt;
      return backend->spoolRoot;
    }};

const Provider<std::optional<QString>> attachmentsRootProvider{
    "attachmentsRoot", [](Ref& ref) -> std::optional<QString> {
      const auto backend = ref.watch(appBackendProvider);
      if (!backend) return std::nullopt;
      return backend->attachmentsRoot;
    }};

const Provider<EventStream<ServerSyncEvent>> syncEventsProvider{
    "syncEvents", [](Ref& ref) -> EventStream<ServerSyncEvent> {
      const auto engine = ref.watch(syncEngineProvider);
      if (engine) return engine->events();
      // Without an engine the stream ends at once and sends nothing, so a listener sees a normal
      // end instead of waiting for events that cannot come.
      return EventStream<ServerSyncEvent>([](StreamSink<ServerSyncEvent> sink) { sink.close(); });
    }};

const NotifierProvider<StreamNotifier<BusyServers>> busyServersProvider =
    streamProvider<BusyServers>("busyServers", [](Ref& ref) -> EventStream<BusyServers> {
      const auto engine = ref.watch(syncEngineProvider);
      if (engine) return engine->busyServers();
      // Unlike the sync events, this fallback sends one value before it ends: listeners get a
      // definite "no server is busy" rather than being left without a state.
      return EventStream<BusyServers>([](StreamSink<BusyServers> sink) {
        sink.add(BusyServers{});
        sink.close();
      });
    });

const Provider<std::function<void()>> externalRefreshProvider{
    "externalRefresh", [](Ref& ref) -> std::function<void()> {
      const auto backend = ref.watch(appBackendProvider);
      // Without a backend the result is an empty std::function. Test it before the call, since
      // calling an empty one throws std::bad_function_call; the same holds for compactProvider,
      // forgetGroupSyncStateProvider and retossBadMailProvider.
      return backend ? backend->externalRefresh : nullptr;
    }};

const Provider<std::function<QCoro::Task<qint64>()>> compactProvider{
    "compact", [](Ref& ref) -> std::function<QCoro::Task<qint64>()> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->compact : nullptr;
    }};

const Provider<std::shared_ptr<BackupService>> backupServiceProvider{
    "backupService", [](Ref& ref) -> std::shared_ptr<BackupService> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->backupService : nullptr;
    }};

const Provider<std::shared_ptr<ReceiptResponder>> receiptResponderProvider{
    "receiptResponder", [](Ref& ref) -> std::shared_ptr<ReceiptResponder> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->receiptResponder : nullptr;
    }};

const Provider<std::function<QCoro::Task<>(qint64, QString)>> forgetGroupSyncStateProvider{
    "forgetGroupSyncState", [](Ref& ref) -> std::function<QCoro::Task<>(qint64, QString)> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->forgetGroupSyncState : nullptr;
    }};

const Provider<std::function<QCoro::Task<RetossReport>(qint64)>> retossBadMailProvider{
    "retossBadMail", [](Ref& ref) -> std::function<QCoro::Task<RetossReport>(qint64)> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->retossBadMail : nullptr;
    }};

namespace {
namespace app_backend_detail {

// What the backend's services are built over, destroyed after all of them.
struct Resources {
  // Filled when the platform brings no timer service; timers then points into it. Members are
  // destroyed in reverse order of declaration, so standing first keeps it alive until the store,
  // the registry and the kept objects are gone.
  std::unique_ptr<QtTimerService> ownTimers;
  // Not owned, like timers below: a clock or timer service supplied by the platform has to outlive
  // the backend.
  const Clock* clock = nullptr;
  TimerService* timers = nullptr;
  std::shared_ptr<PrefsStore> prefs;
  std::shared_ptr<DriftMailStore> store;
  std::shared_ptr<BackendJoins> joins;
  std::shared_ptr<TransportRegistry> registry;
  // Built over the store and the preferences, and declared after them so that it is destroyed
  // before them.
  std::unique_ptr<BackendParts> parts;
  // Objects the joins hand over through the last callback of BackendParts, to live as long as the
  // resources. A shared_ptr<void> still runs the deleter of the real type, and the list is
  // destroyed before parts, registry and store.
  std::vector<std::shared_ptr<void>> kept;
  // The name of the consumer step that runs now ("" between steps).
  QString currentStep;
  // The engine's busy servers, as last announced.
  QList<qint64> busy;
  // Its callback writes busy through a raw pointer to this object, so it must not fire once the
  // object is gone; closeBackend and a failed open both cancel it.
  Subscription<BusyServers> busyWatch;
  // The owner of this backend's leases once chosen; marked in use until the store is closed.
  QString leaseOwner;
  // Set when closing begins, not when it is done, so a retoss asked for while the engine is still
  // stopping is already refused.
  bool closed = false;
};

// The session of a server whose passwords are out of reach: one line for the log and a failed
// result, without a connection and without a lease.
class CredentialsUnavailableTransport final : public MailTransport {
 public:
  EventStream<SyncEvent> sync(ServerConfig, SyncScope, SyncState state) override {
    // Taken out before the stream is made, because the stream may run after this call has
    // returned. The failed result gives the same data back, so what the transport knew about the
    // server is not replaced by an empty state.
    Json data = state.transportData();
    return EventStream<SyncEvent>([data](StreamSink<SyncEvent> sink) {
      const QString text = QStringLiteral("credentials unavailable");
      sink.add(SyncLog{SyncLogLevel::error,
                       QStringLiteral("credentials unavailable — this server's passwords are kept "
                                      "in the secure credential storage, which cannot be reached; "
                                      "not syncing")});
      sink.add(
          SyncCompleted{SyncResult{false,
                                   0,
                                   0,
                                   {text},
                                   SyncFailure(SyncFailureKind::other, SyncPhase::connecting, text),
                                   data},
                        0, std::nullopt});
      sink.close();
    });
  }
};

// A missing file counts as 0 bytes, so the sums in compactStore also work when there is no
// full-text index file.
qint64 fileSize(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

// Runs the checkpoint on the database worker. The store comes by reference, so the caller must
// keep it alive until the task ends; compactStore does so through the shared pointer in its own
// frame.
QCoro::Task<> checkpointTruncate(DriftMailStore& store) {
  auto job = store.database().worker().run(
      [](SqlConnection& c) { checkpointLog(c, CheckpointMode::truncate); });
  co_await job;
}

// Returns the number of bytes given back by the database and its full-text index together.
QCoro::Task<qint64> compactStore(std::shared_ptr<DriftMailStore> store) {
  // In write-ahead mode VACUUM writes the new pages to the log: the file only shrinks at the
  // checkpoint, so both sizes are taken with the log folded into the file.
  const QString path = store->database().path();
  auto folding = checkpointTruncate(*store);
  co_await folding;
  // The full-text index file is compacted with it (db/full_text_index.h).
  const QString indexPath = fullTextIndexPath(path);
  const qint64 before = fileSize(path) + fileSize(indexPath);
  auto vacuum = store->compact();
  co_await vacuum;
  auto foldingAgain = checkpointTruncate(*store);
  co_await foldingAgain;
  const qint64 after = fileSize(path) + fileSize(indexPath);
  // Mail written during the compaction can make the files larger than they were. With 100 bytes
  // before and 130 after the result is 0, not -30; with 130 before and 100 after it is 30.
  co_return std::max<qint64>(0, before - after);
}

// Loads the saved sync state, lets the server's transport take the one group out of its own data,
// and saves the result. A busy server is refused with a StateError before anything is read; an
// unknown server, or a transport that is no GroupStateForgetter, ends the task with nothing
// changed.
QCoro::Task<> forgetGroup(std::shared_ptr<Resources> res, qint64 serverId, QString groupName) {
  if (res->busy.contains(serverId))
    throw StateError(QStringLiteral("server ") + QString::number(serverId) +
                     QStringLiteral(" is exchanging mail — its group state is left as it is"));
  auto loading = res->store->servers().getById(serverId);
  const std::optional<ServerConfig> server = co_await loading;
  if (!server) co_return;
  // Built straight from the registry, not through the engine's factory: no lease is taken and no
  // passwords are looked for, because the transport is needed here just as the one that
  // understands its own state data.
  const std::shared_ptr<MailTransport> transport = res->registry->build(*server);
  const auto* forgetter = dynamic_cast<const GroupStateForgetter*>(transport.get());
  if (!forgetter) co_return;
  auto loadingState = res->store->syncStates().load(serverId);
  const SyncState state = co_await loadingState;
  const SyncState forgotten =
      state.copyWith(forgetter->forgetGroup(state.transportData(), groupName));
  auto saving = res->store->syncStates().save(serverId, forgotten);
  co_await saving;
}

// Tosses the server's bad mail again. The messages go through the storage's repository, the one
// the screens use and the joins may have decorated, while the other repositories come directly
// from the store.
QCoro::Task<RetossReport> retossServerBadMail(std::shared_ptr<Resources> res,
                                              std::shared_ptr<AppStorage> storage,
                                              qint64 serverId) {
  // The closure on the backend passes whatever its weak pointer yields, so a null here means that
  // the resources are already destroyed.
  if (!res || res->closed) throw StateError(QStringLiteral("The backend is closed"));
  if (res->busy.contains(serverId))
    throw StateError(QStringLiteral("server ") + QString::number(serverId) +
                     QStringLiteral(" is exchanging mail — its bad mail is left as it is"));
  DriftMailStore& store = *res->store;
  // The writer and the ports are locals of this coroutine and are passed on by reference or
  // pointer. The co_await at the end keeps the frame, and with it res and storage, alive until the
  // retoss is through; returning the inner task without awaiting it would leave them dangling.
  DatabaseTossBatchWriter writer(store.database(), *res->clock);
  RepositoryBadMailRetossPorts ports(
      TosserPorts{store.servers(), store.groups(), *storage->messages, store.savedFilters(),
                  store.dupeIndex(), store.spool()},
      *res->clock, &writer);
  auto retossing = retossBadMail(ports, serverId);
  co_return co_await retossing;
}

// Closes once; a second call while the first runs returns at once and leaves the owner to it.
QCoro::Task<> closeBackend(std::shared_ptr<Resources> res,
                           std::shared_ptr<DefaultSyncEngine> engine,
                           std::weak_ptr<NodelistService> nodelists) {
  // Nothing suspends between this test and the assignment below, so two calls on the same thread
  // cannot both get past it.
  if (res->closed) co_return;
  res->closed = true;
  std::exception_ptr failure;
  try {
    // The order matters: the engine, which uses the store, has to be stopped before the store
    // closes under it.
    res->busyWatch.cancel();
    auto disposing = engine->dispose();
    co_await disposing;
    // The repair of the nodelists that the open started still reads and writes the database: it
    // ends before the database closes.
    if (const std::shared_ptr<NodelistService> service = nodelists.lock()) {
      // The service is held weakly, so one that is already destroyed is skipped; once locked, it
      // stays alive through the wait.
      auto reconciled = service->waitReconciled();
      co_await reconciled;
    }
    auto closing = res->store->close();
    co_await closing;
  } catch (...) {
    // Kept instead of thrown on, so that the lease owner is released below before the caller sees
    // the error.
    failure = std::current_exception();
  }
  // Only now is nothing of this backend writing: the leases its exchanges leave behind are free
  // for whoever comes next, also after a close that failed.
  SyncStatusDb::noteOwnerInUse(res->leaseOwner, false);
  if (failure) std::rethrow_exception(failure);
}

// Returns null when the probe finds the platform's store unusable; openAppBackend then leaves the
// credentials in the database.
QCoro::Task<std::shared_ptr<SecretStore>> probePlatformSecretStore(TimerService* timers) {
  auto store = std::make_shared<PlatformSecretStore>(timers);
  auto probing = store->probe();
  const bool usable = co_await probing;
  co_return usable ? std::static_pointer_cast<SecretStore>(store) : nullptr;
}

// Forwards to applyStagedRestore and serves as the default for platform.applyStagedRestore. The
// preferences are passed by reference, so the caller holds them until the task has ended.
QCoro::Task<bool> applyRestoreOf(QString support, PrefsStore& prefs) {
  return applyStagedRestore(std::move(support), prefs);
}

// The prefix separates background from foreground owners, and the microseconds separate one open
// from the next. The time is taken from the system clock, not the platform's Clock, so a clock
// that is set by hand does not make two owners alike.
QString leaseOwnerText(bool background) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return SyncStatusDb::engineOwner(background ? QStringLiteral("bg-") : QStringLiteral("app-"),
                                   micros);
}

// The step runner of the consumer chain: a coroutine of its own, so that its frame holds its
// arguments rather than a lambda's captures.
QCoro::Task<> runConsumerStep(Resources* res, QString name, std::function<QCoro::Task<>()> action) {
  // Published before the action starts, so code that runs inside it can ask for the name through
  // parts. When the action throws, the clearing line is not reached and the name of the failed
  // step stays until the next step replaces it.
  res->currentStep = name;
  auto running = action();
  co_await running;
  res->currentStep.clear();
}

// Points at a repository that belongs to the store while sharing the store's reference count.
// Holding one repository therefore keeps the whole store object alive, and the repository is never
// deleted on its own.
template <typename T>
std::shared_ptr<T> alias(const std::shared_ptr<DriftMailStore>& owner, T& repository) {
  return std::shared_ptr<T>(owner, &repository);
}

// A start-up finding the user must hear of: on standard error ("larkwing: ...") and in the
// diagnostics log ("startup: ...").
void tellAtStartup(const std::function<void(const QString&)>& err, const QString& line) {
  err(line);
  // The prefix "larkwing: " is 10 characters long, hence mid(10): "larkwing: the passwords of 2
  // server(s)" is recorded as "startup: the passwords of 2 server(s)". A line without the prefix
  // is recorded whole.
  DiagnosticsLog::record(QStringLiteral("startup: ") +
                         (line.startsWith(QLatin1String("larkwing: ")) ? line.mid(10) : line));
}

// Assembles the backend over an open store. Trouble with the credential sweep, the templates, the
// status database or old leases is reported and the open goes on; other exceptions leave this
// coroutine, and openAppBackend then closes the store.
QCoro::Task<std::shared_ptr<AppBackend>> buildBackend(std::shared_ptr<Resources> res,
                                                      QString support, bool background,
                                                      std::function<void(const QString&)> err) {
  DriftMailStore& store = *res->store;
  PrefsStore& prefs = *res->prefs;
  {
    std::exception_ptr failure;
    try {
      auto sweeping = store.migratePlaintextCredentials();
      co_await sweeping;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      err(QStringLiteral("larkwing: credential sweep failed: ") + exceptionText(failure));
  }
  {
    std::exception_ptr failure;
    try {
      // Seeding and following the language share one try block: when the seeding fails, the
      // greetings are not touched in this run either.
      auto seeding = seedDefaultComposeTemplate(store.composeTemplates());
      co_await seeding;
      // The stock greetings speak the language of the user interface (a change of language
      // while running is followed by the window; a background run composes nothing).
      if (!background) {
        auto following = followLanguageInStockGreetings(
            alias<ComposeTemplateRepository>(res->store, store.composeTemplates()),
            lookupAppLocalizations(appLocaleOfChoice(prefs.language())));
        co_await following;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      err(QStringLiteral("larkwing: compose template seed failed: ") + exceptionText(failure));
  }

  auto backend = std::make_shared<AppBackend>();
  // The backend owns the resources. Most closures stored on it below hold them weakly, so a copy
  // of such a closure kept elsewhere does not prolong their life.
  backend->resources = res;
  const QDir dir(support);
  backend->spoolRoot = dir.filePath(QStringLiteral("spool"));
  backend->attachmentsRoot = dir.filePath(QStringLiteral("attachments"));
  backend->nodelistsRoot = dir.filePath(QStringLiteral("nodelists"));
  backend->leaseOwner = leaseOwnerText(background);
  // A second copy for the paths that no longer have the backend at hand: closeBackend and a failed
  // open clear the in-use mark through it.
  res->leaseOwner = backend->leaseOwner;
  SyncStatusDb::noteOwnerInUse(backend->leaseOwner, true);
  // False when no secure store was found, and also when openAppBackend dropped it because an
  // emptying after a restore is still owed or has failed.
  backend->secretStoreInUse = store.secrets() != nullptr;
  backend->syncStatus = std::make_shared<SyncStatusDb>(SyncStatusDb::inDir(support, *res->clock));
  // A status database that is no longer one would fail every lease and heartbeat of the run.
  if (!background) {
    try {
      // A result means that the damaged file was moved aside and a new one begun; its new name is
      // kept on the backend as well as reported. An exception leaves the file as it was, and the
      // start continues.
      if (const auto aside = backend->syncStatus->setAsideWhenDamaged()) {
        backend->statusDbKeptAs = aside->keptAs;
        tellAtStartup(err,
                      QStringLiteral("larkwing: the sync status database could not be used (") +
                          aside->problem + QStringLiteral(") — kept as ") + aside->keptAs +
                          QStringLiteral("; a new one was started"));
      }
    } catch (const std::exception& e) {
      tellAtStartup(err, QStringLiteral("larkwing: the sync status database is left as it is: ") +
                             QString::fromUtf8(e.what()));
    }
  }

  const std::shared_ptr<DriftMailStore>& owner = res->store;
  auto storage = std::make_shared<AppStorage>();
  storage->servers = alias<ServerRepository>(owner, store.servers());
  storage->groups = alias<GroupRepository>(owner, store.groups());
  // The plain repository at first. The joins may put a decorated one in its place below, which is
  // why the robots take theirs from the store and not from here.
  storage->messages = alias<MessageRepository>(owner, store.messages());
  storage->drafts = alias<DraftRepository>(owner, store.drafts());
  storage->addressBook = alias<AddressBookRepository>(owner, store.addressBook());
  storage->savedFilters = alias<SavedFilterRepository>(owner, store.savedFilters());
  storage->spool = alias<SpoolRepository>(owner, store.spool());
  storage->dupeIndex = alias<DupeIndex>(owner, store.dupeIndex());
  storage->syncState = alias<SyncStateStore>(owner, store.syncStates());
  storage->attachments = alias<AttachmentRepository>(owner, store.attachments());
  storage->nodelistNetworks = alias<NodelistNetworkRepository>(owner, store.nodelistNetworks());
  storage->composeTemplates = alias<ComposeTemplateRepository>(owner, store.composeTemplates());
  backend->storage = storage;

  // The robots get the store's own message repository: their writes queue no flag changes and
  // see no repaired text.
  const QString ident = appWireIdent();
  backend->attachmentBinder = std::make_shared<AttachmentBinder>(
      store.spool(), store.attachments(), backend->spoolRoot, backend->attachmentsRoot, res->clock);
  backend->receiptResponder = std::make_shared<ReceiptResponder>(
      store.dupeIndex(), store.groups(), store.receiptMarks(), store.messages(), store.servers(),
      store.spool(), backend->spoolRoot, ident);
  backend->pingResponder =
      std::make_shared<PingResponder>(store.dupeIndex(), store.groups(), store.messages(),
                                      store.servers(), store.spool(), backend->spoolRoot, ident);

  // The callbacks below are stored in parts, and parts belongs to the resources. A shared pointer
  // captured in them would make the resources own themselves and never be freed; the raw one stays
  // valid as long as parts does.
  Resources* raw = res.get();
  // The values are given by position, so a field added to or moved within BackendParts needs the
  // same change here.
  res->parts.reset(new BackendParts{
      store,
      *storage,
      prefs,
      background,
      support,
      backend->spoolRoot,
      backend->attachmentsRoot,
      backend->nodelistsRoot,
      *backend->syncStatus,
      backend->leaseOwner,
      *res->clock,
      *res->timers,
      *backend->attachmentBinder,
      *backend->receiptResponder,
      *backend->pingResponder,
      freeSpaceProbe(support),
      ident + QStringLiteral(" binkp/1.1"),
      [raw](QString name, std::function<QCoro::Task<>()> action) {
        return runConsumerStep(raw, std::move(name), std::move(action));
      },
      [raw] { return raw->currentStep; },
      [raw](std::shared_ptr<void> object) { raw->kept.push_back(std::move(object)); },
  });
  // The object stays at this address until the resources go, so the joins below can all be given
  // the same reference.
  BackendParts& parts = *res->parts;

  // The screens' message repository.
  if (res->joins->decorateMessageRepository)
    storage->messages = res->joins->decorateMessageRepository(storage->messages, parts);

  // Every server's special groups; a failure stops the open.
  auto listing = store.servers().getAll();
  // Read once at the open. A server added later is not in this list, but the transport factory
  // below looks for its passwords again whenever it is called.
  const QList<ServerConfig> servers = co_await listing;
  for (const ServerConfig& server : servers) {
    auto ensuring = ensureSpecialGroups(store.groups(), server.id(), server.kind());
    co_await ensuring;
  }
  // The expected keys are read from the list in the preferences, not from the secure store itself,
  // so missing passwords are noticed even when that store cannot be reached.
  backend->credentialsUnavailable =
      serversMissingSecrets(servers, IndexedSecretStore::listedKeys(prefs.backend()));
  if (!backend->credentialsUnavailable.isEmpty()) {
    const QString line =
        QStringLiteral("larkwing: the passwords of ") +
        QString::number(backend->credentialsUnavailable.size()) +
        QStringLiteral(
            " server(s) are kept in the secure credential storage, which cannot be "
            "read — those servers are not synced until it can, or until their "
            "passwords are entered again");
    tellAtStartup(err, line);
  }

  // Leases left by an earlier process of the program that ended without releasing them. Only a
  // holder of the single-instance lock knows that no other process of the program runs: without
  // it, another one may be exchanging under its lease, and leases of the dead expire by themselves.
  if (!background && instanceLockHeld(support)) {
    try {
      backend->syncStatus->releaseLeasesOfEarlierProcesses(backend->leaseOwner);
    } catch (const std::exception& e) {
      err(QStringLiteral("larkwing: stale sync leases not released: ") +
          QString::fromUtf8(e.what()));
    }
  }

  SyncConsumer consumer;
  // At this point the backend has no sync engine, clock or timers yet. A join that needs them
  // belongs in joinLaterServices.
  if (res->joins->buildConsumerChain) consumer = res->joins->buildConsumerChain(*backend, parts);
  // Covers both a missing join and one that returns nothing. This consumer accepts each event and
  // drops it, so the engine always has something it can call.
  if (!consumer) consumer = [](qint64, SyncEvent, SyncEmit) -> QCoro::Task<> { co_return; };

  res->registry = std::make_shared<TransportRegistry>();
  if (res->joins->registerTransportFactories)
    res->joins->registerTransportFactories(*res->registry, parts);

  // For closures that may be called after the backend is gone: they lock it at each call and find
  // out whether the resources still exist.
  std::weak_ptr<Resources> weak = res;
  std::shared_ptr<SyncStatusDb> status = backend->syncStatus;
  const QString leaseOwner = backend->leaseOwner;
  // Makes the transports for the engine. The password check is repeated at each call, so once a
  // server's passwords are within reach again, the next transport built for it is a real one,
  // without a restart. The status database is captured as a shared pointer because the guarded
  // transport works on it.
  TransportFactory factory =
      [weak, status, leaseOwner](const ServerConfig& config) -> std::shared_ptr<MailTransport> {
    const auto r = weak.lock();
    if (!r) throw StateError(QStringLiteral("The backend is closed"));
    if (!serversMissingSecrets({config}, IndexedSecretStore::listedKeys(r->prefs->backend()))
             .isEmpty())
      return std::make_shared<CredentialsUnavailableTransport>();
    return std::make_shared<LeaseGuardedTransport>(r->registry->build(config), *status, leaseOwner,
                                                   *r->timers);
  };
  backend->syncEngine = std::make_shared<DefaultSyncEngine>(
      consumer, store.servers(), store.syncStates(), factory, *res->clock, *res->timers);
  backend->clock = res->clock;
  backend->timers = res->timers;
  // Keeps the last announcement as a plain list, so forgetGroup, the retoss and exchangeRunning
  // can ask at once whether a server is busy, without waiting for the stream.
  res->busyWatch = backend->syncEngine->busyServers().listen(
      [raw](const BusyServers& busy) { raw->busy = busy; });

  // Runs once the engine, the clock and the timers are on the backend, and before the close
  // closure below takes its copy of nodelistService.
  if (res->joins->joinLaterServices) res->joins->joinLaterServices(*backend, parts);
  // The status database and its log exist by now: private like the rest.
  makeSupportDirPrivate(support);

  std::shared_ptr<DefaultSyncEngine> engine = backend->syncEngine;
  std::shared_ptr<DriftMailStore> storeRef = res->store;
  // This closure and the next hold the store itself, so the store object stays valid for them even
  // after the resources are released.
  backend->compact = [storeRef] { return compactStore(storeRef); };
  backend->externalRefresh = [storeRef] { storeRef->notifyExternalWrites(); };
  // A plain lambda that returns the task, not a coroutine. The locked pointer moves into
  // forgetGroup's frame and keeps the resources alive until the work ends, even if this closure is
  // destroyed meanwhile; a coroutine lambda would read its captures from the closure.
  backend->forgetGroupSyncState = [weak](qint64 serverId, QString group) -> QCoro::Task<> {
    return forgetGroup(weak.lock(), serverId, std::move(group));
  };
  backend->retossBadMail = [weak, storage](qint64 serverId) -> QCoro::Task<RetossReport> {
    return retossServerBadMail(weak.lock(), storage, serverId);
  };
  // The nodelist service is read now, so one set on the backend later would not be waited for. The
  // owner is captured by itself so that its mark can be cleared even when the resources no longer
  // exist.
  backend->close = [weak, engine,
                    nodelists = std::weak_ptr<NodelistService>(backend->nodelistService),
                    owner = backend->leaseOwner]() -> QCoro::Task<> {
    const auto r = weak.lock();
    if (!r) {
      // The resources and their store are gone already.
      SyncStatusDb::noteOwnerInUse(owner, false);
      // A task with nothing to do. The inner lambda captures nothing, so it does not matter that
      // the lambda object is gone before the task is awaited.
      return []() -> QCoro::Task<> { co_return; }();
    }
    return closeBackend(r, engine, nodelists);
  };
  // Answers false once the resources are gone, instead of throwing.
  backend->exchangeRunning = [weak](qint64 serverId) {
    const auto r = weak.lock();
    return r && r->busy.contains(serverId);
  };
  co_return backend;
}

}  // namespace app_backend_detail
}  // namespace

using namespace app_backend_detail;

// Opens everything and returns the finished backend. The platform is taken by value because its
// empty hooks are filled in below; null joins stand for the program's own. A commit failure of a
// restore, an unreadable database and a failure in building the services end in an exception, and
// so does a background run that meets a staged restore.
QCoro::Task<std::shared_ptr<AppBackend>> openAppBackend(std::shared_ptr<PrefsStore> prefs,
                                                        bool background, BackendPlatform platform,
                                                        std::shared_ptr<BackendJoins> joins) {
  auto res = std::make_shared<Resources>();
  res->prefs = prefs;
  res->joins = joins ? joins : programBackendJoins();
  res->clock = platform.clock ? platform.clock : &SystemClock::instance();
  if (platform.timers) {
    res->timers = platform.timers;
  } else {
    res->ownTimers = std::make_unique<QtTimerService>();
    res->timers = res->ownTimers.get();
  }
  const std::function<void(const QString&)> err =
      platform.stderrLine ? platform.stderrLine
                          : std::function<void(const QString&)>(&writeStderrLine);
  TimerService* timers = res->timers;
  const Clock* clock = res->clock;
  // A hook that is already set is kept, so a caller can replace one step and leave the others at
  // their defaults.
  if (!platform.probeSecretStore)
    platform.probeSecretStore = [timers] { return probePlatformSecretStore(timers); };
  if (!platform.applyStagedRestore) platform.applyStagedRestore = &applyRestoreOf;
  if (!platform.openStore)
    platform.openStore = [timers, clock](QString path, std::shared_ptr<SecretStore> secrets) {
      DriftMailStoreOptions options;
      options.timers = timers;
      options.clock = clock;
      return std::make_shared<DriftMailStore>(std::make_unique<LarkwingDatabase>(path),
                                              std::move(secrets), options);
    };
  const QString support =
      platform.supportDir.isEmpty() ? appSupportDirectory() : platform.supportDir;
  const QString temp = platform.tempDir.isEmpty() ? QDir::tempPath() : platform.tempDir;

  // 1. The support directory, private, and the spool in it: folders and files that an older
  // build made readable by others are closed.
  makeSupportDirPrivate(support);
  makeTreePrivate(QDir(support).filePath(QStringLiteral("spool")));

  // 2. A staged restore.
  if (background) {
    // A background run does not apply a restore. It gives up before opening the database, so it
    // does not work on data that is about to be replaced.
    if (stagedRestorePending(support)) throw StagedRestorePendingError();
  } else {
    std::exception_ptr failure;
    try {
      auto applying = platform.applyStagedRestore(support, *prefs);
      co_await applying;
    } catch (const RestoreCommitError&) {
      // Without this handler the catch-all below would turn a failed commit into a mere report and
      // the open would go on. Other restore failures do end that way: they are written to standard
      // error and the start continues.
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) err(QStringLiteral("larkwing: staged restore failed: ") + exceptionText(failure));
    try {
      // Foreground runs alone clear old temporary backup files, and a failure is ignored because
      // leftovers do not hinder the start.
      sweepBackupTemp(ownTempDir(temp));
    } catch (...) {}
  }

  // 3. The secure credential store.
  auto probing = platform.probeSecretStore();
  const std::shared_ptr<SecretStore> platformSecrets = co_await probing;
  std::shared_ptr<IndexedSecretStore> secrets;
  if (platformSecrets) {
    // The wrapper is given the same preferences backend that listedKeys reads in buildBackend,
    // which is how the passwords of a server can be missed later without asking the platform's
    // store.
    secrets = std::make_shared<IndexedSecretStore>(platformSecrets, prefs->backend());
  } else {
    err(QStringLiteral(
        "larkwing: no platform secure storage available; credentials remain in the database"));
  }

  // 4. An emptying of the store that a restore asked for: only this program's keys go.
  if (secrets && restoreKeychainClearOwed(support) && !uncommittedRestorePending(support)) {
    if (background) {
      secrets.reset();  // the foreground settles it
    } else {
      std::exception_ptr failure;
      try {
        auto clearing = secrets->clearOwnKeys();
        co_await clearing;
        // Cleared after the emptying has succeeded. If that fails or the program ends first, the
        // note remains and the next foreground start tries again.
        clearRestoreKeychainClearOwed(support);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        err(QStringLiteral("larkwing: keychain clear after restore failed (") +
            exceptionText(failure) + QStringLiteral(") — secret store disabled for this launch"));
        // Keys from before the restore may still be in the store, so this run goes on without it
        // rather than mixing them with the restored data.
        secrets.reset();
      }
    }
  }
  // Comes after the emptying above; done earlier, the upload credentials moved into the store
  // could be wiped along with the other keys of this program.
  if (secrets && !background) {
    std::exception_ptr failure;
    try {
      auto moving = prefs->useSecretStore(secrets);
      co_await moving;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      err(QStringLiteral("larkwing: upload credentials stay in the settings file: ") +
          exceptionText(failure));
  }

  // 5. The database on its worker, under the store facade. It opens (and is raised to this
  // program's schema) before anything reads it: a file that is no database of this program stops
  // the open here, named, and is left as it is.
  const QString databasePath = QDir(support).filePath(QStringLiteral("larkwing.db"));
  // The secrets may be null here, either because there is no platform store or because step 4
  // dropped it.
  res->store = platform.openStore(databasePath, secrets);
  {
    std::exception_ptr failure;
    try {
      // The schema is read whole: a file cut short or overwritten fails here rather than at a
      // later read.
      auto opening = res->store->database().worker().run([](SqlConnection& c) {
        c.selectOne(QStringLiteral("SELECT count(*) FROM sqlite_master"));
      });
      co_await opening;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      try {
        // The store is closed before the error is reported. An error of the close itself is
        // swallowed, so the message names the reason why the opening failed.
        auto closing = res->store->close();
        co_await closing;
      } catch (...) {}
      throw StateError(QStringLiteral("Opening the database ") +
                       QDir::toNativeSeparators(databasePath) + QStringLiteral(" failed: ") +
                       exceptionText(failure));
    }
  }

  // 6. The services; a failure closes the store facade before it propagates.
  std::exception_ptr failure;
  std::shared_ptr<AppBackend> backend;
  try {
    auto building = buildBackend(res, support, background, err);
    backend = co_await building;
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the exception is stored and the store
    // is closed after the handler has ended.
    failure = std::current_exception();
  }
  if (failure) {
    try {
      // The parts are set well before the subscription is made, so after a failure between the two
      // this cancels a default-constructed Subscription.
      if (res->parts) res->busyWatch.cancel();
      auto closing = res->store->close();
      co_await closing;
    } catch (...) {}
    // An empty owner means that building failed before one was chosen, and there is no mark to
    // clear. As in closeBackend, the release comes after the store has been closed.
    if (!res->leaseOwner.isEmpty()) SyncStatusDb::noteOwnerInUse(res->leaseOwner, false);
    std::rethrow_exception(failure);
  }
  co_return backend;
}

}  // namespace lw
