/*
 * Runs one background sync pass for a task service and reports how it went. The handler that
 * backgroundSyncDispatcher registers builds an environment and calls runOnce, which wraps
 * runBackgroundSyncTask and turns its summary or exception into lines on standard error. The run
 * passes its skip checks, opens the backend, exchanges, records and notifies, and closes the
 * backend even when one of these later steps fails. Both share the `where` string, set before each
 * step, so the report can name the step that failed. armBackgroundSyncWithin is separate and only
 * limits start-up's arming calls in time.
 */
#include "backend/sync/background_sync_task.h"

#include <exception>
#include <optional>

#include "backend/app_backend.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/startup/staged_restore.h"
#include "backend/startup/support_directory.h"
#include "backend/sync/dbus_notification_sink.h"
#include "backend/sync/new_mail_notification.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "sync/default_sync_engine.h"
#include "sync/sync_log.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_status_db.h"

namespace lw {

namespace {
namespace background_sync_task_detail {

QString supportDirOf(const BackgroundTaskEnvironment& env) {
  return env.supportDir.isEmpty() ? appSupportDirectory() : env.supportDir;
}

// Hands out a reference, so a clock set in the environment must live as long as the run that uses
// it.
const Clock& clockOf(const BackgroundTaskEnvironment& env) {
  return env.clock ? *env.clock : SystemClock::instance();
}

void enterStep(const std::shared_ptr<QString>& where, const char* step) {
  if (where) *where = QString::fromLatin1(step);
}

// Keeps nothing between calls, so the second load in a run sees settings changed during the
// exchanges.
std::shared_ptr<PrefsStore> loadPrefsFromDisk(const QString& supportDir) {
  JsonFilePrefsBackend::Opened opened = JsonFilePrefsBackend::open(settingsFilePath(supportDir));
  std::shared_ptr<PrefsBackend> backend(std::move(opened.backend));
  return std::make_shared<PrefsStore>(std::move(backend));
}

QCoro::Task<BackgroundBackend> openBackgroundBackend(std::shared_ptr<PrefsStore> prefs,
                                                     const QString& supportDir) {
  BackendPlatform platform;
  platform.supportDir = supportDir;
  // The `true` selects background mode; of the platform only the support directory is set.
  auto opening = openAppBackend(std::move(prefs), true, std::move(platform));
  const std::shared_ptr<AppBackend> backend = co_await opening;
  BackgroundBackend out;
  out.engine = backend->syncEngine;
  out.servers = backend->storage->servers;
  out.groups = backend->storage->groups;
  out.syncStates = backend->storage->syncState;
  // The closing keeps the whole backend alive until the run lets go of it.
  out.close = [backend]() { return backend->close(); };
  co_return out;
}

// A run that failed: the error's text, and on the next line the step it failed in.
void reportFailedRun(const BackgroundTaskEnvironment& env, const QString& error,
                     const QString& step) {
  // A failure while opening the backend gives "larkwing bg-sync failed: <error>" and then "    at
  // runBackgroundSyncTask (backend)"; an empty step leaves the parentheses out.
  env.stderrLine(QStringLiteral("larkwing bg-sync failed: ") + error);
  env.stderrLine(QStringLiteral("    at runBackgroundSyncTask") +
                 (step.isEmpty() ? QString() : QStringLiteral(" (") + step + u')'));
  try {
    // Opens the status database itself, because the run may have failed before it had one open.
    SyncStatusDb status = SyncStatusDb::inDir(supportDirOf(env), clockOf(env));
    status.writeLastRun(backgroundFailureJson(clockOf(env).now(), error));
  } catch (...) {
    // The record is a courtesy: a status database that cannot be written changes nothing.
  }
}

QCoro::Task<bool> runOnce(BackgroundTaskEnvironment env) {
  // Calling an empty std::function throws, so the default is set before any line can be written.
  if (!env.stderrLine) env.stderrLine = &writeStderrLine;
  auto where = std::make_shared<QString>();
  std::exception_ptr failure;
  std::optional<BackgroundRunSummary> summary;
  try {
    // The environment is passed as a copy, since reportFailedRun still needs it after a failure.
    auto running = runBackgroundSyncTask(env, where);  // named for co_await
    summary = co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  // Without a summary an exception was caught, so `failure` is set in the other branch.
  if (summary) {
    env.stderrLine(QStringLiteral("larkwing bg-sync: ") + summary->describe());
  } else {
    reportFailedRun(env, exceptionText(failure), *where);
  }
  // Success either way: the service keeps its periodic rhythm.
  co_return true;
}

}  // namespace background_sync_task_detail
}  // namespace

BackgroundTaskEnvironment programBackgroundTaskEnvironment() {
  BackgroundTaskEnvironment env;
  env.loadPrefs = &background_sync_task_detail::loadPrefsFromDisk;
  env.openBackend = &background_sync_task_detail::openBackgroundBackend;
  // Shared with the closure, so the sink lives as long as any copy of the environment that can
  // show a notification.
  auto sink = std::make_shared<DbusNotificationSink>();
  env.showNotification = [sink](const QList<NotifyEntry>& entries, AppLanguageChoice language) {
    showNewMailNotification(entries, language, *sink);
  };
  env.stderrLine = &writeStderrLine;
  return env;
}

QCoro::Task<BackgroundRunSummary> runBackgroundSyncTask(BackgroundTaskEnvironment env,
                                                        std::shared_ptr<QString> where) {
  const QString support = background_sync_task_detail::supportDirOf(env);
  const Clock& clock = background_sync_task_detail::clockOf(env);
  // Declared ahead of the log that uses the timers: locals are destroyed in reverse order, so an
  // own timer service outlasts the log.
  std::unique_ptr<QtTimerService> ownTimers;
  if (!env.timers) ownTimers = std::make_unique<QtTimerService>();
  TimerService& timers = env.timers ? *env.timers : *ownTimers;

  background_sync_task_detail::enterStep(where, "settings");
  std::shared_ptr<PrefsStore> prefs = env.loadPrefs(support);
  if (!prefs->backgroundSyncEnabled())
    co_return BackgroundRunSummary::skip(QStringLiteral("disabled"));

  background_sync_task_detail::enterStep(where, "status database");
  SyncStatusDb status = SyncStatusDb::inDir(support, clock);
  // Stands before the backend is opened, so a run skipped here or for the setting above has
  // nothing to close.
  if (appIsForegrounded(status.readHeartbeat(), clock.now()))
    co_return BackgroundRunSummary::skip(QStringLiteral("app is foregrounded"));

  background_sync_task_detail::enterStep(where, "backend");
  std::optional<BackgroundBackend> opened;
  // Only a pending restore is caught and leaves `opened` empty; any other exception leaves the run
  // from here.
  try {
    auto opening = env.openBackend(prefs, support);  // named for co_await
    opened = co_await opening;
  } catch (const StagedRestorePendingError&) {}
  if (!opened) co_return BackgroundRunSummary::skip(QStringLiteral("staged restore pending"));
  BackgroundBackend backend = std::move(*opened);

  SyncLogSink log(status, timers, SyncLogSink::defaultDelay);
  SyncLogSink* logPtr = &log;
  const Clock* clockPtr = &clock;
  // The listener holds raw pointers to locals of this coroutine. They stay valid because the
  // subscription is declared after the log and is cancelled before the run ends.
  Subscription<ServerSyncEvent> logging =
      backend.engine->events().listen([logPtr, clockPtr](const ServerSyncEvent& event) {
        // Events for which formatSyncEvent gives no line are left out of the log.
        if (const std::optional<SyncLogLine> line = formatSyncEvent(event, clockPtr->now()))
          logPtr->add(line->toRow());
      });

  // From here on a failure is kept instead of thrown, since the backend must still be closed and
  // C++ allows no co_await inside a catch handler.
  std::exception_ptr failure;
  BackgroundRunSummary summary;
  try {
    background_sync_task_detail::enterStep(where, "exchanges");
    const Millis interval = Minutes(prefs->syncIntervalMinutes());
    std::optional<Millis> retry;
    // A retry interval of 0 or less leaves `retry` empty, which means no retry interval rather
    // than an immediate one.
    if (prefs->retryIntervalMinutes() > 0) retry = Minutes(prefs->retryIntervalMinutes());
    auto pass = driveBackgroundSync(*backend.engine, interval, retry, *backend.servers,
                                    *backend.syncStates, clock, timers);
    summary = co_await pass;

    background_sync_task_detail::enterStep(where, "last-run record");
    // Written before the notification steps, so the summary is already recorded if one of them
    // throws.
    status.writeLastRun(summary.lastRunJson(clock.now()));

    background_sync_task_detail::enterStep(where, "notification");
    auto selecting =
        selectNotifyGroups(*backend.groups, *backend.servers, summary.stored, &notifyGroupOrder);
    const QList<NotifyEntry> selection = co_await selecting;
    if (!selection.isEmpty()) {
      // Loaded again only when there is something to show: the exchanges may have taken a while,
      // and the user may have turned notifications off or changed the language meanwhile.
      std::shared_ptr<PrefsStore> again = env.loadPrefs(support);
      if (again->notificationsEnabled() && env.showNotification)
        env.showNotification(selection, again->language());
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // Cancelling comes first so that no event adds a line after the flush; both come before the
  // close.
  logging.cancel();
  log.flush();
  // A failure of the steps before names its own step, not the closing after it.
  if (!failure) background_sync_task_detail::enterStep(where, "closing");
  try {
    auto closing = backend.close();  // named for co_await
    co_await closing;
  } catch (...) {
    // The first failure wins: one from the closing is kept only when the steps before it
    // succeeded.
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  co_return summary;
}

void backgroundSyncDispatcher(BackgroundTaskService& service,
                              std::function<BackgroundTaskEnvironment()> environment) {
  // The factory is called inside the handler, once for each run, so no environment is carried over
  // from one run to the next.
  service.registerTaskHandler([environment = std::move(environment)]() {
    return background_sync_task_detail::runOnce(environment());
  });
}

QCoro::Task<> armBackgroundSyncWithin(std::function<QCoro::Task<>()> arm, TimerService& timers,
                                      std::function<void(const QString&)> record) {
  // The limit applies to each round: a first call that takes just under 8 s still leaves the
  // second its own 8 s, about 16 s together.
  for (int i = 0; i < 2; ++i) {
    bool timedOut = false;
    // The flag tells a timeout apart from an arming that finished; an exception that comes out of
    // the await leaves the loop and reaches the caller.
    auto arming = withTimeout(arm(), kBackgroundArmLimit, timers,
                              [&timedOut] { timedOut = true; });  // named for co_await
    co_await arming;
    if (timedOut) {
      record(
          QStringLiteral("startup: background-sync setup timed out — continuing without "
                         "re-arming"));
      co_return;
    }
  }
}

}  // namespace lw
