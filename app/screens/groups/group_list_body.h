// The list of one server's groups: the phone group list screen's body and, once per server, the
// desktop sidebar's. A QListView over a GroupListModel, drawn by one delegate in both styles;
// rows follow the group providers, the counters and the per-server list settings.
//
// Activation (click or Enter, as the desktop sets it) opens a group, opens or closes a folder,
// or runs a tool; the context menu (right click, Menu key, Shift+F10) opens the row menu.
#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>

#include "backend/groups/group_list_rows.h"
#include "backend/groups/group_row_menu.h"
#include "backend/theme/wendrick_theme.h"

class QListView;
class QMenu;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace lw {

class AppLocalizations;
class GroupListModel;
class ProviderContainer;
class WidgetWatch;

class GroupRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit GroupRowDelegate(QObject* parent = nullptr);
  void setLook(const WendrickTheme& theme, double textSize, GroupRowStyle style, bool compact,
               double densityFactor);
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Logical pixels per indentation level.
  static constexpr int kIndent = 16;

 private:
  WendrickTheme _theme;
  GroupRowStyle _style = GroupRowStyle::desktop;
  bool _compact = false;
  QFont _name;
  QFont _small;
  int _pad = 4;
};

class GroupListBody : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    std::optional<qint64> selectedGroupId;
    GroupRowStyle style = GroupRowStyle::phone;
    std::function<void(const Group&)> onGroupTap;
    std::function<void()> onOpenDrafts;
    bool tree = false;
    bool embedded = false;
  };

  GroupListBody(ProviderContainer& scope, qint64 serverId, Options options,
                QWidget* parent = nullptr);

  qint64 serverId() const { return _serverId; }
  QListView* view() const { return _view; }
  GroupListModel* model() const { return _model; }
  // The group shown beside the list. In the desktop folder pane the list's current row follows
  // it, and moving the current row (a click, the arrow keys) onto a group opens that group.
  void setSelectedGroup(std::optional<qint64> groupId);

  // Runs a row's tap (as activation does).
  void activateRow(int row);
  // Opens the row menu of a group row at `globalPos` (the row's centre without one); the
  // netmail group without unread mail opens its settings instead and gives none. In the phone
  // layout the entries show in a modal list sheet instead (rowSheet), and none is returned.
  QMenu* openRowMenu(int row, std::optional<QPoint> globalPos = std::nullopt);
  // The entries the menu of a group row would hold now.
  QList<GroupRowMenuEntry> rowMenuEntries(int row);
  // Runs a row menu action on a group row (what choosing the entry does).
  void runRowAction(int row, GroupRowAction action);
  // The list sheet of the phone layout the last opening showed, while it is open.
  QDialog* rowSheet() const { return _rowSheet; }
  // The rescan count dialog the last rescan opened, while it is open.
  QDialog* rescanDialog() const { return _rescanDialog; }
  // The push used for routes; the router's by default.
  void setPush(std::function<void(const QString&)> push) { _push = std::move(push); }

 private:
  void rebuild();
  void watchCounts(const QList<Group>& groups);
  void applyLook();
  void showMessage(const QString& text);
  void showError(std::exception_ptr error, const char* what);
  // Moves the list's current row to the group shown (desktop folder pane).
  void followSelectedGroup();
  void push(const QString& location);
  QString shownName(const Group& group) const;
  bool canAreafix() const;
  bool hasUnread(const Group& group) const;

  QCoro::Task<> markGroupRead(Group group);
  QCoro::Task<> rescanGroup(Group group);
  QCoro::Task<> deleteGroup(Group group, bool unsubscribeFirst);
  QCoro::Task<> emptyGroup(Group group);
  QCoro::Task<> toggleHidden(Group group);

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  qint64 _serverId;
  Options _options;
  WidgetWatch* _watch;
  WidgetWatch* _countsWatch;
  QList<qint64> _countedIds;
  // Set while the current row is moved to the shown group, so that the move opens nothing.
  bool _followsLayout = false;
  QStackedWidget* _stack;
  QLabel* _status;
  QListView* _view;
  GroupListModel* _model;
  GroupRowDelegate* _delegate;
  QPointer<QDialog> _rescanDialog;
  QPointer<QDialog> _rowSheet;
  std::function<void(const QString&)> _push;
};

// The rescan count dialog: a digits-only field starting at "100" with its range error and the
// warnings, or only the D'Bridge note without a count; "Request" closes with the choice.
class RescanCountDialog : public QWidget {
 public:
  static QDialog* build(QWidget* parent, const AppLocalizations& texts, const QString& areaName,
                        bool supportsCount, bool subscribesWarning);
};
// The count of an accepted dialog (none without a count field).
std::optional<int> rescanDialogCount(const QDialog* dialog);

}  // namespace lw
