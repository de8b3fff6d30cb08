// The program's futures: QCoro tasks (they start eagerly), a completer that turns a callback into
// a task, detached tasks that never let an exception escape (guarded callbacks are in
// uncaught.h), and time-outs that give up waiting without destroying the work still running.
// Every coroutine follows the rule below on temporaries in a co_await operand.
#pragma once

#include <QString>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <variant>

#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

class TimerService;

// ---- Temporaries in a co_await operand (GCC 12) -----------------------------------------------
//
// GCC 12 can run the destructor of a temporary twice when the temporary has a non-trivial
// destructor, is created in the full-expression of a `co_await` and lives across the suspension:
// an argument built for the awaited call (a QString, a QList, a value type, a lambda with
// captures) or an awaiter object. The one rule, in every coroutine of the program:
//   In the full-expression of a `co_await`, no temporary with a non-trivial destructor is
//   created other than the awaited task itself. Arguments and awaiters are named variables.
// Write `SpoolEntry entry(...); auto id = co_await spool.upsert(entry);` (or name the task too:
// `auto task = spool.upsert(entry); co_await task;`), never `co_await spool.upsert(SpoolEntry(...))`
// or `co_await f(QStringLiteral("x"))`. Comments "named for co_await" refer to this rule.

// A waited-for operation that did not finish within its time limit.
class TimeoutError : public Error {
 public:
  explicit TimeoutError(std::chrono::milliseconds limit);
  // A time-out that says in its own words what did not finish.
  TimeoutError(QString message, std::chrono::milliseconds limit);
  std::chrono::milliseconds limit() const noexcept { return _limit; }

 private:
  std::chrono::milliseconds _limit;
};

// ---- Completer ---------------------------------------------------------------------------------

namespace async_detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct CompleterState {
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  bool done = false;
  // Let go of: the last copy's going resumes nobody.
  bool forsaken = false;
  std::coroutine_handle<> waiter;

  bool settle() {
    if (!waiter) return true;
    auto h = std::exchange(waiter, {});
    h.resume();
    return true;
  }
};

template <typename T>
struct CompleterAwaiter {
  std::shared_ptr<CompleterState<T>> state;
  bool await_ready() const noexcept { return state->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
  T await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
  }
};

template <typename T>
QCoro::Task<T> awaitCompleter(std::shared_ptr<CompleterState<T>> state) {
  // Named for co_await (the rule above).
  CompleterAwaiter<T> awaiter{std::move(state)};
  if constexpr (std::is_void_v<T>) {
    co_await awaiter;
  } else {
    co_return co_await awaiter;
  }
}

std::exception_ptr abandonedError();

}  // namespace async_detail

// The producing side of one task: complete() or fail() settles it once (later calls return
// false and change nothing); the waiting coroutine resumes inside that call, on the caller's
// thread. When the last copy of an unsettled completer goes away, its task fails with a state
// error, so nobody waits forever. A copy in the frame of the coroutine that awaits the task counts
// too: keep copies only with whatever produces the outcome, or a wait that nothing can end keeps
// that frame and the completer alive for good. Use a completer on one thread.
template <typename T = void>
class Completer {
  using State = async_detail::CompleterState<T>;

  struct Owner {
    std::shared_ptr<State> state = std::make_shared<State>();
    ~Owner() {
      if (state->done || state->forsaken) return;
      state->error = async_detail::abandonedError();
      state->done = true;
      state->settle();
    }
  };

 public:
  Completer() : _owner(std::make_shared<Owner>()) {}

  template <typename U = T>
  requires(!std::is_void_v<U>) bool complete(U value) {
    auto& s = *_owner->state;
    if (s.done) return false;
    s.value.emplace(std::move(value));
    s.done = true;
    return s.settle();
  }

  template <typename U = T>
  requires std::is_void_v<U>
  bool complete() {
    auto& s = *_owner->state;
    if (s.done) return false;
    s.value.emplace();
    s.done = true;
    return s.settle();
  }

  bool fail(std::exception_ptr error) {
    auto& s = *_owner->state;
    if (s.done) return false;
    s.error = std::move(error);
    s.done = true;
    return s.settle();
  }

  bool isCompleted() const { return _owner->state->done; }

  // Lets go of the task without settling it: when the last copy goes, the waiting coroutine is
  // not resumed but left waiting. Only for an outcome that can no longer be delivered because the
  // event loop is gone, where resuming would run the waiter's code inside Qt's teardown.
  void forsake() { _owner->state->forsaken = true; }

  // The task that waits for the outcome. Take it once.
  QCoro::Task<T> task() const { return async_detail::awaitCompleter<T>(_owner->state); }

 private:
  std::shared_ptr<Owner> _owner;
};

// ---- Detached tasks ---------------------------------------------------------------------------

namespace async_detail {
template <typename T>
QCoro::Task<> watchDetached(QCoro::Task<T> task, QString where) {
  try {
    co_await task;
  } catch (...) {
    reportUncaught(where, std::current_exception());
  }
}
}  // namespace async_detail

// Lets a task run on without anyone awaiting it; its failure is recorded, never lost or thrown.
template <typename T>
void detach(QCoro::Task<T>&& task, QString where) {
  async_detail::watchDetached<T>(std::move(task), std::move(where));
}

// ---- Time-outs ---------------------------------------------------------------------------------

// Waits on the timer service; completes after `delay`.
QCoro::Task<> delay(TimerService& timers, std::chrono::milliseconds delay);

namespace async_detail {

template <typename T>
using OnTimeout =
    std::conditional_t<std::is_void_v<T>, std::function<void()>, std::function<Stored<T>()>>;

quint64 startTimeoutTimer(TimerService& timers, std::chrono::milliseconds limit,
                          std::function<void()> fire);
void cancelTimeoutTimer(TimerService& timers, quint64 id);

template <typename T>
QCoro::Task<> forwardOutcome(QCoro::Task<T> work, Completer<T> completer, TimerService* timers,
                             std::shared_ptr<quint64> timerId) {
  // Owns the work until it ends: a time-out only stops the waiting, never the work.
  try {
    if constexpr (std::is_void_v<T>) {
      co_await work;
      if (!completer.isCompleted()) {
        cancelTimeoutTimer(*timers, *timerId);
        completer.complete();
      }
    } else {
      auto value = co_await work;
      if (!completer.isCompleted()) {
        cancelTimeoutTimer(*timers, *timerId);
        completer.complete(std::move(value));
      }
    }
  } catch (...) {
    if (!completer.isCompleted()) {
      cancelTimeoutTimer(*timers, *timerId);
      completer.fail(std::current_exception());
    } else {
      reportUncaught(QStringLiteral("failure after time-out"), std::current_exception());
    }
  }
}

}  // namespace async_detail

// Waits for `work` at most `limit`. When the limit passes first, the returned task fails with a
// TimeoutError (or completes with `onTimeout()`, when given) while the work keeps running with
// its state alive; its late result is dropped and a late failure is recorded. The timer service
// must outlive the wait.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> work, std::chrono::milliseconds limit,
                           TimerService& timers, async_detail::OnTimeout<T> onTimeout = {}) {
  QCoro::Task<T> result;
  {
    Completer<T> completer;
    result = completer.task();
    auto timerId = std::make_shared<quint64>(0);
    *timerId =
        async_detail::startTimeoutTimer(timers, limit, [completer, limit, onTimeout]() mutable {
          if (completer.isCompleted()) return;
          if (!onTimeout) {
            completer.fail(std::make_exception_ptr(TimeoutError(limit)));
            return;
          }
          try {
            if constexpr (std::is_void_v<T>) {
              onTimeout();
              completer.complete();
            } else {
              completer.complete(onTimeout());
            }
          } catch (...) {
            completer.fail(std::current_exception());
          }
        });
    async_detail::forwardOutcome<T>(std::move(work), completer, &timers, timerId);
  }  // from here only the timer and the forwarder hold the completer
  if constexpr (std::is_void_v<T>) {
    co_await result;
  } else {
    co_return co_await result;
  }
}

}  // namespace lw
