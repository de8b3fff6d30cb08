// Adoption of an older data directory, as a table of directory contents and outcomes: what
// counts as configured data (the default FidoNet nodelist row does not), what is moved, what is
// kept, and that a database that cannot be read is never deleted.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "backend/startup/legacy_adoption.h"
#include "core/runtime/async.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_server_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"

namespace legacy_adoption_test {

using lw::LegacyAdoption;
using lw::testing::runTask;

// Creates missing parent directories first, since opening a file does not. Opening for writing
// truncates, so an existing file is replaced, and without bytes the result is an empty file. The
// file is closed on return, before a test moves its directory.
void touch(const QString& path, const QByteArray& bytes = {}) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
}

// A database as a new install creates it: the schema and the default FidoNet network.
void freshDatabase(const QString& path,
                   const std::function<void(lw::SqlConnection&)>& change = {}) {
  // SQLite creates a missing database file but not a missing directory.
  QDir().mkpath(QFileInfo(path).absolutePath());
  lw::LarkwingDatabase db(path);
  // The task runs even when there is no change to make, so the connection is used once before it
  // is closed. The function is captured by value, so the task does not depend on the caller's
  // reference.
  runTask(db.worker().run([change](lw::SqlConnection& c) {
    if (change) change(c);
  }));
  // Waits for the connection to close, so the adoption under test meets a database that nobody in
  // this process still holds open.
  runTask(db.worker().close());
}

// The entries of a directory, without SQLite's log files (they come and go with connections).
QStringList entries(const QString& dir) {
  QStringList out;
  for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
    if (!name.endsWith(QStringLiteral("-wal")) && !name.endsWith(QStringLiteral("-shm")))
      out << name;
  return out;
}

// One row of the table. Neither directory exists when arrange is called; it creates just what the
// row is about, so a directory it leaves alone stays absent. The name labels failures, and the
// loop also compares it to exempt one row from the lock file check.
struct Case {
  const char* name;
  std::function<void(const QString& current, const QString& legacy)> arrange;
  LegacyAdoption expected;
  // The first line written to standard error begins with this ("" for none).
  QString firstLine;
};

// The outcomes are adopted (the older directory takes the place of the current one), kept (both
// stay as they are) and none (there is nothing to adopt).
TEST(LegacyAdoption, DecidesByWhatTheTwoDirectoriesHold) {
  const QList<Case> cases{
      {"current absent, older holds a database",
       [](const QString&, const QString& legacy) { freshDatabase(legacy + "/larkwing.db"); },
       LegacyAdoption::adopted, QStringLiteral("larkwing: adopted legacy data directory ")},
      {"current holds only a settings file and a fresh database",
       [](const QString& current, const QString& legacy) {
         // These five bytes are no SQLite database, yet the row expects adoption: for the older
         // directory the presence of the file decides, not what it contains.
         touch(legacy + "/larkwing.db", "older");
         touch(current + "/settings.json", "{}");
         freshDatabase(current + "/larkwing.db");
       },
       LegacyAdoption::adopted, QStringLiteral("larkwing: adopted legacy data directory ")},
      {"current holds other phantom entries",
       [](const QString& current, const QString& legacy) {
         // None of the entries below in the current directory counts as configured data, whether
         // file or directory, so together they still do not prevent adoption.
         touch(legacy + "/larkwing.db", "older");
         QDir().mkpath(current + "/spool");
         QDir().mkpath(current + "/nodelists.pre-restore.2");
         touch(current + "/sync_status.db");
         touch(current + "/instance.lock");
       },
       LegacyAdoption::adopted, QStringLiteral("larkwing: adopted")},
      {"current holds an attachments directory",
       [](const QString& current, const QString& legacy) {
         touch(legacy + "/larkwing.db", "older");
         // The directory is empty, yet its presence alone is enough to keep the current data.
         QDir().mkpath(current + "/attachments");
       },
       LegacyAdoption::kept, QStringLiteral("larkwing: legacy data directory ")},
      {"current database has a server",
       [](const QString& current, const QString& legacy) {
         touch(legacy + "/larkwing.db", "older");
         QDir().mkpath(current);
         lw::LarkwingDatabase db(current + "/larkwing.db");
         // No secret store is passed; the row gives the server just a name. That one server makes
         // the database configured.
         lw::DriftServerRepository servers(db, nullptr);
         lw::ServerConfig::Fields f;
         f.name = QStringLiteral("uplink");
         runTask(servers.upsert(lw::ServerConfig(std::move(f))));
         runTask(db.worker().close());
       },
       LegacyAdoption::kept, QStringLiteral("larkwing: legacy data directory ")},
      {"current FidoNet network has another charset",
       [](const QString& current, const QString& legacy) {
         touch(legacy + "/larkwing.db", "older");
         freshDatabase(current + "/larkwing.db", [](lw::SqlConnection& c) {
           // The network is still the one a new install creates, but with a changed charset. The
           // default row is therefore recognised by its content and not merely by there being a
           // single network, and a user's edit to it counts as data.
           c.executeScript(QStringLiteral("UPDATE nodelist_networks SET charset = 'CP866'"));
         });
       },
       LegacyAdoption::kept, QStringLiteral("larkwing: legacy data directory ")},
      {"current database cannot be read",
       [](const QString& current, const QString& legacy) {
         touch(legacy + "/larkwing.db", "older");
         // Bytes that lack SQLite's file header, so reading them as a database fails. Failure to
         // read must lead to kept and to its own message: treating it as empty would replace data
         // that may still be of value.
         touch(current + "/larkwing.db", QByteArray(8192, 'x'));
       },
       LegacyAdoption::kept, QStringLiteral("larkwing: could not inspect ")},
      {"older has only a half-applied restore",
       [](const QString&, const QString& legacy) {
         // The database exists only inside restore-applied, not at the top of the older directory.
         // That still counts as data to move, which is why the check after adoption accepts either
         // place.
         touch(legacy + "/restore-applied/larkwing.db", "older");
       },
       LegacyAdoption::adopted, QStringLiteral("larkwing: adopted")},
      {"older holds no database",
       [](const QString&, const QString& legacy) { touch(legacy + "/notes.txt"); },
       LegacyAdoption::none, QStringLiteral("larkwing: legacy data directory ")},
      {"older absent", [](const QString&, const QString&) {}, LegacyAdoption::none, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const QString current = root.filePath(QStringLiteral("Larkwing Zireze"));
    const QString legacy = root.filePath(QStringLiteral("larkwing_zireze"));
    c.arrange(current, legacy);
    // Taken after arrange has closed its databases. Inspecting the current database may leave
    // SQLite's log files behind, so the later comparison goes through entries(), which leaves them
    // out. A directory that does not exist gives an empty list both times.
    const QStringList currentBefore =
        QDir(current).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList lines;
    const LegacyAdoption outcome =
        lw::adoptLegacySupportDir(current, legacy, [&](const QString& l) { lines << l; });
    EXPECT_EQ(outcome, c.expected);
    if (c.firstLine.isEmpty()) {
      EXPECT_TRUE(lines.isEmpty());
    } else {
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_TRUE(lines[0].startsWith(c.firstLine)) << lines[0].toStdString();
    }
    if (outcome == LegacyAdoption::adopted) {
      // The older directory must be gone: it is moved, not copied, so a later start does not find
      // it again.
      EXPECT_FALSE(QFileInfo::exists(legacy));
      EXPECT_TRUE(QFileInfo::exists(current + "/larkwing.db") ||
                  QFileInfo::exists(current + "/restore-applied/larkwing.db"));
      // One row puts a settings file into the current directory before adoption. It must not
      // survive, because the older directory replaces the current one as a whole.
      EXPECT_FALSE(QFileInfo::exists(current + "/settings.json")) << "nothing is merged";
    } else {
      EXPECT_EQ(entries(current), currentBefore) << "the current directory is untouched";
    }
    if (outcome == LegacyAdoption::kept) {
      // Keeping the current data must not cost the user the older data either.
      EXPECT_TRUE(QFileInfo::exists(legacy + "/larkwing.db"));
    }
    // The lock file lies beside the two directories, so moving either of them does not move the
    // lock. The row without an older directory is exempt from this check.
    if (QString(c.name) != QStringLiteral("older absent")) {
      EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("larkwing-adopt.lock"))))
          << "the lock file stays in the parent";
    }
  }
}

TEST(LegacyAdoption, OnlyTheWindowsDirectoryNameAdoptsAndOnlyOncePerProcess) {
  QTemporaryDir root;
  touch(root.filePath(QStringLiteral("larkwing_zireze/larkwing.db")), "older");
  QStringList lines;
  auto err = [&](const QString& l) { lines << l; };
  // Adoption runs once per process and that state is shared by the whole test binary, so it is
  // cleared before the first call and again at the end for the tests that follow.
  lw::resetLegacyAdoptionForTesting();
  // The name "Larkwing" is not the one that adopts, so the older directory beside it must stay
  // where it is.
  EXPECT_EQ(lw::adoptLegacyWindowsSupportDir(root.filePath(QStringLiteral("Larkwing")), err),
            LegacyAdoption::none);
  EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("larkwing_zireze/larkwing.db"))));
  // Cleared again so that the next call is judged by its directory name, whether or not the
  // refused call used up the one attempt.
  lw::resetLegacyAdoptionForTesting();
  const QString current = root.filePath(QStringLiteral("Larkwing Zireze"));
  EXPECT_EQ(lw::adoptLegacyWindowsSupportDir(current, err), LegacyAdoption::adopted);
  // Puts an older database back, so that the none below comes from the once-per-process rule and
  // not from there being nothing to adopt.
  touch(root.filePath(QStringLiteral("larkwing_zireze/larkwing.db")), "again");
  EXPECT_EQ(lw::adoptLegacyWindowsSupportDir(current, err), LegacyAdoption::none)
      << "a second call in the process does nothing";
  // The single line belongs to the adoption; the call refused for its name and the repeated call
  // both stay silent.
  EXPECT_EQ(lines.size(), 1);
  lw::resetLegacyAdoptionForTesting();
}

}  // namespace legacy_adoption_test
