/*
 * Decides how a search handles groups whose rows come from a query over the stored messages.
 * isVirtualSearchGroup tells whether a group is one of these, and searchVirtualRows is the
 * coroutine that fetches its rows. visibleSearchResults and searchOpenGroupId then work on plain
 * results, without storage. The functions share no state, so whatever they need comes in as
 * arguments.
 */
#include "backend/search/search_rules.h"

#include <QSet>

#include "core/ports/repositories.h"
#include "core/search/filters.h"

namespace lw {

// These three kinds must match the cases of the switch in searchVirtualRows. A kind added only
// here would fall into its default branch and give no rows.
bool isVirtualSearchGroup(const Group& group) {
  return group.kind() == GroupKind::starred || group.kind() == GroupKind::personal ||
         group.kind() == GroupKind::filter;
}

QCoro::Task<QList<MessageSummary>> searchVirtualRows(
    std::shared_ptr<MessageRepository> messages, std::shared_ptr<SavedFilterRepository> filters,
    Group group, QString userName, std::function<QCoro::Task<QList<Group>>()> serverGroups) {
  switch (group.kind()) {
    case GroupKind::filter: {
      std::optional<SavedFilter> saved;
      if (group.filterId() && filters) {
        QCoro::Task<std::optional<SavedFilter>> load = filters->getById(*group.filterId());
        saved = co_await std::move(load);
      }
      // Not-of-all: nothing matches.
      FilterNodePtr tree =
          saved ? saved->root() : FilterNodePtr(std::make_shared<FilterNot>(FilterAll::instance()));
      QCoro::Task<QList<Group>> groupsTask = serverGroups();
      const QList<Group> groups = co_await std::move(groupsTask);
      QSet<qint64> ids;
      for (const Group& g : groups) ids.insert(g.id());
      QCoro::Task<QList<MessageSummary>> query = messages->query(tree, std::nullopt);
      QList<MessageSummary> rows = co_await std::move(query);
      // The query was given the filter tree but no server, so its hits are narrowed here. With
      // server groups 3 and 7, a hit in group 9 is dropped; with no groups, no row is left.
      rows.removeIf([&](const MessageSummary& m) { return !ids.contains(m.groupId()); });
      co_return rows;
    }
    case GroupKind::starred: {
      QCoro::Task<QList<MessageSummary>> starred = messages->queryStarred(group.serverId());
      QList<MessageSummary> rows = co_await std::move(starred);
      co_return rows;
    }
    case GroupKind::personal: {
      // Only the empty name stops here, before any query; a name of blanks still goes to the
      // repository.
      if (userName.isEmpty()) co_return QList<MessageSummary>{};
      QCoro::Task<QList<MessageSummary>> personal =
          messages->queryPersonal(group.serverId(), userName);
      QList<MessageSummary> rows = co_await std::move(personal);
      co_return rows;
    }
    default:
      co_return QList<MessageSummary>{};
  }
}

QList<MessageSummary> visibleSearchResults(const QList<MessageSummary>& results,
                                           const QList<BlockedSender>& blocked) {
  if (blocked.isEmpty()) return results;
  QList<MessageSummary> out;
  for (const MessageSummary& m : results) {
    if (!isBlockedSender(m.from(), blocked)) out << m;
  }
  return out;
}

qint64 searchOpenGroupId(const MessageSummary& hit, bool resultsServerScope,
                         std::optional<qint64> screenGroupId) {
  // A hit from group 12 found on the screen of group 40 opens in 40; after a server-wide search,
  // or without a screen group, it opens in 12.
  if (resultsServerScope || !screenGroupId) return hit.groupId();
  return *screenGroupId;
}

}  // namespace lw
