// Runs a task to its end in a nested event loop and hands back its result or rethrows its
// failure (QCoro::waitFor never returns from a task that fails).
#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

namespace lw::testing {

template <typename T>
T awaitTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  auto run = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto runner = run();
  if (!done) loop.exec();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace lw::testing
