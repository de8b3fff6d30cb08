// The rules of the search screen that need no widget: which groups are searched through their
// rows (starred, personal and filter groups), those rows, the results a blocked-sender list
// leaves, and the group in which an opened hit is shown.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "backend/groups/blocked_senders.h"
#include "core/model/message_types.h"
#include "core/model/records.h"

namespace lw {

class MessageRepository;
class SavedFilterRepository;

// Starred, personal and filter groups are searched within their rows.
bool isVirtualSearchGroup(const Group& group);

// The rows of a virtual group: a filter group's saved filter (a filter that no longer exists
// matches nothing) kept to the server's groups, read once through `serverGroups`; the server's
// starred messages; the messages addressed to the user name (none without one). Other kinds: no
// rows. Storage failures reach the caller.
QCoro::Task<QList<MessageSummary>> searchVirtualRows(
    std::shared_ptr<MessageRepository> messages, std::shared_ptr<SavedFilterRepository> filters,
    Group group, QString userName, std::function<QCoro::Task<QList<Group>>()> serverGroups);

// The results less those whose sender the list blocks.
QList<MessageSummary> visibleSearchResults(const QList<MessageSummary>& results,
                                           const QList<BlockedSender>& blocked);

// The group an opened hit is shown in: its own after a server-wide search or on the server's
// screen, else the screen's group (a hit found in a starred, personal or filter group opens
// there).
qint64 searchOpenGroupId(const MessageSummary& hit, bool resultsServerScope,
                         std::optional<qint64> screenGroupId);

}  // namespace lw
