/*
 * Works out whether a group announces new mail and stores changes to that. notifyChoice is the
 * single place that combines the explicit override with the default by kind, and the bulk write
 * relies on it to leave out groups that need no change.
 */
#include "backend/groups/notification_groups.h"

#include <algorithm>

#include "backend/groups/special_groups.h"
#include "backend/sync/new_mail_notification.h"
#include "core/ports/repositories.h"

namespace lw {

bool notifyChoice(const Group& group) {
  // Tests whether an override is present, not its value, so a stored false switches netmail off.
  if (group.notifyOverride()) return *group.notifyOverride();
  return group.kind() == GroupKind::netmail;
}

bool notifyEligible(const Group& group) {
  return group.kind() == GroupKind::echo || group.kind() == GroupKind::netmail ||
         group.kind() == GroupKind::personal;
}

QList<Group> notifyRowsOf(QList<Group> groups) {
  groups.removeIf([](const Group& g) { return !notifyEligible(g); });
  sortGroups(groups);
  return groups;
}

QCoro::Task<> setNotifyChoice(GroupRepository& groups, Group group, bool on) {
  Group::Changes changes;
  changes.notifyOverride = on;
  // upsert is given the whole record and not just the choice, so `group` should be a current copy.
  auto writing = groups.upsert(group.copyWith(changes));
  co_await writing;
}

QCoro::Task<int> setNotifyChoiceForAll(GroupRepository& groups, QList<Group> shown, bool on) {
  int written = 0;
  for (const Group& group : shown) {
    // Compares the effective choice: with `on` true, a netmail group without an override is
    // skipped and still has none afterwards.
    if (notifyChoice(group) == on) continue;
    auto writing = setNotifyChoice(groups, group, on);
    // A write that throws ends the loop, and the groups after it are not written.
    co_await writing;
    ++written;
  }
  co_return written;
}

const NotifierProvider<FutureNotifier<std::optional<bool>>> notificationsGrantedProvider =
    futureProvider<std::optional<bool>>(
        "notificationsGranted",
        [](Ref&) -> QCoro::Task<std::optional<bool>> { return notificationsGranted(); });

}  // namespace lw
