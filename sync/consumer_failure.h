// The failures of the consumer chain: one named step failed (`ConsumerStepFailure`), or the
// tosser did, which aborts the session (`FatalConsumerFailure`).
#pragma once

#include <QString>
#include <exception>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

// A step of the consumer chain threw. Its text is the step name, ": " and the error's text.
class ConsumerStepFailure : public Error {
 public:
  ConsumerStepFailure(QString step, std::exception_ptr error)
      : Error(step + QStringLiteral(": ") + exceptionText(error)),
        _step(std::move(step)),
        _error(std::move(error)) {}
  const QString& step() const { return _step; }
  const std::exception_ptr& error() const { return _error; }

 private:
  QString _step;
  std::exception_ptr _error;
};

// The tosser's failure (step "tosser"): mail could not be stored, so the engine aborts the
// session. Its text is that of the wrapped failure. Not a ConsumerStepFailure: the engine tells
// the two apart by type.
class FatalConsumerFailure : public Error {
 public:
  explicit FatalConsumerFailure(ConsumerStepFailure failure)
      : Error(failure.message()), _failure(std::move(failure)) {}
  const ConsumerStepFailure& failure() const { return _failure; }

 private:
  ConsumerStepFailure _failure;
};

}  // namespace lw
