// Creating a local group by name on any kind of server (an echo area, a newsgroup, an IMAP echo
// folder), optionally with an areafix subscribe. The dialog and the flow that opens it are in
// app/screens/groups/add_area_dialog.h; this is what follows the dialog's answer.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "backend/groups/areafix_flows.h"
#include "core/model/record_enums.h"
#include "imap/namespace.h"

namespace lw {

class AppLocalizations;
class GroupRepository;

// The add-area dialog's answer.
struct NewAreaResult {
  bool browse = false;  // the user asked for the server's list instead
  QString name;         // as typed
  bool subscribe = false;
};

// The name as it will be stored (trimmed, upper-cased for FTN), or the refusal text: not
// printable ASCII without blanks (every name passes under Synchronet), or an IMAP name that is
// no echo folder of the layout.
struct NewAreaName {
  QString name;
  std::optional<QString> refusal;
};
NewAreaName checkNewAreaName(const AppLocalizations& texts, ServerKind kind,
                             const ImapFolderLayout& layout, const QString& typed);

// Checks the name, refuses one the server already has ("<name> already exists"), else stores
// a subscribed, visible echo group and, when asked, queues "+<name>" (queueAreafixFlowWith with
// "Subscribe <name> — areafix queued; …"). Refusals are shown; a store failure propagates.
QCoro::Task<> createNewArea(AreafixServices services, std::shared_ptr<GroupRepository> groups,
                            const AppLocalizations& texts, AreafixShow show, qint64 serverId,
                            ServerKind kind, ImapFolderLayout layout, NewAreaResult result);

}  // namespace lw
