// Group and server providers over a real database: look-ups of unknown servers, hidden groups,
// virtual counters, and the error without a backend.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/groups/group_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace group_providers_test {

using lw::AsyncValue;
using lw::Group;
using lw::GroupKind;
using lw::testing::runTask;
using lw::testing::spinUntil;

// Member order matters: the repositories use db, and db keeps its file in dir. Destruction runs
// backwards, so the container goes first and the directory last. A new fixture object for each
// test means a new, empty database.
class GroupProvidersTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("providers.db")};
  // A lambda called on the spot fills the storage while the members are being initialised. It may
  // use db because db is declared above it.
  std::shared_ptr<lw::AppStorage> storage = [this] {
    auto s = std::make_shared<lw::AppStorage>();
    s->servers = std::make_shared<lw::DriftServerRepository>(
        db, std::make_shared<lw::testing::FakeSecretStore>());
    s->groups = std::make_shared<lw::DriftGroupRepository>(db);
    s->messages = std::make_shared<lw::DriftMessageRepository>(db);
    return s;
  }();
  lw::ProviderContainer scope{{lw::storageProvider.overrideWithValue(storage)}};

  // Sets no server kind, so the tests see the default one. The returned id is what the per-server
  // providers are asked with.
  qint64 addServer(QString userName) {
    lw::ServerConfig::Fields f;
    f.name = QStringLiteral("point");
    f.userName = std::move(userName);
    return runTask(storage->servers->upsert(lw::ServerConfig(std::move(f))));
  }
  qint64 addGroup(qint64 serverId, QString name, bool visible) {
    Group::Fields f;
    f.serverId = serverId;
    f.name = std::move(name);
    f.visible = visible;
    return runTask(storage->groups->upsert(Group(std::move(f))));
  }
  // Takes a single look and does not wait. A list that is still loading or has failed also comes
  // back empty, so a test must first wait until there is something to see.
  QStringList visibleNames(qint64 serverId) {
    QStringList out;
    const auto value = scope.read(lw::visibleGroupsProvider(serverId));
    if (const auto* list = value.valueOrNull())
      for (const Group& g : *list) out << g.name();
    return out;
  }
};

TEST_F(GroupProvidersTest, AnUnknownServerGivesNoneNoneAndAnEmptyName) {
  const qint64 id = addServer(QStringLiteral("Ann Point"));
  // The listener is kept in a variable so that it lives through the wait and the reads that
  // follow.
  auto keep =
      scope.listen<AsyncValue<QList<lw::ServerConfig>>>(lw::serversProvider, [](const auto&) {});
  ASSERT_TRUE(spinUntil([&] { return scope.read(lw::serversProvider).hasValue(); }));
  EXPECT_EQ(scope.read(lw::serverUserNameProvider(id)), QStringLiteral("Ann Point"));
  // addServer left the kind alone, so ftn here is the default kind after a round trip through the
  // database.
  EXPECT_EQ(scope.read(lw::serverKindProvider(id)), lw::ServerKind::ftn);
  // The database holds one server, so id + 7 matches nothing. Config and kind then give no value,
  // while the name falls back to an empty string that callers can show without a check.
  EXPECT_FALSE(scope.read(lw::serverConfigProvider(id + 7)).has_value());
  EXPECT_FALSE(scope.read(lw::serverKindProvider(id + 7)).has_value());
  EXPECT_EQ(scope.read(lw::serverUserNameProvider(id + 7)), QString());
}

TEST_F(GroupProvidersTest, HiddenGroupsAppearInOrderOnlyWhenTheServerShowsThem) {
  // The groups are added out of order and in mixed case, so the expected lists prove sorting
  // without regard to case. Storing them before listening means the first list that is not empty
  // is already complete.
  const qint64 server = addServer(QStringLiteral("Ann"));
  addGroup(server, QStringLiteral("ru.golf"), true);
  addGroup(server, QStringLiteral("RU.CHESS"), false);
  addGroup(server, QStringLiteral("a.first"), true);
  auto keep =
      scope.listen<AsyncValue<QList<Group>>>(lw::visibleGroupsProvider(server), [](const auto&) {});
  ASSERT_TRUE(spinUntil([&] { return !visibleNames(server).isEmpty(); }));
  EXPECT_EQ(visibleNames(server), QStringList({"a.first", "ru.golf"}));
  scope.notifier<lw::ServerPrefNotifier<bool>>(lw::showInvisibleGroupsProvider(server)).set(true);
  // Read directly after the switch with no wait in between: the change must take effect at once,
  // on the groups already loaded.
  EXPECT_EQ(visibleNames(server), QStringList({"a.first", "RU.CHESS", "ru.golf"}));
}

// The server has no groups, no messages and an empty user name. The personal counters must still
// end with a value of zero, not stay loading or fail because there is no name to match.
TEST_F(GroupProvidersTest, EmptyStarredAndPersonalListsAndAnEmptyUserNameCountZero) {
  const qint64 server = addServer(QString());
  auto a = scope.listen<AsyncValue<lw::GroupCounts>>(lw::starredCountsProvider(server),
                                                     [](const auto&) {});
  auto b = scope.listen<AsyncValue<lw::GroupCounts>>(lw::personalCountsProvider(server),
                                                     [](const auto&) {});
  // The two counters load separately, so the wait goes on until both have a value; value() below
  // relies on that.
  ASSERT_TRUE(spinUntil([&] {
    return scope.read(lw::starredCountsProvider(server)).hasValue() &&
           scope.read(lw::personalCountsProvider(server)).hasValue();
  }));
  for (const auto* p : {&lw::starredCountsProvider(server), &lw::personalCountsProvider(server)}) {
    const auto counts = scope.read(*p).value();
    EXPECT_EQ(counts.total(), 0);
    EXPECT_EQ(counts.unread(), 0);
    // No messages means no date at all, not some earliest date.
    EXPECT_EQ(counts.lastMessage(), std::nullopt);
  }
}

// The container gets no storage override, which is the state of a program that was wired up
// wrongly. The message names the providers to override.
TEST(GroupProvidersWithoutBackend, EveryProviderShowsTheStorageError) {
  lw::ProviderContainer scope;
  const auto servers = scope.read(lw::serversProvider);
  ASSERT_TRUE(servers.hasError());
  try {
    servers.value();
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("storageProvider (or appBackendProvider) must be overridden"));
  }
  EXPECT_TRUE(scope.read(lw::groupsProvider(1)).hasError());
  EXPECT_TRUE(scope.read(lw::visibleGroupsProvider(1)).hasError());
  // Look-ups of one server do not pass the error on: they answer as for an unknown server, with no
  // config and an empty name. Code that must tell the two apart has to read the server list
  // itself.
  EXPECT_FALSE(scope.read(lw::serverConfigProvider(1)).has_value());
  EXPECT_EQ(scope.read(lw::serverUserNameProvider(1)), QString());
}

}  // namespace group_providers_test
