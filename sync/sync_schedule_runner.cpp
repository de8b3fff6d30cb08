#include "sync/sync_schedule_runner.h"

#include <cassert>

#include "core/runtime/uncaught.h"

namespace lw {

SyncScheduleRunner::SyncScheduleRunner(const Clock& clock, TimerService& timers, Refresh refresh,
                                       AppLifecycleState initial)
    : _clock(clock), _timers(timers), _refresh(std::move(refresh)), _lifecycle(initial) {}

SyncScheduleRunner::~SyncScheduleRunner() {
  if (_scheduler) _scheduler->stop();
  if (_heartbeat) _timers.cancel(std::exchange(_heartbeat, 0));
  writeHeartbeat(std::nullopt);
}

void SyncScheduleRunner::setScheduler(SyncScheduler* scheduler) {
  _scheduler = scheduler;
  reconcile();
}

void SyncScheduleRunner::setStatusDb(std::optional<SyncStatusDb> db) {
  _db = std::move(db);
  reconcile();
}

void SyncScheduleRunner::setSettings(const SyncScheduleSettings& settings) {
  _settings = settings;
  reconcile();
}

void SyncScheduleRunner::setServers(std::optional<QList<ServerConfig>> servers) {
  _servers = std::move(servers);
  reconcile();
}

void SyncScheduleRunner::lifecycleChanged(AppLifecycleState state) {
  const bool wasForeground = isForeground(_lifecycle);
  _lifecycle = state;
  if (isForeground(state) && !wasForeground) {
    // Another process (the background worker) may have written meanwhile.
    if (_refresh.externalRefresh) _refresh.externalRefresh();
    if (_refresh.reloadServerStatuses) _refresh.reloadServerStatuses();
    if (_refresh.reseedLog) _refresh.reseedLog();
  }
  reconcile();
}

void SyncScheduleRunner::reconcile() {
  reconcileHeartbeat();
  assertInvariants();
  if (!_scheduler) return;
  if (!_settings.enabled || !isForeground(_lifecycle)) {
    _scheduler->stop();
    return;
  }
  if (!_servers) return;  // not loaded yet: leave whatever runs
  // Non-positive intervals (a damaged or restored setting) are left out here, so start never
  // sees one.
  const SyncScheduleSpec spec =
      buildScheduleSpec(*_servers, _settings.intervalMinutes, _settings.retryMinutes);
  if (_scheduler->spec() == spec) return;  // running timers keep their phase
  _scheduler->start(spec);
}

void SyncScheduleRunner::reconcileHeartbeat() {
  if (!_db) {
    if (_heartbeat) _timers.cancel(std::exchange(_heartbeat, 0));
    return;
  }
  if (!isForeground(_lifecycle)) {
    if (_heartbeat) _timers.cancel(std::exchange(_heartbeat, 0));
    writeHeartbeat(std::nullopt);
    return;
  }
  writeHeartbeat(_clock.now());
  if (!_heartbeat) {
    _heartbeat = _timers.startPeriodic(heartbeatPeriod, [this]() { writeHeartbeat(_clock.now()); });
  }
}

void SyncScheduleRunner::writeHeartbeat(std::optional<QDateTime> at) {
  if (!_db) return;
  try {
    _db->writeHeartbeat(at);
  } catch (...) {
    // A missed heartbeat only lets the background worker run sooner; the next tick tries again.
    reportUncaught(QStringLiteral("sync heartbeat"), std::current_exception());
  }
}

void SyncScheduleRunner::assertInvariants() const {
  assert(!_heartbeat || (_db && isForeground(_lifecycle)));  // I1
}

}  // namespace lw
