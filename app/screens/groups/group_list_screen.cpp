/*
 * Builds the phone page from top to bottom: a bar with title, subscriptions, sync and menu
 * buttons, then the group list filling the rest. The children share the provider scope and server
 * id given to the page. Button labels are set apart from the construction, in relabel(), which
 * follows the interface language.
 */
#include "app/screens/groups/group_list_screen.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QListView>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/groups/group_list_body.h"
#include "app/screens/groups/groups_menu.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/sync_button.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"

namespace lw {

GroupListScreen::GroupListScreen(ProviderContainer& scope, qint64 serverId, QWidget* parent)
    : QWidget(parent), _scope(scope), _serverId(serverId) {
  setObjectName(QStringLiteral("groupListScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  _title = new ServerStatusTitle(scope, serverId, bar);
  row->addWidget(_title, 1);
  _subscriptions = new QToolButton(bar);
  _subscriptions->setObjectName(QStringLiteral("subscriptionsButton"));
  _subscriptions->setIcon(themeIcon(QStringLiteral("list-add")));
  _subscriptions->setAutoRaise(true);
  // The router is looked up at each click, and without one the click does nothing. The push is a
  // task nobody here waits for, so it is detached under a name.
  connect(_subscriptions, &QToolButton::clicked, this, [this] {
    if (Router* router = Router::of(this))
      detach(router->push(QStringLiteral("/server/%1/subscriptions").arg(_serverId)),
             QStringLiteral("subscriptions"));
  });
  row->addWidget(_subscriptions);
  _sync = new SyncButton(scope, serverId, bar);
  row->addWidget(_sync);
  _menuButton = new QToolButton(bar);
  _menuButton->setObjectName(QStringLiteral("groupsMenuButton"));
  _menuButton->setIcon(themeIcon(QStringLiteral("application-menu")));
  _menuButton->setAutoRaise(true);
  // Opens the menu on a plain click; a tool button's default mode would need a long press.
  _menuButton->setPopupMode(QToolButton::InstantPopup);
  _menu = new QMenu(_menuButton);
  _menu->setObjectName(QStringLiteral("groupsMenu"));
  // Built afresh at every opening.
  connect(_menu, &QMenu::aboutToShow, this,
          [this] { fillGroupsMenu(_menu, this, _scope, _serverId); });
  _menuButton->setMenu(_menu);
  row->addWidget(_menuButton);
  outer->addWidget(bar);
  // Default options mean the phone style, no tree, no selected group and no tap callbacks.
  _body = new GroupListBody(scope, serverId, GroupListBody::Options{}, this);
  outer->addWidget(_body, 1);
  // Each call puts its second widget right after its first, so the chain must be built in this
  // order: subscriptions, sync, menu, list.
  setTabOrder(_subscriptions, _sync->button());
  setTabOrder(_sync->button(), _menuButton);
  setTabOrder(_menuButton, _body->view());
  _messages = new SnackBarHost(this);
  // Focus given to the page lands in the list, so the arrow keys work there at once.
  setFocusProxy(_body->view());
  // Made after the buttons because relabel() writes to them. The constructor sets no labels
  // itself.
  auto* watch = new WidgetWatch(this, scope);
  watch->follow<QString>(uiLocaleProvider, [this](const QString&) { relabel(); });
}

// An icon button shows no text, so the same words also go to the tooltip and to the accessible
// name for screen readers.
void GroupListScreen::relabel() {
  const AppLocalizations& t = uiTexts(_scope);
  _subscriptions->setText(t.subscriptionsTitle());  // shown when the theme has no icon
  _subscriptions->setToolTip(t.subscriptionsTitle());
  _subscriptions->setAccessibleName(t.subscriptionsTitle());
  _menuButton->setText(t.desktopMenuButton());
  _menuButton->setToolTip(t.desktopMenuButton());
  _menuButton->setAccessibleName(t.desktopMenuButton());
}

}  // namespace lw
