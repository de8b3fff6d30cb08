#include "db/database_worker.h"

#include <QMetaObject>
#include <cassert>
#include <pthread.h>

#include "db/wal_checkpointer.h"

namespace lw {

namespace db_worker_detail {

std::exception_ptr closedError() {
  return std::make_exception_ptr(StateError(QStringLiteral("The database is closed")));
}

std::atomic<quint64>& invariantChecks() {
  static std::atomic<quint64> count{0};
  return count;
}

}  // namespace db_worker_detail

namespace {
namespace database_worker_detail {

bool kindMatches(UpdateKind rule, UpdateKind actual) {
  return rule == UpdateKind::any || actual == UpdateKind::any || rule == actual;
}

// The tables one notice touched, each with the groups it touched in it; none when a write of the
// table did not say which.
using Touched = QHash<QString, std::optional<QSet<qint64>>>;

void touch(Touched& touched, const QString& table, const QSet<qint64>& groups) {
  const std::optional<QSet<qint64>> named = groups.isEmpty() ? std::nullopt : std::optional(groups);
  auto it = touched.find(table);
  if (it == touched.end()) {
    touched.insert(table, named);
  } else if (it->has_value()) {
    if (named)
      **it += *named;
    else
      it->reset();  // one write that does not know its groups makes the whole table unknown
  }
}

}  // namespace database_worker_detail
}  // namespace

DatabaseWorker::DatabaseWorker(DatabaseOptions options) : _options(std::move(options)) {
  _thread = std::thread([this] { threadMain(); });
}

DatabaseWorker::~DatabaseWorker() {
  _closing = true;
  // A close() still waiting ends now, with the completers' "abandoned" failure (I6).
  _idle.reset();
  _stopped.reset();
  auto closeWaiters = std::move(_closeWaiters);
  closeWaiters.clear();
  teardown(true);
  // The reading connection closes before the writer, whose closing folds the log into the file.
  stopReader();
  {
    std::lock_guard lock(_mutex);
    _stop = true;
  }
  _wake.notify_all();
  if (_thread.joinable()) _thread.join();
  // What the threads ran last never reports back: its notice arrives after we are gone.
  auto running = std::move(_running);
  _running.clear();
  _inFlight = 0;
  auto reads = std::move(_besideRunning);
  _besideRunning.clear();
  for (auto& [id, job] : running) job.abort(db_worker_detail::closedError());
  for (auto& [id, job] : reads) job.abort(db_worker_detail::closedError());
}

void DatabaseWorker::stopReader() {
  {
    std::lock_guard lock(_mutex);
    _readStop = true;
  }
  _readWake.notify_all();
  if (_reader.joinable()) _reader.join();
}

void DatabaseWorker::teardown(bool everything) {
  // The watchers end first, so that nobody reads a half-closed database.
  auto watchers = std::move(_watchers);
  _watchers.clear();
  for (auto& [id, w] : watchers) w.end();
  // Calls still waiting for their turn fail.
  auto queue = std::move(_queue);
  _queue.clear();
  for (auto& entry : queue) {
    if (entry.job) entry.job->abort(db_worker_detail::closedError());
    if (entry.transactionTurn) entry.transactionTurn->fail(db_worker_detail::closedError());
  }
  // So do those handed to the thread that it has not started; a transaction's own statements
  // stay, unless `everything` goes, so that a running transaction can finish.
  std::vector<quint64> withdrawn;
  std::vector<quint64> withdrawnReads;
  {
    std::lock_guard lock(_mutex);
    std::erase_if(_work, [&](const WorkItem& item) {
      if (item.id == 0 || (!everything && !item.withdrawable)) return false;
      withdrawn.push_back(item.id);
      return true;
    });
    for (const WorkItem& item : _readWork) withdrawnReads.push_back(item.id);
    _readWork.clear();
  }
  for (quint64 id : withdrawnReads) {
    auto it = _besideRunning.find(id);
    if (it == _besideRunning.end()) continue;
    Job job = std::move(it->second);
    _besideRunning.erase(it);  // I8
    job.abort(db_worker_detail::closedError());
  }
  for (quint64 id : withdrawn) {
    auto it = _running.find(id);
    if (it == _running.end()) continue;
    Job job = std::move(it->second);
    _running.erase(it);
    --_inFlight;  // I1
    job.abort(db_worker_detail::closedError());
  }
  assertInvariants();
}

void DatabaseWorker::assertInvariants() const {
#ifndef NDEBUG
  db_worker_detail::invariantChecks().fetch_add(1, std::memory_order_relaxed);
  assert(_inFlight == int(_running.size()));  // I1
  for (const Entry& entry : _queue)
    assert(entry.job.has_value() != entry.transactionTurn.has_value());  // I2
  assert(_queue.empty() || _transactionActive ||
         (_queue.front().transactionTurn && _inFlight > 0));   // I3
  assert(!_closing || (_queue.empty() && _watchers.empty()));  // I4
  assert(!_closed ||
         (_closing && _inFlight == 0 && !_transactionActive && _besideRunning.empty()));  // I5
  assert(_besideRunning.empty() || _besideReady.load(std::memory_order_relaxed));         // I8
  assert(_closing || (!_idle && !_stopped));                                              // I6
  for (const auto& [id, w] : _watchers)
    for (auto key = w.keys.cbegin(); key != w.keys.cend(); ++key)
      assert(w.tables.contains(key.key()));  // I7
#endif
}

void DatabaseWorker::threadMain() {
  pthread_setname_np(pthread_self(), "lw-db-worker");  // for profilers and debuggers
  std::unique_ptr<SqlConnection> connection;
  std::unique_ptr<WalCheckpointer> checkpointer;
  std::exception_ptr openError;
  bool opened = false;
  for (;;) {
    WorkItem item;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stop || !_work.empty(); });
      if (_work.empty()) break;  // stop requested and nothing left
      item = std::move(_work.front());
      _work.pop_front();
    }
    if (item.id == 0) break;  // the stop marker of close()
    if (!opened) {
      opened = true;
      try {
        connection = std::make_unique<SqlConnection>(_options.path);
        connection->executeScript(
            QStringLiteral("PRAGMA busy_timeout = %1;").arg(_options.busyTimeoutMs));
        if (_options.writeAheadLog && _options.path != QLatin1String(":memory:"))
          connection->executeScript(QStringLiteral("PRAGMA journal_mode=WAL;"));
        if (_options.setup) _options.setup(*connection);
      } catch (...) {
        openError = std::current_exception();
        connection.reset();
      }
      bool writeAhead = false;
      if (connection && _options.path != QLatin1String(":memory:")) {
        try {
          const std::optional<SqlRow> mode =
              connection->selectOne(QStringLiteral("PRAGMA journal_mode"));
          writeAhead = mode && mode->at(0).toText() == QLatin1String("wal");
        } catch (...) {
          // Not known: neither a checkpointer nor reads beside the writer.
        }
      }
      if (writeAhead && _options.checkpointOnOwnThread) {
        try {
          checkpointer = std::make_unique<WalCheckpointer>(*connection, _options.path);
        } catch (...) {
          // Without it the commits checkpoint as SQLite does by default.
        }
      }
      // The file is set up (its schema committed): another connection may read it from now on.
      if (writeAhead) _besideReady.store(true, std::memory_order_release);
    }
    item.work(connection.get(), openError);
    if (connection && _options.afterJob) {
      try {
        _options.afterJob(*connection);
      } catch (...) {
        // The job's own outcome stands; whatever this left undone is retried after the next.
      }
    }
    const quint64 id = item.id;
    QMetaObject::invokeMethod(
        this, [this, id] { jobDone(id); }, Qt::QueuedConnection);
  }
  if (connection && _options.beforeClose) {
    try {
      _options.beforeClose(*connection);
    } catch (...) {
      // Closing goes on.
    }
  }
  // The writer closes last, so that its closing folds the log into the file and removes it.
  checkpointer.reset();
  connection.reset();
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (_stopped) _stopped->complete();
      },
      Qt::QueuedConnection);
}

void DatabaseWorker::readerMain() {
  pthread_setname_np(pthread_self(), "lw-db-reader");  // for profilers and debuggers
  std::unique_ptr<SqlConnection> connection;
  for (;;) {
    WorkItem item;
    {
      std::unique_lock lock(_mutex);
      _readWake.wait(lock, [this] { return _readStop || !_readWork.empty(); });
      if (_readStop) break;  // what was not started is withdrawn by teardown()
      item = std::move(_readWork.front());
      _readWork.pop_front();
    }
    std::exception_ptr openError;
    if (!connection) {
      try {
        connection = std::make_unique<SqlConnection>(_options.path);
        connection->executeScript(QStringLiteral("PRAGMA busy_timeout = %1; PRAGMA query_only = 1;")
                                      .arg(_options.busyTimeoutMs));
        if (_options.readerSetup) _options.readerSetup(*connection);
      } catch (...) {
        openError = std::current_exception();
        connection.reset();
      }
    }
    // One snapshot for all the job's statements: it begins with the first of them.
    bool begun = false;
    if (connection) {
      try {
        connection->executeScript(QStringLiteral("BEGIN DEFERRED"));
        begun = true;
      } catch (...) {
        openError = std::current_exception();
      }
    }
    item.work(begun ? connection.get() : nullptr, openError);
    if (connection && connection->inTransaction()) {
      try {
        connection->executeScript(QStringLiteral("COMMIT"));
      } catch (...) {
        try {
          connection->executeScript(QStringLiteral("ROLLBACK"));
        } catch (...) {
          connection.reset();  // the next read opens a fresh connection
        }
      }
    }
    const quint64 id = item.id;
    QMetaObject::invokeMethod(
        this, [this, id] { jobDone(id); }, Qt::QueuedConnection);
  }
  connection.reset();
}

void DatabaseWorker::submitRead(Job job) {
  if (_closing) {
    job.abort(db_worker_detail::closedError());
    return;
  }
  if (!_besideReady.load(std::memory_order_acquire)) {
    submit(std::move(job));
    return;
  }
  const quint64 id = _nextId++;
  {
    std::lock_guard lock(_mutex);
    _readWork.push_back(WorkItem{id, std::move(job.work), true});
  }
  job.work = nullptr;
  _besideRunning.emplace(id, std::move(job));  // I8
  if (!_reader.joinable()) _reader = std::thread([this] { readerMain(); });
  _readWake.notify_one();
  // Called from a job's finish (a coroutine resumed in jobDone) the writer's queue may wait for
  // its pump: let it move, as a submit() would, which also checks every invariant.
  pump();
}

void DatabaseWorker::submit(Job job) {
  if (_closing) {
    job.abort(db_worker_detail::closedError());
    return;
  }
  _queue.push_back(Entry{std::move(job), std::nullopt});
  pump();
}

void DatabaseWorker::dispatch(Job job, bool withdrawable) {
  const quint64 id = _nextId++;
  {
    std::lock_guard lock(_mutex);
    _work.push_back(WorkItem{id, std::move(job.work), withdrawable});
  }
  job.work = nullptr;
  _running.emplace(id, std::move(job));
  ++_inFlight;  // I1
  _wake.notify_one();
  // I3 is not checked here: pump() dispatches queued jobs one after another, and between two
  // of them the next job stands at the head of the queue with no transaction active. pump()
  // checks every invariant once its loop is done.
  assert(_inFlight == int(_running.size()));  // I1
}

void DatabaseWorker::pump() {
  while (!_queue.empty()) {
    Entry& head = _queue.front();
    if (head.transactionTurn) {
      if (_inFlight > 0 || _transactionActive) break;  // I3
      _transactionActive = true;
      Completer<> turn = std::move(*head.transactionTurn);
      _queue.pop_front();
      turn.complete();
      continue;
    }
    if (_transactionActive) break;  // I3
    Job job = std::move(*head.job);
    _queue.pop_front();
    dispatch(std::move(job), true);
  }
  checkIdle();
  assertInvariants();
}

void DatabaseWorker::checkIdle() {
  if (_idle && _inFlight == 0 && !_transactionActive && _besideRunning.empty()) {
    auto idle = std::move(*_idle);
    _idle.reset();
    idle.complete();
  }
}

void DatabaseWorker::jobDone(quint64 id) {
  Job job;
  if (auto read = _besideRunning.find(id); read != _besideRunning.end()) {
    job = std::move(read->second);
    _besideRunning.erase(read);  // I8
  } else {
    auto it = _running.find(id);
    if (it == _running.end()) return;
    job = std::move(it->second);
    _running.erase(it);
    --_inFlight;  // I1
  }
  try {
    job.finish();
  } catch (...) {
    reportUncaught(QStringLiteral("database job"), std::current_exception());
  }
  pump();
}

QCoro::Task<> DatabaseWorker::transactionTurn() {
  Completer<> turn;
  auto task = turn.task();
  if (_closing) {
    turn.fail(db_worker_detail::closedError());
  } else {
    _queue.push_back(Entry{std::nullopt, std::move(turn)});
    pump();
  }
  return task;
}

void DatabaseWorker::endTransaction(db_worker_detail::TransactionState& state, bool committed) {
  state.open = false;
  _transactionActive = false;
  if (committed) markUpdated(state.updates);
  pump();
}

void DatabaseWorker::markUpdated(const QList<TableUpdate>& updates) {
  using database_worker_detail::kindMatches;
  using database_worker_detail::touch;
  database_worker_detail::Touched touched;
  for (const TableUpdate& u : updates) {
    touch(touched, u.table.name(), u.groups);
    for (const UpdateRule& rule : std::as_const(_options.updateRules))
      if (rule.table == u.table && kindMatches(rule.kind, u.kind))
        touch(touched, rule.alsoTable.name(), u.groups);
  }
  bool any = false;
  for (auto& [id, w] : _watchers) {
    bool hitHere = false;
    for (const QString& table : std::as_const(w.tables)) {
      const auto hit = touched.constFind(table);
      if (hit == touched.cend()) continue;
      const auto key = w.keys.constFind(table);
      // I7: a key only narrows; groups not known re-run every watcher of the table.
      if (key == w.keys.cend() || !hit->has_value() || (*hit)->contains(*key)) {
        hitHere = true;
        break;
      }
    }
    if (!hitHere) continue;
    w.dirty = true;
    any = true;
    // What changed for it: the flags of known rows only while every write it is told of (and
    // every table a rule derives from one) says so.
    for (const TableUpdate& u : updates) {
      const bool watched = w.tables.contains(u.table.name());
      bool derived = false;
      for (const UpdateRule& rule : std::as_const(_options.updateRules))
        if (rule.table == u.table && kindMatches(rule.kind, u.kind) &&
            w.tables.contains(rule.alsoTable.name()))
          derived = true;
      if (derived || (watched && !u.flagRows)) {
        w.pending.everything = true;
      } else if (watched) {
        w.pendingFlagRows.append(*u.flagRows);
      }
    }
  }
  if (any) scheduleFlush();
}

void DatabaseWorker::notifyAllWatchers() {
  if (_watchers.empty()) return;
  for (auto& [id, w] : _watchers) {
    w.dirty = true;
    w.pending.everything = true;
  }
  scheduleFlush();
}

void DatabaseWorker::scheduleFlush() {
  if (_flushPosted) return;
  _flushPosted = true;
  QMetaObject::invokeMethod(
      this, [this] { flushWatchers(); }, Qt::QueuedConnection);
}

void DatabaseWorker::flushWatchers() {
  _flushPosted = false;
  std::vector<quint64> due;
  for (auto& [id, w] : _watchers)
    if (w.dirty && !w.running) due.push_back(id);
  for (quint64 id : due) {
    auto it = _watchers.find(id);
    if (it == _watchers.end()) continue;
    it->second.dirty = false;
    startWatcherRun(id);
  }
}

quint64 DatabaseWorker::addWatcher(QSet<QString> tables, QHash<QString, qint64> keys,
                                   std::function<void()> end) {
  const quint64 id = _nextId++;
  Watcher w;
  w.tables = std::move(tables);
  w.keys = std::move(keys);
  w.end = std::move(end);
  for (auto key = w.keys.cbegin(); key != w.keys.cend(); ++key)
    assert(w.tables.contains(key.key()));  // I7
  _watchers.emplace(id, std::move(w));
  return id;
}

void DatabaseWorker::startWatcherRun(quint64 id) {
  auto it = _watchers.find(id);
  if (it == _watchers.end()) return;
  it->second.running = true;
  WatchChanges changes = std::exchange(it->second.pending, WatchChanges{false, {}});
  QList<QList<qint64>> flagRows = std::exchange(it->second.pendingFlagRows, {});
  auto rerun = it->second.rerun;  // the run may remove the watcher
  rerun(std::move(changes), std::move(flagRows));
}

void DatabaseWorker::watcherRunDone(quint64 id) {
  auto it = _watchers.find(id);
  if (it == _watchers.end()) return;
  it->second.running = false;
  if (it->second.dirty) scheduleFlush();
}

void DatabaseWorker::removeWatcher(quint64 id) {
  _watchers.erase(id);
}

QCoro::Task<> DatabaseWorker::close() {
  if (_closed) co_return;
  if (_closing) {
    QCoro::Task<> task;
    {
      Completer<> waiter;
      task = waiter.task();
      _closeWaiters.push_back(waiter);
    }
    co_await task;
    co_return;
  }
  _closing = true;
  teardown(false);
  if (_inFlight > 0 || _transactionActive || !_besideRunning.empty()) {
    QCoro::Task<> task;
    {
      Completer<> idle;
      task = idle.task();
      _idle = idle;
    }
    co_await task;
  }
  stopReader();
  QCoro::Task<> stoppedTask;
  {
    Completer<> stopped;
    stoppedTask = stopped.task();
    _stopped = stopped;
  }
  {
    std::lock_guard lock(_mutex);
    _work.push_back(WorkItem{});
  }
  _wake.notify_one();
  co_await stoppedTask;
  if (_thread.joinable()) _thread.join();
  _closed = true;
  assertInvariants();
  auto waiters = std::move(_closeWaiters);
  _closeWaiters.clear();
  for (auto& w : waiters) w.complete();
}

}  // namespace lw
