/*
 * Turns a timetable into scheduled sync requests and repeats failed ones early. Settings and
 * servers become a spec, start() arms one periodic timer for each server in it, and both periodic
 * and retry ticks go through fire() to the engine. The engine's completion events come back
 * through onEvent(), which arms or drops the retries. The spec, the subscription and the two timer
 * maps change together, so stop() must run before a new timetable is set up. isSyncDue() stands
 * apart and uses no timers, only a stored state and the current time.
 */
#include "sync/sync_scheduler.h"

#include <algorithm>
#include <cassert>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace sync_scheduler_detail {

// A tenth of the interval lies between these bounds from 10 to 100 minutes; shorter intervals get
// the lower bound, longer ones the upper.
constexpr qint64 kMinSlackMillis = 60'000;
constexpr qint64 kMaxSlackMillis = 600'000;

// Queues the request and swallows the refusal of a disposed engine (its StateError): a tick never
// fails. Any other failure reaches the log that detach keeps.
QCoro::Task<> requestQuietly(SyncEngine& engine, qint64 serverId) {
  // The await sits inside the try as well, so a StateError is caught whether the call throws it or
  // the awaited task does.
  try {
    SyncScope scope;
    auto enqueueing = engine.enqueue(serverId, scope, SyncTrigger::scheduled);
    co_await enqueueing;
  } catch (const StateError&) {}
}

QString millisText(Millis value) {
  return QString::number(value.count()) + QStringLiteral(" ms");
}

}  // namespace sync_scheduler_detail
}  // namespace

size_t qHash(const SyncScheduleSpec& spec, size_t seed) {
  // Order-independent over the pairs, so equal specs hash alike whatever order built them.
  size_t pairs = 0;
  for (auto it = spec.intervals.cbegin(); it != spec.intervals.cend(); ++it)
    pairs += ::qHash(it.key(), 0) ^ (::qHash(qint64(it.value().count()), 0) * 31u);
  // -1 stands for no retry and cannot clash with a spec that start() accepts, as its retry is
  // positive.
  const qint64 retry = spec.retry ? spec.retry->count() : -1;
  return qHashMulti(seed, retry, pairs);
}

NamedArgumentError::NamedArgumentError(QString name, QString message, QString value)
    : ArgumentError(message), _name(std::move(name)) {
  setWhat(QStringLiteral("Invalid argument (") + _name + QStringLiteral("): ") + message +
          QStringLiteral(": ") + value);
}

std::optional<Millis> serverScheduleInterval(const ServerConfig& server, int globalMinutes) {
  if (!server.active()) return std::nullopt;
  int minutes = globalMinutes;
  switch (server.scheduleMode()) {
    case ServerScheduleMode::off:
      return std::nullopt;
    case ServerScheduleMode::global:
      break;
    case ServerScheduleMode::custom:
      minutes = server.scheduleMinutes().value_or(globalMinutes);
      break;
  }
  if (minutes <= 0) return std::nullopt;  // never a timer of zero or negative length
  return Millis(Minutes(minutes));
}

SyncScheduleSpec buildScheduleSpec(const QList<ServerConfig>& servers, int globalMinutes,
                                   int retryMinutes) {
  SyncScheduleSpec spec;
  for (const ServerConfig& server : servers) {
    if (auto interval = serverScheduleInterval(server, globalMinutes))
      spec.intervals.insert(server.id(), *interval);
  }
  if (retryMinutes >= 1) spec.retry = Millis(Minutes(retryMinutes));
  return spec;
}

bool isSyncDue(const SyncState& state, Millis interval, const QDateTime& now,
               std::optional<Millis> retry) {
  const std::optional<QDateTime>& last = state.lastAttemptAt();
  if (!last) return true;
  const qint64 since = last->msecsTo(now);
  if (since < 0) return true;  // the clock went back
  Millis effective = interval;
  if (state.lastSyncOk() == false && retry && *retry < interval) effective = *retry;
  // With 30 minutes the slack is 3, so the exchange is due after 27. With 5 minutes the tenth (30
  // s) is raised to 60 s: due after 4. With 24 hours it is cut to 10 minutes: due after 23 h 50
  // min.
  const qint64 slack =
      std::clamp<qint64>(effective.count() / 10, sync_scheduler_detail::kMinSlackMillis,
                         sync_scheduler_detail::kMaxSlackMillis);
  return since >= effective.count() - slack;
}

SyncScheduler::SyncScheduler(SyncEngine& engine, TimerService& timers)
    : _engine(engine), _timers(timers) {}

SyncScheduler::~SyncScheduler() {
  stop();
}

void SyncScheduler::start(const SyncScheduleSpec& spec) {
  for (auto it = spec.intervals.cbegin(); it != spec.intervals.cend(); ++it) {
    if (it.value().count() <= 0)
      throw NamedArgumentError(QStringLiteral("intervals"), QStringLiteral("must be positive"),
                               sync_scheduler_detail::millisText(it.value()));
  }
  if (spec.retry && spec.retry->count() <= 0)
    throw NamedArgumentError(QStringLiteral("retry"), QStringLiteral("must be positive or null"),
                             sync_scheduler_detail::millisText(*spec.retry));
  // Comes after both checks, so that a refused spec leaves the old timers running.
  stop();
  _spec = spec;
  _subscription = _engine.events().listen([this](const ServerSyncEvent& e) { onEvent(e); });
  for (auto it = spec.intervals.cbegin(); it != spec.intervals.cend(); ++it) {
    const qint64 serverId = it.key();
    _periodicTimers.insert(
        serverId, _timers.startPeriodic(it.value(), [this, serverId]() { fire(serverId); }));
  }
  assertInvariants();
}

void SyncScheduler::stop() {
  // The maps hold the only copies of the ids, so the timers are cancelled before the maps are
  // cleared. The callbacks capture this, which is why the destructor comes through here too.
  for (TimerId id : std::as_const(_periodicTimers)) _timers.cancel(id);
  for (TimerId id : std::as_const(_retryTimers)) _timers.cancel(id);
  _periodicTimers.clear();
  _retryTimers.clear();
  if (_subscription) _subscription->cancel();
  _subscription.reset();
  _spec.reset();
  assertInvariants();
}

// The detached request holds the engine and the id but not the scheduler, so it may finish after
// stop() or destruction.
void SyncScheduler::fire(qint64 serverId) {
  // The answer does not matter here: a refused request (a disposed engine) changes nothing.
  detach(sync_scheduler_detail::requestQuietly(_engine, serverId),
         QStringLiteral("scheduled sync request"));
}

void SyncScheduler::onEvent(const ServerSyncEvent& event) {
  const auto* completed = std::get_if<SyncCompleted>(&event.event);
  if (!completed || !_spec) return;
  // Servers outside the timetable are passed over, which keeps I3.
  const auto interval = _spec->intervals.constFind(event.serverId);
  if (interval == _spec->intervals.cend()) return;
  const qint64 serverId = event.serverId;
  if (completed->result.ok) {
    // A success under any trigger drops the retry. take() gives 0 when there is no entry, which
    // reads as no timer.
    if (auto id = _retryTimers.take(serverId)) _timers.cancel(id);
  } else if (event.trigger == SyncTrigger::scheduled && _spec->retry &&
             *_spec->retry < interval.value()) {
    if (auto id = _retryTimers.take(serverId)) _timers.cancel(id);
    // With a 30 minute interval and a retry of 5, a failure asks again after 5 minutes. That
    // request is scheduled too, so another failure under this trigger arms the next retry.
    _retryTimers.insert(serverId, _timers.startSingleShot(*_spec->retry, [this, serverId]() {
      // The entry goes first, so hasRetryPending() no longer reports a timer that has already
      // fired.
      _retryTimers.remove(serverId);
      fire(serverId);
    }));
  }
  assertInvariants();
}

void SyncScheduler::assertInvariants() const {
  assert(_spec.has_value() == _subscription.has_value());                          // I1
  assert(_spec || (_periodicTimers.isEmpty() && _retryTimers.isEmpty()));          // I1
  // Compares only the counts; the keys match because start() fills the map from the same spec.
  assert(!_spec || _periodicTimers.size() == qsizetype(_spec->intervals.size()));  // I2
  for (auto it = _retryTimers.cbegin(); it != _retryTimers.cend(); ++it)
    assert(_spec && _spec->intervals.contains(it.key()));  // I3
}

}  // namespace lw
