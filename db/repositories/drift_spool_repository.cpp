#include "db/repositories/drift_spool_repository.h"

#include "core/runtime/errors.h"
#include "db/rows/spool_rows.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_spool_detail {

SqlValue millis(const std::optional<QDateTime>& at) {
  if (!at) return SqlValue();
  return SqlValue(at->toMSecsSinceEpoch());
}

// Every column but id, in the order of kColumns.
SqlParams columnValues(const SpoolEntry& e) {
  return {e.serverId(),
          enumName(e.direction()),
          e.filename(),
          e.sizeBytes(),
          e.receivedAt().toMSecsSinceEpoch(),
          millis(e.ackedAt()),
          millis(e.tossedAt()),
          enumName(e.status()),
          SqlValue(e.diagnostics()),
          e.tossProgress(),
          SqlValue(e.sessionId()),
          SqlValue(e.wireName()),
          SqlValue(e.groupId()),
          e.kind() ? SqlValue(enumName(*e.kind())) : SqlValue()};
}

const char* const kInsert =
    "INSERT INTO spool_entries (server_id, direction, filename, size_bytes, received_at, "
    "acked_at, tossed_at, status, diagnostics, toss_progress, session_id, wire_name, group_id, "
    "kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kUpdate =
    "UPDATE spool_entries SET server_id = ?, direction = ?, filename = ?, size_bytes = ?, "
    "received_at = ?, acked_at = ?, tossed_at = ?, status = ?, diagnostics = ?, "
    "toss_progress = ?, session_id = ?, wire_name = ?, group_id = ?, kind = ? WHERE id = ?";

QList<SpoolEntry> entriesOf(const QList<SqlRow>& rows) {
  QList<SpoolEntry> out;
  out.reserve(rows.size());
  for (const SqlRow& r : rows) out.append(spoolEntryFromRow(SpoolEntryRow::fromRow(r)));
  return out;
}

}  // namespace drift_spool_detail
}  // namespace

QCoro::Task<qint64> DriftSpoolRepository::upsert(SpoolEntry entry) {
  SqlParams values = drift_spool_detail::columnValues(entry);
  const qint64 id = entry.id();
  if (id == 0) {
    // A received file's row is what lets the next start find the file again, and the uplink is
    // told it arrived once this returns: that commit waits for the disk even where the others
    // only wait for the log.
    const bool received = entry.direction() == SpoolDirection::inbound;
    auto task = _database.worker().write(
        {{spoolEntriesTable(), UpdateKind::insert}}, [values, received](SqlConnection& c) {
          if (!received) return c.insert(QString::fromLatin1(drift_spool_detail::kInsert), values);
          const std::optional<SqlRow> level = c.selectOne(QStringLiteral("PRAGMA synchronous"));
          const qint64 before = level ? level->at(0).toInteger() : 1;
          c.execute(QStringLiteral("PRAGMA synchronous = FULL"));
          qint64 newId = 0;
          try {
            newId = c.insert(QString::fromLatin1(drift_spool_detail::kInsert), values);
          } catch (...) {
            c.execute(QStringLiteral("PRAGMA synchronous = ") + QString::number(before));
            throw;
          }
          c.execute(QStringLiteral("PRAGMA synchronous = ") + QString::number(before));
          return newId;
        });
    const qint64 newId = co_await task;
    co_return qint64(newId);
  }
  values.append(id);
  auto task = _database.worker().write(
      {{spoolEntriesTable(), UpdateKind::update}}, [values, id](SqlConnection& c) {
        if (c.execute(QString::fromLatin1(drift_spool_detail::kUpdate), values) == 0)
          throw StateError(QStringLiteral("Cannot update missing spool entry %1").arg(id));
      });
  co_await task;
  co_return qint64(id);
}

QCoro::Task<std::optional<SpoolEntry>> DriftSpoolRepository::getById(qint64 id) {
  auto task = _database.worker().run([id](SqlConnection& c) {
    return c.selectOne(QStringLiteral("SELECT * FROM spool_entries WHERE id = ?"), {id});
  });
  const std::optional<SqlRow> row = co_await task;
  std::optional<SpoolEntry> out;
  if (row) out = spoolEntryFromRow(SpoolEntryRow::fromRow(*row));
  co_return out;
}

QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::getByServer(qint64 serverId) {
  auto task = _database.worker().run([serverId](SqlConnection& c) {
    return c.select(QStringLiteral("SELECT * FROM spool_entries WHERE server_id = ?"), {serverId});
  });
  const QList<SqlRow> rows = co_await task;
  co_return drift_spool_detail::entriesOf(rows);
}

QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::bySession(qint64 serverId, QString sessionId) {
  auto task = _database.worker().run([serverId, sessionId](SqlConnection& c) {
    return c.select(QStringLiteral("SELECT * FROM spool_entries WHERE server_id = ? AND "
                                   "direction = 'inbound' AND session_id = ?"),
                    {serverId, sessionId});
  });
  const QList<SqlRow> rows = co_await task;
  co_return drift_spool_detail::entriesOf(rows);
}

QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::pendingSend(qint64 serverId) {
  auto task = pending(serverId, SpoolDirection::outbound);
  co_return co_await task;
}

QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::pendingToss(qint64 serverId) {
  auto task = pending(serverId, SpoolDirection::inbound);
  co_return co_await task;
}

QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::pending(qint64 serverId,
                                                             SpoolDirection direction) {
  const bool inbound = direction == SpoolDirection::inbound;
  const QString sql =
      QStringLiteral(
          "SELECT * FROM spool_entries WHERE server_id = ? AND direction = ? AND "
          "status = 'received' ") +
      (inbound ? QStringLiteral("AND (kind IS NULL OR kind IN ('packet', 'bundle')) ")
               : QString()) +
      QStringLiteral("ORDER BY received_at ASC");
  const QString dir = enumName(direction);
  auto task = _database.worker().run([sql, serverId, dir](SqlConnection& c) {
    return c.select(sql, {serverId, dir});
  });
  const QList<SqlRow> rows = co_await task;
  co_return drift_spool_detail::entriesOf(rows);
}

QCoro::Task<> DriftSpoolRepository::mark(qint64 id, QString assignments, SqlParams values) {
  values.append(id);
  const QString sql =
      QStringLiteral("UPDATE spool_entries SET ") + assignments + QStringLiteral(" WHERE id = ?");
  auto task = _database.worker().write({{spoolEntriesTable(), UpdateKind::update}},
                                       [sql, values](SqlConnection& c) { c.execute(sql, values); });
  co_await task;
}

QCoro::Task<> DriftSpoolRepository::markTossed(qint64 id, QDateTime at) {
  auto task = mark(id, QStringLiteral("status = 'tossed', tossed_at = ?"),
                   SqlParams{at.toMSecsSinceEpoch()});
  co_await task;
}

QCoro::Task<> DriftSpoolRepository::markTossedAll(QList<qint64> ids, QDateTime at) {
  const qint64 ms = at.toMSecsSinceEpoch();
  auto task = _database.worker().transaction([ids, ms](Transaction& tx) -> QCoro::Task<> {
    for (const qint64 id : ids) {
      auto step = tx.write({{spoolEntriesTable(), UpdateKind::update}}, [id, ms](SqlConnection& c) {
        c.execute(QStringLiteral(
                      "UPDATE spool_entries SET status = 'tossed', tossed_at = ? WHERE id = ?"),
                  {ms, id});
      });
      co_await step;
    }
  });
  co_await task;
}

QCoro::Task<> DriftSpoolRepository::markQuarantined(qint64 id, QString diagnostics) {
  auto task =
      mark(id, QStringLiteral("status = 'quarantined', diagnostics = ?"), SqlParams{diagnostics});
  co_await task;
}

void DriftSpoolRepository::markTossProgressIn(SqlConnection& c, qint64 id, qint64 count) {
  c.execute(QStringLiteral("UPDATE spool_entries SET toss_progress = ? WHERE id = ?"), {count, id});
}

void DriftSpoolRepository::markTossedIn(SqlConnection& c, qint64 id, const QDateTime& at) {
  c.execute(
      QStringLiteral("UPDATE spool_entries SET status = 'tossed', tossed_at = ? WHERE id = ?"),
      {at.toMSecsSinceEpoch(), id});
}

QCoro::Task<> DriftSpoolRepository::markTossProgress(qint64 id, qint64 count) {
  auto task = mark(id, QStringLiteral("toss_progress = ?"), SqlParams{count});
  co_await task;
}

QCoro::Task<> DriftSpoolRepository::markKind(qint64 id, SpoolFileKind kind) {
  auto task = mark(id, QStringLiteral("kind = ?"), SqlParams{enumName(kind)});
  co_await task;
}

QCoro::Task<> DriftSpoolRepository::markAcked(qint64 id, QDateTime at) {
  auto task = mark(id, QStringLiteral("acked_at = ?"), SqlParams{at.toMSecsSinceEpoch()});
  co_await task;
}

QCoro::Task<> DriftSpoolRepository::remove(qint64 id) {
  auto task =
      _database.worker().write({{spoolEntriesTable(), UpdateKind::remove}}, [id](SqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM spool_entries WHERE id = ?"), {id});
      });
  co_await task;
}

}  // namespace lw
