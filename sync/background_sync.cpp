/*
 * Runs one exchange pass over the servers that are due and turns what the engine reports into a
 * summary, a log text and JSON records. driveBackgroundSync picks the due servers, listens to the
 * engine's events, enqueues the exchanges and waits with time limits. The event handler and the
 * waiting coroutine share one Run: completions empty its pending set, and the last one wakes the
 * waiter. The set must be filled and the listener attached before the first exchange is enqueued,
 * or a completion could be missed or end the run early.
 */
#include "sync/background_sync.h"

#include <QSet>
#include <memory>

#include "core/runtime/async.h"
#include "core/runtime/json.h"

namespace lw {

namespace {
namespace background_sync_detail {

// What the event handler of one pass collects, shared with the subscription.
struct Run {
  // Due servers whose SyncCompleted has not arrived; whatever is left after the first time-out
  // gets cancelled.
  QSet<qint64> pending;
  BackgroundRunSummary summary;
  // Kept apart from the waiter because the run can finish while exchanges are still being
  // enqueued, before anyone waits.
  bool finished = false;
  std::optional<Completer<>> waiter;

  void finish() {
    if (finished) return;
    finished = true;
    // Through a copy: the waiting pass resumes inside complete() and may replace `waiter`.
    if (waiter) Completer<>(*waiter).complete();
  }

  // Only a failed completion of a pending server clears ok. A SyncError adds its text but leaves
  // ok alone, and messages and purges are counted whichever server the event names.
  void onEvent(const ServerSyncEvent& event) {
    BackgroundRunSummary& s = summary;
    if (const auto* c = std::get_if<SyncCompleted>(&event.event)) {
      // False for a server outside this pass or one that already completed, so neither can fail
      // the run.
      const bool wasPending = pending.remove(event.serverId);
      if (wasPending && !c->result.ok) {
        s.ok = false;
        for (const QString& text : c->result.errors) {
          // Stops at 8 texts, the same limit as for SyncError below: with 6 already stored and 4
          // in the result, only the first 2 are added.
          if (s.errors.size() > BackgroundRunSummary::errorLimit - 1) break;
          s.errors.append(text);
        }
      }
      if (pending.isEmpty()) finish();
    } else if (const auto* e = std::get_if<SyncError>(&event.event)) {
      if (s.errors.size() < BackgroundRunSummary::errorLimit) s.errors.append(e->message);
    } else if (const auto* m = std::get_if<SyncMessageStored>(&event.event)) {
      s.stored.append(StoredMessageEntry{m->groupId, m->toName});
    } else if (std::holds_alternative<SyncMessageReceived>(event.event)) {
      ++s.received;
    } else if (const auto* p = std::get_if<SyncPurged>(&event.event)) {
      s.purged += p->purged;
    }
  }
};

// Waits until the run finished or `limit` passed; true when it finished.
QCoro::Task<bool> waitForRun(std::shared_ptr<Run> run, Millis limit, TimerService& timers) {
  if (run->finished) co_return true;
  // Each wait needs a fresh completer, since the one from an earlier wait was already settled at
  // its end.
  run->waiter.emplace();
  QCoro::Task<> signal = run->waiter->task();
  auto wait = withTimeout(std::move(signal), limit, timers, [] {});
  co_await wait;
  Completer<>(*run->waiter).complete();  // after a time-out: settles the abandoned wait quietly
  // Read from the flag, because the wait also ends normally after a time-out.
  co_return run->finished;
}

// Waits for the first empty busy set, at most `limit`; a time-out or the stream ending is fine.
QCoro::Task<> waitForIdle(SyncEngine& engine, Millis limit, TimerService& timers) {
  // The listeners below hold copies, and completing any copy settles the one task awaited here.
  Completer<> idle;
  QCoro::Task<> signal = idle.task();
  auto sub = std::make_shared<Subscription<BusyServers>>();
  *sub = engine.busyServers().listen(
      [idle](const BusyServers& busy) mutable {
        if (busy.isEmpty()) idle.complete();
      },
      [idle](std::exception_ptr) mutable { idle.complete(); },
      [idle]() mutable { idle.complete(); });
  auto wait = withTimeout(std::move(signal), limit, timers, [] {});
  co_await wait;
  idle.complete();  // after a time-out: settles the abandoned wait quietly
  sub->cancel();
}

}  // namespace background_sync_detail
}  // namespace

using namespace background_sync_detail;

QCoro::Task<> armBackgroundSync() {
  co_return;  // no background task service on this platform
}

// ok stays false and the counts stay 0, so the record of a skipped run has "ok": false beside its
// "skipped" reason.
BackgroundRunSummary BackgroundRunSummary::skip(QString reason) {
  BackgroundRunSummary s;
  s.skipped = true;
  s.skipReason = std::move(reason);
  return s;
}

// Errors can appear next to ok=true, for example "ok=true servers=2 received=5 errors=..." when a
// SyncError came but every exchange completed well.
QString BackgroundRunSummary::describe() const {
  if (skipped) return QStringLiteral("skipped (") + skipReason + u')';
  QString text = QStringLiteral("ok=") + (ok ? QStringLiteral("true") : QStringLiteral("false")) +
                 QStringLiteral(" servers=") + QString::number(servers) +
                 QStringLiteral(" received=") + QString::number(received);
  if (!errors.isEmpty()) text += QStringLiteral(" errors=") + errors.join(QStringLiteral("; "));
  return text;
}

QString BackgroundRunSummary::lastRunJson(const QDateTime& at) const {
  Json record = Json::object();
  record["at"] = at.toMSecsSinceEpoch();
  record["ok"] = ok;
  record["received"] = received;
  if (purged > 0) record["purged"] = purged;
  if (skipped) record["skipped"] = jsonString(skipReason);
  if (!errors.isEmpty()) record["errors"] = jsonStringList(errors);
  return writeJson(record);
}

// At 179,999 ms the heartbeat is still fresh, at 180,000 ms no longer. One later than `now` gives
// a negative difference and counts as fresh.
bool appIsForegrounded(const std::optional<QDateTime>& heartbeat, const QDateTime& now) {
  return heartbeat && heartbeat->msecsTo(now) < kForegroundHeartbeatFresh.count();
}

// Uses the key "error" with a single text, where lastRunJson writes a list under "errors".
QString backgroundFailureJson(const QDateTime& at, const QString& error) {
  Json record = Json::object();
  record["at"] = at.toMSecsSinceEpoch();
  record["ok"] = false;
  record["received"] = 0;
  record["error"] = jsonString(error);
  return writeJson(record);
}

QCoro::Task<BackgroundRunSummary> driveBackgroundSync(SyncEngine& engine, Millis interval,
                                                      std::optional<Millis> retry,
                                                      ServerRepository& servers,
                                                      SyncStateStore& states, const Clock& clock,
                                                      TimerService& timers) {
  const QList<ServerConfig> all = co_await servers.getAll();
  QList<ServerConfig> active;
  for (const ServerConfig& s : all)
    if (s.active()) active.append(s);
  if (active.isEmpty()) co_return BackgroundRunSummary::skip(QStringLiteral("no active servers"));

  // The cast drops the remainder: 90 seconds become 1 minute, and less than a minute becomes 0.
  const int globalMinutes = int(std::chrono::duration_cast<Minutes>(interval).count());
  QList<qint64> due;
  for (const ServerConfig& s : active) {
    const std::optional<Millis> own = serverScheduleInterval(s, globalMinutes);
    // No interval means the server takes no part in scheduled exchanges, so its state is not even
    // loaded.
    if (!own) continue;
    const qint64 id = s.id();
    const SyncState state = co_await states.load(id);
    if (isSyncDue(state, *own, clock.now(), retry)) due.append(id);
  }
  if (due.isEmpty()) co_return BackgroundRunSummary::skip(QStringLiteral("no servers due"));

  auto run = std::make_shared<Run>();
  run->summary.ok = true;
  // All ids go in before the first enqueue; adding them one by one would let an early completion
  // empty the set and finish the run too soon.
  for (qint64 id : due) run->pending.insert(id);
  Subscription<ServerSyncEvent> sub =
      engine.events().listen([run](const ServerSyncEvent& e) { run->onEvent(e); });
  try {
    for (qint64 id : due) {
      SyncScope scope;
      co_await engine.enqueue(id, scope, SyncTrigger::background);
    }
    auto exchanges = waitForRun(run, BackgroundWaits::exchanges, timers);  // named for co_await
    const bool finished = co_await exchanges;
    if (!finished) {
      run->summary.ok = false;
      // A copy, because completions may remove ids from pending while the loop is suspended in
      // cancel.
      const QList<qint64> late = run->pending.values();
      for (qint64 id : due) {
        if (!late.contains(id)) continue;
        co_await engine.cancel(id);
      }
      // The result is not needed, as ok is already false. This wait only gives cancelled exchanges
      // time to report, so that their last events still reach the summary.
      auto cancelled = waitForRun(run, BackgroundWaits::afterCancel, timers);
      co_await cancelled;
    }
    // The subscription is still active here, so events that arrive while the engine winds down are
    // counted too.
    co_await waitForIdle(engine, BackgroundWaits::engineIdle, timers);
  } catch (...) {
    sub.cancel();
    throw;
  }
  sub.cancel();
  BackgroundRunSummary summary = run->summary;
  summary.skipped = false;
  // Counts the servers that were due, including those that failed or were cancelled.
  summary.servers = int(due.size());
  co_return summary;
}

}  // namespace lw
