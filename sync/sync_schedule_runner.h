// The logic that keeps the scheduler in step with the schedule settings, the server list and the
// application's lifecycle, and writes the foreground heartbeat that the background worker reads.
// It has no view: the application wires it to the providers and to the platform's lifecycle
// notifications.
#pragma once

#include <QList>
#include <chrono>
#include <functional>
#include <optional>

#include "core/model/records.h"
#include "core/runtime/clock.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_status_db.h"

namespace lw {

// The platform's lifecycle states. Resumed, inactive and hidden count as foreground.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

template <>
struct EnumInfo<AppLifecycleState> {
  static constexpr const char* typeName = "AppLifecycleState";
  static constexpr std::array<const char*, 5> names = {"resumed", "inactive", "hidden", "paused",
                                                       "detached"};
};

inline bool isForeground(AppLifecycleState state) {
  return state != AppLifecycleState::paused && state != AppLifecycleState::detached;
}

// The schedule settings ("schedule_enabled", "sync_interval_minutes", "retry_interval_minutes").
struct SyncScheduleSettings {
  bool enabled = false;
  int intervalMinutes = 30;
  int retryMinutes = 0;
  bool operator==(const SyncScheduleSettings&) const = default;
};

// States: the inputs it was last given (scheduler or none, status database or none, settings,
// server list or none while loading, lifecycle state) and, in the foreground with a status
// database, a running heartbeat timer.
//   Every change of an input runs reconcile(): heartbeat first, then the scheduler is stopped
//   (schedule off, not in the foreground), left alone (server list not loaded, or an unchanged
//   timetable: running timers keep their phase) or started with the new timetable.
//   lifecycleChanged(s): on a return to the foreground it first calls, in this order, the
//   external refresh, the reload of every server's idle status and the reseed of the sync log.
// Invariants (assertInvariants() checks them after every reconcile):
//   I1. A heartbeat timer runs only while in the foreground with a status database.
// Destroying the runner stops the scheduler, cancels the heartbeat timer and clears the heartbeat.
class SyncScheduleRunner {
 public:
  static constexpr std::chrono::milliseconds heartbeatPeriod{60'000};

  // What a return to the foreground refreshes (each may be empty).
  struct Refresh {
    // Makes every watching database query read again.
    std::function<void()> externalRefresh;
    // Loads every server's idle status again from its stored state.
    std::function<void()> reloadServerStatuses;
    // Re-reads the sync log from the status database.
    std::function<void()> reseedLog;
  };

  // `clock` stamps the heartbeat; the clock and timers must outlive the runner. `initial` is the
  // platform's lifecycle state at creation (resumed when it has reported none).
  SyncScheduleRunner(const Clock& clock, TimerService& timers, Refresh refresh,
                     AppLifecycleState initial = AppLifecycleState::resumed);
  ~SyncScheduleRunner();
  SyncScheduleRunner(const SyncScheduleRunner&) = delete;
  SyncScheduleRunner& operator=(const SyncScheduleRunner&) = delete;

  // Each setter keeps the input and reconciles. The scheduler must outlive the runner or be
  // replaced first.
  void setScheduler(SyncScheduler* scheduler);
  void setStatusDb(std::optional<SyncStatusDb> db);
  void setSettings(const SyncScheduleSettings& settings);
  void setServers(std::optional<QList<ServerConfig>> servers);
  void lifecycleChanged(AppLifecycleState state);
  void reconcile();

  AppLifecycleState lifecycle() const { return _lifecycle; }

 private:
  void reconcileHeartbeat();
  void writeHeartbeat(std::optional<QDateTime> at);
  void assertInvariants() const;

  const Clock& _clock;
  TimerService& _timers;
  Refresh _refresh;
  AppLifecycleState _lifecycle;
  SyncScheduler* _scheduler = nullptr;
  std::optional<SyncStatusDb> _db;
  SyncScheduleSettings _settings;
  std::optional<QList<ServerConfig>> _servers;
  TimerId _heartbeat = 0;
};

}  // namespace lw
