// Where the reader pane's list opens and how it moves without a tap on a row: the entry anchor
// over the stored reading position, how a row is brought into view, paging and swiping past rows
// with a negative score, the newest message, the replied-to message among the rows, and the fold
// keys. Pure functions over rows and summaries: nothing here touches storage or the screen.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "backend/reader/reader_rows.h"
#include "backend/reader/reader_rows_generic.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/settings/settings_enums.h"
#include "core/ports/message_list_contract.h"
#include "core/search/message_paging.h"

namespace lw {

// How a row is brought into view: at the top, at the bottom, or only as far as needed.
enum class ListReveal { leading, trailing, minimal };

// What the settings hold of a group's reading position ("lastread_<g>", "lastread_at_<g>",
// "lastread_top_<g>"); each may be missing.
struct StoredReadingPosition {
  std::optional<qint64> messageId;
  std::optional<qint64> position;
  std::optional<qint64> top;
  bool operator==(const StoredReadingPosition&) const = default;
};

// The id the list opens at when nothing usable is selected: the last-read message under
// `lastRead` while it is listed, else the first new unread message, else the stored one, else
// the latest unread, else the first row. `messages` are those of the rows the quick filter let
// through, `rows` those rows; none without rows.
std::optional<qint64> entryAnchorId(const QList<MessageSummary>& messages,
                                    const QList<ReaderRow>& rows,
                                    const StoredReadingPosition& stored, GroupEntryAnchor anchor);

// Among the unread candidates (ids and read state, `chronoAt(i)` the chrono time of candidate
// i): the earliest and the latest by (time, id) and, with the stored position and message, the
// earliest new one (later than the position, or the message itself or one after it at the same
// time, or above the stored top).
template <typename Candidates, typename ChronoAt>
EntryCandidates entryCandidatesOf(const Candidates& candidates, const ChronoAt& chronoAt,
                                  const StoredReadingPosition& stored) {
  const std::optional<qint64>& m = stored.messageId;
  const std::optional<qint64>& p = stored.position;
  const std::optional<qint64>& t = stored.top;
  struct Best {
    qint64 time = 0;
    qint64 id = 0;
    bool set = false;
  };
  Best earliest, latest, firstNew;
  const auto before = [](qint64 t1, qint64 id1, const Best& b) {
    return !b.set || t1 < b.time || (t1 == b.time && id1 < b.id);
  };
  const qsizetype n = rowCountOf(candidates);
  for (qsizetype i = 0; i < n; ++i) {
    if (!rowUnreadAt(candidates, i)) continue;
    const qint64 time = chronoAt(i);
    const qint64 id = rowIdAt(candidates, i);
    if (before(time, id, earliest)) earliest = {time, id, true};
    if (!latest.set || time > latest.time || (time == latest.time && id > latest.id))
      latest = {time, id, true};
    if (p && m) {
      const bool isNew = time > *p || (time == *p && id >= *m) || (t && id > *t);
      if (isNew && before(time, id, firstNew)) firstNew = {time, id, true};
    }
  }
  const auto idOf = [](const Best& b) {
    return b.set ? std::optional<qint64>(b.id) : std::nullopt;
  };
  return {idOf(earliest), idOf(latest), idOf(firstNew)};
}

// The entry anchor once the candidates are known: `listed` are the rows (listed(m), the first
// row), `found` the candidates among their unread messages (entryCandidatesOf, or the store's
// answer for the same messages).
template <typename Listed>
std::optional<qint64> entryAnchorIdAmong(const Listed& listedRows, const EntryCandidates& found,
                                         const StoredReadingPosition& stored,
                                         GroupEntryAnchor anchor) {
  const auto listed = [&](qint64 id) { return rowIndexOfId(listedRows, id) >= 0; };
  const std::optional<qint64>& m = stored.messageId;
  if (m && anchor == GroupEntryAnchor::lastRead && listed(*m)) return m;
  const std::optional<qint64> firstRow =
      rowCountOf(listedRows) == 0 ? std::nullopt : std::optional<qint64>(rowIdAt(listedRows, 0));
  if (!stored.position || !m) {
    if (found.earliest) return found.earliest;
    if (m && listed(*m)) return m;
    return firstRow;
  }
  if (found.firstNew) return found.firstNew;
  if (listed(*m)) return m;
  if (found.latest) return found.latest;
  return firstRow;
}

// entryAnchorId over any rows: `listed` are the rows (listed(m), the first row), `candidates`
// the messages looked among (ids and read state), `chronoAt(i)` the chrono time of candidate i.
template <typename Listed, typename Candidates, typename ChronoAt>
std::optional<qint64> entryAnchorIdOf(const Listed& listedRows, const Candidates& candidates,
                                      const ChronoAt& chronoAt, const StoredReadingPosition& stored,
                                      GroupEntryAnchor anchor) {
  return entryAnchorIdAmong(listedRows, entryCandidatesOf(candidates, chronoAt, stored), stored,
                            anchor);
}

// The reveal of the entry row for a sort.
ListReveal entryReveal(const MessageSortChoice& sort);

// A scroll of the list to a row of rows that all share one height.
struct ListScroll {
  double offset = 0;
  // Minimal reveals glide there; the others jump.
  bool animated = false;
  bool operator==(const ListScroll&) const = default;
};
// The row extent is (maxExtent + viewport) / count. None when no scroll is needed.
std::optional<ListScroll> listRevealScroll(int index, int count, ListReveal reveal, double offset,
                                           double maxExtent, double viewport);

// The row to land on when moving onto `index` in a direction while rows with a negative score
// are skipped: the index itself without skipping, else the first row from it on whose score is
// 0 or more, or none when the list ends first.
std::optional<int> skipPastNegative(const QList<ReaderRow>& rows, int index, bool forward,
                                    const ScoringPrefs& scoring);
// A page key's target in the list (listPageTarget), moved past negative scores.
std::optional<int> pagedListTarget(const QList<ReaderRow>& rows, int current, bool forward,
                                   double rowExtent, double offset, double viewport,
                                   const ScoringPrefs& scoring);
// pagedListTarget over any list of rows (key rows among them).
template <typename Rows>
std::optional<int> pagedListTargetOf(const Rows& rows, int current, bool forward, double rowExtent,
                                     double offset, double viewport, const ScoringPrefs& scoring) {
  const int n = int(rowCountOf(rows));
  if (n == 0) return std::nullopt;
  const std::optional<int> target =
      listPageTarget(n, current, forward, rowExtent, offset, viewport);
  if (!target) return std::nullopt;
  return skipPastNegativeOf(rows, *target, forward, scoring.enabled && scoring.skipNegative);
}

// Go to newest: the order it looks in (arrival for the arrival sort, else date).
MessageOrder newestOrder(MessageSortMode mode);
// Go to newest leaves out scores of -100 or less while scoring is on, and blocked senders.
bool skippedAsNewest(const MessageSummary& m, bool scoringOn,
                     const std::function<bool(const MessageSummary&)>& isBlocked);
// How many of the newest messages are fetched: enough to skip past, or just the one.
int newestFetchLimit(bool scoringOn, bool anyBlocked);
// The greatest message of the order (ties by the id) that is not skipped, or none.
std::optional<MessageSummary> newestAmong(const QList<MessageSummary>& messages, MessageOrder order,
                                          const std::function<bool(const MessageSummary&)>& skip);

// The row of the child's group whose identity is the child's parent identity, or -1.
int parentRowIndex(const QList<ReaderRow>& rows, const MessageSummary& child);
// What the store is asked for when the parent is not listed: the REPLY key, else the last
// reference; none when the child names no parent.
std::optional<QString> parentQueryKey(const MessageSummary& child);
// The first of the store's answers that is the child's parent, or none.
std::optional<MessageSummary> parentAmong(const QList<MessageSummary>& results,
                                          const MessageSummary& child);

// The row after it is deeper.
bool rowHasChildren(const QList<ReaderRow>& rows, qint64 id);
// Every row followed by a deeper one.
QSet<qint64> foldableRows(const QList<ReaderRow>& rows);

// What a fold key does to the selected row.
struct FoldKeyStep {
  enum class Kind { nothing, fold, unfold, select };
  Kind kind = Kind::nothing;
  // fold, unfold: the row's id; select: the index among the visible rows.
  qint64 id = 0;
  int index = -1;
  bool operator==(const FoldKeyStep&) const = default;
};
// Expand unfolds a folded row or steps into an open one; collapse folds an open row or steps to
// the parent. `full` are the rows before folding.
FoldKeyStep foldKeyStep(const QList<ReaderRow>& visible, const QList<ReaderRow>& full,
                        std::optional<qint64> selectedId, const QSet<qint64>& folded, bool expand);
// foldKeyStep over any list of rows (key rows among them).
template <typename Rows>
FoldKeyStep foldKeyStepOf(const Rows& visible, const Rows& full, std::optional<qint64> selectedId,
                          const QSet<qint64>& folded, bool expand) {
  using K = FoldKeyStep::Kind;
  if (rowCountOf(visible) == 0 || rowCountOf(full) == 0 || !selectedId) return {};
  const int index = int(rowIndexOfId(visible, *selectedId));
  if (index < 0) return {};
  const bool children = rowHasChildrenOf(full, *selectedId);
  const bool isFolded = children && folded.contains(*selectedId);
  if (expand) {
    if (isFolded) return {K::unfold, *selectedId, -1};
    if (children && index + 1 < rowCountOf(visible))
      return {K::select, rowIdAt(visible, index + 1), index + 1};
    return {};
  }
  if (children && !isFolded) return {K::fold, *selectedId, -1};
  const int depth = rowDepthAt(visible, index);
  for (int i = index - 1; i >= 0; --i)
    if (rowDepthAt(visible, i) < depth) return {K::select, rowIdAt(visible, i), i};
  return {};
}

}  // namespace lw
