// The program as a test starts it: its support directory (the real settings store, in memory, an
// instance lock always granted and the real backend, with the secret store faked), and the
// program started over it with its own screens and stopped again.
#pragma once

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/application_view.h"
#include "app/main_window.h"
#include "app/program_screens.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/reader/messages_screen.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/startup/startup_launcher.h"
#include "app/window_facade.h"
#include "backend/app_backend.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/startup.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw {

struct SeededDirectory {
  QTemporaryDir root;
  QString support = root.filePath(QStringLiteral("support"));
  std::shared_ptr<PrefsStore> prefs =
      std::make_shared<PrefsStore>(std::make_shared<MemoryPrefsBackend>());

  StartupEnvironment environment() {
    StartupEnvironment env;
    env.supportDir = [this] { return support; };
    env.acquireInstanceLock = [](const QString&) { return true; };
    env.openPrefs = [this](const QString&) { return prefs; };
    env.openBackend = [](std::shared_ptr<PrefsStore> p, const QString& dir) {
      BackendPlatform platform;
      platform.supportDir = dir;
      platform.stderrLine = [](const QString&) {};
      platform.probeSecretStore = []() -> QCoro::Task<std::shared_ptr<SecretStore>> {
        co_return std::make_shared<lw::testing::FakeSecretStore>();
      };
      return openAppBackend(std::move(p), false, platform);
    };
    return env;
  }
};

// Starts the program over `directory` into `launcher`, its window 1200 by 800, active and shown;
// false when it did not come up.
inline bool launchProgram(SeededDirectory& directory, std::unique_ptr<StartupLauncher>& launcher) {
  launcher = std::make_unique<StartupLauncher>(
      directory.environment(),
      [&launcher](Router& router, ApplicationView& view, ProviderContainer& scope) {
        registerProgramScreens(router, view, scope, [&launcher]() -> WindowFacade* {
          MainWindowBinding* binding = launcher ? launcher->windowBinding() : nullptr;
          return binding ? &binding->facade() : nullptr;
        });
      });
  lw::testing::runTask(launcher->launch());
  if (!launcher->applicationView()) return false;
  MainWindow& w = launcher->applicationView()->window();
  w.resize(1200, 800);
  QApplication::setActiveWindow(&w);
  return QTest::qWaitForWindowExposed(&w);
}

// Stops the program, and undoes the process-wide hooks its screens installed over the scope that
// is gone then.
inline void stopProgram(std::unique_ptr<StartupLauncher>& launcher) {
  if (launcher) lw::testing::runTask(launcher->shutdown());
  launcher.reset();
  ReaderPane::setContentPresenter({});
  MessagesScreen::setPaneFactory({});
  messageViewHooks() = MessageViewHooks{};
}

}  // namespace lw
