/*
 * Holds one process-wide handler behind a mutex and hands it the text of exceptions that must stop
 * where they were caught. reportUncaught turns the exception into text, copies the handler under
 * the lock and calls the copy, falling back to standard error when the slot is empty.
 */
#include "core/runtime/uncaught.h"

#include <QMutex>
#include <cstdio>

#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace uncaught_detail {

QMutex& handlerMutex() {
  static QMutex mutex;
  return mutex;
}

UncaughtErrorHandler& handlerSlot() {
  static UncaughtErrorHandler handler;
  return handler;
}

}  // namespace uncaught_detail
}  // namespace

UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler) {
  QMutexLocker lock(&uncaught_detail::handlerMutex());
  return std::exchange(uncaught_detail::handlerSlot(), std::move(handler));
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
      // The lock covers just the copy. Calling the handler while holding this non-recursive mutex
      // would deadlock if the handler installed another one.
      QMutexLocker lock(&uncaught_detail::handlerMutex());
      handler = uncaught_detail::handlerSlot();
    }
    if (handler) {
      handler(where, what);
    } else {
      std::fprintf(stderr, "larkwing: uncaught: %s: %s\n", where.toUtf8().constData(),
                   what.toUtf8().constData());
    }
  } catch (...) {
    // A handler that throws ends up here; letting its exception leave a noexcept function would
    // terminate the process.
    std::fputs("larkwing: uncaught: error while reporting an error\n", stderr);
  }
}

}  // namespace lw
