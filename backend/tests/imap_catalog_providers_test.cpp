// The IMAP entries of the catalogue providers: the stored folder layout by server, read from the
// server's sync state (the default layout when none is stored or it is unusable), and the
// catalogue function.
#include <QHash>
#include <gtest/gtest.h>
#include <memory>

#include "backend/app_storage.h"
#include "backend/providers/catalog_providers.h"
#include "core/model/sync_types.h"
#include "core/runtime/json.h"
#include "testing/async_testing.h"

namespace imap_catalog_providers_test {

class MemorySyncStates : public lw::SyncStateStore {
 public:
  QCoro::Task<lw::SyncState> load(qint64 serverId) override {
    co_return states.value(serverId, lw::SyncState::neverSynced());
  }
  QCoro::Task<> save(qint64 serverId, lw::SyncState state) override {
    states.insert(serverId, std::move(state));
    co_return;
  }
  QHash<qint64, lw::SyncState> states;
};

TEST(ImapCatalogProviders, TheStoredLayoutByServer) {
  auto syncStates = std::make_shared<MemorySyncStates>();
  auto storage = std::make_shared<lw::AppStorage>();
  storage->syncState = syncStates;
  const auto stored = [](const char16_t* json) {
    return lw::SyncState::neverSynced().copyWith(lw::parseJson(QString::fromUtf16(json)));
  };
  syncStates->states.insert(
      1, stored(u"{\"imapNamespace\":{\"dialect\":\"synchronet\",\"delim\":\"|\"}}"));
  syncStates->states.insert(2, stored(u"{\"imapNamespace\":{\"shared\":[]}}"));
  lw::ProviderContainer scope{{lw::storageProvider.overrideWithValue(storage)}};

  EXPECT_EQ(lw::testing::runTask(lw::readFuture(scope, lw::imapFolderLayoutProvider(1))),
            lw::ImapFolderLayout::detectedSynchronet());
  EXPECT_EQ(lw::testing::runTask(lw::readFuture(scope, lw::imapFolderLayoutProvider(2))),
            lw::ImapFolderLayout::defaultLayout());
  EXPECT_EQ(lw::testing::runTask(lw::readFuture(scope, lw::imapFolderLayoutProvider(3))),
            lw::ImapFolderLayout::defaultLayout());
  EXPECT_TRUE(scope.read(lw::imapFolderCatalogProvider));
}

}  // namespace imap_catalog_providers_test
