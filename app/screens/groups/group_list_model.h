// The rows of one server's group list as a list model: the row model of group_list_rows with
// the counters of each group row and of the tool rows, the shown names and the selection, all
// as roles. A new list is applied as the changes that lead to it (never a reset); a counter that
// changes reports dataChanged for its own row only.
#pragma once

#include <QHash>
#include <QSet>
#include <optional>

#include "app/widgets/keyed_list_model.h"
#include "backend/groups/group_list_rows.h"
#include "backend/reader/message_counter.h"

namespace lw {

class AppLocalizations;

class GroupListModel : public KeyedListModel {
  Q_OBJECT

 public:
  enum Role {
    kindRole = Qt::UserRole + 1,  // GroupListRowKind as int
    depthRole,                    // the indentation level, 0..4
    weightRole,                   // 700 with unread, else 400
    opacityRole,                  // 0.55 for a hidden group
    counterRole,                  // the count text (QString)
    badgesRole,                   // the unsent and fresh marks (QString)
    selectedRole,                 // bool
    stripeRole,                   // the list position (int)
    groupIdRole,                  // qint64, group rows only
    groupKindRole,                // GroupKind as int, group rows only
    hasUnreadRole,                // bool
    descriptionRole,              // QString
    lastDateRole,                 // QDateTime or invalid
    toolRole,                     // SidebarTool as int, tool rows only
    pathRole,                     // folder rows
    openRole,                     // folder rows: whether it is open
    iconRole,                     // freedesktop icon name
  };

  GroupListModel(const AppLocalizations& texts, QObject* parent = nullptr);

  void setRows(const QList<GroupListRow>& rows);
  const GroupListRow& rowAt(int row) const { return _rows.at(keyAt(row)); }
  int rowOfGroup(qint64 groupId) const;

  // The names a group row shows (displayName, or the IMAP layout's short name).
  void setNames(std::function<QString(const Group&)> nameOf);
  void setCounts(qint64 groupId, const GroupCounts& counts);
  std::optional<GroupCounts> countsOf(qint64 groupId) const;
  void setToolNumber(SidebarTool tool, qint64 number);
  void setSelectedGroup(std::optional<qint64> groupId);
  void setShowRead(bool showRead);
  void setExpanded(QSet<QString> expanded);
  void setImapIcons(bool folders);
  void setStyle(GroupRowStyle style) { _style = style; }
  // The rows' texts in `texts`' language from now on (refreshAll shows them).
  void setTexts(const AppLocalizations& texts) { _texts = &texts; }

  QVariant data(const QModelIndex& index, int role) const override;

 private:
  qint64 intern(const QString& key);
  void changedRow(int row);
  QString countText(const GroupListRow& row) const;
  QString iconName(const GroupListRow& row) const;

  const AppLocalizations* _texts;
  GroupRowStyle _style = GroupRowStyle::desktop;
  QHash<QString, qint64> _keys;
  std::unordered_map<qint64, GroupListRow> _rows;
  QHash<qint64, GroupCounts> _counts;
  QHash<int, qint64> _toolNumbers;
  std::function<QString(const Group&)> _nameOf;
  std::optional<qint64> _selected;
  bool _showRead = false;
  bool _imapFolders = false;
  QSet<QString> _expanded;
};

}  // namespace lw
