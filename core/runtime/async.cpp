/*
 * Keeps the time-out errors, the timer calls and the plain delay out of the header, whose
 * templates can then work with TimerService merely declared.
 */
#include "core/runtime/async.h"

#include "core/runtime/clock.h"

namespace lw {

TimeoutError::TimeoutError(std::chrono::milliseconds limit)
    : Error(QStringLiteral("Timed out after %1 ms").arg(limit.count())), _limit(limit) {}

TimeoutError::TimeoutError(QString message, std::chrono::milliseconds limit)
    : Error(std::move(message)), _limit(limit) {}

namespace async_detail {

std::exception_ptr abandonedError() {
  return std::make_exception_ptr(StateError(QStringLiteral("The operation was abandoned")));
}

quint64 startTimeoutTimer(TimerService& timers, std::chrono::milliseconds limit,
                          std::function<void()> fire) {
  return timers.startSingleShot(limit, std::move(fire));
}

void cancelTimeoutTimer(TimerService& timers, quint64 id) {
  timers.cancel(id);
}

}  // namespace async_detail

QCoro::Task<> delay(TimerService& timers, std::chrono::milliseconds delay) {
  QCoro::Task<> task;
  {
    // The block ends this frame's own copy before the wait, leaving the completer to the timer
    // callback: if that callback is destroyed unrun, the task fails as abandoned instead of
    // waiting forever.
    Completer<> done;
    task = done.task();
    timers.startSingleShot(delay, [done]() mutable { done.complete(); });
  }
  co_await task;
}

}  // namespace lw
