/*
 * Replaces the current data directory with an older one by a rename, when the older holds a
 * database and the current holds nothing worth keeping. The Windows entry point derives the older
 * sibling's path and passes both to adoptLegacySupportDir, which takes a lock in their parent
 * before it inspects either directory's contents. The current directory is judged first by its
 * entry names, then by opening its database read-only and looking for rows. Doubt counts as data,
 * so the current directory is then kept. Failures below travel as exceptions, which the Windows
 * entry point turns into a line of output.
 */
#include "backend/startup/legacy_adoption.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/runtime/errors.h"
#include "db/larkwing_database.h"

namespace lw {

namespace {
namespace legacy_adoption_detail {

// Set by the first Windows adoption attempt, whatever its result, and shared by all threads of the
// process.
std::atomic<bool> attempted{false};

// Compared as exact names. A name missing here makes a directory that contains it count as
// configured, so files the program creates by itself at start-up belong in this set.
const QSet<QString>& phantomNames() {
  static const QSet<QString> names{
      QStringLiteral("larkwing.db"),
      QStringLiteral("larkwing.db-wal"),
      QStringLiteral("larkwing.db-shm"),
      QStringLiteral("larkwing.db-journal"),
      // The full-text index file and its companions.
      QStringLiteral("larkwing.db-fts"),
      QStringLiteral("larkwing.db-fts-wal"),
      QStringLiteral("larkwing.db-fts-shm"),
      QStringLiteral("larkwing.db-fts-journal"),
      QStringLiteral("settings.json"),
      QStringLiteral("sync_status.db"),
      QStringLiteral("sync_status.db-wal"),
      QStringLiteral("sync_status.db-shm"),
      QStringLiteral("sync_status.db-journal"),
      QStringLiteral("spool"),
      QStringLiteral("spool.new"),
      QStringLiteral("nodelists"),
      QStringLiteral("nodelists.new"),
      QStringLiteral("nodelists.pre-restore"),
      // The single-instance lock and the settings file's own temporary name.
      QStringLiteral("instance.lock"),
      QStringLiteral(".settings.json.tmp"),
  };
  return names;
}

// A database still under "restore-applied" counts too, so an older directory with a half applied
// restore is adopted rather than reported as holding none.
bool holdsData(const QDir& dir) {
  return QFileInfo(dir.filePath(QStringLiteral("larkwing.db"))).isFile() ||
         QFileInfo(dir.filePath(QStringLiteral("restore-applied/larkwing.db"))).isFile();
}

// An open read-only connection, closed when this goes.
class ReadOnlyDatabase {
 public:
  explicit ReadOnlyDatabase(const QString& path) {
    // Without the create flag a missing file is an error instead of a new empty database. NOMUTEX
    // means that two threads must not use the connection at the same time.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &_db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) fail();
  }
  ~ReadOnlyDatabase() { sqlite3_close_v2(_db); }
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  // The rows of a query of text columns (NULL as a null QString).
  QList<QStringList> query(const QString& sql, const QStringList& params = {}) {
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    // A failed prepare leaves the statement null, so there is nothing to finalize before throwing.
    if (sqlite3_prepare_v2(_db, text.constData(), int(text.size()), &statement, nullptr) !=
        SQLITE_OK)
      fail();
    QList<QStringList> rows;
    try {
      for (int i = 0; i < params.size(); ++i) {
        const QByteArray value = params[i].toUtf8();
        // SQLite numbers parameters from 1, and SQLITE_TRANSIENT makes it copy the bytes, which
        // die with this pass of the loop.
        sqlite3_bind_text(statement, i + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT);
      }
      while (true) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail();
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
          const auto* value = sqlite3_column_text(statement, c);
          row << (value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString());
        }
        rows << row;
      }
    } catch (...) {
      // fail() has already copied the message into the exception, so finalizing here cannot change
      // the reported error.
      sqlite3_finalize(statement);
      throw;
    }
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  [[noreturn]] void fail() {
    throw StateError(_db ? QString::fromUtf8(sqlite3_errmsg(_db))
                         : QStringLiteral("cannot open the database"));
  }
  sqlite3* _db = nullptr;
};

// Whether the only nodelist networks are the default FidoNet row every new database receives.
QString nonDefaultNetworkSql() {
  // Answers 1 when some row falls outside the default pattern, and 0 for a table with no rows or
  // just the default one. The one parameter is the default source URL; a row with no URL fits as
  // well.
  return QStringLiteral(
      "SELECT EXISTS(SELECT 1 FROM nodelist_networks WHERE NOT ("
      "domain = 'fidonet' AND source_kind = 'url' AND enabled = 1 AND default_zone = 2 AND "
      "charset = 'CP437' AND display_name = 'FidoNet' AND aliases = '[]' AND auto_update = 1 "
      "AND accept_crc_mismatch = 0 AND (source_url IS NULL OR source_url = ?) AND "
      "(installed_from IS NULL OR installed_from IN ('bundled', 'url')))) AS e");
}

// Stops at the first table found to hold data. An unreadable or damaged file throws instead of
// answering, and isPhantom then treats it as data.
bool databaseIsEmpty(const QString& path) {
  ReadOnlyDatabase db(path);
  const QList<QStringList> tables =
      db.query(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table'"));
  // Virtual tables are gathered before the main loop, since the catalogue may name a companion
  // table ahead of its owner. With a virtual table "notes", both "notes" and "notes_data" are
  // passed over.
  QStringList virtualTables;
  for (const QStringList& row : tables)
    if (row[1].toUpper().contains(QStringLiteral("VIRTUAL TABLE"))) virtualTables << row[0];
  for (const QStringList& row : tables) {
    const QString& name = row[0];
    if (name.startsWith(QStringLiteral("sqlite_")) || virtualTables.contains(name)) continue;
    // Every opened file has its full-text index token, whatever it holds.
    if (name == QStringLiteral("full_text_state")) continue;
    bool shadow = false;
    for (const QString& v : virtualTables)
      if (name.startsWith(v + QLatin1Char('_'))) shadow = true;
    if (shadow) continue;
    QList<QStringList> answer;
    if (name == QStringLiteral("nodelist_networks")) {
      answer =
          db.query(nonDefaultNetworkSql(), {defaultNodelistSourceUrl(QStringLiteral("fidonet"))});
    } else {
      // The name comes from the file's own catalogue: quoted as an identifier, quotes doubled.
      QString quoted = name;
      quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
      answer = db.query(QStringLiteral("SELECT EXISTS(SELECT 1 FROM \"") + quoted +
                        QStringLiteral("\") AS e"));
    }
    // EXISTS gives one row, "0" or "1"; anything other than a clear "0" counts as data.
    if (answer.isEmpty() || answer[0][0] != QStringLiteral("0")) return false;
  }
  return true;
}

bool isPhantom(const QDir& dir, const StderrLine& err) {
  if (!dir.exists()) return true;
  // Hidden and system entries must be listed too: one left out here could be deleted with the
  // directory without having been judged.
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  // An unreadable directory also lists as empty. Throwing keeps it from passing for a phantom and
  // being removed.
  if (entries.isEmpty() && !QFileInfo(dir.path()).isReadable())
    throw StateError(QStringLiteral("cannot list ") + dir.path());
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (phantomNames().contains(name) || name.startsWith(QStringLiteral("nodelists.pre-restore.")))
      continue;
    return false;
  }
  const QString database = dir.filePath(QStringLiteral("larkwing.db"));
  // Known names without a database hold nothing to keep, so a directory with just "settings.json"
  // may be replaced.
  if (!QFileInfo::exists(database)) return true;
  try {
    return databaseIsEmpty(database);
  } catch (const std::exception& e) {
    err(QStringLiteral("larkwing: could not inspect ") + database + QStringLiteral(": ") +
        QString::fromUtf8(e.what()));
    // A database that cannot be inspected may hold data, so its directory is not given up.
    return false;
  }
}

bool removeTree(const QString& path) {
  QFileInfo info(path);
  // Links are tested first, so that a link to a directory is itself removed and the directory it
  // points to stays untouched.
  if (info.isSymLink() || info.isFile()) return QFile::remove(path);
  return QDir(path).removeRecursively();
}

// The blocking exclusive lock on "larkwing-adopt.lock"; released and closed when this goes.
class AdoptionLock {
 public:
  // Waits for as long as another process holds the lock. The destructor does not run when a
  // constructor throws, so a failed lock closes the descriptor here.
  explicit AdoptionLock(const QString& path) {
    _fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (_fd < 0)
      throw StateError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") +
                       QString::fromLocal8Bit(std::strerror(errno)));
    while (::flock(_fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      const int code = errno;
      ::close(_fd);
      throw StateError(QStringLiteral("cannot lock ") + path + QStringLiteral(": ") +
                       QString::fromLocal8Bit(std::strerror(code)));
    }
  }
  ~AdoptionLock() {
    ::flock(_fd, LOCK_UN);  // a failed release is of no consequence: closing releases too
    ::close(_fd);
  }
  AdoptionLock(const AdoptionLock&) = delete;
  AdoptionLock& operator=(const AdoptionLock&) = delete;

 private:
  int _fd = -1;
};

}  // namespace legacy_adoption_detail
}  // namespace

using namespace legacy_adoption_detail;

void writeStderrLine(const QString& line) {
  std::cerr << line.toLocal8Bit().constData() << std::endl;
}

void resetLegacyAdoptionForTesting() {
  attempted = false;
}

LegacyAdoption adoptLegacySupportDir(const QString& current, const QString& legacy,
                                     const StderrLine& err) {
  // Both paths are made absolute and cleaned so that different spellings compare equal:
  // "/data/x/../y" and "/data/y" are one directory, which must not be replaced by itself.
  const QString currentPath = QDir::cleanPath(QDir(current).absolutePath());
  const QString legacyPath = QDir::cleanPath(QDir(legacy).absolutePath());
  if (currentPath == legacyPath) return LegacyAdoption::none;
  if (!QFileInfo::exists(legacyPath)) return LegacyAdoption::none;
  const QString parent = QFileInfo(currentPath).absolutePath();
  if (!QDir().mkpath(parent)) throw StateError(QStringLiteral("cannot create ") + parent);
  // The lock file lies beside the two directories, not inside one, because the current directory
  // may be deleted and the older one renamed while it is held. The parent has to exist by now for
  // the file to be created.
  AdoptionLock lock(QDir(parent).filePath(QStringLiteral("larkwing-adopt.lock")));
  const QDir legacyDir(legacyPath);
  const QDir currentDir(currentPath);
  if (holdsData(legacyDir)) {
    if (currentDir.exists() && !isPhantom(currentDir, err)) {
      err(QStringLiteral("larkwing: legacy data directory ") + legacyPath +
          QStringLiteral(" NOT adopted: ") + currentPath +
          QStringLiteral(" is a configured install (or unreadable). Move one aside by hand to "
                         "choose."));
      return LegacyAdoption::kept;
    }
    // The rename needs a free target name. If it then fails, the older directory is still in
    // place, and a later attempt finds no current directory and can go ahead.
    if (QFileInfo::exists(currentPath) && !removeTree(currentPath))
      throw StateError(QStringLiteral("cannot delete ") + currentPath);
    if (!QDir().rename(legacyPath, currentPath))
      throw StateError(QStringLiteral("cannot rename ") + legacyPath + QStringLiteral(" to ") +
                       currentPath);
    err(QStringLiteral("larkwing: adopted legacy data directory ") + legacyPath +
        QStringLiteral(" as ") + currentPath);
    return LegacyAdoption::adopted;
  }
  // Asked again because another process may have adopted the directory while this one waited for
  // the lock; then there is nothing to report.
  if (QFileInfo::exists(legacyPath))
    err(QStringLiteral("larkwing: legacy data directory ") + legacyPath +
        QStringLiteral(" holds no database; left alone"));
  return LegacyAdoption::none;
}

LegacyAdoption adoptLegacyWindowsSupportDir(const QString& supportDir, const StderrLine& err) {
  // The exchange reads and sets the flag in one step, so of two simultaneous callers just one goes
  // on.
  if (attempted.exchange(true)) return LegacyAdoption::none;
  try {
    const QFileInfo current(QDir::cleanPath(supportDir));
    if (current.fileName() != QStringLiteral("Larkwing Zireze")) return LegacyAdoption::none;
    // For "/data/Larkwing Zireze" this gives "/data/larkwing_zireze".
    const QString legacy = QDir(current.absolutePath()).filePath(QStringLiteral("larkwing_zireze"));
    return adoptLegacySupportDir(current.absoluteFilePath(), legacy, err);
  } catch (const std::exception& e) {
    err(QStringLiteral("larkwing: legacy data directory adoption failed: ") +
        QString::fromUtf8(e.what()));
    return LegacyAdoption::none;
  }
}

}  // namespace lw
