// The spool ledger over spool_entries: one row per file waiting in a server's spool directory,
// inbound (waiting to be tossed) or outbound (waiting to be sent).
#pragma once

#include "core/ports/repositories.h"
#include "db/larkwing_database.h"

namespace lw {

struct SpoolEntriesCompanion;

class DriftSpoolRepository : public SpoolRepository {
 public:
  explicit DriftSpoolRepository(LarkwingDatabase& database) : _database(database) {}

  // An update of an id without a row fails with StateError
  // "Cannot update missing spool entry <id>" and writes nothing.
  QCoro::Task<qint64> upsert(SpoolEntry entry) override;
  QCoro::Task<> insertAll(QList<SpoolEntry> entries) override;
  QCoro::Task<std::optional<SpoolEntry>> getById(qint64 id) override;
  QCoro::Task<QList<SpoolEntry>> getByServer(qint64 serverId) override;
  QCoro::Task<QList<SpoolEntry>> bySession(qint64 serverId, QString sessionId) override;
  QCoro::Task<QList<SpoolEntry>> pendingSend(qint64 serverId) override;
  QCoro::Task<QList<SpoolEntry>> pendingToss(qint64 serverId) override;
  QCoro::Task<> markTossed(qint64 id, QDateTime at) override;
  QCoro::Task<> markTossedAll(QList<qint64> ids, QDateTime at) override;
  QCoro::Task<> markQuarantined(qint64 id, QString diagnostics) override;
  QCoro::Task<> markTossProgress(qint64 id, qint64 count) override;
  // What markTossProgress and markTossed write, inside the caller's open transaction.
  static void markTossProgressIn(SqlConnection& c, qint64 id, qint64 count);
  static void markTossedIn(SqlConnection& c, qint64 id, const QDateTime& at);
  QCoro::Task<> markKind(qint64 id, SpoolFileKind kind) override;
  QCoro::Task<> markAcked(qint64 id, QDateTime at) override;
  QCoro::Task<> remove(qint64 id) override;

 private:
  QCoro::Task<QList<SpoolEntry>> pending(qint64 serverId, SpoolDirection direction);
  // Writes the present entries of `changes` into the entry's row.
  QCoro::Task<> mark(qint64 id, SpoolEntriesCompanion changes);

  LarkwingDatabase& _database;
};

}  // namespace lw
