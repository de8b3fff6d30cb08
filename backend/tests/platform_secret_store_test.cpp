// The platform secret store: a probe that answers within its limit, and no clear-text fallback.
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "backend/platform_secret_store.h"
#include "testing/async_testing.h"

using lw::PlatformSecretStore;
using lw::testing::runTask;

TEST(PlatformSecretStore, ProbeAnswersWithinItsLimitAndWritesFollowIt) {
  PlatformSecretStore store;
  QElapsedTimer clock;
  clock.start();
  const bool usable = runTask(store.probe(), 15000);
  EXPECT_LT(clock.elapsed(), 7000);
  const QString key = QStringLiteral("larkwing.test.%1").arg(QCoreApplication::applicationPid());
  if (usable) {
    // A machine with a secure store: values round-trip and deleting twice is fine.
    runTask(store.write(key, QStringLiteral("v1")), 15000);
    EXPECT_EQ(runTask(store.read(key), 15000), std::optional<QString>("v1"));
    runTask(store.remove(key), 15000);
    runTask(store.remove(key), 15000);
    EXPECT_EQ(runTask(store.read(key), 15000), std::nullopt);
    return;
  }
  // No secure store here (the usual build machine): a write fails, it never succeeds silently.
  bool failed = false;
  try {
    runTask(store.write(key, QStringLiteral("clear-text?")), 15000);
  } catch (const lw::SecretStoreError&) {
    failed = true;
  } catch (const std::runtime_error&) {
    failed = true;  // still waiting at the limit: no success either
  }
  EXPECT_TRUE(failed);
}
