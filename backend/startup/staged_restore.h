// What opening the backend needs of a backup restore: whether one is staged or half applied, the
// marker that asks for the secure store to be emptied, and the sweep of left-over temporary
// backup archives. The restore itself (unpacking an archive and swapping directories) belongs to
// the backup service; opening the backend calls it through a hook (see app_backend.h).
//
//   stagedRestorePending           "restore/manifest.json" or "restore-applied/larkwing.db"
//   uncommittedRestorePending      "restore/manifest.json"
//   restoreKeychainClearOwed       the marker file "restore-keychain-owed"
//   clearRestoreKeychainClearOwed  deletes that marker
//   sweepBackupTemp                deletes "larkwing-backup-*.zip" in a directory
//   ownTempDir                     this user's folder of the program in the temporary directory
#pragma once

#include <QString>

#include "core/runtime/errors.h"

namespace lw {

// A background open while a restore is staged: "staged backup restore pending; not opening the
// store".
class StagedRestorePendingError : public StateError {
 public:
  StagedRestorePendingError();
};

// A swap of a staged restore failed: "restore failed during <phase>: <cause>".
class RestoreCommitError : public Error {
 public:
  RestoreCommitError(QString phase, QString cause);
  const QString& phase() const { return _phase; }
  const QString& cause() const { return _cause; }

 private:
  QString _phase;
  QString _cause;
};

bool stagedRestorePending(const QString& supportDir);
bool uncommittedRestorePending(const QString& supportDir);
bool restoreKeychainClearOwed(const QString& supportDir);
// Deletes the marker when it is there; a failure to delete fails with a StateError naming it.
void clearRestoreKeychainClearOwed(const QString& supportDir);
// Deletes every plain file of `tempDir` whose name begins "larkwing-backup-" and ends ".zip";
// files that cannot be deleted are left. Never fails. Start-up passes ownTempDir only: in the
// shared temporary directory such a file may be a backup the user saved there.
void sweepBackupTemp(const QString& tempDir);
// "<systemTemp>/larkwing-<uid>": where the program keeps its temporary backup files and the
// import copy "larkwing-import.zip". Not created here.
QString ownTempDir(const QString& systemTemp);

}  // namespace lw
