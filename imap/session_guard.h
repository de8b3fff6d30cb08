// The connection-loss guard of one IMAP connection: every guarded call in flight fails at once
// with ImapSessionLostError when the connection is lost, and every later call fails without
// being started.
//
// States: connected (no cause) → lost (markLost; for good, a new connection gets a new guard).
// Invariants:
//   I1. While connected, the waiters are exactly the guarded calls whose outcome is still open.
//   I2. Once lost, the waiter set is empty and the first cause stays.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

// A connection that ended or failed. Text form "IMAP connection lost: <text of the cause>".
class ImapSessionLostError : public Error {
 public:
  explicit ImapSessionLostError(std::exception_ptr cause);
  const std::exception_ptr& cause() const noexcept { return _cause; }

 private:
  std::exception_ptr _cause;
};

class ConnectionLossGuard {
 public:
  using Waiter = std::function<void(const std::exception_ptr&)>;

  ConnectionLossGuard() : _state(std::make_shared<State>()) {}

  bool isLost() const { return _state->lostCause != nullptr; }
  const std::exception_ptr& lostCause() const { return _state->lostCause; }
  int waiterCount() const { return int(_state->waiters.size()); }

  // Runs `call` (which starts one operation) under the guard. After a loss `call` is never
  // invoked. The operation behind a call that the guard failed may finish later; its outcome is
  // then dropped.
  template <typename T>
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> call) {
    if (_state->lostCause) throw ImapSessionLostError(_state->lostCause);
    QCoro::Task<T> result;
    {
      Completer<T> done;
      result = done.task();
      const quint64 id = addWaiter([done](const std::exception_ptr& cause) mutable {
        done.fail(std::make_exception_ptr(ImapSessionLostError(cause)));
      });
      forward<T>(call(), done, _state, id);
    }  // from here only the waiter and the forwarder hold the completer
    if constexpr (std::is_void_v<T>) {
      co_await result;
    } else {
      co_return co_await result;
    }
  }

  // Marks the connection lost: the first cause stays, every waiter is called once, in the order
  // in which they were added.
  void markLost(std::exception_ptr cause);

 private:
  struct State {
    std::map<quint64, Waiter> waiters;  // ordered by when they were added
    std::exception_ptr lostCause;
    quint64 nextId = 1;
  };

  quint64 addWaiter(Waiter waiter);
  void assertInvariants() const;

  template <typename T>
  static QCoro::Task<> forward(QCoro::Task<T> work, Completer<T> done, std::shared_ptr<State> state,
                               quint64 id) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await work;
        done.complete();
      } else {
        auto value = co_await work;
        done.complete(std::move(value));
      }
    } catch (...) {
      done.fail(std::current_exception());
    }
    state->waiters.erase(id);
  }

  std::shared_ptr<State> _state;
};

}  // namespace lw
