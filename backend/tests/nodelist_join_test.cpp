// The program's joins build the nodelist service into the backend: the repair of the nodelists
// directory starts with the open, the backup's lock hook runs under every network's lock, and
// the provider hands the service to the screens.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/providers/app_providers.h"
#include "backend/providers/provider_registry.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "nodelist/service.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace nodelist_join_test {

using lw::testing::runTask;

// A platform over a support directory in `root`, with a secure store in memory.
lw::BackendPlatform platformIn(const QTemporaryDir& root) {
  lw::BackendPlatform platform;
  platform.supportDir = root.filePath(QStringLiteral("support"));
  platform.tempDir = root.filePath(QStringLiteral("tmp"));
  platform.probeSecretStore = []() -> QCoro::Task<std::shared_ptr<lw::SecretStore>> {
    co_return std::make_shared<lw::testing::FakeSecretStore>();
  };
  return platform;
}

TEST(NodelistJoin, TheOpenBackendCarriesTheServiceAndRepairsTheDirectory) {
  QTemporaryDir root;
  auto prefs = std::make_shared<lw::PrefsStore>(std::make_shared<lw::MemoryPrefsBackend>());
  lw::BackendPlatform platform = platformIn(root);
  QStringList errors;
  platform.stderrLine = [&errors](const QString& line) { errors.append(line); };
  // A directory no network owns: the start-up repair removes it.
  const QString stray = platform.supportDir + QStringLiteral("/nodelists/oldnet");
  ASSERT_TRUE(QDir().mkpath(stray));

  auto backend = runTask(lw::openAppBackend(prefs, false, platform, lw::programBackendJoins()));
  ASSERT_TRUE(backend->nodelistService);
  EXPECT_EQ(backend->nodelistService->store->root(), backend->nodelistsRoot);
  runTask(backend->nodelistService->waitReconciled());
  EXPECT_FALSE(QDir(stray).exists());

  ASSERT_TRUE(backend->withNodelistLocks);
  std::optional<QSet<QString>> skipped;
  runTask(backend->withNodelistLocks([&skipped](QSet<QString> busy) -> QCoro::Task<> {
    skipped = busy;
    co_return;
  }));
  EXPECT_EQ(skipped, std::optional<QSet<QString>>(QSet<QString>()));

  lw::ProviderContainer scope{{lw::appBackendProvider.overrideWithValue(backend)}};
  EXPECT_EQ(scope.read(lw::nodelistServiceProvider), backend->nodelistService);
  runTask(backend->close());
}

// A backend closed at once after its open: the repair that the open started ends before the
// database closes, and nothing is written about a closed database.
TEST(NodelistJoin, ACloseRightAfterTheOpenWaitsForTheRepair) {
  QTemporaryDir root;
  auto prefs = std::make_shared<lw::PrefsStore>(std::make_shared<lw::MemoryPrefsBackend>());
  const lw::BackendPlatform platform = platformIn(root);
  ASSERT_TRUE(QDir().mkpath(platform.supportDir + QStringLiteral("/nodelists/oldnet")));
  QStringList errors;
  auto joins = std::make_shared<lw::BackendJoins>(*lw::programBackendJoins());
  joins->joinLaterServices = [&errors](lw::AppBackend& backend, lw::BackendParts& parts) {
    lw::joinNodelistService(backend, parts,
                            [&errors](const QString& line) { errors.append(line); });
  };
  auto backend = runTask(lw::openAppBackend(prefs, false, platform, joins));
  runTask(backend->close());
  runTask(backend->nodelistService->waitReconciled());
  EXPECT_EQ(errors, QStringList());
  EXPECT_FALSE(QDir(platform.supportDir + QStringLiteral("/nodelists/oldnet")).exists());
}

}  // namespace nodelist_join_test
