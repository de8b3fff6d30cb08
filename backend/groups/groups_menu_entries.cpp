/*
 * Builds the rows of the groups menu from a snapshot of the server's state and says what a picked
 * row leads to. groupsMenuRoute and groupsMenuAreafix each answer for their own items and give
 * none for the rest, so a caller can ask both, and an item neither knows has to be handled by the
 * caller itself. Marking echoes read takes two steps: collectUnreadEchoIds gathers the ids and
 * counts the echoes, then markAllEchoesBody puts two such counts into the text. Nothing is kept
 * between calls.
 */
#include "backend/groups/groups_menu_entries.h"

#include "backend/l10n/app_localizations.h"
#include "core/ports/repositories.h"
#include "sync/transport_capabilities.h"

namespace lw {

QString groupsMenuItemName(GroupsMenuItem item) {
  switch (item) {
    case GroupsMenuItem::search:
      return QStringLiteral("search");
    case GroupsMenuItem::newFilterGroup:
      return QStringLiteral("newFilterGroup");
    case GroupsMenuItem::unreadOnly:
      return QStringLiteral("unreadOnly");
    case GroupsMenuItem::showInvisible:
      return QStringLiteral("showInvisible");
    case GroupsMenuItem::markAllEchoesRead:
      return QStringLiteral("markAllEchoesRead");
    case GroupsMenuItem::sendUnsent:
      return QStringLiteral("sendUnsent");
    case GroupsMenuItem::outbox:
      return QStringLiteral("outbox");
    case GroupsMenuItem::inbound:
      return QStringLiteral("inbound");
    case GroupsMenuItem::syncLog:
      return QStringLiteral("syncLog");
    case GroupsMenuItem::subscriptions:
      return QStringLiteral("subscriptions");
    case GroupsMenuItem::areafixQuery:
      return QStringLiteral("areafixQuery");
    case GroupsMenuItem::areafixList:
      return QStringLiteral("areafixList");
    case GroupsMenuItem::areafixHelp:
      return QStringLiteral("areafixHelp");
  }
  // Reached only by a value outside the enumerators. Because the switch has no default, a compiler
  // can warn when a new item is left out.
  return {};
}

QList<GroupsMenuEntry> groupsMenuEntries(const AppLocalizations& t, const GroupsMenuInputs& in) {
  // The test of serverKind has to stand before the dereference; with no kind known the areafix
  // rows are left out.
  const bool canAreafix =
      in.hasComposeService && in.serverKind && TransportCapabilities::of(*in.serverKind).hasAreafix;
  QList<GroupsMenuEntry> out;
  auto item = [&out](GroupsMenuItem i, QString text, bool checkable = false, bool checked = false) {
    // Aggregate initialisation, so the values must follow the field order of GroupsMenuEntry.
    out.append({false, i, std::move(text), checkable, checked});
  };
  // A divider carries search only as a filler, so readers must look at `divider` before `item`.
  auto divider = [&out] { out.append({true, GroupsMenuItem::search, {}, false, false}); };
  item(GroupsMenuItem::search, t.commonSearch());
  item(GroupsMenuItem::newFilterGroup, t.filterEditTitleNew());
  divider();
  item(GroupsMenuItem::unreadOnly, t.groupListMenuUnreadOnly(), true, in.unreadOnly);
  item(GroupsMenuItem::showInvisible, t.groupListMenuShowInvisible(), true, in.showInvisible);
  divider();
  item(GroupsMenuItem::markAllEchoesRead, t.groupListMenuMarkAllEchoes());
  // The divider belongs to the condition, otherwise two dividers would meet when sending is not
  // offered. With every condition met the list has 13 items and 5 dividers, with none met 8 items
  // and 4 dividers.
  if (in.hasSyncEngine && in.serverKind) {
    divider();
    item(GroupsMenuItem::sendUnsent, t.groupListMenuSendUnsent());
  }
  divider();
  item(GroupsMenuItem::outbox, t.outboxTitle());
  if (in.serverKind && TransportCapabilities::of(*in.serverKind).hasInboundSpool)
    item(GroupsMenuItem::inbound, t.inboundTitle());
  item(GroupsMenuItem::syncLog, t.logTitle());
  divider();
  item(GroupsMenuItem::subscriptions, t.groupListMenuSubscriptions());
  // These rows extend the subscriptions section, hence no divider before them.
  if (canAreafix) {
    item(GroupsMenuItem::areafixQuery, t.groupListMenuAreafixQuery());
    item(GroupsMenuItem::areafixList, t.groupListMenuAreafixList());
    item(GroupsMenuItem::areafixHelp, t.groupListMenuAreafixHelp());
  }
  return out;
}

std::optional<QString> groupsMenuRoute(GroupsMenuItem item, qint64 serverId) {
  // Server 5 with outbox gives "/server/5/outbox".
  const QString server = QStringLiteral("/server/") + QString::number(serverId);
  switch (item) {
    case GroupsMenuItem::search:
      return server + QStringLiteral("/search");
    case GroupsMenuItem::newFilterGroup:
      return server + QStringLiteral("/filter/new");
    case GroupsMenuItem::outbox:
      return server + QStringLiteral("/outbox");
    case GroupsMenuItem::inbound:
      return server + QStringLiteral("/inbound");
    case GroupsMenuItem::syncLog:
      // The one location without a server id: the log route is the same whichever server's menu it
      // is opened from.
      return QStringLiteral("/log");
    case GroupsMenuItem::subscriptions:
      return server + QStringLiteral("/subscriptions");
    default:
      return std::nullopt;
  }
}

std::optional<GroupsMenuAreafix> groupsMenuAreafix(const AppLocalizations& t, GroupsMenuItem item) {
  switch (item) {
    case GroupsMenuItem::areafixQuery:
      return GroupsMenuAreafix{QStringLiteral("%QUERY"), t.groupListAreafixQueryLabel()};
    case GroupsMenuItem::areafixList:
      return GroupsMenuAreafix{QStringLiteral("%LIST"), t.groupListAreafixListLabel()};
    case GroupsMenuItem::areafixHelp:
      return GroupsMenuAreafix{QStringLiteral("%HELP"), t.groupListAreafixHelpLabel()};
    default:
      return std::nullopt;
  }
}

// `groups` is taken by value so that the coroutine owns the list across its suspensions;
// `messages` is a reference and must outlive the task.
QCoro::Task<UnreadEchoIds> collectUnreadEchoIds(MessageRepository& messages, QList<Group> groups) {
  UnreadEchoIds out;
  for (const Group& group : groups) {
    if (group.kind() != GroupKind::echo || !group.visible()) continue;
    const QList<qint64> ids = co_await messages.queryUnreadIds(group.id());
    // Skipping here keeps the echo out of the count: three visible echoes with 4, 0 and 3 unread
    // messages give 7 ids and echoes = 2.
    if (ids.isEmpty()) continue;
    out.ids.append(ids);
    ++out.echoes;
  }
  co_return out;
}

QString markAllEchoesBody(const AppLocalizations& t, qint64 messages, qint64 echoes) {
  return t.groupListMarkAllEchoesBody(messages, echoes);
}

}  // namespace lw
