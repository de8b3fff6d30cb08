// The widget side of deleting groups: the question, and the deletion with its messages in the
// message area that outlives the asking screen (the main window's inside a desktop dialog).
//
//   if (co_await confirmDeleteGroups(this, scope, names, canAreafix, unsubscribe))
//     co_await deleteGroupsConfirmed(this, scope, groups, {.unsubscribeFirst = unsubscribe});
#pragma once

#include <QList>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "backend/groups/group_delete_flow.h"

class QWidget;

namespace lw {

// Asks once (Cancel is the default, so Enter never deletes); true only for "Delete".
QCoro::Task<bool> confirmDeleteGroups(QWidget* context, ProviderContainer& scope, QStringList names,
                                      bool canAreafix, bool unsubscribeFirst);

// Deletes the groups (already confirmed) through runGroupDeletion with the services of the
// scope, showing its messages for `context`; the widget may go away meanwhile.
QCoro::Task<GroupDeleteReport> deleteGroupsConfirmed(QWidget* context, ProviderContainer& scope,
                                                     QList<Group> groups,
                                                     GroupDeleteOptions options = {});

}  // namespace lw
