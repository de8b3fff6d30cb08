#include "core/runtime/async.h"

#include <QMutex>
#include <cstdio>

#include "core/runtime/clock.h"

namespace lw {

namespace {
namespace async_cpp_detail {

QMutex& handlerMutex() {
  static QMutex mutex;
  return mutex;
}

UncaughtErrorHandler& handlerSlot() {
  static UncaughtErrorHandler handler;
  return handler;
}

}  // namespace async_cpp_detail
}  // namespace

UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler) {
  QMutexLocker lock(&async_cpp_detail::handlerMutex());
  return std::exchange(async_cpp_detail::handlerSlot(), std::move(handler));
}

QString exceptionText(std::exception_ptr error) {
  if (!error) return QStringLiteral("unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

void reportUncaught(const QString& where, std::exception_ptr error) noexcept {
  try {
    const QString what = exceptionText(error);
    UncaughtErrorHandler handler;
    {
      QMutexLocker lock(&async_cpp_detail::handlerMutex());
      handler = async_cpp_detail::handlerSlot();
    }
    if (handler) {
      handler(where, what);
    } else {
      std::fprintf(stderr, "larkwing: uncaught: %s: %s\n", where.toUtf8().constData(),
                   what.toUtf8().constData());
    }
  } catch (...) {
    std::fputs("larkwing: uncaught: error while reporting an error\n", stderr);
  }
}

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
    Completer<> done;
    task = done.task();
    timers.startSingleShot(delay, [done]() mutable { done.complete(); });
  }
  co_await task;
}

}  // namespace lw
