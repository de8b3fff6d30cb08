/*
 * Builds the fixed texts of the two IMAP failures as they are constructed, and tells from a
 * folder's PERMANENTFLAGS whether a flag change there lasts.
 */
#include "imap/session.h"

namespace lw {

ImapConnectError::ImapConnectError(QString message, std::exception_ptr cause)
    : Error(std::move(message)), _cause(std::move(cause)) {
  // Reads the stored message through this->, because the parameter of that name has been moved
  // from.
  setWhat(QStringLiteral("ImapConnectException: ") + this->message());
}

ImapCommandError::ImapCommandError(QString verb, QString status, QString serverText)
    : Error(QStringLiteral("IMAP ") + verb + QStringLiteral(" failed: ") + status + u' ' +
            serverText),
      _verb(std::move(verb)),
      _status(std::move(status)),
      _serverText(std::move(serverText)) {}

bool imapKeepsFlag(const ImapFolderState& state, const QString& flag) {
  if (!state.permanentFlags) return true;
  return state.permanentFlags->contains(flag, Qt::CaseInsensitive);
}

}  // namespace lw
