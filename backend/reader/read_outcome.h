// A read that may fail, awaited without a try block at every call: `settled(task)` gives the
// read's value, or the failure it ended in. The reader's list and its commands read the store
// this way wherever a failed read only ends what it was for (or is shown as the list's error).
#pragma once

#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

namespace lw {

// What a read gave: its value, or (no value) the failure it ended in.
template <typename T>
struct ReadOutcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool failed() const { return error != nullptr; }
};

// Awaits `task` and catches what it throws. Name the settled task before awaiting it (the rule on
// temporaries in a co_await operand, core/runtime/async.h):
//   QCoro::Task<ReadOutcome<QList<MessageSummary>>> reading = settled(readSummaries(scope, ids));
//   const ReadOutcome<QList<MessageSummary>> read = co_await std::move(reading);
template <typename T>
QCoro::Task<ReadOutcome<T>> settled(QCoro::Task<T> task) {
  ReadOutcome<T> outcome;
  try {
    outcome.value.emplace(co_await std::move(task));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

}  // namespace lw
