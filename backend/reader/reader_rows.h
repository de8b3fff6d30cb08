// The rows of the reader's message list and the pure functions over them: the projection through
// the quick filter and the folded threads, the fold state of each thread, the place of a message
// in a sorted flat list, paging by a screenful and the targets of the navigation actions. Nothing
// here touches storage or the screen.
//
// A row is unread when its message is not read. The descendants of a row are the rows that
// follow it deeper than it, up to the first following row that is not. A current index of -1
// means that no row is current; the navigation functions expect at least one row.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <optional>

#include "backend/settings/setting_notifiers.h"
#include "backend/settings/settings_enums.h"
#include "core/model/message_types.h"
#include "core/search/threading.h"

namespace lw {

using ReaderRow = ThreadRow<MessageSummary>;
// The sort of a group's list: the mode and whether it runs newest (or last) first.
using MessageSortChoice = DefaultMessageSort;
using MessageMatcher = std::function<bool(const MessageSummary&)>;

struct FoldInfo {
  // The thread below the row is collapsed.
  bool folded = false;
  // Rows hidden below it, and how many of those are unread (both 0 when not folded).
  int hiddenCount = 0;
  int hiddenUnread = 0;
  bool operator==(const FoldInfo&) const = default;
};

// One build of the list's rows.
struct RowProjection {
  // A quick-filter matcher was given.
  bool filtering = false;
  // The visible rows, after the quick filter and folding.
  QList<ReaderRow> rows;
  // The rows the quick filter let through (matches and their ancestors), before folding; the
  // input without a matcher.
  QList<ReaderRow> matched;
  // Rows the matcher accepted (the selected row and kept ancestors do not count); the input
  // length without a matcher.
  int matchCount = 0;
  int totalCount = 0;
  // One entry per row of `matched` that has descendants.
  QHash<qint64, FoldInfo> folds;
};

// The quick filter as the store answers it for a group (DriftMessageRepository::quickFilterIds):
// a message matches when its id is in the set. The set stands for the texts as stored; the ids
// of messages stored after it was read never match.
MessageMatcher quickFilterMatcher(QSet<qint64> ids);

// Quick filter (a row stays when it matches or is the selected one, and takes its ancestors
// with it), then folding (a folded thread holding the selected row stays open). Linear.
RowProjection projectRows(const QList<ReaderRow>& rows, std::optional<qint64> selectedId,
                          const QSet<qint64>& folded, const MessageMatcher& matcher = {});
// The fold state of every row with descendants, the forced-open ids never counting as folded.
QHash<qint64, FoldInfo> foldInfoOf(const QList<ReaderRow>& rows, const QSet<qint64>& folded,
                                   const QSet<qint64>& forcedOpen = {});
// The index of the first row whose message sorts after `message` under the list order of the
// sort (ties by id), or the row count.
qsizetype orderedIndex(const QList<ReaderRow>& rows, const MessageSummary& message,
                       const MessageSortChoice& sort);
// The written date as UTC when valid, else the arrival; milliseconds since 1970 (rounded down).
qint64 chronoMillis(const MessageSummary& message);
// A row carrying `messageId` lies in the subtree of the row carrying `rootId`.
bool isUnderRow(const QList<ReaderRow>& rows, qint64 rootId, qint64 messageId);
// The row a page key moves to (by one screenful less one row), or none.
std::optional<int> listPageTarget(int rowCount, int current, bool forward, double rowExtent,
                                  double scrollOffset, double viewportExtent);
// The first unread row of the threads after the current one (wrapping, the current thread
// last), or none.
std::optional<int> nextUnreadThread(const QList<ReaderRow>& rows, int current);
// The root of the current thread, or from a root the previous thread's root, or none.
std::optional<int> prevThread(const QList<ReaderRow>& rows, int current);
std::optional<int> volumeNavTarget(VolumeNavAction action, const QList<ReaderRow>& rows,
                                   int current);
// The direction the navigator steps past rows with a negative score.
bool volumeNavForward(VolumeNavAction action);
// The action looks for unread rows (and runs over the matched rows, folded threads included).
bool volumeNavSeeksUnread(VolumeNavAction action);

}  // namespace lw
