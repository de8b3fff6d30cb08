// Where the program's time comes from: an injected clock for "now" and a timer service for
// waiting, so that tests can run rules of many minutes in virtual time.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace lw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; read from any thread.
  virtual qint64 nowMillis() const = 0;
  // The same instant as a local date-time.
  QDateTime now() const;
  QDateTime nowUtc() const;
};

// The wall clock.
class SystemClock final : public Clock {
 public:
  qint64 nowMillis() const override;
  static SystemClock& instance();
};

// Microseconds since the Unix epoch of `time`, which carries milliseconds: its milliseconds and,
// below them, the microseconds of the wall clock's current millisecond. For names that must differ
// between two moments of the same millisecond (spool files).
qint64 microsSinceEpoch(const QDateTime& time);

using TimerId = quint64;  // 0 is never a timer

// One-shot and repeating timers whose callbacks run on the thread that started them. Callbacks
// are guarded: an exception they throw is recorded and the service goes on.
class TimerService {
 public:
  using Callback = std::function<void()>;
  virtual ~TimerService() = default;
  virtual TimerId startSingleShot(std::chrono::milliseconds delay, Callback callback) = 0;
  virtual TimerId startPeriodic(std::chrono::milliseconds interval, Callback callback) = 0;
  // Stops a timer; unknown or finished ids are ignored.
  virtual void cancel(TimerId id) = 0;
  virtual bool isActive(TimerId id) const = 0;
};

// Timers of the Qt event loop of the thread that creates the service. The service keeps its
// timers in order of their due times and arms one Qt timer for the earliest: most timers are
// time limits that are cancelled long before they are due (one per command of a session), and
// starting or cancelling one costs no Qt timer and no deferred delete. Timers run in the order
// of their due times, those due at the same moment in the order they were first started, each at
// most once per pass of the event loop.
class QtTimerService final : public TimerService {
 public:
  QtTimerService();
  ~QtTimerService() override;
  TimerId startSingleShot(std::chrono::milliseconds delay, Callback callback) override;
  TimerId startPeriodic(std::chrono::milliseconds interval, Callback callback) override;
  void cancel(TimerId id) override;
  bool isActive(TimerId id) const override;

 private:
  using Due = std::pair<qint64, TimerId>;  // steady nanoseconds, then the order of starting
  struct Timer {
    std::chrono::milliseconds interval;
    bool periodic = false;
    std::shared_ptr<Callback> callback;
  };
  TimerId start(std::chrono::milliseconds delay, bool periodic, Callback callback);
  void fire();
  void arm();
  std::unique_ptr<QTimer> _qtTimer;
  std::map<Due, Timer> _due;
  QHash<TimerId, qint64> _dueOf;
  std::optional<qint64> _armedFor;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  TimerId _nextId = 1;
};

}  // namespace lw
