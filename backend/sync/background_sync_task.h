// The background worker: the run that a platform's background task service starts periodically
// in a headless process while the program is closed, and the entry point that hands it to that
// service. This desktop has no such service: armBackgroundSync (sync/background_sync.h) does
// nothing, backgroundSyncSupportedProvider is false, and nothing here runs in the program. What a
// platform with the service gets:
//
//   BackgroundTaskService            the platform's service: one task handler, run periodically
//   backgroundSyncDispatcher         registers the handler: every run writes "larkwing bg-sync: "
//                                    and the summary, or "larkwing bg-sync failed: <error>" and
//                                    the step it failed in, storing the failure record; the
//                                    service always hears of success, so it keeps its rhythm
//   runBackgroundSyncTask            one run: settings, heartbeat, background backend, sync log,
//                                    the exchange pass (driveBackgroundSync), last-run record,
//                                    new-mail notification, closing
//   BackgroundTaskEnvironment        what a run takes from the platform (tests replace it)
//   armBackgroundSyncWithin          start-up's arming: twice, each within 8 s
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "backend/settings/settings_enums.h"
#include "core/ports/repositories.h"
#include "core/runtime/clock.h"
#include "sync/background_sync.h"
#include "sync/new_mail_notifier.h"
#include "sync/sync_engine.h"

namespace lw {

class PrefsStore;

// The platform's background task service.
class BackgroundTaskService {
 public:
  // One run of the task; answers whether it succeeded.
  using TaskHandler = std::function<QCoro::Task<bool>()>;
  virtual ~BackgroundTaskService() = default;
  // The handler every later run of the task calls; replaces an earlier one.
  virtual void registerTaskHandler(TaskHandler handler) = 0;
};

// The part of a background open that a run uses.
struct BackgroundBackend {
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<ServerRepository> servers;
  std::shared_ptr<GroupRepository> groups;
  std::shared_ptr<SyncStateStore> syncStates;
  // Disposes the engine and closes the database.
  std::function<QCoro::Task<>()> close;
};

// What one run takes from the platform.
struct BackgroundTaskEnvironment {
  // The application support directory (appSupportDirectory() when empty).
  QString supportDir;
  // The settings store, read afresh from disk at each call (the program may have written it).
  std::function<std::shared_ptr<PrefsStore>(const QString& supportDir)> loadPrefs;
  // openAppBackend in background mode; fails with StagedRestorePendingError while a restore is
  // staged.
  std::function<QCoro::Task<BackgroundBackend>(std::shared_ptr<PrefsStore> prefs,
                                               const QString& supportDir)>
      openBackend;
  // Shows the new-mail notification in the given language.
  std::function<void(const QList<NotifyEntry>& entries, AppLanguageChoice language)>
      showNotification;
  // One line on standard error.
  std::function<void(const QString& line)> stderrLine;
  // The system's when null; must outlive the run.
  const Clock* clock = nullptr;
  // Qt's for the run when null; must outlive the run.
  TimerService* timers = nullptr;
};

// The platform's own: the settings file, openAppBackend(prefs, background: true), the desktop's
// notification service and standard error.
BackgroundTaskEnvironment programBackgroundTaskEnvironment();

// One worker run, in this order:
//   1. the settings, read afresh; "background_sync_enabled" off: skipped "disabled";
//   2. the status database of the support directory: a heartbeat of the program younger than
//      180 s: skipped "app is foregrounded";
//   3. the backend in background mode: a staged restore: skipped "staged restore pending" (other
//      failures propagate); these three skips write no record;
//   4. every engine event goes to the sync log (in batches, 1 s);
//   5. driveBackgroundSync with "sync_interval_minutes" and "retry_interval_minutes" (none unless
//      greater than 0), then the last-run record under "last_background_run";
//   6. when the stored messages select groups to notify about and "notifications_enabled" is on
//      in the settings read again, the new-mail notification in the "language" setting;
//   7. whatever happened from 4 on: the log subscription ends, the log is flushed, the backend is
//      closed; then the summary, or the first failure.
// `where`, when given, names the step the run is in at each moment ("settings", "status
// database", "backend", "exchanges", "last-run record", "notification", "closing").
QCoro::Task<BackgroundRunSummary> runBackgroundSyncTask(BackgroundTaskEnvironment env,
                                                        std::shared_ptr<QString> where = nullptr);

// Registers the worker's task handler with the service; each run takes a fresh environment.
void backgroundSyncDispatcher(
    BackgroundTaskService& service,
    std::function<BackgroundTaskEnvironment()> environment = &programBackgroundTaskEnvironment);

// Start-up's arming of the background worker: `arm` twice, one call after the other, each
// awaited at most 8 s. When one takes longer, `record` gets "startup: background-sync setup timed
// out — continuing without re-arming" and the second call is skipped. Other failures propagate.
inline constexpr std::chrono::milliseconds kBackgroundArmLimit{8000};
QCoro::Task<> armBackgroundSyncWithin(std::function<QCoro::Task<>()> arm, TimerService& timers,
                                      std::function<void(const QString&)> record);

}  // namespace lw
