// The errors of the connection layer and their classification into failure kinds.
//
//   SocketError      a socket or resolver failure, with the OS error when the system gave one
//     DialError      every attempt of one dial failed (dialler.h)
//   TlsError         a TLS handshake or certificate failure
//     TlsPinError    the server's certificate is not the pinned one (tls.h)
//   TimeoutError     (core/runtime/async.h) a wait that ran out of time
//
// classifyConnectError() maps any of these, and anything else, to the SyncFailureKind that a
// transport reports for a failed connect or handshake.
#pragma once

#include <exception>
#include <optional>

#include "core/model/sync_types.h"
#include "core/runtime/errors.h"

namespace lw {

// The error number the system reported and its text: an errno value for socket calls, an EAI_*
// code (negative on this platform) for the resolver.
struct OsError {
  int code = 0;
  QString message;
  friend bool operator==(const OsError&, const OsError&) = default;
};

class SocketError : public Error {
 public:
  explicit SocketError(QString message, std::optional<OsError> osError = std::nullopt);
  const std::optional<OsError>& osError() const noexcept { return _osError; }

 private:
  std::optional<OsError> _osError;
};

// A failed TLS handshake: the platform's verification or the protocol failed.
class TlsError : public Error {
 public:
  using Error::Error;
};

// The socket error of a failed connect() or socket() call, from errno.
SocketError socketErrorFromErrno(int errnoValue);

// True only for a socket error whose OS error says the address cannot be reached from here at
// all (ENETUNREACH, EHOSTUNREACH, ENETDOWN, EAFNOSUPPORT, EADDRNOTAVAIL): such a failure tells
// less about the server than any other, so a dial reports another failure first.
bool isNoRouteError(std::exception_ptr error);

// The failure kind of whatever a connect or handshake step failed with; the first rule that
// applies:
//   1. a TimeoutError of any kind                                   connectTimeout
//   2. a TlsError of any kind, TlsPinError included                 tlsFailure
//   3. a SocketError whose message begins "Failed host lookup"      hostLookup
//   4. a SocketError with OS error 7, -2, -3 or -5 (resolver codes) hostLookup
//   5. a SocketError with ENETDOWN, ENETUNREACH or EHOSTUNREACH     networkUnreachable
//   6. a SocketError with ETIMEDOUT                                 connectTimeout
//   7. a SocketError with ECONNREFUSED                              connectionRefused
//   8. anything else                                                other
// A DialError carries the OS error of its telling failure and is classified by it.
SyncFailureKind classifyConnectError(std::exception_ptr error);

}  // namespace lw
