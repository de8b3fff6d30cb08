// The server drop-down at the top of the folder pane's one-server form ("server-selector"): the
// current server's kind icon and name (or "Choose a server" with the server-rack icon), and a
// menu of every server ("server-<id>", the current one ticked, each name bold with unread mail
// and followed by " (+{fresh})"), then "Add a server…" and, with a current server,
// "Subscriptions…" and "Server settings…".
//
// What the host connects: the callback hears every server chosen, the current one too (the
// shell decides that nothing changes); the routes go through the router of the window (or the
// push given with setPush). The folder pane builds it and hands it the list and the current id:
//   auto* selector = new ServerSelector(scope, [](qint64 id) { … });
//   selector->setServers(servers, currentId);
#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/records.h"

class QMenu;

namespace lw {

class ProviderContainer;
class WidgetWatch;

class ServerSelector : public QPushButton {
  Q_OBJECT

 public:
  ServerSelector(ProviderContainer& scope, std::function<void(qint64)> onSelect,
                 QWidget* parent = nullptr);

  void setServers(const QList<ServerConfig>& servers, std::optional<qint64> serverId);
  void setPush(std::function<void(const QString&)> push) { _push = std::move(push); }

  // The current server: the one in the list with the given id.
  std::optional<qint64> currentServer() const { return _current; }
  // The full button text (the shown text may be cut).
  const QString& fullText() const { return _fullText; }
  // The freedesktop name of the button's icon.
  const QString& iconName() const { return _iconName; }
  QMenu* serverMenu() const { return _menu; }

  // By a server's kind: a hub for FTN, a feed for NNTP, mail for IMAP; the server rack without a
  // server.
  static QString kindIconName(std::optional<ServerKind> kind);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildMenu();
  void refreshText();
  void push(const QString& location);

  ProviderContainer& _scope;
  std::function<void(qint64)> _onSelect;
  std::function<void(const QString&)> _push;
  WidgetWatch* _countsWatch;
  QMenu* _menu;
  QList<ServerConfig> _servers;
  std::optional<qint64> _current;
  QString _fullText;
  QString _iconName;
};

}  // namespace lw
