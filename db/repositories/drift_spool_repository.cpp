/*
 * Keeps the spool ledger by running each statement on the database worker: a method builds its
 * changes or SQL first, hands them over as a copy, and awaits the task. Whole entries are written
 * through entryChanges(), while the mark methods fill in just the columns they change and go
 * through mark() or updateEntry(). Rows come back through entriesOf() or, for a single one,
 * directly through spoolEntryFromRow(). A received file and an outbound post in flight are written
 * inside waitingForDisk(), which raises the connection's sync level for that commit. The two
 * static methods work on a connection the caller already holds.
 */
#include "db/repositories/drift_spool_repository.h"

#include <type_traits>

#include "core/runtime/errors.h"
#include "db/rows/spool_rows.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_spool_repository_detail {

// An absent time stays absent rather than becoming 0, which would read back as the start of 1970.
// One second after the epoch gives 1000.
std::optional<qint64> millis(const std::optional<QDateTime>& at) {
  if (!at) return std::nullopt;
  return at->toMSecsSinceEpoch();
}

// Every column but id.
SpoolEntriesCompanion entryChanges(const SpoolEntry& e) {
  // The id is left out because an insert takes the new one from the table and an update names its
  // row in the WHERE clause.
  SpoolEntriesCompanion c;
  c.serverId = e.serverId();
  c.direction = e.direction();
  c.filename = e.filename();
  c.sizeBytes = e.sizeBytes();
  c.receivedAt = e.receivedAt().toMSecsSinceEpoch();
  c.ackedAt = millis(e.ackedAt());
  c.tossedAt = millis(e.tossedAt());
  c.status = e.status();
  c.diagnostics = e.diagnostics();
  c.tossProgress = e.tossProgress();
  c.sessionId = e.sessionId();
  c.wireName = e.wireName();
  c.groupId = e.groupId();
  // An entry without a kind stores NULL, and pending() counts such an inbound row among the files
  // to toss.
  c.kind = e.kind() ? std::optional(enumName(*e.kind())) : std::nullopt;
  return c;
}

// Status and time are set together, so no row is marked tossed without its time. The new status
// also takes the row out of pendingSend() and pendingToss(), which select 'received'. markTossed,
// markTossedAll and markTossedIn share this.
SpoolEntriesCompanion tossed(const QDateTime& at) {
  SpoolEntriesCompanion c;
  c.status = SpoolStatus::tossed;
  c.tossedAt = at.toMSecsSinceEpoch();
  return c;
}

// The number of rows hit is not looked at, so an id without a row changes nothing and raises no
// error here, unlike the update in upsert().
void updateEntry(SqlConnection& c, const ChangeSet& changes, qint64 id) {
  spoolEntriesTable().update(c, changes, QStringLiteral("id = ?"), {id});
}

// Runs `body` in a commit that waits for the disk (synchronous FULL), then puts the connection's
// level back, also when the body fails.
template <typename Body>
auto waitingForDisk(SqlConnection& c, Body body) {
  const std::optional<SqlRow> level = c.selectOne(QStringLiteral("PRAGMA synchronous"));
  const QString restore = QStringLiteral("PRAGMA synchronous = ") +
                          QString::number(level ? level->at(0).toInteger() : 1);
  // SQLite refuses to change this level inside a transaction. Call this with none open, and let
  // the body open and commit its own; otherwise the commit would fall outside the raised level.
  c.execute(QStringLiteral("PRAGMA synchronous = FULL"));
  try {
    // A body without a result needs its own branch, since a void value cannot be held in a
    // variable while the level is put back.
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      c.execute(restore);
    } else {
      // The result is held until the level is restored, because the body's commit has to happen
      // while FULL is still set.
      auto result = body();
      c.execute(restore);
      return result;
    }
  } catch (...) {
    // The connection serves later writes too, so it must not stay at FULL after a failure. The
    // body's error then goes on to the caller.
    c.execute(restore);
    throw;
  }
}

// Keeps the order of the rows, so the sorting done by pending() survives.
QList<SpoolEntry> entriesOf(const QList<SqlRow>& rows) {
  QList<SpoolEntry> out;
  out.reserve(rows.size());
  for (const SqlRow& r : rows) out.append(spoolEntryFromRow(SpoolEntryRow::fromRow(r)));
  return out;
}

}  // namespace drift_spool_repository_detail
}  // namespace

QCoro::Task<qint64> DriftSpoolRepository::upsert(SpoolEntry entry) {
  // The changes are built before the id is looked at: both the insert and the update write the
  // same full set of columns.
  const ChangeSet changes = drift_spool_repository_detail::entryChanges(entry).toChangeSet();
  const qint64 id = entry.id();
  if (id == 0) {
    // A received file's row is what lets the next start find the file again, and the uplink is
    // told it arrived once this returns: that commit waits for the disk even where the others
    // only wait for the log.
    const bool received = entry.direction() == SpoolDirection::inbound;
    auto task = _database.worker().write(
        {{spoolEntriesTable(), UpdateKind::insert}}, [changes, received](SqlConnection& c) {
          // An outbound entry is inserted at the connection's usual level; just inbound ones pay
          // for the wait.
          if (!received) return spoolEntriesTable().insert(c, changes);
          return drift_spool_repository_detail::waitingForDisk(
              c, [&] { return spoolEntriesTable().insert(c, changes); });
        });
    const qint64 newId = co_await task;
    co_return qint64(newId);
  }
  // An outbound row that records a post in flight: the server may take the post right after
  // this returns, so the record must outlive a power cut too.
  const bool inFlight = entry.direction() == SpoolDirection::outbound && entry.sessionId();
  auto task = _database.worker().write(
      {{spoolEntriesTable(), UpdateKind::update}}, [changes, id, inFlight](SqlConnection& c) {
        const auto update = [&] {
          // An update that hits 0 rows means the entry is gone. When this runs under
          // waitingForDisk(), the throw passes through its catch block, so the sync level is
          // restored before the error reaches the caller.
          if (spoolEntriesTable().update(c, changes, QStringLiteral("id = ?"), {id}) == 0)
            throw StateError(QStringLiteral("Cannot update missing spool entry %1").arg(id));
        };
        if (inFlight)
          drift_spool_repository_detail::waitingForDisk(c, update);
        else
          update();
      });
  co_await task;
  co_return qint64(id);
}

QCoro::Task<> DriftSpoolRepository::insertAll(QList<SpoolEntry> entries) {
  // The rows are converted here and the worker receives finished change sets. The new ids are not
  // handed back; a caller that needs them has to read the rows again, for example with
  // bySession().
  QList<ChangeSet> rows;
  for (const SpoolEntry& e : entries)
    rows.append(drift_spool_repository_detail::entryChanges(e).toChangeSet());
  // A group of received files: one commit that waits for the disk, as upsert() makes for one.
  auto task = _database.worker().write({{spoolEntriesTable(), UpdateKind::insert}},
                                       [rows](SqlConnection& c) {
                                         drift_spool_repository_detail::waitingForDisk(c, [&] {
                                           // The transaction must sit inside the raised level, not
                                           // around it. Its single commit then covers the whole
                                           // list: five files cost one wait for the disk, not
                                           // five.
                                           c.transaction([&] {
                                             for (const ChangeSet& row : rows)
                                               spoolEntriesTable().insert(c, row);
                                           });
                                         });
                                       });
  co_await task;
}

// An unknown id gives an empty optional, not an error.
QCoro::Task<std::optional<SpoolEntry>> DriftSpoolRepository::getById(qint64 id) {
  auto task = _database.worker().run([id](SqlConnection& c) {
    return c.selectOne(QStringLiteral("SELECT * FROM spool_entries WHERE id = ?"), {id});
  });
  const std::optional<SqlRow> row = co_await task;
  std::optional<SpoolEntry> out;
  if (row) out = spoolEntryFromRow(SpoolEntryRow::fromRow(*row));
  co_return out;
}

// Returns both directions and every status, tossed and quarantined rows included. Without an ORDER
// BY the order is not defined.
QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::getByServer(qint64 serverId) {
  auto task = _database.worker().run([serverId](SqlConnection& c) {
    return c.select(QStringLiteral("SELECT * FROM spool_entries WHERE server_id = ?"), {serverId});
  });
  const QList<SqlRow> rows = co_await task;
  co_return drift_spool_repository_detail::entriesOf(rows);
}

// Finds the files received in one session whatever their status, so already tossed ones are
// included. An outbound row with the same session id is left out, and the order is not defined.
QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::bySession(qint64 serverId, QString sessionId) {
  auto task = _database.worker().run([serverId, sessionId](SqlConnection& c) {
    return c.select(QStringLiteral("SELECT * FROM spool_entries WHERE server_id = ? AND "
                                   "direction = 'inbound' AND session_id = ?"),
                    {serverId, sessionId});
  });
  const QList<SqlRow> rows = co_await task;
  co_return drift_spool_repository_detail::entriesOf(rows);
}

QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::pendingSend(qint64 serverId) {
  auto task = pending(serverId, SpoolDirection::outbound);
  co_return co_await task;
}

QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::pendingToss(qint64 serverId) {
  auto task = pending(serverId, SpoolDirection::inbound);
  co_return co_await task;
}

// Serves both directions, since 'received' is the waiting status of outbound rows as well. The
// oldest entry comes first.
QCoro::Task<QList<SpoolEntry>> DriftSpoolRepository::pending(qint64 serverId,
                                                             SpoolDirection direction) {
  // Just the inbound query looks at the kind. An inbound row with kind NULL, 'packet' or 'bundle'
  // is returned, one with another kind stays in the ledger without being offered for tossing, and
  // an outbound row is returned whatever its kind.
  const bool inbound = direction == SpoolDirection::inbound;
  const QString sql =
      QStringLiteral(
          "SELECT * FROM spool_entries WHERE server_id = ? AND direction = ? AND "
          "status = 'received' ") +
      (inbound ? QStringLiteral("AND (kind IS NULL OR kind IN ('packet', 'bundle')) ")
               : QString()) +
      QStringLiteral("ORDER BY received_at ASC");
  // The direction is bound by its enum name, the same form of text that bySession() compares with
  // in its SQL.
  const QString dir = enumName(direction);
  auto task = _database.worker().run([sql, serverId, dir](SqlConnection& c) {
    return c.select(sql, {serverId, dir});
  });
  const QList<SqlRow> rows = co_await task;
  co_return drift_spool_repository_detail::entriesOf(rows);
}

// The shared path of the single-row mark methods. Columns not set in the changes keep their stored
// values.
QCoro::Task<> DriftSpoolRepository::mark(qint64 id, SpoolEntriesCompanion changes) {
  auto task = _database.worker().write({{spoolEntriesTable(), UpdateKind::update}},
                                       [id, changes = changes.toChangeSet()](SqlConnection& c) {
                                         drift_spool_repository_detail::updateEntry(c, changes, id);
                                       });
  co_await task;
}

QCoro::Task<> DriftSpoolRepository::markTossed(qint64 id, QDateTime at) {
  auto task = mark(id, drift_spool_repository_detail::tossed(at));
  co_await task;
}

// The ids share one transaction and one time, so the batch is marked as a unit. One change set is
// built and reused for each id.
QCoro::Task<> DriftSpoolRepository::markTossedAll(QList<qint64> ids, QDateTime at) {
  const ChangeSet changes = drift_spool_repository_detail::tossed(at).toChangeSet();
  auto task = _database.worker().transaction([ids, changes](Transaction& tx) -> QCoro::Task<> {
    for (const qint64 id : ids) {
      auto step =
          tx.write({{spoolEntriesTable(), UpdateKind::update}}, [id, changes](SqlConnection& c) {
            drift_spool_repository_detail::updateEntry(c, changes, id);
          });
      // Each step is awaited before the next is begun, so a failing one ends the loop and its
      // error leaves the transaction body.
      co_await step;
    }
  });
  co_await task;
}

// The changed status takes the file out of pendingToss(), and the diagnostics keep the reason. The
// tossed time is not touched.
QCoro::Task<> DriftSpoolRepository::markQuarantined(qint64 id, QString diagnostics) {
  SpoolEntriesCompanion changes;
  changes.status = SpoolStatus::quarantined;
  changes.diagnostics = std::optional(std::move(diagnostics));
  auto task = mark(id, std::move(changes));
  co_await task;
}

// Runs at once on the given connection and names no table update as mark() does; that is left to
// the caller's own write. Progress recorded this way belongs to the same transaction as the
// caller's other changes.
void DriftSpoolRepository::markTossProgressIn(SqlConnection& c, qint64 id, qint64 count) {
  SpoolEntriesCompanion changes;
  changes.tossProgress = count;
  drift_spool_repository_detail::updateEntry(c, changes.toChangeSet(), id);
}

// Uses the same changes as markTossed(), so a row looks alike whichever way it was marked.
void DriftSpoolRepository::markTossedIn(SqlConnection& c, qint64 id, const QDateTime& at) {
  drift_spool_repository_detail::updateEntry(
      c, drift_spool_repository_detail::tossed(at).toChangeSet(), id);
}

// The status stays as it is, so a file with some progress is still returned by pendingToss() and
// can be taken up again.
QCoro::Task<> DriftSpoolRepository::markTossProgress(qint64 id, qint64 count) {
  SpoolEntriesCompanion changes;
  changes.tossProgress = count;
  auto task = mark(id, std::move(changes));
  co_await task;
}

// The kind decides whether a received inbound file is offered by pendingToss(): anything but
// 'packet' or 'bundle' removes it from that list.
QCoro::Task<> DriftSpoolRepository::markKind(qint64 id, SpoolFileKind kind) {
  SpoolEntriesCompanion changes;
  changes.kind = std::optional(enumName(kind));
  auto task = mark(id, std::move(changes));
  co_await task;
}

// Sets the time alone. An acked file keeps its status and so may still be waiting to be tossed.
QCoro::Task<> DriftSpoolRepository::markAcked(qint64 id, QDateTime at) {
  SpoolEntriesCompanion changes;
  changes.ackedAt = std::optional(at.toMSecsSinceEpoch());
  auto task = mark(id, std::move(changes));
  co_await task;
}

// Deletes the ledger row and nothing else; the spooled file itself is not touched here. An id
// without a row is no error.
QCoro::Task<> DriftSpoolRepository::remove(qint64 id) {
  auto task =
      _database.worker().write({{spoolEntriesTable(), UpdateKind::remove}}, [id](SqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM spool_entries WHERE id = ?"), {id});
      });
  co_await task;
}

}  // namespace lw
