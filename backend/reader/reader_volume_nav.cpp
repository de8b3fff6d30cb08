#include "backend/reader/reader_volume_nav.h"

#include <algorithm>
#include <cmath>

namespace lw {

ContentScroller* ContentScrollerRegistry::registerScroller(qint64 messageId,
                                                           ContentScroller* scroller) {
  _scrollers.insert(messageId, scroller);
  return scroller;
}

void ContentScrollerRegistry::unregisterScroller(qint64 messageId,
                                                 const ContentScroller* scroller) {
  auto it = _scrollers.find(messageId);
  if (it != _scrollers.end() && *it == scroller) _scrollers.erase(it);
}

ReaderVolumeNav::ReaderVolumeNav(ContentScrollerRegistry& registry, Callbacks callbacks)
    : _registry(registry), _cb(std::move(callbacks)) {
  if (!_cb.setHostNavEnabled) _cb.setHostNavEnabled = [](bool) {};
}

void ReaderVolumeNav::perform(VolumeNavAction action) {
  if (action == VolumeNavAction::none) return;
  const auto& source = volumeNavSeeksUnread(action) ? _cb.unreadRows : _cb.rows;
  const std::optional<QList<ReaderRow>> rows = source ? source() : std::nullopt;
  if (!rows || rows->isEmpty()) return;
  const std::optional<qint64> id = _cb.currentId ? _cb.currentId() : std::nullopt;
  int current = -1;
  if (id) {
    for (int i = 0; i < rows->size(); ++i) {
      if ((*rows)[i].item.id() == *id) {
        current = i;
        break;
      }
    }
  }
  std::optional<int> target = volumeNavTarget(action, *rows, current);
  if (!target || *target == current) return;
  const ScoringPrefs prefs = _cb.scoring ? _cb.scoring() : ScoringPrefs{};
  if (prefs.enabled && prefs.skipNegative) {
    const int step = volumeNavForward(action) ? 1 : -1;
    int i = *target;
    while (i >= 0 && i < rows->size() && (*rows)[i].item.state().score() < 0) i += step;
    target = i >= 0 && i < rows->size() ? std::optional<int>(i) : std::nullopt;
  }
  if (!target) {
    if (_cb.onNoPositiveScore) _cb.onNoPositiveScore();
    return;
  }
  if (*target != current && _cb.goTo) _cb.goTo(*target, *rows);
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
  if (_cb.bodyLoading && _cb.bodyLoading(*id)) return true;
  const double step = kContentPageShare * scroller->viewportExtent();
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
    if (id) {
      ContentScroller* scroller = _registry.of(*id);
      if (!scroller || !scroller->hasExtents()) return;
    }
  }
  if (forward) perform(VolumeNavAction::nextUnread);
}

void ReaderVolumeNav::routeCovered() {
  _covered = true;
  if (_enabled) _cb.setHostNavEnabled(false);
}

void ReaderVolumeNav::routeUncovered() {
  _covered = false;
  if (_enabled) _cb.setHostNavEnabled(true);
}

void ReaderVolumeNav::dispose() {
  if (_enabled) _cb.setHostNavEnabled(false);
  _enabled = false;
}

}  // namespace lw
