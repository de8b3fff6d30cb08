// The database worker: one background thread owns one SQLite connection and runs every
// statement of the process on it, one at a time, in the order the calls arrive. Callers on the
// owner's thread (the user-interface thread) await the results as tasks.
//
// - run(job) runs a function of the connection on the worker; its result or failure comes back.
// - write(updates, job) does the same and then tells the watchers of the tables it names.
// - transaction(body) opens "BEGIN IMMEDIATE" (or a deferred read transaction), runs the async
//   body, commits, and rolls back when the body fails. While it is open, calls from outside it
//   wait; the body's own statements go through the Transaction handle. Watchers hear of its
//   writes after the commit, and never of a rolled-back one.
// - watch(tables, query) gives a stream whose first value is the query's current result and
//   which runs the query again after every commit that touched one of the tables. Notices that
//   arrive in one event-loop turn make one re-run.
// - watch(tables, keys, query) does the same for a query that reads only one group's rows of
//   some of its tables: a notice of a keyed table that names the groups it touched re-runs the
//   query only when its group is among them. A notice that names no groups (the writer does not
//   know them) re-runs every watcher of the table, keyed or not.
// - notifyUpdates(updates) is a batch notice (writes made elsewhere): each watcher of the named
//   tables runs once.
// - read(job), and watchChanges(..., WorkerLane::beside), run a query that only reads on a
//   second connection of its own thread, beside the writer, once the file is in write-ahead mode
//   and set up: such a read does not wait behind a write in flight or an open transaction. Each
//   runs in a read transaction of its own, so that all its statements see one snapshot of the
//   file, and that snapshot holds every write whose result (or commit) came back before the read
//   was called; a write called but not yet come back may be missing from it, and its notice re-runs
//   the watchers as ever. A read called earlier never sees a newer snapshot than one called later.
//   Until the writer has set the file up, and always for ":memory:" or a file that is not in
//   write-ahead mode, these calls queue behind the writer's like run().
// - close() ends the watchers first, fails the calls still waiting ("The database is closed"),
//   lets a running transaction and the reads beside it finish, then closes the reading connection,
//   then the writer and the threads.
//
// Tables are named by their descriptors (db/tables.h), or as TableRef::virtualTable for the
// full-text index that triggers fill. Every value goes into SQL as a bound parameter; SQL text is
// always the program's own (a list of values is one parameter: sqlList in db/sql_value.h).
//
// States (owner thread):
//   open     calls queue in _queue and are handed to the thread in order (pump()); a transaction
//            turn at the head of the queue waits until nothing is in flight, then holds the queue
//            back until endTransaction().
//   closing  close() was called (or the destructor runs): watchers have ended, the queue has
//            failed, what the thread had not started yet has been withdrawn; a running
//            transaction may still finish. New calls fail at once.
//   closed   the thread has stopped and the connection is closed.
// Events: submit()/transactionTurn() queue; jobDone() (a job came back from the thread) and
// endTransaction() let the queue move; close() moves open → closing → closed; the destructor
// goes straight to the end through the same teardown().
//
// Invariants (assertInvariants() checks them after every change of state when assertions are
// on, as they are in every build of this tree):
//   I1. _inFlight == _running.size(): a job handed to the thread is in _running until it comes
//       back (jobDone) or is withdrawn (teardown).
//   I2. Every queue entry holds exactly one of a job and a transaction turn.
//   I3. Outside pump(), the queue is empty or its head has a reason to wait: a transaction is
//       active, or the head is a transaction turn and calls are still in flight. So nothing from
//       outside a transaction runs while it is open, and a transaction starts on an idle thread.
//   I4. Closing empties the queue and the watchers for good: while _closing, both are empty.
//   I5. _closed implies _closing, nothing in flight and no transaction active.
//   I6. _idle and _stopped are set only while _closing (close() waits on them).
//   I7. Every key of a watcher names one of its tables, so a key only ever narrows which notices
//       of a watched table re-run it; a notice without groups re-runs it always (markUpdated).
//   I8. A read handed to the reading thread is in _besideRunning until it comes back or is
//       withdrawn; reads are handed there only while _besideReady (the writer has set up a file in
//       write-ahead mode), and never count as in flight for I3: a transaction does not wait for
//       them, nor they for it.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/runtime/async.h"
#include "core/runtime/event_stream.h"
#include "db/sql_connection.h"
#include "db/table.h"

namespace lw {

enum class UpdateKind { insert, update, remove, any };

// A table that a write touches or a watched query reads: an ordinary table by its descriptor, or
// a virtual table (the full-text index) by its name.
class TableRef {
 public:
  TableRef(const TableDescriptor& table) : _name(table.sqlName()) {}  // NOLINT: implicit
  static TableRef virtualTable(QString sqlName) { return TableRef(std::move(sqlName)); }
  const QString& name() const { return _name; }
  friend bool operator==(const TableRef&, const TableRef&) = default;

 private:
  explicit TableRef(QString name) : _name(std::move(name)) {}
  QString _name;
};

struct TableUpdate {
  TableRef table;
  UpdateKind kind = UpdateKind::any;
  // The groups whose rows the write touched, when the writer knows all of them; empty when it
  // does not, and then every watcher of the table runs again.
  QSet<qint64> groups = {};
  // For an update of rows in place that changed nothing but their flags (read, starred, score)
  // and knows them all: their ids. A watcher told of its changes (watchChanges) may then read
  // these rows again instead of all it reads.
  std::optional<QList<qint64>> flagRows = std::nullopt;
};

// What a watcher's run is told of the writes since its last run began: everything (its first
// run, a write whose rows are not known, notifyAllWatchers), or only the flags of these rows of
// its tables.
struct WatchChanges {
  bool everything = true;
  QSet<qint64> flagRows;
};

// A watcher's key on one of its tables: it reads only `group`'s rows of `table`.
struct WatchKey {
  TableRef table;
  qint64 group = 0;
};

// A write of `kind` (or any kind, for UpdateKind::any) into `table` also counts as a write of
// the same kind into `alsoTable` (for tables that triggers write), of the same groups.
struct UpdateRule {
  TableRef table;
  UpdateKind kind = UpdateKind::any;
  TableRef alsoTable;
};

struct DatabaseOptions {
  QString path;               // a file, or ":memory:"
  int busyTimeoutMs = 30000;  // how long a statement waits for another connection's lock
  bool writeAheadLog = true;  // switches file databases to WAL when opened
  // A file in write-ahead mode once set up gets its log copied into the file by a WalCheckpointer
  // (db/wal_checkpointer.h) on a thread and connection of its own instead of by the commits.
  bool checkpointOnOwnThread = true;
  // Runs on the worker right after the connection opens, before any other statement; a failure
  // fails the opening (and so every call).
  std::function<void(SqlConnection&)> setup;
  // Runs on the worker after every job it ran on an open connection (its failures are dropped),
  // and once before the connection closes.
  std::function<void(SqlConnection&)> afterJob;
  std::function<void(SqlConnection&)> beforeClose;
  QList<UpdateRule> updateRules;
  // Runs on the reading connection (see DatabaseWorker::read) right after it opens; a failure
  // fails the read that opened it, and the next read tries again.
  std::function<void(SqlConnection&)> readerSetup;
};

// Where a watcher's query runs: on the writer in turn with every call, or beside it (see
// DatabaseWorker::read) for a query that only reads.
enum class WorkerLane { writer, beside };

enum class TransactionMode { write, read };

class DatabaseWorker;

namespace db_worker_detail {

using Work = std::function<void(SqlConnection* connection, std::exception_ptr openError)>;

struct Job {
  Work work;                                      // on the worker thread; never throws
  std::function<void()> finish;                   // on the owner thread, after the work
  std::function<void(std::exception_ptr)> abort;  // on the owner thread, when it never runs
};

template <typename R>
struct Box {
  std::optional<async_detail::Stored<R>> value;
  std::exception_ptr error;
};

template <typename F>
using JobResult = std::invoke_result_t<F&, SqlConnection&>;

// A job whose outcome lands in a box that `done` receives on the owner thread.
template <typename F, typename Done>
Job makeJob(F f, Done done) {
  using R = JobResult<F>;
  auto box = std::make_shared<Box<R>>();
  Job job;
  job.work = [box, f = std::move(f)](SqlConnection* c, std::exception_ptr openError) mutable {
    if (!c) {
      box->error = openError;
      return;
    }
    try {
      if constexpr (std::is_void_v<R>) {
        f(*c);
        box->value.emplace();
      } else {
        box->value.emplace(f(*c));
      }
    } catch (...) {
      box->error = std::current_exception();
    }
  };
  auto sharedDone = std::make_shared<Done>(std::move(done));
  job.finish = [box, sharedDone]() { (*sharedDone)(*box); };
  job.abort = [box, sharedDone](std::exception_ptr e) {
    box->error = e;
    (*sharedDone)(*box);
  };
  return job;
}

template <typename R>
void settle(Completer<R>& c, Box<R>& box) {
  if (box.error) {
    c.fail(box.error);
  } else if constexpr (std::is_void_v<R>) {
    c.complete();
  } else {
    c.complete(std::move(*box.value));
  }
}

struct TransactionState {
  bool open = true;
  QList<TableUpdate> updates;
};

std::exception_ptr closedError();
// How many times a worker has checked its invariants (they are checked when NDEBUG is not
// defined); the tests read it to see that the checks run.
std::atomic<quint64>& invariantChecks();

}  // namespace db_worker_detail

// The handle through which a transaction's body runs its statements.
class Transaction {
 public:
  template <typename F>
  auto run(F job) -> QCoro::Task<db_worker_detail::JobResult<F>>;
  template <typename F>
  auto write(QList<TableUpdate> updates, F job) -> QCoro::Task<db_worker_detail::JobResult<F>>;
  // Adds tables to the notice sent after the commit.
  void notify(const QList<TableUpdate>& updates) { _state->updates += updates; }
  bool isOpen() const { return _state->open; }

 private:
  friend class DatabaseWorker;
  Transaction(DatabaseWorker* db, std::shared_ptr<db_worker_detail::TransactionState> state)
      : _db(db), _state(std::move(state)) {}
  DatabaseWorker* _db;
  std::shared_ptr<db_worker_detail::TransactionState> _state;
};

class DatabaseWorker : public QObject {
 public:
  explicit DatabaseWorker(DatabaseOptions options);
  ~DatabaseWorker() override;

  template <typename F>
  auto run(F job) -> QCoro::Task<db_worker_detail::JobResult<F>> {
    return call(std::move(job), WorkerLane::writer);
  }

  template <typename F>
  auto write(QList<TableUpdate> updates, F job) -> QCoro::Task<db_worker_detail::JobResult<F>> {
    using R = db_worker_detail::JobResult<F>;
    Completer<R> c;
    auto task = c.task();
    QPointer<DatabaseWorker> self(this);
    submit(db_worker_detail::makeJob(std::move(job),
                                     [c, self, updates](db_worker_detail::Box<R>& box) mutable {
                                       if (!box.error && self) self->markUpdated(updates);
                                       db_worker_detail::settle(c, box);
                                     }));
    return task;
  }

  // As run, for a job that only reads: beside the writer when it can (see the top of the file).
  template <typename F>
  auto read(F job) -> QCoro::Task<db_worker_detail::JobResult<F>> {
    return call(std::move(job), WorkerLane::beside);
  }

  // `body` is called with a Transaction& and returns a QCoro::Task<R>.
  template <typename F>
  auto transaction(F body, TransactionMode mode = TransactionMode::write)
      -> QCoro::Task<typename std::invoke_result_t<F&, Transaction&>::value_type>;

  template <typename F>
  auto watch(QList<TableRef> tables, F query) -> EventStream<db_worker_detail::JobResult<F>> {
    return watch(std::move(tables), QList<WatchKey>(), std::move(query));
  }
  // Every key must name one of `tables` (I7). A query that only reads may run beside the writer
  // (`lane`), where it does not wait behind the writer's other watchers.
  template <typename F>
  auto watch(QList<TableRef> tables, QList<WatchKey> keys, F query,
             WorkerLane lane = WorkerLane::writer) -> EventStream<db_worker_detail::JobResult<F>> {
    using R = db_worker_detail::JobResult<F>;
    return watchChanges<R>(
        std::move(tables), std::move(keys),
        [query = std::move(query)](SqlConnection& c, const WatchChanges&, const R*) {
          return query(c);
        },
        lane);
  }
  // As watch, for a query that is also given what changed since its last run and what that run
  // gave (none at the first run, or after a failed one): (connection, changes, previous) -> R.
  template <typename R, typename F>
  EventStream<R> watchChanges(QList<TableRef> tables, QList<WatchKey> keys, F query,
                              WorkerLane lane = WorkerLane::writer);

  void notifyUpdates(const QList<TableUpdate>& updates) { markUpdated(updates); }
  // Every watcher runs its query again (after writes this process did not see).
  void notifyAllWatchers();

  QCoro::Task<> close();
  bool isClosed() const { return _closing; }
  int watcherCount() const { return int(_watchers.size()); }

 private:
  friend class Transaction;
  using Job = db_worker_detail::Job;

  struct Entry {
    std::optional<Job> job;
    std::optional<Completer<>> transactionTurn;
  };
  struct Watcher {
    QSet<QString> tables;
    QHash<QString, qint64> keys;  // table → the one group whose rows the query reads
    // A run told of the writes since the last one began and of the rows whose flags alone they
    // changed (united into the changes on the worker's thread).
    std::function<void(WatchChanges, QList<QList<qint64>>)> rerun;
    std::function<void()> end;
    bool running = false;
    bool dirty = false;
    // What the writes since the last run began changed; the rows of their flag changes are kept
    // as the writes named them, so that a write of many rows costs the caller no set of them.
    WatchChanges pending;
    QList<QList<qint64>> pendingFlagRows;
  };

  // run() or read(): `job`'s result as a task.
  template <typename F>
  auto call(F job, WorkerLane lane) -> QCoro::Task<db_worker_detail::JobResult<F>> {
    using R = db_worker_detail::JobResult<F>;
    Completer<R> c;
    auto task = c.task();
    Job settling = db_worker_detail::makeJob(
        std::move(job),
        [c](db_worker_detail::Box<R>& box) mutable { db_worker_detail::settle(c, box); });
    if (lane == WorkerLane::beside)
      submitRead(std::move(settling));
    else
      submit(std::move(settling));
    return task;
  }
  void submit(Job job);  // FIFO behind any open transaction
  // Beside the writer once it can be (I8), in order among the reads; else as submit().
  void submitRead(Job job);
  // Straight to the worker thread. Calls from outside a transaction that have not started yet
  // are withdrawn when the database closes; a transaction's own statements are not.
  void dispatch(Job job, bool withdrawable);
  void pump();
  void jobDone(quint64 id);
  QCoro::Task<> transactionTurn();
  void endTransaction(db_worker_detail::TransactionState& state, bool committed);
  void markUpdated(const QList<TableUpdate>& updates);
  void scheduleFlush();
  void flushWatchers();
  quint64 addWatcher(QSet<QString> tables, QHash<QString, qint64> keys, std::function<void()> end);
  void startWatcherRun(quint64 id);
  void watcherRunDone(quint64 id);
  void removeWatcher(quint64 id);
  void threadMain();
  void readerMain();
  // Stops the reading thread (what it runs finishes first) and joins it.
  void stopReader();
  void checkIdle();
  // Ends the watchers, fails the queued calls and withdraws what the thread has not started
  // (with `everything`, a transaction's own statements too): the part of closing that close()
  // and the destructor share.
  void teardown(bool everything);
  void assertInvariants() const;

  DatabaseOptions _options;
  // Owner thread.
  std::deque<Entry> _queue;
  std::map<quint64, Job> _running;
  int _inFlight = 0;
  bool _transactionActive = false;
  bool _closing = false;
  bool _closed = false;
  std::vector<Completer<>> _closeWaiters;
  bool _flushPosted = false;
  std::optional<Completer<>> _idle;
  std::optional<Completer<>> _stopped;
  std::map<quint64, Watcher> _watchers;
  quint64 _nextId = 1;
  // Shared with the worker thread.
  std::mutex _mutex;
  std::condition_variable _wake;
  struct WorkItem {
    quint64 id = 0;  // 0 stops the thread
    db_worker_detail::Work work;
    bool withdrawable = false;
  };
  std::deque<WorkItem> _work;
  bool _stop = false;
  std::thread _thread;
  // The reading thread (started with the first read beside the writer) and its work.
  std::map<quint64, Job> _besideRunning;  // owner thread
  std::condition_variable _readWake;
  std::deque<WorkItem> _readWork;
  bool _readStop = false;
  std::thread _reader;
  // Set by the writer's thread once it has set up a file in write-ahead mode.
  std::atomic<bool> _besideReady{false};
};

// ---- templates ---------------------------------------------------------------------------------

template <typename F>
auto Transaction::run(F job) -> QCoro::Task<db_worker_detail::JobResult<F>> {
  using R = db_worker_detail::JobResult<F>;
  Completer<R> c;
  auto task = c.task();
  if (!_state->open) {
    c.fail(std::make_exception_ptr(StateError(QStringLiteral("The transaction has ended"))));
    return task;
  }
  _db->dispatch(db_worker_detail::makeJob(std::move(job),
                                          [c](db_worker_detail::Box<R>& box) mutable {
                                            db_worker_detail::settle(c, box);
                                          }),
                false);
  return task;
}

template <typename F>
auto Transaction::write(QList<TableUpdate> updates, F job)
    -> QCoro::Task<db_worker_detail::JobResult<F>> {
  using R = db_worker_detail::JobResult<F>;
  Completer<R> c;
  auto task = c.task();
  if (!_state->open) {
    c.fail(std::make_exception_ptr(StateError(QStringLiteral("The transaction has ended"))));
    return task;
  }
  auto state = _state;
  _db->dispatch(
      db_worker_detail::makeJob(std::move(job),
                                [c, state, updates](db_worker_detail::Box<R>& box) mutable {
                                  if (!box.error) state->updates += updates;
                                  db_worker_detail::settle(c, box);
                                }),
      false);
  return task;
}

template <typename F>
auto DatabaseWorker::transaction(F body, TransactionMode mode)
    -> QCoro::Task<typename std::invoke_result_t<F&, Transaction&>::value_type> {
  using R = typename std::invoke_result_t<F&, Transaction&>::value_type;
  co_await transactionTurn();
  auto state = std::make_shared<db_worker_detail::TransactionState>();
  Transaction tx(this, state);
  std::exception_ptr failure;
  try {
    co_await tx.run([mode](SqlConnection& c) {
      c.executeScript(mode == TransactionMode::write ? QStringLiteral("BEGIN IMMEDIATE")
                                                     : QStringLiteral("BEGIN DEFERRED"));
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    endTransaction(*state, false);
    std::rethrow_exception(failure);
  }
  std::optional<async_detail::Stored<R>> result;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await body(tx);
      result.emplace();
    } else {
      result.emplace(co_await body(tx));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    try {
      co_await tx.run([](SqlConnection& c) { c.executeScript(QStringLiteral("COMMIT")); });
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    try {
      co_await tx.run([](SqlConnection& c) {
        if (c.inTransaction()) c.executeScript(QStringLiteral("ROLLBACK"));
      });
    } catch (...) {
      // The failure that made us roll back is the one to report.
    }
    endTransaction(*state, false);
    std::rethrow_exception(failure);
  }
  endTransaction(*state, true);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

template <typename R, typename F>
EventStream<R> DatabaseWorker::watchChanges(QList<TableRef> tables, QList<WatchKey> keys, F query,
                                            WorkerLane lane) {
  auto shared = std::make_shared<F>(std::move(query));
  QPointer<DatabaseWorker> self(this);
  QSet<QString> tableSet;
  for (const TableRef& table : tables) tableSet.insert(table.name());
  QHash<QString, qint64> keyMap;
  for (const WatchKey& key : keys) keyMap.insert(key.table.name(), key.group);
  return EventStream<R>([self, shared, tableSet, keyMap, lane](StreamSink<R> sink) {
    if (!self || self->_closing) {
      sink.addError(db_worker_detail::closedError());
      sink.close();
      return;
    }
    const quint64 id = self->addWatcher(tableSet, keyMap, [sink]() { sink.close(); });
    // The last run's result, read and written by this watcher's jobs alone (one runs at a time).
    auto previous = std::make_shared<std::optional<R>>();
    self->_watchers[id].rerun = [self, shared, sink, id, previous, lane](
                                    WatchChanges changes, QList<QList<qint64>> flagRows) {
      if (!self) return;
      auto job = db_worker_detail::makeJob(
          [shared, previous, changes = std::move(changes),
           flagRows = std::move(flagRows)](SqlConnection& c) {
            WatchChanges told = changes;
            qsizetype count = told.flagRows.size();
            for (const QList<qint64>& rows : flagRows) count += rows.size();
            told.flagRows.reserve(count);
            for (const QList<qint64>& rows : flagRows)
              for (const qint64 row : rows) told.flagRows.insert(row);
            std::optional<R> last = std::exchange(*previous, std::nullopt);
            R out = (*shared)(c, told, last ? &*last : nullptr);
            last.reset();
            *previous = out;
            return out;
          },
          [self, sink, id](db_worker_detail::Box<R>& box) {
            if (!self || !self->_watchers.count(id)) return;
            if (box.error)
              sink.addError(box.error);
            else
              sink.add(std::move(*box.value));
            self->watcherRunDone(id);
          });
      if (lane == WorkerLane::beside)
        self->submitRead(std::move(job));
      else
        self->submit(std::move(job));
    };
    sink.onCancel([self, id]() {
      if (self) self->removeWatcher(id);
    });
    self->startWatcherRun(id);
  });
}

}  // namespace lw
