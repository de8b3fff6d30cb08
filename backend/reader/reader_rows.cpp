/*
 * Binds the shared row algorithms of reader_rows_generic.h to lists that carry whole message
 * summaries, and adds the few rules that need a summary or screen measurements. Projection runs on
 * row indices first and turns them into rows afterwards. The functions keep no state between
 * calls, so fold sets, selection and current row come in with each call.
 */
#include "backend/reader/reader_rows.h"

#include <cmath>

#include "backend/reader/reader_rows_generic.h"
#include "core/search/message_paging.h"

namespace lw {

QHash<qint64, FoldInfo> foldInfoOf(const QList<ReaderRow>& rows, const QSet<qint64>& folded,
                                   const QSet<qint64>& forcedOpen) {
  return foldInfoOfRows(rows, folded, forcedOpen);
}

MessageMatcher quickFilterMatcher(QSet<qint64> ids) {
  return
      [ids = std::move(ids)](const MessageSummary& message) { return ids.contains(message.id()); };
}

RowProjection projectRows(const QList<ReaderRow>& rows, std::optional<qint64> selectedId,
                          const QSet<qint64>& folded, const MessageMatcher& matcher) {
  std::function<bool(qsizetype)> accept;
  if (matcher) accept = [&](qsizetype i) { return matcher(rows[i].item); };
  RowIndexProjection ip = projectRowIndices(rows, selectedId, folded, accept);
  const auto pick = [&rows](const QList<qint32>& indices) {
    QList<ReaderRow> out;
    out.reserve(indices.size());
    for (qint32 i : indices) out.append(rows[i]);
    return out;
  };
  RowProjection p;
  p.filtering = ip.filtering;
  // Without an index list the QList is assigned whole and shares its data with the input.
  // ReaderSelection::resolve compares constData() to recognise such unchanged rows, so a deep copy
  // here would defeat its reuse.
  p.matched = ip.matched ? pick(*ip.matched) : rows;
  p.rows = ip.visible ? pick(*ip.visible) : p.matched;
  p.matchCount = ip.matchCount;
  p.totalCount = ip.totalCount;
  p.folds = std::move(ip.folds);
  return p;
}

qsizetype orderedIndex(const QList<ReaderRow>& rows, const MessageSummary& message,
                       const MessageSortChoice& sort) {
  const MessageCompare compare =
      messageComparator(messageSortModeOrder(sort.mode), sort.descending);
  // The rows must already be in this order; a message comparing equal goes after its equals.
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (compare(rows[i].item, message) > 0) return i;
  return rows.size();
}

qint64 chronoMillis(const MessageSummary& message) {
  if (message.writtenAt() && message.writtenAt()->isCalendarValid()) {
    const QDateTime utc = message.writtenAt()->asUtc();
    if (utc.isValid()) return utc.toMSecsSinceEpoch();
  }
  return message.arrivedAt().toMSecsSinceEpoch();
}

// The root row itself does not count, and only the first row carrying rootId is examined.
bool isUnderRow(const QList<ReaderRow>& rows, qint64 rootId, qint64 messageId) {
  return isUnderRowOf(rows, rootId, messageId);
}

std::optional<int> listPageTarget(int rowCount, int current, bool forward, double rowExtent,
                                  double scrollOffset, double viewportExtent) {
  // The negated comparisons also turn away NaN.
  if (rowCount <= 0 || !(rowExtent > 0) || !(viewportExtent > 0)) return std::nullopt;
  // With a viewport of 600 and rows of 60 the step is 10 - 1 = 9. The small epsilon keeps a
  // quotient such as 9.9999999 from losing a row.
  const int step = std::max(1, int(std::floor(viewportExtent / rowExtent + 1e-6)) - 1);
  int target;
  if (forward) {
    const int bottom = int(std::floor((scrollOffset + viewportExtent) / rowExtent + 1e-6)) - 1;
    // At offset 0 in that example, row 3 moves to 9, the last fully visible row, and row 9 moves
    // on to 18.
    target = current < bottom ? bottom : current + step;
  } else {
    const int top = int(std::ceil(scrollOffset / rowExtent - 1e-6));
    target = (current < 0 || top < current) ? top : current - step;
  }
  target = std::clamp(target, 0, rowCount - 1);
  if (target == current) return std::nullopt;
  return target;
}

std::optional<int> nextUnreadThread(const QList<ReaderRow>& rows, int current) {
  return nextUnreadThreadOf(rows, current);
}

std::optional<int> prevThread(const QList<ReaderRow>& rows, int current) {
  return prevThreadOf(rows, current);
}

// From row 2 of 5, nextUnread tries 3, 4, 0, 1 and settles for 3 when none is unread.
std::optional<int> volumeNavTarget(VolumeNavAction action, const QList<ReaderRow>& rows,
                                   int current) {
  return volumeNavTargetOf(action, rows, current);
}

bool volumeNavForward(VolumeNavAction action) {
  switch (action) {
    case VolumeNavAction::prevArticle:
    case VolumeNavAction::prevUnread:
    case VolumeNavAction::prevThread:
    // The last rows are approached from the end, so skipping must walk back; going forward would
    // run off the list.
    case VolumeNavAction::lastArticle:
    case VolumeNavAction::lastUnread:
      return false;
    default:
      return true;
  }
}

bool volumeNavSeeksUnread(VolumeNavAction action) {
  switch (action) {
    case VolumeNavAction::nextUnread:
    case VolumeNavAction::prevUnread:
    case VolumeNavAction::nextUnreadThread:
    case VolumeNavAction::firstUnread:
    case VolumeNavAction::lastUnread:
      return true;
    default:
      return false;
  }
}

}  // namespace lw
