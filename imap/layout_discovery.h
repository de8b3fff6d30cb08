// Finding out a server's folder layout on a logged-in session: the shared namespaces of its
// NAMESPACE reply when it has usable ones, else Synchronet's signature (hierarchy delimiter "|"
// and the tagged text of EXAMINE INBOX), else the stored layout stays in force. It sends at most
// NAMESPACE (only when announced), LIST "" "" (only when no personal namespace names a delimiter)
// and EXAMINE INBOX (only for "|" when the stored layout is not already Synchronet's with "|"),
// with no time-out of its own: the caller's covers the whole discovery.
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "imap/namespace.h"
#include "imap/session.h"

namespace lw {

struct ImapLayoutDiscovery {
  // The layout the server showed; absent: go on with the stored one.
  std::optional<ImapFolderLayout> layout;
  // One line for the sync log: what was found, or why the stored layout stays.
  QString message;
  // The line is a warning (else information).
  bool warn = false;
  bool operator==(const ImapLayoutDiscovery&) const = default;
};

// A lost connection (ImapSessionLostError) from any step fails the task; every other failure of
// LIST or EXAMINE keeps the stored layout with a message that says so.
QCoro::Task<ImapLayoutDiscovery> discoverImapLayout(ImapSession& session, ImapFolderLayout stored);

}  // namespace lw
