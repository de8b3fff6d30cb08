// The groups table's row and change set, and the converter to Group.
#pragma once

#include "core/model/records.h"
#include "db/rows/row_support.h"

namespace lw {

#define LW_GROUP_FIELDS(X)                                               \
  X(qint64, id, "id")                                                    \
  X(qint64, serverId, "server_id")                                       \
  X(QString, name, "name")                                               \
  X(QString, description, "description")                                 \
  X(GroupKind, kind, "kind")                                             \
  X(bool, subscribed, "subscribed")                                      \
  X(bool, visible, "visible")                                            \
  X(std::optional<qint64>, filterId, "filter_id")                        \
  X(std::optional<qint64>, keepDaysOverride, "keep_days_override")       \
  X(std::optional<qint64>, keepCountOverride, "keep_count_override")     \
  X(bool, purgeRead, "purge_read")                                       \
  X(std::optional<qint64>, purgedAt, "purged_at")                        \
  X(std::optional<bool>, notifyOverride, "notify_override")              \
  X(std::optional<QString>, charsetOverride, "charset_override")         \
  X(std::optional<qint64>, templateIdOverride, "template_id_override")   \
  X(std::optional<QString>, descriptionOverride, "description_override") \
  X(std::optional<qint64>, lastEnteredMsgId, "last_entered_msg_id")

LW_DECLARE_ROW(GroupRow, LW_GROUP_FIELDS)
LW_DECLARE_COMPANION(GroupsCompanion, LW_GROUP_FIELDS, )

// The group of the row; `purgedAt` as a UTC date-time (a RangeError beyond the range of
// date-times); `lastEnteredMsgId` is not carried over.
Group groupFromRow(const GroupRow& row);

}  // namespace lw
