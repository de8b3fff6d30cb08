#include "sync/toss_batch.h"

#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/tables.h"

namespace lw {

QCoro::Task<TossBatchResult> DatabaseTossBatchWriter::write(TossBatch batch) {
  QList<TableUpdate> tables{{messagesTable()}, {messageBodiesTable()}, {dupeKeysTable()}};
  if (!batch.progress.isEmpty() || !batch.tossed.isEmpty())
    tables.append({spoolEntriesTable(), UpdateKind::update});
  const qint64 now = _clock.nowMillis();
  // One job on the worker from BEGIN to COMMIT: the transaction never waits for a turn of this
  // thread, so the next batch is read while this one is written and committed.
  auto task = _database.worker().write(tables, [now, batch = std::move(batch)](SqlConnection& c) {
    TossBatchResult result;
    c.transaction([&] {
      // The dupe checks in order first (a key remembered in this batch is never asked again
      // in it: the tosser holds back one message per key and area), then the rows, then
      // their keys.
      QList<DriftMessageRepository::NewMessage> messages;
      messages.reserve(batch.rows.size());
      for (qsizetype i = 0; i < batch.rows.size(); ++i) {
        const TossRow& row = batch.rows[i];
        DriftMessageRepository::NewMessage m{row.groupId, row.message, row.badMailReason, row.score,
                                             row.read};
        const bool duplicate =
            row.dedupe && DriftDupeIndex::isDuplicateIn(c, row.dedupe->serverId, row.dedupe->msgId,
                                                        row.dedupe->area);
        if (duplicate) {
          if (!batch.dupesGroupId) throw DupesGroupNeededError();
          m.groupId = *batch.dupesGroupId;
          m.score = 0;
          result.duplicates.insert(i);
        }
        messages.append(std::move(m));
      }
      FullTextBatch fullText(c);
      result.ids = DriftMessageRepository::insertAllRows(c, messages);
      for (const qint64 id : std::as_const(result.ids)) fullText.add(id);
      for (qsizetype i = 0; i < batch.rows.size(); ++i) {
        const TossRow& row = batch.rows[i];
        if (row.dedupe && !result.duplicates.contains(i))
          DriftDupeIndex::rememberIn(c, row.dedupe->serverId, row.dedupe->msgId, row.dedupe->area,
                                     now);
      }
      fullText.index();
      for (const auto& [entry, count] : batch.progress)
        DriftSpoolRepository::markTossProgressIn(c, entry, count);
      for (const qint64 entry : batch.tossed)
        DriftSpoolRepository::markTossedIn(c, entry, batch.tossedAt);
    });
    return result;
  });
  TossBatchResult result = co_await task;
  co_return result;
}

}  // namespace lw
