/*
 * Carries out the reader's movement commands through the pane's callbacks: moving to another row,
 * paging the open body, and reading on, which pages first and moves to the next unread message
 * when the body can't scroll further. A row move takes a fresh list and the current id from the
 * callbacks, works out an index in that list, and hands the result back through goToId or goTo.
 * Paging finds the body's scroller in the registry by the current message id. Nothing about the
 * list is kept between calls.
 */
#include "backend/reader/reader_volume_nav.h"

#include <algorithm>
#include <cmath>

#include "backend/reader/reader_rows_generic.h"

namespace lw {

ContentScroller* ContentScrollerRegistry::registerScroller(qint64 messageId,
                                                           ContentScroller* scroller) {
  _scrollers.insert(messageId, scroller);
  return scroller;
}

void ContentScrollerRegistry::unregisterScroller(qint64 messageId,
                                                 const ContentScroller* scroller) {
  // The pointer is compared because another view may have registered for the same message in the
  // meantime; a late removal by the earlier view must not take out its successor.
  auto it = _scrollers.find(messageId);
  if (it != _scrollers.end() && *it == scroller) _scrollers.erase(it);
}

ReaderVolumeNav::ReaderVolumeNav(ContentScrollerRegistry& registry, Callbacks callbacks)
    : _registry(registry), _cb(std::move(callbacks)) {
  // This callback is called without a test below, and calling an empty std::function throws. The
  // other callbacks are tested where they are used.
  if (!_cb.setHostNavEnabled) _cb.setHostNavEnabled = [](bool) {};
}

template <typename Rows>
std::optional<int> ReaderVolumeNav::targetAmong(VolumeNavAction action, const Rows& rows,
                                                int current, bool& noPositive) const {
  noPositive = false;
  std::optional<int> target = volumeNavTargetOf(action, rows, current);
  // Having nowhere to go is not the scores' doing, so noPositive stays false here.
  if (!target || *target == current) return std::nullopt;
  const ScoringPrefs prefs = _cb.scoring ? _cb.scoring() : ScoringPrefs{};
  if (prefs.enabled && prefs.skipNegative) {
    const int n = int(rowCountOf(rows));
    const int step = volumeNavForward(action) ? 1 : -1;
    // Walks on from the target in the action's direction until a row is not negative. With 5 rows
    // and target 2, negative rows 2 and 3 give 4; if row 4 is negative too, i reaches 5 and there
    // is no target, which sets noPositive.
    int i = *target;
    while (i >= 0 && i < n && rowNegativeAt(rows, i)) i += step;
    target = i >= 0 && i < n ? std::optional<int>(i) : std::nullopt;
  }
  noPositive = !target;
  if (target && *target == current) return std::nullopt;
  return target;
}

void ReaderVolumeNav::perform(VolumeNavAction action) {
  if (action == VolumeNavAction::none) return;
  const bool seeksUnread = volumeNavSeeksUnread(action);
  const std::optional<qint64> id = _cb.currentId ? _cb.currentId() : std::nullopt;
  bool noPositive = false;
  const auto& keySource = seeksUnread ? _cb.unreadKeyRows : _cb.keyRows;
  if (std::optional<KeyRows> keys = keySource ? keySource() : std::nullopt) {
    // An empty key list ends the action; the plain rows are not tried as well.
    if (keys->isEmpty()) return;
    // The hint is a place among the visible rows, while an unread search uses the rows before
    // folding, so it serves only as a starting point for the lookup.
    const int current =
        id ? int(keys->indexOf(*id, _cb.currentKeyIndex ? _cb.currentKeyIndex() : -1)) : -1;
    const std::optional<int> target = targetAmong(action, *keys, current, noPositive);
    if (target && _cb.goToId) _cb.goToId(keys->idAt(*target));
  } else {
    const auto& source = seeksUnread ? _cb.unreadRows : _cb.rows;
    const std::optional<QList<ReaderRow>> rows = source ? source() : std::nullopt;
    if (!rows || rows->isEmpty()) return;
    const int current = id ? int(rowIndexOfId(*rows, *id)) : -1;
    const std::optional<int> target = targetAmong(action, *rows, current, noPositive);
    // The index counts within these very rows, which may be the unfolded ones, so they are passed
    // along with it.
    if (target && _cb.goTo) _cb.goTo(*target, *rows);
  }
  if (noPositive && _cb.onNoPositiveScore) _cb.onNoPositiveScore();
}

ContentScroller* ReaderVolumeNav::currentScroller() const {
  const std::optional<qint64> id = _cb.currentId ? _cb.currentId() : std::nullopt;
  return id ? _registry.of(*id) : nullptr;
}

bool ReaderVolumeNav::pageBody(bool forward) {
  const std::optional<qint64> id = _cb.currentId ? _cb.currentId() : std::nullopt;
  if (!id) return false;
  ContentScroller* scroller = _registry.of(*id);
  if (!scroller || !scroller->hasExtents()) return false;
  // Counts as handled, so that readOn does not leave a message whose body has yet to arrive.
  if (_cb.bodyLoading && _cb.bodyLoading(*id)) return true;
  const double step = kContentPageShare * scroller->viewportExtent();
  // The upper bound is raised to at least the lower one because std::clamp requires ordered
  // bounds. With a viewport of 600 the step is 540: from offset 900 with a maximum of 1000 the
  // target is 1000, and the next call finds no distance left and returns false.
  const double target =
      std::clamp(scroller->offset() + (forward ? step : -step), scroller->minOffset(),
                 std::max(scroller->minOffset(), scroller->maxOffset()));
  if (std::abs(target - scroller->offset()) < 1) return false;
  scroller->animateTo(target, kContentPageMillis);
  return true;
}

void ReaderVolumeNav::pageContent(bool forward) {
  if (_cb.contentVisible && _cb.contentVisible()) pageBody(forward);
}

void ReaderVolumeNav::readOn(bool forward) {
  if (_cb.contentVisible && _cb.contentVisible()) {
    if (pageBody(forward)) return;
    const std::optional<qint64> id = _cb.currentId ? _cb.currentId() : std::nullopt;
    // pageBody also returns false when the body has no scroller or no extents. That is not the end
    // of the message, so reading on stops here instead of skipping it.
    if (id) {
      ContentScroller* scroller = _registry.of(*id);
      if (!scroller || !scroller->hasExtents()) return;
    }
  }
  if (forward) perform(VolumeNavAction::nextUnread);
}

void ReaderVolumeNav::routeCovered() {
  // Recorded even while disabled; only the call to the host depends on _enabled.
  _covered = true;
  if (_enabled) _cb.setHostNavEnabled(false);
}

void ReaderVolumeNav::routeUncovered() {
  _covered = false;
  if (_enabled) _cb.setHostNavEnabled(true);
}

void ReaderVolumeNav::dispose() {
  if (_enabled) _cb.setHostNavEnabled(false);
  // Cleared after the host was told, so a second dispose makes no further call.
  _enabled = false;
}

}  // namespace lw
