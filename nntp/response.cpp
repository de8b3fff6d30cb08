/*
 * Renders a server reply as one line of text, and builds the what() text of the NNTP error type on
 * top of it.
 */
#include "nntp/response.h"

namespace lw {

QString NntpResponse::toString() const {
  return QString::number(code) + u' ' + text;
}

NntpError::NntpError(QString message, std::optional<NntpResponse> response,
                     std::optional<SyncFailureKind> kind, std::exception_ptr cause)
    : Error(std::move(message)),
      _response(std::move(response)),
      _kind(kind),
      _cause(std::move(cause)) {
  // The parameter was moved into the base class above, so the accessor is read instead.
  QString text = QStringLiteral("NntpException: ") + this->message();
  if (_response) text += QStringLiteral(" (") + _response->toString() + u')';
  setWhat(text);
}

}  // namespace lw
