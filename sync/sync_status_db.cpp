#include "sync/sync_status_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include "core/runtime/atomic_file.h"
#include "core/text/regex.h"
#include "db/sql_connection.h"

namespace lw {

namespace {
namespace sync_status_db_detail {

const QString kHeartbeatKey = QStringLiteral("foreground_heartbeat_ms");
const QString kLastRunKey = QStringLiteral("last_background_run");

// The tables with their columns in order, as the opening creates them.
struct TableShape {
  const char* name;
  QStringList columns;
};
const TableShape kTables[] = {
    {"lease", {QStringLiteral("key"), QStringLiteral("owner"), QStringLiteral("expires_at")}},
    {"kv", {QStringLiteral("key"), QStringLiteral("value")}},
    {"log",
     {QStringLiteral("id"), QStringLiteral("at"), QStringLiteral("server_id"),
      QStringLiteral("level"), QStringLiteral("text")}},
};

// What is wrong with the schema of an opened status database, or nothing. Our tables may be
// missing (the opening creates them); nothing else may be there besides SQLite's own.
std::optional<QString> schemaProblem(SqlConnection& db) {
  for (const SqlRow& row : db.select(QStringLiteral(
           "SELECT type, name FROM sqlite_master WHERE substr(name, 1, 7) <> 'sqlite_'"))) {
    const QString type = row.at(0).toText(), name = row.at(1).toText();
    const bool ours = type == QLatin1String("table") &&
                      std::any_of(std::begin(kTables), std::end(kTables), [&](const TableShape& t) {
                        return name == QLatin1String(t.name);
                      });
    if (!ours) return QStringLiteral("it holds the %1 %2 of another database").arg(type, name);
  }
  for (const TableShape& table : kTables) {
    QStringList columns;
    for (const SqlRow& row : db.select(QStringLiteral("SELECT name FROM pragma_table_info(?)"),
                                       {QString::fromLatin1(table.name)}))
      columns.append(row.at(0).toText());
    if (!columns.isEmpty() && columns != table.columns)
      return QStringLiteral("its table %1 has other columns").arg(QString::fromLatin1(table.name));
  }
  return std::nullopt;
}

// What is wrong with the file, or nothing when it is a sound status database. Errors that say
// nothing about the content (busy, unreadable) propagate.
std::optional<QString> fileProblem(const QString& path) {
  if (QFileInfo(path).size() == 0) return QStringLiteral("the file is empty");
  try {
    SqlConnection db(path);
    db.executeScript(QStringLiteral("PRAGMA busy_timeout = 5000;"));
    const QList<SqlRow> check = db.select(QStringLiteral("PRAGMA quick_check"));
    if (check.size() != 1 || check[0].at(0).toText() != QLatin1String("ok"))
      return QStringLiteral("SQLite's check of it fails: ") +
             (check.isEmpty() ? QString() : check[0].at(0).toText());
    return schemaProblem(db);
  } catch (const SqliteError& e) {
    if (e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT) return e.message();
    throw;
  }
}

// Runs statements of one transaction; rolls back unless committed.
class ImmediateTransaction {
 public:
  explicit ImmediateTransaction(SqlConnection& db) : _db(db) {
    _db.executeScript(QStringLiteral("BEGIN IMMEDIATE"));
  }
  ~ImmediateTransaction() {
    if (_open) {
      try {
        _db.executeScript(QStringLiteral("ROLLBACK"));
      } catch (...) {
        // Closing the connection rolls back whatever is left.
      }
    }
  }
  void commit() {
    _db.executeScript(QStringLiteral("COMMIT"));
    _open = false;
  }

 private:
  SqlConnection& _db;
  bool _open = true;
};

QDateTime localMillis(qint64 ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

// The engine owners of this process whose backend is open.
QSet<QString>& ownersInUse() {
  static QSet<QString> owners;
  return owners;
}

// When the process `pid` started, in milliseconds since the epoch, from /proc (its start in
// clock ticks after boot, and the boot time); none where that cannot be read.
std::optional<qint64> processStartMillis(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = stat.readAll();
  // The command name in parentheses may hold blanks; the fields after it begin with the third.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
  constexpr int kStartTimeField = 22 - 3;
  if (fields.size() <= kStartTimeField) return std::nullopt;
  bool ok = false;
  const qint64 ticks = fields[kStartTimeField].toLongLong(&ok);
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (!ok || perSecond <= 0) return std::nullopt;
  QFile system(QStringLiteral("/proc/stat"));
  if (!system.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& entry : system.readAll().split('\n')) {
    if (!entry.startsWith("btime ")) continue;
    const qint64 bootSeconds = entry.mid(6).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return bootSeconds * 1000 + ticks * 1000 / perSecond;
  }
  return std::nullopt;
}

// Whether the engine owner `holder` is gone (see acquireLease). Owners of another form (user
// operations, owners written before they carried a process id) are never judged gone.
bool ownerIsGone(const QString& holder) {
  const std::optional<EngineOwnerParts> parts = SyncStatusDb::parseEngineOwner(holder);
  if (!parts || !parts->pid || *parts->pid <= 0) return false;
  const qint64 openedMillis = parts->openedMicros / 1000;
  const qint64 pid = *parts->pid;
  if (pid == qint64(::getpid())) return !ownersInUse().contains(holder);
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
  // The id is in use: by the holder, or by a process started after the holder opened its
  // backend. The boot time is known to the second, hence the margin.
  const std::optional<qint64> started = processStartMillis(pid);
  return started && *started > openedMillis + 2000;
}

}  // namespace sync_status_db_detail
}  // namespace

using namespace sync_status_db_detail;

SyncStatusDb::SyncStatusDb(QString path, const Clock& clock)
    : _path(std::move(path)), _clock(&clock) {}

SyncStatusDb SyncStatusDb::inDir(const QString& directory, const Clock& clock) {
  return SyncStatusDb(QDir(directory).filePath(QStringLiteral("sync_status.db")), clock);
}

std::optional<SyncStatusDbSetAside> SyncStatusDb::setAsideWhenDamaged() {
  const QFileInfo file(_path);
  if (!file.exists()) return std::nullopt;
  std::optional<QString> problem = fileProblem(_path);
  if (!problem) return std::nullopt;
  // A journal left behind stays: SQLite deletes it when it opens the new, empty file.
  return SyncStatusDbSetAside{*problem, setDamagedFileAside(_path)};
}

template <typename F>
auto SyncStatusDb::use(F body) {
  SqlConnection db(_path);
  db.executeScript(QStringLiteral("PRAGMA busy_timeout = 5000;"));
  db.executeScript(
      QStringLiteral("CREATE TABLE IF NOT EXISTS lease(key TEXT PRIMARY KEY, owner TEXT NOT NULL, "
                     "expires_at INTEGER NOT NULL)"));
  db.executeScript(
      QStringLiteral("CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  db.executeScript(QStringLiteral(
      "CREATE TABLE IF NOT EXISTS log(id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, "
      "server_id INTEGER, level TEXT NOT NULL, text TEXT NOT NULL)"));
  return body(db);  // the connection closes on the way out, also when the body throws
}

QString SyncStatusDb::engineOwner(const QString& prefix, qint64 openedMicros) {
  return prefix + QString::number(openedMicros) + u'-' + QString::number(qint64(::getpid()));
}

std::optional<EngineOwnerParts> SyncStatusDb::parseEngineOwner(const QString& owner) {
  static const EcmaRegex form(QStringLiteral("^(app-|bg-)(\\d+)(?:-(\\d+))?$"));
  const EcmaMatch m = form.match(owner);
  if (!m.hasMatch()) return std::nullopt;
  EngineOwnerParts parts;
  parts.prefix = m.captured(1);
  bool ok = false;
  parts.openedMicros = m.captured(2).toLongLong(&ok);
  if (!ok) return std::nullopt;
  if (m.hasCaptured(3)) {
    parts.pid = m.captured(3).toLongLong(&ok);
    if (!ok) return std::nullopt;
  }
  return parts;
}

void SyncStatusDb::noteOwnerInUse(const QString& owner, bool inUse) {
  if (inUse)
    ownersInUse().insert(owner);
  else
    ownersInUse().remove(owner);
}

LeaseAcquire SyncStatusDb::acquireLease(const QString& key, const QString& owner) {
  const qint64 now = _clock->nowMillis();
  return use([&](SqlConnection& db) {
    ImmediateTransaction tx(db);
    const auto row =
        db.selectOne(QStringLiteral("SELECT owner, expires_at FROM lease WHERE key = ?"), {key});
    if (row) {
      const QString holder = row->at(0).toText();
      const qint64 expiresAt = row->at(1).toInteger();
      if (holder != owner && expiresAt > now && !ownerIsGone(holder)) {
        tx.commit();
        return LeaseAcquire{holder, localMillis(expiresAt)};
      }
    }
    db.execute(
        QStringLiteral("INSERT OR REPLACE INTO lease(key, owner, expires_at) VALUES(?, ?, ?)"),
        {key, owner, now + leaseMillis});
    tx.commit();
    return LeaseAcquire{};
  });
}

bool SyncStatusDb::tryAcquireLease(const QString& key, const QString& owner) {
  return acquireLease(key, owner).taken();
}

bool SyncStatusDb::renewLease(const QString& key, const QString& owner) {
  const qint64 now = _clock->nowMillis();
  return use([&](SqlConnection& db) {
    return db.execute(QStringLiteral("UPDATE lease SET expires_at = ? WHERE key = ? AND owner = ?"),
                      {now + leaseMillis, key, owner}) > 0;
  });
}

void SyncStatusDb::releaseLease(const QString& key, const QString& owner) {
  use([&](SqlConnection& db) {
    db.execute(QStringLiteral("DELETE FROM lease WHERE key = ? AND owner = ?"), {key, owner});
  });
}

bool SyncStatusDb::anyActiveLease() {
  const qint64 now = _clock->nowMillis();
  return use([&](SqlConnection& db) {
    return db.selectOne(QStringLiteral("SELECT 1 FROM lease WHERE expires_at > ? LIMIT 1"), {now})
        .has_value();
  });
}

int SyncStatusDb::releaseLeasesOfEarlierProcesses(const QString& currentOwner) {
  return use([&](SqlConnection& db) {
    // substr rather than LIKE: an owner's "_" or "%" must not act as a pattern.
    return int(db.execute(
        QStringLiteral("DELETE FROM lease WHERE substr(owner, 1, 4) = 'app-' AND owner <> ?"),
        {currentOwner}));
  });
}

void SyncStatusDb::writeKv(const QString& key, const QString& value) {
  use([&](SqlConnection& db) {
    db.execute(QStringLiteral("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)"), {key, value});
  });
}

std::optional<QString> SyncStatusDb::readKv(const QString& key) {
  return use([&](SqlConnection& db) -> std::optional<QString> {
    const auto row = db.selectOne(QStringLiteral("SELECT value FROM kv WHERE key = ?"), {key});
    if (!row) return std::nullopt;
    return row->at(0).display();
  });
}

void SyncStatusDb::writeHeartbeat(const std::optional<QDateTime>& at) {
  writeKv(kHeartbeatKey, QString::number(at ? at->toMSecsSinceEpoch() : 0));
}

std::optional<QDateTime> SyncStatusDb::readHeartbeat() {
  const std::optional<QString> value = readKv(kHeartbeatKey);
  if (!value) return std::nullopt;
  bool ok = false;
  const qint64 ms = value->toLongLong(&ok);
  if (!ok || ms == 0) return std::nullopt;
  return localMillis(ms);
}

void SyncStatusDb::writeLastRun(const QString& json) {
  writeKv(kLastRunKey, json);
}

std::optional<QString> SyncStatusDb::readLastRun() {
  return readKv(kLastRunKey);
}

void SyncStatusDb::appendLog(const QList<SyncLogRow>& rows) {
  if (rows.isEmpty()) return;
  use([&](SqlConnection& db) {
    ImmediateTransaction tx(db);
    for (const SyncLogRow& row : rows) {
      db.execute(QStringLiteral("INSERT INTO log(at, server_id, level, text) VALUES(?, ?, ?, ?)"),
                 {row.at.toMSecsSinceEpoch(), row.serverId, row.level, row.text});
    }
    db.execute(QStringLiteral("DELETE FROM log WHERE id <= (SELECT MAX(id) FROM log) - ?"),
               {logLimit});
    tx.commit();
  });
}

QList<SyncLogRow> SyncStatusDb::readLog() {
  return use([&](SqlConnection& db) {
    QList<SyncLogRow> out;
    const auto rows = db.select(
        QStringLiteral("SELECT at, server_id, level, text FROM (SELECT * FROM log ORDER BY id DESC "
                       "LIMIT ?) ORDER BY id ASC"),
        {logLimit});
    out.reserve(rows.size());
    for (const auto& row : rows) {
      std::optional<qint64> serverId;
      if (!row.at(1).isNull()) serverId = row.at(1).toInteger();
      out.append(SyncLogRow{localMillis(row.at(0).toInteger()), serverId, row.at(2).toText(),
                            row.at(3).toText()});
    }
    return out;
  });
}

void SyncStatusDb::clearLog() {
  use([&](SqlConnection& db) { db.execute(QStringLiteral("DELETE FROM log")); });
}

}  // namespace lw
