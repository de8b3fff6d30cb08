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
    if (!row) return SyncState(SyncState::Fields{});
    return syncStateFromRow(SyncStateRow::fromRow(*row));
  });
  auto state = co_await read;
  co_return state;
}

QCoro::Task<> DriftSyncStateStore::save(qint64 serverId, SyncState state) {
  const std::optional<SyncFailure>& failure = state.lastFailure();
  SqlParams params{
      serverId,
      dateTimeToMillisOrNull(state.lastSyncAt()),
      state.lastSyncOk(),
      dateTimeToMillisOrNull(state.lastAttemptAt()),
      dateTimeToMillisOrNull(state.lastSuccessAt()),
      state.lastAuth() ? SqlValue(enumName(*state.lastAuth())) : SqlValue(),
      failure ? SqlValue(enumName(failure->kind())) : SqlValue(),
      failure ? SqlValue(enumName(failure->phase())) : SqlValue(),
      failure ? SqlValue(failure->detail()) : SqlValue(),
      failure ? SqlValue(failure->waitingFor()) : SqlValue(),
      state.lastWarningCount(),
      state.lastWarning(),
      writeJson(state.transportData()),
  };
  const QList<TableUpdate> updates{TableUpdate{syncStatesTable(), UpdateKind::any}};
  auto done = _db.worker().write(updates, [params](SqlConnection& c) {
    c.execute(
        QStringLiteral(
            "INSERT INTO sync_states (server_id, last_sync_at, last_sync_ok, "
            "last_attempt_at, last_success_at, last_auth, last_failure_kind, "
            "last_failure_phase, last_failure_detail, last_failure_waiting_for, "
            "last_warning_count, last_warning, transport_json) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (server_id) DO UPDATE SET last_sync_at = excluded.last_sync_at, "
            "last_sync_ok = excluded.last_sync_ok, last_attempt_at = excluded.last_attempt_at, "
            "last_success_at = excluded.last_success_at, last_auth = excluded.last_auth, "
            "last_failure_kind = excluded.last_failure_kind, "
            "last_failure_phase = excluded.last_failure_phase, "
            "last_failure_detail = excluded.last_failure_detail, "
            "last_failure_waiting_for = excluded.last_failure_waiting_for, "
            "last_warning_count = excluded.last_warning_count, "
            "last_warning = excluded.last_warning, transport_json = excluded.transport_json"),
        params);
  });
  co_await done;
}

}  // namespace lw
