// The reader's selected message across rebuilds of its list, and the rows marked for a bulk
// action. Plain objects owned by the reader pane: no listeners, no I/O.
//
// ReaderSelection
//   State: selectedId, pinnedId (+ retargeted), ghost, lastMarkedId, and what the last resolve
//   saw (lastShowRead, visibleRows, matchedRows, unreadNegatives).
//   Moves: select (the user picked a row; drops a pin on another id), summon (list navigation:
//   pin, not retargeted, no ghost), retarget (sent by reference: pin, retargeted, ghost kept),
//   clearForDelete (selection and ghost cleared), resolve (every build of the list).
//   Invariants:
//     I1. After resolve with visible rows, selectedId is the id of rows[index] unless the
//         resolution is pending.
//     I2. A ghost is only ever put back for the selected message.
//     I3. A change of show-read drops ghost and pin before anything else looks at them.
//
// ListMultiSelection
//   State: ids (insertion-ordered), anchor, lead. Empty ids: no multi-selection.
//   Moves: toggle (Ctrl-click), extendTo (Shift-click), selectAll, retain (after the list
//   changed), clear.
//   Invariants:
//     I1. ids never holds exactly one id: an operation that would leave one clears instead.
#pragma once

#include <QList>
#include <QSet>
#include <functional>
#include <optional>

#include "backend/reader/key_rows.h"
#include "backend/reader/reader_rows.h"
#include "backend/reader/reader_rows_generic.h"
#include "core/model/records.h"

namespace lw {

// What the summary provider holds for a message: still loading, and the summary when known.
struct SummaryLookup {
  bool loading = false;
  std::optional<MessageSummary> summary;
};

// What one build of the list hands to resolve.
struct ReaderListInput {
  // Chooses the entry row when nothing usable is selected: (messages of the matched rows, the
  // matched rows) -> id.
  std::function<std::optional<qint64>(const QList<MessageSummary>&, const QList<ReaderRow>&)>
      anchor;
  // The quick filter, or none.
  MessageMatcher matcher;
  // Folded thread roots.
  QSet<qint64> folded;
  // The group's list as the provider gives it (for a window: the window's messages).
  QList<MessageSummary> messages;
  // The rows of a thread window, already arranged (MessageListWindow.rows): used instead of
  // threading `messages`, which a window cannot do for rows whose parents lie outside it. A
  // ghost goes back after the row that stood before it in the last build; a pinned message
  // goes to the end.
  std::optional<QList<ReaderRow>> arrangedRows;
  std::optional<Group> group;
  // Blocked senders, or none (nobody is blocked).
  std::function<bool(const MessageSummary&)> isBlocked;
  // Names the senders isBlocked blocks: two inputs with the same revision other than 0 block
  // the same senders (the pane counts up whenever its blocked list changes). 0: unknown.
  quint64 blockedRevision = 0;
  // The current summary of a message (the summary provider).
  std::function<SummaryLookup(qint64)> lookup;
  bool scoringOn = true;
  bool showRead = true;
  MessageSortChoice sort;
};

struct ReaderResolution {
  QList<ReaderRow> rows;
  // Of the selected row in rows (0 for an empty list).
  int index = 0;
  std::optional<RowProjection> projection;
  // The previously selected message is in rows (listed, held as a ghost or inserted as a pin).
  bool selectionKept = false;
  // The selected message is pinned and its summary still loading: the selection was left alone.
  bool pending = false;
  // The rows are those of the last resolution but for the rows at these indices, whose messages
  // were read again with other flags (a read mark, a star, a score): a list need only redraw
  // them (none at all after a step over the same list). None when the rows may differ
  // otherwise.
  std::optional<QList<int>> changedRows;
};

// What one build of a list held as key rows hands to resolveKeys. The store has already left out
// what the list hides (scores of -100 or less while scoring is on) and threaded the rows for the
// thread sorts.
struct KeyedListInput {
  // Chooses the entry row when nothing usable is selected: (the rows, the indices of the matched
  // rows, none: every row) -> id.
  std::function<std::optional<qint64>(const KeyRows&, const std::optional<QList<qint32>>&)> anchor;
  KeyRows keys;
  // The unread messages the store left out for their score.
  QList<qint64> hiddenUnread;
  // As GroupRowKeys::changedIds: the rows are the previous value's but for the flags of these.
  std::optional<QList<qint64>> changedIds;
  // As GroupRowKeys::keepsTurnedRead: an unread-only list holds the rows that turned read while
  // it was watched. Of those, only the selected one is listed (the ghost); the replies under the
  // others move up by one level for each left out above them.
  bool keepsTurnedRead = false;
  // The quick filter as the ids it matches, or none.
  std::optional<QSet<qint64>> filterIds;
  QSet<qint64> folded;
  std::optional<Group> group;
  std::function<SummaryLookup(qint64)> lookup;
  bool scoringOn = true;
  bool showRead = true;
  MessageSortChoice sort;
};

struct KeyedResolution {
  // The rows to show (the key rows themselves, shared, when every row is shown).
  KeyRows rows;
  int index = 0;
  // The projection behind rows, by index into the input's key rows; none without rows.
  std::optional<RowIndexProjection> projection;
  bool selectionKept = false;
  bool pending = false;
  // As ReaderResolution::changedRows.
  std::optional<QList<int>> changedRows;
};

class ReaderSelection {
 public:
  // Messages with a score at or below this are hidden while scoring is on.
  static constexpr qint64 hideScore = -100;

  std::optional<qint64> selectedId;
  std::optional<qint64> pinnedId;
  bool retargeted = false;
  std::optional<ReaderRow> ghost;
  // The message the reader itself last marked read.
  std::optional<qint64> lastMarkedId;
  std::optional<bool> lastShowRead;
  std::optional<QList<ReaderRow>> visibleRows;
  std::optional<QList<ReaderRow>> matchedRows;
  // Unread messages with a negative score seen by the last resolve (scoring on only).
  QList<qint64> unreadNegatives;

  void select(qint64 id);
  void summon(qint64 id);
  void retarget(qint64 id);
  void clearForDelete();
  ReaderResolution resolve(const ReaderListInput& input);
  // resolve for a list held as key rows: the same steps over ids, depths and flags. The message a
  // list keeps showing after it dropped out of it (a ghost, a pin) is the store's to keep listed;
  // until it does, such a message is not listed here, and a pin whose summary is loading leaves
  // the resolution pending. visibleRows and matchedRows are not kept by it: keyedRows() and
  // keyedProjection() are.
  KeyedResolution resolveKeys(const KeyedListInput& input);
  // The key rows and the projection of the last resolveKeys (none before one).
  const std::optional<KeyRows>& keyedRows() const { return _keyedRows; }
  const std::optional<RowIndexProjection>& keyedProjection() const { return _keyedProjection; }

 private:
  // Step 4 of both resolves: a change of show-read drops the ghost and the pin; whether it did.
  bool takeShowRead(bool showRead);
  // The rows the last resolve made of its messages (steps 1 to 3), and the projection of those
  // rows. A resolve over the very same list (the one shared list the pane hands again when only
  // the selection moved: a step, a tap) with the same sort, scoring and blocked senders (none,
  // or the same revision) and no window takes them again: a step then costs a search for the
  // selected row, not a copy of every summary. The projection is taken again only when it cannot depend on the selection
  // (no quick filter, nothing folded).
  struct Built {
    QList<MessageSummary> messages;
    MessageSortChoice sort;
    bool scoringOn = true;
    // 0 without a predicate.
    quint64 blockedRevision = 0;
    QList<ReaderRow> rows;
    std::optional<RowProjection> projection;
    // Where each of `messages` stands in `rows` (-1 when hidden), made the first time a list
    // differing from it only in flags is taken in, and kept by the builds patched that way.
    QList<qint32> rowOf;
    // What the projection was made for beside the rows: the folded roots and, with some, the
    // selected message (a folded thread holding it stays open). With folds, where each row
    // stands in the projection's rows (-1 when folded away), made when first needed.
    QSet<qint64> projectedFolds;
    std::optional<qint64> projectedSelection;
    QList<qint32> visibleOf;
  };
  std::optional<Built> _built;
  // The last resolution returned the rows of `_built`'s projection unchanged (no ghost or pin
  // inserted, no quick filter).
  bool _returnedBuilt = false;
  // Where the selected row stood in the last resolution's rows: looked at first.
  qsizetype _lastIndex = -1;
  // What the last resolveKeys saw and made, and where the selected row stood in its key rows.
  std::optional<KeyRows> _keyedRows;
  // The rows of `_keyedRows` that are unread with a negative score, in order (while scoring is
  // on): unreadNegatives' listed part.
  std::optional<QList<int>> _negativeRows;
  std::optional<RowIndexProjection> _keyedProjection;
  qsizetype _lastKeyIndex = -1;
  // What that projection was made for beside the rows (the folded roots, the selected message),
  // and, when it folds rows away without a quick filter, the rows it showed.
  QSet<qint64> _projectedFolds;
  std::optional<qint64> _projectedFor;
  std::optional<KeyRows> _keyedShown;
  // The key rows the last resolveKeys left the turned-read rows out of, the ghost it kept, and
  // the rows it kept: a change of flags alone that leaves out the same rows patches these.
  struct TurnedReadLeft {
    KeyRows keys;
    std::optional<qint64> ghost;
    KeyRows kept;
  };
  std::optional<TurnedReadLeft> _turnedLeft;
};

class ListMultiSelection {
 public:
  bool active() const { return !_ids.isEmpty(); }
  int count() const { return int(_ids.size()); }
  const QList<qint64>& ids() const { return _ids; }
  bool contains(qint64 id) const { return _marked.contains(id); }
  const std::optional<qint64>& anchor() const { return _anchor; }
  const std::optional<qint64>& lead() const { return _lead; }

  void clear();
  // Each returns the new current message; rowIds are the list's ids in row order.
  std::optional<qint64> toggle(qint64 id, std::optional<qint64> current,
                               const QList<qint64>& rowIds);
  qint64 extendTo(qint64 id, std::optional<qint64> current, const QList<qint64>& rowIds);
  std::optional<qint64> selectAll(const QList<qint64>& rowIds, std::optional<qint64> current);
  std::optional<qint64> retain(const QList<qint64>& rowIds, std::optional<qint64> current);

 private:
  // The marked row nearest to `id` in rowIds, or where it stood in the rows seen last when it
  // left the list (after before before at each distance); else the first marked row of rowIds.
  qint64 nearestMarked(qint64 id, const QList<qint64>& rowIds,
                       const QList<qint64>& previousRows) const;
  void setIds(QList<qint64> ids);
  void assertInvariants() const;

  QList<qint64> _ids;
  QSet<qint64> _marked;
  std::optional<qint64> _anchor;
  std::optional<qint64> _lead;
  // The rows of the last call that was given them.
  QList<qint64> _lastRowIds;
};

}  // namespace lw
