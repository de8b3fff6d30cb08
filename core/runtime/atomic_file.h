// The one way the program writes a file: into a temporary file beside the target (".<name>.part"),
// synced to disk, renamed over the target, and the folder synced too, so that after a crash the
// target holds either its old content or the whole new content. The temporary file is private
// (0600) from its creation and carries the final permissions before the rename; a failure
// removes it, and a leftover of a crash is replaced by the next write of the same target.
#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

#include "core/runtime/errors.h"

namespace lw {

// A file that could not be written; the message names the file and the cause. The target is
// unchanged and no temporary file is left.
class FileWriteError : public Error {
 public:
  using Error::Error;
};

struct AtomicWriteOptions {
  // The permissions of the finished file.
  QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  // False: a target that exists (a file, a folder or a link) is refused, also when it appears
  // while the file is written.
  bool replaceExisting = true;
};

// Writes a file in pieces: the bytes go into the temporary file, and commit() puts it in place.
// Destroying the writer before commit() removes the temporary file and leaves the target as it
// was. Not copyable; use from one thread.
class AtomicFileWriter {
 public:
  // Creates the temporary file in the target's folder (which must exist).
  explicit AtomicFileWriter(QString path, AtomicWriteOptions options = {});
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  const QString& path() const { return _path; }
  // The temporary file's path (for writers that fill it by name, such as SQLite's VACUUM INTO).
  QString temporaryPath() const;
  // ".<name>.part" in the target's folder. One writer per target at a time.
  static QString temporaryPathFor(const QString& path);
  // The temporary file, open for writing.
  QFile& file();
  void write(QByteArrayView bytes);
  // Flushes and syncs the temporary file, renames it over the target and syncs the folder.
  void commit();

 private:
  [[noreturn]] void fail(const QString& why);
  QString _path;
  AtomicWriteOptions _options;
  std::unique_ptr<QFile> _temp;
  bool _committed = false;
};

// The whole file at once.
void writeFileAtomically(const QString& path, QByteArrayView bytes,
                         AtomicWriteOptions options = {});

// Writes a file that does not exist yet straight under its name (private, 0600), synced, and its
// folder synced: one sync of the file system fewer than an atomic write. False, with nothing
// written, when the name is taken (a file, a folder or a link). A crash can leave such a file
// partly written, so it is only for files whose reader takes one it cannot parse for none (a
// journal that is written before anything depends on it). FileWriteError when writing or a sync
// fails; the file is then removed.
bool writeNewFileDurably(const QString& path, QByteArrayView bytes);

// Moves a file that is already complete (synced by its writer) to `to` in the same file system,
// refusing an existing target unless `replaceExisting`, and syncs the folders of both names.
// FileWriteError when it fails; then nothing has moved.
void moveFileDurably(const QString& from, const QString& to, bool replaceExisting = false);

// The same move without the folder syncs, for a caller that moves several files and then syncs
// both folders once itself. FileWriteError when it fails; then nothing has moved.
void moveFileUnsynced(const QString& from, const QString& to, bool replaceExisting = false);

// Moves a damaged file of ours out of the way, so that a new one can take its name, and keeps it
// for a look: "<path>.damaged", or the first free one of "<path>.damaged-2", "-3", ... when an
// earlier damaged copy holds that name. Answers the path it was kept as; FileWriteError when it
// cannot be moved (then it is still in place).
QString setDamagedFileAside(const QString& path);

// Syncs a file's content to disk (a no-op where the platform cannot); false when that fails.
bool syncFile(QFile& file);
// Syncs a file's data and what is needed to read it back (its size), not its times: fdatasync
// where the platform has it, else as syncFile(). False when that fails.
bool syncFileData(QFile& file);
// syncFileData() for several files at once, issued in parallel (up to 8 at a time), so that the
// file system can carry them in one journal commit; the indexes of the files that failed.
QList<qsizetype> syncFilesData(const QList<QFile*>& files);
// Starts writing a file's dirty data to disk without waiting (a no-op where the platform cannot),
// so that a later sync of several such files finds most of the work done.
void startFileWriteback(QFile& file);
// Syncs a folder's entries (new, renamed and removed names) to disk; false when that fails.
bool syncDirectory(const QString& path);

// For work on the file on another thread while the file itself may be closed at once: flushes the
// file's buffers and answers a duplicate of its handle, or -1 when that fails. The duplicate is
// closed by syncHandleData() or startHandleWriteback().
int duplicateHandle(QFile& file);
// Syncs the data of a handle from duplicateHandle() as syncFileData() does (the sync observer is
// given `path`) and closes the handle; false when the sync fails.
bool syncHandleData(int handle, const QString& path);
// syncHandleData() for several handles at once, issued in parallel (up to 8 at a time), so that
// the file system can carry them in few journal commits; every handle is closed. The indexes of
// the handles whose sync failed.
QList<qsizetype> syncHandlesData(const QList<std::pair<int, QString>>& handles);
// Starts writing a handle's dirty data to disk as startFileWriteback() does and closes it.
void startHandleWriteback(int handle);

namespace atomic_file_testing {
// Replaces the rename step of every atomic write and move (for crash tests); returns the previous
// one. The function gets the source and target paths and the replace flag and returns false with
// errno set on failure. nullptr restores the real rename.
using RenameFunction = bool (*)(const QString& from, const QString& to, bool replaceExisting);
RenameFunction setRenameFunction(RenameFunction function);
// Called with the path of every file synced by syncFile() (`folder` false) and every folder
// synced by syncDirectory() (`folder` true), before the sync; returns the previous observer.
// nullptr removes it.
using SyncObserver = void (*)(const QString& path, bool folder);
SyncObserver setSyncObserver(SyncObserver observer);
}  // namespace atomic_file_testing

}  // namespace lw
