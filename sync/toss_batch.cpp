#include "sync/toss_batch.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QThreadPool>
#include <memory>
#include <utility>

#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace toss_batch_detail {

// Whether a row whose key the dupe index holds is a cross-post all the same: its group holds no
// message of the key and another echo group of the server does, in the store or among the
// groups `filedBefore` that rows of this batch with the key go to (all of them echo groups).
bool crossPosted(SqlConnection& c, const TossRow& row, const QSet<qint64>& filedBefore) {
  if (filedBefore.contains(row.groupId)) return false;
  const TossedKey& key = *row.dedupe;
  if (DriftMessageRepository::groupsWithMsgIdIn(c, key.serverId, key.msgId).contains(row.groupId))
    return false;
  return !filedBefore.isEmpty() ||
         !DriftMessageRepository::groupsWithMsgIdIn(c, key.serverId, key.msgId, true).isEmpty();
}

// The batch's transaction on the worker: the dupe checks in order first (a key remembered in this
// batch is never asked again in it: the tosser holds back one message per key and area; a seen
// key whose group holds the message under the same article number is the message fetched again,
// and is left out), then the rows, then their keys and the spool marks.
TossBatchResult store(SqlConnection& c, qint64 now, const TossBatch& batch,
                      QList<DriftMessageRepository::PreparedRow> rows) {
  TossBatchResult result;
  c.transaction([&] {
    // The groups the batch's rows file each key in so far (its rows are written after the
    // checks), and the rows filed as cross-posts.
    QHash<QString, QSet<qint64>> filed;
    QSet<qsizetype> crossPosts;
    for (qsizetype i = 0; i < batch.rows.size(); ++i) {
      const TossRow& row = batch.rows[i];
      if (!row.dedupe) continue;
      const TossedKey& key = *row.dedupe;
      bool duplicate = DriftDupeIndex::isDuplicateIn(c, key.serverId, key.msgId, key.area);
      if (duplicate && DriftMessageRepository::holdsArticleIn(c, row.groupId, row.message)) {
        result.held.insert(i);
        continue;
      }
      const QString keyText = key.msgId.origin() + u' ' + key.msgId.serial();
      if (duplicate && key.crossPostable && crossPosted(c, row, filed.value(keyText))) {
        duplicate = false;
        crossPosts.insert(i);
      }
      if (!duplicate) {
        filed[keyText].insert(row.groupId);
        continue;
      }
      if (!batch.dupesGroupId) throw DupesGroupNeededError();
      rows[i].header.set(u"group_id", SqlValue(*batch.dupesGroupId));
      rows[i].header.set(u"score", SqlValue(qint64(0)));
      result.duplicates.insert(i);
    }
    if (result.held.isEmpty()) {
      result.ids = DriftMessageRepository::insertPreparedRows(c, std::move(rows));
    } else {
      QList<DriftMessageRepository::PreparedRow> stored;
      for (qsizetype i = 0; i < rows.size(); ++i)
        if (!result.held.contains(i)) stored.append(std::move(rows[i]));
      const QList<qint64> ids = DriftMessageRepository::insertPreparedRows(c, std::move(stored));
      qsizetype next = 0;
      for (qsizetype i = 0; i < batch.rows.size(); ++i)
        result.ids.append(result.held.contains(i) ? 0 : ids.value(next++));
    }
    QList<DriftDupeIndex::Key> keys;
    for (qsizetype i = 0; i < batch.rows.size(); ++i) {
      const TossRow& row = batch.rows[i];
      if (row.dedupe && !result.duplicates.contains(i) && !result.held.contains(i) &&
          !crossPosts.contains(i))
        keys.append({row.dedupe->serverId, row.dedupe->msgId, row.dedupe->area});
    }
    DriftDupeIndex::rememberAllIn(c, keys, now);
    for (const auto& [entry, count] : batch.progress)
      DriftSpoolRepository::markTossProgressIn(c, entry, count);
    for (const qint64 entry : batch.tossed)
      DriftSpoolRepository::markTossedIn(c, entry, batch.tossedAt);
  });
  return result;
}

}  // namespace toss_batch_detail
}  // namespace

QCoro::Task<TossBatchResult> DatabaseTossBatchWriter::write(TossBatch batch) {
  const qint64 now = _clock.nowMillis();
  // The rows' change sets are built off the worker (most of them already were, by prepare());
  // a duplicate's group and score are set on the worker once its check has found it. They are
  // moved, not copied, so that the worker owns them alone and changes them without copying.
  QList<DriftMessageRepository::PreparedRow> prepared;
  prepared.reserve(batch.rows.size());
  bool checked = false;
  startEncoding();  // the rows prepared last, this batch's among them
  for (TossRow& row : batch.rows) {
    if (!row.prepared) {
      row.prepared =
          std::make_shared<DriftMessageRepository::PreparedRow>(DriftMessageRepository::prepareRow(
              {row.groupId, row.message, row.badMailReason, row.score, row.read}));
      row.prepared->encodeTexts();
    }
    // Most have been complete for long.
    row.preparing.waitForFinished();
    prepared << std::move(*row.prepared);
    row.prepared.reset();
    row.preparing = QFuture<void>();
    checked = checked || row.dedupe.has_value();
  }
  // The rows land in the groups their headers name, or, when the check finds them seen, in the
  // Dupes group. A header without a group leaves the groups unknown (every list re-reads).
  QSet<qint64> groups;
  bool known = true;
  for (const DriftMessageRepository::PreparedRow& row : std::as_const(prepared)) {
    const std::optional<SqlValue> group = row.header.entry(u"group_id");
    if (group && !group->isNull())
      groups.insert(group->toInteger());
    else
      known = false;
  }
  if (checked && batch.dupesGroupId) groups.insert(*batch.dupesGroupId);
  if (!known) groups.clear();
  QList<TableUpdate> tables{{messagesTable(), UpdateKind::any, groups},
                            {messageBodiesTable(), UpdateKind::any, groups},
                            {dupeKeysTable()}};
  if (!batch.progress.isEmpty() || !batch.tossed.isEmpty())
    tables.append({spoolEntriesTable(), UpdateKind::update});
  // One job on the worker from BEGIN to COMMIT: the transaction never waits for a turn of this
  // thread, so the next batch is read (and may be handed in) while this one is written.
  auto task = _database.worker().write(
      tables,
      [now, batch = std::move(batch), prepared = std::move(prepared)](SqlConnection& c) mutable {
        // The worker runs its jobs one after another in the order they came, so the write of the
        // batch this one follows has ended before this one begins.
        const auto ended = [&batch](TossBatchOutcome::State state) {
          if (batch.outcome) batch.outcome->set(state);
        };
        if (batch.follows && batch.follows->state() != TossBatchOutcome::State::stored) {
          ended(TossBatchOutcome::State::notStored);
          throw TossBatchWithdrawnError();
        }
        TossBatchResult result;
        try {
          // The job runs once: its rows are its own to change.
          result = toss_batch_detail::store(c, now, batch, std::move(prepared));
        } catch (...) {
          ended(TossBatchOutcome::State::notStored);
          throw;
        }
        ended(TossBatchOutcome::State::stored);
        return result;
      });
  TossBatchResult result = co_await task;
  co_return result;
}

void DatabaseTossBatchWriter::prepare(TossRow& row) const {
  row.prepared =
      std::make_shared<DriftMessageRepository::PreparedRow>(DriftMessageRepository::prepareRow(
          {row.groupId, row.message, row.badMailReason, row.score, row.read}));
  if (!_open) _open = std::make_shared<OpenRows>();
  _open->rows.append(row.prepared);
  row.preparing = _open->encoded.future();
  if (_open->rows.size() >= kRowsPerTask) startEncoding();
}

void DatabaseTossBatchWriter::startEncoding() const {
  if (!_open) return;
  // The task shares the rows with theirs and alone touches them until it has finished; a promise
  // dropped unfinished (the pool gone) cancels, so no wait for it hangs.
  QThreadPool::globalInstance()->start([open = std::exchange(_open, nullptr)] {
    open->encoded.start();
    for (const std::shared_ptr<DriftMessageRepository::PreparedRow>& row : open->rows)
      row->encodeTexts();
    open->encoded.finish();
  });
}

}  // namespace lw
