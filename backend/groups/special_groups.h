// The special groups every server has, the name a group is shown under, and the one order of
// groups in every list (group list, sidebar, pickers, settings lists). No state of its own.
//
//   groupKindRank        the rank of a kind in the group order (netmail 0 ... badMail 10)
//   compareGroups        rank, then lower-cased name in code-unit order, then id
//   displayName          the localized name of a special group; echoes and filters keep theirs
//   ensureSpecialGroups  creates the missing Netmail (not on NNTP), Starred and Personal groups
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "core/model/records.h"

namespace lw {

class AppLocalizations;
class GroupRepository;

int groupKindRank(GroupKind kind);

// Negative when `a` comes first, positive when `b` does, zero only for equal ids.
int compareGroups(const Group& a, const Group& b);
// Sorts in place by compareGroups.
void sortGroups(QList<Group>& groups);

// For echo and filter groups the stored name; for every other kind its localized name,
// whatever is stored.
QString displayName(const Group& group, const AppLocalizations& texts);

// Looks each special group up by name (ignoring case) and stores it when missing, one after the
// other. A repository error stops it and reaches the caller; groups made before stay.
QCoro::Task<> ensureSpecialGroups(GroupRepository& groups, qint64 serverId, ServerKind kind);

}  // namespace lw
