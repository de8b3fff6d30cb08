/*
 * Provides the reader's app bar and its view sheet, two widgets that only report choices by signal
 * and leave acting on them to their listeners. In ReaderAppBar the buttons and the overflow menu
 * all end in actionChosen, and its title, reply button and menu items are set from outside.
 * ReaderViewSheet is a menu of sort, layout and show-read choices that stays open while they are
 * triggered. Its check marks are brought into line by setChoices, and sortAfterChoice turns what
 * sortChosen carries into the next sort order.
 */
#include "app/screens/reader/reader_phone_chrome.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>

#include "app/screens/reader/message_counter_views.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "backend/reader/reader_pane_layout.h"

namespace lw {

namespace {
namespace reader_phone_chrome_detail {

// An icon button with its tooltip as accessible name; without an icon of the desktop's theme the
// button shows the text instead.
QToolButton* barButton(QWidget* parent, const QString& name, const QString& tip,
                       const QIcon& icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setText(tip);
  button->setIcon(icon);
  button->setAutoRaise(true);
  return button;
}

}  // namespace reader_phone_chrome_detail
}  // namespace

ReaderAppBar::ReaderAppBar(const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent),
      _titles(new QStackedWidget(this)),
      _title(new QLabel(QStringLiteral("…"))),
      _counterTitle(new HeaderCounterTitle(texts)),
      _menu(new QMenu(this)) {
  setObjectName(QStringLiteral("reader-app-bar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 4, 4);
  _title->setObjectName(QStringLiteral("reader-title"));
  QFont heading = _title->font();
  heading.setBold(true);
  _title->setFont(heading);
  // Both title widgets were created without a parent; adding them to the stack gives it ownership.
  // The first one added is the page shown until showCounterTitle switches.
  _titles->addWidget(_title);
  _titles->addWidget(_counterTitle);
  _titles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  _reply = reader_phone_chrome_detail::barButton(this, QStringLiteral("reader-reply"), QString(),
                                                 themeIcon(QStringLiteral("mail-reply-sender")));
  _newest = reader_phone_chrome_detail::barButton(this, QStringLiteral("reader-newest"), QString(),
                                                  themeIcon(QStringLiteral("go-bottom")));
  _markAllRead =
      reader_phone_chrome_detail::barButton(this, QStringLiteral("reader-mark-all-read"), QString(),
                                            themeIcon(QStringLiteral("mail-mark-read")));
  _menuButton = reader_phone_chrome_detail::barButton(this, QStringLiteral("reader-menu-button"),
                                                      QString(), appIcon(AppIcon::menu));
  // The buttons above were made with empty tips and get their wording here, so this call must come
  // after all four and the counter title exist.
  setTexts(texts);
  _menu->setObjectName(QStringLiteral("reader-overflow-menu"));
  _menuButton->setMenu(_menu);
  // With InstantPopup a press opens the menu directly, which is why this button has no clicked
  // connection like the other three.
  _menuButton->setPopupMode(QToolButton::InstantPopup);
  // The stretch of 1 gives the titles all spare width, and the buttons keep their own size beside
  // them.
  row->addWidget(_titles, 1);
  row->addWidget(_reply);
  row->addWidget(_newest);
  row->addWidget(_markAllRead);
  row->addWidget(_menuButton);
  // Hidden until setReplyShown(true) is called.
  _reply->hide();
  connect(_reply, &QToolButton::clicked, this, [this] { emit actionChosen(ArticleAction::reply); });
  connect(_newest, &QToolButton::clicked, this,
          [this] { emit actionChosen(ArticleAction::jumpToNewest); });
  connect(_markAllRead, &QToolButton::clicked, this,
          [this] { emit actionChosen(ArticleAction::markAllRead); });
  // Connected to the menu and not to single actions, so it keeps working after setOverflowItems
  // clears and refills the menu. An action without data is ignored.
  connect(_menu, &QMenu::triggered, this, [this](QAction* action) {
    if (action->data().isValid()) emit actionChosen(ArticleAction(action->data().toInt()));
  });
}

// Can be called again to change the wording in place. The overflow menu is not touched, because
// its labels arrive ready-made through setOverflowItems.
void ReaderAppBar::setTexts(const AppLocalizations& texts) {
  const auto label = [](QToolButton* button, const QString& tip) {
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setText(tip);
  };
  label(_reply, texts.messagesReplyTooltip());
  label(_newest, texts.messagesJumpNewestTooltip());
  label(_markAllRead, texts.messagesMarkAllRead());
  label(_menuButton, texts.desktopMenuButton());
  _counterTitle->setTexts(texts);
}

void ReaderAppBar::setTitle(const QString& title) {
  _title->setText(title);
}

void ReaderAppBar::showCounterTitle(bool on) {
  // The cast is needed because the two branches are pointers to different widget classes, and the
  // conditional operator needs a common type.
  _titles->setCurrentWidget(on ? static_cast<QWidget*>(_counterTitle) : _title);
}

void ReaderAppBar::setReplyShown(bool shown) {
  _reply->setVisible(shown);
}

void ReaderAppBar::setOverflowItems(const QList<OverflowItem>& items) {
  QList<std::pair<QString, std::optional<ArticleAction>>> next;
  for (const OverflowItem& item : items) next.append({item.label, item.action});
  // An unchanged list leaves the menu alone, so repeated updates do not destroy the actions of a
  // menu that may be open. Both labels and actions are compared, so a new wording alone also
  // causes a rebuild.
  if (next == _items) return;
  _items = next;
  _menu->clear();
  for (const auto& [label, command] : _items) {
    // An item without an action becomes a separator and its label is dropped. Items for reply, no
    // action and share thus give two entries with a line between them.
    if (!command) {
      _menu->addSeparator();
      continue;
    }
    QAction* action = _menu->addAction(withMnemonic(label));
    action->setData(int(*command));
  }
}

// ---- The view sheet ----------------------------------------------------------------------------

MessageSortChoice sortAfterChoice(MessageSortChoice current, std::optional<MessageSortMode> mode) {
  // Choosing a mode keeps the direction, and no mode flips it. From date descending, choosing the
  // sender mode gives sender descending; a following nullopt gives sender ascending.
  if (mode)
    current.mode = *mode;
  else
    current.descending = !current.descending;
  return current;
}

ReaderViewSheet::ReaderViewSheet(const AppLocalizations& texts, QWidget* parent) : QMenu(parent) {
  setObjectName(QStringLiteral("reader-view-sheet"));
  using M = MessageSortMode;
  heading(texts.messagesSortTooltip());
  // The exclusive group keeps one mode checked at a time. Triggering the mode already checked
  // leaves it checked but still emits sortChosen.
  auto* sorts = new QActionGroup(this);
  sorts->setExclusive(true);
  for (const auto& [mode, label] :
       {std::pair{M::thread, texts.sortModeThread()},
        std::pair{M::threadActivity, texts.sortModeThreadActivity()},
        std::pair{M::date, texts.fieldDate()}, std::pair{M::arrival, texts.sortModeArrival()},
        std::pair{M::subject, texts.fieldSubject()}, std::pair{M::from, texts.fieldFrom()}}) {
    // Copied for the lambda, which runs long after the temporary list that `mode` refers into has
    // gone.
    const M chosen = mode;
    _sorts.append({mode, choice(sorts, label, [this, chosen] { emit sortChosen(chosen); })});
  }
  _descending = addAction(withMnemonic(texts.sortDescending()));
  _descending->setCheckable(true);
  // The empty optional stands for "flip the direction", matching sortAfterChoice; the action's own
  // checked state is not passed on.
  connect(_descending, &QAction::triggered, this, [this] { emit sortChosen(std::nullopt); });

  addSeparator();
  heading(texts.messagesLayoutTooltip());
  using L = MessagesLayout;
  using A = ArticleAction;
  auto* layouts = new QActionGroup(this);
  layouts->setExclusive(true);
  for (const auto& [layout, command, label] :
       {std::tuple{L::automatic, A::layoutAuto, texts.layoutAuto()},
        std::tuple{L::contentOnly, A::layoutContentOnly, texts.layoutContentOnly()},
        std::tuple{L::listOnly, A::layoutListOnly, texts.layoutListOnly()},
        std::tuple{L::verticalSplit, A::layoutVerticalSplit, texts.layoutVerticalSplit()},
        std::tuple{L::horizontalSplit, A::layoutHorizontalSplit, texts.layoutHorizontalSplit()}}) {
    const A chosen = command;
    _layouts.append(
        {layout, choice(layouts, label, [this, chosen] { emit layoutChosen(chosen); })});
  }

  addSeparator();
  _showRead = addAction(withMnemonic(texts.messagesShowRead()));
  _showRead->setCheckable(true);
  connect(_showRead, &QAction::triggered, this, [this](bool on) { emit showReadChosen(on); });
}

QAction* ReaderViewSheet::choice(QActionGroup* group, const QString& label,
                                 std::function<void()> chosen) {
  QAction* action = addAction(withMnemonic(label));
  action->setCheckable(true);
  group->addAction(action);
  // triggered fires on activation by the user or by trigger(), but not on setChecked, so
  // setChoices can update the marks without emitting a choice.
  connect(action, &QAction::triggered, this, std::move(chosen));
  return action;
}

QAction* ReaderViewSheet::heading(const QString& text) {
  QAction* action = addAction(text);
  QFont bold = font();
  bold.setBold(true);
  action->setFont(bold);
  // Disabled so that it serves as a caption: the mouse and key handlers below skip disabled
  // actions and leave them to QMenu.
  action->setEnabled(false);
  return action;
}

// Sets every mark from the given choices, including those to be cleared. With the date mode
// chosen, its action is checked and the other five sort actions are unchecked.
void ReaderViewSheet::setChoices(const ViewSheetChoices& choices) {
  for (const auto& [mode, action] : _sorts) action->setChecked(mode == choices.sort.mode);
  _descending->setChecked(choices.sort.descending);
  for (const auto& [layout, action] : _layouts) action->setChecked(layout == choices.layout);
  _showRead->setChecked(choices.showRead);
}

QAction* ReaderViewSheet::sortAction(MessageSortMode mode) const {
  for (const auto& [m, action] : _sorts)
    if (m == mode) return action;
  // Null for a mode missing from the constructor's table, so callers must test the result;
  // layoutAction does the same for layouts.
  return nullptr;
}

QAction* ReaderViewSheet::layoutAction(MessagesLayout layout) const {
  for (const auto& [l, action] : _layouts)
    if (l == layout) return action;
  return nullptr;
}

// QMenu's own handler closes the menu when an item is activated. Triggering the action here and
// returning keeps the sheet open, so that several choices can be made in a row. Other buttons,
// separators, headings and releases outside any item still go to QMenu.
void ReaderViewSheet::mouseReleaseEvent(QMouseEvent* event) {
  QAction* action = actionAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && action && action->isEnabled() &&
      !action->isSeparator()) {
    action->trigger();
    return;
  }
  QMenu::mouseReleaseEvent(event);
}

// The keyboard counterpart of the mouse handler: Return, Enter and Space trigger the highlighted
// action without closing the sheet. Remaining keys, such as the arrows and Escape, keep their
// usual QMenu behaviour.
void ReaderViewSheet::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  QAction* action = activeAction();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && action &&
      action->isEnabled() && !action->isSeparator()) {
    action->trigger();
    return;
  }
  QMenu::keyPressEvent(event);
}

}  // namespace lw
