// Applying a staged restore at start-up over a real support directory: the swap's final state,
// a failure injected at each file operation in turn followed by a rerun, a second restore, the
// kept database with its log, the settings, the discarded stagings and the background open.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/backup/restore.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/staged_restore.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

namespace staged_restore_apply_test {

using lw::Json;
using lw::RestoreFileOps;
using lw::SqlConnection;
using lw::testing::runTask;

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// A database whose last committed rows live only in its log, as a crash leaves it.
void makeDatabaseWithLog(const QString& path, const QString& tag) {
  const QString dir = QFileInfo(path).path() + "/.tmp-" + tag;
  QDir().mkpath(dir);
  {
    SqlConnection c(path);
    c.executeScript(
        "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (x TEXT);");
    c.execute("INSERT INTO t VALUES (?)", {lw::SqlValue(tag)});
    QFile::copy(path, dir + "/db");
    QFile::copy(path + "-wal", dir + "/wal");
  }
  for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + suffix);
  QFile::copy(dir + "/db", path);
  QFile::copy(dir + "/wal", path + "-wal");
  writeFile(path + "-shm", "shm");
  QDir(dir).removeRecursively();
}

// Every file under `root` (its relative path and a digest of its content), the kept nodelist
// trees of the retries left out: their names carry the time.
QStringList describe(const QString& root) {
  QStringList out;
  const QDir base(root);
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  static const QRegularExpression retryKeep("^nodelists\\.pre-restore\\.\\d+/");
  while (it.hasNext()) {
    const QString rel = base.relativeFilePath(it.next());
    if (retryKeep.match(rel).hasMatch()) continue;
    // A log's salt differs from one database made to the next: its name is what counts.
    if (rel.endsWith("-wal")) {
      out << rel;
      continue;
    }
    out << rel + " " +
               QCryptographicHash::hash(readFile(it.filePath()), QCryptographicHash::Sha1)
                   .toHex()
                   .left(8);
  }
  out.sort();
  return out;
}

// The default operations, failing the `failAt`-th call (counting from 1) and with a fixed clock;
// with `base` set, the renames and syncs are recorded with paths relative to it. The syncs reach
// the disk only with `realSync` (the many reruns of a test stay quick without).
class FailingOps : public RestoreFileOps {
 public:
  int failAt = 0;
  int calls = 0;
  qint64 now = 1700000000000LL;
  QString base;
  QStringList log;
  bool realSync = false;
  void remove(const QString& p) override {
    tick("remove " + p);
    RestoreFileOps::remove(p);
  }
  void rename(const QString& a, const QString& b) override {
    tick("rename " + a);
    record("rename " + rel(a) + " " + rel(b));
    RestoreFileOps::rename(a, b);
  }
  void sync(const QString& p) override {
    tick("sync " + p);
    record("sync " + rel(p));
    if (realSync) RestoreFileOps::sync(p);
  }
  void copyTree(const QString& a, const QString& b) override {
    tick("copy " + a);
    RestoreFileOps::copyTree(a, b);
  }
  void writeFile(const QString& p, const QByteArray& bytes) override {
    tick("write " + p);
    RestoreFileOps::writeFile(p, bytes);
  }
  qint64 nowMillis() override { return now; }

 private:
  void tick(const QString& what) {
    if (++calls == failAt) throw lw::StateError("injected failure at " + what);
  }
  QString rel(const QString& p) const { return QDir(base).relativeFilePath(p); }
  void record(const QString& line) {
    if (!base.isEmpty()) log << line;
  }
};

class RestoreTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  QString support = root.filePath("support");
  std::shared_ptr<lw::MemoryPrefsBackend> settings = std::make_shared<lw::MemoryPrefsBackend>();
  std::unique_ptr<lw::PrefsStore> prefs = std::make_unique<lw::PrefsStore>(settings);

  QString at(const QString& rel) const { return QDir(support).filePath(rel); }

  void SetUp() override { seed(); }

  // An installation with data, and a ready staging without attachments.
  void seed() {
    QDir().mkpath(support);
    makeDatabaseWithLog(at("larkwing.db"), "old");
    writeFile(at("spool/server_1/old.pkt"), "old spool");
    writeFile(at("attachments/server_1/1/a.txt"), "old attachment");
    writeFile(at("nodelists/fidonet/2023.001.nl"), "old nodelist");
    writeFile(at("backup-work/larkwing.db"), "left by an export");
    writeFile(at("restore-probe/probe.db"), "left by a probe");
    for (const char* key : {"lastread_5", "unread_groups_only_1", "show_invisible_2",
                            "launch_target", "desktop_shell_selection"})
      runTask(settings->setString(key, "x"));
    runTask(settings->setInt("textsize", 19));
    stage("new");
  }

  void stage(const QByteArray& tag) {
    writeFile(at("restore/larkwing.db"), "restored database " + tag);
    writeFile(at("restore/prefs.json"), R"({"body_font":"platformMono","sortby":"date"})");
    writeFile(at("restore/spool/server_2/in.pkt"), "spool " + tag);
    writeFile(at("restore/nodelists/fidonet/2024.001.nl"), "nodelist " + tag);
    writeFile(at("restore/manifest.json"), "{}");
  }

  bool apply(RestoreFileOps* ops = nullptr) {
    return runTask(lw::applyStagedRestore(support, *prefs, ops));
  }
};

TEST_F(RestoreTest, ARestoreSwapsEveryTreeAndKeepsTheOldDatabaseWithItsLog) {
  FailingOps ops;
  EXPECT_TRUE(apply(&ops));
  EXPECT_EQ(readFile(at("larkwing.db")), QByteArray("restored database new"));
  EXPECT_EQ(readFile(at("spool/server_2/in.pkt")), QByteArray("spool new"));
  EXPECT_FALSE(QFileInfo::exists(at("spool/server_1/old.pkt")));
  EXPECT_FALSE(QFileInfo::exists(at("attachments"))) << "the backup had no attachments";
  EXPECT_EQ(readFile(at("nodelists/fidonet/2024.001.nl")), QByteArray("nodelist new"));
  EXPECT_EQ(readFile(at("nodelists.pre-restore/fidonet/2023.001.nl")), QByteArray("old nodelist"));
  for (const char* gone : {"restore", "restore-applied", "backup-work", "restore-probe",
                           "larkwing.db-wal", "larkwing.db-shm", "spool.new", "nodelists.new"})
    EXPECT_FALSE(QFileInfo::exists(at(gone))) << gone;
  EXPECT_EQ(readFile(at("restore-keychain-owed")), QByteArray("owed"));

  // The kept database opens with the rows its log held.
  ASSERT_TRUE(QFileInfo::exists(at("larkwing.db.pre-restore-wal")));
  SqlConnection kept(at("larkwing.db.pre-restore"));
  EXPECT_EQ(kept.selectOne("SELECT x FROM t")->at(0).toText(), QStringLiteral("old"));

  // Settings: the old installation's reading positions are gone, the dump's entries came, the
  // rest stayed.
  for (const char* key : {"lastread_5", "unread_groups_only_1", "show_invisible_2", "launch_target",
                          "desktop_shell_selection"})
    EXPECT_EQ(settings->find(key), nullptr) << key;
  EXPECT_EQ(*settings->find("textsize"), Json(19));
  EXPECT_EQ(*settings->find("sortby"), Json("date"));
}

// A rename that commits finds its data and then its folder synced, and the support folder is
// synced after it: the fresh trees before they replace the live ones, the staged database and
// the staging folder before the point of no return, the restored database and its folder before
// the database swap.
TEST_F(RestoreTest, EveryCommittingRenameFollowsTheSyncOfItsDataAndFolder) {
  FailingOps ops;
  ops.base = support;
  ops.realSync = true;
  ASSERT_TRUE(apply(&ops));
  const QStringList& log = ops.log;
  const QList<std::pair<QStringList, QString>> commits{
      {{"sync spool.new/server_2/in.pkt", "sync spool.new/server_2", "sync spool.new"},
       "rename spool.new spool"},
      {{"sync nodelists.new/fidonet/2024.001.nl", "sync nodelists.new/fidonet",
        "sync nodelists.new"},
       "rename nodelists.new nodelists"},
      {{"sync restore/larkwing.db", "sync restore", "sync ."}, "rename restore restore-applied"},
      {{"sync restore-applied/larkwing.db", "sync restore-applied"},
       "rename restore-applied/larkwing.db larkwing.db"},
  };
  for (const auto& [syncs, rename] : commits) {
    SCOPED_TRACE(rename.toStdString());
    const qsizetype at = log.indexOf(rename);
    ASSERT_GE(at, 0) << log.join('\n').toStdString();
    qsizetype previous = -1;
    for (const QString& sync : syncs) {
      const qsizetype synced = log.indexOf(sync, previous + 1);
      EXPECT_TRUE(synced > previous && synced < at) << sync.toStdString();
      previous = synced;
    }
    ASSERT_LT(at + 1, log.size());
    EXPECT_EQ(log[at + 1], QStringLiteral("sync ."));
  }
}

TEST_F(RestoreTest, AFailureAtEachOperationThenARerunReachesTheSameState) {
  // The state a clean run reaches, from a copy of the same start.
  FailingOps clean;
  ASSERT_TRUE(apply(&clean));
  const QStringList expected = describe(support);
  const int operations = clean.calls;
  ASSERT_GT(operations, 10);

  for (int failAt = 1; failAt <= operations; ++failAt) {
    QDir(support).removeRecursively();
    settings = std::make_shared<lw::MemoryPrefsBackend>();
    prefs = std::make_unique<lw::PrefsStore>(settings);
    seed();
    FailingOps ops;
    ops.failAt = failAt;
    QString failure;
    try {
      apply(&ops);
    } catch (const lw::RestoreCommitError& e) {
      failure = "commit: " + e.message();
    } catch (const lw::Error& e) {
      failure = "early: " + e.message();
    }
    SCOPED_TRACE(QString("operation %1: %2").arg(failAt).arg(failure).toStdString());
    // Only the deletions that clean up after the commit are ignored; everything else fails.
    FailingOps again;
    apply(&again);
    EXPECT_EQ(describe(support), expected);
    EXPECT_EQ(readFile(at("larkwing.db")), QByteArray("restored database new"));
    EXPECT_FALSE(lw::stagedRestorePending(support));
  }
}

TEST_F(RestoreTest, ASecondRestoreKeepsTheFirstRestoresNodelistsApart) {
  FailingOps ops;
  ASSERT_TRUE(apply(&ops));
  stage("second");
  ops.now = 1700000000123LL;
  ASSERT_TRUE(apply(&ops));
  EXPECT_EQ(readFile(at("nodelists.pre-restore/fidonet/2023.001.nl")), QByteArray("old nodelist"));
  EXPECT_EQ(readFile(at("nodelists.pre-restore.1700000000123/fidonet/2024.001.nl")),
            QByteArray("nodelist new"));
  EXPECT_EQ(readFile(at("larkwing.db.pre-restore")), QByteArray("restored database new"));
  EXPECT_FALSE(QFileInfo::exists(at("larkwing.db.pre-restore-wal")))
      << "the first restore's kept log goes with its database";
}

TEST_F(RestoreTest, UnfinishedStagingsAreDiscardedAndLeftoversSwept) {
  const QStringList before = [&] {
    QFile::remove(at("restore/manifest.json"));
    writeFile(at("restore-keychain-owed"), "owed");
    QStringList d = describe(support);
    d.removeIf([](const QString& l) {
      return l.startsWith("restore/") || l.startsWith("backup-work/") ||
             l.startsWith("restore-probe/") || l.startsWith("restore-keychain-owed");
    });
    return d;
  }();
  EXPECT_FALSE(apply());
  EXPECT_EQ(describe(support), before);
  EXPECT_FALSE(QFileInfo::exists(at("restore")));
  EXPECT_FALSE(QFileInfo::exists(at("restore-keychain-owed")));

  stage("x");
  QFile::remove(at("restore/prefs.json"));
  EXPECT_FALSE(apply());
  EXPECT_FALSE(QFileInfo::exists(at("restore")));
  EXPECT_EQ(readFile(at("spool/server_1/old.pkt")), QByteArray("old spool"));

  QDir().mkpath(at("restore-applied/spool"));
  EXPECT_FALSE(apply());
  EXPECT_FALSE(QFileInfo::exists(at("restore-applied")));
}

TEST_F(RestoreTest, AnOversizedOrMalformedDumpLeavesTheInstallationAndTheStaging) {
  for (const QByteArray& dump : {QByteArray(8 * 1024 * 1024 + 1, ' '), QByteArray("[1]")}) {
    writeFile(at("restore/prefs.json"), dump);
    EXPECT_THROW(apply(), lw::Error);
    EXPECT_TRUE(lw::uncommittedRestorePending(support));
    EXPECT_EQ(readFile(at("spool/server_1/old.pkt")), QByteArray("old spool"));
    EXPECT_TRUE(QFileInfo::exists(at("larkwing.db-wal")));
  }
  try {
    writeFile(at("restore/prefs.json"), QByteArray(8 * 1024 * 1024 + 1, ' '));
    apply();
  } catch (const lw::FormatError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("staged prefs dump is implausibly large"));
  }
}

TEST_F(RestoreTest, TheBackgroundOpenAppliesNothing) {
  const QStringList before = describe(support);
  lw::BackendPlatform platform;
  platform.supportDir = support;
  platform.tempDir = root.filePath("tmp");
  platform.stderrLine = [](const QString&) {};
  auto shared = std::make_shared<lw::PrefsStore>(settings);
  EXPECT_THROW(runTask(lw::openAppBackend(shared, true, platform)), lw::StagedRestorePendingError);
  EXPECT_EQ(describe(support), before);

  QDir(support).removeRecursively();
  seed();
  apply();
  // A crash between the point of no return and the database swap: still pending.
  QDir().mkpath(at("restore-applied"));
  writeFile(at("restore-applied/larkwing.db"), "resumed");
  EXPECT_TRUE(lw::stagedRestorePending(support));
  EXPECT_THROW(runTask(lw::openAppBackend(shared, true, platform)), lw::StagedRestorePendingError);
  EXPECT_TRUE(apply());
  EXPECT_EQ(readFile(at("larkwing.db")), QByteArray("resumed"));
  EXPECT_EQ(readFile(at("larkwing.db.pre-restore")), QByteArray("restored database new"));
}

TEST(SweepBackupTemp, DeletesOnlyTheBackupArchivesDirectlyInTheFolder) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  const QList<std::pair<const char*, bool>> cases{
      {"larkwing-backup-0.1.20+102-20250105.zip", true},
      {"larkwing-backup-9.9.9+1-19991231.zip", true},
      {"larkwing-backup-.zip", true},
      {"larkwing-import.zip", false},
      {"LARKWING-BACKUP-1.ZIP", false},
      {"larkwing-backup-1.zip.part", false},
      {"my-larkwing-backup-1.zip", false},
      {"sub/larkwing-backup-1.zip", false},
  };
  for (const auto& [name, _] : cases) writeFile(dir.filePath(name), "x");
  QDir().mkpath(dir.filePath("larkwing-backup-dir.zip"));
  lw::sweepBackupTemp(temp.path());
  for (const auto& [name, deleted] : cases)
    EXPECT_EQ(QFileInfo::exists(dir.filePath(name)), !deleted) << name;
  EXPECT_TRUE(QFileInfo(dir.filePath("larkwing-backup-dir.zip")).isDir());
  lw::sweepBackupTemp(dir.filePath("missing"));  // a folder that is not there: nothing happens
}

}  // namespace staged_restore_apply_test
