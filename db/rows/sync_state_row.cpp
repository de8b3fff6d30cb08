/*
 * Defines the sync state row and its change set from one field list, and builds the model's
 * SyncState from a stored row by way of a Fields value that is moved in.
 */
#include "db/rows/sync_state_row.h"

#include "core/runtime/errors.h"
#include "db/converters.h"
#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(SyncStateRow, LW_SYNC_STATE_FIELDS, syncStatesTable)
LW_DEFINE_COMPANION(SyncStatesCompanion, LW_SYNC_STATE_FIELDS, syncStatesTable)

SyncState syncStateFromRow(const SyncStateRow& row) {
  SyncState::Fields f;
  f.lastSyncAt = dateTimeFromMillisOrNull(row.lastSyncAt);
  f.lastAttemptAt = dateTimeFromMillisOrNull(row.lastAttemptAt);
  f.lastSuccessAt = dateTimeFromMillisOrNull(row.lastSuccessAt);
  // lastFailureWaitingFor takes no part in the test: it may be null in a complete failure, and it
  // is dropped with the rest when one of the other three is null.
  if (row.lastFailureKind && row.lastFailurePhase && row.lastFailureDetail)
    f.lastFailure = SyncFailure(*row.lastFailureKind, *row.lastFailurePhase, *row.lastFailureDetail,
                                row.lastFailureWaitingFor);
  Json transport = parseJson(row.transportJson);
  if (!transport.is_object())
    throw TypeError(QStringLiteral("Expected a JSON object of transport data, found %1")
                        .arg(jsonKindName(transport)));
  f.transportData = std::move(transport);
  f.lastSyncOk = row.lastSyncOk;
  f.lastAuth = row.lastAuth;
  f.lastWarningCount = row.lastWarningCount;
  f.lastWarning = row.lastWarning;
  return SyncState(std::move(f));
}

}  // namespace lw
