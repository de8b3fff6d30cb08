/*
 * Turns the engine's busy sets and events into a status per server and decides which outcomes
 * deserve a report. In the tracker, busy changes and events alter the status through set(), while
 * a stored state arrives through a detached load that first checks the generation. That load
 * refers to the tracker's State weakly, so it can outlast the tracker. The reporter works
 * independently of the trackers: on SyncCompleted it asks the memo whether the outcome is news for
 * that server.
 */
#include "sync/sync_status_model.h"

#include "core/runtime/async.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace {
namespace sync_status_model_detail {

// Adding a kind here makes two failures of it that differ only in their detail count as different
// outcomes, so unattended exchanges report both.
bool detailCounts(SyncFailureKind kind) {
  return kind == SyncFailureKind::other || kind == SyncFailureKind::remoteError ||
         kind == SyncFailureKind::protocolViolation || kind == SyncFailureKind::storage;
}

}  // namespace sync_status_model_detail
}  // namespace

SyncIdle SyncIdle::fromState(const SyncState& s) {
  SyncIdle idle;
  idle.ok = s.lastSyncOk();
  // Falls back to the last sync when no attempt is recorded; with neither, the time stays unset.
  idle.at = s.lastAttemptAt() ? s.lastAttemptAt() : s.lastSyncAt();
  idle.failure = s.lastFailure();
  idle.warnings = s.lastWarningCount().value_or(0);
  idle.detail = s.lastWarning();
  return idle;
}

SyncIdle SyncIdle::fromTerminal(const SyncCompleted& c, const QDateTime& at) {
  SyncIdle idle;
  idle.ok = c.result.ok;
  idle.at = at;
  if (!c.result.ok) {
    if (c.result.failure) {
      idle.failure = c.result.failure;
    } else {
      const QString detail =
          c.result.errors.isEmpty() ? QStringLiteral("failed") : c.result.errors.first();
      idle.failure = SyncFailure(SyncFailureKind::other, SyncPhase::connecting, detail);
    }
  }
  idle.warnings = c.warningCount;
  idle.detail = c.firstWarning;
  return idle;
}

// ---- Tracker -----------------------------------------------------------------------------------

ServerSyncStatusTracker::ServerSyncStatusTracker(qint64 serverId, SyncEngine& engine,
                                                 StateLoader loadState, const Clock& clock)
    : _serverId(serverId), _engine(engine), _loadState(std::move(loadState)), _clock(clock) {
  build();
}

// The listeners capture this, so both subscriptions end before the members go.
ServerSyncStatusTracker::~ServerSyncStatusTracker() {
  _busySub.cancel();
  _eventSub.cancel();
  ++_state->generation;  // a load still running sets nothing (I1)
}

void ServerSyncStatusTracker::reload() {
  _busySub.cancel();
  _eventSub.cancel();
  build();
}

// Raising the generation first invalidates a load begun by an earlier build. While _building is
// set, onBusy() only stores the set, so the status is chosen once, below, and not also by
// comparison with the old one.
void ServerSyncStatusTracker::build() {
  ++_state->generation;
  _state->busy.reset();
  _building = true;
  _eventSub = _engine.events().listen([this](const ServerSyncEvent& e) { onEvent(e); });
  // The busy stream gives the current set first; while it has not, the set counts as empty.
  _busySub = _engine.busyServers().listen([this](const BusyServers& busy) { onBusy(busy); });
  _building = false;
  const bool busyNow = _state->busy && _state->busy->contains(_serverId);
  if (busyNow) {
    // A rebuild in the middle of an exchange starts again at connecting with zero counts.
    _state->status = SyncRunning{};
  } else {
    _state->status = SyncIdle{};
    loadStored();
  }
  _state->changes.add(_state->status);
}

void ServerSyncStatusTracker::set(ServerSyncStatus status) {
  ++_state->generation;  // I1
  _state->status = std::move(status);
  _state->changes.add(_state->status);
}

void ServerSyncStatusTracker::onBusy(const BusyServers& busy) {
  _state->busy = busy;
  if (_building) return;  // the current set, taken by build()
  const bool isBusy = busy.contains(_serverId);
  const bool running = std::holds_alternative<SyncRunning>(_state->status);
  // After a SyncCompleted the status is already idle, so the server leaving the busy set changes
  // nothing and the event's outcome stays. Only an exchange that left without one falls back to
  // the stored state.
  if (isBusy && !running) {
    set(SyncRunning{});
  } else if (!isBusy && running) {
    set(SyncIdle{});
    // Must follow set(), because the load remembers the generation that set() has just raised.
    loadStored();
  }
}

void ServerSyncStatusTracker::onEvent(const ServerSyncEvent& event) {
  if (event.serverId != _serverId) return;
  // Points into the current status, so the branches below copy the value before set() replaces it.
  auto* running = std::get_if<SyncRunning>(&_state->status);
  if (const auto* p = std::get_if<SyncProgress>(&event.event)) {
    SyncRunning next = running ? *running : SyncRunning{};
    next.phase = p->phase;
    if (!running) next.received = next.warnings = 0;
    set(next);
  } else if (std::holds_alternative<SyncMessageStored>(event.event)) {
    // A message arriving while idle is not counted; only SyncProgress or the busy set starts a
    // running status.
    if (!running) return;
    SyncRunning next = *running;
    ++next.received;
    set(next);
  } else if (std::holds_alternative<SyncError>(event.event) ||
             (std::holds_alternative<SyncLog>(event.event) &&
              std::get<SyncLog>(event.event).level >= SyncLogLevel::warning)) {
    // The level test above relies on SyncLogLevel being ordered by rising severity.
    if (!running) return;
    SyncRunning next = *running;
    ++next.warnings;
    set(next);
  } else if (const auto* c = std::get_if<SyncCompleted>(&event.event)) {
    set(SyncIdle::fromTerminal(*c, _clock.now()));
  }
}

void ServerSyncStatusTracker::loadStored() {
  if (!_loadState) return;
  std::weak_ptr<State> weak = _state;
  const quint64 generation = _state->generation;
  // The lambda captures nothing: its arguments are copied into the coroutine and survive
  // suspension, whereas captures would vanish with the closure.
  auto load = [](StateLoader loader, qint64 serverId, std::weak_ptr<State> weak,
                 quint64 generation) -> QCoro::Task<> {
    SyncState state = co_await loader(serverId);
    // Holding the State here keeps it alive while listeners of the change run.
    auto s = weak.lock();
    if (!s || s->generation != generation) co_return;  // I1: something newer was set
    s->status = SyncIdle::fromState(state);            // does not raise the generation
    s->changes.add(s->status);
  };
  detach(load(_loadState, _serverId, std::move(weak), generation),
         QStringLiteral("loading a server's sync state"));
}

// ---- Memo --------------------------------------------------------------------------------------

std::optional<QString> SyncOutcomeMemo::outcomeFingerprint(const SyncCompleted& c) {
  const SyncResult& r = c.result;
  if (r.ok) {
    if (c.warningCount < 1) return std::nullopt;
    return QStringLiteral("warn|") + c.firstWarning.value_or(QString());
  }
  if (!r.failure) return QStringLiteral("fail|") + r.errors.join(QStringLiteral("; "));
  const SyncFailure& f = *r.failure;
  QString text = QStringLiteral("fail|") + enumName(f.kind()) + u'|' + enumName(f.phase()) + u'|' +
                 f.waitingFor().value_or(QString());
  if (sync_status_model_detail::detailCounts(f.kind())) text += u'|' + f.detail();
  return text;
}

bool SyncOutcomeMemo::shouldReport(qint64 serverId, SyncTrigger trigger,
                                   const SyncCompleted& completed) {
  const std::optional<QString> fingerprint = outcomeFingerprint(completed);
  if (!fingerprint) {
    _last.remove(serverId);
    return trigger == SyncTrigger::manual;
  }
  const auto it = _last.constFind(serverId);
  // Only the latest outcome is held: scheduled results A, A, B, A report the first, third and
  // fourth. A clean success clears the entry, so A after it is news again. Manual exchanges update
  // the entry too.
  const bool differs = it == _last.cend() || *it != *fingerprint;
  if (differs) _last.insert(serverId, *fingerprint);
  return trigger == SyncTrigger::manual || differs;
}

// ---- Outcome reports ---------------------------------------------------------------------------

SyncOutcomeReporter::SyncOutcomeReporter(EventStream<ServerSyncEvent> events, SyncOutcomeMemo& memo,
                                         std::function<void()> refreshedContent, Report report)
    : _memo(memo), _refreshedContent(std::move(refreshedContent)), _report(std::move(report)) {
  _subscription = events.listen([this](const ServerSyncEvent& e) { onEvent(e); });
}

SyncOutcomeReporter::~SyncOutcomeReporter() {
  _subscription.cancel();
}

void SyncOutcomeReporter::onEvent(const ServerSyncEvent& event) {
  if (std::holds_alternative<SyncMessageRefreshed>(event.event)) {
    _refreshSeen.insert(event.serverId);
    return;
  }
  const auto* completed = std::get_if<SyncCompleted>(&event.event);
  if (!completed) return;
  // Removed before the test below, so the mark is cleared even when the result itself counts
  // refreshed messages.
  const bool seen = _refreshSeen.remove(event.serverId);
  // Runs before the memo is asked, so content reloads even when the outcome goes unreported.
  if ((completed->result.refreshed > 0 || seen) && _refreshedContent) _refreshedContent();
  if (!_memo.shouldReport(event.serverId, event.trigger, *completed)) return;
  if (_report) _report(event.serverId, *completed);
}

}  // namespace lw
