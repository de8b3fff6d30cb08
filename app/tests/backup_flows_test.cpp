// The backup flows over fakes: a cancel at each dialog leaves no file, notice or running flag, a
// second start while one runs does nothing, a newer archive is refused before any confirmation,
// the progress and closing dialogs cannot be dismissed, and the dialogs' screenshots.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/screens/backup/backup_flows.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "backend/app_backend.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/theme/wendrick_theme.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "testing/async_testing.h"

namespace lw {
namespace backup_flows_test {

// The visible dialog of that name, waiting up to `spins` turns of 5 ms of the event loop.
QDialog* shownDialog(const QString& name, int spins = 400) {
  // Looks before it waits, so a dialog already up is returned at once. The default allows about
  // two seconds; callers that expect no dialog pass 5, about 25 ms, to keep the check short.
  for (int i = 0; i < spins; ++i) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return nullptr;
}

// Handles the events that are ready and does not wait for timers to come due, unlike
// `shownDialog`, which lets 5 ms pass on each turn.
void spin(int n = 20) {
  for (int i = 0; i < n; ++i) QApplication::processEvents();
}

// Hiding takes a dialog out of reach of `shownDialog` straight away, even while its deletion is
// still pending. Deleting at once could also destroy child dialogs whose pointers are still ahead
// in the list being walked.
void closeAllDialogs() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w)) {
      d->hide();
      d->deleteLater();
    }
  spin();
}

// `env` wires the flows to these fields, and its fakes read them when called, so a test may change
// them while a flow is running. `calls` records the fakes in order, which lets a test prove both
// what ran and what did not.
class FlowTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QWidget window;
  QStringList notices;
  QStringList calls;
  bool quitCalled = false;
  // An empty value plays the user cancelling the save dialog; `picked` does the same for the open
  // dialog.
  std::optional<QString> savePath;
  std::optional<PickedBackupFile> picked;
  BackupManifest inspected;
  // Runs inside the inspection after it has been recorded, and may throw to play an unreadable or
  // refused archive.
  std::function<void()> onInspect;
  std::function<void()> onOpenDialog;
  // Completes the export or the staging when set to true (the fakes wait for it).
  bool release = true;
  bool working = false;

  void SetUp() override {
    window.resize(640, 480);
    window.show();
    savePath = dir.filePath("out.zip");
    picked = PickedBackupFile{dir.filePath("in.zip"), {}};
    // Opening for writing creates an empty in.zip. Its content does not matter, because the fake
    // inspection and staging use only the file's name.
    QFile f(dir.filePath("in.zip"));
    f.open(QIODevice::WriteOnly);
    inspected.appVersion = "0.1.20";
    inspected.appBuild = 102;
    inspected.createdAt = QDateTime::fromMSecsSinceEpoch(1740820502417LL, Qt::UTC);
  }
  // Also runs after a failed ASSERT, so a dialog abandoned by one test cannot be found by the
  // next.
  void TearDown() override { closeAllDialogs(); }

  BackupFlowEnv env(const QString& locale = "en") {
    BackupFlowEnv e;
    e.texts = &lookupAppLocalizations(locale);
    e.suggestedFilename = [] { return QStringLiteral("larkwing-backup-0.1.20+102-20250105.zip"); };
    e.exportToFile = [this](QString target, bool secrets) -> QCoro::Task<> {
      // Recorded on entry, before any waiting, so a test can see the call while it is held. The
      // flag is printed as a number: "0" stands for an export without passwords.
      calls << QStringLiteral("export %1 %2").arg(target).arg(secrets);
      working = true;
      while (!release) {
        auto nap = QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await nap;
      }
      working = false;
      // The target is created only after the release, so a cancelled export can be recognised by
      // the missing file.
      QFile f(target);
      f.open(QIODevice::WriteOnly);
    };
    e.inspectFile = [this](QString path) {
      calls << "inspect " + QFileInfo(path).fileName();
      if (onInspect) onInspect();
      return inspected;
    };
    // Held by the same `release` flag as the export, which keeps the progress dialog up for as
    // long as a test needs it.
    e.stageImportFile = [this](QString path) -> QCoro::Task<BackupManifest> {
      calls << "stage " + QFileInfo(path).fileName();
      working = true;
      while (!release) {
        auto nap = QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await nap;
      }
      working = false;
      // A copy: QCoro's promise moves from a non-const lvalue that is co_returned, and the
      // fixture's manifest serves every run of the flow.
      co_return BackupManifest(inspected);
    };
    e.dialogs.saveFile = [this](QWidget*, const QString& name) {
      calls << "save dialog " + name;
      return savePath;
    };
    e.dialogs.openFile = [this](QWidget*) {
      calls << "open dialog";
      // Runs while the flow is still inside its file dialog, which is how a test starts a second
      // import at that very moment.
      if (onOpenDialog) onOpenDialog();
      return picked;
    };
    e.notify = [this](const QString& text) { notices << text; };
    e.quit = [this] { quitCalled = true; };
    // Nothing in the fixture creates this directory. A file the flow copies for itself lands here,
    // inside the temporary directory that is removed with the fixture.
    e.tempDir = dir.filePath("own-tmp");
    return e;
  }
};

TEST_F(FlowTest, ExportCancelledAtEitherDialogLeavesNothing) {
  // The options dialog.
  bool done = false;
  // The lambda has to stay alive as long as the coroutine, which reaches its captures through it.
  // That is why it is a named local and each test waits for `done` before returning.
  auto run = [&]() -> QCoro::Task<> {
    auto flow = exportBackupFlow(&window, env());
    co_await flow;
    done = true;
  };
  auto task = run();
  QDialog* options = shownDialog("backupOptionsDialog");
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->findChild<QCheckBox*>("backupIncludePasswords")->isChecked());
  EXPECT_FALSE(backupExportRunning()) << "not before the options are answered";
  options->findChild<QPushButton*>("cancelButton")->click();
  while (!done) spin(1);
  // Even the save dialog must not have been asked for, since the options come first.
  EXPECT_TRUE(calls.isEmpty());

  // The save dialog.
  savePath.reset();
  // Cleared before the restart, or the wait below would end at once on the flag of the first run.
  done = false;
  auto again = run();
  options = shownDialog("backupOptionsDialog");
  ASSERT_TRUE(options);
  options->findChild<QPushButton*>("confirmButton")->click();
  while (!done) spin(1);
  // The exact list shows that the flow stopped at the save dialog, which was given the suggested
  // name, and that no export followed.
  EXPECT_EQ(calls, QStringList{"save dialog larkwing-backup-0.1.20+102-20250105.zip"});
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(backupExportRunning());
  EXPECT_FALSE(QFile::exists(dir.filePath("out.zip")));
}

TEST_F(FlowTest, ExportRunsOnceUnderAProgressDialogThatStays) {
  // Set before the start, so the export is held open and the progress dialog stays up for the
  // checks.
  release = false;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    auto flow = exportBackupFlow(&window, env());
    co_await flow;
    done = true;
  };
  auto task = run();
  QDialog* options = shownDialog("backupOptionsDialog");
  ASSERT_TRUE(options);
  // Changed from its ticked default so that the "0" at the end of the recorded export proves the
  // choice was passed on.
  options->findChild<QCheckBox*>("backupIncludePasswords")->setChecked(false);
  options->findChild<QPushButton*>("confirmButton")->click();
  QDialog* progress = shownDialog("backupProgressDialog");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(backupExportRunning());
  // A second start does nothing: no second options dialog.
  bool secondDone = false;
  auto startAgain = [&]() -> QCoro::Task<> {
    auto flow = exportBackupFlow(&window, env());
    co_await flow;
    secondDone = true;
  };
  auto second = startAgain();
  spin();
  // The second flow ended without any dialog being answered, while the first is still held.
  EXPECT_TRUE(secondDone);
  EXPECT_EQ(shownDialog("backupOptionsDialog", 5), nullptr);
  // Escape and closing leave the progress dialog up.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(progress, &escape);
  progress->close();
  spin();
  EXPECT_TRUE(progress->isVisible());
  // The held export wakes from its 5 ms sleep, writes the file and lets the first flow finish.
  release = true;
  while (!done) spin(1);
  EXPECT_EQ(calls.last(), "export " + dir.filePath("out.zip") + " 0");
  EXPECT_EQ(notices, QStringList{"Backup saved to " + dir.filePath("out.zip")});
  EXPECT_FALSE(backupExportRunning());
  EXPECT_EQ(shownDialog("backupProgressDialog", 5), nullptr);
}

TEST_F(FlowTest, ImportCancelledAtEachDialogLeavesNothing) {
  // The open dialog.
  picked.reset();
  // Running the flow straight to its end works here because the fake file dialog answers at once
  // and no other dialog follows.
  testing::runTask(importBackupFlow(&window, env()));
  EXPECT_EQ(calls, QStringList{"open dialog"});
  EXPECT_FALSE(backupImportRunning());

  // The confirmation.
  picked = PickedBackupFile{dir.filePath("in.zip"), {}};
  calls.clear();
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    auto flow = importBackupFlow(&window, env());
    co_await flow;
    done = true;
  };
  auto task = run();
  QDialog* confirmation = shownDialog("confirmDialog");
  ASSERT_TRUE(confirmation) << notices.join('|').toStdString();
  // The import flag is already up during the confirmation, unlike the export flag, which is still
  // down while the options are shown.
  EXPECT_TRUE(backupImportRunning());
  confirmation->findChild<QPushButton*>("cancelButton")->click();
  while (!done) spin(1);
  // The archive is inspected before the question is put, and a refusal means that staging is never
  // called.
  EXPECT_EQ(calls, (QStringList{"open dialog", "inspect in.zip"}));
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(backupImportRunning());
  // The picked file has a path of its own, so the flow must not have made an import copy of it.
  EXPECT_FALSE(QFile::exists(dir.filePath("own-tmp/larkwing-import.zip")));
}

TEST_F(FlowTest, ANewerArchiveIsRefusedBeforeAnyConfirmation) {
  // The flow turns the exception into a notice rather than letting it out. The notice names it
  // FormatException, although the C++ type is FormatError.
  onInspect = [] { throw FormatError("backup format 2 is newer than this build"); };
  testing::runTask(importBackupFlow(&window, env()));
  EXPECT_EQ(
      notices,
      QStringList{"Backup failed: FormatException: backup format 2 is newer than this build"});
  EXPECT_EQ(shownDialog("confirmDialog", 5), nullptr);
  EXPECT_FALSE(backupImportRunning());
}

TEST_F(FlowTest, AStagedImportEndsInTheClosingDialog) {
  // A file without a path of its own goes through the import copy.
  const QByteArray content = "zip bytes";
  // With no path, the opener is the only way to the content. It returns the buffer unopened and
  // captures the bytes by value, so it does not depend on the local.
  picked = PickedBackupFile{std::nullopt, [content] {
                              auto buffer = std::make_unique<QBuffer>();
                              buffer->setData(content);
                              return std::unique_ptr<QIODevice>(std::move(buffer));
                            }};
  release = false;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    auto flow = importBackupFlow(&window, env());
    co_await flow;
    done = true;
  };
  // A second start while the file dialog, the confirmation or the progress dialog is up does
  // nothing.
  onOpenDialog = [this] {
    onOpenDialog = nullptr;
    testing::runTask(importBackupFlow(&window, env()));
  };
  auto task = run();
  QDialog* confirmation = shownDialog("confirmDialog");
  ASSERT_TRUE(confirmation) << notices.join('|').toStdString();
  // The nested start from inside the file dialog would have added a second entry had it got as far
  // as its own dialog.
  EXPECT_EQ(calls.count("open dialog"), 1);
  testing::runTask(importBackupFlow(&window, env()));
  EXPECT_EQ(calls.count("open dialog"), 1);
  confirmation->findChild<QPushButton*>("confirmButton")->click();
  QDialog* progress = shownDialog("backupProgressDialog");
  ASSERT_TRUE(progress);
  testing::runTask(importBackupFlow(&window, env()));
  EXPECT_EQ(calls.count("open dialog"), 1);
  // The staging has been entered and is now held. The recorded name is that of the import copy, as
  // the picked file had no path.
  EXPECT_EQ(calls.count("stage larkwing-import.zip"), 1);
  release = true;
  QDialog* closing = shownDialog("backupStagedDialog");
  ASSERT_TRUE(closing);
  while (!done) spin(1);
  // The flow has finished although the closing dialog is still up, so it does not wait for that
  // dialog's button.
  EXPECT_EQ(calls, (QStringList{"open dialog", "inspect larkwing-import.zip",
                                "stage larkwing-import.zip"}));
  // The copy is still there after the flow has ended, and it holds exactly the bytes of the
  // opener's device.
  QFile copy(dir.filePath("own-tmp/larkwing-import.zip"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), content);
  // Neither Escape nor closing dismisses it; its one button quits.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(closing, &escape);
  closing->close();
  spin();
  EXPECT_TRUE(closing->isVisible());
  EXPECT_FALSE(quitCalled);
  // The click reaches the fake `quit`, which only sets a flag, so the test process goes on.
  closing->findChild<QPushButton*>("backupQuitButton")->click();
  EXPECT_TRUE(quitCalled);
  EXPECT_TRUE(notices.isEmpty());
}

TEST(CloseApp, ClosesTheBackendBeforeTheProcessExitsWithZero) {
  QStringList steps;
  auto backend = std::make_shared<AppBackend>();
  bool failClose = false;
  // The sleep makes the close truly asynchronous. An exit that did not wait for it would be
  // recorded between "close" and "closed".
  backend->close = [&]() -> QCoro::Task<> {
    steps << "close";
    auto nap = QCoro::sleepFor(std::chrono::milliseconds(5));
    co_await nap;
    steps << "closed";
    // Thrown after the last step is recorded, so both runs expect the same list, including exit
    // code 0.
    if (failClose) throw StateError("disk gone");
  };
  // Records the code in place of ending the process, which would take the test run with it.
  const auto exitProcess = [&](int code) { steps << QStringLiteral("exit %1").arg(code); };
  testing::runTask(closeBackendThenExit(backend, exitProcess));
  EXPECT_EQ(steps, (QStringList{"close", "closed", "exit 0"}));
  // A close that fails still ends the process.
  steps.clear();
  failClose = true;
  testing::runTask(closeBackendThenExit(backend, exitProcess));
  EXPECT_EQ(steps, (QStringList{"close", "closed", "exit 0"}));
}

TEST_F(FlowTest, TheConfirmationNamesTheBackup) {
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    auto flow = importBackupFlow(&window, env());
    co_await flow;
    done = true;
  };
  // Selects the "without passwords" wording expected below; the version and the build number come
  // from the fixture's manifest.
  inspected.includesSecrets = false;
  // Noon in UTC is the same date in every time zone a test machine runs in.
  inspected.createdAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
  auto task = run();
  QDialog* confirmation = shownDialog("confirmDialog");
  ASSERT_TRUE(confirmation);
  QStringList texts;
  for (QLabel* label : confirmation->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Restore this backup?")) << texts.join('|').toStdString();
  EXPECT_TRUE(
      texts.contains("Larkwing 0.1.20 (build 102), created Mar 1, 2025, without "
                     "passwords.\n\nALL current data — servers, mail, drafts, settings — "
                     "will be replaced."))
      << texts.join('|').toStdString();
  // The flow is waiting for an answer and refers to locals of this test, so it has to be ended
  // before they go.
  confirmation->findChild<QPushButton*>("cancelButton")->click();
  while (!done) spin(1);
}

TEST_F(FlowTest, DialogScreenshots) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const QString& locale : {QStringLiteral("en"), QStringLiteral("ru")}) {
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      // Leaves three passes: English light, English dark and Russian light.
      if (locale == "ru" && kind == WendrickThemeKind::black) continue;
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      // English adds nothing to the name: the passes end in "light", "dark" and "light-ru", so a
      // double-size shot of the confirmation is called backup-confirm-light-ru@2x in the last one.
      const QString suffix =
          (kind == WendrickThemeKind::white ? QStringLiteral("light") : QStringLiteral("dark")) +
          (locale == "en" ? QString() : "-" + locale);
      release = false;
      bool done = false;
      auto run = [&]() -> QCoro::Task<> {
        auto flow = importBackupFlow(&window, env(locale));
        co_await flow;
        done = true;
      };
      auto task = run();
      auto shoot = [&](QDialog* d, const QString& name) {
        ASSERT_TRUE(d);
        // The final size has to be settled before the pixmap is made, as its dimensions are taken
        // from the dialog.
        d->adjustSize();
        spin();
        for (int scale : {1, 2}) {
          // The pixmap has `scale` times the pixels in each direction and the matching ratio, so
          // the dialog is drawn at the same logical size. A 300 × 200 dialog gives 600 × 400
          // pixels at scale 2.
          QPixmap shot(d->size() * scale);
          shot.setDevicePixelRatio(scale);
          d->render(&shot);
          EXPECT_TRUE(testing::saveScreenshot(
              d, shot, "backup-" + name + "-" + suffix + (scale == 2 ? "@2x" : "")));
        }
      };
      QDialog* confirmation = shownDialog("confirmDialog");
      shoot(confirmation, "confirm");
      // Every run names the backup (the fakes hand out the same manifest each time).
      bool named = false;
      for (QLabel* label : confirmation->findChildren<QLabel*>())
        named = named || label->text().startsWith("Larkwing 0.1.20 (");
      EXPECT_TRUE(named) << suffix.toStdString();
      confirmation->findChild<QPushButton*>("confirmButton")->click();
      shoot(shownDialog("backupProgressDialog"), "progress");
      release = true;
      shoot(shownDialog("backupStagedDialog"), "staged");
      while (!done) spin(1);
      // The staged dialog outlives its flow. Left up, it would be found by the next pass and
      // photographed again in the old look.
      closeAllDialogs();
      bool exported = false;
      // The coroutine reads `exported` through its lambda: the lambda must outlive it.
      auto exportOnce = [&]() -> QCoro::Task<> {
        auto flow = exportBackupFlow(&window, env(locale));
        co_await flow;
        exported = true;
      };
      auto exporting = exportOnce();
      QDialog* options = shownDialog("backupOptionsDialog");
      shoot(options, "options");
      // Only the picture of the options is wanted; cancelling ends the flow before the save
      // dialog.
      options->findChild<QPushButton*>("cancelButton")->click();
      while (!exported) spin(1);
    }
  }
  // The look belongs to the whole application, so it is set back to light for the tests that run
  // afterwards in this process.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace backup_flows_test
}  // namespace lw
