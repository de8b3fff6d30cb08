/*
 * Keeps the interaction state of the reader pane (selection, marked rows, folds, open content) and
 * changes it in answer to taps, keys and page turns. Effects go out through hooks, which are
 * tested before use. A frame first calls resolve or resolveKeys, which sets _keyed and so decides
 * whether the shown rows are read from full rows or from keys. afterFrame then brings pager and
 * list in line with the selection and marks the shown message read. Input handlers work on the
 * rows of the last resolution.
 */
#include "backend/reader/reader_pane_state.h"

#include <algorithm>

namespace lw {

namespace {
namespace reader_pane_state_detail {

// A static list, so that visibleRows and fullRows can return a reference even before there are
// rows.
const QList<ReaderRow>& noRows() {
  static const QList<ReaderRow> empty;
  return empty;
}

int indexIn(const QList<ReaderRow>& rows, qint64 id) {
  for (int i = 0; i < rows.size(); ++i)
    if (rows[i].item.id() == id) return i;
  return -1;
}

}  // namespace reader_pane_state_detail
}  // namespace

ReaderPaneState::ReaderPaneState(ReaderChrome chrome, MessagesLayout layout,
                                 std::optional<qint64> openMessageId, ReaderPaneHooks hooks)
    : _chrome(chrome),
      _layout(layout),
      _hooks(std::move(hooks)),
      _entryPending(!openMessageId.has_value()) {
  if (openMessageId) selection.retarget(*openMessageId);
  // Seeded here so that the first afterFrame doesn't take content that was visible from the start
  // for content that has just appeared.
  _wasContentVisible = contentVisible();
}

bool ReaderPaneState::contentVisible() const {
  if (!_paneVisible || multi.active()) return false;
  if (_layout == MessagesLayout::listOnly) return _contentOpen;
  return true;
}

// Unlike contentVisible, this ignores _paneVisible, so the pager is still kept in step while the
// pane itself is hidden.
bool ReaderPaneState::pagerOnScreen() const {
  if (multi.active()) return false;
  return _layout != MessagesLayout::listOnly || _contentOpen;
}

bool ReaderPaneState::listOnScreen() const {
  if (_layout == MessagesLayout::contentOnly) return false;
  // In the list-only layout, open content takes the place of the list.
  return !(_layout == MessagesLayout::listOnly && _contentOpen);
}

const QList<ReaderRow>& ReaderPaneState::visibleRows() const {
  return selection.visibleRows ? *selection.visibleRows : reader_pane_state_detail::noRows();
}

const QList<ReaderRow>& ReaderPaneState::fullRows() const {
  return selection.matchedRows ? *selection.matchedRows : reader_pane_state_detail::noRows();
}

int ReaderPaneState::visibleIndexOf(qint64 id) const {
  return shownIndexOf(id);
}

int ReaderPaneState::shownCount() const {
  return int(_keyed ? _shownKeys.size() : visibleRows().size());
}

// The index isn't checked: callers must keep it from 0 to shownCount() - 1.
qint64 ReaderPaneState::shownIdAt(int index) const {
  return _keyed ? _shownKeys.idAt(index) : visibleRows()[index].item.id();
}

int ReaderPaneState::shownIndexOf(qint64 id) const {
  return _keyed ? int(_shownKeys.indexOf(id, _shownIndex))
                : reader_pane_state_detail::indexIn(visibleRows(), id);
}

QList<qint64> ReaderPaneState::rowOrder() const {
  QList<qint64> ids;
  const int n = shownCount();
  ids.reserve(n);
  for (int i = 0; i < n; ++i) ids.append(shownIdAt(i));
  return ids;
}

// With keys, the summaries come from the hook, and an id it has no summary for is left out, so the
// result can be shorter than the selection. With full rows, the result follows the row order and
// holds shown rows only.
QList<MessageSummary> ReaderPaneState::selectedSummaries() const {
  QList<MessageSummary> out;
  if (_keyed) {
    const QList<qint64> ids = multi.active()         ? multi.ids()
                              : selection.selectedId ? QList<qint64>{*selection.selectedId}
                                                     : QList<qint64>{};
    for (const qint64 id : ids)
      if (std::optional<MessageSummary> s = _hooks.summaryOf ? _hooks.summaryOf(id) : std::nullopt)
        out.append(*s);
    return out;
  }
  for (const ReaderRow& r : visibleRows()) {
    const qint64 id = r.item.id();
    if (multi.active() ? multi.contains(id) : selection.selectedId == id) out.append(r.item);
  }
  return out;
}

QList<std::pair<qint64, bool>> ReaderPaneState::selectedReadStates() const {
  QList<std::pair<qint64, bool>> out;
  if (!_keyed) {
    for (const MessageSummary& m : selectedSummaries()) out.append({m.id(), m.state().isRead()});
    return out;
  }
  // The read state is taken from the keys themselves, so messages without a loaded summary are
  // counted too, which selectedSummaries can't do.
  for (qsizetype i = 0; i < _shownKeys.size(); ++i) {
    const qint64 id = _shownKeys.idAt(i);
    if (multi.active() ? multi.contains(id) : selection.selectedId == id)
      out.append({id, !_shownKeys.unreadAt(i)});
  }
  return out;
}

std::pair<int, std::optional<qint64>> ReaderPaneState::liveSelection() const {
  const int count = multi.active() ? multi.count() : (selection.selectedId ? 1 : 0);
  return {count, selection.selectedId};
}

ReaderPaneStatus ReaderPaneState::status(const ReaderStatusInputs& in) const {
  ReaderPaneStatus s;
  s.selectedId = selection.selectedId;
  s.selectedCount = liveSelection().first;
  s.hasRows = in.hasRows;
  s.contentVisible = contentVisible();
  if (multi.active()) {
    const QList<std::pair<qint64, bool>> selected = selectedReadStates();
    // True for an empty list as well, that is, when none of the marked rows is shown.
    s.allRead = std::all_of(selected.begin(), selected.end(),
                            [](const std::pair<qint64, bool>& m) { return m.second; });
  } else {
    // A shown message counts as read (showing it marks it), unless the user marked it unread.
    const bool keptUnread = selection.selectedId && _keptUnread == selection.selectedId;
    s.allRead = !keptUnread &&
                ((in.selectedSummary && in.selectedSummary->state().isRead()) || s.contentVisible);
  }
  s.canReply = in.gates.canReplyAuthor;
  s.canReplyToRecipient = in.gates.canReplyRecipient;
  s.canReplyToOriginalSender = in.gates.canReplyOriginalSender;
  s.canForward = in.gates.canForward && selection.selectedId.has_value();
  s.canPost = in.gates.canPost;
  s.canBlockSender = in.gates.canBlockSender;
  s.canReport = in.gates.canReport;
  s.canCreateScoreRule = in.gates.canCreateScoreRule;
  s.canAreafix = in.gates.canAreafix;
  s.canRetossBadMail = in.canRetoss;
  s.threaded =
      in.sort.mode == MessageSortMode::thread || in.sort.mode == MessageSortMode::threadActivity;
  s.filterMatches = in.filtering ? in.filterMatches : 0;
  s.filterTotal = in.filtering ? in.filterTotal : 0;
  return s;
}

// Content opened over the list doesn't survive a change of layout. No rebuild is asked for here;
// that is left to the caller.
void ReaderPaneState::setLayout(MessagesLayout layout) {
  if (layout == _layout) return;
  _layout = layout;
  _contentOpen = false;
}

void ReaderPaneState::setQuickFilter(const QString& text) {
  const QString trimmed = text.trimmed();
  // The trimmed texts are compared, so a space typed after "abc" keeps the marked rows. As in
  // setLayout, no rebuild is requested.
  if (trimmed == _quickFilter) return;
  _quickFilter = trimmed;
  projectionChanged();
}

void ReaderPaneState::reopen(qint64 id) {
  // An explicit target ends the entry phase, so its row is revealed with the minimal scroll and
  // not with the entry reveal.
  _entryPending = false;
  multi.clear();
  selection.retarget(id);
  _contentOpen = false;
  if (_hooks.rebuild) _hooks.rebuild();
}

void ReaderPaneState::setCovered(bool covered) {
  const bool was = _covered;
  _covered = covered;
  // A mark held back while the pane was covered is made by afterFrame, so uncovering asks for a
  // new frame.
  if (was && !covered && _markPending && _hooks.rebuild) _hooks.rebuild();
}

ReaderResolution ReaderPaneState::resolve(const ReaderListInput& input) {
  for (const MessageSummary& m : input.messages)
    if (!_newestIdSeen || m.id() > *_newestIdSeen) _newestIdSeen = m.id();
  // Leaves keyed mode and drops the old keys first, so the row helpers that retainMarked uses read
  // the rows resolved below.
  _keyed = false;
  _shownKeys = {};
  _matchedKeys = {};
  ReaderResolution res = selection.resolve(input);
  if (res.rows.isEmpty()) {
    multi.clear();
    return res;
  }
  retainMarked(res.index);
  return res;
}

KeyedResolution ReaderPaneState::resolveKeys(const KeyedListInput& input) {
  // The same rows again (a change of flags, a step) hold no newer id.
  if (input.keys.rows.constData() != _newestSeenIn.constData() ||
      input.keys.size() != _newestSeenIn.size()) {
    for (qsizetype i = 0; i < input.keys.size(); ++i)
      if (!_newestIdSeen || input.keys.idAt(i) > *_newestIdSeen) _newestIdSeen = input.keys.idAt(i);
    _newestSeenIn = input.keys.rows;
  }
  _keyed = true;
  _shownKeys = {};
  _matchedKeys = {};
  KeyedResolution res = selection.resolveKeys(input);
  _shownKeys = res.rows;
  _shownIndex = res.index;
  // The rows the selection resolved (those the list keeps showing left out).
  const KeyRows& keys = selection.keyedRows() ? *selection.keyedRows() : input.keys;
  // A projection without a matched list stands for all keys. With no projection at all,
  // _matchedKeys stays empty, and toggleFold and foldAll then do nothing.
  if (res.projection && res.projection->matched)
    _matchedKeys = keys.rowsAt(*res.projection->matched);
  else if (res.projection)
    _matchedKeys = keys;
  if (res.rows.isEmpty()) {
    multi.clear();
    return res;
  }
  // The same rows as last time keep every marked row.
  if (!res.changedRows) retainMarked(res.index);
  return res;
}

// Limits the marked rows to those still shown and moves the selection to the row that retain hands
// back. If that ends the marking, the pager returns to the screen and is made anew at the kept
// row, or at the resolved index when there is no such row in the list.
void ReaderPaneState::retainMarked(int index) {
  if (!multi.active()) return;
  const QList<qint64> ids = rowOrder();
  const std::optional<qint64> keep = multi.retain(ids, selection.selectedId);
  if (keep && keep != selection.selectedId) {
    selection.select(*keep);
    if (_hooks.rebuild) _hooks.rebuild();
  }
  if (!multi.active() && _hooks.recreatePager) {
    const int at = keep ? int(ids.indexOf(*keep)) : -1;
    _hooks.recreatePager(at >= 0 ? at : index);
  }
}

void ReaderPaneState::afterFrame(const ReaderResolution& res, const MessageSortChoice& sort) {
  FrameFacts frame{res.pending, int(res.rows.size()), res.index, res.selectionKept, nullptr};
  // With no rows, frame.selected stays null; the overload below returns early on a row count of 0.
  if (!res.rows.isEmpty())
    frame.selected = &res.rows[std::clamp(res.index, 0, int(res.rows.size()) - 1)].item;
  afterFrame(frame, sort);
}

// Runs in a fixed order: pager to the selected row, list to the selected row, then the read mark.
// A pending or empty frame changes nothing, so a waiting reveal or mark is kept for a later frame.
void ReaderPaneState::afterFrame(const FrameFacts& res, const MessageSortChoice& sort) {
  if (res.pending || res.rowCount <= 0) return;
  const int index = std::clamp(res.index, 0, res.rowCount - 1);
  if (pagerOnScreen() && _hooks.pagerPage) {
    const std::optional<int> page = _hooks.pagerPage();
    if (page && *page != index) jumpPagerTo(index);
  }
  // Remembers the row that the resolution itself chose on entry. If the user selects another one
  // before the list could scroll, that one gets the minimal reveal.
  if (!res.selectionKept && _entryPending && !_entryId) _entryId = selection.selectedId;
  if (_revealedId != selection.selectedId && listOnScreen() && _hooks.scrollListTo) {
    const bool entry = _entryPending && _entryId && _entryId == selection.selectedId;
    // When the hook returns false, _revealedId stays as it was and the next frame tries again.
    if (_hooks.scrollListTo(index, res.rowCount, entry ? entryReveal(sort) : ListReveal::minimal)) {
      _revealedId = selection.selectedId;
      _entryPending = false;
    }
  }
  const bool visible = contentVisible();
  const bool wasVisible = _wasContentVisible;
  _wasContentVisible = visible;
  // Hidden content cancels a waiting mark. A new selection, or content that has just come into
  // view, asks for one; in other frames the flag keeps its value.
  if (!visible)
    _markPending = false;
  else if (!res.selectionKept || !wasVisible)
    _markPending = true;
  // The mark waits while the pane is covered or the selected summary isn't there yet.
  if (_markPending && !_covered && res.selected) {
    _markPending = false;
    const MessageSummary& m = *res.selected;
    // The id of the last request is skipped, so a summary that still says unread in the following
    // frames doesn't cause a second write. It also keeps a message unread that the user has just
    // set back.
    if (m.id() != _lastMarkRequestId && !m.state().isRead()) markRead(m);
  }
}

void ReaderPaneState::rememberPosition(qint64 id, const MessageSummary* summary) {
  if (!_hooks.rememberPosition) return;
  if (!summary) {
    _hooks.rememberPosition(id, std::nullopt, std::nullopt);
    return;
  }
  std::optional<qint64> top;
  // The top is never below the remembered id. With 75 as the newest id seen, message 40 gives 75,
  // while a message 90 from outside the list gives 90.
  if (_newestIdSeen) top = std::max(id, *_newestIdSeen);
  _hooks.rememberPosition(id, chronoMillis(*summary), top);
}

void ReaderPaneState::markRead(const MessageSummary& summary) {
  _lastMarkRequestId = summary.id();
  // Marked unread a moment ago, the summary may not say so yet: it is written all the same.
  const bool keptUnread = _keptUnread == summary.id();
  if (keptUnread) _keptUnread.reset();
  if (!summary.state().isRead() || keptUnread) {
    // Set before the store is told, so a resolution set off by the write already finds it.
    selection.lastMarkedId = summary.id();
    if (_hooks.markReadInStore) _hooks.markReadInStore(summary.id());
  }
  // Reached for messages that were already read as well, where nothing is written to the store.
  if (_hooks.confirmRead) _hooks.confirmRead(summary);
}

// Ends the marking and, if there was one, makes the pager anew at the given row. The marks must be
// cleared first, because pagerOnScreen is false while they are active. An index of -1 leaves the
// pager alone.
void ReaderPaneState::exitMulti(int index) {
  const bool wasActive = multi.active();
  multi.clear();
  if (wasActive && index >= 0 && pagerOnScreen() && _hooks.recreatePager)
    _hooks.recreatePager(index);
}

void ReaderPaneState::jumpPagerTo(int index) {
  if (!pagerOnScreen() || !_hooks.jumpPager) return;
  // A page change reported during the jump is ignored by onPageChanged; otherwise it would select
  // and mark the page a second time.
  _jumpingPager = true;
  _hooks.jumpPager(index);
  _jumpingPager = false;
}

void ReaderPaneState::onRowTap(int index, const QList<ReaderRow>& rows, bool openContent) {
  if (index < 0 || index >= rows.size()) return;
  // Copied, because the selection and the hooks may replace the rows while tapped still needs the
  // summary.
  const MessageSummary row = rows[index].item;
  tapped(index, row.id(), &row, openContent);
}

void ReaderPaneState::tapRow(int index, bool openContent) {
  if (!_keyed) {
    onRowTap(index, visibleRows(), openContent);
    return;
  }
  if (index < 0 || index >= _shownKeys.size()) return;
  const qint64 id = _shownKeys.idAt(index);
  const std::optional<MessageSummary> s = _hooks.summaryOf ? _hooks.summaryOf(id) : std::nullopt;
  tapped(index, id, s ? &*s : nullptr, openContent);
}

// The common path of every tap, and its order matters. Marks go first, since they hide content and
// pager. The pager is made at the row before the content opens, so it doesn't start on another
// page. Selection and _contentOpen are set before the rebuild, and the jump comes last, when
// pagerOnScreen reflects the opened content.
void ReaderPaneState::tapped(int index, qint64 id, const MessageSummary* summary,
                             bool openContent) {
  exitMulti(index);
  const bool opening = openContent && _layout == MessagesLayout::listOnly && !_contentOpen;
  if (opening && !pagerOnScreen() && _hooks.recreatePager) _hooks.recreatePager(index);
  selection.select(id);
  if (opening) _contentOpen = true;
  if (_hooks.rebuild) _hooks.rebuild();
  rememberPosition(id, summary);
  if (contentVisible()) markShown(summary);
  jumpPagerTo(index);
}

void ReaderPaneState::markShown(const MessageSummary* summary) {
  if (summary)
    markRead(*summary);
  else
    _markPending = true;
}

void ReaderPaneState::onRowClick(int index, const QList<ReaderRow>& rows, bool openContent) {
  if (index < 0 || index >= rows.size()) return;
  // The ids are passed as a function, so a plain click doesn't collect the whole list.
  clicked(
      index, rows[index].item.id(),
      [&rows] {
        QList<qint64> ids;
        ids.reserve(rows.size());
        for (const ReaderRow& r : rows) ids.append(r.item.id());
        return ids;
      },
      [this, &rows](int at, bool open) { onRowTap(at, rows, open); }, openContent);
}

void ReaderPaneState::clickRow(int index, bool openContent) {
  if (!_keyed) {
    onRowClick(index, visibleRows(), openContent);
    return;
  }
  if (index < 0 || index >= _shownKeys.size()) return;
  clicked(
      index, _shownKeys.idAt(index), [this] { return rowOrder(); },
      [this](int at, bool open) { tapRow(at, open); }, openContent);
}

void ReaderPaneState::clicked(int index, qint64 id, const std::function<QList<qint64>()>& rowIds,
                              const std::function<void(int, bool)>& tap, bool openContent) {
  // Both modifiers are used up by this click, even where the chrome isn't desktop and they have no
  // effect. If both are down, shift wins.
  const bool shift = std::exchange(_shiftDown, false);
  const bool toggle = std::exchange(_toggleDown, false);
  if (_chrome == ReaderChrome::desktop && (shift || toggle)) {
    const QList<qint64> ids = rowIds();
    const bool wasActive = multi.active();
    const std::optional<qint64> next =
        shift ? std::optional(multi.extendTo(id, selection.selectedId, ids))
              : multi.toggle(id, selection.selectedId, ids);
    // A modifier click that neither found nor left a marking acts as a tap on the returned row,
    // without opening the content. If that row isn't shown, nothing happens.
    if (!wasActive && !multi.active()) {
      const int at = next ? int(ids.indexOf(*next)) : -1;
      if (at >= 0) tap(at, false);
      return;
    }
    multiMoved(next, wasActive);
    return;
  }
  tap(index, openContent);
}

// Follows up a change of the marked rows. wasActive must be read before the change: only a marking
// that has just ended needs a new pager.
void ReaderPaneState::multiMoved(std::optional<qint64> id, bool wasActive) {
  if (wasActive && !multi.active() && id && _hooks.recreatePager) {
    const int at = visibleIndexOf(*id);
    if (at >= 0 && pagerOnScreen()) _hooks.recreatePager(at);
  }
  if (id) {
    // While the selected row is the ghost and still marked, the selection stays on it, although
    // the marking has moved on to another row.
    const bool keepGhost = multi.active() && selection.ghost && selection.selectedId &&
                           selection.ghost->item.id() == *selection.selectedId &&
                           multi.contains(*selection.selectedId);
    if (!keepGhost) selection.select(*id);
  }
  if (_hooks.rebuild) _hooks.rebuild();
}

void ReaderPaneState::openSelected() {
  if (!selection.selectedId) return;
  const int at = visibleIndexOf(*selection.selectedId);
  if (at >= 0) tapRow(at, true);
}

void ReaderPaneState::closeContent() {
  if (!_contentOpen) return;
  _contentOpen = false;
  if (_hooks.rebuild) _hooks.rebuild();
}

void ReaderPaneState::selectAllRows() {
  // A single row can't form a multiple selection.
  if (shownCount() < 2) return;
  const bool wasActive = multi.active();
  const std::optional<qint64> id = multi.selectAll(rowOrder(), selection.selectedId);
  multiMoved(id, wasActive);
}

void ReaderPaneState::extendSelection(int delta) {
  const int count = shownCount();
  if (count == 0) return;
  // Goes on from the row the last extension reached; the selected row is the start only when there
  // is no lead.
  const std::optional<qint64> start = multi.lead() ? multi.lead() : selection.selectedId;
  if (!start) return;
  const int from = visibleIndexOf(*start);
  if (from < 0) return;
  // Clamped to the list: from row 8 of 10 a delta of 5 ends at row 9. From row 9 the same step
  // goes nowhere and returns below, leaving the marks as they are.
  const int to = std::clamp(from + delta, 0, count - 1);
  if (to == from) return;
  const bool wasActive = multi.active();
  const qint64 id = multi.extendTo(shownIdAt(to), selection.selectedId, rowOrder());
  multiMoved(id, wasActive);
}

void ReaderPaneState::clearMultiSelection() {
  if (!multi.active()) return;
  exitMulti(selection.selectedId ? visibleIndexOf(*selection.selectedId) : -1);
  if (_hooks.rebuild) _hooks.rebuild();
}

// To be called when other rows will be shown. Forgetting _revealedId lets the next frame scroll to
// the selected row again, even if the selection is the same.
void ReaderPaneState::projectionChanged() {
  multi.clear();
  _revealedId.reset();
}

// Folds or unfolds the thread part under a row. If the selection lies below an unfolded row, it
// moves up to that row before the fold hides it. If it lies below a row that is already folded,
// only the selection moves up and the fold stays; the next toggle then unfolds.
void ReaderPaneState::toggleFold(qint64 id) {
  if (shownCount() == 0 || (_keyed ? _matchedKeys.isEmpty() : fullRows().isEmpty())) return;
  const bool inside = selection.selectedId && *selection.selectedId != id &&
                      (_keyed ? isUnderRowOf(_matchedKeys, id, *selection.selectedId)
                              : isUnderRow(fullRows(), id, *selection.selectedId));
  const auto selectRoot = [&] {
    const int at = shownIndexOf(id);
    if (at >= 0) tapRow(at);
  };
  if (!folded.contains(id)) {
    if (inside) selectRoot();
    folded.insert(id);
  } else if (!inside) {
    folded.remove(id);
  } else {
    selectRoot();
  }
  projectionChanged();
  if (_hooks.rebuild) _hooks.rebuild();
}

void ReaderPaneState::foldKey(bool expand) {
  const FoldKeyStep step =
      _keyed ? foldKeyStepOf(_shownKeys, _matchedKeys, selection.selectedId, folded, expand)
             : foldKeyStep(visibleRows(), fullRows(), selection.selectedId, folded, expand);
  switch (step.kind) {
    case FoldKeyStep::Kind::nothing:
      return;
    case FoldKeyStep::Kind::select:
      // Only the selection moves here, so the folds, and with them the shown rows, stay as they
      // are.
      tapRow(step.index);
      return;
    case FoldKeyStep::Kind::fold:
      folded.insert(step.id);
      break;
    case FoldKeyStep::Kind::unfold:
      folded.remove(step.id);
      break;
  }
  projectionChanged();
  if (_hooks.rebuild) _hooks.rebuild();
}

void ReaderPaneState::foldAll(bool fold) {
  if (_keyed ? _matchedKeys.isEmpty() : !selection.matchedRows) return;
  projectionChanged();
  // Cleared in both directions: unfolding needs nothing more, and folding starts from an empty
  // set, so folds of rows that no longer match don't linger.
  folded.clear();
  if (fold) folded = _keyed ? foldableRowsOf(_matchedKeys) : foldableRows(fullRows());
  if (_hooks.rebuild) _hooks.rebuild();
}

void ReaderPaneState::navigateToRow(const ReaderRow& row) {
  navigatedTo(row.item.id(), &row.item);
}

void ReaderPaneState::navigateToId(qint64 id) {
  const std::optional<MessageSummary> s = _hooks.summaryOf ? _hooks.summaryOf(id) : std::nullopt;
  navigatedTo(id, s ? &*s : nullptr);
}

// A shown row is treated like a tap. Any other message is summoned into the selection; it has no
// row index, so the pager is left to afterFrame.
void ReaderPaneState::navigatedTo(qint64 id, const MessageSummary* summary) {
  const int at = visibleIndexOf(id);
  if (at >= 0) {
    tapRow(at);
    return;
  }
  multi.clear();
  _revealedId.reset();
  selection.summon(id);
  if (_hooks.rebuild) _hooks.rebuild();
  rememberPosition(id, summary);
  if (contentVisible()) markShown(summary);
}

void ReaderPaneState::pageList(bool forward, double maxExtent, double viewport, double offset) {
  const int count = shownCount();
  if (count == 0) return;
  const int current = selection.selectedId ? visibleIndexOf(*selection.selectedId) : -1;
  const ScoringPrefs scoring = _hooks.scoring ? _hooks.scoring() : ScoringPrefs{};
  // The scroll range plus one viewport is the full height of the list. A range of 1400 and a
  // viewport of 600 over 50 rows give 40 per row.
  const double extent = (maxExtent + viewport) / count;
  const std::optional<int> target =
      _keyed ? pagedListTargetOf(_shownKeys, current, forward, extent, offset, viewport, scoring)
             : pagedListTarget(visibleRows(), current, forward, extent, offset, viewport, scoring);
  if (target && *target != current) tapRow(*target);
}

// Answers a page turn by the user. Jumps made by jumpPagerTo and changes during a marking are
// ignored.
void ReaderPaneState::onPageChanged(int index, const QList<ReaderRow>& rows) {
  if (_jumpingPager || multi.active() || index < 0 || index >= rows.size()) return;
  const ReaderRow page = rows[index];
  const int selected =
      selection.selectedId ? reader_pane_state_detail::indexIn(rows, *selection.selectedId) : -1;
  // A page with a negative score may be passed over in the direction of the turn. From row 3 to a
  // negative row 4, a landing row of 6 is tapped instead, which also moves the pager. With no
  // other landing row, the negative page is accepted.
  if (page.item.state().score() < 0 && selected >= 0 && selected != index) {
    const ScoringPrefs scoring = _hooks.scoring ? _hooks.scoring() : ScoringPrefs{};
    const std::optional<int> land = skipPastNegative(rows, index, selected < index, scoring);
    if (land && *land != index) {
      onRowTap(*land, rows);
      return;
    }
  }
  selection.select(page.item.id());
  if (_hooks.rebuild) _hooks.rebuild();
  rememberPosition(page.item.id(), &page.item);
  markRead(page.item);
}

void ReaderPaneState::selectOutside(const MessageSummary& message, bool retarget) {
  _revealedId.reset();
  _entryPending = false;
  const int at = visibleIndexOf(message.id());
  if (at >= 0) {
    tapRow(at);
    return;
  }
  // Done before the selection changes, since the summary is at hand here. Unlike a tap, this path
  // skips a message that is already read, so confirmRead isn't called for it.
  if (!message.state().isRead() && contentVisible()) markRead(message);
  // A message without a row can't be part of a marking, so the marks are dropped before it is
  // selected.
  multi.clear();
  if (retarget)
    selection.retarget(message.id());
  else
    selection.summon(message.id());
  if (_hooks.rebuild) _hooks.rebuild();
  rememberPosition(message.id(), &message);
}

}  // namespace lw
