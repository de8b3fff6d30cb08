// The sync states table's row and change set, and the converter to SyncState.
#pragma once

#include "core/model/sync_types.h"
#include "db/rows/row_support.h"

namespace lw {

#define LW_SYNC_STATE_FIELDS(X)                                                \
  X(qint64, serverId, "server_id")                                             \
  X(std::optional<qint64>, lastSyncAt, "last_sync_at")                         \
  X(std::optional<bool>, lastSyncOk, "last_sync_ok")                           \
  X(std::optional<qint64>, lastAttemptAt, "last_attempt_at")                   \
  X(std::optional<qint64>, lastSuccessAt, "last_success_at")                   \
  X(std::optional<AuthMechanism>, lastAuth, "last_auth")                       \
  X(std::optional<SyncFailureKind>, lastFailureKind, "last_failure_kind")      \
  X(std::optional<SyncPhase>, lastFailurePhase, "last_failure_phase")          \
  X(std::optional<QString>, lastFailureDetail, "last_failure_detail")          \
  X(std::optional<QString>, lastFailureWaitingFor, "last_failure_waiting_for") \
  X(std::optional<qint64>, lastWarningCount, "last_warning_count")             \
  X(std::optional<QString>, lastWarning, "last_warning")                       \
  X(QString, transportJson, "transport_json")

LW_DECLARE_ROW(SyncStateRow, LW_SYNC_STATE_FIELDS)
LW_DECLARE_COMPANION(SyncStatesCompanion, LW_SYNC_STATE_FIELDS, )

// The state of the row: a failure only when its kind, phase and detail are all there; the
// transport data must be a JSON object (a FormatError for text that is no JSON, a TypeError for
// any other JSON).
SyncState syncStateFromRow(const SyncStateRow& row);

}  // namespace lw
