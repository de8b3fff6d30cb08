/*
 * Keeps timers in a map sorted by due time and then by starting number, and runs them from
 * advance(). Starting a timer only records it. advance() takes out the earliest, moves the clock
 * to it, runs its callback and flushes, so a timer started by a callback still fires in the same
 * call if it falls due in time.
 */
#include "testing/virtual_time.h"

#include <QCoreApplication>

#include "core/runtime/async.h"

namespace lw::testing {

VirtualTime::VirtualTime(qint64 startMillis) : _now(startMillis) {}

TimerId VirtualTime::schedule(qint64 due, qint64 interval, Callback callback) {
  const TimerId id = _nextId++;
  _timers.emplace(std::make_pair(due, _seq++), Entry{id, interval, std::move(callback)});
  return id;
}

TimerId VirtualTime::startSingleShot(std::chrono::milliseconds delay, Callback callback) {
  return schedule(_now + std::max<qint64>(0, delay.count()), 0, std::move(callback));
}

TimerId VirtualTime::startPeriodic(std::chrono::milliseconds interval, Callback callback) {
  // At least 1, because an interval of 0 marks a one-shot timer.
  const qint64 step = std::max<qint64>(1, interval.count());
  return schedule(_now + step, step, std::move(callback));
}

void VirtualTime::cancel(TimerId id) {
  // The map is keyed by due time, so an id needs a full search; an unknown id is ignored.
  for (auto it = _timers.begin(); it != _timers.end(); ++it) {
    if (it->second.id == id) {
      _timers.erase(it);
      return;
    }
  }
}

bool VirtualTime::isActive(TimerId id) const {
  for (const auto& [key, entry] : _timers)
    if (entry.id == id) return true;
  return false;
}

void VirtualTime::flush() {
  // Repeated because handling one event may post another.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void VirtualTime::advance(std::chrono::milliseconds by) {
  const qint64 target = _now + std::max<qint64>(0, by.count());
  flush();
  while (!_timers.empty() && _timers.begin()->first.first <= target) {
    auto node = _timers.extract(_timers.begin());
    _now = std::max<qint64>(_now, node.key().first);
    Entry entry = std::move(node.mapped());
    Callback callback = entry.callback;
    if (entry.interval > 0) {
      // Queued again before the callback runs, so the callback can cancel its own timer. With the
      // clock at 0 and an interval of 4, advancing by 10 fires at 4 and 8 and leaves 12 pending.
      _timers.emplace(std::make_pair(_now + entry.interval, _seq++), std::move(entry));
    }
    try {
      callback();
    } catch (...) {
      // Reported rather than passed on, so the remaining due timers still fire.
      reportUncaught(QStringLiteral("timer callback"), std::current_exception());
    }
    flush();
  }
  _now = target;
  flush();
}

}  // namespace lw::testing
