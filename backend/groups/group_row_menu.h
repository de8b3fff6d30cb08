// The row menu of a group in the group list, without widgets: which entries a group offers on
// its server, their texts and icons, the rescan count the dialog reads, and when a right click
// on the netmail group opens its settings instead.
//
//   groupRowMenuEntries(texts, inputs)   the entries in menu order
//   opensSettingsInsteadOfMenu           the netmail group without unread mail
//   parseRescanCount / rescanCountValid  the dialog's field
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/model/records.h"

namespace lw {

class AppLocalizations;

enum class GroupRowAction {
  settings,
  editFilter,
  markRead,
  rescan,
  refresh,
  unsubscribe,
  unsubscribeDelete,
  deleteGroup,
  empty,
  toggleHidden,
};
// The action's name as menu entries carry it: "settings" … "delete" … "toggleHidden".
QString groupRowActionName(GroupRowAction action);

struct GroupRowMenuEntry {
  GroupRowAction action = GroupRowAction::settings;
  QString icon;  // freedesktop name
  std::optional<QString> subtitle;
  QString title;
  bool operator==(const GroupRowMenuEntry&) const = default;
};

struct GroupRowMenuInputs {
  Group group;
  // A compose service exists and the server's kind allows areafix requests.
  bool canAreafix = false;
  bool hasUnread = false;
  // The name the row shows.
  QString shownName;
  std::optional<ServerKind> serverKind;
  bool hasSyncEngine = false;
  bool hasRetentionPurger = false;
};

QList<GroupRowMenuEntry> groupRowMenuEntries(const AppLocalizations& texts,
                                             const GroupRowMenuInputs& in);

// Whether a compose service and the server's kind allow areafix requests.
bool canAreafixOn(bool hasComposeService, std::optional<ServerKind> kind);

// The netmail group without unread mail has nothing in its menu but its settings.
bool opensSettingsInsteadOfMenu(const Group& group, bool hasUnread);

// The field's text trimmed and read as a number; none when it is not one.
std::optional<int> parseRescanCount(const QString& text);
// 1 .. maxRescanCount.
bool rescanCountValid(std::optional<int> count);
// Above this a valid count is called a very large request.
inline constexpr int largeRescanCount = 10000;

}  // namespace lw
