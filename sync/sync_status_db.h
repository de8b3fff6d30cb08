// The status database "sync_status.db" that the program and the background sync worker share:
// per-server leases, a small key-value table (the foreground heartbeat, the worker's last run)
// and the sync log. Every operation opens the file, does its work and closes it again before it
// returns, so neither process keeps it open; SQLite's locking with a busy time-out of 5,000 ms
// orders the writes of the two. Operations run synchronously on the calling thread and fail with
// a SqliteError (a busy file after 5,000 ms, a broken file).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "core/runtime/clock.h"

namespace lw {

class SqlConnection;

// The outcome of acquireLease: both fields empty when the lease was taken; both set when another
// owner holds it until that time.
struct LeaseAcquire {
  std::optional<QString> owner;
  std::optional<QDateTime> expiresAt;
  bool taken() const { return !owner; }
};

// One row of the sync log.
struct SyncLogRow {
  QDateTime at;
  std::optional<qint64> serverId;
  // The name of the SyncLogLevel: "debug", "info", "warning" or "error".
  QString level;
  QString text;
  bool operator==(const SyncLogRow&) const = default;
};

// A status database file that was no database of this kind, and where it went.
struct SyncStatusDbSetAside {
  // What was wrong: "the file is empty", SQLite's error, "its table lease has other columns", ...
  QString problem;
  // The path the file was moved to.
  QString keptAs;
};

// The parts of an engine owner text "<prefix><micros>-<pid>" (engineOwner) with the prefix "app-"
// or "bg-"; owners written before they carried a process id end after the microseconds.
struct EngineOwnerParts {
  // "app-" or "bg-".
  QString prefix;
  // The microseconds since the epoch at which the owner's backend was opened.
  qint64 openedMicros = 0;
  // The id of the owner's process; none in the older form.
  std::optional<qint64> pid;
  bool operator==(const EngineOwnerParts&) const = default;
};

class SyncStatusDb {
 public:
  // How long a lease lasts from its acquisition or renewal.
  static constexpr qint64 leaseMillis = 900'000;
  // How many log rows are kept.
  static constexpr int logLimit = 3000;

  // The database at `path`; `clock` gives "now" for leases and must outlive the object.
  explicit SyncStatusDb(QString path, const Clock& clock = SystemClock::instance());
  // "sync_status.db" inside the directory.
  static SyncStatusDb inDir(const QString& directory, const Clock& clock = SystemClock::instance());

  const QString& path() const { return _path; }

  // Looks at the file before the program uses it: one that is no status database (no SQLite
  // file, an empty file, damaged pages, or other tables or columns than these) is moved aside
  // (setDamagedFileAside), so that the next operation starts a new one. Nothing when the file is
  // missing or sound. A file that is busy or cannot be read is no damage: that error propagates
  // and the file stays, as does a damaged file that cannot be moved (FileWriteError).
  std::optional<SyncStatusDbSetAside> setAsideWhenDamaged();

  // The owner text of a sync engine: `prefix` ("app-" or "bg-"), the microseconds since the
  // epoch at which its backend was opened, "-" and the id of this process.
  static QString engineOwner(const QString& prefix, qint64 openedMicros);
  // The parts of an engine owner, in either form; none for any other text (another prefix,
  // digits missing or out of range, anything after the process id).
  static std::optional<EngineOwnerParts> parseEngineOwner(const QString& owner);
  // Marks an engine owner of this process as in use (its backend is open) or no longer.
  static void noteOwnerInUse(const QString& owner, bool inUse);

  // Takes the lease `key` for `owner` for 15 minutes from now unless another owner holds an
  // unexpired one (an expiry equal to now counts as expired). The same owner taking it again
  // renews it. The lease of an engine owner that is gone is taken over as well: one of this
  // process whose backend closed, or one of a process that no longer runs (its id is free, or
  // taken by a process started after that owner's backend opened). The read and the write are
  // one immediate transaction; a failure rolls it back.
  LeaseAcquire acquireLease(const QString& key, const QString& owner);
  bool tryAcquireLease(const QString& key, const QString& owner);
  // Moves the expiry of the owner's own lease to 15 minutes from now. False (and nothing
  // written) when the owner holds no row of that key any more: released or taken over.
  bool renewLease(const QString& key, const QString& owner);
  // Deletes the row only when `owner` holds it.
  void releaseLease(const QString& key, const QString& owner);
  // Whether any unexpired lease exists, whoever holds it.
  bool anyActiveLease();
  // Deletes the leases of the program's engine ("app-" owners) other than `currentOwner`: left
  // behind by an earlier process of the program that died. Only to be called while holding the
  // program's single-instance lock, so no other program process can be running. Returns how many
  // rows went. The background worker's leases ("bg-") and those of user operations stay.
  int releaseLeasesOfEarlierProcesses(const QString& currentOwner);

  // Stores the milliseconds of `at` under "foreground_heartbeat_ms", "0" when none.
  void writeHeartbeat(const std::optional<QDateTime>& at);
  // None when there is no row, the text is no integer, or it is 0.
  std::optional<QDateTime> readHeartbeat();
  // The JSON summary of the background worker's last run, under "last_background_run".
  void writeLastRun(const QString& json);
  std::optional<QString> readLastRun();

  // Appends the rows in order and keeps the 3,000 highest ids, in one transaction; a failure
  // rolls it back (nothing added, nothing trimmed).
  void appendLog(const QList<SyncLogRow>& rows);
  // The newest 3,000 rows, oldest first.
  QList<SyncLogRow> readLog();
  void clearLog();

 private:
  template <typename F>
  auto use(F body);
  void writeKv(const QString& key, const QString& value);
  std::optional<QString> readKv(const QString& key);

  QString _path;
  const Clock* _clock;
};

}  // namespace lw
