/*
 * Generates the row and change-set code for the spool entry, dupe key, receipt mark and flag
 * operation tables, and converts a spool entry row into a SpoolEntry. The dupe key change set
 * alone also carries a rowid, which counts in its copy, hash and text but is left out of
 * toChangeSet.
 */
#include "db/rows/spool_rows.h"

#include "db/converters.h"
#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(SpoolEntryRow, LW_SPOOL_ENTRY_FIELDS, spoolEntriesTable)
LW_DEFINE_COMPANION(SpoolEntriesCompanion, LW_SPOOL_ENTRY_FIELDS, spoolEntriesTable)
LW_DEFINE_ROW(DupeKeyRow, LW_DUPE_KEY_FIELDS, dupeKeysTable)
LW_DEFINE_ROWID_COMPANION(DupeKeysCompanion, LW_DUPE_KEY_FIELDS, dupeKeysTable)
LW_DEFINE_ROW(ReceiptMarkRow, LW_RECEIPT_MARK_FIELDS, receiptMarksTable)
LW_DEFINE_COMPANION(ReceiptMarksCompanion, LW_RECEIPT_MARK_FIELDS, receiptMarksTable)
LW_DEFINE_ROW(FlagOpRow, LW_FLAG_OP_FIELDS, flagOpsTable)
LW_DEFINE_COMPANION(FlagOpsCompanion, LW_FLAG_OP_FIELDS, flagOpsTable)

SpoolEntry spoolEntryFromRow(const SpoolEntryRow& row) {
  SpoolEntry::Fields f;
  f.id = row.id;
  f.serverId = row.serverId;
  f.direction = row.direction;
  f.sessionId = row.sessionId;
  f.wireName = row.wireName;
  f.groupId = row.groupId;
  // The column holds optional text, not an enumeration; for NULL the field keeps its initial value
  // from Fields.
  if (row.kind) f.kind = spoolFileKindFromName(*row.kind);
  f.filename = row.filename;
  f.sizeBytes = row.sizeBytes;
  f.receivedAt = dateTimeFromMillis(row.receivedAt);
  f.ackedAt = dateTimeFromMillisOrNull(row.ackedAt);
  f.tossedAt = dateTimeFromMillisOrNull(row.tossedAt);
  f.status = row.status;
  f.diagnostics = row.diagnostics;
  f.tossProgress = row.tossProgress;
  return SpoolEntry(std::move(f));
}

}  // namespace lw
