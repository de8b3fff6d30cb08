// One NNTP server reply and the error type of the whole NNTP side.
//
//   NntpResponse   code, text and (for a multi-line reply) the block's lines or bytes
//   NntpError      message, the reply that caused it, the failure kind where the throw site
//                  knows it, and the underlying error
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

#include "core/model/sync_types.h"
#include "core/runtime/errors.h"

namespace lw {

// One server reply. `text` is the status line after the code and one separator character
// (empty for a line of 4 characters or fewer); `lines` is set only when a block was read: its
// lines dot-unstuffed, without line ends and without the terminating "."; `block` in its place
// when the command asked for the bytes: those lines joined by CR LF, one byte each as received.
struct NntpResponse {
  int code = 0;
  QString text;
  std::optional<QStringList> lines;
  std::optional<QByteArray> block;

  // "<code> <text>", as logs and error texts show it.
  QString toString() const;
  friend bool operator==(const NntpResponse&, const NntpResponse&) = default;
};

// A failure of the NNTP side. what() reads "NntpException: <message>", followed by
// " (<code> <text>)" when a reply is attached. `kind` is set only where the failure class is
// known where it is thrown (protocolViolation, connectionClosed, tlsFailure); `cause` is the
// underlying error (a TLS or time-out error), when there is one.
class NntpError : public Error {
 public:
  explicit NntpError(QString message, std::optional<NntpResponse> response = std::nullopt,
                     std::optional<SyncFailureKind> kind = std::nullopt,
                     std::exception_ptr cause = nullptr);
  const std::optional<NntpResponse>& response() const noexcept { return _response; }
  const std::optional<SyncFailureKind>& kind() const noexcept { return _kind; }
  const std::exception_ptr& cause() const noexcept { return _cause; }

 private:
  std::optional<NntpResponse> _response;
  std::optional<SyncFailureKind> _kind;
  std::exception_ptr _cause;
};

}  // namespace lw
