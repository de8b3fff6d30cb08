// The services over the sync engine that run for the program's whole life, built once the backend
// is open and kept in the scope of the providers:
//
//   syncServicesProvider        the sync log (written in batches to the status database), the
//                               scheduler and its runner (per-server intervals from the settings
//                               and the server list, the foreground heartbeat, the application's
//                               lifecycle), the new-mail notifier and the outcome reporter (it
//                               raises refreshedContentEpochProvider once after an exchange that
//                               refreshed held messages, and hands on the outcomes worth a
//                               notice); nothing without a backend. Start-up reads it once after
//                               overriding the backend so that they run from the first screen on.
//   syncLogProvider             the log model the log screen shows (none without a backend)
//   syncOutcomeReportsProvider  the outcomes worth a notice, in order (the ends of exchanges that
//                               the outcome memo lets through); without a backend a stream that
//                               ends at once
//   notificationSinkProvider    where new-mail notifications go: the desktop's notification
//                               service; the application overrides it with the service first and
//                               its tray icon as the fallback
#pragma once

#include <memory>

#include "backend/providers/provider_registry.h"
#include "core/model/records.h"
#include "core/ports/sync_events.h"
#include "core/runtime/event_stream.h"
#include "sync/sync_status_model.h"

namespace lw {

class AppLifecycleFeed;
class NewMailNotifier;
class NotificationSink;
class SyncLogModel;
class SyncScheduleRunner;
class SyncScheduler;

// An outcome worth a notice: whose exchange ended, and how.
struct SyncOutcomeReport {
  qint64 serverId = 0;
  SyncCompleted completed;
};

// Members are destroyed in reverse order: the subscriptions first, the log last.
struct SyncServices {
  std::shared_ptr<SyncLogModel> log;
  std::unique_ptr<SyncScheduler> scheduler;
  std::unique_ptr<SyncScheduleRunner> runner;
  std::unique_ptr<AppLifecycleFeed> lifecycle;  // feeds the runner
  std::unique_ptr<NewMailNotifier> notifier;
  // The process's memo of unattended outcomes, the outcomes it lets through and the reporter
  // over both.
  SyncOutcomeMemo outcomeMemo;
  StreamController<SyncOutcomeReport> outcomeReports;
  std::unique_ptr<SyncOutcomeReporter> outcomeReporter;
  Subscription<QList<ServerConfig>> servers;
  ProviderSubscription schedule;
  ~SyncServices();
};

extern const Provider<std::shared_ptr<NotificationSink>> notificationSinkProvider;
extern const Provider<std::shared_ptr<SyncServices>> syncServicesProvider;
extern const Provider<std::shared_ptr<SyncLogModel>> syncLogProvider;
extern const Provider<EventStream<SyncOutcomeReport>> syncOutcomeReportsProvider;

}  // namespace lw
