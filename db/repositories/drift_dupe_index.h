// The per-server stores of seen MSGIDs (dupe_keys) and of sent or declined receipts
// (receipt_marks).
#pragma once

#include "core/ports/repositories.h"
#include "core/runtime/clock.h"
#include "db/larkwing_database.h"

namespace lw {

class DriftDupeIndex : public DupeIndex {
 public:
  // `clock` stamps the rows; the system clock when absent (it must outlive this).
  explicit DriftDupeIndex(LarkwingDatabase& database, const Clock* clock = nullptr)
      : _database(database), _clock(clock) {}

  // "<origin> <serial>", both as the id holds them.
  static QString dupeKey(const FtnMsgId& msgId);

  QCoro::Task<bool> isDuplicate(qint64 serverId, FtnMsgId msgId, QString area) override;
  QCoro::Task<> remember(qint64 serverId, FtnMsgId msgId, QString area) override;
  // isDuplicate inside the caller's open transaction (a carried-over key moves to the area).
  static bool isDuplicateIn(SqlConnection& c, qint64 serverId, const FtnMsgId& msgId,
                            const QString& area);
  // What remember writes, inside the caller's open transaction (dupe_keys rows, stamped `now`).
  static void rememberIn(SqlConnection& c, qint64 serverId, const FtnMsgId& msgId,
                         const QString& area, qint64 nowMillis);
  // One key of rememberAllIn.
  struct Key {
    qint64 serverId = 0;
    FtnMsgId msgId;
    QString area;
  };
  // rememberIn for every key, in order, with a few statements for all of them.
  static void rememberAllIn(SqlConnection& c, const QList<Key>& keys, qint64 nowMillis);
  QCoro::Task<bool> everSeen(qint64 serverId, FtnMsgId msgId) override;
  QCoro::Task<bool> claimSerial(qint64 serverId, FtnMsgId msgId) override;
  QCoro::Task<qint64> prune(qint64 serverId, QDateTime before, QSet<QString> keep) override;

 private:
  qint64 nowMillis() const;
  LarkwingDatabase& _database;
  const Clock* _clock;
};

class DriftReceiptMarkRepository : public ReceiptMarkRepository {
 public:
  explicit DriftReceiptMarkRepository(LarkwingDatabase& database) : _database(database) {}

  QCoro::Task<bool> claim(qint64 serverId, ReceiptKind kind, QString key) override;
  QCoro::Task<bool> isClaimed(qint64 serverId, ReceiptKind kind, QString key) override;

 private:
  LarkwingDatabase& _database;
};

}  // namespace lw
