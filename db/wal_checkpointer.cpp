#include "db/wal_checkpointer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sqlite3.h>

#include "core/runtime/errors.h"
#include "db/sql_connection.h"

namespace lw {
namespace {
namespace wal_checkpointer_detail {

// Where a writer connection keeps its checkpointer.
constexpr char kClientDataKey[] = "larkwing.wal_checkpointer";
// After a copy stopped short at a reader's snapshot, the thread tries again this often, this many
// times (200 ms in all: a full-text pass reads one batch in well under that).
constexpr std::chrono::milliseconds kRetryAfter{5};
constexpr int kRetries = 40;
// Then less often, for 10 s more: the full-text indexer goes on reading batch after batch a while
// after a large sync, and a log left uncopied then is copied by the writer of the next one, at
// the limit, while it stores (hundreds of milliseconds for a short sync).
constexpr std::chrono::milliseconds kSlowRetryAfter{100};
constexpr int kSlowRetries = 100;

}  // namespace wal_checkpointer_detail
}  // namespace

WalCheckpointer::WalCheckpointer(SqlConnection& writer, QString path, Limits limits)
    : _writer(writer), _path(std::move(path)), _limits(limits) {
  if (sqlite3_set_clientdata(writer.handle(), wal_checkpointer_detail::kClientDataKey, this,
                             nullptr) != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot attach a log checkpointer to this connection"));
  _thread = std::thread([this] { threadMain(); });
  // From here on SQLite's automatic checkpoint is off on the writer: this hook replaces it.
  sqlite3_wal_hook(writer.handle(), &WalCheckpointer::onCommit, this);
}

WalCheckpointer::Limits WalCheckpointer::Limits::forPageSize(int pageSize) {
  const Limits fourKiB;
  if (pageSize <= 0) return fourKiB;
  return {std::max(1, int(qint64(fourKiB.threshold) * 4096 / pageSize)),
          std::max(2, int(qint64(fourKiB.limit) * 4096 / pageSize))};
}

WalCheckpointer::WalCheckpointer(SqlConnection& writer, QString path)
    : WalCheckpointer(
          writer, std::move(path),
          Limits::forPageSize(
              int(writer.selectOne(QStringLiteral("PRAGMA page_size"))->at(0).toInteger()))) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(_mutex);
    _stop = true;
  }
  _wake.notify_all();
  if (_thread.joinable()) _thread.join();
  sqlite3_wal_autocheckpoint(_writer.handle(), _limits.threshold);
  sqlite3_set_clientdata(_writer.handle(), wal_checkpointer_detail::kClientDataKey, nullptr,
                         nullptr);
}

WalCheckpointer* WalCheckpointer::of(SqlConnection& writer) {
  return static_cast<WalCheckpointer*>(
      sqlite3_get_clientdata(writer.handle(), wal_checkpointer_detail::kClientDataKey));
}

int WalCheckpointer::onCommit(void* self, sqlite3* db, const char* dbName, int frames) {
  auto* me = static_cast<WalCheckpointer*>(self);
  if (frames < me->_limits.threshold) return SQLITE_OK;
  if (std::strcmp(dbName, "main") != 0) {
    // I4: another file's log, copied here as SQLite would; the thread only copies the main one.
    sqlite3_wal_checkpoint_v2(db, dbName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  {
    std::lock_guard lock(me->_mutex);
    if (!me->_failed && frames < me->_limits.limit) {
      me->_asked = true;
      me->_wake.notify_one();
      return SQLITE_OK;
    }
  }
  // I2 (the log reached the limit), I3 (the thread failed): the writer copies.
  me->copyOnWriter(SQLITE_CHECKPOINT_PASSIVE, "main");  // I4
  return SQLITE_OK;
}

bool WalCheckpointer::copyOnWriter(int mode, const char* dbName) {
  {
    std::unique_lock lock(_mutex);
    _done.wait(lock, [this] { return !_copying; });  // I1
    _asked = false;  // this copy takes in whatever the thread was asked to copy
    _writerCopying = true;
  }
  int logged = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(_writer.handle(), dbName, mode, &logged, &copied);
  {
    std::lock_guard lock(_mutex);
    _writerCopying = false;
  }
  _done.notify_all();
  return rc == SQLITE_OK && logged >= 0 && logged == copied;
}

int WalCheckpointer::threadCopies() const {
  std::lock_guard lock(_mutex);
  return _copies;
}

void WalCheckpointer::waitUntilIdle() {
  std::unique_lock lock(_mutex);
  _done.wait(lock, [this] { return (!_asked || _failed) && !_copying && _retries == 0; });
}

void WalCheckpointer::threadMain() {
  pthread_setname_np(pthread_self(), "lw-wal-checkpt");  // for profilers and debuggers
  std::unique_ptr<SqlConnection> connection;
  std::unique_lock lock(_mutex);
  for (;;) {
    // I1: no copy starts while the writer copies; I3: none after a failure.
    const auto ready = [this] { return _stop || (_asked && !_writerCopying && !_failed); };
    bool retry = false;
    if (_retries > 0) {
      // I5: the last copy stopped short at a reader's snapshot; once the reader moves on, its
      // frames are copied here rather than by the writer at the limit.
      const auto after = _retries > wal_checkpointer_detail::kSlowRetries
                             ? wal_checkpointer_detail::kRetryAfter
                             : wal_checkpointer_detail::kSlowRetryAfter;
      --_retries;
      if (!_wake.wait_for(lock, after, ready) && !_writerCopying && !_failed) {
        _asked = true;
        retry = true;
      }
      if (_retries == 0) _done.notify_all();
    }
    _wake.wait(lock, ready);
    if (_stop) break;
    _asked = false;
    _copying = true;
    lock.unlock();
    bool usable = true;
    bool stoppedShort = false;
    try {
      if (!connection) {
        connection = std::make_unique<SqlConnection>(_path);
        const std::optional<SqlRow> mode =
            connection->selectOne(QStringLiteral("PRAGMA journal_mode"));
        if (!mode || mode->at(0).toText() != QLatin1String("wal"))
          throw StateError(QStringLiteral("The database file is not in write-ahead mode"));
      }
      // PASSIVE never waits: what a reader still needs stays in the log for a later copy.
      int logged = 0;
      int copied = 0;
      const int rc = sqlite3_wal_checkpoint_v2(connection->handle(), nullptr,
                                               SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
      usable = rc == SQLITE_OK || (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
      stoppedShort = rc == SQLITE_OK && logged > copied;
    } catch (...) {
      usable = false;
    }
    if (!usable) connection.reset();
    lock.lock();
    _copying = false;
    ++_copies;
    if (!usable) _failed = true;  // I3
    // A copy asked for by a commit starts a new round of retries; a retry that stops short
    // again uses up its round.
    if (!stoppedShort || _failed)
      _retries = 0;
    else if (!retry)
      _retries = wal_checkpointer_detail::kRetries + wal_checkpointer_detail::kSlowRetries;
    _done.notify_all();
  }
  lock.unlock();
  connection.reset();
}

bool checkpointLog(SqlConnection& connection, CheckpointMode mode) {
  const int sqliteMode = mode == CheckpointMode::passive   ? SQLITE_CHECKPOINT_PASSIVE
                         : mode == CheckpointMode::full    ? SQLITE_CHECKPOINT_FULL
                         : mode == CheckpointMode::restart ? SQLITE_CHECKPOINT_RESTART
                                                           : SQLITE_CHECKPOINT_TRUNCATE;
  if (WalCheckpointer* checkpointer = WalCheckpointer::of(connection))
    return checkpointer->copyOnWriter(sqliteMode);
  int logged = 0;
  int copied = 0;
  const int rc =
      sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, sqliteMode, &logged, &copied);
  return rc == SQLITE_OK && logged >= 0 && logged == copied;
}

}  // namespace lw
