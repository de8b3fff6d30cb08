// AppBackend: the long-lived services of one process over its data, and openAppBackend, which
// builds them: the staged-restore check, the probe of the secure credential store, the database
// on its worker, the repositories, the special groups of every server, the status database with
// its leases, the robots, the consumers of sync events, the transports and the sync engine.
//
// Opening, in this order (each step named as the step trace of a failure reads it):
//   1. "support directory"   created 0700; the database, log and settings files 0600
//   2. "staged restore"      background: refuses with StagedRestorePendingError while one is
//                            staged; foreground: applies it (BackendPlatform::applyStagedRestore)
//                            and sweeps old backup archives from the temporary directory
//   3. "secret store"        the probe; without a usable store passwords stay in the database
//                            (one "larkwing: " line on standard error)
//   4. "owed secret clear"   after a restore that asked for it: this program's keys go
//   5. "database"            larkwing.db on its own worker, under the store facade
//   6. "build"               _buildBackend below; a failure closes the store facade again
//
// Services that other parts of the program contribute join through BackendJoins
// (startup/backend_joins.h): the message-repository decorators, the consumer chain, the
// transport factories, and the services built last (compose, backup, nodelists, sync log).
#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "backend/app_storage.h"
#include "backend/providers/async_providers.h"
#include "backend/providers/provider_registry.h"
#include "backend/startup/support_directory.h"
#include "core/ports/secret_store.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "ftn/bad_mail_retoss.h"
#include "sync/sync_engine.h"

namespace lw {

class AttachmentBinder;
class BackupService;
class ComposeService;
class PipePolicyOverrides;
class ServerGroupCountsSource;
class DefaultSyncEngine;
class DriftMailStore;
class NodelistService;
class PingResponder;
class PrefsStore;
class ReceiptResponder;
class RetentionPurger;
class SyncStatusDb;
class TransportRegistry;
struct BackendJoins;

// The services of one process, in this order. `close` disposes the engine and closes the
// database; the status database needs no closing (it is opened per operation).
struct AppBackend {
  // What the services below are built over (the store facade, the timers, the transport
  // registry, joined objects): first, so that it is destroyed after all of them.
  std::shared_ptr<void> resources;

  std::shared_ptr<AppStorage> storage;
  std::shared_ptr<DefaultSyncEngine> syncEngine;
  // Prepares drafts and queues them for send, over the store's plain repositories. The
  // pipe-policy overrides join here (see BackendJoins).
  std::shared_ptr<ComposeService> composeService;
  // The pipe-code policy chosen for single messages in this run, shared by the compose service
  // (quoting) and the screens.
  std::shared_ptr<PipePolicyOverrides> pipePolicyOverrides;
  // Every group counter of a server in one statement per change (the sidebar's counters).
  std::shared_ptr<ServerGroupCountsSource> groupCountsSource;
  QString spoolRoot;
  QString attachmentsRoot;
  QString nodelistsRoot;
  std::shared_ptr<AttachmentBinder> attachmentBinder;
  std::shared_ptr<ReceiptResponder> receiptResponder;
  std::shared_ptr<PingResponder> pingResponder;
  // The retention purger of the consumer chain, for the screens that purge on demand. The backup
  // service joins here (see BackendJoins).
  std::shared_ptr<RetentionPurger> retention;
  std::shared_ptr<SyncStatusDb> syncStatus;
  // "app-<microseconds>" in the foreground, "bg-<microseconds>" for a background open: the owner
  // of every lease this process takes.
  QString leaseOwner;
  // Compacts the database; answers the bytes freed (never negative).
  std::function<QCoro::Task<qint64>()> compact;
  // Every watching query reads again (after another process wrote the file).
  std::function<void()> externalRefresh;
  // Removes one group's entries from a server's transport state. Refused with a StateError while
  // that server's exchange runs; FTN servers and missing servers are left alone.
  std::function<QCoro::Task<>(qint64 serverId, QString groupName)> forgetGroupSyncState;
  // Files the server's quarantined mail anew (see retossBadMail) through a tosser of its own
  // over the reader's message repository. Refused with a StateError while that server's exchange
  // runs, so that it never races the consumer chain's tosser.
  std::function<QCoro::Task<RetossReport>(qint64 serverId)> retossBadMail;
  // Disposes the engine, then closes the database. Runs once; later calls do nothing.
  std::function<QCoro::Task<>()> close;
  // The nodelist service (see BackendJoins), and the backup's hook that runs its action under
  // every network's lock (NodelistService::withAllLocks: the domains whose lock stayed busy are
  // handed to the action).
  std::shared_ptr<NodelistService> nodelistService;
  std::function<QCoro::Task<>(std::function<QCoro::Task<>(QSet<QString> skipped)>)>
      withNodelistLocks;
  // Exports, inspects and stages backups (backend/backup/backup_service.h); foreground only.
  std::shared_ptr<BackupService> backupService;

  // Whether the server has a running or queued exchange in this process's engine. Screens ask
  // before removing inbound or outbox entries of the server.
  std::function<bool(qint64 serverId)> exchangeRunning;
  // The servers whose passwords were kept in the secure credential store, which this process
  // cannot reach: they are not synced ("credentials unavailable") until it can, or until their
  // passwords are entered again.
  QSet<qint64> credentialsUnavailable;
  // Where the status database went when this open found it damaged and started a new one (the
  // user is told once, at start-up); nothing otherwise.
  std::optional<QString> statusDbKeptAs;
  // True when passwords live in the secure credential store in this process.
  bool secretStoreInUse = false;
  // The time of the engine, the leases and the robots, for the services built over the backend
  // (sync log, scheduler). Both live as long as the backend.
  const Clock* clock = nullptr;
  TimerService* timers = nullptr;
};

// The backend of the running program: nothing until start-up overrides it.
extern const Provider<std::shared_ptr<AppBackend>> appBackendProvider;
// Parts of it, each nothing (or an empty stream) without a backend.
extern const Provider<std::shared_ptr<SyncEngine>> syncEngineProvider;
extern const Provider<std::shared_ptr<SyncStatusDb>> syncStatusProvider;
extern const Provider<std::optional<QString>> spoolRootProvider;
extern const Provider<std::optional<QString>> attachmentsRootProvider;
// The engine's broadcast of session events (listeners subscribe to it); without an engine a
// stream that ends at once.
extern const Provider<EventStream<ServerSyncEvent>> syncEventsProvider;
// The servers with a running or queued exchange; without an engine one empty list.
extern const NotifierProvider<StreamNotifier<BusyServers>> busyServersProvider;
extern const Provider<std::function<void()>> externalRefreshProvider;
extern const Provider<std::function<QCoro::Task<qint64>()>> compactProvider;
extern const Provider<std::shared_ptr<BackupService>> backupServiceProvider;
// The robot that answers and sends return receipts and read confirmations.
extern const Provider<std::shared_ptr<ReceiptResponder>> receiptResponderProvider;
extern const Provider<std::function<QCoro::Task<>(qint64, QString)>> forgetGroupSyncStateProvider;
extern const Provider<std::function<QCoro::Task<RetossReport>(qint64)>> retossBadMailProvider;

// What opening the backend takes from the platform; tests replace any of it.
struct BackendPlatform {
  // The application support directory (appSupportDirectory() when empty).
  QString supportDir;
  // The platform's temporary directory (QDir::tempPath() when empty). Only this program's own
  // folder in it (ownTempDir) is swept of backup archives at start-up.
  QString tempDir;
  // The probed secret store: the platform's, or nothing when its probe fails. The default
  // probes PlatformSecretStore.
  std::function<QCoro::Task<std::shared_ptr<SecretStore>>()> probeSecretStore;
  // Applies a staged restore and answers whether one was applied; a RestoreCommitError stops the
  // open. The default is applyStagedRestore of backend/backup/restore.h.
  std::function<QCoro::Task<bool>(QString supportDir, PrefsStore& prefs)> applyStagedRestore;
  // Opens the store facade over the database file with the given secrets. The default opens
  // LarkwingDatabase on its worker.
  std::function<std::shared_ptr<DriftMailStore>(QString databasePath,
                                                std::shared_ptr<SecretStore> secrets)>
      openStore;
  // Lines for standard error; the default writes to std::cerr.
  std::function<void(const QString& line)> stderrLine;
  // Time for the engine, the leases and the robots; the system's when null (must outlive the
  // backend).
  const Clock* clock = nullptr;
  TimerService* timers = nullptr;
};

// Opens everything one process needs to work on its data. `joins` absent: the joins of the
// program (startup/backend_joins.h). A database file that does not open (no database, damaged,
// of a newer schema) fails with the StateError "Opening the database <path> failed: <cause>"
// before anything reads it.
QCoro::Task<std::shared_ptr<AppBackend>> openAppBackend(std::shared_ptr<PrefsStore> prefs,
                                                        bool background = false,
                                                        BackendPlatform platform = {},
                                                        std::shared_ptr<BackendJoins> joins = {});

}  // namespace lw
