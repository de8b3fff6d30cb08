/*
 * Lays out a tool bar by hand from the stored items, with an overflow menu for those that don't
 * fit. rebuildButtons() makes one slot per item and measures it, layoutButtons() decides what
 * shows at the current width, and refreshStates() and refreshBusy() adjust the existing buttons.
 * Changes of preferences, text size or language start at the first step, a resize at the second,
 * and new enabled actions or a busy server touch only states and icons. Commands leave through the
 * _onAction callback, after a check against _enabled.
 */
#include "app/desktop/shell_toolbar.h"

#include <QAction>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <cmath>

#include "app/desktop/deferred_clear.h"
#include "app/providers/ui_providers.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "backend/app_backend.h"
#include "backend/desktop/shell_selection.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {
namespace {
namespace shell_toolbar_detail {

// The overflow button and the chevron show their own arrow in place of the toolkit's indicator.
constexpr const char* kNoMenuIndicator = "QToolButton::menu-indicator { image: none; width: 0px; }";

// The icon of an action by its freedesktop name, looked up once.
QIcon actionIcon(ShellAction action) {
  // Kept for the whole run, so an icon found once is not looked up again on the rebuilds. The
  // static has no lock and is for the GUI thread.
  static QHash<int, QIcon> cache;
  const int key = int(action);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.insert(key, themeIcon(shellActionIcon(action)));
  return *it;
}

// A progress ring of the icon box's size (stroke 2, inset 1), a quarter left open at `angle`.
QIcon ringIcon(int angle, const QColor& colour, qreal ratio) {
  const int side = int(kToolbarIconSize);
  // The pixmap has the size in device pixels and carries the ratio, so the painting below stays in
  // logical units and comes out sharp on scaled screens.
  QPixmap pixmap(QSize(side, side) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, 2);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const QRectF box(2, 2, side - 4, side - 4);  // inset 1 plus half the stroke
  // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The negative
  // start makes the ring turn clockwise as the angle grows: 30 gives -480, and the length stays
  // 270 * 16 = 4320.
  painter.drawArc(box, -angle * 16, 270 * 16);
  return QIcon(pixmap);
}

// The 9-wide slot of a separator: a 1-wide divider 24 high, centred.
class SeparatorSlot : public QWidget {
 public:
  explicit SeparatorSlot(QWidget* parent) : QWidget(parent) {
    setFixedSize(int(kToolbarSeparatorWidth), int(kToolbarButtonHeight));
    setObjectName(QStringLiteral("toolbar-separator"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.25);
    // For the 9-wide slot, 9 / 2 gives x = 4, which leaves 4 pixels on either side of the line.
    painter.fillRect(QRect(width() / 2, (height() - 24) / 2, 1, 24), line);
  }
};

}  // namespace shell_toolbar_detail
}  // namespace

// Several members are built from others, such as _rowLayout and _area from _row and _overflow from
// _area, so the class has to declare them in that order.
ShellToolbar::ShellToolbar(ProviderContainer& scope, OnAction onAction, QWidget* parent)
    : QToolBar(parent),
      _scope(scope),
      _onAction(std::move(onAction)),
      _watch(new WidgetWatch(this, scope)),
      _row(new QWidget(this)),
      _rowLayout(new QHBoxLayout(_row)),
      _area(new QWidget(_row)),
      _overflow(new QToolButton(_area)),
      _overflowMenu(new QMenu(this)),
      _spin(new QTimer(this)) {
  setObjectName(QStringLiteral("shell-toolbar"));
  setMovable(false);
  setFloatable(false);
  // Keeps a right click from passing to the main window, where QMainWindow would offer its menu
  // for hiding tool bars.
  setContextMenuPolicy(Qt::PreventContextMenu);
  setContentsMargins(0, 0, 0, 0);
  layout()->setContentsMargins(0, 0, 0, 0);
  layout()->setSpacing(0);
  _rowLayout->setContentsMargins(int(kToolbarEndGap), 0, int(kToolbarEndGap), 0);
  _rowLayout->setSpacing(0);
  // The area takes all the width that the search field and the menu button leave. It has no layout
  // of its own: layoutButtons() moves its children.
  _rowLayout->addWidget(_area, 1);
  _area->setObjectName(QStringLiteral("toolbar-buttons"));
  _area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Lets the window get narrower than the buttons; those that no longer fit go to the overflow
  // menu.
  _area->setMinimumWidth(0);
  // The area's width can change without the tool bar's, as when the search field comes or goes, so
  // its own resize events are watched.
  _area->installEventFilter(this);
  _row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  addWidget(_row);

  _overflow->setObjectName(QStringLiteral("toolbar-overflow"));
  _overflow->setIcon(style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton));
  _overflow->setIconSize(QSize(int(kToolbarIconSize), int(kToolbarIconSize)));
  _overflow->setFixedSize(int(kToolbarOverflowWidth), int(kToolbarButtonHeight));
  _overflow->setAutoRaise(true);
  // No button here takes the focus, so a click leaves it where the user was working.
  _overflow->setFocusPolicy(Qt::NoFocus);
  _overflow->setPopupMode(QToolButton::InstantPopup);
  _overflow->setMenu(_overflowMenu);
  _overflow->setStyleSheet(shell_toolbar_detail::kNoMenuIndicator);
  _overflow->hide();
  _overflowMenu->setObjectName(QStringLiteral("toolbar-overflow-menu"));

  _spin->setInterval(60);
  connect(_spin, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 60 ms make one turn in 720 ms; the remainder keeps the angle
    // below 360.
    _spinAngle = (_spinAngle + 30) % 360;
    refreshBusy();
  });

  // Each of these three can change the labels, the style or the measured widths, so the buttons
  // are made anew.
  auto again = [this](const auto&) { rebuildButtons(); };
  _watch->watch<DesktopShellPrefs>(desktopShellPrefsProvider, again);
  _watch->watch<double>(textSizeProvider, again);
  _watch->watch<QString>(uiLocaleProvider, again);
  auto busyAgain = [this](const auto&) { refreshBusy(); };
  _watch->watch<AsyncValue<BusyServers>>(busyServersProvider, busyAgain);
  _watch->watch<ShellSelection>(shellSelectionProvider, busyAgain);
  rebuildButtons();
}

double ShellToolbar::slotWidth(const QFont& labelFont, const ToolbarItem& item, ToolbarStyle style,
                               const QString& label) {
  // Text counts only where it is drawn: a separator and an icon-only button are passed on with a
  // text width of 0.
  double text = 0;
  if (item && style != ToolbarStyle::iconsOnly)
    text = QFontMetricsF(labelFont).horizontalAdvance(label);
  return toolbarSlotWidth(item, style, text);
}

QFont ShellToolbar::labelStyle(double textSize) {
  QFont font = scaledSystemFont(textSize);
  font.setWeight(QFont::Medium);
  return font;
}

void ShellToolbar::setSearchField(QWidget* field) {
  if (_searchField == field) return;
  // Only takes the old field out of the layout; it is neither deleted nor hidden here, which is
  // left to its owner. Null removes the field without a successor.
  if (_searchField) _rowLayout->removeWidget(_searchField);
  _searchField = field;
  // Index 1 is right after the button area. As the menu button is appended at the end, the order
  // is area, search, menu whichever of the two is set first.
  if (field) _rowLayout->insertWidget(1, field, 0, Qt::AlignVCenter);
}

void ShellToolbar::setMenuButton(QWidget* button) {
  if (_menuButton == button) return;
  if (_menuButton) _rowLayout->removeWidget(_menuButton);
  _menuButton = button;
  if (button) _rowLayout->addWidget(button, 0, Qt::AlignVCenter);
}

void ShellToolbar::setEnabledActions(const ShellActionSet& enabled) {
  if (enabled == _enabled) return;
  _enabled = enabled;
  // Enabling doesn't alter any width, so the buttons stay and only their states are set.
  refreshStates();
}

void ShellToolbar::setSelectedRead(bool selectedRead) {
  if (selectedRead == _selectedRead) return;
  _selectedRead = selectedRead;
  // The flag goes into the labels through labelOf(), and another label may need another width, so
  // a refresh of the states wouldn't do.
  rebuildButtons();
}

QString ShellToolbar::labelOf(ShellAction action) const {
  return shellActionLabel(action, uiTexts(_scope), _selectedRead);
}

QIcon ShellToolbar::iconOf(ShellAction action) const {
  return shell_toolbar_detail::actionIcon(action);
}

QToolButton* ShellToolbar::button(ShellAction action) const {
  // A separator has no value and never equals an action, so the cast only meets slots that are
  // QToolButtons. A button that has moved to the overflow is still found, though hidden; null
  // means the action isn't among the items.
  for (int i = 0; i < _items.size(); ++i)
    if (_items[i] == action) return static_cast<QToolButton*>(_slots[i]);
  return nullptr;
}

int ShellToolbar::buttonAreaWidth() const {
  return _area->width();
}

void ShellToolbar::rebuildButtons() {
  const DesktopShellPrefs prefs = _watch->read(desktopShellPrefsProvider);
  _items = parseToolbarItems(prefs.toolbarItems());
  _style = prefs.toolbarStyle();
  _labelFont = labelStyle(_watch->read(textSizeProvider));
  // A pressed button may be the one whose command got us here: its row goes later.
  QList<QWidget*> old = _slots;
  // The chevron is not one of the slots and has to be added by hand; its menu is its child and
  // goes with it.
  if (_chevron) old.append(_chevron);
  deleteWidgetsLater(old);
  _slots.clear();
  _widths.clear();
  // Cleared so that the loop below makes a new chevron instead of keeping the pointer to the old
  // one.
  _chevron = nullptr;
  _chevronMenu = nullptr;

  const AppLocalizations& t = uiTexts(_scope);
  // The overflow button outlives the rows: its name follows the language here.
  _overflow->setToolTip(t.desktopToolbarMore());
  _overflow->setAccessibleName(t.desktopToolbarMore());
  const int rowHeight = int(toolbarRowHeight(_style));
  _row->setFixedHeight(rowHeight);
  _area->setFixedHeight(rowHeight);
  const int icon = int(kToolbarIconSize);
  for (const ToolbarItem& item : _items) {
    if (!item) {
      // A separator gets a slot and a width like any button, because button() and layoutButtons()
      // use an item's index for _slots as well.
      _slots.append(new shell_toolbar_detail::SeparatorSlot(_area));
      _widths.append(kToolbarSeparatorWidth);
      continue;
    }
    const ShellAction action = *item;
    const QString label = labelOf(action);
    const double width = slotWidth(_labelFont, item, _style, label);
    auto* b = new QToolButton(_area);
    b->setObjectName(shellActionName(action));
    b->setFont(_labelFont);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(icon, icon));
    b->setText(label);
    b->setAccessibleName(label);
    switch (_style) {
      case ToolbarStyle::iconsAndText:
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIcon(iconOf(action));
        break;
      case ToolbarStyle::iconsOnly:
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setIcon(iconOf(action));
        // Only here is the label not on the button, so the tool tip has to supply it.
        b->setToolTip(label);
        break;
      case ToolbarStyle::textOnly:
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        break;
    }
    // The width of the get-mail slot includes the chevron, so the button itself gets the rest.
    // With a slot of 90.5 and a chevron of 20, say, it would be 70.5, rounded up to 71 so that the
    // label isn't cut.
    const double own = action == ShellAction::getMail ? width - kToolbarChevronWidth : width;
    b->setFixedSize(int(std::ceil(own)), int(kToolbarButtonHeight));
    // The action is captured by value, and busy and enabled are looked up at the click, so the
    // button needs no new connection when they change.
    connect(b, &QToolButton::clicked, this, [this, action] {
      if (_busy && action == ShellAction::getMail) return;
      if (_enabled.contains(action) && _onAction) _onAction(action);
    });
    _slots.append(b);
    _widths.append(width);
    // Only the first get-mail button gets a chevron, should the action be listed twice.
    if (action == ShellAction::getMail && !_chevron) {
      _chevron = new QToolButton(_area);
      _chevron->setObjectName(QStringLiteral("toolbar-getmail-chevron"));
      _chevron->setToolTip(t.actionGetMailAll());
      _chevron->setAccessibleName(t.actionGetMailAll());
      _chevron->setIcon(appIcon(AppIcon::dropDown));
      _chevron->setIconSize(QSize(icon, icon));
      _chevron->setFixedSize(int(kToolbarChevronWidth), int(kToolbarButtonHeight));
      _chevron->setAutoRaise(true);
      _chevron->setFocusPolicy(Qt::NoFocus);
      _chevron->setPopupMode(QToolButton::InstantPopup);
      _chevron->setStyleSheet(shell_toolbar_detail::kNoMenuIndicator);
      _chevronMenu = new QMenu(_chevron);
      _chevronMenu->setObjectName(QStringLiteral("toolbar-getmail-menu"));
      QAction* all = _chevronMenu->addAction(t.actionGetMailAll());
      all->setObjectName(QStringLiteral("toolbar-getmail-all"));
      // This entry isn't held back by _busy, which concerns the selected server alone.
      connect(all, &QAction::triggered, this, [this] {
        if (_enabled.contains(ShellAction::getMailAll) && _onAction)
          _onAction(ShellAction::getMailAll);
      });
      _chevron->setMenu(_chevronMenu);
    }
  }
  setMinimumHeight(rowHeight);
  // Gives the new get-mail button its ring if mail is being fetched. It refreshes the states only
  // when _busy changes; layoutButtons() does so in any case, which covers the new buttons.
  refreshBusy();
  layoutButtons();
}

void ShellToolbar::layoutButtons() {
  const int available = _area->width();
  // The split holds indexes into _items, in two lists: those with a place in the row and those for
  // the menu.
  _split = splitToolbarItems(_items, toolbarFit(_widths, available));
  // Hides everything first, so that only what the split lists as shown appears again and nothing
  // stays from the former width.
  for (QWidget* slot : _slots) slot->hide();
  if (_chevron) _chevron->hide();
  const int rowHeight = _area->height();
  const int top = (rowHeight - int(kToolbarButtonHeight)) / 2;
  int x = 0;
  for (int i : _split.shown) {
    QWidget* slot = _slots[i];
    slot->move(x, top);
    slot->show();
    // Advances by the widget's real width, which is rounded to whole pixels, rather than by the
    // measured one in _widths.
    x += slot->width();
    // The chevron follows its own button only. If that button is in the overflow, the chevron
    // stays hidden and the menu offers its command instead.
    if (_items[i] == ShellAction::getMail && _chevron && button(ShellAction::getMail) == slot) {
      _chevron->move(x, top);
      _chevron->show();
      x += _chevron->width();
    }
  }
  _overflow->setVisible(!_split.overflow.isEmpty());
  // Sits at the right end of the area; the floor of 0 keeps its start visible when the area is
  // narrower than the button.
  _overflow->move(std::max(0, available - _overflow->width()), top);
  // Slots made after the overflow button lie above it in the stacking order, so it is raised
  // again.
  _overflow->raise();
  rebuildOverflowMenu();
  refreshStates();
}

void ShellToolbar::rebuildOverflowMenu() {
  // Cleared in a deferred way like the old buttons, since the entry just chosen may have led to
  // this rebuild.
  clearMenuLater(_overflowMenu);
  const AppLocalizations& t = uiTexts(_scope);
  auto addEntry = [this](ShellAction action, const QString& label) {
    QAction* entry = _overflowMenu->addAction(iconOf(action), label);
    // refreshStates() cuts this prefix off again to find the entry's action, so the two have to
    // stay in step.
    entry->setObjectName(QStringLiteral("toolbar-overflow-") + shellActionName(action));
    entry->setEnabled(_enabled.contains(action));
    connect(entry, &QAction::triggered, this, [this, action] {
      if (_enabled.contains(action) && _onAction) _onAction(action);
    });
  };
  for (int i : _split.overflow) {
    const ToolbarItem& item = _items[i];
    if (!item) {
      _overflowMenu->addSeparator();
      continue;
    }
    addEntry(*item, labelOf(*item));
    // Stands in for the chevron's menu, which can't be reached while the get-mail button is in the
    // overflow.
    if (*item == ShellAction::getMail) addEntry(ShellAction::getMailAll, t.actionGetMailAll());
  }
}

void ShellToolbar::refreshStates() {
  for (int i = 0; i < _items.size(); ++i) {
    if (!_items[i]) continue;
    const ShellAction action = *_items[i];
    // The get-mail button is off while the selected server is busy, even if the action itself is
    // enabled.
    const bool busy = _busy && action == ShellAction::getMail;
    _slots[i]->setEnabled(_enabled.contains(action) && !busy);
  }
  // Follows getMailAll alone, so all servers can be asked for mail while the selected one is busy.
  if (_chevron) _chevron->setEnabled(_enabled.contains(ShellAction::getMailAll));
  for (QAction* entry : _overflowMenu->actions()) {
    const QString name = entry->objectName().mid(int(qstrlen("toolbar-overflow-")));
    // An entry whose name gives no action is left as it is.
    if (const std::optional<ShellAction> action = shellActionFromName(name))
      entry->setEnabled(_enabled.contains(*action));
  }
}

void ShellToolbar::refreshBusy() {
  const ShellSelection selection = _watch->read(shellSelectionProvider);
  const AsyncValue<BusyServers> busyNow = _watch->read(busyServersProvider);
  const BusyServers* busy = busyNow.valueOrNull();
  const bool wasBusy = _busy;
  // Busy means that the selected server is in the set; no selection, or a set without a value yet,
  // counts as not busy.
  _busy = selection.sid && busy && busy->contains(*selection.sid);
  // Runs at each tick of the timer too, and start() on a running timer would begin its interval
  // again.
  if (_busy && !_spin->isActive()) _spin->start();
  if (!_busy) _spin->stop();
  // Swaps the icon at each call, which is what turns the ring, and puts the normal icon back at
  // the end. A text-only button has no icon to swap.
  if (QToolButton* b = button(ShellAction::getMail); b && _style != ToolbarStyle::textOnly) {
    b->setIcon(_busy ? shell_toolbar_detail::ringIcon(_spinAngle, palette().color(QPalette::Text),
                                                      devicePixelRatioF())
                     : iconOf(ShellAction::getMail));
  }
  // The states depend on whether the server is busy, not on the angle, so the ticks in between
  // skip them.
  if (wasBusy != _busy) refreshStates();
}

bool ShellToolbar::eventFilter(QObject* watched, QEvent* event) {
  // layoutButtons() only moves and shows children of the area and doesn't resize it, so it doesn't
  // set off another round. The event then goes on to the base class as usual.
  if (watched == _area && event->type() == QEvent::Resize) layoutButtons();
  return QToolBar::eventFilter(watched, event);
}

}  // namespace lw
