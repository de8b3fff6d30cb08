/*
 * Builds and wires the long-running services around the sync engine. Engine events flow into the
 * log, the new-mail notifier and the outcome reporter, while the schedule setting, the server list
 * and the application's lifecycle flow into the schedule runner. All of it hangs on one
 * SyncServices object, whose member order decides what may point at what: the callbacks hold raw
 * pointers to members declared earlier. The two providers at the end only hand out parts of that
 * object.
 */
#include "backend/sync/sync_services.h"

#include "backend/app_backend.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/app_lifecycle.h"
#include "backend/sync/dbus_notification_sink.h"
#include "backend/sync/new_mail_notification.h"
#include "sync/default_sync_engine.h"
#include "sync/new_mail_notifier.h"
#include "sync/sync_log.h"
#include "sync/sync_schedule_runner.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_status_db.h"

namespace lw {

namespace sync_services_detail {

// Used for the first settings and for each later change, so both reach the runner in the same
// form.
SyncScheduleSettings scheduleSettingsOf(const SyncSchedule& schedule) {
  return {schedule.enabled, schedule.intervalMinutes, schedule.retryMinutes};
}

}  // namespace sync_services_detail

using namespace sync_services_detail;

// Out of line: the members' types are complete only here. A subscription handle does not end its
// subscription when it goes: the server list answers from the database worker, and an answer
// arriving after the runner is gone would call into freed memory. The other members end their
// subscriptions in their own destructors; this one is ended here, before any member goes.
SyncServices::~SyncServices() {
  servers.cancel();
}

const Provider<std::shared_ptr<NotificationSink>> notificationSinkProvider{
    "notificationSink", [](Ref&) -> std::shared_ptr<NotificationSink> {
      return std::make_shared<DbusNotificationSink>();
    }};

const Provider<std::shared_ptr<SyncServices>> syncServicesProvider{
    "syncServices", [](Ref& ref) -> std::shared_ptr<SyncServices> {
      const std::shared_ptr<AppBackend> backend = ref.watch(appBackendProvider);
      // The dereferences below rely on this check. A missing status database is no reason to give
      // up; it is handled as an empty optional further down.
      if (!backend || !backend->syncEngine || !backend->storage || !backend->clock ||
          !backend->timers)
        return nullptr;
      const std::shared_ptr<PrefsStore> prefs = ref.watch(prefsProvider);
      const std::shared_ptr<NotificationSink> sink = ref.watch(notificationSinkProvider);
      auto services = std::make_shared<SyncServices>();
      // Empty without a status database; the log and the runner are both given the same value.
      const std::optional<SyncStatusDb> status =
          backend->syncStatus ? std::optional<SyncStatusDb>(*backend->syncStatus) : std::nullopt;
      services->log = std::make_shared<SyncLogModel>(status, backend->syncEngine->events(),
                                                     *backend->clock, *backend->timers);

      services->scheduler = std::make_unique<SyncScheduler>(*backend->syncEngine, *backend->timers);
      // Held weakly by the runner's callbacks, so the runner keeps neither the log nor the backend
      // alive. A callback that comes after either has gone does nothing.
      std::weak_ptr<SyncLogModel> log = services->log;
      std::weak_ptr<AppBackend> weakBackend = backend;
      SyncScheduleRunner::Refresh refresh{[weakBackend] {
                                            if (const auto b = weakBackend.lock();
                                                b && b->externalRefresh)
                                              b->externalRefresh();
                                          },
                                          {},
                                          [log] {
                                            if (const auto l = log.lock()) l->reseed();
                                          }};
      services->runner = std::make_unique<SyncScheduleRunner>(
          *backend->clock, *backend->timers, std::move(refresh), currentAppLifecycleState());
      // The runner gets a bare pointer. The scheduler is declared before it in SyncServices and so
      // is destroyed after it.
      services->runner->setScheduler(services->scheduler.get());
      services->runner->setStatusDb(status);
      // Gives the runner the present schedule; the listener below passes on later changes without
      // building a new runner.
      services->runner->setSettings(scheduleSettingsOf(ref.read(syncScheduleProvider)));
      // The lifecycle feed, the schedule listener and the server listener capture this bare
      // pointer. They are declared after the runner, so they are destroyed before it, and the
      // destructor cancels the server subscription explicitly.
      SyncScheduleRunner* runner = services->runner.get();
      services->lifecycle = std::make_unique<AppLifecycleFeed>(
          [runner](AppLifecycleState state) { runner->lifecycleChanged(state); });
      services->schedule = ref.container().listen<SyncSchedule>(
          syncScheduleProvider, [runner](const SyncSchedule& schedule) {
            runner->setSettings(scheduleSettingsOf(schedule));
          });
      services->servers = backend->storage->servers->watchAll().listen(
          [runner](const QList<ServerConfig>& servers) { runner->setServers(servers); });

      std::weak_ptr<PrefsStore> weakPrefs = prefs;
      // The preferences are asked at the time of each call, so switching notifications off or
      // changing the language takes effect without a new notifier. Once the preferences have gone
      // the first callback answers false and the second shows nothing.
      services->notifier = std::make_unique<NewMailNotifier>(
          backend->syncEngine->events(), *backend->storage->groups, *backend->storage->servers,
          &notifyGroupOrder,
          [weakPrefs] {
            const auto p = weakPrefs.lock();
            return p && p->notificationsEnabled();
          },
          [weakPrefs, sink](const QList<NotifyEntry>& entries) {
            const auto p = weakPrefs.lock();
            if (!p || !sink) return;
            showNewMailNotification(entries, p->language(), *sink);
          });

      // The container holds the services, so it outlives the reporter.
      ProviderContainer* scope = &ref.container();
      // Points into the services themselves. outcomeReports and outcomeMemo are declared before
      // outcomeReporter, so they outlive the reporter that uses them.
      StreamController<SyncOutcomeReport>* reports = &services->outcomeReports;
      services->outcomeReporter = std::make_unique<SyncOutcomeReporter>(
          backend->syncEngine->events(), services->outcomeMemo,
          [scope] {
            auto& epoch = scope->notifier<SettableNotifier<qint64>>(refreshedContentEpochProvider);
            // Counting up gives a value that differs from the one before, for example 4 becomes 5,
            // so a listener can tell that the content was refreshed again.
            epoch.set(epoch.state() + 1);
          },
          [reports](qint64 serverId, const SyncCompleted& completed) {
            reports->add(SyncOutcomeReport{serverId, completed});
          });
      return services;
    }};

const Provider<std::shared_ptr<SyncLogModel>> syncLogProvider{
    "syncLog", [](Ref& ref) -> std::shared_ptr<SyncLogModel> {
      const std::shared_ptr<SyncServices> services = ref.watch(syncServicesProvider);
      return services ? services->log : nullptr;
    }};

const Provider<EventStream<SyncOutcomeReport>> syncOutcomeReportsProvider{
    "syncOutcomeReports", [](Ref& ref) -> EventStream<SyncOutcomeReport> {
      const std::shared_ptr<SyncServices> services = ref.watch(syncServicesProvider);
      if (services) return services->outcomeReports.stream();
      return EventStream<SyncOutcomeReport>(
          [](StreamSink<SyncOutcomeReport> sink) { sink.close(); });
    }};

}  // namespace lw
