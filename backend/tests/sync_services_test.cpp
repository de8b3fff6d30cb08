// The services over an open backend's engine: after an exchange that refreshed a held message the
// open message reloads once; an exchange that refreshes nothing reloads nothing; the outcomes
// worth a notice are handed on; closing right after opening leaves no subscription of the services
// behind.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "backend/sync/sync_services.h"
#include "backend/tests/test_backend_platform.h"
#include "sync/default_sync_engine.h"
#include "sync/transport_registry.h"
#include "testing/async_testing.h"
#include "testing/fake_transport.h"

namespace sync_services_test {

using lw::testing::runTask;
using lw::testing::spinUntil;

lw::IncomingMessage article(qint64 serverId, const QString& messageId, const QString& body) {
  lw::IncomingMessage::Fields f;
  f.serverId = serverId;
  f.area = QStringLiteral("ru.golf");
  f.envelope.subject = QStringLiteral("tee times");
  f.envelope.from = lw::MessageAddressee(QStringLiteral("Ann"));
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(10000, Qt::UTC);
  f.envelope.nntpMessageId = messageId;
  f.body = lw::EncodedText(body, body.toUtf8(), "UTF-8");
  return lw::IncomingMessage(std::move(f));
}

// The server list answers from the database worker, after the services were built: a close at
// once must not let that answer (or a later one) reach the schedule runner that went with them.
// The checked tree sees the use after free.
TEST(SyncServices, AServerListAnswerAfterAnImmediateCloseReachesNoServiceThatIsGone) {
  QTemporaryDir root;
  auto prefs = std::make_shared<lw::PrefsStore>(std::make_shared<lw::MemoryPrefsBackend>());
  auto backend = runTask(lw::openAppBackend(prefs, false, lw::testing::testBackendPlatform(root),
                                            lw::programBackendJoins()));
  {
    lw::ProviderContainer scope{
        {lw::appBackendProvider.overrideWithValue(backend),
         lw::prefsProvider.overrideWithValue(prefs),
         lw::notificationSinkProvider.overrideWithValue(std::shared_ptr<lw::NotificationSink>())}};
    ASSERT_TRUE(scope.read(lw::syncServicesProvider));
  }
  // A change of the list after the services went answers once more.
  runTask(backend->storage->servers->upsert(lw::ServerConfig(lw::ServerConfig::Fields{
      .name = QStringLiteral("news"), .kind = lw::ServerKind::nntp, .active = true})));
  runTask(backend->close());
}

TEST(SyncServices, AnOpenMessageReloadsOnceAfterAnExchangeThatRefreshedItAndNotOtherwise) {
  QTemporaryDir root;
  auto prefs = std::make_shared<lw::PrefsStore>(std::make_shared<lw::MemoryPrefsBackend>());
  auto transport = std::make_shared<lw::testing::ScriptedTransport>();
  std::shared_ptr<lw::BackendJoins> joins = lw::programBackendJoins();
  joins->registerTransportFactories = [transport](lw::TransportRegistry& registry,
                                                  lw::BackendParts&) {
    registry.registerKind(lw::ServerKind::nntp,
                          [transport](const lw::ServerConfig&) { return transport; });
  };
  const lw::BackendPlatform platform = lw::testing::testBackendPlatform(root);
  auto backend = runTask(lw::openAppBackend(prefs, false, platform, joins));
  lw::AppStorage& storage = *backend->storage;
  const qint64 server = runTask(storage.servers->upsert(lw::ServerConfig(lw::ServerConfig::Fields{
      .name = QStringLiteral("news"), .kind = lw::ServerKind::nntp, .active = true})));
  lw::Group::Fields g;
  g.serverId = server;
  g.name = QStringLiteral("ru.golf");
  g.kind = lw::GroupKind::echo;
  const qint64 group = runTask(storage.groups->upsert(lw::Group(g)));
  const qint64 id = runTask(storage.messages->insert(
      group, article(server, QStringLiteral("<1@x>"), "first"), std::nullopt));

  lw::ProviderContainer scope{
      {lw::appBackendProvider.overrideWithValue(backend),
       lw::prefsProvider.overrideWithValue(prefs),
       lw::notificationSinkProvider.overrideWithValue(std::shared_ptr<lw::NotificationSink>())}};
  ASSERT_TRUE(scope.read(lw::syncServicesProvider));
  QList<qint64> reported;
  auto reports =
      scope.read(lw::syncOutcomeReportsProvider).listen([&](const lw::SyncOutcomeReport& r) {
        reported.append(r.serverId);
      });
  int epochChanges = 0;
  std::vector<lw::ProviderSubscription> keep;
  keep.push_back(scope.listen<qint64>(lw::refreshedContentEpochProvider,
                                      [&](const qint64&) { ++epochChanges; }));
  // The open message's body.
  keep.push_back(scope.listen<lw::AsyncValue<std::optional<lw::MessageBody>>>(
      lw::messageBodyProvider(id), [](const auto&) {}));
  auto bodyText = [&]() -> QString {
    const auto value = scope.read(lw::messageBodyProvider(id));
    const auto* body = value.valueOrNull();
    return body && *body ? (*body)->body().text() : QString();
  };
  ASSERT_TRUE(spinUntil([&] { return bodyText() == "first"; }));

  auto exchange =
      [&](const std::function<void(const lw::testing::ScriptedTransport::Session&)>& script) {
        const qsizetype before = transport->sessions().size();
        runTask(backend->syncEngine->enqueue(server, {}, lw::SyncTrigger::scheduled));
        ASSERT_TRUE(spinUntil([&] { return transport->sessions().size() > before; }));
        script(*transport->last());
        transport->last()->complete();
        transport->last()->close();
        ASSERT_TRUE(spinUntil([&] { return !backend->exchangeRunning(server); }));
      };

  // The server sent the held article again with a new text.
  exchange([&](const auto& session) {
    session.add(lw::SyncMessageRefreshed{article(server, QStringLiteral("<1@x>"), "second")});
  });
  EXPECT_EQ(scope.read(lw::refreshedContentEpochProvider), 1);
  EXPECT_EQ(epochChanges, 1);
  EXPECT_TRUE(spinUntil([&] { return bodyText() == "second"; }));

  // A new article only, then nothing at all: the open message stays as it is.
  exchange([&](const auto& session) {
    lw::SessionSecurityInfo trusted;
    trusted.trustedForEcho = true;
    session.add(lw::SyncSessionEstablished{trusted});
    session.add(lw::SyncMessageReceived{article(server, QStringLiteral("<2@x>"), "other")});
  });
  exchange([](const auto&) {});
  EXPECT_EQ(scope.read(lw::refreshedContentEpochProvider), 1);
  EXPECT_EQ(epochChanges, 1);
  EXPECT_TRUE(spinUntil([&] {
    return runTask(storage.messages->getPage(group, 10, lw::MessageOrder::byDate)).items.size() ==
           2;
  })) << "the new article was stored";
  // Clean exchanges that nobody started by hand are not reported; one started by hand is.
  EXPECT_TRUE(reported.isEmpty());
  runTask(backend->syncEngine->enqueue(server));
  ASSERT_TRUE(spinUntil([&] { return transport->sessions().size() == 4; }));
  transport->last()->complete();
  transport->last()->close();
  EXPECT_TRUE(spinUntil([&] { return reported == QList<qint64>{server}; }));

  reports.cancel();
  keep.clear();
  runTask(backend->close());
}

}  // namespace sync_services_test
