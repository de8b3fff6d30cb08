// The reader pane's state and the rules that change it, apart from its widgets: the selected
// message and the rows marked for a bulk action, the folded threads, when the open message is
// marked read, the step after each frame, opening and closing the content in the list-only
// layout, modifier clicks, select all, extending, the fold keys, navigation to rows and pager
// swipes. The pane hands in what it does to the world (marking in the store, read confirmation,
// the reading position, the pager, the list scroll) as hooks and calls these operations from its
// events; every call runs on the user-interface thread.
//
// Invariants:
//   I1. The multi-selection exists only with the desktop chrome.
//   I2. Messages are marked read only while the content is visible (contentVisible()), except
//       for a swipe of the pager, which shows the page it lands on.
//   I3. A selection the list places by itself (entry anchor, first row) or that follows a
//       multi-selection is never remembered as the reading position.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "backend/reader/article_gates.h"
#include "backend/reader/reader_layout.h"
#include "backend/reader/reader_positions.h"
#include "backend/reader/reader_selection.h"
#include "backend/reader/reader_types.h"
#include "backend/settings/settings_enums.h"

namespace lw {

// What the status is computed from beside the pane's own state.
struct ReaderStatusInputs {
  ArticleGates gates;
  // The summary provider's value for the selected id (none while loading).
  std::optional<MessageSummary> selectedSummary;
  bool canRetoss = false;
  MessageSortChoice sort;
  // The last resolution had rows; the projection's counts while a quick filter is active.
  bool hasRows = false;
  bool filtering = false;
  int filterMatches = 0;
  int filterTotal = 0;
};

struct ReaderPaneHooks {
  // MessageRepository.markRead of the one id, not awaited.
  std::function<void(qint64 id)> markReadInStore;
  // Read confirmation, for every message the pane marks (read before or not).
  std::function<void(const MessageSummary&)> confirmRead;
  // PrefsStore.setLastReadMessage(group, id, position, top).
  std::function<void(qint64 id, std::optional<qint64> position, std::optional<qint64> top)>
      rememberPosition;
  // Moves the pager to a page without animation (only called while it is on screen).
  std::function<void(int index)> jumpPager;
  // Makes the pager again at a page (it was off screen).
  std::function<void(int index)> recreatePager;
  // Asks for one more rebuild after the frame.
  std::function<void()> rebuild;
  // Scrolls the list to a row; false while it cannot compute the scroll.
  std::function<bool(int index, int count, ListReveal reveal)> scrollListTo;
  // The page the pager shows, taken to the nearest whole page; none without a pager.
  std::function<std::optional<int>()> pagerPage;
  // The snack bar of "No more messages with positive score".
  std::function<void()> showNoPositiveScore;
  // The scoring settings now.
  std::function<ScoringPrefs()> scoring;
  // A list held as key rows: the summary of a listed message when the pane holds it (the rows
  // on screen and around them), else none.
  std::function<std::optional<MessageSummary>(qint64 id)> summaryOf;
};

class ReaderPaneState {
 public:
  ReaderPaneState(ReaderChrome chrome, MessagesLayout layout, std::optional<qint64> openMessageId,
                  ReaderPaneHooks hooks);

  ReaderSelection selection;
  ListMultiSelection multi;
  QSet<qint64> folded;

  ReaderChrome chrome() const { return _chrome; }
  MessagesLayout layout() const { return _layout; }
  bool contentOpen() const { return _contentOpen; }
  bool entryPending() const { return _entryPending; }
  std::optional<qint64> entryId() const { return _entryId; }
  std::optional<qint64> revealedId() const { return _revealedId; }
  std::optional<qint64> newestIdSeen() const { return _newestIdSeen; }
  bool markPending() const { return _markPending; }
  bool covered() const { return _covered; }
  const QString& quickFilter() const { return _quickFilter; }

  // False while the pane is hidden, while rows are multi-selected, and in the list-only layout
  // while the content is closed.
  bool contentVisible() const;
  // The content pager is shown (not the multi-selection summary, and not the list alone).
  bool pagerOnScreen() const;
  // The list is shown (not the content alone).
  bool listOnScreen() const;
  void setPaneVisible(bool visible) { _paneVisible = visible; }

  // The visible rows of the last resolution (empty without, and for a list held as key rows).
  const QList<ReaderRow>& visibleRows() const;
  // The last resolution was of key rows: its visible rows, and its rows before folding.
  bool keyed() const { return _keyed; }
  const KeyRows& shownKeys() const { return _shownKeys; }
  const KeyRows& matchedKeys() const { return _matchedKeys; }
  // The visible rows of the last resolution, either kind: their count, the id of one, and the
  // row of an id (-1).
  int shownCount() const;
  qint64 shownIdAt(int index) const;
  int shownIndexOf(qint64 id) const;
  QList<qint64> rowOrder() const;
  // Without a multi-selection the selected row's summary, else the marked rows' in row order
  // (of a list held as key rows, those the pane holds).
  QList<MessageSummary> selectedSummaries() const;
  // Without a multi-selection the selected id, else the marked rows' in row order, each with
  // whether it is read.
  QList<std::pair<qint64, bool>> selectedReadStates() const;
  std::pair<int, std::optional<qint64>> liveSelection() const;
  ReaderPaneStatus status(const ReaderStatusInputs& in) const;

  // ---- Inputs --------------------------------------------------------------------------------
  // A changed layout closes the content.
  void setLayout(MessagesLayout layout);
  // A change of the trimmed text ends the multi-selection and scrolls to the selection again.
  void setQuickFilter(const QString& text);
  // A new message to open (or the same one with a new serial) is selected again.
  void reopen(qint64 id);
  // Another screen covers the pane, or left it again.
  void setCovered(bool covered);
  // A change of the text size or of the list's shape scrolls to the selection again.
  void forgetReveal() { _revealedId.reset(); }

  // ---- The data step ---------------------------------------------------------------------------
  // Resolves the selection against a new list: raises the newest id seen, keeps the marked ids
  // that are still listed; returns the resolution. An empty list ends the multi-selection.
  ReaderResolution resolve(const ReaderListInput& input);
  // resolve for a list held as key rows.
  KeyedResolution resolveKeys(const KeyedListInput& input);
  // The step after a frame that built a non-empty list.
  void afterFrame(const ReaderResolution& resolution, const MessageSortChoice& sort);
  // What the step after a frame needs of its resolution, for a list held either way: the row
  // count, the selected row, and the selected message's summary (none while a list held as key
  // rows has not read it yet: its read mark then waits for a later frame).
  struct FrameFacts {
    bool pending = false;
    int rowCount = 0;
    int index = 0;
    bool selectionKept = false;
    const MessageSummary* selected = nullptr;
  };
  void afterFrame(const FrameFacts& frame, const MessageSortChoice& sort);

  // ---- Selection -----------------------------------------------------------------------------
  void onRowTap(int index, const QList<ReaderRow>& rows, bool openContent = false);
  void exitMulti(int index);
  void markRead(const MessageSummary& summary);
  // A bulk mark covered the cursor: it counts as the message the reader last marked.
  void noteMarkRequest(qint64 id) {
    selection.lastMarkedId = id;
    _lastMarkRequestId = id;
    _keptUnread.reset();
  }
  // The user marked the message unread: though shown, it no longer counts as read (at once, not
  // only once the store says so) until it is marked read again.
  void noteMarkedUnread(qint64 id) { _keptUnread = id; }
  // The modifiers held at a pointer-down on the list.
  void rowPointerDown(bool shift, bool toggle) {
    _shiftDown = shift;
    _toggleDown = toggle;
  }
  void onRowClick(int index, const QList<ReaderRow>& rows, bool openContent = false);
  // onRowTap and onRowClick on the visible rows of the last resolution, either kind.
  void tapRow(int index, bool openContent = false);
  void clickRow(int index, bool openContent = false);
  void openSelected();
  void closeContent();

  void selectAllRows();
  void extendSelection(int delta);
  void clearMultiSelection();
  void toggleFold(qint64 id);
  void foldKey(bool expand);
  void foldAll(bool fold);

  // ---- Navigation ----------------------------------------------------------------------------
  // A move to a row of the visible or the matched rows.
  void navigateToRow(const ReaderRow& row);
  // The same for a row of a list held as key rows.
  void navigateToId(qint64 id);
  // A page key in the list: the row extent is (maxExtent + viewport) / rows.
  void pageList(bool forward, double maxExtent, double viewport, double offset);
  // The user swiped the pager.
  void onPageChanged(int index, const QList<ReaderRow>& rows);
  // The pane moves the pager itself.
  void jumpPagerTo(int index);
  // A message found outside the visible rows (go to newest, go to parent) becomes the selection.
  void selectOutside(const MessageSummary& message, bool retarget);

 private:
  void rememberPosition(qint64 id, const MessageSummary* summary);
  // A tap on the visible row `index` carrying `id` (and `summary` when known).
  void tapped(int index, qint64 id, const MessageSummary* summary, bool openContent);
  // A click with the modifiers held: `ids` gives the visible rows' ids, `tap` taps a row.
  void clicked(int index, qint64 id, const std::function<QList<qint64>()>& ids,
               const std::function<void(int, bool)>& tap, bool openContent);
  void navigatedTo(qint64 id, const MessageSummary* summary);
  // Marks a shown message read; without its summary the mark waits for a frame that has it.
  void markShown(const MessageSummary* summary);
  void multiMoved(std::optional<qint64> id, bool wasActive);
  // After a new list: the marked rows still listed stay marked (the cursor moves to one of them).
  void retainMarked(int index);
  void projectionChanged();
  const QList<ReaderRow>& fullRows() const;
  int visibleIndexOf(qint64 id) const;

  ReaderChrome _chrome;
  MessagesLayout _layout;
  ReaderPaneHooks _hooks;
  bool _contentOpen = false;
  bool _paneVisible = true;
  bool _jumpingPager = false;
  std::optional<qint64> _revealedId;
  bool _shiftDown = false;
  bool _toggleDown = false;
  bool _entryPending;
  std::optional<qint64> _entryId;
  std::optional<qint64> _lastMarkRequestId;
  std::optional<qint64> _keptUnread;
  bool _wasContentVisible = false;
  bool _markPending = false;
  std::optional<qint64> _newestIdSeen;
  // The key rows last looked through for the newest id (kept, so that the same rows are known).
  QList<ThreadRow<qint64>> _newestSeenIn;
  bool _covered = false;
  QString _quickFilter;
  bool _keyed = false;
  KeyRows _shownKeys;
  // The selected row's place among them when they were resolved: where a lookup starts.
  int _shownIndex = -1;
  KeyRows _matchedKeys;
};

}  // namespace lw
