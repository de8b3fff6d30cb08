// Blocking work (file copies, hashing, reading archives) runs on a worker thread, never on the
// user-interface thread.
#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace lw {

// Runs `work` on a worker thread and hands its result (or its failure) back to the caller's
// thread.
template <typename T>
QCoro::Task<T> offThread(std::function<T()> work) {
  using Outcome = std::pair<std::optional<T>, std::exception_ptr>;
  QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() -> Outcome {
    try {
      return Outcome(work(), nullptr);
    } catch (...) {
      return Outcome(std::nullopt, std::current_exception());
    }
  });
  Outcome outcome = co_await future;
  if (outcome.second) std::rethrow_exception(outcome.second);
  co_return std::move(*outcome.first);
}

}  // namespace lw
