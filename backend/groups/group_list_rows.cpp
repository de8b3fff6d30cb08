#include "backend/groups/group_list_rows.h"

#include <algorithm>

#include "backend/groups/echo_tree.h"
#include "sync/transport_capabilities.h"

namespace lw {

QString sidebarToolName(SidebarTool tool) {
  switch (tool) {
    case SidebarTool::drafts:
      return QStringLiteral("drafts");
    case SidebarTool::outbox:
      return QStringLiteral("outbox");
    case SidebarTool::inbound:
      return QStringLiteral("inbound");
  }
  return {};
}

QString GroupListRow::key() const {
  switch (kind) {
    case GroupListRowKind::drafts:
      return QStringLiteral("drafts");
    case GroupListRowKind::tool:
      return QStringLiteral("tool:") + sidebarToolName(*tool);
    case GroupListRowKind::group:
      return QStringLiteral("group:") + QString::number(group->id());
    case GroupListRowKind::folder:
      return QStringLiteral("folder:") + path;
    case GroupListRowKind::allReadHint:
    case GroupListRowKind::allHiddenHint:
      return QStringLiteral("hint");
  }
  return {};
}

int GroupListRow::indentLevel() const {
  return std::clamp(depth, 0, 4);
}

QString shownGroupName(const Group& group, const std::optional<ImapFolderLayout>& layout,
                       const QString& displayName) {
  if (group.kind() == GroupKind::echo && layout) return layout->displayName(group.name());
  return displayName;
}

namespace {
namespace group_list_rows_detail {

GroupListRow groupRow(const Group& group, int depth) {
  GroupListRow row;
  row.kind = GroupListRowKind::group;
  row.group = group;
  row.depth = depth;
  return row;
}

QList<GroupListRow> treeRows(const GroupListInputs& in) {
  QList<Group> echoes;
  QList<GroupListRow> rows;
  for (const Group& g : in.filtered) {
    if (g.kind() == GroupKind::echo)
      echoes.append(g);
    else
      rows.append(groupRow(g, 0));
  }
  const std::optional<ImapFolderLayout>& layout = in.layout;
  const EchoTree<Group> tree = buildEchoTree<Group>(
      echoes,
      [&layout](const Group& g) { return layout ? layout->displayName(g.name()) : g.name(); },
      [&layout](const Group& g) -> std::optional<QStringList> {
        if (layout) return layout->displaySegments(g.name());
        return std::nullopt;
      });
  const auto& unreadOf = in.unreadOf;
  const QHash<QString, qint64> sums = sumByBranch<Group>(
      tree, [&unreadOf](const Group& g) -> qint64 { return unreadOf ? unreadOf(g) : 0; });
  for (const EchoTreeRow<Group>& r : flattenEchoTree(tree, in.expanded)) {
    if (!r.isBranch) {
      rows.append(groupRow(*r.item, r.depth));
      continue;
    }
    GroupListRow row;
    row.kind = GroupListRowKind::folder;
    row.path = r.path;
    row.label = r.label;
    row.depth = r.depth;
    row.count = r.count;
    row.unread = sums.value(r.path, 0);
    rows.append(std::move(row));
  }
  return rows;
}

QList<GroupListRow> withToolRows(QList<GroupListRow> rows, std::optional<ServerKind> kind) {
  QList<GroupListRow> tools;
  QList<SidebarTool> which{SidebarTool::drafts, SidebarTool::outbox};
  if (kind && TransportCapabilities::of(*kind).hasInboundSpool) which.append(SidebarTool::inbound);
  for (SidebarTool t : which) {
    GroupListRow row;
    row.kind = GroupListRowKind::tool;
    row.tool = t;
    tools.append(std::move(row));
  }
  qsizetype at = 0;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows[i].group && rows[i].group->kind() == GroupKind::netmail) {
      at = i + 1;
      break;
    }
  }
  for (qsizetype i = 0; i < tools.size(); ++i) rows.insert(at + i, tools[i]);
  return rows;
}

}  // namespace group_list_rows_detail
}  // namespace

QList<GroupListRow> buildGroupListRows(const GroupListInputs& in) {
  const bool allHidden =
      in.filtered.isEmpty() && in.visible && in.visible->isEmpty() && in.all && !in.all->isEmpty();
  bool allRead = false;
  if (!allHidden && in.unreadOnly && in.visible) {
    const auto alwaysKept = [](const Group& g) {
      return g.kind() == GroupKind::netmail || g.kind() == GroupKind::sent ||
             g.kind() == GroupKind::starred;
    };
    allRead = std::all_of(in.filtered.begin(), in.filtered.end(), alwaysKept) &&
              std::any_of(in.visible->begin(), in.visible->end(),
                          [&](const Group& g) { return !alwaysKept(g); });
  }

  QList<GroupListRow> rows;
  if (in.tree) {
    rows = group_list_rows_detail::treeRows(in);
  } else {
    for (const Group& g : in.filtered) rows.append(group_list_rows_detail::groupRow(g, 0));
  }
  if (in.style == GroupRowStyle::desktop)
    rows = group_list_rows_detail::withToolRows(std::move(rows), in.serverKind);

  if (in.style == GroupRowStyle::phone && in.draftCount > 0) {
    GroupListRow drafts;
    drafts.kind = GroupListRowKind::drafts;
    drafts.count = in.draftCount;
    rows.prepend(std::move(drafts));
  }
  if (allHidden || allRead) {
    GroupListRow hint;
    hint.kind = allHidden ? GroupListRowKind::allHiddenHint : GroupListRowKind::allReadHint;
    rows.append(std::move(hint));
  }
  return rows;
}

void ExpandedFoldersNotifier::toggle(const QString& path) {
  QSet<QString> next = state();
  if (!next.remove(path)) next.insert(path);
  setState(std::move(next));
}

const NotifierFamily<ExpandedFoldersNotifier, qint64> sidebarExpandedProvider{
    QStringLiteral("sidebarExpanded"),
    [](const qint64&) { return std::make_unique<ExpandedFoldersNotifier>(); }};

}  // namespace lw
