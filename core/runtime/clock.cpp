#include "core/runtime/clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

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

QtTimerService::QtTimerService() : _context(std::make_unique<QObject>()) {}

QtTimerService::~QtTimerService() {
  _timers.clear();
  // The service may go from inside one of its own timers' callbacks (the callback dropped the
  // last owner), so the timers are stopped and cut off now and deleted once the event loop is
  // back, not under the signal that is still running.
  if (!QCoreApplication::instance()) return;  // no loop to run a timer: _context deletes them
  QObject* context = _context.release();
  for (QTimer* timer : context->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
    timer->stop();
    QObject::disconnect(timer, &QTimer::timeout, nullptr, nullptr);
  }
  context->deleteLater();
}

TimerId QtTimerService::startSingleShot(std::chrono::milliseconds delay, Callback callback) {
  return start(delay, false, std::move(callback));
}

TimerId QtTimerService::startPeriodic(std::chrono::milliseconds interval, Callback callback) {
  return start(interval, true, std::move(callback));
}

TimerId QtTimerService::start(std::chrono::milliseconds delay, bool periodic, Callback callback) {
  const TimerId id = _nextId++;
  auto* timer = new QTimer(_context.get());
  timer->setSingleShot(!periodic);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(std::max<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0)));
  auto guardedCallback = guarded(QStringLiteral("timer callback"), std::move(callback));
  QObject::connect(timer, &QTimer::timeout, timer,
                   [this, id, periodic, timer, cb = std::move(guardedCallback)]() mutable {
                     if (!periodic) {
                       _timers.remove(id);
                       timer->deleteLater();
                       auto run = std::move(cb);  // the timer may be deleted after this slot
                       run();
                       return;
                     }
                     cb();
                   });
  _timers.insert(id, timer);
  timer->start();
  return id;
}

void QtTimerService::cancel(TimerId id) {
  if (QObject* timer = _timers.take(id)) {
    static_cast<QTimer*>(timer)->stop();
    timer->deleteLater();
  }
}

bool QtTimerService::isActive(TimerId id) const {
  return _timers.contains(id);
}

}  // namespace lw
