#include "db/full_text_index.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>
#include <array>
#include <memory>
#include <pthread.h>
#include <sqlite3.h>
#include <tuple>
#include <utility>

#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "db/sql_connection.h"
#include "db/sql_errors.h"
#include "db/wal_checkpointer.h"

namespace lw {

namespace {
namespace full_text_index_detail {

// The index file's own version (its user_version); a file of any other is made anew.
// 2: message_headers_fts beside messages_fts; 3: a pipe colour code ends a token.
constexpr int kIndexFileVersion = 3;

constexpr char kStateKey[] = "larkwing.full_text";

// What openFullTextIndex set up on a connection; kept with the connection's handle.
struct WriterState {
  FullTextIndexing mode = FullTextIndexing::onWriter;
  std::unique_ptr<FullTextIndexer> indexer;
  // sqlite3_total_changes64 and data_version when the index was last known to hold every commit.
  sqlite3_int64 changesSeen = -1;
  qint64 dataVersionSeen = -1;
  sqlite3_int64 changesWoken = -1;
};

WriterState* stateOf(SqlConnection& c) {
  return static_cast<WriterState*>(sqlite3_get_clientdata(c.handle(), kStateKey));
}

bool isIndexedFilePath(const QString& path) {
  return !path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(u"file:");
}

// The URI that attaches `path` read-only.
QString readOnlyUri(const QString& path) {
  return QStringLiteral("file:") +
         QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/")) +
         QStringLiteral("?mode=ro");
}

void attach(SqlConnection& c, const QString& what) {
  c.execute(QStringLiteral("ATTACH DATABASE ? AS fts"), {what});
}

void detach(SqlConnection& c) {
  c.executeScript(QStringLiteral("DETACH DATABASE fts"));
}

bool attached(SqlConnection& c) {
  for (const SqlRow& r : c.select(QStringLiteral("PRAGMA database_list")))
    if (r.at(1).toText() == QLatin1String("fts")) return true;
  return false;
}

void removeIndexFiles(const QString& indexPath) {
  for (const QString& p :
       {indexPath, indexPath + QStringLiteral("-wal"), indexPath + QStringLiteral("-shm"),
        indexPath + QStringLiteral("-journal")})
    QFile::remove(p);
}

// The index file and its companions readable by the owner alone; created empty when missing (an
// empty file is a new database to SQLite).
void makePrivate(const QString& indexPath) {
  constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  if (!QFileInfo::exists(indexPath)) {
    QFile file(indexPath);
    file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile);
  }
  for (const QString& p :
       {indexPath, indexPath + QStringLiteral("-wal"), indexPath + QStringLiteral("-shm"),
        indexPath + QStringLiteral("-journal")}) {
    const QFileInfo info(p);
    if (info.exists() && !info.isSymLink() && info.isFile()) QFile::setPermissions(p, kPrivateFile);
  }
}

qint64 integerOf(SqlConnection& c, const QString& sql, const SqlParams& params = {}) {
  const auto row = c.selectOne(sql, params);
  return row && !row->at(0).isNull() ? row->at(0).toInteger() : 0;
}

// The main file's token, made on first use.
QString mainToken(SqlConnection& c) {
  if (const auto row =
          c.selectOne(QStringLiteral("SELECT token FROM main.full_text_state WHERE id = 1")))
    return row->at(0).toText();
  const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
  c.execute(QStringLiteral("INSERT INTO main.full_text_state (id, token) VALUES (1, ?)"), {token});
  return token;
}

// The highest message id the main file ever gave, and the last queued change.
qint64 mainMessageTop(SqlConnection& c) {
  return integerOf(
      c, QStringLiteral("SELECT max(COALESCE((SELECT seq FROM main.sqlite_sequence WHERE name = "
                        "'messages'), 0), COALESCE((SELECT max(id) FROM main.messages), 0))"));
}
qint64 mainChangeTop(SqlConnection& c) {
  return integerOf(
      c, QStringLiteral("SELECT max(COALESCE((SELECT seq FROM main.sqlite_sequence WHERE name = "
                        "'full_text_changes'), 0), COALESCE((SELECT max(id) FROM "
                        "main.full_text_changes), 0))"));
}

// Whether the attached file is this main file's index and no further than it.
bool usable(SqlConnection& c, const QString& token) {
  if (integerOf(c, QStringLiteral("PRAGMA fts.user_version")) != kIndexFileVersion) return false;
  const auto marks = c.selectOne(QStringLiteral(
      "SELECT token, indexed_through, changes_through FROM fts.full_text_marks WHERE id = 1"));
  if (!marks || marks->at(0).toText() != token) return false;
  if (integerOf(c, QStringLiteral("SELECT count(*) FROM fts.sqlite_master WHERE name IN "
                                  "('messages_fts', 'message_headers_fts')")) != 2)
    return false;
  // Queued changes are pruned once the index has done them: one pruned that this file has not
  // done (its later commits were lost, or it is an older copy) can no longer be followed.
  const qint64 changeTop = mainChangeTop(c);
  const qint64 firstKept = integerOf(
      c, QStringLiteral("SELECT COALESCE((SELECT min(id) FROM main.full_text_changes), ?)"),
      {changeTop + 1});
  const qint64 changesDone = marks->at(2).toInteger();
  return marks->at(1).toInteger() <= mainMessageTop(c) && changesDone <= changeTop &&
         changesDone >= firstKept - 1;
}

// The settings of both tables, kept in the index file. None changes what a search finds:
//   - 'automerge' 0: a pass writes its segments and merges none. Merging while a toss's passes
//     keep coming rewrote the newest entries again and again on the indexer, which ends a toss;
//     the indexer merges once it has nothing to index and the writes have paused
//     (FullTextIndexer::Options::mergeQuiet; mergeFullTextIndex below, 'usermerge' 8:
//     the segments of a level merge once it holds eight, as 'automerge' 8 merged them). Toss of
//     50,000 messages on 4 cores, 7 runs each, interleaved: the indexer's CPU until every message
//     is searchable 7.0-8.3 -> 6.7-7.3 s, then 0.4-0.9 s (once 1.8) merging when idle; the wait
//     for the index at the end 0.3-2.6 -> 0.6-1.5 s;
//   - 'crisismerge' 64: a level of 64 segments is merged at once, even while passes keep coming
//     (the index's default is 16): a toss of some 50,000 messages leaves the merging to the idle
//     indexer, a longer one merges on the way and searches during it read at most 64 segments of
//     a level;
//   - 'hashsize' 2 MiB: a pass gathers up to 2 MiB of entries before it writes a segment (the
//     index's default is 1 MiB). Most of the indexer's time goes into finding each token's entry
//     among those gathered, a walk of memory that a larger gathering makes slower: at 8 MiB a toss
//     of 50,000 messages took as much CPU and peaked 9 MiB higher, with its segments merged all
//     the same.
struct IndexSetting {
  const char* table;
  const char* key;
  int value;
};
constexpr IndexSetting kIndexSettings[] = {
    {"messages_fts", "automerge", 0},           {"messages_fts", "usermerge", 8},
    {"messages_fts", "crisismerge", 64},        {"messages_fts", "hashsize", 2097152},
    {"message_headers_fts", "automerge", 0},    {"message_headers_fts", "usermerge", 8},
    {"message_headers_fts", "crisismerge", 64}, {"message_headers_fts", "hashsize", 2097152},
};

// Writes the settings the attached index file lacks (a file made before a setting was added keeps
// its entries: settings need no rebuild).
void applySettings(SqlConnection& c) {
  for (const IndexSetting& s : kIndexSettings) {
    const QString table = QLatin1String(s.table);
    const auto row = c.selectOne(
        QStringLiteral("SELECT v FROM fts.\"") + table + QStringLiteral("_config\" WHERE k = ?"),
        {QString::fromLatin1(s.key)});
    if (row && !row->at(0).isNull() && row->at(0).toInteger() == s.value) continue;
    c.execute(QStringLiteral("INSERT INTO fts.\"") + table + QStringLiteral("\" (\"") + table +
                  QStringLiteral("\", rank) VALUES (?, ?)"),
              {QString::fromLatin1(s.key), qint64(s.value)});
  }
}

// A file made anew has pages of 8 KiB, and the leaves of its tables' segments nearly that size
// ('pgsz'; the index's default is 4050 bytes, for pages of 4 KiB): a segment is written in half as many leaves
// and rows, which took some 15% off the indexer's time in a toss of 50,000 messages. Neither
// changes what a search finds. A file of 4 KiB pages made before keeps its leaves: a leaf larger
// than its page would spill into an overflow page.
constexpr int kIndexPageSize = 8192;
constexpr int kIndexLeafSize = 8000;

void createIndexFile(SqlConnection& c, const QString& token, bool onDisk) {
  // The file is empty: its first write fixes the page size.
  c.executeScript(QStringLiteral("PRAGMA fts.page_size = %1").arg(kIndexPageSize));
  if (onDisk) c.executeScript(QStringLiteral("PRAGMA fts.journal_mode = WAL"));
  c.transaction([&] {
    c.executeScript(messagesFtsSqlIn(QStringLiteral("fts")));
    c.executeScript(messageHeadersFtsSqlIn(QStringLiteral("fts")));
    if (integerOf(c, QStringLiteral("PRAGMA fts.page_size")) == kIndexPageSize)
      for (const char* table : {"messages_fts", "message_headers_fts"})
        c.execute(QStringLiteral("INSERT INTO fts.\"%1\" (\"%1\", rank) VALUES ('pgsz', ?)")
                      .arg(QLatin1String(table)),
                  {qint64(kIndexLeafSize)});
    c.executeScript(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS fts.full_text_marks (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "token TEXT NOT NULL, indexed_through INTEGER NOT NULL, changes_through INTEGER NOT "
        "NULL)"));
    c.execute(QStringLiteral("INSERT INTO fts.full_text_marks (id, token, indexed_through, "
                             "changes_through) VALUES (1, ?, 0, 0)"),
              {token});
    applySettings(c);
    c.executeScript(QStringLiteral("PRAGMA fts.user_version = %1").arg(kIndexFileVersion));
  });
}

// The full-text columns of the message row `m` with the body row `b`, as the index holds them, and
// the rows indexed: the messages with a body. The headers table takes the same three header values
// of the same rows.
constexpr char kHeaderColumns[] =
    "fido_search_text(m.subject), fido_search_text(m.from_name || ' ' || COALESCE(m.from_ftn, "
    "m.from_raw, '')), fido_search_text(m.to_name || ' ' || COALESCE(m.to_ftn, m.to_raw, ''))";
constexpr char kIndexedRows[] =
    " FROM main.messages AS m JOIN main.message_bodies AS b ON b.message_id = m.id ";

// The texts of a row to index, copied out of the main file: its subject, sender, recipient and
// body as the index takes them (a null array for a NULL value).
struct IndexedRow {
  qint64 id = 0;
  std::array<QByteArray, 4> texts;
};

// An INSERT into one of the index's tables, prepared on the connection's handle for one pass.
class IndexInsert {
 public:
  IndexInsert(SqlConnection& c, const char* sql) : _db(c.handle()) {
    check(sqlite3_prepare_v3(_db, sql, -1, 0, &_stmt, nullptr));
  }
  ~IndexInsert() { sqlite3_finalize(_stmt); }
  IndexInsert(const IndexInsert&) = delete;
  IndexInsert& operator=(const IndexInsert&) = delete;

  // Inserts the row with its first `count` texts. They are bound as the terminated strings they
  // are, so that the index reads them where they are instead of copying each to end it with a NUL.
  void insert(const IndexedRow& row, int count) {
    check(sqlite3_bind_int64(_stmt, 1, row.id));
    for (int i = 0; i < count; ++i) {
      const QByteArray& text = row.texts[size_t(i)];
      check(text.isNull()
                ? sqlite3_bind_null(_stmt, i + 2)
                : sqlite3_bind_text64(_stmt, i + 2, text.constData(), sqlite3_uint64(text.size()),
                                      SQLITE_STATIC, SQLITE_UTF8_ZT));
    }
    const int rc = sqlite3_step(_stmt);
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
    if (rc != SQLITE_DONE) check(rc);
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK)
      throw SqliteError(rc & 0xff, sqlite3_extended_errcode(_db),
                        QString::fromUtf8(sqlite3_errmsg(_db)));
  }

  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
};

// The texts a pass copies out of the main file at most (a row alone always goes): the rows of a
// slice are held in memory between its read and its write.
constexpr qint64 kSliceBytes = 8LL << 20;

// Copies the rows `where` picks (a condition on `m`, its values in `params`, in ascending id) into
// `into`, from one read of each row: a body is read from the main file once, and its headers are
// made once for both tables. With `maxBytes`, stops after the row that brings the texts copied to
// that many bytes and returns its id; returns 0 when every row was copied.
qint64 copyRows(SqlConnection& c, const QString& where, const SqlParams& params,
                QList<IndexedRow>& into, qint64 maxBytes = -1) {
  qint64 stoppedAt = 0;
  qint64 bytes = 0;
  c.selectWhile(QStringLiteral("SELECT m.id, ") + QLatin1String(kHeaderColumns) +
                    QStringLiteral(", fido_search_text(b.body_text)") +
                    QLatin1String(kIndexedRows) + where,
                params, [&](const SqlRowView& row) {
                  IndexedRow r;
                  r.id = row.integer(0);
                  for (int i = 0; i < 4; ++i) {
                    const QByteArrayView text = row.utf8(i + 1);
                    r.texts[size_t(i)] = QByteArray(text.data(), text.size());
                    bytes += text.size();
                  }
                  into.append(std::move(r));
                  if (maxBytes < 0 || bytes < maxBytes) return true;
                  stoppedAt = into.last().id;
                  return false;
                });
  return stoppedAt;
}

// Indexes the rows in both tables.
void insertRows(SqlConnection& c, const QList<IndexedRow>& rows) {
  if (rows.isEmpty()) return;
  IndexInsert messages(c,
                       "INSERT INTO fts.messages_fts (\"rowid\", subject, sender, recipient, body) "
                       "VALUES (?, ?, ?, ?, ?)");
  IndexInsert headers(c,
                      "INSERT INTO fts.message_headers_fts (\"rowid\", subject, sender, "
                      "recipient) VALUES (?, ?, ?, ?)");
  for (const IndexedRow& row : rows) {
    messages.insert(row, 4);
    headers.insert(row, 3);
  }
}

// What one pass indexes, as one snapshot of the main file shows it: the marks it started from,
// the snapshot's last message and queued change, the queued ids to index again and the new rows
// up to `upTo`.
struct Slice {
  qint64 indexed = 0;
  qint64 changesDone = 0;
  qint64 messageTop = 0;
  qint64 changeTop = 0;
  qint64 upTo = 0;
  QList<qint64> changed;
  QList<IndexedRow> rows;

  bool writes() const { return upTo > indexed || changeTop > changesDone; }
  bool more() const { return upTo < messageTop; }
};

std::pair<qint64, qint64> indexMarks(SqlConnection& c) {
  const auto marks = c.selectOne(QStringLiteral(
      "SELECT indexed_through, changes_through FROM fts.full_text_marks WHERE id = 1"));
  if (!marks) throw StateError(QStringLiteral("The full-text index file has no marks"));
  return {marks->at(0).toInteger(), marks->at(1).toInteger()};
}

// Reads a slice of up to `slice` new messages (fewer when their texts pass kSliceBytes), in a
// transaction.
Slice readSlice(SqlConnection& c, int slice) {
  Slice s;
  std::tie(s.indexed, s.changesDone) = indexMarks(c);
  // The first read of the main file fixes the snapshot the whole pass reads.
  const auto top = c.selectOne(QStringLiteral(
      "SELECT COALESCE((SELECT max(id) FROM main.messages), 0), COALESCE((SELECT max(id) FROM "
      "main.full_text_changes), 0)"));
  s.messageTop = top->at(0).toInteger();
  s.changeTop = top->at(1).toInteger();
  s.upTo = s.indexed;
  if (s.changeTop > s.changesDone) {
    // Ids above the mark are indexed below as the snapshot holds them.
    c.selectEach(QStringLiteral("SELECT DISTINCT message_id FROM main.full_text_changes WHERE "
                                "id > ? AND id <= ? AND message_id <= ? ORDER BY message_id"),
                 {s.changesDone, s.changeTop, s.indexed},
                 [&s](const SqlRowView& r) { s.changed << r.integer(0); });
    if (!s.changed.isEmpty())
      copyRows(c, QStringLiteral("WHERE m.id IN (SELECT value FROM json_each(?)) ORDER BY m.id"),
               {sqlList(s.changed)}, s.rows);
  }
  const qint64 upTo = std::min(s.messageTop, s.indexed + qint64(std::max(slice, 1)));
  if (upTo > s.indexed) {
    // Stopped at the byte bound: the next pass goes on after the last row copied.
    const qint64 stoppedAt =
        copyRows(c, QStringLiteral("WHERE m.id > ? AND m.id <= ? ORDER BY m.id"), {s.indexed, upTo},
                 s.rows, kSliceBytes);
    s.upTo = stoppedAt > 0 ? stoppedAt : upTo;
  }
  return s;
}

// Writes a slice read before, in a transaction.
void writeSlice(SqlConnection& c, const Slice& s) {
  for (const qint64 id : s.changed) {
    c.execute(QStringLiteral("DELETE FROM fts.messages_fts WHERE rowid = ?"), {id});
    c.execute(QStringLiteral("DELETE FROM fts.message_headers_fts WHERE rowid = ?"), {id});
  }
  insertRows(c, s.rows);
  if (s.writes())
    c.execute(QStringLiteral("UPDATE fts.full_text_marks SET indexed_through = ?, "
                             "changes_through = ? WHERE id = 1"),
              {std::max(s.indexed, s.upTo), std::max(s.changesDone, s.changeTop)});
}

// Runs `body` in a deferred transaction (a savepoint inside an open one): a pass reads the main
// file and writes the index file, and must not take the main file's write lock.
void deferredTransaction(SqlConnection& c, const std::function<void()>& body) {
  if (c.inTransaction()) {
    c.transaction(body);
    return;
  }
  c.executeScript(QStringLiteral("BEGIN DEFERRED"));
  try {
    body();
  } catch (...) {
    try {
      if (c.inTransaction()) c.executeScript(QStringLiteral("ROLLBACK"));
    } catch (...) {
      // The failure that made us roll back is the one to report.
    }
    throw;
  }
  c.executeScript(QStringLiteral("COMMIT"));
}

qint64 dataVersion(SqlConnection& c) {
  return integerOf(c, QStringLiteral("PRAGMA main.data_version"));
}

// The leaves a step of merging writes at most: some 40 ms of work on this machine, as long as a
// reader asking for a pass may wait for the step under way.
constexpr int kMergeStepPages = 512;
// The leaves a step of merging the newest segments writes at most while the writes go on: a step
// that finishes the first level goes on with the next level's merge within what is left of it, so
// it is kept small (a level that the index is in the middle of merging then waits for the pause).
constexpr int kFirstLevelStepPages = 16;

}  // namespace full_text_index_detail
}  // namespace

using namespace full_text_index_detail;

QString fullTextSchema() {
  return QStringLiteral("fts");
}

QString fullTextIndexPath(const QString& databasePath) {
  return databasePath + QStringLiteral("-fts");
}

QString messagesFtsSqlIn(const QString& schema) {
  return QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS ") + schema +
         QStringLiteral(
             ".\"messages_fts\" USING fts5(subject, sender, recipient, body, content='', "
             "contentless_delete=1, tokenize='unicode61 remove_diacritics 0')");
}

QString messageHeadersFtsSqlIn(const QString& schema) {
  return QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS ") + schema +
         QStringLiteral(
             ".\"message_headers_fts\" USING fts5(subject, sender, recipient, content='', "
             "contentless_delete=1, prefix='1 2', tokenize='unicode61 remove_diacritics 0')");
}

void attachFullTextIndex(SqlConnection& c, const QString& databasePath) {
  const bool onDisk = isIndexedFilePath(databasePath);
  const QString indexPath = fullTextIndexPath(databasePath);
  if (attached(c)) detach(c);
  const QString token = mainToken(c);
  if (!onDisk) {
    attach(c, QStringLiteral(":memory:"));
    createIndexFile(c, token, false);
    return;
  }
  makePrivate(indexPath);
  bool fine = false;
  try {
    attach(c, indexPath);
    fine = usable(c, token);
  } catch (const SqliteError&) {
    fine = false;  // not a database file, or damaged: made anew below
  }
  if (!fine) {
    if (attached(c)) detach(c);
    removeIndexFiles(indexPath);
    makePrivate(indexPath);
    attach(c, indexPath);
    createIndexFile(c, token, true);
  } else {
    applySettings(c);
  }
  makePrivate(indexPath);
}

void openFullTextIndex(SqlConnection& writer, const QString& databasePath, FullTextIndexing mode) {
  // A main file without the queue (an upgrade hook that builds some other schema) has no index.
  if (!writer.selectOne(QStringLiteral(
          "SELECT 1 FROM main.sqlite_master WHERE name = 'full_text_changes' AND type = 'table'")))
    return;
  attachFullTextIndex(writer, databasePath);
  const qint64 done = integerOf(
      writer, QStringLiteral("SELECT changes_through FROM fts.full_text_marks WHERE id = 1"));
  writer.execute(QStringLiteral("DELETE FROM main.full_text_changes WHERE id <= ?"), {done});
  auto state = std::make_unique<WriterState>();
  state->mode = isIndexedFilePath(databasePath) ? mode : FullTextIndexing::onWriter;
  if (state->mode == FullTextIndexing::ownThread) {
    // I3 of the indexer: from here on only its thread writes the file.
    detach(writer);
    attach(writer, readOnlyUri(fullTextIndexPath(databasePath)));
    state->indexer = std::make_unique<FullTextIndexer>(databasePath);
    state->indexer->wake();  // what an earlier run left behind
  } else {
    catchUpFullText(writer);
  }
  if (sqlite3_set_clientdata(writer.handle(), kStateKey, state.get(),
                             [](void* p) { delete static_cast<WriterState*>(p); }) != SQLITE_OK)
    throw StateError(QStringLiteral("Cannot keep the full-text index with this connection"));
  state.release();
}

void afterWriterJob(SqlConnection& writer) {
  WriterState* state = stateOf(writer);
  if (!state || writer.inTransaction()) return;
  const sqlite3_int64 changes = sqlite3_total_changes64(writer.handle());
  if (changes == state->changesWoken) return;
  state->changesWoken = changes;
  if (state->indexer) {
    state->indexer->wake();
  } else {
    catchUpFullText(writer);
    while (mergeFullTextIndex(writer, kMergeStepPages)) {}
    state->changesSeen = changes;
    state->dataVersionSeen = dataVersion(writer);
  }
}

void closeFullTextIndex(SqlConnection& writer) {
  WriterState* state = stateOf(writer);
  if (!state) return;
  try {
    if (state->indexer) {
      state->indexer->waitCaughtUp();
    } else if (!writer.inTransaction()) {
      catchUpFullText(writer);
    }
    if (!writer.inTransaction()) {
      const qint64 done = integerOf(
          writer, QStringLiteral("SELECT changes_through FROM fts.full_text_marks WHERE id = 1"));
      writer.execute(QStringLiteral("DELETE FROM main.full_text_changes WHERE id <= ?"), {done});
    }
  } catch (...) {
    // What is left is indexed when the file opens next.
  }
  // The worker lets the file go first, so that the indexer's connection closes last and folds
  // the file's log into it (a read-only attachment cannot).
  try {
    if (!writer.inTransaction()) detach(writer);
  } catch (...) {
    // Closing the connection lets the file go all the same.
  }
  state->indexer.reset();
  // Replacing the value runs the destructor that came with it: the state goes here.
  sqlite3_set_clientdata(writer.handle(), kStateKey, nullptr, nullptr);
}

void compactFullTextIndex(SqlConnection& writer) {
  WriterState* state = stateOf(writer);
  if (!state) return;
  ensureFullTextIndexed(writer);
  const auto file =
      writer.selectOne(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'fts'"));
  if (!file || file->at(0).toText().isEmpty()) {
    // In memory: nothing to give back to the file system.
    return;
  }
  // The indexer waits (its busy time-out) while this connection rewrites the file.
  SqlConnection index(file->at(0).toText());
  index.executeScript(QStringLiteral("PRAGMA busy_timeout = 30000"));
  index.executeScript(QStringLiteral(
      "INSERT INTO messages_fts (messages_fts) VALUES ('optimize'); INSERT INTO message_headers_fts "
      "(message_headers_fts) VALUES ('optimize'); VACUUM"));
  checkpointLog(index, CheckpointMode::truncate);
}

void ensureFullTextIndexed(SqlConnection& c) {
  WriterState* state = stateOf(c);
  if (!state) return;
  const sqlite3_int64 changes = sqlite3_total_changes64(c.handle());
  const qint64 version = dataVersion(c);
  if (changes == state->changesSeen && version == state->dataVersionSeen) return;
  if (state->indexer) {
    state->indexer->waitCaughtUp();
  } else {
    catchUpFullText(c);
  }
  // Inside an open transaction the writes of this one are not committed: known only afterwards.
  if (!c.inTransaction()) {
    state->changesSeen = changes;
    state->dataVersionSeen = version;
  }
}

bool indexFullTextSlice(SqlConnection& c, int slice) {
  if (c.inTransaction()) {
    Slice s;
    c.transaction([&] {
      s = readSlice(c, slice);
      writeSlice(c, s);
    });
    return s.more();
  }
  // The rows are copied out of the main file in a read of their own and indexed afterwards: the
  // read holds back the log's copy into the main file and its restart while it lasts, and the
  // indexing takes the longer part of a pass.
  Slice s;
  deferredTransaction(c, [&] { s = readSlice(c, slice); });
  if (!s.writes()) return s.more();
  bool written = false;
  deferredTransaction(c, [&] {
    // Nothing but this pass moves the marks; marks moved meanwhile are read again next pass.
    if (indexMarks(c) != std::pair(s.indexed, s.changesDone)) return;
    writeSlice(c, s);
    written = true;
  });
  return s.more() || !written;
}

void catchUpFullText(SqlConnection& c) {
  while (indexFullTextSlice(c, FullTextIndexer::Options{}.slice)) {}
}

namespace {
namespace full_text_index_detail {

// An unsigned varint as SQLite writes them (seven bits a byte, high byte first, the ninth byte
// whole); false when the data ends first.
bool readVarint(const QByteArray& data, qsizetype& at, quint64& value) {
  value = 0;
  for (int n = 0; n < 9; ++n) {
    if (at >= data.size()) return false;
    const quint8 b = quint8(data[at++]);
    if (n == 8) {
      value = (value << 8) | b;
      return true;
    }
    value = (value << 7) | (b & 0x7f);
    if (!(b & 0x80)) return true;
  }
  return true;
}

// Whether the next step of merging of `table` would take the segments of its first level: the
// level that a merge picks (a level in the middle of a merge, else the one with the most segments,
// the lower of equals) is the first, and it holds `usermerge` (8) segments. Read from the table's
// structure record (row 10 of its data table); false when the record cannot be read.
bool mergesFirstLevel(SqlConnection& c, const char* table) {
  const auto row = c.selectOne(
      QStringLiteral("SELECT block FROM fts.\"%1_data\" WHERE id = 10").arg(QLatin1String(table)));
  if (!row) return false;
  const QByteArray data = row->at(0).toBlob();
  qsizetype at = 4;  // the configuration cookie
  const bool v2 = data.size() >= 8 && data.mid(4, 4) == QByteArray("\xFF\x00\x00\x01", 4);
  if (v2) at += 4;
  quint64 levels = 0, segments = 0, writes = 0;
  if (!readVarint(data, at, levels) || !readVarint(data, at, segments) ||
      !readVarint(data, at, writes) || levels == 0)
    return false;
  // The choice of the index's merge step, level by level.
  constexpr quint64 kUserMerge = 8;
  quint64 best = 0, most = 0;
  for (quint64 level = 0; level < levels; ++level) {
    quint64 merging = 0, count = 0;
    if (!readVarint(data, at, merging) || !readVarint(data, at, count)) return false;
    if (merging > 0) {
      if (merging > most) {
        best = level;
        most = kUserMerge;
      }
      break;
    }
    if (count > most) {
      most = count;
      best = level;
    }
    for (quint64 segment = 0; segment < count * (v2 ? 8 : 3); ++segment) {
      quint64 ignored = 0;
      if (!readVarint(data, at, ignored)) return false;
    }
  }
  return best == 0 && most >= kUserMerge;
}

}  // namespace full_text_index_detail
}  // namespace

bool mergeFullTextIndex(SqlConnection& c, int pages, FullTextMerge which) {
  for (const char* table : {"messages_fts", "message_headers_fts"}) {
    bool merged = false;
    if (which == FullTextMerge::firstLevel && !mergesFirstLevel(c, table)) continue;
    deferredTransaction(c, [&] {
      const sqlite3_int64 before = sqlite3_total_changes64(c.handle());
      c.execute(QStringLiteral("INSERT INTO fts.\"%1\" (\"%1\", rank) VALUES ('merge', ?)")
                    .arg(QLatin1String(table)),
                {qint64(pages)});
      // The index's own measure: a merge that did anything changed two rows or more.
      merged = sqlite3_total_changes64(c.handle()) - before >= 2;
    });
    if (merged) return true;
  }
  return false;
}

void waitFullTextIndexMerged(SqlConnection& c) {
  WriterState* state = stateOf(c);
  if (!state) return;
  if (state->indexer) {
    state->indexer->waitMerged();
  } else {
    catchUpFullText(c);
    if (!c.inTransaction())
      while (mergeFullTextIndex(c, kMergeStepPages)) {}
  }
}

FullTextIndexer::FullTextIndexer(QString databasePath, Options options)
    : _path(std::move(databasePath)), _options(options) {
  _thread = std::thread([this] { threadMain(); });
}

FullTextIndexer::~FullTextIndexer() {
  {
    std::lock_guard lock(_mutex);
    _stop = true;
  }
  _wakeCondition.notify_all();
  if (_thread.joinable()) _thread.join();
}

quint64 FullTextIndexer::request() {
  const quint64 generation = ++_asked;
  _wakeCondition.notify_one();
  return generation;
}

void FullTextIndexer::wake() {
  std::lock_guard lock(_mutex);
  _lastWake = std::chrono::steady_clock::now();
  request();
}

void FullTextIndexer::waitCaughtUp() {
  waitFor(false);
}

void FullTextIndexer::waitMerged() {
  waitFor(true);
}

void FullTextIndexer::waitFor(bool merged) {
  std::unique_lock lock(_mutex);
  if (merged) _mergeNow = true;
  const quint64 generation = request();
  _doneCondition.wait(lock,
                      [&] { return (_done >= generation && !(merged && _mergeLeft)) || _stop; });
  if (_failure && _failedAt >= generation) std::rethrow_exception(_failure);
  if (_done < generation)
    throw StateError(QStringLiteral("The full-text indexer stopped before it caught up"));
}

int FullTextIndexer::passes() const {
  std::lock_guard lock(_mutex);
  return _passes;
}

void FullTextIndexer::threadMain() {
  pthread_setname_np(pthread_self(), "lw-fts-indexer");  // for profilers and debuggers
  std::unique_ptr<SqlConnection> connection;
  std::unique_lock lock(_mutex);
  for (;;) {
    _wakeCondition.wait(lock, [this] { return _stop || _asked > _done || _mergeLeft; });
    if (_stop) break;
    if (_asked == _done) {
      const auto quietFrom = _lastWake + _options.mergeQuiet;
      const bool writing = !_mergeNow && std::chrono::steady_clock::now() < quietFrom;
      if (writing && _firstLevelMerged) {
        // The main file changed a moment ago: the rest is merged once the writes pause.
        _wakeCondition.wait_until(lock, quietFrom,
                                  [this] { return _stop || _asked > _done || _mergeNow; });
        _firstLevelMerged = false;
        continue;
      }
      // Idle: a step of merging (while the writes go on, of the newest segments alone), then
      // back to see whether a pass was asked meanwhile (I4).
      lock.unlock();
      bool left = false;
      bool firstLevelLeft = false;
      bool failed = false;
      try {
        if (writing)
          firstLevelLeft =
              mergeFullTextIndex(*connection, kFirstLevelStepPages, FullTextMerge::firstLevel);
        else
          left = mergeFullTextIndex(*connection, kMergeStepPages);
      } catch (...) {
        // Left to the next idle time; a pass asked meanwhile opens the connection again and
        // reports what fails.
        connection.reset();
        failed = true;
      }
      lock.lock();
      if (writing && !failed) {
        // Segments are left for the pause; until a pass writes new ones, the first level is done.
        _firstLevelMerged = !firstLevelLeft;
        continue;
      }
      _mergeLeft = left;
      if (!left) {
        _mergeNow = false;
        _doneCondition.notify_all();
      }
      continue;
    }
    const quint64 generation = _asked;  // I2: the pass begins after this ask
    lock.unlock();
    std::exception_ptr failure;
    try {
      if (!connection) {
        connection = std::make_unique<SqlConnection>(_path);
        setupLarkwingConnection(*connection);
        attach(*connection, fullTextIndexPath(_path));
        // The marks commit with the entries, so a lost commit leaves the two together; the file
        // is rebuilt from the bodies should it ever be lost.
        connection->executeScript(QStringLiteral("PRAGMA fts.synchronous = NORMAL"));
        // A pass reads each page of the main file once: a small cache of them keeps the pages it
        // reads in the same few buffers, instead of streaming the bodies through 16 MiB of memory
        // and pushing the index's pending entries out of the processor's caches.
        connection->executeScript(QStringLiteral("PRAGMA main.cache_size = -256"));
        // Checkpoints of the index file's log every 64 MiB instead of every 4 MiB: a merge frees
        // the pages of the segments it read, so pages written and freed between two checkpoints
        // are never copied into the file.
        connection->executeScript(QStringLiteral("PRAGMA wal_autocheckpoint = 16384"));
      }
      bool more = true;
      while (more) {
        more = indexFullTextSlice(*connection, _options.slice);
        std::lock_guard stopLock(_mutex);
        if (_stop) break;
      }
    } catch (...) {
      failure = std::current_exception();
      connection.reset();
    }
    lock.lock();
    ++_passes;
    _done = generation;  // I1
    _mergeLeft = !failure;
    _firstLevelMerged = false;
    if (failure) {
      _failure = failure;
      _failedAt = generation;
    }
    _doneCondition.notify_all();
  }
  _doneCondition.notify_all();
  lock.unlock();
  connection.reset();
}

}  // namespace lw
