// The widget-free rules behind the group rows' counters and the lists of shown groups.
//
//   foldGroupCounts      the counters of a virtual group (starred, personal, filter) from its list
//   CountsSource         which counters a row of that kind reads (groupRowCounts chooses by it)
//   visibleGroupsOf      hidden groups left out unless the server shows them
//   keptWhenUnreadOnly   whether a group stays listed under "unread groups only"
#pragma once

#include <QList>
#include <optional>

#include "core/model/message_types.h"
#include "core/model/records.h"

namespace lw {

// total and unread over the list, the latest arrival; unsent and fresh are always 0.
GroupCounts foldGroupCounts(const QList<MessageSummary>& messages);

// The all-zero counters of a filter group that cannot be counted.
GroupCounts zeroGroupCounts();

enum class CountsSource { group, starred, personal, filter };
// starred and personal by the server, filter by the group, every other kind by the group's query.
CountsSource countsSourceOf(GroupKind kind);

QList<Group> visibleGroupsOf(const QList<Group>& groups, bool showInvisible);

// The state of a group's counters as the unread-only rule sees it.
enum class CountsState { loading, failed, ready };
// Netmail, sent and starred always stay; loading or failed counters keep a group; otherwise it
// stays while it has an unread message.
bool keptWhenUnreadOnly(GroupKind kind, CountsState state, qint64 unread);

}  // namespace lw
