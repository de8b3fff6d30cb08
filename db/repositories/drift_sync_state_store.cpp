/*
 * Loads and saves a server's sync state as a single row of sync_states, found by server_id. A load
 * turns the row back into a SyncState, and a save spreads the state over the columns, with the
 * last failure split into four of them. The transport data is the one part converted on the
 * worker.
 */
#include "db/repositories/drift_sync_state_store.h"

#include "db/converters.h"
#include "db/rows/sync_state_row.h"
#include "db/sql_connection.h"
#include "db/tables.h"

namespace lw {

QCoro::Task<SyncState> DriftSyncStateStore::load(qint64 serverId) {
  auto read = _db.worker().run([serverId](SqlConnection& c) -> SyncState {
    const auto row =
        c.selectOne(QStringLiteral("SELECT * FROM sync_states WHERE server_id = ?"), {serverId});
    // A server that has never been saved gets a default state, so callers need no separate case
    // for the first sync.
    if (!row) return SyncState(SyncState::Fields{});
    return syncStateFromRow(SyncStateRow::fromRow(*row));
  });
  auto state = co_await read;
  co_return state;
}

QCoro::Task<> DriftSyncStateStore::save(qint64 serverId, SyncState state) {
  // Every column, so that a save replaces the whole stored state.
  const std::optional<SyncFailure>& failure = state.lastFailure();
  SyncStatesCompanion changes;
  changes.serverId = serverId;
  changes.lastSyncAt = dateTimeToMillisOrNull(state.lastSyncAt());
  changes.lastSyncOk = state.lastSyncOk();
  changes.lastAttemptAt = dateTimeToMillisOrNull(state.lastAttemptAt());
  changes.lastSuccessAt = dateTimeToMillisOrNull(state.lastSuccessAt());
  changes.lastAuth = state.lastAuth();
  // The four failure columns are set together. A state without a failure writes them all as empty,
  // so details of an earlier failure do not linger after a good sync.
  changes.lastFailureKind =
      failure ? std::optional<SyncFailureKind>(failure->kind()) : std::optional<SyncFailureKind>();
  changes.lastFailurePhase =
      failure ? std::optional<SyncPhase>(failure->phase()) : std::optional<SyncPhase>();
  changes.lastFailureDetail =
      failure ? std::optional<QString>(failure->detail()) : std::optional<QString>();
  // This value is optional within the failure itself, so it can be empty even when the other three
  // columns are filled.
  changes.lastFailureWaitingFor = failure ? failure->waitingFor() : std::optional<QString>();
  changes.lastWarningCount = state.lastWarningCount();
  changes.lastWarning = state.lastWarning();
  // The save may insert or update, and which one is not known beforehand, hence the kind that
  // covers both.
  const QList<TableUpdate> updates{TableUpdate{syncStatesTable(), UpdateKind::any}};
  // The transport data is written out on the worker: it grows with what the transport remembers
  // (the IMAP marks' seen lists), and the sync session goes on meanwhile.
  auto done = _db.worker().write(
      updates, [changes = std::move(changes), state = std::move(state)](SqlConnection& c) mutable {
        // Must be filled in before toChangeSet() below, or the row would be written without the
        // new transport data.
        changes.transportJson = QString::fromUtf8(state.fields().transportData.text());
        // A conflict on server_id turns the insert into an update, which keeps one row per server:
        // the first save creates it, later ones overwrite it.
        syncStatesTable().upsert(c, changes.toChangeSet(), {QStringLiteral("server_id")});
      });
  co_await done;
}

}  // namespace lw
