// The status database: leases and their edges, the key-value rows, the log with its trim, two
// connections contending for one lease, and a damaged file set aside before the program uses it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "db/sql_connection.h"
#include "sync/sync_status_db.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// Members are built in the order written and db takes both the directory and the clock, so dir and
// vt must stay above it. In the reverse order at the end, db goes before its directory is removed.
// The two helpers open connections of their own, so they see the file as committed, apart from
// anything db holds in memory.
struct StatusDbRig {
  QTemporaryDir dir;
  testing::VirtualTime vt;
  SyncStatusDb db = SyncStatusDb::inDir(dir.path(), vt);
  const QString key = QStringLiteral("server_1");

  // Empty means that the table has no row for the key. The expiry is returned unchecked, so a
  // lease that has run out but was not deleted still shows up here.
  std::optional<std::pair<QString, qint64>> leaseRow() {
    SqlConnection raw(db.path());
    const auto row =
        raw.selectOne(QStringLiteral("SELECT owner, expires_at FROM lease WHERE key = ?"), {key});
    if (!row) return std::nullopt;
    return std::make_pair(row->at(0).toText(), row->at(1).toInteger());
  }
  void raw(const QString& sql) {
    SqlConnection c(db.path());
    c.executeScript(sql);
  }
};

TEST(SyncStatusDbLeases, TakeHoldRenewAndTakeOverAtTheExactExpiry) {
  StatusDbRig rig;
  const qint64 t0 = rig.vt.nowMillis();
  // The owner app-1 reads as an opened time of 1 with no process id, so the take-over of engines
  // that are gone does not apply. In this test the lease can change hands by its expiry alone.
  EXPECT_TRUE(rig.db.acquireLease(rig.key, "app-1").taken());
  // The term is 900'000 ms, or 15 minutes, counted from the moment of the acquisition.
  EXPECT_EQ(rig.leaseRow(), std::make_pair(QStringLiteral("app-1"), t0 + 900'000));
  EXPECT_TRUE(rig.db.anyActiveLease());

  rig.vt.advance(60s);
  const LeaseAcquire held = rig.db.acquireLease(rig.key, "bg-2");
  EXPECT_FALSE(held.taken());
  EXPECT_EQ(held.owner, QStringLiteral("app-1"));
  // The refused attempt came 60 s later and still reports the first expiry, so asking for a held
  // lease does not lengthen it.
  EXPECT_EQ(held.expiresAt->toMSecsSinceEpoch(), t0 + 900'000);
  EXPECT_EQ(held.expiresAt->timeSpec(), Qt::LocalTime);
  EXPECT_FALSE(rig.db.tryAcquireLease(rig.key, "bg-2"));

  // The same owner again: taken, and the expiry moves forward.
  EXPECT_TRUE(rig.db.acquireLease(rig.key, "app-1").taken());
  // The new term runs from the renewal: t0 + 60'000 + 900'000 = t0 + 960'000, a minute past the
  // first expiry.
  const qint64 renewedUntil = rig.vt.nowMillis() + 900'000;
  EXPECT_EQ(rig.leaseRow()->second, renewedUntil);

  // An expiry equal to now counts as expired.
  rig.vt.advance(std::chrono::milliseconds(renewedUntil - rig.vt.nowMillis()));
  EXPECT_FALSE(rig.db.anyActiveLease());
  // The same owner was refused 15 minutes earlier. Nothing was released in between, only the clock
  // moved.
  EXPECT_TRUE(rig.db.acquireLease(rig.key, "bg-2").taken());
  EXPECT_EQ(rig.leaseRow()->first, QStringLiteral("bg-2"));
}

TEST(SyncStatusDbLeases, OnlyTheOwnerReleasesOrRenews) {
  StatusDbRig rig;
  ASSERT_TRUE(rig.db.tryAcquireLease(rig.key, "app-1"));
  // Release and renewal both compare the owner. With a foreign owner the release passes silently
  // and leaves the row, while the renewal answers false.
  rig.db.releaseLease(rig.key, "uuepost-9");
  EXPECT_EQ(rig.leaseRow()->first, QStringLiteral("app-1"));
  EXPECT_FALSE(rig.db.renewLease(rig.key, "uuepost-9"));

  rig.vt.advance(300s);
  EXPECT_TRUE(rig.db.renewLease(rig.key, "app-1"));
  // A renewal replaces the expiry and does not add to it: 300 s in, the row holds start +
  // 1'200'000 ms, not start + 1'800'000.
  EXPECT_EQ(rig.leaseRow()->second, rig.vt.nowMillis() + 900'000);

  rig.db.releaseLease(rig.key, "app-1");
  EXPECT_FALSE(rig.leaseRow());
  rig.db.releaseLease(rig.key, "app-1");  // twice is harmless
  // A released lease is not brought back by a late renewal.
  EXPECT_FALSE(rig.db.renewLease(rig.key, "app-1"));
  // The refused renewal must not have inserted a row, or a lease given up at close would block
  // others for another term.
  EXPECT_FALSE(rig.leaseRow());
}

TEST(SyncStatusDbLeases, StartUpReleasesOnlyTheLeasesOfEarlierProgramProcesses) {
  StatusDbRig rig;
  // One owner for each way of matching: an earlier app- process, the caller itself, a background
  // worker, a user operation, and a text that shares only "app" with the prefix because an
  // underscore follows.
  const char* owners[] = {"app-100", "app-200", "bg-300", "purge-now-4", "app_x-5"};
  for (int i = 0; i < 5; ++i) {
    // One key holds one lease, so each owner gets its own. The keys server_0 to server_4 also make
    // the later ORDER BY key return the owners in the order of the array.
    ASSERT_TRUE(rig.db.tryAcquireLease(QStringLiteral("server_%1").arg(i), owners[i]));
  }
  // The result is the number of leases released. Only app-100 has the app- prefix without being
  // the caller's own owner text, hence 1.
  EXPECT_EQ(rig.db.releaseLeasesOfEarlierProcesses("app-200"), 1);
  SqlConnection raw(rig.db.path());
  QStringList left;
  for (const auto& row : raw.select(QStringLiteral("SELECT owner FROM lease ORDER BY key")))
    left.append(row.at(0).toText());
  EXPECT_EQ(left, (QStringList{"app-200", "bg-300", "purge-now-4", "app_x-5"}));
}

// The lease of an engine that is gone is taken over at once rather than blamed on "another
// Larkwing process" for its whole term: one of this process whose backend closed, one of a
// process that ended, one whose process id now belongs to a process started later. A running
// engine's lease, and one whose owner says nothing of its process, stay held.
TEST(SyncStatusDbLeases, TheLeaseOfAnEngineThatIsGoneIsTakenOver) {
  // The owner texts carry microseconds since 1970. The wall clock is used here, not the rig's
  // virtual one, because the process ids below belong to real processes: the parent started before
  // this value but long after 1'000'000, which is one second into 1970.
  const qint64 nowMicros = QDateTime::currentMSecsSinceEpoch() * 1000;
  const pid_t ended = ::fork();
  // _exit skips the destructors and exit handlers that the child inherited, so it cannot clean up
  // anything the test still uses.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  // An ended child keeps its process id until it is waited for. Without this step the id would
  // still look like that of an existing process.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const QString self = QString::number(::getpid());
  const QString parent = QString::number(::getppid());
  // Both owners carry this process's id, so the id alone cannot tell them apart. Their opened
  // times, 5 s and 4 s ago, make the texts differ, and only the second is noted as in use.
  const QString closed = SyncStatusDb::engineOwner("app-", nowMicros - 5'000'000);
  const QString open = SyncStatusDb::engineOwner("app-", nowMicros - 4'000'000);
  // The note is made through a static call and belongs to no single database object, so it holds
  // for the rigs built in the loop and is withdrawn at the end of the test.
  SyncStatusDb::noteOwnerInUse(open, true);
  struct Case {
    const char* name;
    QString holder;
    bool takenOver;
  };
  const Case cases[] = {
      {"this process, backend closed", closed, true},
      {"this process, backend open", open, false},
      {"a process that ended", QStringLiteral("app-%1-%2").arg(nowMicros).arg(ended), true},
      {"a background worker that ended", QStringLiteral("bg-%1-%2").arg(nowMicros).arg(ended),
       true},
      {"a running process", "app-" + QString::number(nowMicros) + '-' + parent, false},
      {"its id reused since", "app-1000000-" + parent, true},
      {"no process id", QStringLiteral("app-%1").arg(nowMicros), false},
      {"an opened time too long to read", "app-99999999999999999999999-" + parent, false},
      {"a user operation", "uuepost-" + self, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig for each case gives an empty table, so the lease left by one case cannot decide the
    // next.
    StatusDbRig rig;
    ASSERT_TRUE(rig.db.tryAcquireLease(rig.key, c.holder));
    // The virtual clock has not moved since the first acquisition, so the lease is far from its
    // expiry. A take-over here can come only from what the holder's text says about its process.
    const LeaseAcquire acquire = rig.db.acquireLease(rig.key, "app-1-1");
    EXPECT_EQ(acquire.taken(), c.takenOver);
    EXPECT_EQ(rig.leaseRow()->first, c.takenOver ? QStringLiteral("app-1-1") : c.holder);
  }
  SyncStatusDb::noteOwnerInUse(open, false);
}

// One reading of the owner text serves the take-over above and the words naming a holder.
TEST(SyncStatusDbLeases, EngineOwnersParseInBothFormsAndNothingElseDoes) {
  struct Case {
    const char* owner;
    // Empty means that the text does not name an engine. A missing process id is not a failure:
    // the parts are there and only their last field is empty.
    std::optional<EngineOwnerParts> parts;
  };
  // The accepted form is app- or bg-, plain ASCII digits, and optionally a hyphen with more
  // digits. The refused texts include ones that a lenient number parser could let through, with a
  // sign, a blank or a line break. The numbers of 23 digits do not fit a qint64, which ends at 19
  // digits, and make the whole text unreadable rather than being cut short.
  const Case cases[] = {
      {"app-1767225600000000-4242", EngineOwnerParts{"app-", 1767225600000000LL, 4242}},
      {"bg-1767225600000000-7", EngineOwnerParts{"bg-", 1767225600000000LL, 7}},
      {"app-1767225600000000", EngineOwnerParts{"app-", 1767225600000000LL, std::nullopt}},
      {"bg-12", EngineOwnerParts{"bg-", 12, std::nullopt}},
      {"app-0-0", EngineOwnerParts{"app-", 0, 0}},
      {"app-", std::nullopt},
      {"app-soon", std::nullopt},
      {"app-12-", std::nullopt},
      {"app-12-x", std::nullopt},
      {"app-12-3-4", std::nullopt},
      {"app--12-3", std::nullopt},
      {"app-+12-3", std::nullopt},
      {"app- 12-3", std::nullopt},
      {"app-12-3 ", std::nullopt},
      {"app-12-3\n", std::nullopt},
      {"app-\xd9\xa1\xd9\xa2-3", std::nullopt},  // Arabic-Indic digits
      {"App-12-3", std::nullopt},
      {"app_12-3", std::nullopt},
      {"xapp-12-3", std::nullopt},
      {"uuepost-12-3", std::nullopt},
      {"app-99999999999999999999999-3", std::nullopt},
      {"app-12-99999999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    // The Arabic-Indic case is written as UTF-8 bytes, four of them for two digits. Read as
    // Latin-1 it would become four other characters and no longer test digits.
    EXPECT_EQ(SyncStatusDb::parseEngineOwner(QString::fromUtf8(c.owner)), c.parts);
  }
  // The round trip ties the writer to the reader: engineOwner adds the id of the running process,
  // and parsing returns the same prefix, time and id.
  const QString made = SyncStatusDb::engineOwner("bg-", 1767225600000001LL);
  EXPECT_EQ(SyncStatusDb::parseEngineOwner(made),
            (EngineOwnerParts{"bg-", 1767225600000001LL, qint64(::getpid())}));
}

TEST(SyncStatusDbLeases, AFailedAcquisitionRollsBackInsteadOfCommitting) {
  StatusDbRig rig;
  ASSERT_TRUE(rig.db.tryAcquireLease(QStringLiteral("server_0"), "app-1"));  // creates the tables
  // A write inside the transaction and then a failure that leaves it behind (FAIL keeps what the
  // statement did so far): committing would keep it.
  rig.raw(QStringLiteral(
      "CREATE TRIGGER refuse BEFORE INSERT ON lease WHEN NEW.key = 'server_1' BEGIN "
      "INSERT INTO kv(key, value) VALUES('half-written', 'x'); SELECT RAISE(FAIL, 'refused'); END;"));
  // The insert fires the trigger, which writes the kv row and then fails. The error has to reach
  // the caller, and the transaction has to be rolled back on the way out.
  EXPECT_THROW(rig.db.acquireLease(rig.key, "app-1"), SqliteError);
  EXPECT_FALSE(rig.leaseRow());
  SqlConnection raw(rig.db.path());
  // This row is what tells a rollback from a commit. With RAISE(ABORT) SQLite would undo the
  // statement by itself, and the row would be gone even if the transaction were committed.
  EXPECT_FALSE(raw.selectOne(QStringLiteral("SELECT 1 FROM kv WHERE key = 'half-written'")));
  EXPECT_FALSE(raw.inTransaction());
}

TEST(SyncStatusDbKv, HeartbeatAndLastRun) {
  StatusDbRig rig;
  EXPECT_FALSE(rig.db.readHeartbeat());
  // Writing no heartbeat stores the text 0 instead of deleting the row, and reading turns 0 back
  // into no heartbeat. The raw query below confirms that the row exists.
  rig.db.writeHeartbeat(std::nullopt);
  EXPECT_FALSE(rig.db.readHeartbeat());
  SqlConnection raw(rig.db.path());
  EXPECT_EQ(raw.selectOne(QStringLiteral("SELECT value FROM kv WHERE key = "
                                         "'foreground_heartbeat_ms'"))
                ->at(0)
                .toText(),
            QStringLiteral("0"));
  rig.db.writeHeartbeat(rig.vt.now());
  EXPECT_EQ(rig.db.readHeartbeat(), rig.vt.now());
  EXPECT_EQ(rig.db.readHeartbeat()->timeSpec(), Qt::LocalTime);
  // A value that is not a number reads as no heartbeat and does not throw.
  rig.raw(QStringLiteral("UPDATE kv SET value = 'soon' WHERE key = 'foreground_heartbeat_ms'"));
  EXPECT_FALSE(rig.db.readHeartbeat());

  EXPECT_FALSE(rig.db.readLastRun());
  rig.db.writeLastRun(QStringLiteral("{\"ok\":true}"));
  EXPECT_EQ(rig.db.readLastRun(), QStringLiteral("{\"ok\":true}"));
}

SyncLogRow logRow(qint64 ms, int n) {
  return SyncLogRow{QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime),
                    n % 3 == 0 ? std::nullopt : std::optional<qint64>(n % 3),
                    n % 2 ? QStringLiteral("info") : QStringLiteral("warning"),
                    QStringLiteral("line ") + QString::number(n)};
}

TEST(SyncStatusDbLog, TenRowsIntoThreeThousandKeepTheNewestThreeThousandOldestFirst) {
  StatusDbRig rig;
  QList<SyncLogRow> first;
  // Each row's time is the base plus its number, so time order and insertion order agree.
  for (int n = 0; n < 3000; ++n) first.append(logRow(1'700'000'000'000LL + n, n));
  rig.db.appendLog(first);
  QList<SyncLogRow> more;
  for (int n = 3000; n < 3010; ++n) more.append(logRow(1'700'000'000'000LL + n, n));
  rig.db.appendLog(more);
  rig.db.appendLog({});  // nothing happens

  const QList<SyncLogRow> log = rig.db.readLog();
  ASSERT_EQ(log.size(), 3000);
  // Of the 3010 rows the ten oldest, 0 to 9, are trimmed, which makes row 10 the first and row
  // 3009 the last.
  EXPECT_EQ(log.first(), logRow(1'700'000'000'010LL, 10));
  EXPECT_EQ(log.last(), logRow(1'700'000'000'000LL + 3009, 3009));
  // Index 1 is row 11, and 11 % 3 = 2. Index 2 is row 12, which has no server, so an absent id
  // must come back absent and not as 0.
  EXPECT_EQ(log[1].serverId, std::optional<qint64>(2));
  EXPECT_EQ(log[2].serverId, std::nullopt);

  rig.db.clearLog();
  EXPECT_TRUE(rig.db.readLog().isEmpty());
}

TEST(SyncStatusDbLog, AFailedBatchAddsAndTrimsNothing) {
  StatusDbRig rig;
  rig.db.appendLog({logRow(1, 1)});
  rig.raw(
      QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON log WHEN NEW.text = 'line 3' "
                     "BEGIN SELECT RAISE(FAIL, 'refused'); END;"));
  EXPECT_THROW(rig.db.appendLog({logRow(2, 2), logRow(3, 3), logRow(4, 4)}), SqliteError);
  EXPECT_EQ(rig.db.readLog(), QList<SyncLogRow>{logRow(1, 1)});
}

TEST(SyncStatusDbLeases, TwoConnectionsContendingNeverBothHoldTheLease) {
  StatusDbRig rig;
  rig.db.clearLog();  // creates the file and tables before the threads start
  std::atomic<int> violations{0};
  std::atomic<int> taken{0};
  // Each thread opens its own connection to the same file, so the two meet only through the
  // database's locking. The shared virtual clock is not advanced, so no lease can expire while its
  // holder is checking it.
  auto contend = [&](QString owner) {
    SyncStatusDb db(rig.db.path(), rig.vt);
    for (int i = 0; i < 25; ++i) {
      // A refusal uses up one of the 25 rounds; the thread does not wait for the lease.
      if (!db.tryAcquireLease(rig.key, owner)) continue;
      ++taken;
      SqlConnection raw(db.path());
      // The other thread may be writing at this moment, so the check waits up to 5 s for the lock.
      raw.executeScript(QStringLiteral("PRAGMA busy_timeout = 5000;"));
      const auto row =
          raw.selectOne(QStringLiteral("SELECT owner FROM lease WHERE key = ?"), {rig.key});
      // While this thread holds the lease the row must exist and name it. A missing row or another
      // owner means that both got in.
      if (!row || row->at(0).toText() != owner) ++violations;
      db.releaseLease(rig.key, owner);
    }
  };
  std::thread a(contend, QStringLiteral("app-1"));
  std::thread b(contend, QStringLiteral("bg-2"));
  a.join();
  b.join();
  EXPECT_EQ(violations.load(), 0);
  // Without this the test would also pass if every attempt were refused.
  EXPECT_GT(taken.load(), 0);
  EXPECT_FALSE(rig.leaseRow());
}

// What a damaged status database can look like on disk.
struct DamagedFile {
  const char* name;
  std::function<void(const QString& path)> write;
  const char* problem;  // the start of what the set-aside names as wrong
};

// An ASSERT in a helper returns from the helper only, not from the calling test. Opening for
// writing creates or truncates the file, and f closes it on return, so the bytes are on disk
// before the database looks.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

void runSql(const QString& path, const QString& sql) {
  SqlConnection c(path);
  c.executeScript(sql);
}

TEST(SyncStatusDbDamage, ADamagedFileIsSetAsideUnderAFreeNameAndANewOneWorks) {
  const DamagedFile cases[] = {
      {"garbage bytes", [](const QString& p) { writeBytes(p, QByteArray(4096, '\x5a')); },
       "file is not a database"},
      {"zero-length file", [](const QString& p) { writeBytes(p, QByteArray()); },
       "the file is empty"},
      {"another database",
       [](const QString& p) { runSql(p, QStringLiteral("CREATE TABLE messages(id INTEGER)")); },
       "it holds the table messages of another database"},
      {"a table of ours with other columns",
       [](const QString& p) {
         runSql(p, QStringLiteral("CREATE TABLE lease(key TEXT, holder TEXT)"));
       },
       "its table lease has other columns"},
      {"damaged pages",
       [](const QString& p) {
         // The table is one of ours with the right columns, so the checks of names and columns
         // find nothing and the damage lies in the page contents.
         runSql(p, QStringLiteral("CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                  "INSERT INTO kv VALUES('a', 'b')"));
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         // With SQLite's usual 4096-byte pages this overwrites all but the first 96 bytes of the
         // last page. The first page, with the file header and the schema, stays readable.
         ASSERT_TRUE(f.seek(f.size() - 4000));
         f.write(QByteArray(4000, '\xff'));
       },
       ""},
  };
  for (const DamagedFile& c : cases) {
    SCOPED_TRACE(c.name);
    StatusDbRig rig;
    const QString path = rig.db.path();
    // The damaged file has to be in place before the first call that opens the database, as at
    // program start.
    c.write(path);
    // An earlier damaged copy holds the first name.
    writeBytes(path + ".damaged", "earlier");

    const std::optional<SyncStatusDbSetAside> aside = rig.db.setAsideWhenDamaged();
    ASSERT_TRUE(aside);
    EXPECT_TRUE(aside->problem.startsWith(QString::fromUtf8(c.problem)))
        << aside->problem.toStdString();
    // The plain name is taken, so the copy gets the next free one, with -2. The earlier copy must
    // keep its contents, since it may be all that is left of older data.
    EXPECT_EQ(aside->keptAs, path + ".damaged-2");
    EXPECT_TRUE(QFile::exists(aside->keptAs));
    QFile earlier(path + ".damaged");
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "earlier");

    EXPECT_TRUE(rig.db.tryAcquireLease(rig.key, "app-1")) << "a new database took its place";
    EXPECT_FALSE(rig.db.setAsideWhenDamaged()) << "the new one is sound";
  }
}

TEST(SyncStatusDbDamage, AMissingOrSoundFileStaysAsItIs) {
  StatusDbRig rig;
  // With no file there is nothing to set aside, and the check must not create a file by opening
  // it.
  EXPECT_FALSE(rig.db.setAsideWhenDamaged());
  EXPECT_FALSE(QFile::exists(rig.db.path())) << "nothing created";
  ASSERT_TRUE(rig.db.tryAcquireLease(rig.key, "app-1"));
  rig.db.writeLastRun(QStringLiteral("{}"));
  rig.db.appendLog({logRow(1, 1)});
  // By now the lease, key-value and log tables each hold a row, so the check passes over a file in
  // real use and must leave its rows alone.
  EXPECT_FALSE(rig.db.setAsideWhenDamaged());
  EXPECT_EQ(rig.leaseRow()->first, QStringLiteral("app-1"));
  EXPECT_EQ(rig.db.readLog().size(), 1);
  // The listing covers every file in the directory, so a stray damaged copy or a leftover journal
  // would fail here as well.
  EXPECT_EQ(QDir(rig.dir.path()).entryList(QDir::Files), QStringList{"sync_status.db"});
}

}  // namespace
}  // namespace lw
