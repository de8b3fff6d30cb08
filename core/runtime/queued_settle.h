// Settling a completer from another thread, on the event loop of the thread that waits.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime/async.h"

namespace lw {

namespace async_detail {

template <typename T>
struct QueuedSettling {
  Completer<T> completer;
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  bool ran = false;

  QueuedSettling(Completer<T> c, std::optional<Stored<T>> v, std::exception_ptr e)
      : completer(std::move(c)), value(std::move(v)), error(std::move(e)) {}
  QueuedSettling(const QueuedSettling&) = delete;
  QueuedSettling& operator=(const QueuedSettling&) = delete;
  ~QueuedSettling() {
    if (!ran) completer.forsake();
  }

  void run() {
    ran = true;
    if (error || !value) {
      completer.fail(error ? error : abandonedError());
    } else if constexpr (std::is_void_v<T>) {
      completer.complete();
    } else {
      completer.complete(std::move(*value));
    }
  }
};

}  // namespace async_detail

// Settles `completer` with `value`, or with `error` when one is given, on the thread of `context`
// in a later turn of its event loop; callable from any thread. A settling the loop drops unrun
// (its queue cleared as the program ends, or `context` deleted) resumes nobody, so that no code of
// the waiting coroutine runs inside Qt's teardown: `context` must live as long as the wait.
template <typename T>
void settleQueued(QObject* context, Completer<T> completer,
                  std::optional<async_detail::Stored<T>> value, std::exception_ptr error = {}) {
  auto settling = std::make_shared<async_detail::QueuedSettling<T>>(std::move(completer),
                                                                    std::move(value), error);
  QMetaObject::invokeMethod(
      context, [settling] { settling->run(); }, Qt::QueuedConnection);
}

}  // namespace lw
