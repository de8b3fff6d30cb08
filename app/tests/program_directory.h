// The support directory of a program started by a test: the real settings store (in memory), an
// instance lock always granted and the real backend, with the secret store faked.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "backend/app_backend.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/startup.h"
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

}  // namespace lw
