/*
 * Keeps one server's rows under numeric keys: each row's text key is turned into a number, the
 * base class orders the numbers, and the row values sit in a map beside them. data() finds a row
 * by its number and joins it with counters, tool numbers, selection and display settings. These
 * are stored apart from the rows, so they may arrive before the row they belong to. A change to
 * one group or tool is reported for its row alone, while a change of names, icon set or read
 * display refreshes the whole list.
 */
#include "app/screens/groups/group_list_model.h"

#include <QDateTime>

#include "backend/l10n/app_localizations.h"

namespace lw {

GroupListModel::GroupListModel(const AppLocalizations& texts, QObject* parent)
    : KeyedListModel(parent), _texts(&texts) {}

// Numbers are given in order of first sight, starting at 1. Nothing takes a key out of _keys
// again, so size + 1 is always unused, and a row that leaves the list and returns gets its old
// number back.
qint64 GroupListModel::intern(const QString& key) {
  const auto it = _keys.constFind(key);
  if (it != _keys.constEnd()) return *it;
  const qint64 id = _keys.size() + 1;
  _keys.insert(key, id);
  return id;
}

void GroupListModel::setRows(const QList<GroupListRow>& rows) {
  QList<qint64> next;
  next.reserve(rows.size());
  std::unordered_map<qint64, GroupListRow> kept;
  kept.reserve(size_t(rows.size()));
  for (const GroupListRow& r : rows) {
    const qint64 key = intern(r.key());
    // With two rows of the same key the first wins; the second is dropped, so each number stands
    // in the list once.
    if (!kept.emplace(key, r).second) continue;
    next.append(key);
  }
  // While applyKeys moves from the old list to the new one, a view may ask for rows of either, so
  // the map must hold both until it is done. With old keys 1, 2 and new keys 2, 3 it holds 1, 2, 3
  // during the change and 2, 3 after it.
  for (const auto& [key, row] : kept) _rows.insert_or_assign(key, row);
  applyKeys(next);
  _rows = std::move(kept);
}

// Looks the key up without interning it, so asking about an unknown group uses up no number. The
// text must equal the key the group's row gives in setRows, or the row is not found.
int GroupListModel::rowOfGroup(qint64 groupId) const {
  const auto it = _keys.constFind(QStringLiteral("group:") + QString::number(groupId));
  return it == _keys.constEnd() ? -1 : rowOf(*it);
}

// A negative row means the item is not listed now; its value is already stored and shows once the
// row appears. The signal names no roles, which tells views that any of them may have changed: one
// new count can alter the text, the weight and the badges together.
void GroupListModel::changedRow(int row) {
  if (row < 0) return;
  const QModelIndex i = index(row, 0);
  emit dataChanged(i, i);
}

// Functions can't be compared, so every call refreshes all rows. With an empty function data()
// falls back to the group's own name.
void GroupListModel::setNames(std::function<QString(const Group&)> nameOf) {
  _nameOf = std::move(nameOf);
  refreshAll();
}

// Equal counts are dropped here, so repeated deliveries cause no repaint. Counts of a group
// without a row are kept too.
void GroupListModel::setCounts(qint64 groupId, const GroupCounts& counts) {
  const auto it = _counts.constFind(groupId);
  if (it != _counts.constEnd() && *it == counts) return;
  _counts.insert(groupId, counts);
  changedRow(rowOfGroup(groupId));
}

std::optional<GroupCounts> GroupListModel::countsOf(qint64 groupId) const {
  const auto it = _counts.constFind(groupId);
  if (it == _counts.constEnd()) return std::nullopt;
  return *it;
}

void GroupListModel::setToolNumber(SidebarTool tool, qint64 number) {
  // A tool without a stored number counts as 0, so a first call with 0 stores and reports nothing.
  if (_toolNumbers.value(int(tool), 0) == number) return;
  _toolNumbers.insert(int(tool), number);
  const auto it = _keys.constFind(QStringLiteral("tool:") + sidebarToolName(tool));
  if (it != _keys.constEnd()) changedRow(rowOf(*it));
}

void GroupListModel::setSelectedGroup(std::optional<qint64> groupId) {
  if (_selected == groupId) return;
  const std::optional<qint64> before = _selected;
  // The new selection is stored before either row is reported, so a view reading back at once sees
  // the old row unselected and the new one selected.
  _selected = groupId;
  if (before) changedRow(rowOfGroup(*before));
  if (groupId) changedRow(rowOfGroup(*groupId));
}

void GroupListModel::setShowRead(bool showRead) {
  if (_showRead == showRead) return;
  _showRead = showRead;
  refreshAll();
}

// Only stores the open paths and reports no change; folder icons and openRole show the new state
// when the view next reads the rows.
void GroupListModel::setExpanded(QSet<QString> expanded) {
  _expanded = std::move(expanded);
}

void GroupListModel::setImapIcons(bool folders) {
  if (_imapFolders == folders) return;
  _imapFolders = folders;
  refreshAll();
}

// The main number of a row. For a group it is the first counter span; the spans after it go to
// badgesRole.
QString GroupListModel::countText(const GroupListRow& row) const {
  switch (row.kind) {
    case GroupListRowKind::group: {
      // A group whose counters have not arrived is worded as if all four were 0.
      const GroupCounts counts = _counts.value(row.group->id(), GroupCounts(0, 0, 0, 0));
      const QList<CounterSpan> spans =
          groupCounterSpans(*_texts, counts, _showRead, _style == GroupRowStyle::desktop);
      return spans.isEmpty() ? QString() : spans.first().text;
    }
    case GroupListRowKind::folder:
      // A folder with 5 groups counted and nothing unread gives "5"; with 3 unread it gives "3 ·
      // 5".
      return row.unread < 1
                 ? QString::number(row.count)
                 : QString::number(row.unread) + QStringLiteral(" · ") + QString::number(row.count);
    case GroupListRowKind::tool: {
      if (*row.tool == SidebarTool::inbound) return {};
      const qint64 n = _toolNumbers.value(int(*row.tool), 0);
      // Zero gives an empty text, so an idle tool row shows no number.
      return n > 0 ? QString::number(n) : QString();
    }
    case GroupListRowKind::drafts:
      return QString::number(row.count);
    default:
      return {};
  }
}

QString GroupListModel::iconName(const GroupListRow& row) const {
  switch (row.kind) {
    case GroupListRowKind::tool:
      switch (*row.tool) {
        case SidebarTool::drafts:
          return QStringLiteral("document-edit");
        case SidebarTool::outbox:
          return QStringLiteral("mail-folder-outbox");
        case SidebarTool::inbound:
          return QStringLiteral("mail-folder-inbox");
      }
      return {};
    case GroupListRowKind::drafts:
      return QStringLiteral("document-edit");
    case GroupListRowKind::folder:
      // Follows the set given to setExpanded, the same one openRole reads, so icon and open state
      // agree.
      return _expanded.contains(row.path) ? QStringLiteral("folder-open")
                                          : QStringLiteral("folder");
    case GroupListRowKind::group:
      switch (row.group->kind()) {
        case GroupKind::echo:
          return _imapFolders ? QStringLiteral("folder") : QStringLiteral("internet-group-chat");
        case GroupKind::netmail:
          return QStringLiteral("mail-message");
        case GroupKind::drafts:
          return QStringLiteral("document-edit");
        case GroupKind::outgoing:
          return QStringLiteral("mail-folder-outbox");
        case GroupKind::sent:
          return QStringLiteral("mail-send");
        case GroupKind::deleted:
          return QStringLiteral("user-trash");
        case GroupKind::starred:
          return QStringLiteral("rating-unrated");
        case GroupKind::filter:
          return QStringLiteral("view-filter");
        case GroupKind::personal:
          return QStringLiteral("user-identity");
        case GroupKind::dupes:
          return QStringLiteral("edit-copy");
        case GroupKind::badMail:
          return QStringLiteral("dialog-warning");
      }
      return {};
    default:
      return {};
  }
}

QVariant GroupListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const qint64 key = keyAt(index.row());
  // Answered before the map is consulted, so the key is available even for a row whose value is
  // not there.
  if (role == kKeyRole) return key;
  const auto it = _rows.find(key);
  if (it == _rows.end()) return {};
  const GroupListRow& row = it->second;
  // Empty for rows without a group and for groups not counted yet; the roles below treat both as
  // having nothing to show.
  const std::optional<GroupCounts> counts =
      row.group ? countsOf(row.group->id()) : std::optional<GroupCounts>();
  // Weight and hasUnreadRole both come from this value. A group needs counters with unread above
  // 0, a folder uses its own unread number, and tools, drafts and hints are never unread.
  const bool unread = row.kind == GroupListRowKind::group
                          ? (counts && counts->unread() > 0)
                          : row.kind == GroupListRowKind::folder && row.unread >= 1;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      switch (row.kind) {
        case GroupListRowKind::group:
          return _nameOf ? _nameOf(*row.group) : row.group->name();
        case GroupListRowKind::folder:
          return row.label;
        case GroupListRowKind::drafts:
          return _texts->draftsTitle();
        case GroupListRowKind::tool:
          switch (*row.tool) {
            case SidebarTool::drafts:
              return _texts->draftsTitle();
            case SidebarTool::outbox:
              return _texts->outboxTitle();
            case SidebarTool::inbound:
              return _texts->inboundTitle();
          }
          return {};
        case GroupListRowKind::allReadHint:
          return _texts->groupListNoUnread();
        case GroupListRowKind::allHiddenHint:
          return _texts->groupListAllHidden();
      }
      return {};
    case Qt::ToolTipRole:
    case descriptionRole: {
      // The description role gives an empty string where there is no group, while the tooltip role
      // gives an invalid value, so no tooltip appears.
      if (!row.group) return role == descriptionRole ? QVariant(QString()) : QVariant();
      // An override that is set wins even when it is empty, which hides the group's own
      // description.
      const QString d = row.group->descriptionOverride().value_or(row.group->description());
      if (role == Qt::ToolTipRole && d.isEmpty()) return {};
      return d;
    }
    case kindRole:
      return int(row.kind);
    case depthRole:
      return row.indentLevel();
    case weightRole:
      return unread ? 700 : 400;
    case hasUnreadRole:
      return unread;
    case opacityRole:
      return row.group && !row.group->visible() ? 0.55 : 1.0;
    case counterRole:
      return countText(row);
    case badgesRole: {
      if (!counts) return QString();
      QString out;
      const QList<CounterSpan> spans =
          groupCounterSpans(*_texts, *counts, _showRead, _style == GroupRowStyle::desktop);
      // Starts at 1 because span 0 is already the counter text: of spans A, B and C, counterRole
      // gives A and this gives "BC".
      for (qsizetype i = 1; i < spans.size(); ++i) out += spans[i].text;
      return out;
    }
    case selectedRole:
      return row.group && _selected == row.group->id();
    case stripeRole:
      return index.row();
    case groupIdRole:
      return row.group ? QVariant(row.group->id()) : QVariant();
    case groupKindRole:
      return row.group ? QVariant(int(row.group->kind())) : QVariant();
    case lastDateRole:
      return counts && counts->lastMessage() ? QVariant(*counts->lastMessage()) : QVariant();
    case toolRole:
      return row.tool ? QVariant(int(*row.tool)) : QVariant();
    case pathRole:
      return row.path;
    case openRole:
      return _expanded.contains(row.path);
    case iconRole:
      return iconName(row);
    default:
      return {};
  }
}

}  // namespace lw
