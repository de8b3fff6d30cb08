// How the tosser stores the messages of spool files several at a time: everything a batch holds
// (the dupe checks, the messages, their dupe keys, the spool entries' toss progress and tossed
// marks) is written in one transaction, so a batch is filed completely or not at all.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QSet>
#include <atomic>
#include <memory>
#include <optional>

#include "core/model/message_types.h"
#include "core/runtime/clock.h"
#include "core/runtime/errors.h"
#include "db/repositories/drift_message_repository.h"

namespace lw {

class LarkwingDatabase;

struct TossedKey {
  qint64 serverId = 0;
  FtnMsgId msgId;
  QString area;
  // An article a news server numbered: when the dupe index holds its key it is still filed in
  // its group (a cross-post, its key left as it is) if that group holds no message of the key
  // and another echo group of the server does.
  bool crossPostable = false;
};

struct TossRow {
  qint64 groupId = 0;
  IncomingMessage message;
  std::optional<BadMailReason> badMailReason;
  qint64 score = 0;
  bool read = false;
  // Echomail to deduplicate: when the dupe index holds the key, the row is left out if its group
  // holds it under its article number already, else it goes to the batch's Dupes group unscored;
  // otherwise the key is remembered with the row, in its transaction.
  std::optional<TossedKey> dedupe;
  // What the writer builds for the row, built ahead by TossBatchWriter::prepare (or none yet),
  // complete once `preparing` has finished: until then a thread of the pool may still be
  // completing it, and nothing else reads or changes it.
  std::shared_ptr<DriftMessageRepository::PreparedRow> prepared;
  QFuture<void> preparing;
};

// Whether the write of a batch stored it, recorded by the writer on the thread that writes when
// the write ends (a write that never ran leaves it pending).
class TossBatchOutcome {
 public:
  enum class State { pending, stored, notStored };
  State state() const { return _state.load(); }
  void set(State state) { _state.store(state); }

 private:
  std::atomic<State> _state{State::pending};
};

struct TossBatch {
  QList<TossRow> rows;
  // Where duplicates go; none when the server has no Dupes group yet.
  std::optional<qint64> dupesGroupId;
  // Spool entries and the number of their messages filed once the batch is stored.
  QList<std::pair<qint64, qint64>> progress;
  // Spool entries completely tossed, marked at `tossedAt` after the rows.
  QList<qint64> tossed;
  QDateTime tossedAt;
  // Batches handed to the writer before the earlier ones are written form a chain: a batch that
  // `follows` another is written only once that one was stored; otherwise (failed, withdrawn or
  // never run) it writes nothing and fails with TossBatchWithdrawnError. The writer writes the
  // batches of a chain in the order they were handed in and records each one's `outcome`.
  std::shared_ptr<const TossBatchOutcome> follows;
  std::shared_ptr<TossBatchOutcome> outcome;
};

struct TossBatchResult {
  // The new message ids, in the order of the rows.
  QList<qint64> ids;
  // The indexes of the rows that turned out to be duplicates.
  QSet<qsizetype> duplicates;
  // The indexes of the rows whose group held them already under their article number (the server
  // delivered a message again that an interrupted session had stored): not written, id 0.
  QSet<qsizetype> held;
};

// A duplicate was found but the batch names no Dupes group: nothing was written.
class DupesGroupNeededError : public StateError {
 public:
  DupesGroupNeededError()
      : StateError(QStringLiteral("The batch holds a duplicate but no Dupes group")) {}
};

// The batch followed one that was not stored: nothing was written.
class TossBatchWithdrawnError : public StateError {
 public:
  TossBatchWithdrawnError()
      : StateError(QStringLiteral("The batch followed one that was not stored")) {}
};

class TossBatchWriter {
 public:
  virtual ~TossBatchWriter() = default;
  // One transaction: the dupe checks, the rows, their keys and the progress, or nothing. It may
  // be called again before an earlier write has ended (see TossBatch::follows).
  virtual QCoro::Task<TossBatchResult> write(TossBatch batch) = 0;
  // Builds ahead, while an earlier batch is being written or the batch still fills, what write()
  // needs of the row (its `prepared`, and `preparing`); write() builds what was not. By default
  // nothing.
  virtual void prepare(TossRow& row) const { (void)row; }
};

// Writes batches into the program's database.
class DatabaseTossBatchWriter final : public TossBatchWriter {
 public:
  explicit DatabaseTossBatchWriter(LarkwingDatabase& database,
                                   const Clock& clock = SystemClock::instance())
      : _database(database), _clock(clock) {}
  QCoro::Task<TossBatchResult> write(TossBatch batch) override;
  // The row's change sets (DriftMessageRepository::prepareRow), built on the caller's thread; their
  // texts are turned into UTF-8 on a thread of the pool, kRowsPerTask rows a task (and the rest
  // when a batch is written), neither on the caller's thread (which reads and parses the next
  // messages meanwhile) nor on the worker (which binds the bytes as they are).
  void prepare(TossRow& row) const override;

 private:
  // Rows prepared since the last task was started, and the promise their `preparing` follows.
  struct OpenRows {
    QList<std::shared_ptr<DriftMessageRepository::PreparedRow>> rows;
    QPromise<void> encoded;
  };
  // A task's start costs a thread's wake-up; a fetched session's batch of some 25 rows would
  // wait at its write for the encoding of every row with a larger count.
  static constexpr qsizetype kRowsPerTask = 8;
  // Hands the open rows to a task of the pool.
  void startEncoding() const;

  LarkwingDatabase& _database;
  const Clock& _clock;
  mutable std::shared_ptr<OpenRows> _open;  // used on the caller's thread only
};

}  // namespace lw
