/*
 * Pure functions that compute counters from a message list, choose where a group kind's counters
 * come from, and decide which groups stay listed.
 */
#include "backend/groups/group_counts.h"

namespace lw {

GroupCounts foldGroupCounts(const QList<MessageSummary>& messages) {
  qint64 unread = 0;
  // Stays empty for an empty list, so the result then has total 0 and no latest arrival.
  std::optional<QDateTime> last;
  for (const MessageSummary& m : messages) {
    if (!m.state().isRead()) ++unread;
    if (!last || m.arrivedAt() > *last) last = m.arrivedAt();
  }
  return GroupCounts(messages.size(), unread, 0, 0, last);
}

GroupCounts zeroGroupCounts() {
  return GroupCounts(0, 0, 0, 0);
}

CountsSource countsSourceOf(GroupKind kind) {
  switch (kind) {
    case GroupKind::starred:
      return CountsSource::starred;
    case GroupKind::personal:
      return CountsSource::personal;
    case GroupKind::filter:
      return CountsSource::filter;
    default:
      return CountsSource::group;
  }
}

QList<Group> visibleGroupsOf(const QList<Group>& groups, bool showInvisible) {
  if (showInvisible) return groups;
  QList<Group> out;
  for (const Group& g : groups) {
    if (g.visible()) out.append(g);
  }
  return out;
}

bool keptWhenUnreadOnly(GroupKind kind, CountsState state, qint64 unread) {
  // Tested before the state, so these kinds stay even with ready counters and no unread message.
  if (kind == GroupKind::netmail || kind == GroupKind::sent || kind == GroupKind::starred)
    return true;
  // The unread number counts only once the counters are ready.
  if (state != CountsState::ready) return true;
  return unread >= 1;
}

}  // namespace lw
