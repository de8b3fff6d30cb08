/*
 * Drives the Qt event loop for tests, until a condition holds or a time has passed, and diverts
 * uncaught errors into a list.
 */
#include "testing/async_testing.h"

#include <QTimer>

namespace lw::testing {

bool spinUntilImpl(const std::function<bool()>& done, int wallLimitMs) {
  QElapsedTimer timer;
  timer.start();
  QTimer waker;  // wakes the wait now and then to look at the clock
  waker.start(10);
  while (!done() && timer.elapsed() < wallLimitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // Asked again, so a condition met during the last pass counts even when the limit has run out.
  return done();
}

void settleEvents(int wallMs) {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (timer.elapsed() < wallMs);
}

UncaughtCapture::UncaughtCapture() : _errors(std::make_shared<QStringList>()) {
  // The handler shares ownership of the list and does not refer to this object.
  auto errors = _errors;
  _previous = setUncaughtErrorHandler(
      [errors](const QString& where, const QString& what) { errors->append(where + ": " + what); });
}

UncaughtCapture::~UncaughtCapture() {
  // Nested captures must end in reverse order, since each puts back the handler it replaced.
  setUncaughtErrorHandler(std::move(_previous));
}

}  // namespace lw::testing
