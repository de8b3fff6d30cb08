// The folder pane of the desktop main window in its two forms (DesktopShellPrefs.sidebarScope):
//   one server   a header with the ServerSelector, the server's subscriptions and sync buttons
//                and the hide button, then that server's group list;
//   all servers  a header "All servers" with the sync-all and hide buttons, then one scrolling
//                list with a collapsible section per server ("server-section-<id>": chevron,
//                name with counters, subscriptions and sync buttons) holding its group list.
// The selected group is marked only in the selected server's list. Collapsed sections are kept
// in sidebarCollapsedServersProvider, so they survive hiding the pane and switching the form.
//
// What it follows by itself: the selection (shellSelectionProvider), the scope and the tree
// mode (desktopShellPrefsProvider), the servers (serversProvider) and their counters.
//
// What the host connects:
//   auto* sidebar = new ShellSidebar(scope, {
//       .onSelectServer = [](qint64 sid) { … selectServer(sid) … },
//       .onSelectGroup = [](const Group& g) { … selectGroup(g.serverId(), g.id()) … },
//       .onHide = [] { … run(ShellAction::toggleSidebar) … }});
// The host owns the pane's width and visibility. Routes (subscriptions, drafts, server setup) go
// through the window's router, or the push given with setPush.
#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/desktop/server_selector.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "core/model/records.h"

class QHBoxLayout;
class QVBoxLayout;

namespace lw {

class GroupListBody;
class ProviderContainer;
class WidgetWatch;

class ShellSidebar : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<void(qint64)> onSelectServer;
    std::function<void(const Group&)> onSelectGroup;
    std::function<void()> onHide;
  };

  ShellSidebar(ProviderContainer& scope, Callbacks callbacks, QWidget* parent = nullptr);

  void setPush(std::function<void(const QString&)> push);

  SidebarScope sidebarScope() const { return _shownScope; }
  // The one-server form's selector (none in the all-servers form).
  ServerSelector* serverSelector() const { return _selector; }
  // The group list shown for a server (none when it is not shown or its section collapsed).
  GroupListBody* groupList(qint64 serverId) const;
  // The all-servers form's section header of a server.
  QWidget* sectionHeader(qint64 serverId) const;
  QToolButton* hideButton() const { return _hide; }

 private:
  void refresh();
  void rebuild();
  // Adds the hide button to the header row, then the header and a divider to the column.
  void finishHeader(QWidget* header, QHBoxLayout* row, QVBoxLayout* column);
  void buildSingle(QVBoxLayout* column);
  void buildAll(QVBoxLayout* column);
  void applySelection();
  void applyCollapsed();
  QToolButton* subscriptionsButton(qint64 serverId, int iconSize, QWidget* parent);
  GroupListBody* makeBody(qint64 serverId, bool embedded, QWidget* parent);
  void push(const QString& location);

  ProviderContainer& _scope;
  Callbacks _callbacks;
  std::function<void(const QString&)> _push;
  WidgetWatch* _watch;
  WidgetWatch* _countsWatch;
  QWidget* _content = nullptr;
  QPointer<ServerSelector> _selector;
  QPointer<QToolButton> _hide;
  QMap<qint64, QPointer<GroupListBody>> _bodies;
  QMap<qint64, QPointer<QWidget>> _headers;
  // What the content was built for; a change of any rebuilds it.
  QString _builtFor;
  SidebarScope _shownScope = SidebarScope::singleServer;
  std::optional<qint64> _sid;
  std::optional<qint64> _gid;
};

}  // namespace lw
