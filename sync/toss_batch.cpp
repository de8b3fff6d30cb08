#include "sync/toss_batch.h"

#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/tables.h"

namespace lw {

QCoro::Task<QList<qint64>> DatabaseTossBatchWriter::write(TossBatch batch) {
  QList<DriftMessageRepository::NewMessage> messages;
  messages.reserve(batch.rows.size());
  for (TossRow& row : batch.rows)
    messages.append({row.groupId, std::move(row.message), row.badMailReason, row.score, row.read});
  QList<TableUpdate> also;
  if (!batch.keys.isEmpty()) also.append({dupeKeysTable(), UpdateKind::insert});
  if (batch.progress) also.append({spoolEntriesTable(), UpdateKind::update});
  const qint64 now = _clock.nowMillis();
  DriftMessageRepository repository(_database);
  QCoro::Task<QList<qint64>> task = repository.insertBatch(
      std::move(messages),
      [keys = std::move(batch.keys), progress = batch.progress, now](SqlConnection& c) {
        for (const TossedKey& k : keys)
          DriftDupeIndex::rememberIn(c, k.serverId, k.msgId, k.area, now);
        if (progress)
          DriftSpoolRepository::markTossProgressIn(c, progress->first, progress->second);
      },
      also);
  QList<qint64> ids = co_await task;
  co_return ids;
}

}  // namespace lw
