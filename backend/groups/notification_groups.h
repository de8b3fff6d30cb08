// Which groups announce new mail: the effective choice of a group, the groups the notification
// groups screen lists, and the writes of its rows and of its "All" and "None" buttons. Also the
// platform's answer whether notifications are allowed at all.
//
//   notifyChoice(group)             notifyOverride when set, else on for netmail only
//   notifyEligible(group)           echo, netmail and personal groups
//   notifyRowsOf(groups)            the eligible groups, hidden ones included, in compareGroups
//                                   order
//   setNotifyChoice                 stores one group's explicit choice
//   setNotifyChoiceForAll           stores `on` for each listed group whose choice differs, one
//                                   write after the other; answers how many it wrote
//   notificationsGrantedProvider    notificationsGranted() once (none: no answer)
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <optional>

#include "backend/providers/async_providers.h"
#include "core/model/records.h"

namespace lw {

class GroupRepository;

bool notifyChoice(const Group& group);
bool notifyEligible(const Group& group);
QList<Group> notifyRowsOf(QList<Group> groups);

// Writes the group back changed only in notifyOverride.
QCoro::Task<> setNotifyChoice(GroupRepository& groups, Group group, bool on);
// Goes through `shown` in order; a group whose effective choice already is `on` is skipped.
QCoro::Task<int> setNotifyChoiceForAll(GroupRepository& groups, QList<Group> shown, bool on);

extern const NotifierProvider<FutureNotifier<std::optional<bool>>> notificationsGrantedProvider;

}  // namespace lw
