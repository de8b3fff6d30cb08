// Opening the backend on fakes around a real database in a temporary support directory: the
// order of its steps, the refusal of a background open while a restore is staged, passwords
// without a secure store, closing after a failed build, the owed clear of the secret store, the
// servers whose passwords are out of reach, leases with and without the single-instance lock, a
// damaged status database, compaction and the group-state refusal.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "backend/startup/indexed_secret_store.h"
#include "backend/startup/instance_lock.h"
#include "backend/startup/staged_restore.h"
#include "core/charset/charset_registry.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_server_repository.h"
#include "db/sql_connection.h"
#include "db/wal_checkpointer.h"
#include "ftn/message_mapper.h"
#include "ftn/pkt_reader.h"
#include "ftn/pkt_writer.h"
#include "sync/default_sync_engine.h"
#include "sync/lease_guarded_transport.h"
#include "sync/sync_status_db.h"
#include "sync/transport_registry.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"
#include "testing/fake_transport.h"

namespace app_backend_test {

using lw::AppBackend;
using lw::BackendJoins;
using lw::BackendParts;
using lw::BackendPlatform;
using lw::ServerConfig;
using lw::ServerKind;
using lw::testing::FakeSecretStore;
using lw::testing::runTask;
using lw::testing::spinUntil;

// A transport that can forget groups, whose sessions the test ends.
class ForgettingTransport final : public lw::GroupStateForgetter {
 public:
  // Shared and public, so a test can reach the sessions it has to end while the backend uses the
  // transport.
  std::shared_ptr<lw::testing::ScriptedTransport> script =
      std::make_shared<lw::testing::ScriptedTransport>();
  lw::EventStream<lw::SyncEvent> sync(ServerConfig config, lw::SyncScope scope,
                                      lw::SyncState state) override {
    return script->sync(std::move(config), std::move(scope), std::move(state));
  }
  lw::Json forgetGroup(const lw::Json& data, const QString& group) const override {
    // Names the one map whose entries belong to groups; the other keys of the data are not listed
    // and stay as they are.
    return lw::forgetGroupInMaps(data, group, {QStringLiteral("lastArticle")});
  }
};

// Gives each test its own temporary directory, settings and fake secret store, and opens a backend
// over them through open(). Tests shape the open beforehand, by changing probeWorks, by replacing
// functions of `joins` or by seeding the database, and afterwards look at trace, errLines and
// opened. Members are initialized in order: support needs root, and prefs needs settings.
class AppBackendTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  // Only a path at first. Tests that put files there before the open have to create the folder
  // themselves.
  QString support = root.filePath(QStringLiteral("support"));
  std::shared_ptr<lw::MemoryPrefsBackend> settings = std::make_shared<lw::MemoryPrefsBackend>();
  std::shared_ptr<lw::PrefsStore> prefs = std::make_shared<lw::PrefsStore>(settings);
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  // Read when the probe runs, so a test can clear it at any time before open().
  bool probeWorks = true;
  QStringList trace;
  QStringList errLines;
  // The store of the latest open. It is kept here so that a test can examine its worker even when
  // the open itself failed and returned no backend.
  std::shared_ptr<lw::DriftMailStore> opened;
  std::shared_ptr<BackendJoins> joins = tracingJoins();

  QString dbPath() const { return QDir(support).filePath(QStringLiteral("larkwing.db")); }

  // Made anew for each open, so it picks up the present value of support. Its callbacks capture
  // the fixture and record their step in trace or their line in errLines.
  BackendPlatform platform() {
    BackendPlatform p;
    p.supportDir = support;
    p.tempDir = root.filePath(QStringLiteral("tmp"));
    p.stderrLine = [this](const QString& line) { errLines << line; };
    p.probeSecretStore = [this]() -> QCoro::Task<std::shared_ptr<lw::SecretStore>> {
      trace << QStringLiteral("probe");
      // A null store is how the probe says that the platform has no secure storage.
      co_return probeWorks ? std::static_pointer_cast<lw::SecretStore>(secrets) : nullptr;
    };
    // Applies nothing and answers false, as when no restore is staged; tests of restore failures
    // replace it.
    p.applyStagedRestore = [this](QString, lw::PrefsStore&) -> QCoro::Task<bool> {
      trace << QStringLiteral("restore");
      co_return false;
    };
    p.openStore = [this](QString path, std::shared_ptr<lw::SecretStore> s) {
      trace << QStringLiteral("database");
      // A real database on the real path, with the secret store that the open decided on, so what
      // is stored can be read back from the file.
      opened = std::make_shared<lw::DriftMailStore>(std::make_unique<lw::LarkwingDatabase>(path),
                                                    std::move(s));
      return opened;
    };
    return p;
  }

  // Joins that note their step in trace. The decorator returns the repository unchanged and the
  // consumer chain is the program's own, while the transport step registers nothing. A test that
  // needs a transport replaces that function, and "transports" is then no longer traced.
  std::shared_ptr<BackendJoins> tracingJoins() {
    auto j = std::make_shared<BackendJoins>();
    j->decorateMessageRepository = [this](std::shared_ptr<lw::MessageRepository> inner,
                                          BackendParts&) {
      trace << QStringLiteral("decorators");
      return inner;
    };
    j->buildConsumerChain = [this](AppBackend& backend, BackendParts& parts) {
      trace << QStringLiteral("consumers");
      return lw::buildConsumerChain(backend, parts);
    };
    j->registerTransportFactories = [this](lw::TransportRegistry&, BackendParts&) {
      trace << QStringLiteral("transports");
    };
    j->joinLaterServices = [this](AppBackend& backend, BackendParts&) {
      trace << QStringLiteral("later services");
      EXPECT_TRUE(backend.syncEngine) << "the engine exists before the later services";
    };
    return j;
  }

  // Runs the open to its end before returning, and a failure of the open is thrown from here. The
  // joins are taken as they are at this moment, so they must be replaced before the call.
  std::shared_ptr<AppBackend> open(bool background = false) {
    return runTask(lw::openAppBackend(prefs, background, platform(), joins));
  }

  // A server stored before the open, straight into the database file.
  qint64 seedServer(ServerKind kind, std::optional<QString> password) {
    // A database object of its own on the same file. The support folder must already exist, which
    // is why callers create it first.
    lw::LarkwingDatabase db(dbPath());
    // Without a secret store the repository leaves the password in the database row, the state
    // that the tests of moving or missing passwords start from.
    lw::DriftServerRepository servers(db, nullptr);
    ServerConfig::Fields f;
    f.name = QStringLiteral("uplink");
    f.kind = kind;
    f.active = true;
    f.password = std::move(password);
    const qint64 id = runTask(servers.upsert(ServerConfig(std::move(f))));
    // Closes the file before the backend opens it, so the two do not hold it at the same time.
    runTask(db.worker().close());
    return id;
  }

  static QStringList groupNames(AppBackend& backend, qint64 serverId) {
    QStringList names;
    for (const lw::Group& g : runTask(backend.storage->groups->getByServer(serverId)))
      names << g.name();
    return names;
  }
};

// Covers the whole foreground path: the order of the steps, the groups each kind of server
// receives, the move of a password out of the database and the closing of the worker.
TEST_F(AppBackendTest, AForegroundOpenRunsItsStepsInOrderAndGivesEveryServerItsSpecialGroups) {
  QDir().mkpath(support);
  const qint64 ftn = seedServer(ServerKind::ftn, QStringLiteral("secret"));
  const qint64 nntp = seedServer(ServerKind::nntp, std::nullopt);
  auto backend = open();
  // The order matters: a restore has to run before the database file is opened, and the probe has
  // to come before it because the store is opened with the secret store it found.
  EXPECT_EQ(trace, (QStringList{"restore", "probe", "database", "decorators", "consumers",
                                "transports", "later services"}));
  EXPECT_TRUE(errLines.isEmpty()) << errLines.join(u'\n').toStdString();
  // Both kinds get the starred and personal groups, and the FTN server has a netmail group as
  // well.
  EXPECT_EQ(groupNames(*backend, ftn), (QStringList{"Netmail", "Starred", "Personal"}));
  EXPECT_EQ(groupNames(*backend, nntp), (QStringList{"Starred", "Personal"}));
  // The password found in the database moved into the secret store, under a listed key.
  EXPECT_EQ(secrets->values.value(lw::serverSessionSecretKey(ftn)), QStringLiteral("secret"));
  // Only the FTN server had a password, so one key is listed although two servers exist.
  EXPECT_EQ(lw::IndexedSecretStore::listedKeys(*settings),
            QStringList{lw::serverSessionSecretKey(ftn)});
  EXPECT_TRUE(backend->secretStoreInUse);
  // The open of a new database leaves one compose template in it.
  EXPECT_EQ(runTask(backend->storage->composeTemplates->getAll()).size(), 1);
  EXPECT_EQ(backend->spoolRoot, QDir(support).filePath(QStringLiteral("spool")));
  runTask(backend->close());
  EXPECT_TRUE(opened->database().worker().isClosed());
}

// Either trace of a restore is enough for the refusal: the manifest of one still staged, or the
// database of one already set out for the swap.
TEST_F(AppBackendTest, ABackgroundOpenWhileARestoreIsStagedFailsAndLeavesTheDatabaseUnopened) {
  for (const QString& marker :
       {QStringLiteral("restore/manifest.json"), QStringLiteral("restore-applied/larkwing.db")}) {
    SCOPED_TRACE(marker.toStdString());
    QTemporaryDir fresh;
    // platform() and dbPath() both start from support, so each marker is tried in a folder that
    // the other has not touched.
    support = fresh.filePath(QStringLiteral("support"));
    const QString path = QDir(support).filePath(marker);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The temporary QFile creates an empty file and closes it at the end of the statement; the
    // presence of the path is what the open looks at.
    QFile(path).open(QIODevice::WriteOnly);
    trace.clear();
    try {
      open(/*background=*/true);
      ADD_FAILURE() << "the open went on";
    } catch (const lw::StagedRestorePendingError& e) {
      EXPECT_EQ(e.message(),
                QStringLiteral("staged backup restore pending; not opening the store"));
    }
    // An empty trace shows that the refusal came before the restore step and the probe too, not
    // just before the database.
    EXPECT_TRUE(trace.isEmpty()) << trace.join(u',').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dbPath()));
  }
}

// Without secure storage the program goes on, says so once, and keeps passwords readable through
// the repository as before.
TEST_F(AppBackendTest, WithoutASecureStorePasswordsStayInTheDatabaseWithOneLineOnStandardError) {
  probeWorks = false;
  auto backend = open();
  // Asserted, since the next check reads the first element and must not run on an empty list.
  ASSERT_EQ(errLines.size(), 1) << errLines.join(u'\n').toStdString();
  EXPECT_EQ(errLines[0], QStringLiteral("larkwing: no platform secure storage available; "
                                        "credentials remain in the database"));
  EXPECT_FALSE(backend->secretStoreInUse);
  ServerConfig::Fields f;
  f.name = QStringLiteral("uplink");
  f.password = QStringLiteral("pw");
  const qint64 id = runTask(backend->storage->servers->upsert(ServerConfig(std::move(f))));
  EXPECT_EQ(runTask(backend->storage->servers->getById(id))->password(), QStringLiteral("pw"));
  runTask(backend->close());
  EXPECT_TRUE(secrets->writes.isEmpty());
  // Reads the column directly and after the close, so the result does not depend on the repository
  // or on anything it may hold in memory.
  lw::SqlConnection raw(dbPath());
  EXPECT_EQ(raw.selectOne(QStringLiteral("SELECT password FROM servers"))->at(0).toText(),
            QStringLiteral("pw"));
}

// The transport step comes after the database step, so a throw here leaves a store that is already
// open and has to be closed by the failing open itself.
TEST_F(AppBackendTest, AFailedBuildClosesTheStoreAndLetsTheFailureThrough) {
  joins->registerTransportFactories = [](lw::TransportRegistry&, BackendParts&) {
    throw lw::StateError(QStringLiteral("transport wiring broke"));
  };
  try {
    open();
    ADD_FAILURE() << "the open went on";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("transport wiring broke"));
  }
  // No backend was returned, so the store is reached through the pointer that openStore kept.
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->database().worker().isClosed());
}

// Two failures of the same step end differently: a failed commit may leave the database half
// swapped and stops the open, while another error is reported on standard error and the open goes
// on.
TEST_F(AppBackendTest, RestoreFailuresStopTheOpenOnlyWhenTheCommitFailed) {
  BackendPlatform p = platform();
  p.applyStagedRestore = [](QString, lw::PrefsStore&) -> QCoro::Task<bool> {
    throw lw::RestoreCommitError(QStringLiteral("database swap"), QStringLiteral("disk full"));
    // Never reached, but it makes the lambda a coroutine, so the exception comes out of the
    // awaited task and not out of the call that creates it.
    co_return false;
  };
  try {
    runTask(lw::openAppBackend(prefs, false, p, joins));
    ADD_FAILURE() << "the open went on";
  } catch (const lw::RestoreCommitError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("restore failed during database swap: disk full"));
  }
  EXPECT_FALSE(opened) << "the database is not opened after a failed commit";

  // The same platform with another failure; `opened` is still empty from the first try, so the
  // second one starts from an untouched state.
  p.applyStagedRestore = [](QString, lw::PrefsStore&) -> QCoro::Task<bool> {
    throw lw::StateError(QStringLiteral("archive unreadable"));
    co_return false;
  };
  // Only the program's own folder of the temporary directory is swept: in the shared one a
  // backup of that name may be one the user saved there.
  const QString own = lw::ownTempDir(p.tempDir);
  // Three files tell the cases apart: the backup in the program's own folder goes, the file of
  // another name beside it stays, and the backup in the shared folder stays.
  QDir().mkpath(own);
  QFile(QDir(own).filePath(QStringLiteral("larkwing-backup-1.zip"))).open(QIODevice::WriteOnly);
  QFile(QDir(own).filePath(QStringLiteral("keep.zip"))).open(QIODevice::WriteOnly);
  QFile(QDir(p.tempDir).filePath(QStringLiteral("larkwing-backup-2.zip")))
      .open(QIODevice::WriteOnly);
  auto backend = runTask(lw::openAppBackend(prefs, false, p, joins));
  ASSERT_TRUE(backend);
  EXPECT_EQ(errLines,
            QStringList{QStringLiteral("larkwing: staged restore failed: archive unreadable")});
  EXPECT_EQ(QDir(own).entryList(QDir::Files), QStringList{QStringLiteral("keep.zip")});
  // QDir::Files leaves out directories, so a subfolder would not show up in this list.
  EXPECT_EQ(QDir(p.tempDir).entryList(QDir::Files),
            QStringList{QStringLiteral("larkwing-backup-2.zip")});
  runTask(backend->close());
}

// A restore can leave the clearing of old secrets to the next start. That clear must go by the
// list of the program's own keys and must not empty the whole store.
TEST_F(AppBackendTest, AnOwedClearRemovesOnlyThisProgramsKeys) {
  QDir().mkpath(support);
  // An empty marker file is enough to say that the clear is owed.
  QFile(QDir(support).filePath(QStringLiteral("restore-keychain-owed"))).open(QIODevice::WriteOnly);
  // Put straight into the underlying store, so it never enters the list of keys; the two below are
  // written through IndexedSecretStore and are listed.
  secrets->values.insert(QStringLiteral("other.program.token"), QStringLiteral("theirs"));
  lw::IndexedSecretStore ours(secrets, *settings);
  runTask(ours.write(lw::serverSessionSecretKey(7), QStringLiteral("old")));
  runTask(ours.write(lw::addressBookSecretKey(3), QStringLiteral("old")));
  auto backend = open();
  // Both listed keys are gone and the foreign one is left, which a clear of the whole store would
  // have taken as well.
  EXPECT_EQ(secrets->values.keys(), QStringList{QStringLiteral("other.program.token")});
  EXPECT_TRUE(lw::IndexedSecretStore::listedKeys(*settings).isEmpty());
  // The marker goes once the clear has worked, so the next start does not repeat it, and the
  // secret store is used in this launch.
  EXPECT_FALSE(lw::restoreKeychainClearOwed(support));
  EXPECT_TRUE(backend->secretStoreInUse);
  runTask(backend->close());
}

// Secrets from before the restore must not be matched with restored servers, so a clear that fails
// keeps the secret store out of use for this launch and stays owed.
TEST_F(AppBackendTest, AFailedOwedClearDisablesTheSecretStoreForThisLaunch) {
  QDir().mkpath(support);
  QFile(QDir(support).filePath(QStringLiteral("restore-keychain-owed"))).open(QIODevice::WriteOnly);
  // Lists one key, so that the clear has something to remove and meets the broken store.
  settings->setStringList(QString::fromLatin1(lw::IndexedSecretStore::indexKey),
                          {lw::serverSessionSecretKey(1)});
  secrets->broken = true;
  auto backend = open();
  ASSERT_EQ(errLines.size(), 1);
  EXPECT_EQ(errLines[0], QStringLiteral("larkwing: keychain clear after restore failed (secret "
                                        "store unavailable) — secret store disabled for this "
                                        "launch"));
  EXPECT_FALSE(backend->secretStoreInUse);
  EXPECT_TRUE(lw::restoreKeychainClearOwed(support)) << "the marker stays for the next start";
  runTask(backend->close());
}

// Two servers have a listed key while the secret store cannot be reached. One still has its
// password in the database and exchanges mail; the other has none and must fail without dialling.
TEST_F(AppBackendTest, ServersWhosePasswordsAreOutOfReachAreNotSyncedWithEmptyPasswords) {
  QDir().mkpath(support);
  const qint64 kept = seedServer(ServerKind::ftn, std::nullopt);  // its password was stored
  const qint64 local = seedServer(ServerKind::ftn, QStringLiteral("in the database"));
  // A listed key says that a password was once put into the secret store. Together with an empty
  // password in the database it marks a server as out of reach.
  settings->setStringList(QString::fromLatin1(lw::IndexedSecretStore::indexKey),
                          {lw::serverSessionSecretKey(kept), lw::serverSessionSecretKey(local)});
  probeWorks = false;
  auto transport = std::make_shared<lw::testing::FakeTransport>();
  joins->registerTransportFactories = [transport](lw::TransportRegistry& registry, BackendParts&) {
    registry.registerKind(ServerKind::ftn, [transport](const ServerConfig&) { return transport; });
  };
  auto backend = open();
  EXPECT_EQ(backend->credentialsUnavailable, QSet<qint64>{kept});
  // The first line is about the missing secure storage, as in the test without a secure store; the
  // second counts the affected servers.
  ASSERT_EQ(errLines.size(), 2);
  EXPECT_TRUE(errLines[1].startsWith(QStringLiteral("larkwing: the passwords of 1 server(s)")));

  QMap<qint64, lw::SyncResult> results;
  // Subscribed before the exchanges are queued, so that neither end can be missed.
  auto events = backend->syncEngine->events().listen([&](const lw::ServerSyncEvent& e) {
    if (const auto* done = std::get_if<lw::SyncCompleted>(&e.event))
      results.insert(e.serverId, done->result);
  });
  runTask(backend->syncEngine->enqueue(kept));
  runTask(backend->syncEngine->enqueue(local));
  ASSERT_TRUE(spinUntil([&] { return results.size() == 2; }));
  EXPECT_FALSE(results[kept].ok);
  // The failure names the missing credentials, so it cannot be taken for a password that the other
  // side refused.
  EXPECT_EQ(results[kept].errors, QStringList{QStringLiteral("credentials unavailable")});
  EXPECT_TRUE(results[local].ok);
  ASSERT_EQ(transport->calls().size(), 1) << "only the server with its password is dialled";
  // The one call belongs to the server with a password; the result of the other came without the
  // transport being asked.
  EXPECT_EQ(transport->calls()[0].config.id(), local);
  events.cancel();
  runTask(backend->close());
}

// With the instance lock held, no other foreground process can be alive, so leases with the "app-"
// prefix are left over and may go. A lease with the "bg-" prefix may belong to a background worker
// that is still running.
TEST_F(AppBackendTest, LeasesCarryTheProcessOwnerAndEarlierProcessesLeasesGoUnderTheLock) {
  QDir().mkpath(support);
  ASSERT_TRUE(lw::acquireInstanceLock(support));
  ASSERT_TRUE(lw::instanceLockHeld(support));
  lw::SyncStatusDb status = lw::SyncStatusDb::inDir(support);
  // Two made-up owners, one of each prefix, take leases before the backend opens.
  ASSERT_TRUE(status.tryAcquireLease(QStringLiteral("server_1"), QStringLiteral("app-12")));
  ASSERT_TRUE(status.tryAcquireLease(QStringLiteral("server_2"), QStringLiteral("bg-13")));
  auto backend = open();
  // The prefix, then two numbers, as in app-1234-1; a background open uses "bg-" in the same
  // pattern.
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^app-\\d+-\\d+$")).match(backend->leaseOwner).hasMatch())
      << backend->leaseOwner.toStdString();
  // Succeeds only because the open removed the lease of app-12. From here on app-99 holds
  // server_1, which the last check builds on.
  EXPECT_TRUE(status.tryAcquireLease(QStringLiteral("server_1"), QStringLiteral("app-99")))
      << "the dead process's lease went";
  EXPECT_FALSE(status.tryAcquireLease(QStringLiteral("server_2"), QStringLiteral("app-99")))
      << "the background worker's lease stays";
  runTask(backend->close());

  auto worker = open(/*background=*/true);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^bg-\\d+-\\d+$")).match(worker->leaseOwner).hasMatch());
  // app-99 took this lease above and never released it. Had the background open cleared the "app-"
  // leases, app-100 would get it.
  EXPECT_FALSE(status.tryAcquireLease(QStringLiteral("server_1"), QStringLiteral("app-100")))
      << "a background open leaves the program's leases alone";
  runTask(worker->close());
}

// The leases of a backend that is closing stay its own until its store is closed: until then an
// exchange of it may still write, and nothing else of this process may take its server over.
TEST_F(AppBackendTest, AClosingBackendKeepsItsLeasesUntilItsStoreIsClosed) {
  auto backend = open();
  lw::SyncStatusDb status = lw::SyncStatusDb::inDir(support);
  // The lease is taken by hand in the backend's name, as an exchange would hold it; no server with
  // this id is needed.
  const QString key = lw::LeaseGuardedTransport::leaseKey(7);
  ASSERT_TRUE(status.tryAcquireLease(key, backend->leaseOwner));
  // An owner from this same process, the kind that a backend opened while the old one is closing
  // would have.
  const QString next = lw::SyncStatusDb::engineOwner(QStringLiteral("app-"), 1);

  // A QCoro task starts at once and runs to its first suspension, so the close is under way here
  // but not finished.
  QCoro::Task<> closing = backend->close();
  ASSERT_FALSE(closing.isReady()) << "the store closes on its worker thread";
  // acquireLease answers with the holder, so a refused try shows who kept the lease.
  EXPECT_EQ(status.acquireLease(key, next).owner, backend->leaseOwner)
      << "taken over while the store was still open";
  // The task is moved in and run to its end; after that the store is closed and the lease has to
  // be free.
  runTask(std::move(closing));
  EXPECT_TRUE(status.tryAcquireLease(key, next)) << "free once the backend is closed";
  // Clears away the lease that the check above has just taken.
  status.releaseLease(key, next);
}

// Two processes of the program over one data directory whose lock file cannot be opened: both run
// without the lock, and the second's start must not take the running one's exchange from it.
TEST_F(AppBackendTest, WithoutTheLockARunningInstancesLeaseSurvivesAndRefusesTheSecondsExchange) {
  QDir().mkpath(QDir(support).filePath(QStringLiteral("instance.lock")));  // a folder: unopenable
  // The start is let through without a lock, and instanceLockHeld() then tells that the lock is
  // not really held. The open depends on that difference when it decides about old leases.
  ASSERT_TRUE(lw::acquireInstanceLock(support)) << "a broken lock keeps nobody out";
  ASSERT_FALSE(lw::instanceLockHeld(support));
  const qint64 server = seedServer(ServerKind::ftn, QStringLiteral("secret"));
  const QString key = lw::LeaseGuardedTransport::leaseKey(server);
  auto transport = std::make_shared<lw::testing::ScriptedTransport>();
  joins->registerTransportFactories = [transport](lw::TransportRegistry& registry, BackendParts&) {
    registry.registerKind(ServerKind::ftn, [transport](const ServerConfig&) { return transport; });
  };
  // The returned subscription writes into the list passed in, so it is cancelled at the end,
  // before the lists go out of scope.
  auto results = [](AppBackend& backend, QList<lw::SyncResult>& into) {
    return backend.syncEngine->events().listen([&into](const lw::ServerSyncEvent& e) {
      if (const auto* done = std::get_if<lw::SyncCompleted>(&e.event)) into.append(done->result);
    });
  };

  auto first = open();
  QList<lw::SyncResult> firstResults;
  auto firstEvents = results(*first, firstResults);
  runTask(first->syncEngine->enqueue(server));
  // A scripted session stays open until the test ends it, so the first backend keeps its lease
  // through all of the checks on the second.
  ASSERT_TRUE(spinUntil([&] { return transport->sessions().size() == 1; }));

  // Both backends are opened with the same joins and so share one transport; its session count
  // therefore covers the two of them.
  auto second = open();
  lw::SyncStatusDb status = lw::SyncStatusDb::inDir(support);
  // Asks in the name of a third owner: the lease is not granted, and the answer names the holder.
  EXPECT_EQ(status.acquireLease(key, QStringLiteral("ui-probe-1")).owner, first->leaseOwner)
      << "the running instance's lease survived the second start";
  QList<lw::SyncResult> secondResults;
  auto secondEvents = results(*second, secondResults);
  runTask(second->syncEngine->enqueue(server));
  // The refused exchange still ends with a result, so waiting for it does not depend on the first
  // exchange being over.
  ASSERT_TRUE(spinUntil([&] { return secondResults.size() == 1; }));
  EXPECT_FALSE(secondResults[0].ok);
  ASSERT_EQ(secondResults[0].errors.size(), 1);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^sync lease held by another Larkwing process started "
                                        "\\d\\d:\\d\\d:\\d\\d until \\d\\d:\\d\\d:\\d\\d$"))
          .match(secondResults[0].errors[0])
          .hasMatch())
      << secondResults[0].errors[0].toStdString();
  // Still the one session of the first instance: the lease is checked before the transport is
  // used.
  EXPECT_EQ(transport->sessions().size(), 1) << "the second instance never dialled";

  transport->last()->complete();
  transport->last()->close();
  // Waits for the end of the exchange as well as for its result, since the check on the released
  // lease needs the exchange to be over.
  ASSERT_TRUE(
      spinUntil([&] { return firstResults.size() == 1 && !first->exchangeRunning(server); }));
  EXPECT_TRUE(firstResults[0].ok);
  EXPECT_TRUE(status.tryAcquireLease(key, QStringLiteral("ui-probe-1")))
      << "the first released its lease when done";
  firstEvents.cancel();
  secondEvents.cancel();
  runTask(second->close());
  runTask(first->close());
}

// A status database that cannot be used must not stop the program or touch the mail. The file is
// renamed, the user is told once, and the new file has to work for a real exchange.
TEST_F(AppBackendTest, ADamagedStatusDatabaseIsSetAsideOnceAndANewOneServesTheExchanges) {
  // Three different kinds of damage: bytes that are no SQLite file, a file of zero length, and a
  // sound database whose tables are not the expected ones.
  const std::pair<const char*, std::function<void(const QString&)>> damages[] = {
      {"garbage",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray(3000, '\x07'));
       }},
      {"empty", [](const QString& path) { QFile(path).open(QIODevice::WriteOnly); }},
      {"another schema",
       [](const QString& path) {
         lw::SqlConnection db(path);
         // Opens without an error and even has a table called lease, but with other columns, so
         // looking for the table's name alone would not find the problem.
         db.executeScript(QStringLiteral("CREATE TABLE lease(id INTEGER PRIMARY KEY, note TEXT)"));
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    // A folder for each damage, so no renamed file from the previous round is in the way.
    support = root.filePath(QString::fromLatin1(name));
    QDir().mkpath(support);
    errLines.clear();
    // The log is shared by the whole process; without the clearing, lines from earlier rounds
    // would spoil the count of one below.
    lw::DiagnosticsLog::clearForTesting();
    const qint64 server = seedServer(ServerKind::ftn, QStringLiteral("secret"));
    const QString statusPath = QDir(support).filePath(QStringLiteral("sync_status.db"));
    // Only the status file is damaged, after the mail database has been seeded beside it.
    damage(statusPath);
    auto transport = std::make_shared<lw::testing::FakeTransport>();
    joins->registerTransportFactories = [transport](lw::TransportRegistry& registry,
                                                    BackendParts&) {
      registry.registerKind(ServerKind::ftn,
                            [transport](const ServerConfig&) { return transport; });
    };

    auto backend = open();
    EXPECT_EQ(backend->statusDbKeptAs, statusPath + QStringLiteral(".damaged"));
    ASSERT_EQ(errLines.size(), 1) << errLines.join(u'\n').toStdString();
    EXPECT_TRUE(errLines[0].startsWith(
        QStringLiteral("larkwing: the sync status database could not be used (")));
    EXPECT_TRUE(errLines[0].endsWith(QStringLiteral(") — kept as ") + statusPath +
                                     QStringLiteral(".damaged; a new one was started")))
        << errLines[0].toStdString();
    const QStringList diagnostics = lw::DiagnosticsLog::lines();
    ASSERT_EQ(diagnostics.size(), 1);
    // The first 10 characters are "larkwing: "; the diagnostics line has the rest of the same
    // sentence after its own " startup: ".
    EXPECT_TRUE(diagnostics[0].endsWith(QStringLiteral(" startup: ") + errLines[0].mid(10)));
    EXPECT_TRUE(QFile::exists(statusPath + QStringLiteral(".damaged")));
    EXPECT_EQ(runTask(backend->storage->servers->getAll()).size(), 1) << "the mail database stays";

    std::optional<lw::SyncResult> result;
    auto events = backend->syncEngine->events().listen([&](const lw::ServerSyncEvent& e) {
      if (const auto* done = std::get_if<lw::SyncCompleted>(&e.event)) result = done->result;
    });
    runTask(backend->syncEngine->enqueue(server));
    // The second condition makes sure that the lease is given back before another owner asks for
    // it below.
    ASSERT_TRUE(spinUntil([&] { return result && !backend->exchangeRunning(server); }));
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(transport->calls().size(), 1);
    // A different owner gets the lease, which shows both that the new database takes leases and
    // that the exchange no longer holds its own.
    EXPECT_TRUE(lw::SyncStatusDb::inDir(support).tryAcquireLease(
        lw::LeaseGuardedTransport::leaseKey(server), QStringLiteral("ui-probe-1")))
        << "the exchange took and released its lease in the new database";
    events.cancel();
    runTask(backend->close());

    // A second open over the replaced file has nothing to set aside, so the list of error lines
    // does not grow.
    auto again = open();
    EXPECT_FALSE(again->statusDbKeptAs) << "told once";
    EXPECT_EQ(errLines.size(), 1);
    runTask(again->close());
  }
}

// Starts from folders and files that group and others can read, and expects the open to narrow
// them down to the owner.
TEST_F(AppBackendTest, TheSupportDirectoryAndTheFilesThatHoldSecretsArePrivate) {
  QDir().mkpath(support);
  // Qt's permission flags use one hex digit each for owner, user, group and others, so this is
  // rwx, rwx, r-x, r-x. The 0x6644 used for the files is rw-, rw-, r--, r--.
  QFile::setPermissions(support, QFileDevice::Permissions(0x7755));
  QFile settingsFile(lw::settingsFilePath(support));
  settingsFile.open(QIODevice::WriteOnly);
  settingsFile.close();
  QFile::setPermissions(settingsFile.fileName(), QFileDevice::Permissions(0x6644));
  // A spool an older build left readable by others.
  const QString spool = QDir(support).filePath(QStringLiteral("spool"));
  // The nested and hidden folder is there to show that the whole spool tree is gone through, not
  // only its top level.
  const QStringList spoolFolders{spool, spool + "/server_1", spool + "/server_1/.partial"};
  const QStringList spoolFiles{spool + "/server_1/in.pkt", spool + "/server_1/.partial/x.part"};
  // The last entry is the deepest, so creating its path creates the two folders above it too.
  QDir().mkpath(spoolFolders.last());
  for (const QString& path : spoolFiles) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  for (const QString& path : spoolFolders)
    QFile::setPermissions(path, QFileDevice::Permissions(0x7755));
  for (const QString& path : spoolFiles)
    QFile::setPermissions(path, QFileDevice::Permissions(0x6644));
  auto backend = open();
  // Sends a query through the database before its files are examined. The checks also come before
  // the close, because SQLite normally removes the -wal file when the last connection closes.
  runTask(backend->storage->servers->getAll());
  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  // The User flags repeat what the current user may do and would be set beside the Owner flags, so
  // they are masked out and owner, group and others are compared.
  auto perms = [](const QString& path) {
    return QFileInfo(path).permissions() &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
  };
  EXPECT_EQ(perms(support), owner | QFileDevice::ExeOwner);
  for (const QString& name : {QStringLiteral("larkwing.db"), QStringLiteral("larkwing.db-wal"),
                              QStringLiteral("settings.json")}) {
    SCOPED_TRACE(name.toStdString());
    const QString path = QDir(support).filePath(name);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(perms(path), owner);
  }
  // Folders keep the execute bit for the owner, as they could not be entered without it; files get
  // only read and write.
  for (const QString& path : spoolFolders) EXPECT_EQ(perms(path), owner | QFileDevice::ExeOwner);
  for (const QString& path : spoolFiles) EXPECT_EQ(perms(path), owner);
  runTask(backend->close());
}

// The freed bytes are measured on the main file, so the write-ahead log has to be folded in first
// for the figures to agree.
TEST_F(AppBackendTest, CompactAnswersTheBytesFreedOnceTheLogIsFoldedInAndNeverLess) {
  auto backend = open();
  lw::DatabaseWorker& worker = opened->database().worker();
  // Writes 3000 blobs of 4000 bytes, 12,000,000 bytes in all, and deletes them again. SQLite keeps
  // the emptied pages in the file by default, which leaves that much for the compaction to give
  // back.
  runTask(worker.run([](lw::SqlConnection& c) {
    c.executeScript(QStringLiteral(
        "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 3000) INSERT INTO filler SELECT randomblob(4000) FROM n; DELETE FROM filler;"));
  }));
  // Moves the filler from the log into the main file. Without this `before` could be measured on a
  // file that has not grown yet.
  runTask(
      worker.run([](lw::SqlConnection& c) { lw::checkpointLog(c, lw::CheckpointMode::truncate); }));
  const qint64 before = QFileInfo(dbPath()).size();
  const qint64 freed = runTask(backend->compact());
  const qint64 after = QFileInfo(dbPath()).size();
  // Set somewhat below the 12,000,000 bytes written, so the check does not depend on the exact
  // page layout.
  EXPECT_GT(freed, 10'000'000);
  EXPECT_EQ(freed, before - after);
  // With nothing left to give back the answer is 0, not a negative number for a file that grew a
  // little.
  EXPECT_EQ(runTask(backend->compact()), 0);
  runTask(backend->close());
}

// A running exchange works with the state it started from and saves its own at the end, so
// removing a group in between could be undone. The call therefore refuses until the exchange is
// over.
TEST_F(AppBackendTest, ForgettingAGroupsStateIsRefusedWhileTheServersExchangeRuns) {
  QDir().mkpath(support);
  const qint64 news = seedServer(ServerKind::nntp, std::nullopt);
  const qint64 ftn = seedServer(ServerKind::ftn, std::nullopt);
  auto transport = std::make_shared<ForgettingTransport>();
  joins->registerTransportFactories = [transport](lw::TransportRegistry& registry, BackendParts&) {
    registry.registerKind(ServerKind::nntp, [transport](const ServerConfig&) { return transport; });
  };
  auto backend = open();
  // Two groups in the map and one unrelated key, so the checks can tell the removal of one entry
  // from the loss of more.
  lw::Json data = lw::Json::object();
  data["lastArticle"] = lw::Json::object();
  data["lastArticle"]["fido.ru"] = 10;
  data["lastArticle"]["fido.en"] = 20;
  data["other"] = 1;
  // Both servers start from the same state, so the difference at the end comes from their kind
  // alone.
  for (const qint64 id : {news, ftn})
    runTask(backend->storage->syncState->save(id, lw::SyncState::neverSynced().copyWith(data)));

  runTask(backend->syncEngine->enqueue(news));
  // Waits until the transport has a session, which means that the exchange has really begun.
  ASSERT_TRUE(spinUntil([&] { return transport->script->last() != nullptr; }));
  EXPECT_TRUE(backend->exchangeRunning(news));
  try {
    runTask(backend->forgetGroupSyncState(news, QStringLiteral("fido.ru")));
    ADD_FAILURE() << "forgotten during the exchange";
  } catch (const lw::StateError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("exchanging mail"))) << e.what();
  }
  // The result carries the same data again, so the group is still there to be forgotten on the
  // second try.
  transport->script->last()->complete(lw::SyncResult{true, 0, 0, {}, std::nullopt, data});
  transport->script->last()->close();
  ASSERT_TRUE(spinUntil([&] { return !backend->exchangeRunning(news); }));

  runTask(backend->forgetGroupSyncState(news, QStringLiteral("fido.ru")));
  // Accepted without an error for an FTN server, although no transport for that kind is registered
  // here; the check below shows that its state is unchanged.
  runTask(backend->forgetGroupSyncState(ftn, QStringLiteral("fido.ru")));
  const lw::Json newsData = runTask(backend->storage->syncState->load(news)).transportData();
  EXPECT_FALSE(newsData["lastArticle"].contains("fido.ru"));
  EXPECT_EQ(newsData["lastArticle"]["fido.en"], 20);
  EXPECT_EQ(newsData["other"], 1);
  EXPECT_EQ(runTask(backend->storage->syncState->load(ftn)).transportData(), data)
      << "an FTN server keeps its state";
  runTask(backend->close());
}

// The test above uses a transport of its own; this one goes through the program's real
// registration and the keys that the NNTP transport keeps.
TEST_F(AppBackendTest, ForgettingANewsgroupGoesThroughTheJoinedNntpTransport) {
  QDir().mkpath(support);
  const qint64 news = seedServer(ServerKind::nntp, std::nullopt);
  // Replaces the tracing join, which registers nothing.
  joins->registerTransportFactories = &lw::registerTransportFactories;
  auto backend = open();
  lw::Json data = lw::Json::object();
  data["nntpLastArticleByGroup"] = lw::Json::object();
  data["nntpLastArticleByGroup"]["fido.ru"] = 10;
  // Differs from the forgotten name only in case and must stay.
  data["nntpLastArticleByGroup"]["FIDO.RU"] = 11;
  data["nntpFetchRetries"] = lw::Json::object();
  data["nntpFetchRetries"]["fido.ru"] = lw::Json::object();
  data["nntpFetchRetries"]["fido.ru"]["11"] = 1;
  data["nntpCyrillicCharsets"] = lw::Json::object();
  // Not keyed by a group's name, so forgetting a group has to leave it alone.
  data["nntpCyrillicCharsets"]["|koi8|"] = "KOI8-R";
  runTask(backend->storage->syncState->save(news, lw::SyncState::neverSynced().copyWith(data)));

  runTask(backend->forgetGroupSyncState(news, QStringLiteral("fido.ru")));

  const lw::Json after = runTask(backend->storage->syncState->load(news)).transportData();
  EXPECT_FALSE(after["nntpLastArticleByGroup"].contains("fido.ru"));
  EXPECT_EQ(after["nntpLastArticleByGroup"]["FIDO.RU"], 11) << "names compare exactly";
  EXPECT_FALSE(after["nntpFetchRetries"].contains("fido.ru"));
  EXPECT_EQ(after["nntpCyrillicCharsets"]["|koi8|"], "KOI8-R");
  runTask(backend->close());
}

// Quarantined mail is filed under its proper area on request, but not during an exchange of the
// same server. The message is brought in the way a received one would be, since re-tossing works
// from its stored form.
TEST_F(AppBackendTest, BadMailIsRetossedIntoItsAreaButNotWhileTheServersExchangeRuns) {
  QDir().mkpath(support);
  auto transport = std::make_shared<lw::testing::ScriptedTransport>();
  joins->registerTransportFactories = [transport](lw::TransportRegistry& registry, BackendParts&) {
    registry.registerKind(ServerKind::ftn, [transport](const ServerConfig&) { return transport; });
  };
  auto backend = open();
  lw::AppStorage& storage = *backend->storage;
  ServerConfig::Fields f;
  f.name = QStringLiteral("uplink");
  f.kind = ServerKind::ftn;
  f.active = true;
  // The node is a point of its uplink: 2:5020/1.3 below 2:5020/1. The message further down uses
  // the same two addresses as receiver and sender.
  f.identity = lw::NodeIdentity(lw::FtnAddress(2, 5020, 1, 3));
  f.uplink = lw::FtnAddress(2, 5020, 1);
  const qint64 server = runTask(storage.servers->upsert(ServerConfig(f)));
  lw::Group::Fields g;
  g.serverId = server;
  g.name = QStringLiteral("BadMail");
  g.kind = lw::GroupKind::badMail;
  // The quarantine group is stored by hand, so that its id is known when the message is inserted.
  const qint64 badMail = runTask(storage.groups->upsert(lw::Group(g)));

  // An echomail message of a secure session quarantined for its unknown area, as the tosser
  // stores it: with the packed message it arrived as.
  lw::OutgoingMessage::Fields m;
  m.from = lw::FtnAddress(2, 5020, 1);
  m.to = lw::FtnAddress(2, 5020, 1, 3);
  m.fromName = QStringLiteral("Hub");
  m.toName = QStringLiteral("All");
  m.subject = QStringLiteral("come later");
  m.body = QStringLiteral("text\n");
  m.msgId = lw::FtnMsgId(QStringLiteral("2:5020/1"), QStringLiteral("0000abcd"));
  m.area = QStringLiteral("LATER");
  m.tearline = QStringLiteral("t");
  // Writes a packet and reads it back, which gives the message the packed form that it would have
  // on arrival.
  const lw::PktFile pkt = lw::readPkt(
      lw::writePacket(m.from, {lw::OutgoingMessage(m)}, QString(), lw::FtnAddress(2, 5020, 1, 3)));
  ASSERT_EQ(pkt.messages().size(), 1);
  // Maps the packed message as received mail of this server and marks it as coming from a secure
  // session.
  const lw::IncomingMessage incoming =
      lw::mapPackedMessage(pkt.messages()[0], QDateTime::currentDateTimeUtc(),
                           lw::CharsetCodecRegistry::standard(), QStringLiteral("CP437"),
                           lw::areaCharsetFallback({}, QStringLiteral("CP437")), pkt.header(),
                           server)
          .withSecurity(lw::SessionSecurity::secure);
  runTask(storage.messages->insert(badMail, incoming, lw::BadMailReason::unknownArea));

  // Starts an exchange that stays open, as the scripted session ends only when the test ends it.
  runTask(backend->syncEngine->enqueue(server));
  ASSERT_TRUE(spinUntil([&] { return transport->last() != nullptr; }));
  try {
    runTask(backend->retossBadMail(server));
    ADD_FAILURE() << "re-tossed during the exchange";
  } catch (const lw::StateError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("exchanging mail"))) << e.what();
  }
  // The refused call must not have moved anything: the message is still in quarantine.
  EXPECT_EQ(runTask(storage.messages->getPage(badMail, 10, lw::MessageOrder::byDate)).items.size(),
            1);
  transport->last()->complete(lw::SyncResult{true, 0, 0, {}, std::nullopt, {}});
  transport->last()->close();
  ASSERT_TRUE(spinUntil([&] { return !backend->exchangeRunning(server); }));

  // One message was in quarantine, and the report's first count is 1.
  EXPECT_EQ(runTask(backend->retossBadMail(server)), (lw::RetossReport{1, 0}));
  EXPECT_TRUE(
      runTask(storage.messages->getPage(badMail, 10, lw::MessageOrder::byDate)).items.isEmpty());
  // No group of this name was stored by the test, so it is the re-toss that created it, as an echo
  // area.
  const auto area = runTask(storage.groups->getByName(server, QStringLiteral("LATER")));
  ASSERT_TRUE(area);
  EXPECT_EQ(area->kind(), lw::GroupKind::echo);
  const auto filed = runTask(storage.messages->getPage(area->id(), 10, lw::MessageOrder::byDate));
  ASSERT_EQ(filed.items.size(), 1);
  EXPECT_EQ(filed.items[0].subject(), QStringLiteral("come later"));
  runTask(backend->close());
}

// Without a backend only the storage is an error, since nothing sensible can stand in for it; the
// other providers answer with null, none or an empty list. Overriding the one backend provider is
// enough to fill them all.
TEST_F(AppBackendTest, TheProvidersHandOutTheBackendAndFailWithoutIt) {
  lw::ProviderContainer bare;
  try {
    bare.read(lw::storageProvider);
    ADD_FAILURE() << "storage without a backend";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("storageProvider (or appBackendProvider) must be overridden"));
  }
  EXPECT_EQ(bare.read(lw::syncEngineProvider), nullptr);
  EXPECT_FALSE(bare.read(lw::spoolRootProvider));
  EXPECT_FALSE(bare.read(lw::compactProvider));
  EXPECT_FALSE(bare.read(lw::retossBadMailProvider));
  EXPECT_EQ(bare.read(lw::receiptResponderProvider), nullptr);
  // The list is there at once and empty, not in a loading state, so a reader has nothing to wait
  // for.
  const auto idle = bare.read(lw::busyServersProvider);
  ASSERT_TRUE(idle.hasValue());
  EXPECT_TRUE(idle.valueOrNull()->isEmpty());

  auto backend = open();
  lw::ProviderContainer scope{{lw::appBackendProvider.overrideWithValue(backend)}};
  // The same objects as in the backend, not copies: what is changed through the provider is
  // changed for the backend too.
  EXPECT_EQ(scope.read(lw::storageProvider), backend->storage);
  EXPECT_EQ(scope.read(lw::syncEngineProvider), backend->syncEngine);
  EXPECT_EQ(scope.read(lw::spoolRootProvider), backend->spoolRoot);
  EXPECT_TRUE(scope.read(lw::compactProvider));
  EXPECT_TRUE(scope.read(lw::retossBadMailProvider));
  ASSERT_NE(backend->receiptResponder, nullptr);
  EXPECT_EQ(scope.read(lw::receiptResponderProvider), backend->receiptResponder);
  // The inner task stores the server first, as the engine is given its id. The exchange is then
  // queued before the busy list is read for the first time in this scope.
  runTask(backend->syncEngine->enqueue(runTask(backend->storage->servers->upsert(
      ServerConfig(ServerConfig::Fields{.name = QStringLiteral("x"), .active = true})))));
  EXPECT_EQ(scope.read(lw::busyServersProvider).valueOrNull()->size(), 1)
      << "the busy list follows the engine";
  runTask(backend->close());
}

}  // namespace app_backend_test
