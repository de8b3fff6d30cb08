// A clock and timer service in virtual time: nothing fires until the test advances the clock, and
// then every due timer fires in order of its due time (ties in order of starting), with the clock
// set to that time, without any wall-clock wait.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <utility>

#include "core/runtime/clock.h"

namespace lw::testing {

class VirtualTime final : public Clock, public TimerService {
 public:
  // Starts at 2026-01-01T00:00:00Z unless told otherwise.
  explicit VirtualTime(qint64 startMillis = 1767225600000LL);

  qint64 nowMillis() const override { return _now; }

  TimerId startSingleShot(std::chrono::milliseconds delay, Callback callback) override;
  TimerId startPeriodic(std::chrono::milliseconds interval, Callback callback) override;
  void cancel(TimerId id) override;
  bool isActive(TimerId id) const override;

  // Moves the clock forward, firing every timer that falls due on the way. Posted events of the
  // thread are processed after each timer, so continuations queued by it run before the next.
  void advance(std::chrono::milliseconds by);
  // Processes posted events without moving the clock.
  void flush();
  int pendingTimers() const { return int(_timers.size()); }

 private:
  struct Entry {
    TimerId id;
    qint64 interval;  // 0 for one-shot
    Callback callback;
  };
  TimerId schedule(qint64 due, qint64 interval, Callback callback);
  // Advanced on the test's thread, read from any (a clock is read where the time is needed).
  std::atomic<qint64> _now;
  quint64 _seq = 0;
  TimerId _nextId = 1;
  std::map<std::pair<qint64, quint64>, Entry> _timers;  // (due, seq) -> timer
};

}  // namespace lw::testing
