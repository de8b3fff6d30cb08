// The phone-layout screen of one server's groups: a title bar with the server's name and sync
// state, the subscriptions button, the sync button and the groups menu, over the group list.
#pragma once

#include <QWidget>

class QMenu;
class QToolButton;

namespace lw {

class GroupListBody;
class ProviderContainer;
class ServerStatusTitle;
class SnackBarHost;
class SyncButton;

class GroupListScreen : public QWidget {
  Q_OBJECT

 public:
  GroupListScreen(ProviderContainer& scope, qint64 serverId, QWidget* parent = nullptr);

  GroupListBody* body() const { return _body; }
  QToolButton* subscriptionsButton() const { return _subscriptions; }
  QToolButton* menuButton() const { return _menuButton; }
  QMenu* menu() const { return _menu; }
  ServerStatusTitle* title() const { return _title; }
  SyncButton* syncButton() const { return _sync; }

 private:
  // The buttons' labels in the current language (the menu is built at every opening).
  void relabel();

  ProviderContainer& _scope;
  qint64 _serverId;
  ServerStatusTitle* _title;
  QToolButton* _subscriptions;
  SyncButton* _sync;
  QToolButton* _menuButton;
  QMenu* _menu;
  GroupListBody* _body;
  SnackBarHost* _messages;
};

}  // namespace lw
