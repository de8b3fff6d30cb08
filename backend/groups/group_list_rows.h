// The rows of one server's group list, without widgets: tool rows (desktop), the drafts row
// (phone), group rows, the folder rows of the echo tree and the hint row, in the order they are
// shown. The list view's model holds these rows; the sidebar and the phone screen share them.
//
//   GroupListInputs      what the providers currently hold for the server
//   buildGroupListRows   the rows, position by position (drafts row and hint included)
//   GroupListRow::key    a stable key per row, for applying a new list as changes
//   sidebarExpandedProvider(serverId)  the open folder paths of the tree (not stored)
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "backend/providers/provider_registry.h"
#include "core/model/records.h"
#include "imap/namespace.h"

namespace lw {

enum class GroupRowStyle { desktop, phone };

enum class SidebarTool { drafts, outbox, inbound };
// "drafts", "outbox", "inbound".
QString sidebarToolName(SidebarTool tool);

enum class GroupListRowKind { drafts, tool, group, folder, allReadHint, allHiddenHint };

struct GroupListRow {
  GroupListRowKind kind = GroupListRowKind::group;
  std::optional<SidebarTool> tool;  // tool rows
  std::optional<Group> group;       // group rows
  QString path;                     // folder rows
  QString label;                    // folder rows
  int depth = 0;                    // group rows in a tree and folder rows
  qint64 unread = 0;                // folder rows: unread below the folder
  int count = 0;                    // folder rows: echoes below; the drafts row: its drafts

  // "drafts", "tool:outbox", "group:12", "folder:ru.games", "hint": unique in one list.
  QString key() const;
  // 0..4: deeper rows are drawn as deep as level 4.
  int indentLevel() const;
};

struct GroupListInputs {
  GroupRowStyle style = GroupRowStyle::desktop;
  bool tree = false;
  // The filtered groups in the order of compareGroups.
  QList<Group> filtered;
  // The current visible and complete lists; none while unknown.
  std::optional<QList<Group>> visible;
  std::optional<QList<Group>> all;
  bool unreadOnly = false;
  int draftCount = 0;
  std::optional<ServerKind> serverKind;
  // The IMAP server's folder layout; none for other servers or while it loads.
  std::optional<ImapFolderLayout> layout;
  QSet<QString> expanded;
  // The unread count of an echo for the folder sums (0 while unknown); may be empty.
  std::function<qint64(const Group&)> unreadOf;
};

QList<GroupListRow> buildGroupListRows(const GroupListInputs& inputs);

// The name a group row shows: an IMAP echo under its layout's short name, otherwise the
// group's displayName (the caller passes that).
QString shownGroupName(const Group& group, const std::optional<ImapFolderLayout>& layout,
                       const QString& displayName);

// The open folders of one server's tree: a new set on every change.
class ExpandedFoldersNotifier : public Notifier<QSet<QString>> {
 public:
  QSet<QString> build() override { return {}; }
  void set(QSet<QString> paths) { setState(std::move(paths)); }
  // Opens a closed folder, closes an open one.
  void toggle(const QString& path);
};
// The open folders of each server's tree, for the life of the process (never stored).
extern const NotifierFamily<ExpandedFoldersNotifier, qint64> sidebarExpandedProvider;

}  // namespace lw
