// Exchanges on a timetable while the program runs in the foreground: the timetable value
// (SyncScheduleSpec), the per-server interval rule, the due test of the background worker
// (isSyncDue) and the SyncScheduler that owns the timers.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <optional>

#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/runtime/clock.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"
#include "sync/sync_engine.h"

namespace lw {

using Minutes = std::chrono::minutes;
using Millis = std::chrono::milliseconds;

// The longest interval and retry the settings allow, in minutes.
inline constexpr int kMaxScheduleMinutes = 1440;

// Which servers run on the timetable, each with its interval, and how soon a failed scheduled
// exchange is repeated (none: no early retry). Compared by value: equal retries and maps with
// the same servers and intervals.
struct SyncScheduleSpec {
  QMap<qint64, Millis> intervals;
  std::optional<Millis> retry;
  bool operator==(const SyncScheduleSpec&) const = default;
};
size_t qHash(const SyncScheduleSpec& spec, size_t seed = 0);

// A call with an argument the callee refuses: `name` is the argument's name. what() reads
// "Invalid argument (<name>): <message>: <value>".
class NamedArgumentError : public ArgumentError {
 public:
  NamedArgumentError(QString name, QString message, QString value);
  const QString& name() const noexcept { return _name; }

 private:
  QString _name;
};

// The server's interval on the timetable: none for an inactive server or one whose schedule is
// off; the global interval for `global`; the server's own minutes for `custom`, or the global
// interval when it has none. A resulting interval of 0 minutes or less (a damaged setting) is
// left out too: such a server does not run on the timetable.
std::optional<Millis> serverScheduleInterval(const ServerConfig& server, int globalMinutes);

// The timetable of the servers: every server with an interval, and the retry when
// `retryMinutes` is at least 1.
SyncScheduleSpec buildScheduleSpec(const QList<ServerConfig>& servers, int globalMinutes,
                                   int retryMinutes);

// The background worker's due test. Due when never attempted or attempted "in the future" (the
// clock went back); otherwise due when the time since the last attempt is at least the effective
// interval less a slack of a tenth of it, clamped to 60 s .. 10 min. The effective interval is
// `retry` when the last exchange failed (lastSyncOk false, not merely unset) and `retry` is
// strictly shorter than `interval`, else `interval`.
bool isSyncDue(const SyncState& state, Millis interval, const QDateTime& now,
               std::optional<Millis> retry);

// Asks the engine for scheduled exchanges on a timetable.
//
// States: stopped (no spec, no timers, no subscription) and started (one spec, one periodic timer
// per server of the timetable, at most one retry timer per server, one subscription to the engine's
// events).
//   start(spec): either state → started with the new spec; every timer starts afresh (the first
//     tick comes one interval after start) and every pending retry is dropped. A spec with a
//     non-positive interval or retry is refused before anything changes.
//   stop(), dispose(): → stopped.
//   a SyncCompleted of a server of the timetable: ok → its retry timer goes; failed with the scheduled
//     trigger and a retry strictly shorter than the server's interval → a one-shot retry timer
//     replaces any earlier one; any other outcome changes nothing.
// Invariants (assertInvariants() checks them after every change):
//   I1. Stopped ⇔ no spec ⇔ no periodic timer, no retry timer, no subscription.
//   I2. Started: the periodic timers are exactly the servers of the timetable.
//   I3. Every retry timer belongs to a server of the timetable.
// The scheduler never waits for an exchange: a tick only queues a request (the engine merges it
// with one already pending), and a request the engine refuses changes nothing here.
class SyncScheduler {
 public:
  // A stopped scheduler over the engine; the engine and the timers must outlive it.
  SyncScheduler(SyncEngine& engine, TimerService& timers);
  ~SyncScheduler();
  SyncScheduler(const SyncScheduler&) = delete;
  SyncScheduler& operator=(const SyncScheduler&) = delete;

  // Throws NamedArgumentError ("intervals", "must be positive"; "retry", "must be positive or
  // null") and then leaves the running timetable as it was.
  void start(const SyncScheduleSpec& spec);
  void stop();
  void dispose() { stop(); }

  const std::optional<SyncScheduleSpec>& spec() const { return _spec; }
  bool hasRetryPending(qint64 serverId) const { return _retryTimers.contains(serverId); }

 private:
  void fire(qint64 serverId);
  void onEvent(const ServerSyncEvent& event);
  void assertInvariants() const;

  SyncEngine& _engine;
  TimerService& _timers;
  QHash<qint64, TimerId> _periodicTimers;
  QHash<qint64, TimerId> _retryTimers;
  std::optional<Subscription<ServerSyncEvent>> _subscription;
  std::optional<SyncScheduleSpec> _spec;
};

}  // namespace lw
