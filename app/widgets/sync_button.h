// The sync views of a page's title bar.
//
//   SyncButton          asks for an exchange of one server (or of every server without an id);
//                       an indeterminate 18-pixel progress bar stands in while it runs; nothing
//                       at all without a sync engine
//   ServerStatusTitle   the server's name over its sync status line
#pragma once

#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace lw {

class ProviderContainer;
class WidgetWatch;

class SyncButton : public QWidget {
  Q_OBJECT

 public:
  SyncButton(ProviderContainer& scope, std::optional<qint64> serverId, QWidget* parent = nullptr);
  QToolButton* button() const { return _button; }
  bool busy() const { return _busy; }

 private:
  void setBusy(bool busy);

  ProviderContainer& _scope;
  std::optional<qint64> _serverId;
  WidgetWatch* _watch;
  QToolButton* _button;
  QProgressBar* _ring;
  bool _busy = false;
};

class ServerStatusTitle : public QWidget {
  Q_OBJECT

 public:
  ServerStatusTitle(ProviderContainer& scope, qint64 serverId, QWidget* parent = nullptr);
  QLabel* nameLabel() const { return _name; }
  QLabel* statusLabel() const { return _status; }

 private:
  void refresh();

  ProviderContainer& _scope;
  qint64 _serverId;
  WidgetWatch* _watch;
  QLabel* _name;
  QLabel* _status;
};

}  // namespace lw
