#include "core/runtime/clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>

#include "core/runtime/uncaught.h"

namespace lw {

QDateTime Clock::now() const {
  return QDateTime::fromMSecsSinceEpoch(nowMillis(), Qt::LocalTime);
}

QDateTime Clock::nowUtc() const {
  return QDateTime::fromMSecsSinceEpoch(nowMillis(), Qt::UTC);
}

qint64 SystemClock::nowMillis() const {
  return QDateTime::currentMSecsSinceEpoch();
}

qint64 microsSinceEpoch(const QDateTime& time) {
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return time.toMSecsSinceEpoch() * 1000 + wall.count() % 1000;
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

namespace {
namespace clock_detail {

qint64 steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace clock_detail
}  // namespace

QtTimerService::QtTimerService() : _qtTimer(std::make_unique<QTimer>()) {
  _qtTimer->setSingleShot(true);
  _qtTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(_qtTimer.get(), &QTimer::timeout, _qtTimer.get(), [this] { fire(); });
}

QtTimerService::~QtTimerService() {
  *_alive = false;
  _due.clear();
  _dueOf.clear();
  // The service may go from inside one of its own timers' callbacks (the callback dropped the
  // last owner), so the Qt timer is stopped and cut off now and deleted once the event loop is
  // back, not under the signal that is still running.
  _qtTimer->stop();
  QObject::disconnect(_qtTimer.get(), &QTimer::timeout, nullptr, nullptr);
  if (QCoreApplication::instance()) _qtTimer.release()->deleteLater();
}

TimerId QtTimerService::startSingleShot(std::chrono::milliseconds delay, Callback callback) {
  return start(delay, false, std::move(callback));
}

TimerId QtTimerService::startPeriodic(std::chrono::milliseconds interval, Callback callback) {
  return start(interval, true, std::move(callback));
}

TimerId QtTimerService::start(std::chrono::milliseconds delay, bool periodic, Callback callback) {
  const TimerId id = _nextId++;
  const std::chrono::milliseconds interval = std::max(delay, std::chrono::milliseconds(0));
  const qint64 due = clock_detail::steadyNanos() +
                     std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
  auto guardedCallback =
      std::make_shared<Callback>(guarded(QStringLiteral("timer callback"), std::move(callback)));
  _due.emplace(Due{due, id}, Timer{interval, periodic, std::move(guardedCallback)});
  _dueOf.insert(id, due);
  if (!_armedFor || due < *_armedFor) arm();
  return id;
}

void QtTimerService::cancel(TimerId id) {
  const auto it = _dueOf.constFind(id);
  if (it == _dueOf.cend()) return;
  _due.erase(Due{*it, id});
  _dueOf.erase(it);
  // The Qt timer stays armed while other timers wait: when it fires with nothing due, it is
  // armed for the next one.
  if (_due.empty()) arm();
}

bool QtTimerService::isActive(TimerId id) const {
  return _dueOf.contains(id);
}

void QtTimerService::arm() {
  if (_due.empty()) {
    _qtTimer->stop();
    _armedFor.reset();
    return;
  }
  const qint64 due = _due.begin()->first.first;
  const qint64 left = std::max<qint64>(due - clock_detail::steadyNanos(), 0);
  _qtTimer->start(
      int(std::min<qint64>((left + 999999) / 1000000, std::numeric_limits<int>::max())));
  _armedFor = due;
}

void QtTimerService::fire() {
  _armedFor.reset();
  const qint64 now = clock_detail::steadyNanos();
  // The timers due now, as they stand: one started or rescheduled by a callback of this pass
  // waits for the next pass of the event loop.
  QList<Due> dueNow;
  for (auto it = _due.cbegin(); it != _due.cend() && it->first.first <= now; ++it)
    dueNow.append(it->first);
  const std::shared_ptr<bool> alive = _alive;
  for (const Due& key : dueNow) {
    const auto it = _due.find(key);
    if (it == _due.end()) continue;  // cancelled by a callback before it
    const std::shared_ptr<Callback> callback = it->second.callback;
    if (it->second.periodic) {
      Timer timer = std::move(it->second);
      _due.erase(it);
      const qint64 next =
          now + std::chrono::duration_cast<std::chrono::nanoseconds>(timer.interval).count();
      _due.emplace(Due{next, key.second}, std::move(timer));
      _dueOf.insert(key.second, next);
    } else {
      _due.erase(it);
      _dueOf.remove(key.second);
    }
    (*callback)();
    if (!*alive) return;  // the callback dropped the service
  }
  if (!_armedFor) arm();
}

}  // namespace lw
