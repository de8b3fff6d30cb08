// The server list at "/": every configured server with its counters, unsent mail and sync status;
// a row opens the server, its edit button (or the Edit action, F2) the server editor. While no
// server exists it offers the welcome wizard. The header holds the sync-all button, the add
// button and the overflow menu (mail activity, address book, settings, about).
//
// Each row follows only its own server's providers (visible groups, counts, unsent, sync status);
// the subscriptions of a server end when it leaves the list.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "app/widgets/keyed_list_model.h"
#include "app/widgets/row_button_delegate.h"
#include "backend/locale/date_stamps.h"
#include "backend/servers/server_list_rows.h"
#include "backend/theme/wendrick_theme.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace lw {

class AppLocalizations;
class AsyncStatePane;
class ProviderContainer;
class SnackBarHost;
class StripedRowList;
class SyncButton;
class WidgetWatch;

// The row of a server: stripes, the title with its badge, the lines under it, the unsent count
// and the edit button at the trailing edge (buttonClicked). Reads ServerRowRole::look.
class ServerRowDelegate : public RowButtonDelegate {
  Q_OBJECT

 public:
  static constexpr int kLookRole = Qt::UserRole + 1;

  explicit ServerRowDelegate(QObject* parent = nullptr);
  void setLook(const WendrickTheme& theme, double textSize);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  WendrickTheme _theme;
  QFont _title;
  QFont _line;
  int _titleHeight = 0;
  int _lineHeight = 0;
  int _pad = 4;
};

class ServerListScreen : public QWidget {
  Q_OBJECT

 public:
  struct Navigation {
    std::function<void(const QString&)> go;
    std::function<void(const QString&)> push;
    std::function<void(qint64 serverId)> openServer;
  };

  explicit ServerListScreen(ProviderContainer& scope, QWidget* parent = nullptr);
  ~ServerListScreen() override;

  // Where the list leads; the defaults go through the router that shows it.
  void setNavigation(Navigation navigation) { _navigation = std::move(navigation); }

  AsyncStatePane* pane() const { return _pane; }
  StripedRowList* list() const { return _list; }
  ServerRowDelegate* rowDelegate() const { return _rows; }
  QWidget* emptyState() const { return _empty; }
  QPushButton* welcomeButton() const { return _welcome; }
  QToolButton* addButton() const { return _add; }
  SyncButton* syncButton() const { return _sync; }
  QToolButton* menuButton() const { return _menuButton; }
  QMenu* overflowMenu() const { return _menu; }
  QAction* editAction() const { return _edit; }
  // The look of the row of a server, as drawn now.
  ServerRowLook lookOf(int row) const;

 private:
  struct RowState;
  void showServers(const QList<ServerConfig>& servers);
  void watchServer(qint64 id);
  void rowChanged(qint64 id);
  void editRow(int row);
  void go(const QString& location);
  void push(const QString& location);
  // The labels in the current language.
  void relabel();

  ProviderContainer& _scope;
  WidgetWatch* _watch;
  const AppLocalizations* _texts;
  std::optional<DateStamps> _stamps;
  Navigation _navigation;
  RecordListModel<ServerConfig>* _model;
  std::map<qint64, std::unique_ptr<RowState>> _state;
  StripedRowList* _list;
  ServerRowDelegate* _rows;
  QStackedWidget* _content;
  QWidget* _empty;
  QLabel* _emptyTitle;
  QLabel* _emptyHint;
  QPushButton* _welcome;
  AsyncStatePane* _pane;
  QToolButton* _add;
  SyncButton* _sync;
  QToolButton* _menuButton;
  QMenu* _menu;
  QAction* _edit;
  SnackBarHost* _messages;
};

}  // namespace lw
