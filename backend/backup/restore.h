// The staged restore at start-up: swaps a backup that was staged under "restore/" into place
// before anything opens the database, resumes a swap that a crash or a failure interrupted, and
// discards an unfinished staging. Runs while the single-instance lock is held and before any
// database connection exists.
//
// Order: leftovers of exports and probes go; "restore-applied/" with a database resumes the
// database swap; a ready "restore/" (manifest, database and settings dump) is applied:
// settings, fresh ".new" copies of the trees, the tree swaps, the marker that empties the
// secure store, the rename to "restore-applied/" (the point of no return), the database swap.
// Every step before that rename can be repeated from the start; the staging stays intact.
//
// Every rename that commits finds its data and its folder on disk first: the fresh trees are
// synced file by file and folder by folder before they replace the live ones, the staged database
// and the staging folder before the point of no return, and the support folder after each swap,
// so that a power failure leaves a state the next start can resume.
//
// The database swap keeps the replaced database as "larkwing.db.pre-restore" and its log as
// "larkwing.db.pre-restore-wal" (committed transactions may live only there), drops the old
// "-shm", and only then moves the restored file in: the new database never lies beside the old
// log.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace lw {

class PrefsStore;

// The file operations of a restore, one virtual call each, so that a test can fail any of them.
// Every failure is thrown (a StateError naming the path).
class RestoreFileOps {
 public:
  virtual ~RestoreFileOps() = default;
  // Deletes a file, a link or a directory with its content (links are removed, never followed);
  // nothing when the path does not exist.
  virtual void remove(const QString& path);
  virtual void rename(const QString& from, const QString& to);
  // Copies every regular file under `source` to the same place under `target` (created 0700);
  // links are not followed and empty directories not copied.
  virtual void copyTree(const QString& source, const QString& target);
  // Writes a small file and syncs it to disk.
  virtual void writeFile(const QString& path, const QByteArray& bytes);
  // Syncs a file's content, or a folder's entries, to disk.
  virtual void sync(const QString& path);
  virtual qint64 nowMillis();
};

// Applies, resumes or discards a staged restore in `supportDir`; answers whether a restore was
// applied or resumed. A failure from the tree swaps on is a RestoreCommitError (start-up stops);
// an earlier one (an oversized or malformed settings dump, a failed copy) leaves the
// installation as it was and the staging ready for the next start.
QCoro::Task<bool> applyStagedRestore(QString supportDir, PrefsStore& prefs,
                                     RestoreFileOps* ops = nullptr);

}  // namespace lw
