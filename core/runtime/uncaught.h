// The edge where no exception may pass: a slot, a timer callback, a stream listener or a detached
// task records what it caught through one installable handler and goes on.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace lw {

// Called for every exception caught at the edge of a slot, a timer callback, a stream listener or
// a detached task. `where` names the place; `what` is the error's text.
using UncaughtErrorHandler = std::function<void(const QString& where, const QString& what)>;

// Installs a handler and returns the previous one. Without one, errors go to standard error as
// "larkwing: uncaught: <where>: <what>". Thread-safe.
UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler);

// Records an error through the installed handler. Never throws.
void reportUncaught(const QString& where, std::exception_ptr error) noexcept;

// The text of an exception: the message of an Error, what() of a std::exception, otherwise
// "unknown error".
QString exceptionText(std::exception_ptr error);

// Wraps a callback so that an exception it throws is recorded instead of escaping (for slots,
// timer callbacks and every other function called from the event loop).
template <typename F>
auto guarded(QString where, F f) {
  return [ where = std::move(where), f = std::move(f) ](
      auto&&... args) mutable noexcept requires std::is_invocable_v<F&, decltype(args)...> {
    try {
      f(std::forward<decltype(args)>(args)...);
    } catch (...) {
      reportUncaught(where, std::current_exception());
    }
  };
}

}  // namespace lw
