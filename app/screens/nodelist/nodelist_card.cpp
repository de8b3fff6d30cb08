/*
 * Looks up a node address and shows the result as a window-modal card, either a fixed-width dialog
 * or a sheet. showNodelistCard awaits the lookup, builds the card, and deletes it once it has
 * finished. The card keeps the lookup it was given, while its action buttons are rebuilt as the
 * server list and the history settings change. Each button goes through run. Actions that lead to
 * another page close the card first and navigate from a zero timer, so code after an await checks
 * that the card still exists before touching it.
 */
#include "app/screens/nodelist/nodelist_card.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <qcoro/qcorosignal.h>

#include "app/navigation/router.h"
#include "app/navigation/shell_navigator.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/nodelist/nodelist_platform.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/nodelist/nodelist_history.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace nodelist_card_detail {

// The busy pointer while something is awaited, shown only once it has lasted `delayMs`, and
// taken away when this ends (also when the wait fails).
class BusyAfterDelay {
 public:
  // The timer cannot be recalled when the wait ends early, so its callback holds its own share of
  // the state. It may fire after this object is gone; it then finds `ended` set and leaves the
  // pointer alone.
  explicit BusyAfterDelay(int delayMs) : _state(std::make_shared<State>()) {
    QTimer::singleShot(delayMs, qApp, [state = _state] {
      if (state->ended) return;
      state->shown = true;
      QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    });
  }
  // Override cursors form a stack in Qt, so one is popped only if this object pushed one.
  // Otherwise a cursor set elsewhere would be removed.
  ~BusyAfterDelay() {
    _state->ended = true;
    if (_state->shown) QGuiApplication::restoreOverrideCursor();
  }
  // A copy would share the state and restore the cursor a second time when destroyed.
  BusyAfterDelay(const BusyAfterDelay&) = delete;
  BusyAfterDelay& operator=(const BusyAfterDelay&) = delete;

 private:
  struct State {
    bool ended = false;
    bool shown = false;
  };
  std::shared_ptr<State> _state;
};

// Lays its items out left to right and wraps them onto further lines (the flag chips).
class ChipFlow : public QLayout {
 public:
  explicit ChipFlow(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  // The layout owns its items, and takeAt gives null once the list is empty, which ends the loop.
  // The chips themselves belong to their parent widget and are not deleted here.
  ~ChipFlow() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { _items.append(item); }
  int count() const override { return int(_items.size()); }
  // Qt walks a layout by asking for rising indexes until it gets null; value() gives null past the
  // end instead of asserting.
  QLayoutItem* itemAt(int i) const override { return _items.value(i); }
  QLayoutItem* takeAt(int i) override {
    return i >= 0 && i < _items.size() ? _items.takeAt(i) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Measuring and placing share one routine, so the height reported for a width is the height the
  // chips take when laid out at that width.
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    place(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  // The widest and the tallest item set the minimum, enough for a single chip on a line. The
  // height needed for several lines comes from heightForWidth.
  QSize minimumSize() const override {
    QSize size;
    for (QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
    return size;
  }

 private:
  static constexpr int kGap = 4;
  // Walks the items from the top left and returns the height used; it moves them only when `apply`
  // is set. With a width of 100 and chips 40, 40 and 30 wide, all 20 high, the first two start at
  // 0 and 44. The third would reach 88 + 30 = 118, so it wraps to y = 24, and the result is 24 +
  // 20 = 44.
  int place(const QRect& rect, bool apply) const {
    int x = rect.x(), y = rect.y(), line = 0;
    for (QLayoutItem* item : _items) {
      const QSize hint = item->sizeHint();
      // QRect::right() is one less than the true edge, hence the + 1. The test on `line` keeps an
      // item wider than the whole rect at the start of its line instead of leaving an empty line
      // above it.
      if (x + hint.width() > rect.right() + 1 && line > 0) {
        x = rect.x();
        y += line + kGap;
        line = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + kGap;
      line = std::max(line, hint.height());
    }
    return y + line - rect.y();
  }
  QList<QLayoutItem*> _items;
};

QLabel* selectable(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setWordWrap(true);
  return label;
}

QFont monospace(double points) {
  QFont font(QStringLiteral("JetBrainsMono"));
  font.setStyleHint(QFont::Monospace);
  // The families are tried in order, so the system's fixed-width font steps in where the first one
  // is not installed.
  font.setFamilies({QStringLiteral("JetBrainsMono"),
                    QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
  font.setPointSizeF(points);
  return font;
}

// Takes the widget's own text colour at 70% opacity, so it suits light and dark palettes alike.
// The alpha is set, not multiplied, so muting a label twice does not fade it further.
QColor muted(const QWidget* w) {
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(0.7);
  return c;
}

void setMuted(QLabel* label) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, muted(label));
  label->setPalette(p);
}

// There is no default branch, which lets a compiler warn when a new kind lacks an icon. A value
// outside the list gets an empty icon.
QIcon actionIcon(NodelistCardActionKind kind) {
  switch (kind) {
    case NodelistCardActionKind::writeNetmail:
      return appIcon(AppIcon::mail);
    case NodelistCardActionKind::addToAddressBook:
      return themeIcon(QStringLiteral("contact-new"));
    case NodelistCardActionKind::history:
      return appIcon(AppIcon::link);
    case NodelistCardActionKind::copyAddress:
      return themeIcon(QStringLiteral("edit-copy"));
    case NodelistCardActionKind::share:
      return themeIcon(QStringLiteral("document-share"));
    case NodelistCardActionKind::search:
      return appIcon(AppIcon::search);
  }
  return {};
}

// The object name is built from the full label even where a button shows the short one. An action
// thus has the same name in the bar, in the overflow menu and in the sheet.
QString actionKey(const NodelistCardAction& action) {
  return QStringLiteral("nodelist-card-action-") + action.label;
}

// The groups of a server in storage order.
QCoro::Task<std::optional<qint64>> netmailGroupOf(std::shared_ptr<AppStorage> storage,
                                                  qint64 serverId) {
  // Without storage there is no group to write to, and the caller treats that just like a server
  // without a netmail group.
  if (!storage || !storage->groups) co_return std::nullopt;
  auto readingGroups = storage->groups->getByServer(serverId);
  const QList<Group> groups = co_await readingGroups;
  // The first netmail group wins if a server has several.
  for (const Group& group : groups)
    if (group.kind() == GroupKind::netmail) co_return group.id();
  co_return std::nullopt;
}

}  // namespace nodelist_card_detail
}  // namespace

using namespace nodelist_card_detail;

// ---- Facts ----

NodelistFactsBlock::NodelistFactsBlock(const QList<NodelistCardFact>& facts, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("nodelistCardFacts"));
  // Each fact appends one label and one value, so _labels and _values stay in step and arrange can
  // pair them by index.
  for (const NodelistCardFact& fact : facts) {
    auto* label = new QLabel(fact.label, this);
    setMuted(label);
    _labels.append(label);
    QWidget* value = nullptr;
    switch (fact.kind) {
      case NodelistCardFact::Kind::text:
        value = selectable(fact.value, this);
        break;
      case NodelistCardFact::Kind::endpoints: {
        auto* lines = selectable(fact.items.join(u'\n'), this);
        // Endpoints stand one to a line and are read from left to right even in a right-to-left
        // interface; wrapping would break one in the middle.
        lines->setWordWrap(false);
        lines->setFont(monospace(13));
        lines->setLayoutDirection(Qt::LeftToRight);
        value = lines;
        break;
      }
      case NodelistCardFact::Kind::flags:
      case NodelistCardFact::Kind::userFlags: {
        auto* box = new QWidget(this);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        // The chips get a widget of their own so that the wrapping layout handles them alone,
        // while the column below can hold the hint as well.
        auto* chips = new QWidget(box);
        auto* flow = new ChipFlow(chips);
        for (const QString& flag : fact.items) {
          auto* chip = new QToolButton(chips);
          chip->setObjectName(QStringLiteral("nodelistFlag-") + flag);
          chip->setText(flag);
          chip->setAutoRaise(false);
          QFont f = chip->font();
          f.setPointSizeF(12);
          chip->setFont(f);
          chip->setToolTip(nodelistFlagTooltip(flag));
          chip->setAccessibleName(nodelistFlagHint(flag));
          // Chips of both flag facts write to the one hint label, which is made under the `flags`
          // fact. The pointer is read at the click, so it does not matter which fact was built
          // first.
          connect(chip, &QToolButton::clicked, this, [this, flag] {
            if (!_flagHint) return;
            _flagHint->setText(nodelistFlagHint(flag));
            _flagHint->show();
          });
          flow->addWidget(chip);
        }
        column->addWidget(chips);
        if (fact.kind == NodelistCardFact::Kind::flags) {
          _flagHint = new QLabel(box);
          _flagHint->setObjectName(QStringLiteral("nodelistFlagHint"));
          _flagHint->setWordWrap(true);
          QFont f = _flagHint->font();
          // One tenth smaller than the normal text, but not below the platform's smallest readable
          // size: 10 points gives 9, or 9.5 where that is the smallest. A font sized in pixels
          // reports -1 points and so also ends at the smallest readable size.
          f.setPointSizeF(std::max(
              f.pointSizeF() * 0.9,
              QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF()));
          _flagHint->setFont(f);
          _flagHint->hide();
          column->addWidget(_flagHint);
        }
        value = box;
        break;
      }
    }
    _values.append(value);
  }
  // Starts in the stacked form; the first resize to kTableWidth or more switches to the table.
  arrange(false);
}

// Puts the same widgets into a new grid, either label beside value or label above value. _arranged
// lets the very first call through even when the wanted form equals the current value of _table.
void NodelistFactsBlock::arrange(bool table) {
  if (_arranged && table == _table) return;
  _arranged = true;
  _table = table;
  // A widget accepts a new layout only once the old one is gone. Deleting the layout leaves the
  // labels and values alive, since they are children of this block.
  delete layout();
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(table ? 6 : 2);
  for (int i = 0; i < _labels.size(); ++i) {
    if (table) {
      _labels[i]->setFixedWidth(120);
      grid->addWidget(_labels[i], i, 0, Qt::AlignTop);
      grid->addWidget(_values[i], i, 1);
    } else {
      // Undoes the fixed width of 120 that the table form sets; otherwise labels would stay that
      // narrow after a switch back.
      _labels[i]->setMinimumWidth(0);
      _labels[i]->setMaximumWidth(QWIDGETSIZE_MAX);
      // Each fact takes two rows here: the third fact (i = 2) has its label in row 4 and its value
      // in row 5.
      grid->addWidget(_labels[i], 2 * i, 0);
      grid->addWidget(_values[i], 2 * i + 1, 0);
    }
  }
  if (table) grid->setColumnStretch(1, 1);
}

void NodelistFactsBlock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool table = event->size().width() >= kTableWidth;
  // arrange deletes the layout, which may be in the middle of handling this very resize, so the
  // switch waits for the event loop. With `this` as context, the call is dropped if the block is
  // destroyed first.
  if (table != _table) QTimer::singleShot(0, this, [this, table] { arrange(table); });
}

// ---- Card ----

NodelistCard::NodelistCard(ProviderContainer& scope, NodelistLookup lookup,
                           std::optional<qint64> serverId, NodelistCardLayout layout,
                           Router* router, QWidget* parent)
    : QDialog(parent),
      _scope(scope),
      _texts(uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)),
      _lookup(std::move(lookup)),
      _serverId(serverId),
      _layout(layout),
      _router(router) {
  setObjectName(QStringLiteral("nodelistCard"));
  const NodelistCardView view = nodelistCardView(_texts, _lookup);
  setWindowTitle(view.title);
  setAccessibleName(view.title);
  const bool dialog = layout == NodelistCardLayout::dialog;

  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(0, 0, 0, 0);
  _outer->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 12, 8, 8);
  auto* heading = new QVBoxLayout;
  _title = new QLabel(view.title, header);
  _title->setObjectName(QStringLiteral("nodelistCardTitle"));
  _title->setWordWrap(true);
  QFont titleFont = _title->font();
  // The size is relative to the inherited font: at 10 points the title is 13.5 in the dialog and
  // 12 in the sheet.
  titleFont.setPointSizeF(titleFont.pointSizeF() * (dialog ? 1.35 : 1.2));
  titleFont.setWeight(QFont::DemiBold);
  _title->setFont(titleFont);
  _subtitle = new QLabel(view.subtitle, header);
  _subtitle->setObjectName(QStringLiteral("nodelistCardSubtitle"));
  _subtitle->setWordWrap(true);
  setMuted(_subtitle);
  heading->addWidget(_title);
  heading->addWidget(_subtitle);
  headerRow->addLayout(heading, 1);
  if (dialog) {
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("nodelist-card-close"));
    close->setIcon(appIcon(AppIcon::close));
    close->setToolTip(commonClose(_texts));
    close->setAccessibleName(commonClose(_texts));
    close->setAutoRaise(true);
    // Closing goes through reject, so the dialog finishes and the waiting showNodelistCard can go
    // on to delete it.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    headerRow->addWidget(close, 0, Qt::AlignTop);
  }
  _outer->addWidget(header);

  // Content.
  auto* scroll = new QScrollArea(this);
  scroll->setAccessibleName(view.title);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 4, 16, 12);
  column->setSpacing(8);
  if (view.band != NodelistCardBand::none) {
    _band = new QLabel(view.bandText, content);
    _band->setObjectName(QStringLiteral("nodelistCardBand"));
    _band->setWordWrap(true);
    _band->setMargin(8);
    _band->setAutoFillBackground(true);
    QPalette p = _band->palette();
    const bool down = view.band == NodelistCardBand::down;
    // For a node that is down both the ground and the text colour are fixed, so their contrast
    // does not depend on the theme. Other bands take both from the palette.
    const QColor ground = down ? QColor(0xF9, 0xDE, 0xDC) : p.color(QPalette::AlternateBase);
    p.setColor(QPalette::Window, ground);
    p.setColor(QPalette::WindowText,
               down ? QColor(0x8C, 0x1D, 0x18) : p.color(QPalette::WindowText));
    _band->setPalette(p);
    _band->setProperty("down", down);
    column->addWidget(_band);
  }
  for (const QString& note : view.notes) {
    auto* label = new QLabel(note, content);
    label->setObjectName(QStringLiteral("nodelistCardNote"));
    label->setWordWrap(true);
    column->addWidget(label);
  }
  // Facts, the issue note and the raw line need a found entry; without one, only the band and the
  // notes above can appear.
  if (_lookup.entry) {
    _facts = new NodelistFactsBlock(view.facts, content);
    column->addWidget(_facts);
    if (view.issueNote) {
      auto* note = new QLabel(*view.issueNote, content);
      note->setObjectName(QStringLiteral("nodelistCardIssue"));
      setMuted(note);
      column->addWidget(note);
    }
    auto* rawToggle = new QToolButton(content);
    rawToggle->setObjectName(QStringLiteral("nodelistCardRawToggle"));
    rawToggle->setText(_texts.nodelistCardRawLine());
    rawToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    rawToggle->setArrowType(Qt::DownArrow);
    rawToggle->setAutoRaise(true);
    rawToggle->setCheckable(true);
    auto* raw = selectable(view.rawLine.value_or(QString()), content);
    raw->setObjectName(QStringLiteral("nodelistCardRaw"));
    raw->setFont(monospace(12));
    raw->hide();
    // The raw label is the context of the connection, so the handler goes away with it.
    connect(rawToggle, &QToolButton::toggled, raw, [rawToggle, raw](bool on) {
      raw->setVisible(on);
      rawToggle->setArrowType(on ? Qt::UpArrow : Qt::DownArrow);
    });
    column->addWidget(rawToggle, 0, Qt::AlignLeft);
    column->addWidget(raw);
  }
  column->addStretch(1);
  scroll->setWidget(content);
  _outer->addWidget(scroll, 1);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  _outer->addWidget(divider);

  _messages = new SnackBarHost(this);

  // The actions follow the server list and the two history settings.
  _watch->watch<AsyncValue<QList<ServerConfig>>>(
      serversProvider, [this](const AsyncValue<QList<ServerConfig>>& v) {
        // A list that is still loading or has failed counts as no servers, so the actions are then
        // worked out as if no server could carry netmail.
        _servers = v.valueOrNull() ? *v.valueOrNull() : QList<ServerConfig>{};
        rebuildActions();
      });
  // Seeds _servers with the list already at hand, so that the first rebuildActions below works
  // from it. `read` has to stay a named local because `servers` points into it.
  const auto read = _watch->read(serversProvider);
  if (const auto* servers = read.valueOrNull()) _servers = *servers;
  _watch->watch<NodelistHistorySite>(nodelistHistorySiteProvider,
                                     [this](const NodelistHistorySite&) { rebuildActions(); });
  _watch->watch<QString>(nodelistHistoryCustomUrlProvider,
                         [this](const QString&) { rebuildActions(); });
  rebuildActions();

  if (dialog) {
    // The height is only capped, at 85% of the usable screen (850 of 1000 pixels); longer content
    // scrolls between the header and the actions. The sheet below is instead given that height
    // outright and a width of at most 560.
    setFixedWidth(640);
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) setMaximumHeight(int(screen->availableGeometry().height() * 0.85));
  } else {
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen)
      resize(std::min(560, screen->availableGeometry().width()),
             int(screen->availableGeometry().height() * 0.85));
  }
}

// Reads both settings afresh on each call, so building the actions and opening the history page
// both use the current choice.
std::optional<QUrl> NodelistCard::historyBase() {
  return nodelistHistoryBase(_watch->read(nodelistHistorySiteProvider),
                             _watch->read(nodelistHistoryCustomUrlProvider));
}

void NodelistCard::rebuildActions() {
  // Only servers that suit this lookup count; whether there is one is passed on as a flag, and
  // writeNetmail works out the list again when it runs.
  const QList<ServerConfig> netmail = nodelistNetmailServers(_lookup, _servers);
  const QList<NodelistCardAction> actions =
      nodelistCardActions(_texts, _lookup, !netmail.isEmpty(), historyBase());
  // An unchanged list keeps the existing buttons, and with them the focus and an open menu. The
  // check on _actionArea makes the first call build the area even when there are no actions.
  if (actions == _actions && _actionArea) return;
  _actions = actions;
  // Takes the old buttons, their menu and their connections along, and removes the area from
  // _outer. The new area is added at the end, which puts it back below the divider.
  delete _actionArea;
  _actionArea = new QWidget(this);
  _actionArea->setObjectName(QStringLiteral("nodelistCardActions"));
  if (_layout == NodelistCardLayout::dialog) {
    auto* bar = new QHBoxLayout(_actionArea);
    bar->setContentsMargins(12, 8, 12, 12);
    bar->setSpacing(4);
    QList<NodelistCardAction> overflow;
    for (const NodelistCardAction& action : _actions) {
      if (!action.inBar) {
        overflow.append(action);
        continue;
      }
      auto* button =
          new QPushButton(actionIcon(action.kind),
                          withMnemonic(action.shortLabel.value_or(action.label)), _actionArea);
      button->setObjectName(actionKey(action));
      button->setAccessibleName(action.label);
      // The tooltip is needed only where the button shows a short label; screen readers get the
      // full label either way.
      button->setToolTip(action.shortLabel ? action.label : QString());
      button->setFlat(!action.primary);
      button->setDefault(action.primary);
      // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
      // then answer Enter. Only the primary action should do so.
      button->setAutoDefault(action.primary);
      // The action is captured by value because the entries of _actions are replaced on a rebuild.
      connect(button, &QPushButton::clicked, this, [this, action] { run(action); });
      bar->addWidget(button);
    }
    bar->addStretch(1);
    if (!overflow.isEmpty()) {
      auto* more = new QToolButton(_actionArea);
      more->setObjectName(QStringLiteral("nodelist-card-more"));
      more->setIcon(appIcon(AppIcon::menu));
      more->setToolTip(commonMore(_texts));
      more->setAccessibleName(commonMore(_texts));
      more->setPopupMode(QToolButton::InstantPopup);
      more->setAutoRaise(true);
      // QToolButton does not take ownership of the menu it is given, so the parent passed here is
      // what frees it.
      auto* menu = new QMenu(more);
      for (const NodelistCardAction& action : overflow) {
        QAction* item = menu->addAction(actionIcon(action.kind), withMnemonic(action.label));
        item->setObjectName(actionKey(action));
        connect(item, &QAction::triggered, this, [this, action] { run(action); });
      }
      more->setMenu(menu);
      bar->addWidget(more);
    }
  } else {
    auto* rows = new QVBoxLayout(_actionArea);
    rows->setContentsMargins(8, 4, 8, 8);
    rows->setSpacing(0);
    // The sheet lists all actions as full rows, so inBar and the short labels play no part here.
    for (const NodelistCardAction& action : _actions) {
      auto* row = new QToolButton(_actionArea);
      row->setObjectName(actionKey(action));
      row->setIcon(actionIcon(action.kind));
      row->setText(action.label);
      row->setAccessibleName(action.label);
      row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      row->setAutoRaise(true);
      row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      row->setMinimumHeight(40);
      connect(row, &QToolButton::clicked, this, [this, action] { run(action); });
      rows->addWidget(row);
    }
  }
  _outer->addWidget(_actionArea);
}

// Runs an action by kind along the same path as a click. Nothing happens if the card does not
// currently offer that kind.
void NodelistCard::trigger(NodelistCardActionKind kind) {
  for (const NodelistCardAction& action : _actions)
    if (action.kind == kind) return run(action);
}

void NodelistCard::run(const NodelistCardAction& action) {
  switch (action.kind) {
    case NodelistCardActionKind::writeNetmail:
      detach(writeNetmail(), QStringLiteral("nodelist card netmail"));
      return;
    case NodelistCardActionKind::addToAddressBook:
      closeAndPush(QStringLiteral("/addressbook/new"), nodelistAddressBookEntry(_lookup));
      return;
    case NodelistCardActionKind::history:
      // The address is computed again instead of being stored with the button, and may be absent;
      // the card stays open in either case.
      if (const std::optional<QUrl> url = nodelistCardHistoryUrl(_lookup, historyBase())) {
        const UrlLauncher launch = _watch->read(urlLauncherProvider);
        // The lambda is a coroutine that may outlive this statement, while the closure itself is a
        // temporary. Parameters are copied into the coroutine's frame; captures would be left
        // dangling after the first suspension.
        detach(
            [](UrlLauncher launch, QUrl url) -> QCoro::Task<> {
              auto opening = launch(url);
              co_await opening;
            }(launch, *url),
            QStringLiteral("nodelist history"));
      }
      return;
    case NodelistCardActionKind::copyAddress:
      copyAddress();
      return;
    case NodelistCardActionKind::share:
      detach(share(), QStringLiteral("nodelist card share"));
      return;
    case NodelistCardActionKind::search:
      // With no search location the card simply stays open.
      if (const std::optional<QString> location = nodelistSearchLocation(_lookup))
        closeAndPush(*location);
      return;
  }
}

void NodelistCard::closeAndPush(const QString& location, std::any attached) {
  // The guarded router pointer is copied to a local because the callback must not use the card:
  // once reject has finished the dialog, showNodelistCard schedules its deletion. Location and
  // attachment are captured by value for the same reason.
  QPointer<Router> router = _router;
  reject();
  QTimer::singleShot(0, router, [router, location, attached] {
    if (router) detach(router->push(location, attached), QStringLiteral("nodelist card"));
  });
}

void NodelistCard::copyAddress() {
  QGuiApplication::clipboard()->setText(nodelistCopyText(_lookup));
  // The sheet closes once the address is copied; the dialog stays and confirms the copy with a
  // message.
  if (_layout == NodelistCardLayout::sheet) {
    reject();
    return;
  }
  _messages->showMessage(_texts.nodelistCardAddressCopied());
}

QCoro::Task<> NodelistCard::share() {
  // The card may be destroyed while sharing is under way, so the handler below tests this pointer
  // before it shows anything.
  QPointer<NodelistCard> self(this);
  const std::shared_ptr<ShareFacility> facility = _watch->read(shareFacilityProvider);
  const QString text = nodelistShareText(_texts, _lookup);
  try {
    // Thrown inside the try so that a missing facility is reported in the same way as a failed
    // share.
    if (!facility) throw StateError(QStringLiteral("Sharing is not available"));
    auto sharing = facility->shareText(this, text);
    co_await sharing;
  } catch (...) {
    if (self)
      self->_messages->showMessage(
          self->_texts.commonError(exceptionText(std::current_exception())));
  }
}

QCoro::Task<std::optional<ServerConfig>> NodelistCard::chooseServer(QList<ServerConfig> servers) {
  // The dialog is a child of the card and can vanish with it during the wait, so it is held by a
  // guarded pointer and tested afterwards.
  QPointer<QDialog> dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("nodelistChooseServer"));
  dialog->setWindowTitle(_texts.nodelistChooseServer());
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(_texts.nodelistChooseServer(), dialog);
  layout->addWidget(heading);
  auto* list = new QListWidget(dialog);
  list->setAccessibleName(_texts.nodelistChooseServer());
  for (const ServerConfig& server : servers) list->addItem(server.name());
  list->setCurrentRow(0);
  layout->addWidget(list);
  // Activating a row is the way to accept; the button box offers only Cancel.
  connect(list, &QListWidget::itemActivated, dialog, &QDialog::accept);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->open();
  list->setFocus();
  const int result = co_await dialogFinished(dialog.data());
  std::optional<ServerConfig> chosen;
  // Rows were added in the order of `servers`, so the row number is also the index into it. A
  // cancelled or destroyed dialog gives no server.
  if (dialog && result == QDialog::Accepted && list->currentRow() >= 0)
    chosen = servers.at(list->currentRow());
  if (dialog) dialog->deleteLater();
  co_return chosen;
}

// Confirms writing to a node that is down, settles on a server, finds its netmail group, builds
// the draft and opens the composer. A refusal, a cancelled choice or a missing group ends it with
// nothing opened.
QCoro::Task<> NodelistCard::writeNetmail() {
  QPointer<NodelistCard> self(this);
  if (_lookup.entry && _lookup.entry->kind() == NodelistEntryKind::down) {
    // Every argument is a local: a temporary in a co_await expression is not safe with GCC 12.
    const QString label = _texts.nodelistCardWriteNetmail();
    const ConfirmOptions options{.body = _texts.nodelistCardDownConfirm()};
    auto asking = confirm(this, label, label, options);
    const bool go = co_await asking;
    // After a wait the card may be deleted, or closed but not yet deleted, so both are tested. The
    // pointer comes first, since isVisible needs a live card.
    if (!go || !self || !self->isVisible()) co_return;
  }
  // Read after the confirmation, because the server list can change while that question is open.
  const QList<ServerConfig> netmail = nodelistNetmailServers(_lookup, _servers);
  std::optional<ServerConfig> server = nodelistPreselectedServer(netmail, _serverId);
  // The user is asked only when no server was preselected and there is at least one to choose
  // from.
  if (!server && !netmail.isEmpty()) {
    auto choosing = chooseServer(netmail);
    server = co_await choosing;
    if (!self || !self->isVisible()) co_return;
  }
  if (!server) co_return;
  const std::shared_ptr<AppStorage> storage = _watch->read(storageProvider);
  const qint64 serverId = server->id();
  auto findingGroup = netmailGroupOf(storage, serverId);
  const std::optional<qint64> group = co_await findingGroup;
  if (!self || !self->isVisible() || !group) co_return;
  // The draft needs both the server and the group, which is why it is built only after both are
  // settled.
  const Draft draft = nodelistNetmailDraft(_lookup, server->id(), *group);
  if (_watch->read(desktopShellActiveProvider)) {
    QPointer<Router> router = _router;
    // The callback runs after the card has closed, so it takes the container's address instead of
    // reaching it through `this`. The container must therefore outlive the card.
    ProviderContainer* scope = &_scope;
    reject();
    // After the card is gone, the composer docks or opens as a page.
    QTimer::singleShot(0, router, [router, scope, draft] {
      if (!router) return;
      ShellNavigator navigator(*router, *scope, {});
      navigator.openComposer(draft);
    });
    co_return;
  }
  closeAndPush(QStringLiteral("/compose"), ComposeArgs{draft, std::nullopt});
}

// ---- Opening ----

QCoro::Task<> showNodelistCard(QWidget* context, ProviderContainer& scope, FtnAddress address,
                               std::optional<qint64> serverId) {
  // The lookup can take long enough for the calling widget to be closed or deleted; the guard lets
  // the check below notice that.
  QPointer<QWidget> caller(context);
  const std::shared_ptr<NodelistService> service = scope.read(nodelistServiceProvider);
  if (!service) co_return;
  std::optional<ServerConfig> server;
  // Without a server id the lookup runs with no server, and the card later gets no id to preselect
  // one with.
  if (serverId) server = scope.read(serverConfigProvider(*serverId));
  NodelistLookup lookup;
  {
    // A lookup that must read a large nodelist first shows the busy pointer once it has taken
    // as long as any screen waits before it shows its loading state.
    const nodelist_card_detail::BusyAfterDelay busy(AsyncStatePane::kLoadingDelayMs);
    auto lookingUp = service->lookup(address, server);
    // The block ends right after the lookup, which restores the pointer before the card appears,
    // or when the lookup throws.
    lookup = co_await lookingUp;
  }
  // A result that arrives after the caller has been closed or hidden is dropped, so no card pops
  // up over another screen.
  if (!caller || !caller->isVisible()) co_return;
  const bool desktop = scope.read(desktopShellActiveProvider);
  QPointer<NodelistCard> card = new NodelistCard(
      scope, lookup, serverId, desktop ? NodelistCardLayout::dialog : NodelistCardLayout::sheet,
      Router::of(caller), caller->window());
  card->setWindowModality(Qt::WindowModal);
  // open() returns at once, and the coroutine waits for the finish without a nested event loop.
  card->open();
  co_await dialogFinished(card.data());
  // The card is a child of the caller's window and may already have been destroyed along with it.
  if (card) card->deleteLater();
}

QCoro::Task<> showNodelistCardFor(QWidget* context, ProviderContainer& scope,
                                  const NodelistEntry& entry, QString domain) {
  const FtnAddress& a = entry.address();
  // Only the domain is replaced; the four numbers come from the entry. They are copied into a new
  // address before anything is awaited, so the entry need not live until the card closes.
  auto showing = showNodelistCard(
      context, scope, FtnAddress(a.zone(), a.net(), a.node(), a.point(), std::move(domain)));
  co_await showing;
}

}  // namespace lw
