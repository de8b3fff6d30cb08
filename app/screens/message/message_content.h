// The view of one open message: the header block (date, sender, recipient, subject and the
// optional area, attribute, charset-repair and Geek Code lines, a star and a go-to-parent button),
// a thin divider, the received-files strip and the body, in one scroll area whose scroller the
// reader's page and volume keys drive through the registry. With the pin-header setting the
// header stays above the scrolling part, at most 0.4 of the height.
//
// It is the view a search hit is landed on. With a highlight the hits are painted in the
// header's sender, recipient and subject lines and in the body; a highlight with a stamp (a hit
// opened from the search screen) also scrolls to the first painted hit once the body is laid out,
// and with inline images on reveals it again 600 ms and 1,800 ms later unless the user scrolled.
// The reader's quick filter (no stamp) only paints.
//
// Landing states (per view): idle → queued (a new stamp, body loaded) → landed (the stamp is
// kept; found or given up) → queued again only for another stamp.
// Invariants:
//   I1. A landing runs only for the current highlight's stamp and never twice for one stamp.
//   I2. Re-reveal timers exist only after a landing that found its hit.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "backend/reader/reader_volume_nav.h"
#include "backend/reader/search_highlight.h"
#include "core/model/message_types.h"
#include "core/render/body/hit_paint.h"

class QLabel;
class QMenu;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace lw {

class AttachmentsStrip;
class HeaderLine;
class ProviderContainer;
class UueMessageBody;
class WidgetWatch;

struct MessageContentInputs {
  MessageSummary summary;
  // The area line; the reader passes the message's own group name in starred, personal and
  // filter groups.
  std::optional<QString> areaName;
  // 72 more pixels below the content.
  bool fabClearance = false;
  // Where the view enters its scroller under the message id.
  ContentScrollerRegistry* scrollers = nullptr;
  // Shows the go-to-parent button (when the message has a parent).
  std::function<void()> onGoToParent;
  std::optional<MessageHighlight> highlight;
};

// The scroll offset that shows a hit box [top, top + height) of a list whose offset is `offset`
// (0 to `maxOffset`) and whose viewport is `viewport` high: the box grown by min(3 h, room / 2)
// above and min(0.55 V, room − above) below (room = max(V − h, 0)) when the list is the view's
// own, else by nothing, then scrolled just far enough to be in sight.
double revealOffset(double offset, double maxOffset, double viewport, double top, double height,
                    bool ownList = true);

// No Q_OBJECT: its headers are more than moc reads; landings are reported by callback.
class MessageContent : public QWidget {
 public:
  MessageContent(ProviderContainer& scope, MessageContentInputs inputs, QWidget* parent = nullptr);
  ~MessageContent() override;

  // New inputs; another message moves the scroller's registration to the new id.
  void setInputs(MessageContentInputs inputs);
  const MessageContentInputs& inputs() const { return _in; }

  QScrollArea* scrollArea() const { return _scroll; }
  // "date", "from", "to", "subject", "area", "attr", "chrs", "geek"; null when not shown.
  HeaderLine* line(const QString& key) const;
  UueMessageBody* body() const { return _bodyView; }
  // The loading, error and "Body not found" texts stand here.
  QLabel* bodyMessage() const { return _bodyMessage; }
  AttachmentsStrip* strip() const { return _strip; }
  QToolButton* starButton() const { return _star; }
  // Null when the message has no go-to-parent button.
  QToolButton* parentButton() const;
  QWidget* headerBlock() const { return _header; }
  std::optional<qint64> landedStamp() const { return _landedStamp; }
  bool userScrolled() const { return _userScrolled; }
  int pendingReveals() const { return int(_reveals.size()); }
  const std::optional<HitPaint>& hitPaint() const { return _paint; }
  // The header menu; null when the sender has no FTN address (a right click offers nothing).
  QMenu* headerMenu();
  // Does what a primary tap on a header line does.
  void tapLine(const QString& key);

  // Hears every finished landing: found the hit or gave up.
  void setLandingDone(std::function<void(bool found)> done) { _landingDone = std::move(done); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct BodyKey;
  void watchMessage();
  void scheduleRebuild();
  void rebuild();
  void buildHeader();
  void makeHeader();
  HeaderLine* headerLine(const QString& key, bool painted);
  void buildBody();
  void placeHeader(bool pinned);
  void queueLanding();
  void land(qint64 stamp);
  bool reveal();
  std::optional<std::pair<QWidget*, QRect>> firstRenderedHit() const;
  void cancelReveals();
  void openAddress(const FtnAddress& address);
  std::optional<qint64> serverId() const;
  void assertInvariants() const;

  ProviderContainer& _scope;
  MessageContentInputs _in;
  WidgetWatch* _watch;
  WidgetWatch* _messageWatch = nullptr;
  std::unique_ptr<ContentScroller> _scroller;

  QScrollArea* _pinnedScroll;
  QWidget* _pinnedDivider;
  QScrollArea* _scroll;
  QWidget* _column;
  QWidget* _headerSlot;
  QWidget* _divider;
  QWidget* _stripSlot;
  QWidget* _bodySlot;
  QWidget* _bottom;
  // The header's widgets are made once and given each message's texts: a reader step changes
  // texts, not widgets.
  QWidget* _header = nullptr;
  QVBoxLayout* _lineColumn = nullptr;
  QList<std::pair<QString, HeaderLine*>> _made;   // every line made so far, in header order
  QList<std::pair<QString, HeaderLine*>> _lines;  // the lines shown now
  QToolButton* _star = nullptr;
  QToolButton* _parent = nullptr;
  QWidget* _dividerLine = nullptr;
  std::optional<bool> _placedPinned;
  QString _starStyle;
  QString _dividerStyle;
  AttachmentsStrip* _strip = nullptr;
  UueMessageBody* _bodyView = nullptr;
  QLabel* _bodyMessage = nullptr;
  std::unique_ptr<BodyKey> _bodyKey;
  int _bodyVersion = 0;

  std::optional<HitPaint> _paint;
  std::optional<qint64> _landedStamp;
  bool _landingQueued = false;
  bool _userScrolled = false;
  std::optional<int> _savedOffset;
  QList<QPointer<QTimer>> _reveals;
  bool _linkTapped = false;
  bool _rebuildQueued = false;
  std::function<void(bool)> _landingDone;
};

}  // namespace lw
