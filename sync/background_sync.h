// Exchanges while the program is closed, as far as this desktop has them. A platform's background
// task service would run a worker that exchanges mail with every due server, and a native
// keep-alive service would show a progress notification while exchanges run. This desktop has
// neither: arming the worker does nothing, the switch is not offered, no keep-alive controller is
// created, and scheduled exchanges run only while the program runs. Here: the worker's exchange
// pass, its run summary and the records of its runs. The whole run and its entry point are in
// backend/sync/background_sync_task.h, the keep-alive controller in backend/sync/sync_keep_alive.h.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/ports/repositories.h"
#include "core/runtime/clock.h"
#include "sync/new_mail_notifier.h"
#include "sync/sync_engine.h"
#include "sync/sync_scheduler.h"

namespace lw {

// Whether this platform can run exchanges in a background process; the settings screens offer
// the background switch only when it can.
inline constexpr bool kBackgroundSyncSupported = false;
// Whether a native keep-alive service exists; without one no keep-alive controller is created.
inline constexpr bool kKeepAliveSupported = false;

// Registers the background worker with the platform's task service from the current settings
// and servers. Without such a service (this desktop) it does nothing and completes at once.
QCoro::Task<> armBackgroundSync();

// The outcome of one background run. Compared field by field.
struct BackgroundRunSummary {
  static constexpr int errorLimit = 8;

  bool skipped = false;
  // "disabled", "app is foregrounded", "staged restore pending", "no active servers" or
  // "no servers due"; empty when not skipped.
  QString skipReason;
  // Every due server completed without failure and no time-out occurred.
  bool ok = false;
  qint64 received = 0;
  qint64 purged = 0;
  int servers = 0;
  // At most 8 texts, in arrival order.
  QStringList errors;
  QList<StoredMessageEntry> stored;

  static BackgroundRunSummary skip(QString reason);
  // "skipped (<reason>)", else "ok=<true|false> servers=<n> received=<n>" and, when there are
  // errors, " errors=" with them joined by "; ".
  QString describe() const;
  // The last-run record: {"at": <ms>, "ok", "received", "purged" (only > 0), "skipped" (only
  // for a skipped run), "errors" (only when not empty)}, keys in that order.
  QString lastRunJson(const QDateTime& at) const;

  bool operator==(const BackgroundRunSummary&) const = default;
};

// How young the program's heartbeat must be for a background run to stay away: three missed
// 60 s ticks.
inline constexpr Millis kForegroundHeartbeatFresh{180'000};

// Whether a background run must skip ("app is foregrounded"): a heartbeat is stored and `now`
// lies less than 180 s after it. A cleared heartbeat never keeps a run away.
bool appIsForegrounded(const std::optional<QDateTime>& heartbeat, const QDateTime& now);

// The record of a run that failed itself: {"at", "ok": false, "received": 0, "error"}.
QString backgroundFailureJson(const QDateTime& at, const QString& error);

// The exchange pass of a background run: asks the engine (trigger background) for an exchange of
// every active server that is due by the per-server interval rule and isSyncDue, and waits at
// most 420 s for them to complete; on time-out it cancels those still pending, waits at most 10 s
// more, and in any case at most 120 s for the engine to become idle. `servers` and `states` give
// the server list and each server's stored state; the clock gives "now" for the due test and the
// timers run the waits. The engine, repositories, clock and timers must outlive the pass.
QCoro::Task<BackgroundRunSummary> driveBackgroundSync(SyncEngine& engine, Millis interval,
                                                      std::optional<Millis> retry,
                                                      ServerRepository& servers,
                                                      SyncStateStore& states, const Clock& clock,
                                                      TimerService& timers);

struct BackgroundWaits {
  static constexpr Millis exchanges{420'000};
  static constexpr Millis afterCancel{10'000};
  static constexpr Millis engineIdle{120'000};
};

}  // namespace lw
