/*
 * Runs the Qt event loop in short slices until a condition holds or the time is up; the fixed wait
 * uses a condition that never holds.
 */
#include "app/tests/event_loop_waits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

namespace lw::testing {

bool settleUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents alone does not deliver deferred deletes, so they are sent explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return done();
}

void spinFor(int ms) {
  settleUntil([] { return false; }, ms);
}

}  // namespace lw::testing
