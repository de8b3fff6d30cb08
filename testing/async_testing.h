// Running a task to its end from a test: spins the event loop until the task finishes (or a
// wall-clock limit passes, which fails with std::runtime_error) and returns its value or
// rethrows its failure. Also: processing posted events, and capturing uncaught errors.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/runtime/async.h"

namespace lw::testing {

namespace async_testing_detail {
template <typename T>
struct Outcome {
  std::optional<async_detail::Stored<T>> value;
  std::exception_ptr error;
  bool done = false;
};

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out->value.emplace();
    } else {
      out->value.emplace(co_await task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}
}  // namespace async_testing_detail

// Processes events until `done()` holds or the wall-clock limit passes; returns done().
bool spinUntilImpl(const std::function<bool()>& done, int wallLimitMs);
template <typename F>
bool spinUntil(F done, int wallLimitMs = 10000) {
  return spinUntilImpl(std::function<bool()>(std::move(done)), wallLimitMs);
}

template <typename T>
T runTask(QCoro::Task<T>&& task, int wallLimitMs = 10000) {
  auto out = std::make_shared<async_testing_detail::Outcome<T>>();
  async_testing_detail::capture<T>(std::move(task), out);
  spinUntil([&] { return out->done; }, wallLimitMs);
  if (!out->done) throw std::runtime_error("task did not finish in time");
  if (out->error) std::rethrow_exception(out->error);
  if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

// Processes posted events for a short while (lets queued work settle).
void settleEvents(int wallMs = 50);

// Collects uncaught errors as "<where>: <what>" while it lives.
class UncaughtCapture {
 public:
  UncaughtCapture();
  ~UncaughtCapture();
  const QStringList& errors() const { return *_errors; }

 private:
  std::shared_ptr<QStringList> _errors;
  UncaughtErrorHandler _previous;
};

}  // namespace lw::testing
