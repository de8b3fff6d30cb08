/*
 * Shows one message in a scrolling column of header, divider, attachments and body, and can scroll
 * to the first search hit. Provider changes go through scheduleRebuild(), which folds them into
 * one rebuild() on the next event loop turn; setInputs() calls rebuild() directly. rebuild() sets
 * the palette and the hit paint first, because the header and the body both take that paint, then
 * makes and places the header before building the body. The body is replaced only when its BodyKey
 * changes. Once the body is no longer loading, a highlight with a new stamp queues a landing,
 * which reveals the hit.
 */
#include "app/screens/message/message_content.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cassert>
#include <cmath>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/message/attachments_strip.h"
#include "app/screens/message/body_links.h"
#include "app/screens/message/body_text_view.h"
#include "app/screens/message/message_header.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/message/uue_message_body.h"
#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "app/widgets/async_state_pane.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "core/model/attr_word.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "core/search/threading.h"

namespace lw {

namespace {
namespace message_content_detail {

// Delays after a landing at which the hit is revealed again, counted from the landing itself: both
// timers start together, so the second fires 1,200 ms after the first.
constexpr int kRevealFirstMs = 600;
constexpr int kRevealSecondMs = 1800;

// The message view's scroller as the reader's navigation drives it.
class AreaScroller : public ContentScroller {
 public:
  // The area is held by a QPointer, so once it is destroyed the getters answer false or 0 and
  // animateTo() does nothing.
  explicit AreaScroller(QScrollArea* area) : _area(area) {}
  // False until the viewport has a height; before layout the offsets below say nothing useful
  // about the content.
  bool hasExtents() const override { return _area && _area->viewport()->height() > 0; }
  double offset() const override { return _area ? _area->verticalScrollBar()->value() : 0; }
  double minOffset() const override { return 0; }
  double maxOffset() const override { return _area ? _area->verticalScrollBar()->maximum() : 0; }
  double viewportExtent() const override { return _area ? _area->viewport()->height() : 0; }
  // Takes the offset as a double but the scroll bar counts whole pixels, so the target is rounded:
  // 120.6 becomes 121. The bar itself clamps a target beyond its range.
  void animateTo(double offset, int durationMs) override {
    if (!_area) return;
    QScrollBar* bar = _area->verticalScrollBar();
    const int target = int(std::lround(offset));
    if (durationMs <= 0) {
      bar->setValue(target);
      return;
    }
    // No start value is set, so the animation starts from where the bar stands. It is a child of
    // the bar and deletes itself when it stops, so nobody has to keep the pointer.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(durationMs);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }

 private:
  QPointer<QScrollArea> _area;
};

// Returned without a parent; the layout it is added to in placeHeader() gives it one.
QWidget* divider() {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("header-divider"));
  line->setFixedHeight(2);
  return line;
}

// The divider's look in the message text's colour.
QString dividerStyle(Argb colour) {
  // The alpha travels in the colour name, which is why the name is written as HexArgb: 0.45 of 255
  // is 115, hex 73, so a white text colour yields #73ffffff.
  QColor c = toQColor(colour);
  c.setAlphaF(0.45);
  return QStringLiteral("background-color: %1;").arg(c.name(QColor::HexArgb));
}

// Installs the layout on `owner`, which then owns it. The slots rely on this: clear() and the
// addWidget() calls use slot->layout() without a null check.
QVBoxLayout* column(QWidget* owner, int spacing = 0) {
  auto* c = new QVBoxLayout(owner);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(spacing);
  return c;
}

// Empties a slot but keeps its layout for the next content. The slot must already have a layout.
// takeAt(0) hands over the item, so it is deleted here, while its widget is deleted later, from
// the event loop, because it may still be handling an event.
void clear(QWidget* slot) {
  QLayout* l = slot->layout();
  while (QLayoutItem* item = l->takeAt(0)) {
    // Hidden at once: the next paint does not draw the old body under the new one, and its
    // deletion repaints nothing.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

// Picks out of the theme just the colours the body uses. The result is part of BodyKey, so a theme
// change that leaves these colours equal does not rebuild the body.
BodyColours coloursOf(const WendrickTheme& theme) {
  const WendrickTheme::Fields& f = theme.fields();
  BodyColours c;
  c.messageForeground = f.messageForeground;
  c.messageBackground = f.messageBackground;
  c.messageFooterForeground = f.messageFooterForeground;
  c.link = f.link;
  c.searchHit = f.searchHit;
  c.onSearchHit = theme.onSearchHit();
  c.quoteCycle = f.quoteCycle;
  return c;
}

}  // namespace message_content_detail
}  // namespace

// Computes the scroll offset that brings a hit into view, moving only if the hit with its margins
// is not already visible. With ownList, a viewport of 600 and a hit 20 high at 1000, the margins
// are 60 above and 330 below; from offset 0 the lower edge 1350 lies past 600, so the target is
// 750. From offset 1500 the upper edge 940 is above the view, so the target is 940.
double revealOffset(double offset, double maxOffset, double viewport, double top, double height,
                    bool ownList) {
  double above = 0;
  double below = 0;
  if (ownList) {
    // The margins share the room the hit leaves: the upper takes at most half of it and the lower
    // at most the rest, so margins and hit together fit the viewport. A hit taller than the
    // viewport leaves no room and gets no margins.
    const double room = std::max(viewport - height, 0.0);
    above = std::min(3 * height, room / 2);
    below = std::min(0.55 * viewport, room - above);
  }
  const double from = top - above;
  const double to = top + height + below;
  double target = offset;
  if (from < offset)
    target = from;
  else if (to > offset + viewport)
    target = to - viewport;
  // The upper bound is kept at 0 or more, because std::clamp needs a low bound that does not
  // exceed the high one.
  return std::clamp(target, 0.0, std::max(0.0, maxOffset));
}

// What the body was last built from; a build with an equal key keeps the body.
struct MessageContent::BodyKey {
  // The message id with a counter stands in for the body text, which is not compared: the counter
  // goes up whenever the body provider reports a change.
  qint64 id = 0;
  int version = 0;
  BodySettings settings;
  PipePolicy policy = PipePolicy::auto_;
  BodyColours colours;
  BodyTypeface typeface;
  double size = 0;
  QString query;
  // Settings are compared field by field. A new field that affects the body must be filled in
  // buildBody() and compared here, or a change to it leaves the old body on screen.
  bool operator==(const BodyKey& o) const {
    return id == o.id && version == o.version && settings.processUue == o.settings.processUue &&
           settings.showInlineImages == o.settings.showInlineImages &&
           settings.reflow == o.settings.reflow && settings.footerBand == o.settings.footerBand &&
           settings.ansiArt == o.settings.ansiArt && policy == o.policy && colours == o.colours &&
           typeface == o.typeface && size == o.size && query == o.query;
  }
};

// Builds the fixed frame of slots, registers the scroller, subscribes to the settings, then to the
// message, and finally rebuilds. The order matters: rebuild() reads through _messageWatch, which
// watchMessage() creates, and fills slots that must already exist.
MessageContent::MessageContent(ProviderContainer& scope, MessageContentInputs inputs,
                               QWidget* parent)
    : QWidget(parent), _scope(scope), _in(std::move(inputs)), _watch(new WidgetWatch(this, scope)) {
  using namespace message_content_detail;
  setObjectName(QStringLiteral("message-view"));
  setAutoFillBackground(true);
  QVBoxLayout* root = column(this);
  // The pinned header and its divider sit outside the scrolling area and stay hidden until
  // placeHeader() moves the header into them.
  _pinnedScroll = new QScrollArea;
  _pinnedScroll->setObjectName(QStringLiteral("pinned-header-scroll"));
  _pinnedScroll->setWidgetResizable(true);
  _pinnedScroll->setFrameShape(QFrame::NoFrame);
  _pinnedScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _pinnedScroll->hide();
  _pinnedDivider = new QWidget;
  column(_pinnedDivider);
  _pinnedDivider->hide();
  _scroll = new QScrollArea;
  _scroll->setObjectName(QStringLiteral("message-scroll"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setFocusPolicy(Qt::StrongFocus);
  _scroll->setAccessibleName(uiTexts(_scope).messagesViewAccessible());
  root->addWidget(_pinnedScroll);
  root->addWidget(_pinnedDivider);
  root->addWidget(_scroll, 1);

  _column = new QWidget;
  _column->setObjectName(QStringLiteral("message-column"));
  QVBoxLayout* col = column(_column);
  _headerSlot = new QWidget;
  column(_headerSlot);
  _divider = new QWidget;
  column(_divider);
  _stripSlot = new QWidget;
  column(_stripSlot);
  _bodySlot = new QWidget;
  _bodySlot->setObjectName(QStringLiteral("body-area"));
  column(_bodySlot)->setContentsMargins(8, 6, 8, 0);
  _bottom = new QWidget;
  col->addWidget(_headerSlot);
  col->addWidget(_divider);
  col->addWidget(_stripSlot);
  col->addWidget(_bodySlot);
  col->addWidget(_bottom);
  // The stretch takes up spare height, so a short message stays at the top of the view.
  col->addStretch(1);
  _scroll->setWidget(_column);
  // actionTriggered comes from user actions on the bar, not from setValue(), so the scrolling done
  // by reveal() does not count as the user's. Once the flag is set, the later repeat reveals leave
  // the position alone.
  connect(_scroll->verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int) { _userScrolled = true; });

  // The registry is given a raw pointer while the view keeps ownership, so registration has to be
  // undone before _scroller is destroyed.
  _scroller = std::make_unique<AreaScroller>(_scroll);
  if (_in.scrollers) _in.scrollers->registerScroller(_in.summary.id(), _scroller.get());

  // These settings do not depend on the message, so the subscriptions on _watch last as long as
  // the view. What depends on the message id is watched in watchMessage().
  const auto again = [this](const auto&) { scheduleRebuild(); };
  _watch->watch<double>(textSizeProvider, again);
  _watch->watch<double>(effectiveBodyTextSizeProvider, again);
  _watch->watch<bool>(expandedHeaderProvider, again);
  _watch->watch<bool>(pinHeaderProvider, again);
  _watch->watch<HeaderLabelStyle>(headerLabelStyleProvider, again);
  _watch->watch<BodyTypeface>(bodyTypefaceProvider, again);
  _watch->watch<bool>(processUueProvider, again);
  _watch->watch<bool>(showInlineImagesProvider, again);
  _watch->watch<bool>(reflowBodyProvider, again);
  _watch->watch<bool>(messageFooterBandProvider, again);
  _watch->watch<bool>(ansiArtProvider, again);
  _watch->watch<WendrickTheme>(wendrickThemeProvider, again);
  _watch->watch<DateStamps>(dateStampsProvider, again);
  watchMessage();
  rebuild();
}

MessageContent::~MessageContent() {
  cancelReveals();
  if (_in.scrollers) _in.scrollers->unregisterScroller(_in.summary.id(), _scroller.get());
}

// Replaces the watcher of the previous message with one for the current id. On the first call
// there is none yet, and deleting null does nothing. It must run after _in has its new summary,
// since the ids are taken from there.
void MessageContent::watchMessage() {
  delete _messageWatch;
  _messageWatch = new WidgetWatch(this, _scope);
  const qint64 id = _in.summary.id();
  const auto again = [this](const auto&) { scheduleRebuild(); };
  _messageWatch->watch<AsyncValue<std::optional<MessageBody>>>(
      messageBodyProvider(id), [this](const AsyncValue<std::optional<MessageBody>>&) {
        // Only this callback raises the version, which makes buildBody() build again for the same
        // message. The other changes rebuild the header, and the body only if another part of its
        // key differs.
        ++_bodyVersion;
        scheduleRebuild();
      });
  _messageWatch->watch<std::optional<GeekCode>>(messageGeekCodeProvider(id), again);
  _messageWatch->watch<AsyncValue<std::optional<bool>>>(messageMojibakeProvider(id), again);
  _messageWatch->watch<AsyncValue<std::optional<MessageSummary>>>(messageSummaryProvider(id),
                                                                  again);
  _messageWatch->watch<PipePolicy>(messagePipePolicyProvider(id), again);
  _messageWatch->watch<AsyncValue<std::optional<Group>>>(groupProvider(_in.summary.groupId()),
                                                         again);
}

// Switches the same view to new inputs, often another message. The old id and registry are saved
// before the move, because unregistering needs the pair the scroller was registered under.
void MessageContent::setInputs(MessageContentInputs inputs) {
  const qint64 old = _in.summary.id();
  ContentScrollerRegistry* oldRegistry = _in.scrollers;
  _in = std::move(inputs);
  if (old != _in.summary.id() || oldRegistry != _in.scrollers) {
    if (oldRegistry) oldRegistry->unregisterScroller(old, _scroller.get());
    if (_in.scrollers) _in.scrollers->registerScroller(_in.summary.id(), _scroller.get());
  }
  // For another message the repeat reveals, the user-scroll flag and the saved offset lose their
  // meaning and the view returns to the top. _landedStamp is kept, so a highlight whose stamp was
  // landed last is not landed again.
  if (old != _in.summary.id()) {
    cancelReveals();
    _userScrolled = false;
    _savedOffset.reset();
    watchMessage();
    _scroll->verticalScrollBar()->setValue(0);
  }
  // Runs even for the same message, as the highlight, the area name or the bottom clearance may
  // have changed.
  rebuild();
}

// Joins changes that arrive in the same turn: three settings changed together cause one rebuild.
// With `this` as the timer's context, a view destroyed in the meantime is not called.
void MessageContent::scheduleRebuild() {
  if (_rebuildQueued) return;
  _rebuildQueued = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before rebuilding, so a change reported during the rebuild queues another one
    // instead of being lost.
    _rebuildQueued = false;
    rebuild();
  });
}

// Gives nothing while the group is loading, after an error without a value, or when the group does
// not exist.
std::optional<qint64> MessageContent::serverId() const {
  const AsyncValue<std::optional<Group>> g = _scope.read(groupProvider(_in.summary.groupId()));
  const auto* v = g.valueOrNull();
  if (!v || !*v) return std::nullopt;
  return (*v)->serverId();
}

void MessageContent::openAddress(const FtnAddress& address) {
  if (const auto& show = messageViewHooks().showNodelistCard) show(this, address, serverId());
}

// Safe to repeat at will: header lines, strip and body are reused where they still fit, and only
// the differing parts are made anew.
void MessageContent::rebuild() {
  const WendrickTheme theme = _watch->read(wendrickThemeProvider);
  const BodyColours colours = message_content_detail::coloursOf(theme);
  QPalette p = palette();
  p.setColor(QPalette::Window, toQColor(colours.messageBackground));
  p.setColor(QPalette::Base, toQColor(colours.messageBackground));
  p.setColor(QPalette::Text, toQColor(colours.messageForeground));
  p.setColor(QPalette::WindowText, toQColor(colours.messageForeground));
  setPalette(p);
  _column->setAutoFillBackground(true);
  // The column fills its own background, so it needs the same palette as the view.
  _column->setPalette(p);
  // The hit paint of the highlight, kept while query and colours stay.
  const QString query = _in.highlight ? _in.highlight->query.trimmed() : QString();
  // The query is trimmed first, so one of spaces alone marks nothing. Without a paint no landing
  // is queued at the end of this method either.
  if (query.isEmpty()) {
    _paint.reset();
  } else if (!_paint || _paint->matcher().query() != query ||
             _paint->background() != colours.searchHit ||
             _paint->foreground() != colours.onSearchHit) {
    _paint = colours.hitPaintFor(query);
  }
  const bool pinned = _watch->read(pinHeaderProvider);
  buildHeader();
  placeHeader(pinned);
  // The strip carries the id it was made for as a property; it is replaced for another message and
  // left alone on an ordinary settings change.
  if (!_strip || _strip->property("messageId").toLongLong() != _in.summary.id()) {
    message_content_detail::clear(_stripSlot);
    _strip = new AttachmentsStrip(_scope, _in.summary);
    _strip->setProperty("messageId", _in.summary.id());
    _stripSlot->layout()->addWidget(_strip);
  }
  // 8 pixels of space below the body, or 80 with fabClearance set.
  _bottom->setFixedHeight(8 + (_in.fabClearance ? 72 : 0));
  buildBody();
  const AsyncValue<std::optional<MessageBody>> body =
      _messageWatch->read(messageBodyProvider(_in.summary.id()));
  // Waits for loading to end, whatever the result: even after an error the header may hold a hit.
  if (_paint && !body.isLoading()) queueLanding();
}

// Searches the lines in use for the current message; a line that was made earlier but is now
// hidden gives null.
HeaderLine* MessageContent::line(const QString& key) const {
  for (const auto& [k, l] : _lines)
    if (k == key) return l;
  return nullptr;
}

// Null while the button is hidden, so a caller sees it only when there is a parent to go to.
QToolButton* MessageContent::parentButton() const {
  return _parent && !_parent->isHidden() ? _parent : nullptr;
}

// The header's frame, its star and its go-to-parent button; the lines are made as they are first
// needed.
void MessageContent::makeHeader() {
  // Runs once, on the first buildHeader(). Later passes only refresh texts, colours and
  // visibility, so the handlers connected here must read _in when clicked, not capture a message
  // now.
  const AppLocalizations& texts = uiTexts(_scope);
  _header = new QWidget;
  _header->setObjectName(QStringLiteral("message-header"));
  _header->setAutoFillBackground(true);
  _header->setFocusPolicy(Qt::TabFocus);
  // Clicks and keys on the header arrive in eventFilter(); tab focus lets the keyboard reach it.
  _header->installEventFilter(this);
  auto* row = new QHBoxLayout(_header);
  row->setContentsMargins(8, 6, 4, 6);
  _lineColumn = new QVBoxLayout;
  _lineColumn->setSpacing(0);
  row->addLayout(_lineColumn, 1);

  // The star and, for a reply, the way to the replied-to message.
  auto* side = new QVBoxLayout;
  side->setSpacing(0);
  _star = new QToolButton;
  _star->setObjectName(QStringLiteral("star-button"));
  _star->setAutoRaise(true);
  _star->setCheckable(true);
  QFont starFont = _star->font();
  starFont.setPixelSize(26);
  _star->setFont(starFont);
  _star->setText(QStringLiteral("\u2606"));
  // As large as its glyph needs, and never below the 36 pixels of the header's side column.
  const int starSide =
      std::max({36, _star->minimumSizeHint().height(), _star->minimumSizeHint().width()});
  _star->setFixedSize(starSide, starSide);
  connect(_star, &QToolButton::clicked, this, [this] {
    // Reads the message at click time, since the button outlives a change of message. The star's
    // glyph and checked state are set again from the summary in buildHeader().
    const qint64 id = _in.summary.id();
    const bool starred = _in.summary.state().isStarred();
    auto storage = _scope.read(storageProvider);
    if (storage && storage->messages)
      detach(storage->messages->setStarred(id, !starred), QStringLiteral("message star"));
  });
  side->addWidget(_star);
  _parent = new QToolButton;
  _parent->setObjectName(QStringLiteral("parent-button"));
  _parent->setAutoRaise(true);
  _parent->setText(QStringLiteral("\u25C0\uFE0E"));
  _parent->setFont(monospaceFont(22));
  _parent->setToolTip(texts.messagesGoToParent());
  _parent->setAccessibleName(texts.messagesGoToParent());
  connect(_parent, &QToolButton::clicked, this, [this] {
    if (_in.onGoToParent) _in.onGoToParent();
  });
  _parent->hide();
  side->addWidget(_parent);
  side->addStretch(1);
  row->addLayout(side);
}

// The line of `key`, made on first use and placed in the header's order of lines.
HeaderLine* MessageContent::headerLine(const QString& key, bool painted) {
  static const QStringList order = {QStringLiteral("date"), QStringLiteral("from"),
                                    QStringLiteral("to"),   QStringLiteral("subject"),
                                    QStringLiteral("area"), QStringLiteral("attr"),
                                    QStringLiteral("chrs"), QStringLiteral("geek")};
  // The insert position is the number of made lines that come earlier in `order`. With date, from,
  // to, subject and chrs made, a new area line gets position 4, between subject and chrs. _made
  // and the layout use the same index and so stay in step.
  int at = 0;
  for (const auto& [k, l] : _made) {
    if (k == key) return l;
    if (order.indexOf(k) < order.indexOf(key)) ++at;
  }
  auto* l = new HeaderLine(QString(), QString(), std::nullopt, painted);
  l->setObjectName(QStringLiteral("header-") + key);
  for (QWidget* part : {static_cast<QWidget*>(l), static_cast<QWidget*>(l->main()),
                        static_cast<QWidget*>(l->suffixLabel())}) {
    // A click can land on the line or on either of its labels, so all three carry the key and are
    // filtered.
    part->setProperty("headerKey", key);
    part->installEventFilter(this);
  }
  connect(l, &HeaderLine::addressActivated, this, [this](const FtnAddress& a) {
    // Tells the tap that eventFilter() has deferred that this click belonged to a link.
    _linkTapped = true;
    openAddress(a);
  });
  _lineColumn->insertWidget(at, l);
  _made.insert(at, {key, l});
  return l;
}

// Fills the header for the current message and records the lines in use in _lines. Needs _paint to
// be up to date, as each line's look includes it.
void MessageContent::buildHeader() {
  using namespace message_content_detail;
  const AppLocalizations& texts = uiTexts(_scope);
  const WendrickTheme theme = _watch->read(wendrickThemeProvider);
  const WendrickTheme::Fields& f = theme.fields();
  const qint64 id = _in.summary.id();
  // The display summary: repaired names and subject once the repair state is known.
  MessageSummary shown = _in.summary;
  const AsyncValue<std::optional<bool>> repair = _messageWatch->read(messageMojibakeProvider(id));
  const std::optional<bool>* repairState = repair.valueOrNull();
  // Two levels must hold: the provider has a value, and that value holds a state. Until then the
  // names and subject come from the summary in the inputs, and there is no chrs line.
  const bool repairKnown = repairState && repairState->has_value();
  if (repairKnown) {
    const AsyncValue<std::optional<MessageSummary>> s =
        _messageWatch->read(messageSummaryProvider(id));
    if (const auto* v = s.valueOrNull(); v && *v) shown = **v;
  }

  if (!_header) makeHeader();
  QPalette hp = _header->palette();
  hp.setColor(QPalette::Window, toQColor(f.messageHeaderBackground));
  hp.setColor(QPalette::WindowText, toQColor(f.messageForeground));
  _header->setPalette(hp);
  _header->setAccessibleName(texts.messagesHeaderSubject(shown.subject()));

  HeaderLook look;
  // The header is set 3 smaller than the text size but never below 6: a size of 14 gives 11, and 8
  // gives 6.
  look.font = monospaceFont(std::max(6.0, _watch->read(textSizeProvider) - 3));
  const HeaderLabelStyle labels = _watch->read(headerLabelStyleProvider);
  look.labelBold = labels == HeaderLabelStyle::bold;
  look.labelItalic = labels == HeaderLabelStyle::italic;
  look.foreground = f.messageForeground;
  look.link = f.link;
  look.expanded = _watch->read(expandedHeaderProvider);
  look.hitPaint = _paint;

  QList<std::pair<QString, HeaderLine*>> lines;
  // Every visible line passes through here, which makes or reuses it, fills it, shows it and lists
  // it. What is not listed in this pass gets hidden below.
  const auto add = [&](const QString& key, QString text, QString suffix,
                       std::optional<FtnAddress> address, bool painted) {
    HeaderLine* l = headerLine(key, painted);
    l->setContent(std::move(text), std::move(suffix), std::move(address));
    l->setLook(look);
    l->show();
    lines.append({key, l});
  };
  const DateStamps stamps = _watch->read(dateStampsProvider);
  // The time of writing, in local form, is preferred; the arrival time is used when the message
  // has none.
  const QDateTime when =
      _in.summary.writtenAt() ? _in.summary.writtenAt()->asLocal() : _in.summary.arrivedAt();
  add(QStringLiteral("date"), texts.messagesHeaderDate(stamps.header(when)), {}, {}, false);
  const auto from = readerAddresseeLine(
      [&texts](const QString& n) { return texts.messagesHeaderFrom(n); }, shown.from());
  // The name comes from the display summary, the address from the summary in the inputs.
  add(QStringLiteral("from"), from.first, from.second, _in.summary.from().ftn(), true);
  const auto to = readerAddresseeLine(
      [&texts](const QString& n) { return texts.messagesHeaderTo(n); }, shown.to());
  add(QStringLiteral("to"), to.first, to.second, _in.summary.to().ftn(), true);
  add(QStringLiteral("subject"), texts.messagesHeaderSubject(shown.subject()), {}, {}, true);
  if (_in.areaName)
    add(QStringLiteral("area"), texts.messagesHeaderArea(*_in.areaName), {}, {}, false);
  QStringList kludgeOnly;
  const AsyncValue<std::optional<MessageBody>> body = _messageWatch->read(messageBodyProvider(id));
  // These flags come with the body, so the attr line may appear only after the body has loaded.
  // The line is shown if either the attribute word is nonzero or such flags exist.
  if (const auto* b = body.valueOrNull(); b && *b && (*b)->extras())
    kludgeOnly = (*b)->extras()->flags().kludgeOnly();
  if (_in.summary.attrs() != 0 || !kludgeOnly.isEmpty())
    add(QStringLiteral("attr"),
        texts.messagesHeaderAttr(AttrWord::describeWith(_in.summary.attrs(), kludgeOnly)), {}, {},
        false);
  if (repairKnown)
    add(QStringLiteral("chrs"),
        **repairState ? texts.messagesHeaderChrsRepaired() : texts.messagesHeaderChrsBroken(), {},
        {}, false);
  if (const std::optional<GeekCode> geek = _messageWatch->read(messageGeekCodeProvider(id)))
    add(QStringLiteral("geek"), texts.messagesHeaderGeekCode(geek->text), {}, {}, false);
  // Lines that do not apply to this message are hidden, not deleted, and are reused for the next
  // message that needs them.
  for (const auto& [key, l] : _made)
    if (!lines.contains(std::pair{key, l})) l->hide();
  _lines = std::move(lines);

  const bool starred = _in.summary.state().isStarred();
  _star->setText(starred ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
  _star->setChecked(starred);
  // Named after what it does; whether the message is starred is its checked state.
  _star->setAccessibleName(texts.actionStarToggle());
  // A style sheet set again polishes the button again: only a new colour is set.
  const QString starStyle =
      QStringLiteral("QToolButton { color: %1; }").arg(toQColor(f.starred).name(QColor::HexRgb));
  if (starStyle != _starStyle) {
    _starStyle = starStyle;
    _star->setStyleSheet(starStyle);
  }
  _parent->setVisible(_in.onGoToParent && messageThreadParentId(_in.summary));
}

// Moves the one header and its one divider between the scrolling column and the pinned area.
// Widgets move only when the place changes; _placedPinned matches neither place before the first
// call, so that call always places them.
void MessageContent::placeHeader(bool pinned) {
  const WendrickTheme theme = _watch->read(wendrickThemeProvider);
  if (!_dividerLine) _dividerLine = message_content_detail::divider();
  const QString style = message_content_detail::dividerStyle(theme.fields().messageForeground);
  if (style != _dividerStyle) {
    _dividerStyle = style;
    _dividerLine->setStyleSheet(style);
  }
  if (pinned) {
    if (_placedPinned != true) {
      _headerSlot->layout()->removeWidget(_header);
      _divider->layout()->removeWidget(_dividerLine);
      _pinnedScroll->setWidget(_header);
      _pinnedDivider->layout()->addWidget(_dividerLine);
      _pinnedScroll->show();
      _pinnedDivider->show();
      _headerSlot->hide();
    }
    // At most 40 percent of the view's height, so the body keeps the rest: 200 of 500 pixels. Set
    // on each pinned pass, not only on a move, because the height may have changed.
    _pinnedScroll->setMaximumHeight(std::max(1, int(height() * 0.4)));
  } else if (_placedPinned != false) {
    // takeWidget() gives the header back without deleting it, before the slot's layout takes it
    // over. On the first placement the pinned area holds nothing and this is skipped.
    if (_pinnedScroll->widget() == _header) _pinnedScroll->takeWidget();
    _pinnedDivider->layout()->removeWidget(_dividerLine);
    _pinnedScroll->hide();
    _pinnedDivider->hide();
    _headerSlot->layout()->addWidget(_header);
    _headerSlot->show();
    _divider->layout()->addWidget(_dividerLine);
  }
  _placedPinned = pinned;
}

// Gathers everything the body depends on into a key and stops if it equals the last one, which
// keeps the existing text views. Otherwise the slot gets exactly one thing: a loading bar, a
// message, or the body.
void MessageContent::buildBody() {
  const qint64 id = _in.summary.id();
  const AsyncValue<std::optional<MessageBody>> body = _messageWatch->read(messageBodyProvider(id));
  BodyKey key;
  key.id = id;
  key.version = _bodyVersion;
  key.settings.processUue = _watch->read(processUueProvider);
  key.settings.showInlineImages = _watch->read(showInlineImagesProvider);
  key.settings.reflow = _watch->read(reflowBodyProvider);
  key.settings.footerBand = _watch->read(messageFooterBandProvider);
  key.settings.ansiArt = _watch->read(ansiArtProvider);
  key.policy = _messageWatch->read(messagePipePolicyProvider(id));
  const WendrickTheme theme = _watch->read(wendrickThemeProvider);
  key.colours = message_content_detail::coloursOf(theme);
  key.typeface = _watch->read(bodyTypefaceProvider);
  key.size = _watch->read(effectiveBodyTextSizeProvider);
  key.query = _paint ? _paint->matcher().query() : QString();
  if (_bodyKey && *_bodyKey == key) return;
  // Stored before building, so the loading, error and not-found displays are also kept until
  // something in the key changes.
  _bodyKey = std::make_unique<BodyKey>(key);

  message_content_detail::clear(_bodySlot);
  // clear() has scheduled these widgets for deletion, so the pointers must go as well;
  // firstRenderedHit() would otherwise search a body on its way out.
  _bodyView = nullptr;
  _bodyMessage = nullptr;
  const AppLocalizations& texts = uiTexts(_scope);
  const auto message = [this](const QString& text) {
    _bodyMessage = new QLabel(text);
    _bodyMessage->setObjectName(QStringLiteral("body-message"));
    _bodyMessage->setWordWrap(true);
    _bodyMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _bodySlot->layout()->addWidget(_bodyMessage);
  };
  if (body.isLoading()) {
    auto* busy = new QProgressBar;
    busy->setObjectName(QStringLiteral("body-loading"));
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    _bodySlot->layout()->addWidget(busy);
    // The layout can align only a widget it already holds, so this follows addWidget().
    static_cast<QVBoxLayout*>(_bodySlot->layout())->setAlignment(busy, Qt::AlignHCenter);
    // A fast load never flickers: the bar shows only once the load has taken a while.
    busy->hide();
    // The bar is the timer's context: if the load ends first and clear() has the bar deleted, the
    // timer ends with it.
    QTimer::singleShot(AsyncStatePane::kLoadingDelayMs, busy, [busy] { busy->show(); });
    return;
  }
  if (body.hasError()) {
    message(texts.commonError(exceptionText(body.errorOrNull())));
    return;
  }
  const auto* loaded = body.valueOrNull();
  // Loading has ended without an error, yet there is no body for this id.
  if (!loaded || !*loaded) {
    message(texts.messagesBodyNotFound());
    return;
  }
  BodyViewContext context;
  context.scope = &_scope;
  context.texts = &texts;
  context.colours = key.colours;
  context.windowBackground = window() ? window()->palette().color(QPalette::Window).rgba()
                                      : palette().color(QPalette::Window).rgba();
  context.typeface = key.typeface;
  context.fontSize = key.size;
  context.font = bodyTextFont(key.typeface, key.size);
  // A view shown the next message knows the width its body will stand at: the body area's, inside
  // its margins.
  if (_bodySlot->isVisible()) {
    const QMargins margins = _bodySlot->layout()->contentsMargins();
    // A body area 600 wide with margins of 8 on both sides gives 584. While the area is hidden its
    // width is not meaningful, so the context keeps its default.
    context.width = std::max(0, _bodySlot->width() - margins.left() - margins.right());
  }
  context.hitPaint = _paint;
  ProviderContainer* scope = &_scope;
  // Captures the scope and not the view, and uses the widget the click came from as the origin.
  context.openLink = [scope](QWidget* from, const QString& url) {
    detach(confirmOpenLink(from, *scope, url), QStringLiteral("open link"));
  };
  QPointer<MessageContent> self(this);
  // A weak pointer, so a callback that runs after the view is gone does nothing.
  context.openAddress = [self](QWidget*, const FtnAddress& address) {
    if (self) self->openAddress(address);
  };
  // Stores the choice for this message id only. The body does not switch here; buildBody() reads
  // the policy in force from messagePipePolicyProvider.
  const auto choose = [scope, id](PipePolicy policy) {
    if (auto overrides = scope->read(pipePolicyOverridesProvider)) overrides->set(id, policy);
  };
  _bodyView = new UueMessageBody(context, _in.summary, **loaded, key.settings, key.policy, choose);
  _bodySlot->layout()->addWidget(_bodyView);
}

// ---- Landing on a hit -------------------------------------------------------------------------

void MessageContent::queueLanding() {
  if (!_in.highlight || !_in.highlight->stamp) return;
  const qint64 stamp = *_in.highlight->stamp;
  if (_landedStamp == stamp || _landingQueued) return;
  _landingQueued = true;
  // Kept so that land() can put the view back if no hit is found.
  _savedOffset = _scroll->verticalScrollBar()->value();
  // After the body's layout: two turns, the first lays the column out, the second its texts.
  QTimer::singleShot(0, this, [this, stamp] {
    QTimer::singleShot(0, this, [this, stamp] {
      _landingQueued = false;
      land(stamp);
    });
  });
}

void MessageContent::land(qint64 stamp) {
  // The highlight may have changed or gone during the two turns of waiting; then this landing is
  // dropped.
  if (!_in.highlight || _in.highlight->stamp != stamp || _landedStamp == stamp) return;
  // Applies pending layout work now, so the hit's position and the bar's range are current when
  // reveal() reads them.
  if (_column->layout()) _column->layout()->activate();
  // Marked as landed before the search and whatever its result, so later rebuilds with the same
  // stamp do not move the view again.
  _landedStamp = stamp;
  const bool found = reveal();
  if (!found) {
    if (_savedOffset) _scroll->verticalScrollBar()->setValue(*_savedOffset);
    _savedOffset.reset();
    if (_landingDone) _landingDone(false);
    assertInvariants();
    return;
  }
  _savedOffset.reset();
  _userScrolled = false;
  cancelReveals();
  // With inline images on, content may still change height after the landing and move the hit, so
  // it is revealed twice more. Each repeat is skipped once the user has scrolled or another stamp
  // is in force.
  if (_watch->read(showInlineImagesProvider)) {
    for (const int ms :
         {message_content_detail::kRevealFirstMs, message_content_detail::kRevealSecondMs}) {
      auto* timer = new QTimer(this);
      timer->setSingleShot(true);
      connect(timer, &QTimer::timeout, this, [this, timer, stamp] {
        // The timer leaves the list before it is deleted, so the list holds only repeats still to
        // come.
        _reveals.removeAll(timer);
        timer->deleteLater();
        if (!_userScrolled && _in.highlight && _in.highlight->stamp == stamp) reveal();
      });
      timer->start(ms);
      _reveals.append(timer);
    }
  }
  if (_landingDone) _landingDone(true);
  assertInvariants();
}

// Header lines are searched before the body, in the order they were added. The rectangle is in the
// coordinates of the returned widget; a header line counts as a whole, a text view gives the place
// of the hit.
std::optional<std::pair<QWidget*, QRect>> MessageContent::firstRenderedHit() const {
  for (const auto& [key, l] : _lines)
    if (l->hasHits()) return std::pair<QWidget*, QRect>{l, l->rect()};
  if (_bodyView)
    for (BodyTextView* v : _bodyView->textViews())
      if (v->firstHit()) return std::pair<QWidget*, QRect>{v, v->firstHitRect()};
  return std::nullopt;
}

// Returns whether there is a hit, not whether the view moved: a hit with an empty rectangle, or
// one in the pinned header, gives true without scrolling.
bool MessageContent::reveal() {
  const auto hit = firstRenderedHit();
  if (!hit || hit->second.isEmpty()) return hit.has_value();
  QWidget* content = _scroll->widget();
  if (!content || !content->isAncestorOf(hit->first)) return true;  // in the pinned header
  // mapTo() needs an ancestor of the widget, which the check above guarantees. The result is a
  // position in the scrolled content, the same scale as the bar's value.
  const QPoint top = hit->first->mapTo(content, hit->second.topLeft());
  QScrollBar* bar = _scroll->verticalScrollBar();
  const double target = revealOffset(bar->value(), bar->maximum(), _scroll->viewport()->height(),
                                     top.y(), hit->second.height(), true);
  bar->setValue(int(std::lround(target)));
  return true;
}

// Called when the message changes, when a new landing starts and on destruction, so no repeat from
// an earlier landing is left in the list.
void MessageContent::cancelReveals() {
  for (const QPointer<QTimer>& t : _reveals)
    if (t) t->deleteLater();
  _reveals.clear();
}

void MessageContent::assertInvariants() const {
  // I1: while a landing is queued, the current stamp has not been landed yet. I2: repeat reveals
  // exist only after some landing. Both checks vanish in builds with NDEBUG.
  assert(!_in.highlight || !_in.highlight->stamp || !_landingQueued ||
         _landedStamp != _in.highlight->stamp);            // I1
  assert(_reveals.isEmpty() || _landedStamp.has_value());  // I2
}

// ---- Header taps ------------------------------------------------------------------------------

void MessageContent::tapLine(const QString& key) {
  const qint64 id = _in.summary.id();
  if (key == u"chrs") {
    const AsyncValue<std::optional<bool>> repair = _messageWatch->read(messageMojibakeProvider(id));
    const auto* state = repair.valueOrNull();
    auto repo = _scope.read(mojibakeRepositoryProvider);
    // The override is the opposite of the state now shown: a repaired message (true) gets false.
    // While the state is unknown the tap does nothing.
    if (repo && state && state->has_value()) repo->setOverride(id, !**state);
    return;
  }
  if (key == u"geek") {
    if (const std::optional<GeekCode> code = _messageWatch->read(messageGeekCodeProvider(id)))
      if (const auto& show = messageViewHooks().showGeekCodeSheet) show(this, *code);
    return;
  }
  // Only the provider is changed here; the constructor's watch on it then schedules the rebuild
  // that shows the result.
  _watch->notifier<ExpandedHeaderNotifier>(expandedHeaderProvider).toggle();
}

bool MessageContent::eventFilter(QObject* watched, QEvent* event) {
  const QVariant key = watched->property("headerKey");
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      (key.isValid() || watched == _header)) {
    // A link on the line handles its own click first; only a tap elsewhere counts.
    const QString k = key.toString();
    _linkTapped = false;
    // The tap waits one turn, because the filter sees the release before the label does. If the
    // label then reports an activated address, _linkTapped is set in between and the tap is
    // dropped.
    QTimer::singleShot(0, this, [this, k] {
      if (_linkTapped) {
        _linkTapped = false;
        return;
      }
      tapLine(k);
    });
  } else if (event->type() == QEvent::KeyPress && watched == _header) {
    const int k = static_cast<QKeyEvent*>(event)->key();
    if (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter) {
      // The keyboard counterpart of a tap on the header's own area. The key is consumed; mouse
      // releases are passed on so that links still receive them.
      tapLine(QString());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Null when the sender has no such address, in which case no menu opens. The caller sets how the
// menu is disposed of; until then it belongs to the view.
QMenu* MessageContent::headerMenu() {
  if (!_in.summary.from().ftn()) return nullptr;
  auto* menu = new QMenu(this);
  // Copied, so the action still looks up this sender if the view moves to another message while
  // the menu is open.
  const FtnAddress sender = *_in.summary.from().ftn();
  QPointer<MessageContent> self(this);
  menu->addAction(uiTexts(_scope).nodelistLookupSender(), this, [self, sender] {
    if (self) self->openAddress(sender);
  });
  return menu;
}

void MessageContent::contextMenuEvent(QContextMenuEvent* event) {
  QWidget* at = childAt(event->pos());
  // Only the header and what lies inside it has this menu; elsewhere, or where there is no child
  // widget, the default handling applies.
  if (!_header || !at || (at != _header && !_header->isAncestorOf(at))) {
    QWidget::contextMenuEvent(event);
    return;
  }
  if (QMenu* menu = headerMenu()) {
    // Deletes the menu on closing; as a child of the view it would otherwise live on until the
    // view is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }
}

void MessageContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The 40 percent cap is a fixed pixel value, so it has to be computed again for each new height;
  // at least 1 pixel remains.
  if (_pinnedScroll->isVisible()) _pinnedScroll->setMaximumHeight(std::max(1, int(height() * 0.4)));
}

}  // namespace lw
