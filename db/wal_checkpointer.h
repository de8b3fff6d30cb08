// Copying the write-ahead log into the database file (the checkpoint) from a connection and thread
// of its own, so that the connection that writes does not make that copy after its commits.
#pragma once

#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace lw {

class SqlConnection;

// Checkpoints the log of the writer's file on a thread of its own, after the writer's commits.
//
// States: idle → asked (a commit left `threshold` frames or more in the log) → copying (the thread
// checkpoints, PASSIVE: it never waits for a reader or the writer) → idle, or → retrying (the
// copy stopped short at a reader's snapshot) → copying again after a short wait → idle. The writer copies
// itself (writerCopying) when a commit leaves `limit` frames or more, when the thread cannot open
// its connection (failed, for good), and in checkpointLog(). stopped: the destructor, after a copy
// under way has ended.
// Events: a commit on the writer (the commit hook), a copy ending, checkpointLog(), the destructor.
// Invariants:
//   I1. At most one copy runs at a time: the thread's and the writer's exclude each other.
//   I2. After a commit on the writer, the log holds fewer than `limit` frames beyond those a
//       reader still needs: a commit that leaves more waits for the thread's copy to end and
//       copies the rest itself, so that the next transaction writes the log from its start.
//   I3. Once failed, the thread copies nothing: every commit of `threshold` frames or more
//       copies on the writer, as SQLite's automatic checkpoint does.
//   I4. A commit copies only the log of the file it committed to. The thread and the limit are
//       the main file's; a commit into another file of the writer (an attached one, whose own
//       connections copy its log as well) copies that log on the writer once it holds
//       `threshold` frames, as SQLite's automatic checkpoint does, and never the main one.
//   I5. A copy of the thread that a reader's snapshot held back is tried again without a new
//       commit (kRetries every kRetryAfter, then kSlowRetries every kSlowRetryAfter), so that the
//       frames the reader releases are copied by the thread and not left to the writer's copy at
//       the limit.
class WalCheckpointer {
 public:
  // In frames (pages) of the log.
  struct Limits {
    int threshold = 1000;  // SQLite's automatic checkpoint starts at the same size
    // 256 MiB of 4 KiB pages. The log restarts only when a transaction begins on a log copied
    // to its end, and a writer that commits batch after batch begins the next before the thread
    // has copied the last: so each restart costs the writer a copy of its last commit. A toss
    // logs 25-30 MiB a batch: at 64 MiB that copy came every 2-3 batches, here every 9 or so.
    int limit = 65536;
    // The default bounds in bytes (4 MiB and 256 MiB of pages) as frames of `pageSize` bytes.
    static Limits forPageSize(int pageSize);
  };

  // Becomes the commit hook of `writer` (open on the file `path` in write-ahead mode), in place
  // of SQLite's automatic checkpoint. `writer` must outlive the checkpointer.
  WalCheckpointer(SqlConnection& writer, QString path, Limits limits);
  // With the default bounds for the page size of the writer's file.
  WalCheckpointer(SqlConnection& writer, QString path);
  // Waits for a copy under way, closes the thread's connection and gives the writer SQLite's
  // automatic checkpoint back.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // The checkpointer whose commit hook `writer` has, if any.
  static WalCheckpointer* of(SqlConnection& writer);
  // Checkpoints in `mode` on the writer (on its thread) once no copy of the thread runs, holding
  // the thread's next one off meanwhile; returns whether the checkpoint ran to the end.
  // `dbName`: the schema whose log to copy (nullptr: every one of the connection).
  bool copyOnWriter(int mode, const char* dbName = nullptr);
  // How many copies the thread has made (for tests).
  int threadCopies() const;
  // Waits until nothing is asked of the thread, no copy runs and no retry is due (for tests).
  void waitUntilIdle();

 private:
  static int onCommit(void* self, sqlite3* db, const char* dbName, int frames);
  void threadMain();

  SqlConnection& _writer;
  QString _path;
  Limits _limits;
  mutable std::mutex _mutex;
  std::condition_variable _wake;  // the thread waits on it for a request or the stop
  std::condition_variable _done;  // the writer waits on it for a copy to end
  bool _asked = false;
  bool _copying = false;
  bool _writerCopying = false;
  bool _failed = false;
  bool _stop = false;
  int _copies = 0;
  int _retries = 0;  // I5: retries left after a copy that stopped short
  std::thread _thread;
};

// SQLite's checkpoint modes.
enum class CheckpointMode { passive, full, restart, truncate };

// Checkpoints the log of `connection`'s file in `mode`, as "PRAGMA wal_checkpoint(<mode>)" does
// on it, but first waits for a copy that a
// WalCheckpointer of the connection has under way and holds its next one off, so that the two never
// meet (SQLite lets only one checkpoint run at a time and fails the other at once). Returns
// whether it ran to the end (false: a reader or writer held it back, or nothing is logged).
bool checkpointLog(SqlConnection& connection, CheckpointMode mode);

}  // namespace lw
