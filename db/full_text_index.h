// The full-text index of the messages (`messages_fts`), kept in a file of its own beside the
// database file and attached to every connection as the schema "fts", so that statements naming
// `messages_fts` unqualified find it (the main file holds no table of that name). SQLite lets one
// writer at a time into a file: with the index in its own file, a thread of its own fills it while
// the database worker goes on writing messages into the main file.
//
// Beside it the file holds `message_headers_fts`: the same rows with the same subject, sender and
// recipient values, without the bodies, plus prefix indexes of one and two letters, so that a
// header term of one or two letters ("п*") reads one prefix entry instead of merging the entries of
// every word it starts. The quick filter reads it; both tables are filled and emptied in the same
// passes and transactions, so that the marks below hold for both.
//
// What the index file holds besides the two tables: one row of marks, written in the same
// transaction as the index entries, so that a crash leaves both as they were together:
//   - the main file's token (full_text_state), so that an index file of another database file is
//     never taken for this one's;
//   - "indexed through message id N": every message with an id up to N that has a body is indexed.
//     Message ids only grow (AUTOINCREMENT) and a message's row and body row commit together, so a
//     pass that indexes the ids above N as one snapshot of the main file shows them can move N to
//     the highest id of that snapshot;
//   - "changes done through M": the main file queues every deletion of a message or a body, and
//     every body stored for a message committed before (full_text_changes, filled by triggers;
//     a late body by the code that stores it, see queueLateBody in db/larkwing_database.h),
//     rare events; a pass deletes the index rows of the queued ids up to N and indexes them again
//     from what the snapshot holds, then moves M to the last queued change of the snapshot.
// An index file that is missing, damaged, of another file, or ahead of its main file (a main file
// put back from a copy) is made anew, empty with both marks 0, and filled again from the bodies.
//
// Modes:
//   - ownThread (files): a FullTextIndexer (its own thread and connection) fills the file; the
//     worker's connection attaches it read-only, so that the worker's write transactions (BEGIN
//     IMMEDIATE takes a write lock on every attached file that is not read-only) never hold it.
//     The indexer is woken after every job of the worker that changed rows.
//   - onWriter (":memory:", or asked for): the worker's own connection attaches the file writable
//     and brings the index up to date after every job that changed rows, before the next runs.
// Either way a reader calls ensureFullTextIndexed() on its connection before it reads
// `messages_fts` or `message_headers_fts`, and then sees every message committed before the call.
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace lw {

class SqlConnection;

enum class FullTextIndexing { ownThread, onWriter };

// The schema name the index file is attached under.
QString fullTextSchema();
// The index file of the database file at `databasePath`: the path with "-fts" added.
QString fullTextIndexPath(const QString& databasePath);
// "CREATE VIRTUAL TABLE IF NOT EXISTS <schema>."messages_fts" USING fts5(...)".
QString messagesFtsSqlIn(const QString& schema);
// "CREATE VIRTUAL TABLE IF NOT EXISTS <schema>."message_headers_fts" USING fts5(...)".
QString messageHeadersFtsSqlIn(const QString& schema);

// Attaches the index of the database file `databasePath` (":memory:" attaches a private one) to
// `connection`, whose main file is at schema version 41 or later, writable; makes the file anew
// when it is missing, damaged, of another database file or ahead of the main file. Run it before
// the connection reads `messages_fts` or `message_headers_fts`.
void attachFullTextIndex(SqlConnection& connection, const QString& databasePath);

// Sets the index up on the worker's connection in `mode` (attachFullTextIndex first), prunes the
// queued changes the index has done, and, for ownThread, starts the indexer.
void openFullTextIndex(SqlConnection& writer, const QString& databasePath, FullTextIndexing mode);
// On the worker after every job: wakes the indexer (ownThread) or brings the index up to date
// (onWriter) when the job changed rows and no transaction is open.
void afterWriterJob(SqlConnection& writer);
// Before the worker's connection closes: brings the index up to date, prunes the queue, stops the
// indexer and detaches the file, so that its log folds into it.
void closeFullTextIndex(SqlConnection& writer);

// Brings the index up to date, merges the segments of each table into one and rewrites its file without free
// pages, with its log folded in (compaction). Does nothing on a connection without the index.
void compactFullTextIndex(SqlConnection& writer);

// Makes the index hold every message committed before the call: waits for the indexer, or indexes
// on `connection` itself. Does nothing on a connection that openFullTextIndex did not set up.
// Fails with the indexer's failure when its pass failed.
void ensureFullTextIndexed(SqlConnection& connection);

// One pass on a connection with the index attached writable: the queued changes and up to
// `slice` new messages (fewer when their texts pass 8 MiB). Outside a transaction their rows are
// copied out of one snapshot of the main file in a transaction that ends before a second writes
// them into the index; inside one, both go in a savepoint. Returns whether messages are left to
// index.
bool indexFullTextSlice(SqlConnection& connection, int slice);
// Passes until nothing is left.
void catchUpFullText(SqlConnection& connection);
// A step of merging on a connection with the index attached writable, outside a transaction, in a
// transaction of its own: up to `pages` leaves of one table's fullest level that holds eight
// segments or more (or of segments that hold many deleted rows). Returns whether it merged
// anything: false once nothing is left to merge. Passes write segments and merge none (but a
// level of 64); the indexer merges them when it has nothing to index and the writes have paused,
// the worker (onWriter) after each job's pass.
// With `firstLevel`, a table is merged only when the step would take the segments of its first
// level, which hold the newest entries: such a step costs the same however large the index is.
enum class FullTextMerge { any, firstLevel };
bool mergeFullTextIndex(SqlConnection& connection, int pages,
                        FullTextMerge which = FullTextMerge::any);
// As ensureFullTextIndexed(), and waits until the merging that follows is done too (for tests and
// benchmarks: a reader needs no merging to see every message).
void waitFullTextIndexMerged(SqlConnection& connection);

// Fills the index file of a database file on a thread and connection of its own.
//
// States: idle → passing (a request arrived: passes run until nothing is left) → quiet (segments
// are left to merge, but the main file changed less than `mergeQuiet` ago: waiting for that to
// pass, or for a request) → merging (steps of mergeFullTextIndex until nothing is left, or a
// request arrives: passing) → idle; stopped (the destructor, after the pass or step under way).
// The merging of a level rewrites every entry of its segments, so its cost grows with the index:
// while the writes go on (a sync or a toss storing batch after batch) only the newest segments are
// merged, whose cost does not grow, and the older levels wait for the writes to pause. A pass only
// writes the new entries; FTS5 itself still merges a level of 64 segments at once (crisismerge).
// Events: request() (wake, or a reader's waitCaughtUp()), a pass ending, a step of merging ending,
// the quiet time ending, waitMerged() (merges at once), the destructor.
// Invariants:
//   I1. _done <= _asked: a generation is done only after it was asked.
//   I2. A pass that finishes generation g began after g was asked, so it saw every commit made
//       before the ask; _done = g then means the index holds all of them (or _failure says why not).
//   I3. Only the thread writes the index file while the indexer lives.
//   I4. A step of merging runs only while no generation is asked and not done: a reader waits at
//       most for the step under way before its pass begins.
class FullTextIndexer {
 public:
  struct Options {
    int slice = 20000;  // messages per transaction of the index file
    // How long the main file must stay unchanged (no wake()) before segments are merged.
    std::chrono::milliseconds mergeQuiet{1500};
  };
  FullTextIndexer(QString databasePath, Options options);
  explicit FullTextIndexer(QString databasePath) : FullTextIndexer(databasePath, Options{}) {}
  // Waits for the pass under way and closes the thread's connection.
  ~FullTextIndexer();
  FullTextIndexer(const FullTextIndexer&) = delete;
  FullTextIndexer& operator=(const FullTextIndexer&) = delete;

  // Asks for passes until everything committed so far is indexed; returns at once.
  void wake();
  // Asks as wake() does and waits until it is done; rethrows the failure of that pass.
  void waitCaughtUp();
  // As waitCaughtUp(), and waits until the merging that follows is done too (without waiting for
  // the quiet time).
  void waitMerged();
  // How many passes the thread has run (for tests).
  int passes() const;

 private:
  quint64 request();
  void waitFor(bool merged);
  void threadMain();

  QString _path;
  Options _options;
  mutable std::mutex _mutex;
  std::condition_variable _wakeCondition;
  std::condition_variable _doneCondition;
  quint64 _asked = 0;
  quint64 _done = 0;
  quint64 _failedAt = 0;  // the generation whose pass failed, with _failure
  std::exception_ptr _failure;
  bool _stop = false;
  bool _mergeLeft = false;  // a pass wrote segments since the last step that found nothing to merge
  bool _mergeNow = false;   // a waitMerged() waits: merge without the quiet time
  bool _firstLevelMerged = false;  // while writes go on: the first levels hold too few to merge
  std::chrono::steady_clock::time_point _lastWake;  // of the last wake(): the main file changed
  int _passes = 0;
  std::thread _thread;
};

}  // namespace lw
