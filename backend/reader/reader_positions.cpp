/*
 * Turns rows, summaries and list geometry into targets for the pane: a message id, a row index or
 * a scroll offset, with an empty optional or -1 when there is none. The row walks forward to
 * templates that also serve key rows, so both kinds of list follow one rule. The newest message is
 * found by fetching up to a limit, then taking the greatest one not skipped. A parent is sought
 * among the rows first, then through a store key whose answers are matched again.
 */
#include "backend/reader/reader_positions.h"

#include <algorithm>

#include "backend/reader/reader_rows_generic.h"
#include "core/search/threading.h"

namespace lw {

std::optional<qint64> entryAnchorId(const QList<MessageSummary>& messages,
                                    const QList<ReaderRow>& rows,
                                    const StoredReadingPosition& stored, GroupEntryAnchor anchor) {
  // The time lookup indexes the messages, not the rows, so the two lists may differ in length.
  return entryAnchorIdOf(
      rows, messages, [&messages](qsizetype i) { return chronoMillis(messages[i]); }, stored,
      anchor);
}

ListReveal entryReveal(const MessageSortChoice& sort) {
  switch (sort.mode) {
    case MessageSortMode::date:
    case MessageSortMode::arrival:
      // Newest first puts later messages above the anchor, so the anchor goes to the bottom edge
      // and they stay in view; oldest first mirrors this.
      return sort.descending ? ListReveal::trailing : ListReveal::leading;
    case MessageSortMode::thread:
    case MessageSortMode::threadActivity:
      return sort.descending ? ListReveal::minimal : ListReveal::leading;
    case MessageSortMode::subject:
    case MessageSortMode::from:
      break;
  }
  return ListReveal::minimal;
}

std::optional<ListScroll> listRevealScroll(int index, int count, ListReveal reveal, double offset,
                                           double maxExtent, double viewport) {
  if (count <= 0 || index < 0 || index >= count) return std::nullopt;
  // With 50 rows, maxExtent 1500 and viewport 500, a row is 40 high. Row 20 spans 800 to 840:
  // leading gives 800, trailing 340, and minimal from offset 0 also 340.
  const double extent = (maxExtent + viewport) / count;
  const double top = index * extent;
  const double bottom = top + extent;
  std::optional<double> target;
  switch (reveal) {
    case ListReveal::leading:
      target = top;
      break;
    case ListReveal::trailing:
      target = bottom - viewport;
      break;
    case ListReveal::minimal:
      if (top < offset)
        target = top;
      else if (bottom > offset + viewport)
        target = bottom - viewport;
      break;
  }
  if (!target) return std::nullopt;
  // Rows near an end cannot reach the asked edge: leading on row 49 of that list wants 1960 and
  // gets 1500. The inner max keeps the upper bound from falling below the lower, which std::clamp
  // requires.
  const double limited = std::clamp(*target, 0.0, std::max(0.0, maxExtent));
  if (limited == offset) return std::nullopt;
  return ListScroll{limited, reveal == ListReveal::minimal};
}

std::optional<int> skipPastNegative(const QList<ReaderRow>& rows, int index, bool forward,
                                    const ScoringPrefs& scoring) {
  return skipPastNegativeOf(rows, index, forward, scoring.enabled && scoring.skipNegative);
}

std::optional<int> pagedListTarget(const QList<ReaderRow>& rows, int current, bool forward,
                                   double rowExtent, double offset, double viewport,
                                   const ScoringPrefs& scoring) {
  return pagedListTargetOf(rows, current, forward, rowExtent, offset, viewport, scoring);
}

MessageOrder newestOrder(MessageSortMode mode) {
  return mode == MessageSortMode::arrival ? MessageOrder::byArrival : MessageOrder::byDate;
}

bool skippedAsNewest(const MessageSummary& m, bool scoringOn,
                     const std::function<bool(const MessageSummary&)>& isBlocked) {
  if (scoringOn && m.state().score() <= -100) return true;
  // An empty function means no sender is blocked; calling it would throw.
  return isBlocked && isBlocked(m);
}

int newestFetchLimit(bool scoringOn, bool anyBlocked) {
  return scoringOn || anyBlocked ? 200 : 1;
}

std::optional<MessageSummary> newestAmong(const QList<MessageSummary>& messages, MessageOrder order,
                                          const std::function<bool(const MessageSummary&)>& skip) {
  const MessageCompare compare = messageComparator(order, false);
  const MessageSummary* best = nullptr;
  for (const MessageSummary& m : messages) {
    if (skip && skip(m)) continue;
    // Only a strictly greater message replaces the best, so the input order does not matter unless
    // two compare equal.
    if (!best || compare(m, *best) > 0) best = &m;
  }
  if (!best) return std::nullopt;
  return *best;
}

int parentRowIndex(const QList<ReaderRow>& rows, const MessageSummary& child) {
  const std::optional<QString> parent = messageThreadParentId(child);
  if (!parent) return -1;
  for (int i = 0; i < rows.size(); ++i) {
    const MessageSummary& m = rows[i].item;
    // The group is compared too, since the same identity may be listed under another group.
    if (m.groupId() == child.groupId() && messageThreadId(m) == parent) return i;
  }
  return -1;
}

std::optional<QString> parentQueryKey(const MessageSummary& child) {
  // The reply key wins over the references, whose last entry is the nearest ancestor.
  if (child.replyTo()) return child.replyTo()->key();
  if (!child.references().isEmpty()) return child.references().last();
  return std::nullopt;
}

std::optional<MessageSummary> parentAmong(const QList<MessageSummary>& results,
                                          const MessageSummary& child) {
  const std::optional<QString> parent = messageThreadParentId(child);
  if (!parent) return std::nullopt;
  for (const MessageSummary& m : results)
    if (messageThreadId(m) == parent) return m;
  return std::nullopt;
}

bool rowHasChildren(const QList<ReaderRow>& rows, qint64 id) {
  return rowHasChildrenOf(rows, id);
}

QSet<qint64> foldableRows(const QList<ReaderRow>& rows) {
  return foldableRowsOf(rows);
}

FoldKeyStep foldKeyStep(const QList<ReaderRow>& visible, const QList<ReaderRow>& full,
                        std::optional<qint64> selectedId, const QSet<qint64>& folded, bool expand) {
  // Children are looked up in the full rows because a folded row has none among the visible ones
  // and could otherwise never be unfolded.
  return foldKeyStepOf(visible, full, selectedId, folded, expand);
}

}  // namespace lw
