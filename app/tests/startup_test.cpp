// Start-up as the user meets it: the first screen of a new install, the error screen with its
// recorded line and a retry that runs once however often it is pressed, the main window's saved
// bounds, two processes over one data directory, of which the second only shows its notice, the
// leases that only a holder of the lock releases, a damaged status database that the user
// hears of once, and the start-ups that meet damaged files and odd permissions.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/application_view.h"
#include "app/desktop/desktop_shell.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/screens/startup/boot_screens.h"
#include "app/screens/startup/startup_launcher.h"
#include "app/tests/screen_check.h"
#include "app/window_facade.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/startup/startup.h"
#include "backend/startup/window_bounds.h"
#include "core/compose/compose_template.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "db/larkwing_database.h"
#include "db/sql_connection.h"
#include "sync/sync_status_db.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace startup_test {

using lw::testing::runTask;
using lw::testing::spinUntil;

// An environment over a temporary support directory with the real lock, settings and backend,
// the secret store faked.
struct TemporaryInstall {
  // Members are built in the order they are declared, so root exists before support takes its path
  // from it; the destructor of root removes the folder last. Nothing here creates the support
  // folder itself.
  QTemporaryDir root;
  QString support = root.filePath(QStringLiteral("support"));
  std::shared_ptr<lw::PrefsStore> prefs =
      std::make_shared<lw::PrefsStore>(std::make_shared<lw::MemoryPrefsBackend>());

  // The functions capture this, so the install must outlive each launcher made from its
  // environment. The tests below declare the install first, which makes it the last to be
  // destroyed.
  lw::StartupEnvironment environment() {
    lw::StartupEnvironment env;
    env.supportDir = [this] { return support; };
    // Answers yes without touching a file, so a launch inside the test process counts as the
    // holder of the lock. The tests that run a Probe are the ones in which processes compete for
    // it.
    env.acquireInstanceLock = [](const QString&) { return true; };
    // Hands out the one shared store whatever path is asked for. A test can therefore set a
    // preference before the launch and read back through prefs what the running program stored.
    env.openPrefs = [this](const QString&) { return prefs; };
    env.openBackend = [](std::shared_ptr<lw::PrefsStore> p, const QString& dir) {
      lw::BackendPlatform platform;
      platform.supportDir = dir;
      platform.stderrLine = [](const QString&) {};
      // This coroutine lambda captures nothing on purpose to keep: captures live in the lambda
      // object and not in the coroutine's frame, so they could be gone when a suspended task
      // resumes.
      platform.probeSecretStore = []() -> QCoro::Task<std::shared_ptr<lw::SecretStore>> {
        co_return std::make_shared<lw::testing::FakeSecretStore>();
      };
      return lw::openAppBackend(std::move(p), false, platform);
    };
    return env;
  }
};

TEST(Startup, ANewInstallOpensTheWelcomeRouteAndAFinishedOnboardingTheLaunchLocation) {
  for (const bool onboarded : {false, true}) {
    SCOPED_TRACE(onboarded ? "onboarded" : "new");
    TemporaryInstall install;
    // The flag has to be stored before launch(), because the first route is decided from it:
    // /desktop when it is set, /welcome when it is not.
    if (onboarded) runTask(install.prefs->setOnboardingDone());
    lw::StartupLauncher launcher(install.environment());
    runTask(launcher.launch());
    ASSERT_NE(launcher.applicationView(), nullptr);
    // After a successful start the root window is the application view's own window; after a
    // failed one it is a BootErrorView, as the failure tests below check.
    EXPECT_EQ(launcher.rootWindow(), &launcher.applicationView()->window());
    EXPECT_EQ(launcher.applicationView()->router().location(),
              onboarded ? QStringLiteral("/desktop") : QStringLiteral("/welcome"));
    auto backend = launcher.scope()->read(lw::appBackendProvider);
    ASSERT_TRUE(backend);
    // Closes the backend while its data directory still exists; the install removes the directory
    // when this round of the loop ends.
    runTask(backend->close());
  }
}

// The bounds are saved by the desktop shell, while it is shown: not during the welcome wizard.
TEST(Startup, TheMainWindowComesUpWithItsSavedBoundsAndItsCloseGuardAndSavesItsBounds) {
  for (const bool onboarded : {true, false}) {
    SCOPED_TRACE(onboarded ? "desktop" : "welcome");
    TemporaryInstall install;
    if (onboarded) runTask(install.prefs->setOnboardingDone());
    const QRectF work = QRectF(QGuiApplication::primaryScreen()->availableGeometry());
    // Offsets from the work area keep the rectangle on the screen wherever that area begins: from
    // (0, 30) it lands at (10, 50). The size equals the minimum size checked below, so the minimum
    // cannot enlarge it and spoil the exact comparison.
    const QRectF saved(work.left() + 10, work.top() + 20, 720, 480);
    runTask(install.prefs->setDesktopWindow(lw::WindowBounds{saved, false}.encode()));
    // The desktop shell is registered through the launcher's second argument, which the other
    // tests leave out. It is needed here because the shell does the saving of the bounds.
    lw::StartupLauncher launcher(install.environment(), [](lw::Router& router, lw::ApplicationView&,
                                                           lw::ProviderContainer& scope) {
      lw::registerDesktopShell(router, scope);
    });
    runTask(launcher.launch());
    ASSERT_NE(launcher.windowBinding(), nullptr);
    EXPECT_NE(launcher.windowBinding()->closeGuard(), nullptr);
    lw::MainWindow& window = launcher.applicationView()->window();
    EXPECT_EQ(window.minimumSize(), QSize(720, 480));
    EXPECT_EQ(QRectF(window.geometry()), saved);

    // The new size differs from the stored 720 x 480, so the check below can only succeed after a
    // fresh save and not on the value written before the launch.
    window.resize(760, 500);
    // Reads the preference anew at each call. Text that does not decode counts as not resized, and
    // only the size is compared, so a window that was moved still passes.
    auto resized = [&] {
      const auto stored = lw::WindowBounds::decode(install.prefs->desktopWindow());
      return stored && stored->rect.size() == QSizeF(760, 500);
    };
    if (onboarded) {
      EXPECT_TRUE(spinUntil(resized));
    } else {
      // A save that must not happen cannot be waited for, so events run for a fixed while, long
      // enough for a delayed save to show itself, and then the stored size is checked.
      lw::testing::settleEvents(800);
      EXPECT_FALSE(resized());
    }
    runTask(launcher.scope()->read(lw::appBackendProvider)->close());
  }
}

// The template the program starts with greets in the language the program opens with, and its
// stock greetings follow a change of language in the settings; what the user wrote stays.
TEST(Startup, TheStockGreetingsOfTheTemplatesFollowTheLanguage) {
  TemporaryInstall install;
  runTask(install.prefs->setOnboardingDone());
  // Set before the launch, since the first template is written during start-up and takes its
  // greeting from the language found then.
  runTask(install.prefs->setLanguage(lw::AppLanguageChoice::ru));
  lw::StartupLauncher launcher(install.environment());
  runTask(launcher.launch());
  auto backend = launcher.scope()->read(lw::appBackendProvider);
  ASSERT_TRUE(backend);
  lw::ComposeTemplateRepository& templates = *backend->storage->composeTemplates;
  // Reads the repository afresh each time, so it follows later changes. Unless there is exactly
  // one template a blank one is answered, which keeps all[0] from being read out of an empty list.
  const auto stored = [&] {
    const QList<lw::ComposeTemplate> all = runTask(templates.getAll());
    return all.size() == 1 ? all[0] : lw::ComposeTemplate::blank();
  };
  EXPECT_EQ(stored().greeting(), QString::fromUtf8("Привет, {to_first|All}!"));
  EXPECT_EQ(stored().replyGreeting(), QString::fromUtf8("Привет, {to_first|All}!"));
  // Only the fourth argument, the reply greeting, is given a value. The greeting stays the stock
  // one, so the single template now holds one text that must follow the language and one that must
  // not.
  runTask(templates.upsert(stored().copyWith(std::nullopt, std::nullopt, std::nullopt,
                                             QString::fromUtf8("Здорово, {to_first}!"))));

  // Goes through the notifier of the running program and not through the preference store, so that
  // whatever listens for a change of language hears of it.
  launcher.scope()
      ->notifier<lw::PrefNotifier<lw::AppLanguageChoice>>(lw::appLanguageProvider)
      .set(lw::AppLanguageChoice::es);
  // The rewrite happens some time after set() returns, hence the wait. Checking the reply greeting
  // only after the greeting has turned Spanish means that it is checked once the rewrite has
  // reached the template.
  EXPECT_TRUE(spinUntil([&] {
    return stored().greeting() == QString::fromUtf8("¡Hola, {to_first|All}!");
  })) << stored().greeting().toStdString();
  EXPECT_EQ(stored().replyGreeting(), QString::fromUtf8("Здорово, {to_first}!"));
  runTask(backend->close());
}

TEST(Startup, AFailureIsRecordedWithItsStepAndShownWithItsOwnText) {
  // The record is "startup: ", the message and " @ " with the step. With an empty step the " @ "
  // goes too, so no dangling separator is left.
  EXPECT_EQ(lw::startupFailureRecord(QStringLiteral("disk full"), QStringLiteral("backend")),
            QStringLiteral("startup: disk full @ backend"));
  EXPECT_EQ(lw::startupFailureRecord(QStringLiteral("disk full"), QString()),
            QStringLiteral("startup: disk full"));

  // The log is shared by the whole test process. Lines from earlier tests would break the count of
  // exactly one below.
  lw::DiagnosticsLog::clearForTesting();
  TemporaryInstall install;
  lw::StartupEnvironment env = install.environment();
  env.openBackend = [](std::shared_ptr<lw::PrefsStore>,
                       const QString&) -> QCoro::Task<std::shared_ptr<lw::AppBackend>> {
    throw lw::StateError(QStringLiteral("restore failed during database swap: disk full"));
    // Never reached, but a co_return makes this lambda a coroutine. The exception is thus kept in
    // the task and comes out where the task is awaited, as with a real backend that fails while
    // opening.
    co_return std::shared_ptr<lw::AppBackend>();
  };
  lw::StartupLauncher launcher(env);
  runTask(launcher.launch());
  // The cast gives null for any other kind of window, so the check on the next line also proves
  // that the error screen is the one shown.
  auto* error = qobject_cast<lw::BootErrorView*>(launcher.rootWindow());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->errorText(), QStringLiteral("restore failed during database swap: disk full"));
  const QStringList lines = lw::DiagnosticsLog::lines();
  ASSERT_EQ(lines.size(), 1);
  // Only the end of the line is compared, which leaves open what the log puts in front of the
  // record. The step "backend" comes from the launcher, as the exception does not name it.
  EXPECT_TRUE(lines[0].endsWith(
      QStringLiteral(" startup: restore failed during database swap: disk full @ backend")))
      << lines[0].toStdString();
  error->resize(640, 480);
  EXPECT_TRUE(lw::testing::saveScreenshot(error, error->grab(), QStringLiteral("boot-error")));
}

TEST(Startup, RetryRunsStartUpOnceEvenWhenPressedTwice) {
  TemporaryInstall install;
  lw::StartupEnvironment env = install.environment();
  int opens = 0;
  // Holds the second opening back until the test answers it, so the loading screen can be looked
  // at in between. It is declared before the launcher because the open function refers to it.
  lw::Completer<std::shared_ptr<lw::AppBackend>> pending;
  env.openBackend = [&](std::shared_ptr<lw::PrefsStore>,
                        const QString&) -> QCoro::Task<std::shared_ptr<lw::AppBackend>> {
    ++opens;
    // The first opening fails and brings up the error screen with its retry button; the second one
    // waits on pending.
    if (opens == 1) throw lw::StateError(QStringLiteral("first try fails"));
    auto waiting = pending.task();
    co_return co_await waiting;
  };
  lw::StartupLauncher launcher(env);
  runTask(launcher.launch());
  QPointer<lw::BootErrorView> error = qobject_cast<lw::BootErrorView*>(launcher.rootWindow());
  ASSERT_TRUE(error);
  QPushButton* retry = error->retryButton();
  retry->click();
  // No events run between the two clicks, which is the fastest double press there can be. The
  // button must therefore outlive the handling of its own first click, and a view that is replaced
  // may not be deleted on the spot.
  retry->click();
  lw::testing::settleEvents();
  // Two launches are the first one and a single retry; a second click that got through would make
  // it three. The count of openings confirms that the backend was not asked for again either.
  EXPECT_EQ(launcher.launches(), 2);
  EXPECT_EQ(opens, 2);
  EXPECT_TRUE(qobject_cast<lw::BootLoadingView*>(launcher.rootWindow()));
  // Ends the retry that is still waiting. The error screen must return with the new text, and the
  // launch count must stay at 2, since a failure does not start another try by itself.
  pending.fail(std::make_exception_ptr(lw::StateError(QStringLiteral("second try fails"))));
  ASSERT_TRUE(spinUntil([&] { return qobject_cast<lw::BootErrorView*>(launcher.rootWindow()); }));
  EXPECT_EQ(qobject_cast<lw::BootErrorView*>(launcher.rootWindow())->errorText(),
            QStringLiteral("second try fails"));
  EXPECT_EQ(launcher.launches(), 2);
}

// A process of the start-up probe, read line by line.
class Probe {
 public:
  // The probe gets the support directory as its only argument. start() returns before the process
  // is up; the wait functions deal with one that ends early. The offscreen platform lets it run
  // without a display, and separate channels keep output() and errors() apart.
  explicit Probe(const QString& support) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start(QStringLiteral(LARKWING_STARTUP_PROBE), {support});
  }
  ~Probe() {
    if (_process.state() != QProcess::NotRunning) {
      // Reached when a failed assertion leaves a test early. Without the kill the process would
      // live on and keep the lock and files of a directory that is about to be removed.
      _process.kill();
      _process.waitForFinished(5000);
    }
  }
  // Waits for a line beginning "root "; answers it (empty after 20 s or the process's end).
  QString waitForRoot() {
    QString root;
    spinUntil(
        [&] {
          // Each read hands over its bytes just once, so they are gathered in _seen, where
          // output() still finds the lines printed before the root line. If there are several root
          // lines the last one counts.
          _seen += QString::fromUtf8(_process.readAllStandardOutput());
          for (const QString& line : _seen.split(u'\n'))
            if (line.startsWith(QStringLiteral("root "))) root = line;
          return !root.isEmpty() || _process.state() == QProcess::NotRunning;
        },
        20000);
    return root;
  }
  // The caller supplies the line break, as in "quit\n". QProcess buffers the bytes and passes them
  // on while events run, which they do in waitForExit().
  void send(const QByteArray& line) { _process.write(line); }
  int waitForExit() {
    spinUntil([&] { return _process.state() == QProcess::NotRunning; }, 10000);
    // Collects what was printed after the last read, so a later check that something is absent
    // covers the whole run.
    _seen += QString::fromUtf8(_process.readAllStandardOutput());
    // A process still running after the 10 seconds gives -1, which cannot be mistaken for the
    // expected exit code 0.
    return _process.state() == QProcess::NotRunning ? _process.exitCode() : -1;
  }
  const QString& output() const { return _seen; }
  // Standard error so far.
  QString errors() {
    _errors += QString::fromUtf8(_process.readAllStandardError());
    return _errors;
  }

 private:
  QProcess _process;
  QString _seen;
  QString _errors;
};

TEST(Startup, ASecondProcessShowsItsNoticeWithoutOpeningSettingsOrTheDatabase) {
  QTemporaryDir root;
  const QString support = root.filePath(QStringLiteral("support"));
  Probe first(support);
  EXPECT_EQ(first.waitForRoot(), QStringLiteral("root lw::MainWindow"))
      << first.output().toStdString();
  EXPECT_TRUE(first.output().contains(QStringLiteral("settings opened")));
  EXPECT_TRUE(first.output().contains(QStringLiteral("backend opened")));

  // The first process is still running here and holds the lock; it is told to quit only after the
  // second has ended.
  Probe second(support);
  EXPECT_EQ(second.waitForRoot(), QStringLiteral("root lw::AlreadyRunningView"))
      << second.output().toStdString();
  second.send("quit\n");
  EXPECT_EQ(second.waitForExit(), 0) << "the notice's button ends the process with code 0";
  // Looked at after the exit, so these two checks cover everything the second process printed and
  // not only the part before its notice.
  EXPECT_FALSE(second.output().contains(QStringLiteral("settings opened")));
  EXPECT_FALSE(second.output().contains(QStringLiteral("backend opened")));

  first.send("quit\n");
  EXPECT_EQ(first.waitForExit(), 0);

  // Once the first has ended, the lock is free again.
  Probe third(support);
  EXPECT_EQ(third.waitForRoot(), QStringLiteral("root lw::MainWindow"))
      << third.output().toStdString();
  third.send("quit\n");
  EXPECT_EQ(third.waitForExit(), 0);
}

TEST(Startup, OnlyAProcessHoldingTheLockReleasesTheLeasesOtherProgramProcessesLeft) {
  QTemporaryDir root;
  const QString support = root.filePath(QStringLiteral("support"));
  const QString lockFile = QDir(support).filePath(QStringLiteral("instance.lock"));
  QDir().mkpath(lockFile);  // a folder: the lock cannot be opened, the process runs without it
  // The test opens the status database itself, next to the probes, so it can place a lease before
  // a start and look at it afterwards.
  lw::SyncStatusDb status = lw::SyncStatusDb::inDir(support);
  const QString key = QStringLiteral("server_1");
  // The lease of an instance that is exchanging with the server right now.
  const QString other =
      QStringLiteral("app-") + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
  ASSERT_TRUE(status.tryAcquireLease(key, other));
  {
    // The inner block makes sure that this process has ended before the folder in the lock's place
    // is removed.
    Probe unlocked(support);
    ASSERT_EQ(unlocked.waitForRoot(), QStringLiteral("root lw::MainWindow"))
        << unlocked.output().toStdString() << unlocked.errors().toStdString();
    // Asking under another name answers with the lease as it stands. The owner is still the first
    // one only if the start released nothing.
    EXPECT_EQ(status.acquireLease(key, QStringLiteral("ui-probe-1")).owner, other)
        << "a start without the lock leaves another instance's lease alone";
    unlocked.send("quit\n");
    EXPECT_EQ(unlocked.waitForExit(), 0);
  }
  // With the lock held no other instance can run: the lease is one of a process that died.
  ASSERT_TRUE(QDir(lockFile).removeRecursively());
  Probe locked(support);
  ASSERT_EQ(locked.waitForRoot(), QStringLiteral("root lw::MainWindow"))
      << locked.output().toStdString();
  // The test never releases the first lease itself, so another owner can get it only because the
  // start that held the lock cleared it away.
  EXPECT_TRUE(status.tryAcquireLease(key, QStringLiteral("ui-probe-1")));
  locked.send("quit\n");
  EXPECT_EQ(locked.waitForExit(), 0);
}

TEST(Startup, ADamagedStatusDatabaseIsSetAsideAndTheUserToldOnce) {
  QTemporaryDir root;
  const QString support = root.filePath(QStringLiteral("support"));
  QDir().mkpath(support);
  const QString path = QDir(support).filePath(QStringLiteral("sync_status.db"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An SQLite file begins with a fixed text header. 5000 bytes of value 1 do not, so the file
    // cannot be opened as a database.
    f.write(QByteArray(5000, '\x01'));
  }
  // Both starts use the same directory and nothing is repaired between them. The second finds the
  // new database that the first one left, and so has nothing to tell.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first start" : "next start");
    Probe probe(support);
    ASSERT_EQ(probe.waitForRoot(), QStringLiteral("root lw::MainWindow"))
        << probe.output().toStdString() << probe.errors().toStdString();
    probe.send("quit\n");
    EXPECT_EQ(probe.waitForExit(), 0);
    const QStringList notices =
        probe.output().split(u'\n').filter(QRegularExpression(QStringLiteral("^notice ")));
    // Filtering by a plain string keeps the lines that contain it, so the reason inside the
    // bracket is left open.
    const QStringList errors = probe.errors().split(u'\n').filter(
        QStringLiteral("larkwing: the sync status database could not be used ("));
    if (first) {
      ASSERT_EQ(notices.size(), 1) << probe.output().toStdString();
      EXPECT_TRUE(notices[0].contains(QStringLiteral("sync_status.db.damaged")))
          << notices[0].toStdString();
      ASSERT_EQ(errors.size(), 1) << probe.errors().toStdString();
      EXPECT_TRUE(errors[0].contains(QStringLiteral("kept as ") + path +
                                     QStringLiteral(".damaged; a new one was started")));
    } else {
      EXPECT_TRUE(notices.isEmpty()) << probe.output().toStdString();
      EXPECT_TRUE(errors.isEmpty()) << probe.errors().toStdString();
    }
  }
  // Checked after both starts: the second must not have removed the damaged copy.
  EXPECT_TRUE(QFile::exists(path + QStringLiteral(".damaged")));
  EXPECT_TRUE(lw::SyncStatusDb(path).tryAcquireLease(QStringLiteral("server_1"),
                                                     QStringLiteral("ui-probe-1")))
      << "the new status database works";
}

// Every entry under a folder: "<relative path> <mode> <owner> <size> <SHA-1 of a file>".
QStringList snapshot(const QString& folder) {
  QStringList entries;
  // Hidden and System bring in dot files, broken links and sockets too, so that an entry of an
  // unusual kind cannot appear unnoticed.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // lstat describes a link itself and not its target. The zeroed structure gives defined values
    // even if the call fails.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    QString hash;
    if (S_ISREG(st.st_mode)) {
      QFile f(path);
      if (f.open(QIODevice::ReadOnly))
        hash = QString::fromLatin1(
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
    }
    // The mode is octal and includes the file type: a private file reads 100600, a private folder
    // 40700. Entries that are not regular files end with an empty hash. Times are left out, so
    // merely reading a file is no difference.
    entries << QDir(folder).relativeFilePath(path) + u' ' + QString::number(st.st_mode, 8) + u' ' +
                   QString::number(st.st_uid) + u' ' + QString::number(st.st_size) + u' ' + hash;
  }
  // The iterator promises no order; sorting makes two snapshots comparable as text.
  entries.sort();
  return entries;
}

// A database of this program's schema, closed again.
void writeDatabase(const QString& path, int userVersion = 0) {
  lw::LarkwingDatabase database(path);
  // Waits for the job before the database is closed at the end of the function. A userVersion of 0
  // leaves the version as the schema set it; 99 overwrites it after the tables exist.
  runTask(database.worker().run([userVersion](lw::SqlConnection& c) {
    if (userVersion) c.executeScript(QStringLiteral("PRAGMA user_version = %1").arg(userVersion));
  }));
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A failed ASSERT in a helper leaves only the helper; the test that called it goes on and is
  // marked as failed.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(Startup, DamagedFilesAndOddPermissionsAreToldOnScreenAndOnStandardErrorAndChangeNothing) {
  enum class Prepare { settings, randomDb, cutDb, newerDb, fileInTheWay, foreignOwner, readOnly };
  struct Case {
    const char* name;
    Prepare prepare;
    // The root window; "error ..." and "notice ..." lines of the probe hold these.
    const char* root;
    QString shown;
    QString stderrLine;
    // Entries that may appear after the start (the lock file); the rest stays as it was.
    QStringList added;
  };
  QTemporaryDir root;
  // The support path lies one level below "case", so a snapshot of "case" also records the mode
  // and owner of support itself, and works when support is a file.
  const QString support = root.filePath(QStringLiteral("case/support"));
  const QString db = QDir(support).filePath(QStringLiteral("larkwing.db"));
  const QString settings = QDir(support).filePath(QStringLiteral("settings.json"));
  const QString openingDb =
      QStringLiteral("Opening the database ") + db + QStringLiteral(" failed: ");
  const bool root0 = ::geteuid() == 0;
  // The text in shown is compared as the beginning of the line and stderrLine as a part of it,
  // which lets the cut database leave SQLite's own wording open. The cases that stop at the data
  // directory add nothing; those that fail at the database have already created the lock file.
  const QList<Case> cases{
      {"damaged settings",
       Prepare::settings,
       "lw::MainWindow",
       QStringLiteral("The settings file was damaged and is kept as “settings.json.damaged” — the "
                      "settings were reset."),
       QStringLiteral("larkwing: ") + settings + QStringLiteral(" is not valid JSON; kept as ") +
           settings + QStringLiteral(".damaged"),
       {}},
      {"random database",
       Prepare::randomDb,
       "lw::BootErrorView",
       openingDb + QStringLiteral("file is not a database"),
       QStringLiteral("larkwing: startup: ") + openingDb +
           QStringLiteral("file is not a database @ backend"),
       {QStringLiteral("support/instance.lock")}},
      {"database cut short",
       Prepare::cutDb,
       "lw::BootErrorView",
       openingDb,
       QStringLiteral("larkwing: startup: ") + openingDb,
       {QStringLiteral("support/instance.lock")}},
      {"database of a newer schema",
       Prepare::newerDb,
       "lw::BootErrorView",
       openingDb +
           QStringLiteral("The database file has schema version 99, newer than this "
                          "program's schema version ") +
           QString::number(lw::LarkwingDatabase::schemaVersion),
       QStringLiteral("larkwing: startup: ") + openingDb + QStringLiteral("The database file "),
       {QStringLiteral("support/instance.lock")}},
      {"a file where the folder goes",
       Prepare::fileInTheWay,
       "lw::BootErrorView",
       QStringLiteral("The data directory ") + support + QStringLiteral(" is not a folder"),
       QStringLiteral("larkwing: startup: The data directory ") + support +
           QStringLiteral(" is not a folder @ data directory"),
       {}},
      {"folder of another user",
       Prepare::foreignOwner,
       "lw::BootErrorView",
       QStringLiteral("The data directory ") + support +
           QStringLiteral(" belongs to another user (uid 65534); Larkwing changes nothing there"),
       QStringLiteral("larkwing: startup: The data directory ") + support +
           QStringLiteral(" belongs to another user (uid 65534); Larkwing changes nothing there "
                          "@ data directory"),
       {}},
      {"read-only folder",
       Prepare::readOnly,
       "lw::BootErrorView",
       QStringLiteral("The data directory ") + support + QStringLiteral(" is read-only;"),
       QStringLiteral("larkwing: startup: The data directory ") + support +
           QStringLiteral(" is read-only; Larkwing changes nothing there."),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare == Prepare::foreignOwner && !root0) continue;  // only root can give it away
    // Each case starts from an empty folder. The chmod to 0700 at the end of a round is what lets
    // the contents of the read-only folder be removed here.
    QDir(root.filePath(QStringLiteral("case"))).removeRecursively();
    QDir().mkpath(support);
    // The mode of a new folder depends on the umask; setting it to 0700 gives every case the same
    // starting point.
    QFile::setPermissions(support,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    switch (c.prepare) {
      case Prepare::settings:
        writeDatabase(db);
        // The text breaks off after the comma, so it is not valid JSON.
        writeFile(settings, "{\"theme\": \"black\",");
        break;
      case Prepare::randomDb: {
        QByteArray noise;
        // A fixed formula gives the same bytes in each run: 13, 151, 38 and so on, all below 251.
        // They do not form the header of an SQLite file.
        for (int i = 0; i < 9000; ++i) noise += char((i * 7919 + 13) % 251);
        writeFile(db, noise);
        break;
      }
      case Prepare::cutDb: {
        writeDatabase(db);
        QFile f(db);
        // The first 4096 bytes keep the header, so the file still passes for a database, while the
        // pages behind them are gone. That is another failure than the one with random bytes.
        ASSERT_TRUE(f.resize(4096));
        break;
      }
      case Prepare::newerDb:
        writeDatabase(db, 99);
        break;
      case Prepare::fileInTheWay:
        // A file can take this path only once the folder is gone. The later loop over the folder's
        // files then finds none.
        QDir(support).removeRecursively();
        writeFile(support, "not a folder");
        break;
      case Prepare::foreignOwner:
        writeDatabase(db);
        writeFile(settings, "{}");
        // Done after the files are written, and only the folder itself changes hands. The number
        // 65534 is the uid that the expected text names.
        ASSERT_EQ(::chown(QFile::encodeName(support).constData(), 65534, 65534), 0);
        break;
      case Prepare::readOnly:
        writeDatabase(db);
        writeFile(settings, "{}");
        for (const QString& name : QDir(support).entryList(QDir::Files))
          ASSERT_EQ(::chmod(QFile::encodeName(QDir(support).filePath(name)).constData(), 0400), 0);
        // The folder keeps its execute bit, so the entries can still be reached and read, but the
        // mode grants no writing.
        ASSERT_EQ(::chmod(QFile::encodeName(support).constData(), 0500), 0);
        break;
    }
    // Private as the program keeps them (making them so is no change of the user's).
    if (c.prepare != Prepare::readOnly)
      for (const QString& name : QDir(support).entryList(QDir::Files))
        ::chmod(QFile::encodeName(QDir(support).filePath(name)).constData(), 0600);
    const QString folder = root.filePath(QStringLiteral("case"));
    // Taken after the last change of the preparation and before the probe starts, so each
    // difference found later comes from the probe.
    const QStringList before = snapshot(folder);

    Probe probe(support);
    const QString shownRoot = probe.waitForRoot();
    probe.send("quit\n");
    EXPECT_EQ(probe.waitForExit(), 0);
    EXPECT_EQ(shownRoot, QStringLiteral("root ") + QString::fromLatin1(c.root))
        << probe.output().toStdString() << probe.errors().toStdString();
    // Only damaged settings let the program go on, with a notice over the main window; the other
    // cases stop at the error screen.
    const QString prefix =
        c.prepare == Prepare::settings ? QStringLiteral("notice ") : QStringLiteral("error ");
    const QStringList shown = probe.output().split(u'\n').filter(QRegularExpression(u'^' + prefix));
    ASSERT_EQ(shown.size(), 1) << probe.output().toStdString();
    EXPECT_TRUE(shown[0].startsWith(prefix + c.shown)) << shown[0].toStdString();
    const QStringList told = probe.errors().split(u'\n').filter(c.stderrLine);
    EXPECT_EQ(told.size(), 1) << probe.errors().toStdString();
    EXPECT_FALSE(probe.errors().contains(QStringLiteral("compose template seed failed")))
        << probe.errors().toStdString();

    if (c.prepare == Prepare::settings) {
      // The one documented change: the damaged file kept whole under its new name.
      QFile kept(settings + QStringLiteral(".damaged"));
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(kept.readAll(), QByteArray("{\"theme\": \"black\","));
      // Told once: the next start finds nothing to set aside.
      Probe again(support);
      EXPECT_EQ(again.waitForRoot(), QStringLiteral("root lw::MainWindow"));
      again.send("quit\n");
      EXPECT_EQ(again.waitForExit(), 0);
      EXPECT_FALSE(again.output().contains(QStringLiteral("\nnotice ")))
          << again.output().toStdString();
    } else {
      QStringList after = snapshot(folder);
      // The space after the name ends the path in a snapshot line, so "support/instance.lock "
      // does not also drop a longer name. An entry that was not created is no failure.
      for (const QString& added : c.added)
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [&](const QString& e) { return e.startsWith(added + u' '); }),
                    after.end());
      // Compared as joined text, so a failure prints both lists in full.
      EXPECT_EQ(after.join(u'\n').toStdString(), before.join(u'\n').toStdString());
    }
    ::chmod(QFile::encodeName(support).constData(), 0700);
  }
}

TEST(Startup, TheNoticeOfASecondProcessOffersToQuit) {
  bool quit = false;
  lw::AlreadyRunningView notice([&] { quit = true; });
  EXPECT_EQ(notice.quitButton()->objectName(), QStringLiteral("already-running-quit"));
  notice.quitButton()->click();
  EXPECT_TRUE(quit);
  // It opens at the size its texts need at a readable width, centred on the screen, also
  // where the loading screen before it stood at 640 x 480 in a corner.
  notice.setGeometry(0, 0, 640, 480);
  notice.show();
  const QRect screen = notice.screen()->availableGeometry();
  // The window must have given up the 640 x 480 it was set to: widths from 480 to 639 pass, and
  // heights from the minimum size hint up to 479.
  EXPECT_GE(notice.width(), 480);
  EXPECT_LT(notice.width(), 640);
  EXPECT_GE(notice.height(), notice.minimumSizeHint().height());
  EXPECT_LT(notice.height(), 480);
  // (Until the window manager has framed it, the frame is guessed: a few pixels either way.)
  EXPECT_LE((notice.frameGeometry().center() - screen.center()).manhattanLength(), 8);
  EXPECT_TRUE(
      lw::testing::saveScreenshot(&notice, notice.grab(), QStringLiteral("already-running")));
}

}  // namespace startup_test
