// The server's groups menu without widgets: its items, when each is shown, where the routed
// ones lead, and the rules of marking every echo read.
//
//   groupsMenuEntries(texts, inputs)   items and dividers in menu order
//   groupsMenuRoute(item, serverId)    the location an item pushes, none for the others
//   collectUnreadEchoIds               the unread ids of the visible echoes, in group order
//   markAllEchoesBody                  "7 unread messages in 3 echoes will be marked as read."
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "core/model/records.h"

namespace lw {

class AppLocalizations;
class MessageRepository;

enum class GroupsMenuItem {
  search,
  newFilterGroup,
  unreadOnly,
  showInvisible,
  markAllEchoesRead,
  sendUnsent,
  outbox,
  inbound,
  syncLog,
  subscriptions,
  areafixQuery,
  areafixList,
  areafixHelp,
};
QString groupsMenuItemName(GroupsMenuItem item);

struct GroupsMenuEntry {
  bool divider = false;
  GroupsMenuItem item = GroupsMenuItem::search;  // not for a divider
  QString text;
  bool checkable = false;
  bool checked = false;
  bool operator==(const GroupsMenuEntry&) const = default;
};

struct GroupsMenuInputs {
  bool hasSyncEngine = false;
  std::optional<ServerKind> serverKind;
  bool hasComposeService = false;
  bool unreadOnly = false;
  bool showInvisible = false;
};

QList<GroupsMenuEntry> groupsMenuEntries(const AppLocalizations& texts, const GroupsMenuInputs& in);

std::optional<QString> groupsMenuRoute(GroupsMenuItem item, qint64 serverId);

// The areafix command of an item ("%QUERY", "%LIST", "%HELP") and its label; none for others.
struct GroupsMenuAreafix {
  QString command;
  QString label;
};
std::optional<GroupsMenuAreafix> groupsMenuAreafix(const AppLocalizations& texts,
                                                   GroupsMenuItem item);

struct UnreadEchoIds {
  QList<qint64> ids;
  int echoes = 0;
};
// Visible echoes only, in the order given; an echo without unread mail is not counted.
QCoro::Task<UnreadEchoIds> collectUnreadEchoIds(MessageRepository& messages, QList<Group> groups);

QString markAllEchoesBody(const AppLocalizations& texts, qint64 messages, qint64 echoes);

}  // namespace lw
