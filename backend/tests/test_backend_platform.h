// The platform of a backend opened by a test: a support directory and a temporary directory in
// `root`, standard error silenced and a secure store in memory.
#pragma once

#include <QTemporaryDir>
#include <memory>

#include "backend/app_backend.h"
#include "testing/fake_secret_store.h"

namespace lw::testing {

inline BackendPlatform testBackendPlatform(const QTemporaryDir& root) {
  BackendPlatform platform;
  platform.supportDir = root.filePath(QStringLiteral("support"));
  platform.tempDir = root.filePath(QStringLiteral("tmp"));
  platform.stderrLine = [](const QString&) {};
  platform.probeSecretStore = []() -> QCoro::Task<std::shared_ptr<SecretStore>> {
    co_return std::make_shared<FakeSecretStore>();
  };
  return platform;
}

}  // namespace lw::testing
