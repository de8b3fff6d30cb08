/*
 * Runs atomic writes, durable moves and durable new-file writes in fresh temporary folders and
 * judges them by what is left on disk: content, permission bits and the list of files. An atomic
 * write fills a hidden sibling of the target and a rename puts it in place, so a ".part" file in a
 * listing means a failed cleanup. Two tests install hooks, one for the rename and one for the
 * syncs, and put the former ones back afterwards.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

#include "core/runtime/atomic_file.h"

namespace lw {
namespace {
namespace atomic_file_test {

// The marker text keeps a file that cannot be opened apart from one that is empty.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Hidden entries are asked for because the temporary's name starts with a dot and a default
// listing would pass over it.
QStringList filesIn(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool failingRename(const QString&, const QString&, bool) {
  errno = EIO;
  return false;
}

TEST(AtomicFile, ReplacesWholeAndPrivate) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("list.json");
  writeFileAtomically(path, "old");
  // Opens the old file to others first, so the check below proves that a replacement does not
  // inherit the target's mode.
  QFile::setPermissions(path,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  writeFileAtomically(path, "new");
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup |
                                             QFileDevice::WriteOther | QFileDevice::WriteGroup),
            QFileDevice::Permissions());
  EXPECT_EQ(filesIn(tmp.path()), QStringList{"list.json"});

  AtomicWriteOptions open;
  open.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther;
  writeFileAtomically(path, "shared", open);
  EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOther);
}

TEST(AtomicFile, FailuresLeaveTheTargetAndNoTemporary) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("keys");
  writeFileAtomically(path, "old");
  {
    // The setter returns the former function, which is put back before the scope ends.
    // EXPECT_THROW, unlike ASSERT_THROW, does not leave the test on failure, so the restore still
    // runs.
    const auto previous = atomic_file_testing::setRenameFunction(&failingRename);
    EXPECT_THROW(writeFileAtomically(path, "new"), FileWriteError);
    atomic_file_testing::setRenameFunction(previous);
  }
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(filesIn(tmp.path()), QStringList{"keys"});

  // A writer dropped before its commit changes nothing.
  {
    AtomicFileWriter writer(path);
    writer.write("half");
  }
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(filesIn(tmp.path()), QStringList{"keys"});

  // A folder that is missing is a failure, named.
  try {
    writeFileAtomically(tmp.filePath("no/such/file"), "x");
    ADD_FAILURE() << "no failure";
  } catch (const FileWriteError& e) {
    EXPECT_TRUE(e.message().contains("no/such/file")) << e.message().toStdString();
  }
}

TEST(AtomicFile, ALeftoverOfACrashIsReplacedAndALinkIsNotFollowed) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("a.txt");
  const QString temp = AtomicFileWriter::temporaryPathFor(path);
  EXPECT_EQ(QFileInfo(temp).fileName(), ".a.txt.part");
  {
    QFile leftover(temp);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    // Seventeen bytes against the five of "fresh": writing over them without truncating would
    // leave a stale tail.
    leftover.write("stale stale stale");
  }
  writeFileAtomically(path, "fresh");
  EXPECT_EQ(readFile(path), "fresh");

  const QString victim = tmp.filePath("victim");
  writeFileAtomically(victim, "keep");
  // The link sits at the temporary's path and points to the victim, so writing through it would
  // put "again" into the victim.
  ASSERT_TRUE(QFile::link(victim, temp));
  writeFileAtomically(path, "again");
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_EQ(readFile(path), "again");
}

TEST(AtomicFile, RefusingAnExistingTarget) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("snap.db");
  AtomicWriteOptions once;
  once.replaceExisting = false;
  writeFileAtomically(path, "first", once);
  EXPECT_THROW(writeFileAtomically(path, "second", once), FileWriteError);
  // A target that appears while the file is written is not replaced either.
  const QString later = tmp.filePath("later.db");
  // The target is still absent here, so the refusal below has to come from commit(), not from a
  // check at construction.
  AtomicFileWriter writer(later, once);
  writer.write("mine");
  writeFileAtomically(later, "theirs");
  EXPECT_THROW(writer.commit(), FileWriteError);
  EXPECT_EQ(readFile(later), "theirs");
  // The writer is still in scope, so the temporary must be gone before its destructor runs.
  EXPECT_EQ(filesIn(tmp.path()), (QStringList{"later.db", "snap.db"}));

  // A durable move refuses an existing target too and moves nothing.
  writeFileAtomically(tmp.filePath("from"), "f");
  EXPECT_THROW(moveFileDurably(tmp.filePath("from"), path), FileWriteError);
  EXPECT_EQ(readFile(tmp.filePath("from")), "f");
  moveFileDurably(tmp.filePath("from"), tmp.filePath("to"));
  EXPECT_EQ(readFile(tmp.filePath("to")), "f");
  EXPECT_FALSE(QFile::exists(tmp.filePath("from")));
}

QStringList gSynced;  // "file <name>" and "folder <name>", in order
void recordSync(const QString& path, bool folder) {
  gSynced.append((folder ? QStringLiteral("folder ") : QStringLiteral("file ")) +
                 QFileInfo(path).fileName());
}

TEST(AtomicFile, ANewFileWrittenStraightUnderItsName) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("g.commit");
  gSynced.clear();
  // Installed for this one call, so gSynced holds just its two syncs, the file before its folder.
  const auto previous = atomic_file_testing::setSyncObserver(&recordSync);
  EXPECT_TRUE(writeNewFileDurably(path, "journal"));
  atomic_file_testing::setSyncObserver(previous);
  EXPECT_EQ(readFile(path), "journal");
  // Synced, then its folder; no temporary file; private.
  EXPECT_EQ(gSynced, (QStringList{"file g.commit", "folder " + QFileInfo(tmp.path()).fileName()}));
  EXPECT_EQ(filesIn(tmp.path()), QStringList{"g.commit"});
  EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());

  // A taken name is left as it is: a file, a link (not followed), a folder.
  EXPECT_FALSE(writeNewFileDurably(path, "other"));
  EXPECT_EQ(readFile(path), "journal");
  const QString target = tmp.filePath("target");
  // The link dangles. A write through it would create the target, which the exists() check below
  // would catch.
  ASSERT_TRUE(QFile::link(target, tmp.filePath("link.commit")));
  EXPECT_FALSE(writeNewFileDurably(tmp.filePath("link.commit"), "x"));
  EXPECT_FALSE(QFile::exists(target));
  ASSERT_TRUE(QDir(tmp.path()).mkdir("dir.commit"));
  EXPECT_FALSE(writeNewFileDurably(tmp.filePath("dir.commit"), "x"));
  // A folder that is not there is a failure.
  EXPECT_THROW(writeNewFileDurably(tmp.filePath("missing/g.commit"), "x"), FileWriteError);
}

}  // namespace atomic_file_test
}  // namespace
}  // namespace lw
