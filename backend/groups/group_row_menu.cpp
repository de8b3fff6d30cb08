/*
 * Turns a group's kind, its state and the services at hand into the entries of its row menu, and
 * reads the rescan count as typed. The caller works out the inputs beforehand; canAreafixOn
 * answers the areafix one. Nothing here keeps state or starts an action. Typed text goes through
 * parseRescanCount and the result, none included, through rescanCountValid.
 */
#include "backend/groups/group_row_menu.h"

#include "backend/l10n/app_localizations.h"
#include "sync/tosser_dialect.h"
#include "sync/transport_capabilities.h"

namespace lw {

// The names equal the enumerators except for deleteGroup, which is "delete". A value outside the
// enumerators ends in the empty string.
QString groupRowActionName(GroupRowAction action) {
  switch (action) {
    case GroupRowAction::settings:
      return QStringLiteral("settings");
    case GroupRowAction::editFilter:
      return QStringLiteral("editFilter");
    case GroupRowAction::markRead:
      return QStringLiteral("markRead");
    case GroupRowAction::rescan:
      return QStringLiteral("rescan");
    case GroupRowAction::refresh:
      return QStringLiteral("refresh");
    case GroupRowAction::unsubscribe:
      return QStringLiteral("unsubscribe");
    case GroupRowAction::unsubscribeDelete:
      return QStringLiteral("unsubscribeDelete");
    case GroupRowAction::deleteGroup:
      return QStringLiteral("delete");
    case GroupRowAction::empty:
      return QStringLiteral("empty");
    case GroupRowAction::toggleHidden:
      return QStringLiteral("toggleHidden");
  }
  return {};
}

bool canAreafixOn(bool hasComposeService, std::optional<ServerKind> kind) {
  return hasComposeService && kind && TransportCapabilities::of(*kind).hasAreafix;
}

// Tied to groupRowMenuEntries: netmail gets markRead only with unread mail and never toggleHidden,
// so settings alone would remain. Another netmail entry there would have to change this test too.
bool opensSettingsInsteadOfMenu(const Group& group, bool hasUnread) {
  return group.kind() == GroupKind::netmail && !hasUnread;
}

// The order of the add calls is the menu order. A visible echo with unread mail on an NNTP server,
// with a sync engine but no areafix, gives markRead, settings, refresh, deleteGroup, toggleHidden.
QList<GroupRowMenuEntry> groupRowMenuEntries(const AppLocalizations& t,
                                             const GroupRowMenuInputs& in) {
  const GroupKind kind = in.group.kind();
  const QString& name = in.shownName;
  const QString& area = in.group.name();
  const bool echo = kind == GroupKind::echo;
  QList<GroupRowMenuEntry> out;
  auto add = [&out](GroupRowAction action, const char* icon, QString title,
                    std::optional<QString> subtitle = std::nullopt) {
    // The braces fill the struct in field order, subtitle before title, the reverse of the
    // lambda's parameters.
    out.append({action, QString::fromLatin1(icon), std::move(subtitle), std::move(title)});
  };
  if (kind == GroupKind::filter)
    add(GroupRowAction::editFilter, "document-edit", t.groupListEditFilterAction());
  if (in.hasUnread && (echo || kind == GroupKind::netmail || kind == GroupKind::dupes ||
                       kind == GroupKind::badMail))
    add(GroupRowAction::markRead, "mail-mark-read", t.groupListMarkReadAction(name));
  if (echo || kind == GroupKind::netmail)
    add(GroupRowAction::settings, "configure", t.groupSettingsAction(name));
  // An empty serverKind equals neither value, so an unknown server offers no refresh.
  if (echo && in.hasSyncEngine &&
      (in.serverKind == ServerKind::imap || in.serverKind == ServerKind::nntp))
    add(GroupRowAction::refresh, "folder-cloud", t.groupListRefreshAction(name),
        t.groupListRefreshHint());
  if (echo && in.canAreafix) {
    add(GroupRowAction::rescan, "download", t.groupListRescanAction(area), t.groupListRescanHint());
    add(GroupRowAction::unsubscribe, "list-remove", t.groupListUnsubscribeAction(area),
        t.groupListUnsubscribeHint());
    add(GroupRowAction::unsubscribeDelete, "edit-delete-shred",
        t.groupListUnsubscribeDeleteAction(area), t.groupListUnsubscribeDeleteHint());
  }
  if (echo)
    add(GroupRowAction::deleteGroup, "edit-delete", t.groupListDeleteAction(name),
        t.groupListDeleteHint());
  if ((kind == GroupKind::dupes || kind == GroupKind::badMail) && in.hasRetentionPurger)
    add(GroupRowAction::empty, "edit-clear-all", t.groupListEmptyAction(name));
  if (kind != GroupKind::netmail) {
    if (in.group.visible())
      add(GroupRowAction::toggleHidden, "view-hidden", t.groupListHideAction(name),
          t.groupListHideHint());
    else
      add(GroupRowAction::toggleHidden, "view-visible", t.groupListShowAction(name));
  }
  return out;
}

// " 250 " gives 250; an empty field, "12a" or a number beyond int gives none. "-5" still parses
// and is refused by rescanCountValid.
std::optional<int> parseRescanCount(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

bool rescanCountValid(std::optional<int> count) {
  return count && *count >= 1 && *count <= maxRescanCount;
}

}  // namespace lw
