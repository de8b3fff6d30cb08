// How the tosser stores the messages of one spool file several at a time: everything a batch
// holds (the messages, their dupe keys, the spool entry's toss progress) is written in one
// transaction, so a batch is filed completely or not at all.
#pragma once

#include <QList>
#include <optional>

#include "core/model/message_types.h"
#include "core/runtime/clock.h"

namespace lw {

class LarkwingDatabase;

struct TossRow {
  qint64 groupId = 0;
  IncomingMessage message;
  std::optional<BadMailReason> badMailReason;
  qint64 score = 0;
  bool read = false;
};

struct TossedKey {
  qint64 serverId = 0;
  FtnMsgId msgId;
  QString area;
};

struct TossBatch {
  QList<TossRow> rows;
  // Remembered after the rows, in the same transaction.
  QList<TossedKey> keys;
  // The spool entry and the number of its messages filed once the batch is stored.
  std::optional<std::pair<qint64, qint64>> progress;
};

class TossBatchWriter {
 public:
  virtual ~TossBatchWriter() = default;
  // The new message ids, in the order of the rows.
  virtual QCoro::Task<QList<qint64>> write(TossBatch batch) = 0;
};

// Writes batches into the program's database.
class DatabaseTossBatchWriter final : public TossBatchWriter {
 public:
  explicit DatabaseTossBatchWriter(LarkwingDatabase& database,
                                   const Clock& clock = SystemClock::instance())
      : _database(database), _clock(clock) {}
  QCoro::Task<QList<qint64>> write(TossBatch batch) override;

 private:
  LarkwingDatabase& _database;
  const Clock& _clock;
};

}  // namespace lw
