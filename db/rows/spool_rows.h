// The rows of the spool ledger, the dupe index, receipt marks and queued flag operations, and the
// converter of spool rows to SpoolEntry.
#pragma once

#include "core/model/sync_types.h"
#include "db/rows/row_support.h"

namespace lw {

#define LW_SPOOL_ENTRY_FIELDS(X)                        \
  X(qint64, id, "id")                                   \
  X(qint64, serverId, "server_id")                      \
  X(SpoolDirection, direction, "direction")             \
  X(QString, filename, "filename")                      \
  X(qint64, sizeBytes, "size_bytes")                    \
  X(qint64, receivedAt, "received_at")                  \
  X(std::optional<qint64>, ackedAt, "acked_at")         \
  X(std::optional<qint64>, tossedAt, "tossed_at")       \
  X(SpoolStatus, status, "status")                      \
  X(std::optional<QString>, diagnostics, "diagnostics") \
  X(qint64, tossProgress, "toss_progress")              \
  X(std::optional<QString>, sessionId, "session_id")    \
  X(std::optional<QString>, wireName, "wire_name")      \
  X(std::optional<QString>, groupId, "group_id")        \
  X(std::optional<QString>, kind, "kind")

#define LW_DUPE_KEY_FIELDS(X)                       \
  X(qint64, serverId, "server_id")                  \
  X(QString, area, "area")                          \
  X(QString, dupeKey, "dupe_key")                   \
  X(std::optional<qint64>, createdAt, "created_at") \
  X(bool, legacyWildcard, "legacy_wildcard")

#define LW_RECEIPT_MARK_FIELDS(X)  \
  X(qint64, id, "id")              \
  X(qint64, serverId, "server_id") \
  X(QString, kind, "kind")         \
  X(QString, key, "key")

#define LW_FLAG_OP_FIELDS(X)                      \
  X(qint64, id, "id")                             \
  X(qint64, serverId, "server_id")                \
  X(QString, folder, "folder")                    \
  X(qint64, uid, "uid")                           \
  X(std::optional<bool>, isRead, "is_read")       \
  X(std::optional<bool>, isStarred, "is_starred") \
  X(qint64, queuedAt, "queued_at")                \
  X(std::optional<QString>, identity, "identity")

LW_DECLARE_ROW(SpoolEntryRow, LW_SPOOL_ENTRY_FIELDS)
LW_DECLARE_COMPANION(SpoolEntriesCompanion, LW_SPOOL_ENTRY_FIELDS, )
LW_DECLARE_ROW(DupeKeyRow, LW_DUPE_KEY_FIELDS)
// Also carries the table's implicit row id, which no write of the program sets.
LW_DECLARE_COMPANION(DupeKeysCompanion, LW_DUPE_KEY_FIELDS, std::optional<qint64> rowid;)
LW_DECLARE_ROW(ReceiptMarkRow, LW_RECEIPT_MARK_FIELDS)
LW_DECLARE_COMPANION(ReceiptMarksCompanion, LW_RECEIPT_MARK_FIELDS, )
LW_DECLARE_ROW(FlagOpRow, LW_FLAG_OP_FIELDS)
LW_DECLARE_COMPANION(FlagOpsCompanion, LW_FLAG_OP_FIELDS, )

// The entry of the row, times as local date-times; a `kind` that names no SpoolFileKind (case
// matters) is no kind, not an error.
SpoolEntry spoolEntryFromRow(const SpoolEntryRow& row);

}  // namespace lw
