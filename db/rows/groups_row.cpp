/*
 * Builds Group values from stored group rows. The macros derive the row and change-set code from
 * the header's field list, whereas groupFromRow copies field by field, so a new column reaches
 * Group only when a line is added there.
 */
#include "db/rows/groups_row.h"

#include "db/converters.h"
#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(GroupRow, LW_GROUP_FIELDS, groupsTable)
LW_DEFINE_COMPANION(GroupsCompanion, LW_GROUP_FIELDS, groupsTable)

namespace {
namespace groups_row_detail {
// An absent override stays absent, which keeps it distinct from a stored 0.
std::optional<int> narrowInt(const std::optional<qint64>& v) {
  if (!v) return std::nullopt;
  return int(*v);
}
}  // namespace groups_row_detail
}  // namespace

Group groupFromRow(const GroupRow& row) {
  Group::Fields f;
  f.id = row.id;
  f.serverId = row.serverId;
  f.name = row.name;
  f.description = row.description;
  f.kind = row.kind;
  f.subscribed = row.subscribed;
  f.visible = row.visible;
  f.filterId = row.filterId;
  f.keepDaysOverride = groups_row_detail::narrowInt(row.keepDaysOverride);
  f.keepCountOverride = groups_row_detail::narrowInt(row.keepCountOverride);
  f.purgeRead = row.purgeRead;
  // NULL leaves purgedAt unset instead of turning into the epoch.
  if (row.purgedAt) f.purgedAt = dateTimeFromMillis(*row.purgedAt).toUTC();
  f.notifyOverride = row.notifyOverride;
  f.charsetOverride = row.charsetOverride;
  f.templateIdOverride = row.templateIdOverride;
  f.descriptionOverride = row.descriptionOverride;
  return Group(std::move(f));
}

}  // namespace lw
