/*
 * Turns the exception that ended a session into one tally error, one recorded failure and one
 * event, with time-outs told apart from other failures.
 */
#include "core/ports/transport_session.h"

#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

bool isTimeoutFailure(const std::exception_ptr& error) {
  // The type behind an exception_ptr shows only when it is rethrown and caught. The pointer must
  // not be null, since rethrowing a null one is undefined.
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

void recordSessionFailure(
    SyncSessionTally& tally, StreamSink<SyncEvent>& sink, const QString& protocol,
    const std::exception_ptr& failure,
    const std::function<SyncFailure(const QString& detail, bool timedOut)>& classify) {
  if (isTimeoutFailure(failure)) {
    tally.errors.append(QStringLiteral("session timed out"));
    tally.recordFailure(classify(tally.errors.last(), true));
    sink.add(SyncError{protocol + QStringLiteral(" session timed out"), nullptr});
    return;
  }
  const QString text = describeFailure(failure);
  tally.errors.append(text);
  tally.recordFailure(classify(text, false));
  sink.add(SyncError{protocol + QStringLiteral(" session failed: ") + text, failure});
}

}  // namespace lw
