/*
 * Shows the current server on a flat button and offers the server list and its related routes in
 * the button's menu. setServers() is the single entry for new data: it finds the current server,
 * sets icon and text, renews the watches on the unread counts and rebuilds the menu. A later
 * change of a count rebuilds only the menu, from the stored list and current id. Choosing a server
 * merely calls the callback; the button changes when the host calls setServers() again. The full
 * name is kept apart from the shown text, so each resize can cut it afresh.
 */
#include "app/desktop/server_selector.h"

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QMenu>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

#include "app/desktop/deferred_clear.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/app_icons.h"
#include "backend/desktop/sidebar_servers.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"

namespace lw {

ServerSelector::ServerSelector(ProviderContainer& scope, std::function<void(qint64)> onSelect,
                               QWidget* parent)
    : QPushButton(parent),
      _scope(scope),
      _onSelect(std::move(onSelect)),
      _countsWatch(new WidgetWatch(this, scope)),
      _menu(new QMenu(this)) {
  setObjectName(QStringLiteral("server-selector"));
  setIconSize(QSize(18, 18));
  setFlat(true);
  // The name starts at the icon, as in a drop-down; the toolkit centres button texts.
  setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 6px; }"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // An explicit minimum overrides the one Qt derives from the text, so a long name cannot keep the
  // pane wide; refreshText() cuts the name instead.
  setMinimumWidth(60);
  setMenu(_menu);
  _menu->setObjectName(QStringLiteral("server-selector-menu"));
  // Gives the button its "choose a server" text and a menu before the host supplies a list. It
  // needs the watch and the menu, which the initialisers have already created.
  setServers({}, std::nullopt);
}

QString ServerSelector::kindIconName(std::optional<ServerKind> kind) {
  if (!kind) return QStringLiteral("network-server");
  switch (*kind) {
    case ServerKind::ftn:
      return QStringLiteral("network-workgroup");
    case ServerKind::nntp:
      return QStringLiteral("application-rss+xml");
    case ServerKind::imap:
      return QStringLiteral("mail-message");
  }
  return QStringLiteral("network-server");
}

void ServerSelector::setServers(const QList<ServerConfig>& servers,
                                std::optional<qint64> serverId) {
  _servers = servers;
  // Reset first, so an id that is missing from the new list leaves no current server, and the menu
  // then lacks the subscriptions and settings entries.
  _current.reset();
  std::optional<ServerKind> kind;
  QString name;
  for (const ServerConfig& s : _servers) {
    if (serverId && s.id() == *serverId) {
      _current = s.id();
      kind = s.kind();
      name = s.name();
    }
  }
  _fullText = _current ? name : uiTexts(_scope).desktopChooseServer();
  _iconName = kindIconName(kind);
  // Where the icon theme lacks the kind's icon, the style's network drive stands in.
  setIcon(themeIcon(_iconName, kind == ServerKind::imap
                                   ? themeIcon(QStringLiteral("mail-unread"))
                                   : style()->standardIcon(QStyle::SP_DriveNetIcon)));
  setAccessibleName(_fullText);
  refreshText();
  // Watches of the former list are dropped first; otherwise removed servers would still trigger
  // rebuilds and kept ones would be watched twice.
  _countsWatch->unwatchAll();
  for (const ServerConfig& s : _servers)
    _countsWatch->watch<ServerCounts>(serverCountsProvider(s.id()),
                                      [this](const ServerCounts&) { rebuildMenu(); });
  rebuildMenu();
}

void ServerSelector::rebuildMenu() {
  const AppLocalizations& t = uiTexts(_scope);
  clearMenuLater(_menu);
  for (const ServerConfig& s : _servers) {
    // The id is copied for the handler below, which runs long after this loop and must not refer
    // to the loop's record.
    const qint64 id = s.id();
    const ServerNameLook look =
        serverNameLook(t, s.name(), _countsWatch->read(serverCountsProvider(id)));
    QAction* entry = _menu->addAction(look.name + look.freshBadge);
    entry->setObjectName(QStringLiteral("server-") + QString::number(id));
    entry->setCheckable(true);
    // An empty optional equals no id, so nothing is ticked without a current server.
    entry->setChecked(_current == id);
    QFont f = entry->font();
    f.setWeight(QFont::Weight(look.weight));
    entry->setFont(f);
    connect(entry, &QAction::triggered, this, [this, id] {
      if (_onSelect) _onSelect(id);
    });
  }
  if (!_servers.isEmpty()) _menu->addSeparator();
  QAction* add = _menu->addAction(themeIcon(QStringLiteral("list-add")), t.desktopAddServer());
  add->setObjectName(QStringLiteral("server-add"));
  connect(add, &QAction::triggered, this, [this] { push(QStringLiteral("/server/new")); });
  if (_current) {
    // The path is fixed when the menu is built: id 7 gives "/server/7", then "/server/7/edit" for
    // the settings. A change of server rebuilds the menu and with it the path.
    const QString server = QStringLiteral("/server/") + QString::number(*_current);
    QAction* subs = _menu->addAction(themeIcon(QStringLiteral("view-media-playlist")),
                                     t.groupListMenuSubscriptions());
    subs->setObjectName(QStringLiteral("server-subscriptions"));
    connect(subs, &QAction::triggered, this,
            [this, server] { push(server + QStringLiteral("/subscriptions")); });
    QAction* edit =
        _menu->addAction(themeIcon(QStringLiteral("configure")), t.desktopServerSettings());
    edit->setObjectName(QStringLiteral("server-settings"));
    connect(edit, &QAction::triggered, this,
            [this, server] { push(server + QStringLiteral("/edit")); });
  }
}

void ServerSelector::refreshText() {
  // Room for the icon, the gaps and the drop-down arrow.
  const int room = width() - iconSize().width() - 18 - 24;
  // The cut never goes below 20 pixels. A button 200 wide with an 18 pixel icon leaves 200 - 18 -
  // 18 - 24 = 140; at the minimum of 60 the sum is 0, so 20 is used.
  setText(fontMetrics().elidedText(_fullText, Qt::ElideRight, std::max(room, 20)));
  // The tooltip appears only when the name was cut; an empty string removes an earlier one.
  setToolTip(text() == _fullText ? QString() : _fullText);
}

void ServerSelector::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  refreshText();
}

void ServerSelector::push(const QString& location) {
  // A push function set by the host replaces the router entirely. Without either, the call does
  // nothing.
  if (_push) return _push(location);
  if (Router* router = Router::of(this)) detach(router->push(location), QStringLiteral("push"));
}

}  // namespace lw
