// The typed errors of the program: a format error for malformed input, a state error for misuse,
// argument and range errors for bad calls. Every error carries an English message.
#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace lw {

class Error : public std::exception {
 public:
  explicit Error(QString message);
  const QString& message() const noexcept { return _message; }
  const char* what() const noexcept override { return _what.c_str(); }

 protected:
  void setWhat(const QString& text);

 private:
  QString _message;
  std::string _what;
};

// Malformed input. `source` is the text that was read, when there is one; `offset` the position
// (UTF-16 units or bytes, as the thrower says) where reading failed.
class FormatError : public Error {
 public:
  explicit FormatError(QString message, std::optional<QString> source = std::nullopt,
                       std::optional<qsizetype> offset = std::nullopt);
  const std::optional<QString>& source() const noexcept { return _source; }
  const std::optional<qsizetype>& offset() const noexcept { return _offset; }

 private:
  std::optional<QString> _source;
  std::optional<qsizetype> _offset;
};

// An operation called in a state that does not allow it.
class StateError : public Error {
 public:
  using Error::Error;
};

// A bad argument.
class ArgumentError : public Error {
 public:
  using Error::Error;
};

// A value outside its allowed range.
class RangeError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
};

// A type mismatch in structured data (a JSON value of the wrong kind).
class TypeError : public Error {
 public:
  using Error::Error;
};

// The text form of a failure: what() of an exception, which for an Error carries its type's
// prefix and the details its class adds (a server's reply, a cause), or "unknown error". The
// transports build the failure texts of their events and results from this, not from the bare
// message (exceptionText), so that the server's own words reach the user.
QString describeFailure(const std::exception_ptr& error);

}  // namespace lw
