/*
 * Turns failures of the connection layer into values a caller can act on. An errno becomes a
 * SocketError that keeps its code, and the two classifiers later read that code back from an
 * exception_ptr. Both do so by rethrowing and catching by type, so derived errors are covered by
 * the handlers of their base classes.
 */
#include "net/connect_errors.h"

#include <cerrno>
#include <cstring>

#include "core/runtime/async.h"

namespace lw {

SocketError::SocketError(QString message, std::optional<OsError> osError)
    : Error(std::move(message)), _osError(std::move(osError)) {}

SocketError socketErrorFromErrno(int errnoValue) {
  // The text is copied at once, because strerror() may reuse its buffer on the next call.
  const QString text = QString::fromLocal8Bit(std::strerror(errnoValue));
  return SocketError(text, OsError{errnoValue, text});
}

namespace {
namespace connect_errors_detail {

std::optional<int> osErrorCode(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const SocketError& e) {
    if (e.osError()) return e.osError()->code;
  } catch (...) {}
  return std::nullopt;
}

}  // namespace connect_errors_detail
}  // namespace

bool isNoRouteError(std::exception_ptr error) {
  const auto code = connect_errors_detail::osErrorCode(error);
  // A null pointer, another exception type and a SocketError without an OS error all end here as
  // false.
  if (!code) return false;
  switch (*code) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
      return true;
    default:
      return false;
  }
}

SyncFailureKind classifyConnectError(std::exception_ptr error) {
  if (!error) return SyncFailureKind::other;
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return SyncFailureKind::connectTimeout;
  } catch (const TlsError&) {
    return SyncFailureKind::tlsFailure;
  } catch (const SocketError& e) {
    // Tested before the OS error, so a failed lookup is recognised even when it carries no code.
    if (e.message().startsWith(QLatin1String("Failed host lookup")))
      return SyncFailureKind::hostLookup;
    if (!e.osError()) return SyncFailureKind::other;
    switch (e.osError()->code) {
      case 7:
      case -2:
      case -3:
      case -5:
        return SyncFailureKind::hostLookup;
      case ENETDOWN:
      case ENETUNREACH:
      case EHOSTUNREACH:
        return SyncFailureKind::networkUnreachable;
      case ETIMEDOUT:
        return SyncFailureKind::connectTimeout;
      case ECONNREFUSED:
        return SyncFailureKind::connectionRefused;
      default:
        return SyncFailureKind::other;
    }
  } catch (...) {
    return SyncFailureKind::other;
  }
}

}  // namespace lw
