// The reader's movement commands: the navigation actions of keys, menus and the shell, paging
// through the open message, and reading on (page the message, and at its end move to the next
// unread one). One navigator and one scroller registry belong to each reader pane, which hands
// in its callbacks; the navigator holds no list and no selection of its own.
#pragma once

#include <QHash>
#include <QList>
#include <functional>
#include <optional>

#include "backend/reader/key_rows.h"
#include "backend/reader/reader_rows.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/settings/settings_enums.h"

namespace lw {

// The scroller of a message body view, as the navigator drives it.
class ContentScroller {
 public:
  virtual ~ContentScroller() = default;
  // Attached to a laid-out view whose scroll extents are known.
  virtual bool hasExtents() const = 0;
  virtual double offset() const = 0;
  virtual double minOffset() const = 0;
  virtual double maxOffset() const = 0;
  virtual double viewportExtent() const = 0;
  virtual void animateTo(double offset, int durationMs) = 0;
};

// The body scrollers by message id; the body views register theirs when they show a message and
// remove it when they go away. Holds no ownership.
class ContentScrollerRegistry {
 public:
  // Stores the scroller under the id, replacing any earlier one; returns it.
  ContentScroller* registerScroller(qint64 messageId, ContentScroller* scroller);
  // Removes the entry only while it is still this scroller.
  void unregisterScroller(qint64 messageId, const ContentScroller* scroller);
  ContentScroller* of(qint64 messageId) const { return _scrollers.value(messageId); }

 private:
  QHash<qint64, ContentScroller*> _scrollers;
};

// The paging animation.
inline constexpr int kContentPageMillis = 150;
inline constexpr double kContentPageShare = 0.9;

class ReaderVolumeNav {
 public:
  struct Callbacks {
    // The visible rows of the last build, or none.
    std::function<std::optional<QList<ReaderRow>>()> rows;
    // The rows before folding, for the actions that seek unread messages.
    std::function<std::optional<QList<ReaderRow>>()> unreadRows;
    std::function<std::optional<qint64>()> currentId;
    std::function<bool()> contentVisible;
    std::function<bool()> mounted;
    std::function<void(int index, const QList<ReaderRow>& rows)> goTo;
    // A list held as key rows: its visible rows and its rows before folding, used in place of
    // rows and unreadRows whenever they give a value, and the move to one of them by its id.
    std::function<std::optional<KeyRows>()> keyRows;
    std::function<std::optional<KeyRows>()> unreadKeyRows;
    // The current row's place among the visible key rows, where looking for it starts.
    std::function<int()> currentKeyIndex;
    std::function<void(qint64 id)> goToId;
    std::function<void()> onNoPositiveScore;
    // The scoring settings as they are now.
    std::function<ScoringPrefs()> scoring;
    // The message's body is still loading.
    std::function<bool(qint64 messageId)> bodyLoading;
    // Switches volume-key navigation with the native host. This desktop has no such host: the
    // default does nothing, and nothing here calls it while `enabled` is false.
    std::function<void(bool on)> setHostNavEnabled;
  };

  ReaderVolumeNav(ContentScrollerRegistry& registry, Callbacks callbacks);

  void init() { _enabled = false; }
  void perform(VolumeNavAction action);
  void pageContent(bool forward);
  void readOn(bool forward);
  void routeCovered();
  void routeUncovered();
  void dispose();

  bool enabled() const { return _enabled; }
  bool covered() const { return _covered; }
  // Pages the open message's body; true when the command was handled (also while the body is
  // loading, without scrolling).
  bool pageBody(bool forward);

 private:
  ContentScroller* currentScroller() const;
  // The target of an action among rows, moved past negative scores when they are skipped; none
  // when there is none (`noPositive`: only because of the scores).
  template <typename Rows>
  std::optional<int> targetAmong(VolumeNavAction action, const Rows& rows, int current,
                                 bool& noPositive) const;

  ContentScrollerRegistry& _registry;
  Callbacks _cb;
  bool _enabled = false;
  bool _covered = false;
};

}  // namespace lw
