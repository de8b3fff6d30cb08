/*
 * Turns a staged folder into the live installation by renames inside the support folder.
 * applyStagedRestore drives the work and keeps no progress record: the folders it finds decide
 * whether it resumes, cleans up, discards or starts afresh. Copies, deletions, renames and syncs
 * go through one RestoreFileOps, while directory listings, existence checks and the settings dump
 * are read directly. The trees are copied and then swapped, so their staged originals survive for
 * a repeat, but the database is moved out of the staging and not copied. swapDatabase serves both
 * the first run and a resumed one, and therefore has to accept a half-done swap.
 */
#include "backend/backup/restore.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backend/settings/prefs_store.h"
#include "backend/startup/staged_restore.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace restore_detail {

// The same 8388608 bytes as BackupService::kMaxPrefsBytes. A smaller value here would refuse a
// dump that the other cap admits.
constexpr qint64 kMaxStagedPrefs = 8 * 1024 * 1024;

// One folder to replace, with names relative to the support folder. `name` is used twice: for the
// live tree and for its source inside the staging.
struct TreeSwap {
  QString name;
  QString fresh;
  QString keep;  // empty: the old tree is deleted
};

const QList<TreeSwap>& treeSwaps() {
  static const QList<TreeSwap> swaps{
      {QStringLiteral("spool"), QStringLiteral("spool.new"), QString()},
      {QStringLiteral("attachments"), QStringLiteral("attachments.new"), QString()},
      {QStringLiteral("nodelists"), QStringLiteral("nodelists.new"),
       QStringLiteral("nodelists.pre-restore")},
  };
  return swaps;
}

// exists() follows links and is false for a dangling one, so the link test is needed to notice a
// name that is still taken.
bool present(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// Syncs every file under `root`, then every folder from the deepest up, then `root` itself: a
// tree that a rename is about to put in place is whole on disk first.
void syncTree(RestoreFileOps& ops, const QString& root) {
  QStringList folders;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    // A link's target may lie outside the tree, and copyTree creates no links, so there is nothing
    // of ours to sync behind one.
    if (info.isSymLink()) continue;
    if (info.isDir())
      folders.append(path);
    else if (info.isFile())
      ops.sync(path);
  }
  // More slashes means deeper: "/s/spool.new/a/b" has 4 and goes before "/s/spool.new/a" with 3.
  // Folders of equal depth do not contain each other, so their order is free.
  std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
    return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
  });
  for (const QString& folder : folders) ops.sync(folder);
  ops.sync(root);
}

// For clean-up once the restored database is in place. A "restore-applied" that stays behind
// without its database is removed by a later start, so a failure here must not turn a finished
// restore into an error.
void removeIgnoringErrors(RestoreFileOps& ops, const QString& path) {
  try {
    ops.remove(path);
  } catch (...) {}
}

// The database swap: the old database and its log are kept aside, then the restored file moves
// in. Any failure is a RestoreCommitError of `step`.
void swapDatabase(RestoreFileOps& ops, const QDir& support, const QString& step) {
  try {
    const QString live = support.filePath(QStringLiteral("larkwing.db"));
    const QString restored = support.filePath(QStringLiteral("restore-applied/larkwing.db"));
    const QString kept = live + QStringLiteral(".pre-restore");
    // Comes before anything is moved: a restored file that is missing or cannot be synced throws
    // here, while the old database is still in its place.
    ops.sync(restored);
    ops.sync(QFileInfo(restored).path());
    const QString wal = live + QStringLiteral("-wal");
    const QString keptWal = kept + QStringLiteral("-wal");
    // On a resumed run the old database may already have been moved aside. The live name is then
    // free, and skipping this block keeps the kept copy from being deleted.
    if (present(live)) {
      ops.remove(kept);
      ops.remove(keptWal);
      ops.remove(kept + QStringLiteral("-shm"));
      ops.rename(live, kept);
    }
    // Tested apart from the database, because an interruption between the two renames leaves a log
    // without its database. It must still leave the live name before the restored file arrives, or
    // it would be taken for the new database's log.
    if (present(wal)) {
      ops.remove(keptWal);
      ops.rename(wal, keptWal);
    }
    ops.remove(live + QStringLiteral("-shm"));
    // Once this rename is done, "restore-applied" holds no database, which is how the next start
    // knows that the swap needs no resuming.
    ops.rename(restored, live);
    ops.sync(support.path());
  } catch (...) {
    throw RestoreCommitError(step, exceptionText(std::current_exception()));
  }
}

// Reads and checks the whole dump before touching the store, so an oversized or malformed one
// changes no setting.
QCoro::Task<> importSettings(RestoreFileOps&, QString prefsPath, PrefsStore& prefs) {
  QFile file(prefsPath);
  if (file.size() > kMaxStagedPrefs)
    throw FormatError(QStringLiteral("staged prefs dump is implausibly large"));
  if (!file.open(QIODevice::ReadOnly))
    throw StateError(QStringLiteral("Cannot read ") + prefsPath + QStringLiteral(": ") +
                     file.errorString());
  // Asks for one byte above the cap, so that a file that grew after the size check is noticed
  // instead of being cut off silently.
  const QByteArray bytes = file.read(kMaxStagedPrefs + 1);
  if (bytes.size() > kMaxStagedPrefs)
    throw FormatError(QStringLiteral("staged prefs dump is implausibly large"));
  Json dump = parseJsonUtf8(bytes);
  if (!dump.is_object())
    throw TypeError(QStringLiteral("the staged prefs dump holds ") + jsonKindName(dump) +
                    QStringLiteral(", not an object"));
  // Clearing has to finish before the import starts, otherwise it could remove positions that the
  // dump has just brought in.
  auto clearing = prefs.clearReadingPositions();
  co_await clearing;
  auto importing = prefs.importAll(std::move(dump));
  co_await importing;
}

// Uses the POSIX call because it replaces an existing file in one step, where QFile::rename
// refuses. A non-empty folder as the target still fails, so callers free that name first.
void checkedRename(const QString& from, const QString& to) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
    throw StateError(QStringLiteral("Cannot rename ") + from + QStringLiteral(" to ") + to +
                     QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace restore_detail
}  // namespace

using namespace restore_detail;

void RestoreFileOps::remove(const QString& path) {
  const QFileInfo info(path);
  // The link test comes first because isDir() follows links: a link to a folder would otherwise
  // have its target's content deleted.
  if (info.isSymLink() || (info.exists() && !info.isDir())) {
    if (!QFile::remove(path)) throw StateError(QStringLiteral("Cannot delete ") + path);
  } else if (info.isDir()) {
    if (!QDir(path).removeRecursively()) throw StateError(QStringLiteral("Cannot delete ") + path);
  }
}

void RestoreFileOps::rename(const QString& from, const QString& to) {
  checkedRename(from, to);
}

void RestoreFileOps::copyTree(const QString& source, const QString& target) {
  constexpr auto privateDir =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  if (!QDir().mkpath(target)) throw StateError(QStringLiteral("Cannot create ") + target);
  QFile::setPermissions(target, privateDir);
  const QDir from(source);
  const QDir to(target);
  QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink() || !info.isFile()) continue;
    // With source "/s/restore/spool" and target "/s/spool.new", the file "/s/restore/spool/a/x"
    // goes to "/s/spool.new/a/x".
    const QString copy = to.filePath(from.relativeFilePath(path));
    const QString dir = QFileInfo(copy).path();
    if (!QDir().mkpath(dir)) throw StateError(QStringLiteral("Cannot create ") + dir);
    QFile::setPermissions(dir, privateDir);
    // QFile::copy does not overwrite, so an existing file of that name has to go first.
    QFile::remove(copy);
    QFile file(path);
    if (!file.copy(copy))
      throw StateError(QStringLiteral("Cannot copy ") + path + QStringLiteral(": ") +
                       file.errorString());
    // QFile::copy carries over the source's permissions; the copy is narrowed to its owner
    // whatever the staged file had.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
}

void RestoreFileOps::writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A short write counts as a failure just like a failed open or sync, so returning normally means
  // that all bytes were written and synced.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
      !syncFile(file))
    throw StateError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                     file.errorString());
  file.close();
}

// A missing path is not a folder and therefore reaches the open below, which fails and throws.
// Callers rely on that to stop before a rename.
void RestoreFileOps::sync(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir()) {
    if (!syncDirectory(path)) throw StateError(QStringLiteral("Cannot sync the folder ") + path);
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || !syncFile(file))
    throw StateError(QStringLiteral("Cannot sync ") + path + QStringLiteral(": ") +
                     file.errorString());
}

qint64 RestoreFileOps::nowMillis() {
  return QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<bool> applyStagedRestore(QString supportDir, PrefsStore& prefs, RestoreFileOps* ops) {
  RestoreFileOps plain;
  // `plain` lives in the coroutine frame, so this reference stays valid across the awaits below. A
  // caller's `ops` must live until the task ends.
  RestoreFileOps& fs = ops ? *ops : plain;
  const QDir support(supportDir);
  const QString staging = support.filePath(QStringLiteral("restore"));
  const QString applied = support.filePath(QStringLiteral("restore-applied"));
  const QString marker = support.filePath(QStringLiteral("restore-keychain-owed"));

  // 1. Leftovers of an interrupted export or probe.
  fs.remove(support.filePath(QStringLiteral("backup-work")));
  fs.remove(support.filePath(QStringLiteral("restore-probe")));

  // 2., 3. A committed restore that did not finish.
  if (present(QDir(applied).filePath(QStringLiteral("larkwing.db")))) {
    // Settings, trees and marker were all completed before "restore" got its new name, so only the
    // database is left to do.
    swapDatabase(fs, support, QStringLiteral("the resumed database swap"));
    removeIgnoringErrors(fs, applied);
    co_return true;
  }
  // The database has already moved out, so just the remains go and the answer is false. Returning
  // here also means that the later rename to this name never meets an existing folder.
  if (present(applied)) {
    removeIgnoringErrors(fs, applied);
    co_return false;
  }

  // 4. A ready staging, else an unfinished one to discard.
  const QDir staged(staging);
  // The staging writes its manifest last, so a missing one reveals an interrupted staging even
  // when the other two files are there.
  if (!QFileInfo::exists(staged.filePath(QStringLiteral("manifest.json"))) ||
      !QFileInfo::exists(staged.filePath(QStringLiteral("larkwing.db"))) ||
      !QFileInfo::exists(staged.filePath(QStringLiteral("prefs.json")))) {
    if (present(staging)) {
      fs.remove(staging);
      // Dropped only together with a discarded staging. With no staging at all the marker stays,
      // because a committed restore leaves it behind on purpose.
      fs.remove(marker);
    }
    co_return false;
  }

  // 5. Settings: the old installation's reading positions go, the dump's entries come.
  auto importing = importSettings(fs, staged.filePath(QStringLiteral("prefs.json")), prefs);
  co_await importing;

  // 6. Fresh copies of the staged trees.
  for (const TreeSwap& tree : treeSwaps()) {
    const QString fresh = support.filePath(tree.fresh);
    // Runs even when the staging lacks this tree: a ".new" folder left by an earlier attempt would
    // otherwise be swapped in below.
    fs.remove(fresh);
    const QString source = staged.filePath(tree.name);
    if (QFileInfo(source).isDir() && !QFileInfo(source).isSymLink()) {
      fs.copyTree(source, fresh);
      syncTree(fs, fresh);
    }
  }

  // 7. The tree swaps.
  for (const TreeSwap& tree : treeSwaps()) {
    const QString step = QStringLiteral("the ") + tree.name + QStringLiteral(" swap");
    try {
      const QString live = support.filePath(tree.name);
      // The live tree goes even when no fresh one replaces it, so a backup without attachments
      // leaves none behind.
      if (present(live)) {
        if (tree.keep.isEmpty()) {
          fs.remove(live);
        } else {
          QString keep = support.filePath(tree.keep);
          // A repeated run finds the first kept tree here. The live one then goes to, say,
          // "nodelists.pre-restore.1700000000000", and the user's original tree stays untouched.
          if (present(keep)) keep += QLatin1Char('.') + QString::number(fs.nowMillis());
          fs.rename(live, keep);
        }
      }
      const QString fresh = support.filePath(tree.fresh);
      if (present(fresh)) fs.rename(fresh, live);
      fs.sync(support.path());
    } catch (...) {
      throw RestoreCommitError(step, exceptionText(std::current_exception()));
    }
  }

  // 8. to 10. The marker, the point of no return, the database swap.
  const QString step = QStringLiteral("the database swap");
  try {
    // Must be on disk before the rename below: a resumed run goes straight to the database swap
    // and would not write it.
    fs.writeFile(marker, QByteArrayLiteral("owed"));
    fs.sync(staged.filePath(QStringLiteral("larkwing.db")));
    fs.sync(staging);
    fs.sync(support.path());
    // Before this rename a restart repeats everything from "restore"; after it, a restart finds
    // "restore-applied" and only finishes the database.
    fs.rename(staging, applied);
    fs.sync(support.path());
  } catch (...) {
    throw RestoreCommitError(step, exceptionText(std::current_exception()));
  }
  swapDatabase(fs, support, step);

  // 11.
  removeIgnoringErrors(fs, applied);
  co_return true;
}

}  // namespace lw
