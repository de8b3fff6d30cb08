// The pieces start-up opens the backend with: the listed keys of the secret store (what is ours
// to remove), the servers whose passwords are out of reach, the free-space probe, the
// single-instance lock within one process, and how private the data directory is made.
#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/app_backend.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/indexed_secret_store.h"
#include "backend/startup/instance_lock.h"
#include "backend/startup/startup.h"
#include "backend/startup/support_directory.h"
#include "core/runtime/errors.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace startup_support_test {

using lw::IndexedSecretStore;
using lw::ServerConfig;
using lw::testing::runTask;

// Refuses to remove one key.
class StubbornSecretStore final : public lw::testing::FakeSecretStore {
 public:
  // While this names a key, removing that key fails. Clearing it lets the same store be tried
  // again, as after a locked key store is opened.
  QString refused;
  // The refusal comes before the base class is reached, so the value stays in `values`. It is
  // thrown inside a coroutine, so it reaches the caller through the awaited task and not from the
  // call itself.
  QCoro::Task<> remove(QString key) override {
    if (key == refused) throw lw::StateError(QStringLiteral("locked: ") + key);
    auto removing = FakeSecretStore::remove(key);
    co_await removing;
  }
};

TEST(IndexedSecretStore, ListsEveryKeyBeforeItsValueAndRemovesOnlyListedOnes) {
  lw::MemoryPrefsBackend settings;
  auto platform = std::make_shared<StubbornSecretStore>();
  platform->values.insert(QStringLiteral("another.program"), QStringLiteral("theirs"));
  QStringList listedAtWrite;
  // Samples the index at the moment of each platform write. A key that is not listed yet is
  // recorded as an empty string, which makes the comparison below fail. Listing first matters
  // because a value stored without its listing could not be found by clearOwnKeys().
  platform->beforeWrite = [&](const QString& key, int) {
    listedAtWrite << (IndexedSecretStore::listedKeys(settings).contains(key) ? key : QString());
  };
  IndexedSecretStore store(platform, settings);
  // server.1.pkt is written twice on purpose: four platform writes are expected, but only three
  // listed keys, with the repeated key keeping its first position.
  for (const char* key : {"server.1.session", "server.1.pkt", "abook.2.session", "server.1.pkt"})
    runTask(store.write(QString::fromLatin1(key), QStringLiteral("v")));
  EXPECT_EQ(listedAtWrite,
            (QStringList{"server.1.session", "server.1.pkt", "abook.2.session", "server.1.pkt"}));
  EXPECT_EQ(IndexedSecretStore::listedKeys(settings),
            (QStringList{"server.1.session", "server.1.pkt", "abook.2.session"}));
  // Removing one key takes only that key from the index and keeps the order of the rest.
  runTask(store.remove(QStringLiteral("server.1.session")));
  EXPECT_EQ(IndexedSecretStore::listedKeys(settings),
            (QStringList{"server.1.pkt", "abook.2.session"}));

  // A refusal part-way leaves listed exactly what is still to remove.
  platform->refused = QStringLiteral("abook.2.session");
  // Two keys are listed here. server.1.pkt goes and is unlisted, then abook.2.session refuses, so
  // the index has to be updated key by key. Emptying it first would lose the refused key, and
  // updating it only at the end would leave a key that is already gone.
  EXPECT_THROW(runTask(store.clearOwnKeys()), lw::StateError);
  EXPECT_EQ(IndexedSecretStore::listedKeys(settings), QStringList{"abook.2.session"});
  platform->refused.clear();
  runTask(store.clearOwnKeys());
  EXPECT_TRUE(IndexedSecretStore::listedKeys(settings).isEmpty());
  // With the last key gone the index entry itself is removed from the settings, not left behind as
  // an empty list.
  EXPECT_FALSE(settings.get(QString::fromLatin1(IndexedSecretStore::indexKey)));
  // The foreign key was never written through the indexed store, so neither clearing pass touched
  // it.
  EXPECT_EQ(platform->values.keys(), QStringList{"another.program"});
}

TEST(IndexedSecretStore, AServerMissesItsSecretsOnlyWhereAListedPasswordIsEmpty) {
  struct Case {
    const char* name;
    QStringList listed;
    std::optional<QString> password;
    std::optional<QString> pktPassword;
    bool missing;
  };
  // One listed password without a value is enough: in the packet row the session password is "pw",
  // yet the server is still missing server.5.pkt. The row with server.50.session guards against
  // matching by prefix, since "server.5" also begins "server.50", and abook.5.session has the
  // right number under another kind of owner.
  const QList<Case> cases{
      {"listed session, no password", {"server.5.session"}, std::nullopt, std::nullopt, true},
      {"listed session, empty password", {"server.5.session"}, QString(), std::nullopt, true},
      {"listed session, password entered again", {"server.5.session"}, "pw", std::nullopt, false},
      {"listed packet password, none",
       {"server.5.session", "server.5.pkt"},
       "pw",
       std::nullopt,
       true},
      {"listed areafix password, none", {"server.5.areafix"}, std::nullopt, std::nullopt, true},
      {"another server's keys",
       {"server.50.session", "abook.5.session"},
       std::nullopt,
       std::nullopt,
       false},
      {"nothing listed", {}, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig::Fields f;
    f.id = 5;
    f.password = c.password;
    f.pktPassword = c.pktPassword;
    const QSet<qint64> missing = lw::serversMissingSecrets({ServerConfig(f)}, c.listed);
    EXPECT_EQ(missing.contains(5), c.missing);
  }
}

TEST(FreeSpaceProbe, AnswersForTheVolumeOfAPathThatDoesNotExistYet) {
  QTemporaryDir dir;
  // Only the temporary directory exists; the three levels below it do not. The probe has to answer
  // from an existing folder above the path, as it must before the first message is received.
  const QString spool = QDir(dir.path()).filePath(QStringLiteral("spool/server_1/.partial"));
  const std::optional<qint64> free = lw::freeSpaceProbe(dir.path())(spool);
  ASSERT_TRUE(free);
  // Other processes may write to the volume between the two readings, so they are compared within
  // 256 MiB.
  EXPECT_NEAR(double(*free), double(QStorageInfo(dir.path()).bytesAvailable()),
              256.0 * 1024 * 1024);
  // The lesser of two volumes: receiving stops before either the spool's or the database's fills.
  if (QStorageInfo(QStringLiteral("/dev/shm")).isValid()) {
    // Whichever volume has less room, the answer must not exceed either one, so both bounds are
    // checked. The slack, 1 MiB and 256 MiB, allows for use that changes between the readings.
    const std::optional<qint64> both = lw::freeBytesFor(QStringLiteral("/dev/shm"), dir.path());
    ASSERT_TRUE(both);
    EXPECT_LE(*both, QStorageInfo(QStringLiteral("/dev/shm")).bytesAvailable() + 1024 * 1024);
    EXPECT_LE(*both, QStorageInfo(dir.path()).bytesAvailable() + 256 * 1024 * 1024);
  }
  // With no path to ask about there is no answer, which differs from an answer of zero bytes free.
  EXPECT_FALSE(lw::freeBytesFor(QString(), QString()));
}

TEST(InstanceLock, IsHeldOnceAndAnsweredAgainWithinTheProcess) {
  QTemporaryDir dir;
  // Neither "new" nor "support" exists, so taking the lock has to create the folders before it can
  // create the lock file.
  const QString support = QDir(dir.path()).filePath(QStringLiteral("new/support"));
  EXPECT_TRUE(lw::acquireInstanceLock(support));
  EXPECT_TRUE(QFileInfo::exists(QDir(support).filePath(QStringLiteral("instance.lock"))));
  EXPECT_TRUE(lw::acquireInstanceLock(support)) << "a retry in the same process keeps its lock";
}

// A server list that cannot be read.
class UnreadableServers final : public lw::ServerRepository {
 public:
  // The co_return after the throw is never reached, but it makes this a coroutine. The error
  // therefore arrives when the task is awaited, as a failing database read would.
  QCoro::Task<QList<ServerConfig>> getAll() override {
    throw lw::StateError(QStringLiteral("servers unreadable"));
    co_return QList<ServerConfig>();
  }
  QCoro::Task<std::optional<ServerConfig>> getById(qint64) override { co_return std::nullopt; }
  lw::EventStream<QList<ServerConfig>> watchAll() override { return {}; }
  QCoro::Task<qint64> upsert(ServerConfig) override { co_return 0; }
  QCoro::Task<> setUplinkProductCode(qint64, qint64) override { co_return; }
  QCoro::Task<> remove(qint64) override { co_return; }
};

// lstat reads a link itself and not its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky, so a folder's 040700 becomes 0700.
mode_t modeOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

TEST(SupportDirectory, PrivateTakesGroupAndOtherBitsAwayAndGivesNothingBack) {
  struct Case {
    const char* name;
    mode_t dir, database, settings;
    // After makeSupportDirPrivate; 0 for a refusal that changes nothing.
    mode_t dirAfter, databaseAfter, settingsAfter;
    QString refusal;
  };
  // Rows with an empty refusal must succeed, and only group and other bits go: 0750 becomes 0700
  // and 0660 becomes 0600. Missing owner bits are never added, so a 0444 database is refused and
  // not raised to 0600. The zeros in refusal rows are not compared.
  const QList<Case> cases{
      {"open to all", 0777, 0666, 0644, 0700, 0600, 0600, {}},
      {"already private", 0700, 0600, 0600, 0700, 0600, 0600, {}},
      {"group bits only", 0750, 0640, 0660, 0700, 0600, 0600, {}},
      {"read-only folder", 0500, 0600, 0600, 0, 0, 0, "is read-only; Larkwing changes nothing"},
      {"no search bit", 0600, 0600, 0600, 0, 0, 0, "is read-only; Larkwing changes nothing"},
      {"read-only database", 0755, 0444, 0644, 0, 0, 0,
       "is read-only: larkwing.db cannot be written"},
      {"read-only settings", 0700, 0600, 0400, 0, 0, 0,
       "is read-only: settings.json cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the whole tree at the end of the round, which is why the folder gets 0700 back
    // first.
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("support"));
    QDir().mkpath(dir);
    const QString database = QDir(dir).filePath(QStringLiteral("larkwing.db"));
    const QString settings = lw::settingsFilePath(dir);
    // The files are made while the folder still has its default mode, and the folder's own mode is
    // set last. A folder without write or search permission would stop an ordinary user from
    // creating or changing what is inside it.
    for (const QString& path : {database, settings}) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ::chmod(QFile::encodeName(database).constData(), c.database);
    ::chmod(QFile::encodeName(settings).constData(), c.settings);
    ::chmod(QFile::encodeName(dir).constData(), c.dir);
    if (c.refusal.isEmpty()) {
      lw::makeSupportDirPrivate(dir);
      EXPECT_EQ(modeOf(dir), c.dirAfter);
      EXPECT_EQ(modeOf(database), c.databaseAfter);
      EXPECT_EQ(modeOf(settings), c.settingsAfter);
    } else {
      // Caught by hand because the message is checked too: it must name the folder and give the
      // row's reason.
      try {
        lw::makeSupportDirPrivate(dir);
        ADD_FAILURE() << "made private";
      } catch (const lw::StateError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("The data directory ") + dir))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(c.refusal)) << e.message().toStdString();
      }
      EXPECT_EQ(modeOf(dir), c.dir) << "nothing changed";
      EXPECT_EQ(modeOf(database), c.database);
      EXPECT_EQ(modeOf(settings), c.settings);
    }
    ::chmod(QFile::encodeName(dir).constData(), 0700);
  }
  // A folder that does not exist yet is made 0700.
  QTemporaryDir root;
  // The missing parents have to be created as well.
  const QString fresh = root.filePath(QStringLiteral("a/b/support"));
  lw::makeSupportDirPrivate(fresh);
  EXPECT_EQ(modeOf(fresh), mode_t(0700));
}

TEST(Startup, AFailedWiringClosesTheBackendAndAnOtherProcessStopsAtTheLock) {
  QTemporaryDir dir;
  const QString support = QDir(dir.path()).filePath(QStringLiteral("support"));
  auto prefs = std::make_shared<lw::PrefsStore>(std::make_shared<lw::MemoryPrefsBackend>());
  int prefsOpened = 0;
  lw::StartupEnvironment env;
  env.supportDir = [support] { return support; };
  env.acquireInstanceLock = [](const QString&) { return true; };
  env.openPrefs = [&](const QString&) {
    ++prefsOpened;
    return prefs;
  };
  // Hands the opened backend out to the test, since a failed start-up returns none.
  auto out = std::make_shared<std::shared_ptr<lw::AppBackend>>();
  env.openBackend = [out](std::shared_ptr<lw::PrefsStore> p,
                          const QString& dir) -> QCoro::Task<std::shared_ptr<lw::AppBackend>> {
    lw::BackendPlatform platform;
    platform.supportDir = dir;
    platform.stderrLine = [](const QString&) {};
    platform.probeSecretStore = []() -> QCoro::Task<std::shared_ptr<lw::SecretStore>> {
      co_return std::shared_ptr<lw::SecretStore>();
    };
    auto opening = lw::openAppBackend(p, false, platform);
    std::shared_ptr<lw::AppBackend> backend = co_await opening;
    // Swapped only after the opening has succeeded, so the failure falls in a later step, reported
    // below as "wiring".
    backend->storage->servers = std::make_shared<UnreadableServers>();
    *out = backend;
    co_return backend;
  };
  auto where = std::make_shared<QString>();
  try {
    runTask(lw::initializeStartup(env, where));
    ADD_FAILURE() << "start-up went on";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("servers unreadable"));
  }
  EXPECT_EQ(*where, QStringLiteral("wiring"));
  std::shared_ptr<lw::AppBackend> opened = *out;
  ASSERT_TRUE(opened);
  // The test still holds a reference, so the backend object is alive. A failing query therefore
  // shows that start-up closed the database and did not merely drop its pointer.
  EXPECT_THROW(runTask(opened->storage->groups->getByServer(1)), std::exception)
      << "the database was closed";

  // A lock held elsewhere is an ordinary outcome and not an exception. The count stays at 1 from
  // the first run.
  env.acquireInstanceLock = [](const QString&) { return false; };
  const lw::StartupOutcome outcome = runTask(lw::initializeStartup(env));
  EXPECT_TRUE(std::holds_alternative<lw::StartupAlreadyRunning>(outcome));
  EXPECT_EQ(prefsOpened, 1) << "no settings opened behind another process's lock";
}

}  // namespace startup_support_test
