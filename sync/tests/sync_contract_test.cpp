// The contract's small functions: failure texts and equality, refresh matching, forgetting a
// group's state, capabilities, the registry's fallback, the fake transport and the merge of
// transport data.
#include <gtest/gtest.h>

#include "sync/sync_state_merge.h"
#include "sync/tests/sync_test_fixtures.h"
#include "sync/transport_capabilities.h"
#include "sync/transport_registry.h"
#include "testing/qt_printers.h"

namespace lw::sync_test {
namespace {

// The optional fourth argument, when given, is printed as "waiting for" between the phase and the
// detail. It takes part in equality too: kind, phase and detail are the same in both failures, so
// a comparison that left it out would call them equal.
TEST(SyncContract, FailureTextAndEquality) {
  const SyncFailure plain(SyncFailureKind::authRejected, SyncPhase::authenticating,
                          QStringLiteral("bad password"));
  const SyncFailure waiting(SyncFailureKind::authRejected, SyncPhase::authenticating,
                            QStringLiteral("bad password"), QStringLiteral("M_OK"));
  EXPECT_EQ(plain.toString(),
            QStringLiteral("SyncFailure(authRejected, authenticating: bad password)"));
  EXPECT_EQ(
      waiting.toString(),
      QStringLiteral("SyncFailure(authRejected, authenticating, waiting for M_OK: bad password)"));
  EXPECT_FALSE(plain == waiting);
}

// An absent area asks about netmail and needs a netmail target in the scope's second list. A named
// area is compared with echo targets, ignoring case. So "netmail" finds nothing here although a
// target called NETMAIL exists, because that target's kind is netmail.
TEST(SyncContract, RefreshMatchesNetmailWithoutAnAreaAndAreasIgnoringCase) {
  const SyncScope scope{QList<SyncTarget>{},
                        {SyncTarget{1, QStringLiteral("FIDO.GENERAL"), GroupKind::echo},
                         SyncTarget{2, QStringLiteral("NETMAIL"), GroupKind::netmail}}};
  EXPECT_TRUE(scope.refreshesArea(std::nullopt));
  EXPECT_TRUE(scope.refreshesArea(QStringLiteral("fido.general")));
  EXPECT_FALSE(scope.refreshesArea(QStringLiteral("netmail")));  // never a netmail target
  // The first member is nullopt here and an empty list above, yet the expected results follow the
  // second list in both cases.
  const SyncScope echoOnly{std::nullopt, {SyncTarget{1, QStringLiteral("A"), GroupKind::echo}}};
  EXPECT_FALSE(echoOnly.refreshesArea(std::nullopt));
  EXPECT_FALSE(SyncScope{}.refreshesArea(QStringLiteral("A")));
}

TEST(SyncContract, ForgettingAGroupTouchesOnlyMapsUnderTheListedKeys) {
  const Json data = Json::parse(R"({"nntpLastArticleByGroup":{"comp.lang":5,"Comp.Lang":6},
      "nntpOwnPostNumbers":["comp.lang"],"nntpFetchRetries":"comp.lang",
      "nntpCyrillicCharsets":{"comp.lang":"koi8-r"}})");
  // Group names are matched exactly: "comp.lang" goes while "Comp.Lang" stays. A listed key that
  // is missing from the data, such as nntpPendingOwnPosts, must not be created.
  const Json out = forgetGroupInMaps(
      data, QStringLiteral("comp.lang"),
      {"nntpLastArticleByGroup", "nntpOwnPostNumbers", "nntpFetchRetries", "nntpPendingOwnPosts"});
  // The array and the string stay although their keys are listed, since neither is a map, and the
  // charset map stays because its key is not listed. Comparing the written text also fixes the
  // order of the keys.
  EXPECT_EQ(
      writeJson(out),
      QStringLiteral(
          R"({"nntpLastArticleByGroup":{"Comp.Lang":6},"nntpOwnPostNumbers":["comp.lang"],)"
          R"("nntpFetchRetries":"comp.lang","nntpCyrillicCharsets":{"comp.lang":"koi8-r"}})"));
  EXPECT_EQ(data["nntpLastArticleByGroup"].size(), 2u);  // the input is never changed
}

TEST(SyncContract, CapabilitiesPerKind) {
  const auto& ftn = TransportCapabilities::of(ServerKind::ftn);
  const auto& nntp = TransportCapabilities::of(ServerKind::nntp);
  const auto& imap = TransportCapabilities::of(ServerKind::imap);
  EXPECT_TRUE(ftn.hasAreafix && ftn.hasInboundSpool && !ftn.pushesFlags);
  EXPECT_TRUE(imap.pushesFlags && !imap.hasAreafix && !imap.hasInboundSpool);
  EXPECT_FALSE(nntp.pushesFlags || nntp.hasAreafix || nntp.hasInboundSpool);

  Group::Fields g;
  g.kind = GroupKind::echo;
  const Group echo(g);
  g.kind = GroupKind::netmail;
  const Group netmail(g);
  ServerConfig::Fields f;
  f.kind = ServerKind::ftn;
  // The same fields build both configs, so they differ in the uplink alone. Without an uplink ftn
  // refuses even an echo post, and with one it accepts netmail.
  f.identity = NodeIdentity(FtnAddress::parse(QStringLiteral("2:5020/1042.7")), {});
  const ServerConfig noUplink(f);
  f.uplink = FtnAddress::parse(QStringLiteral("2:5020/1042"));
  const ServerConfig point(f);
  EXPECT_FALSE(ftn.canPost(noUplink, echo));
  EXPECT_TRUE(ftn.canPost(point, netmail));
  EXPECT_FALSE(nntp.canPost(server(1, true, ServerKind::nntp), netmail));
  EXPECT_TRUE(nntp.canPost(server(1, true, ServerKind::nntp), echo));
  EXPECT_TRUE(imap.canPostTo(GroupKind::netmail));
}

TEST(SyncContract, TheRegistryBuildsRegisteredTransportsAndAnEmptySessionOtherwise) {
  auto fake = std::make_shared<testing::FakeTransport>();
  TransportRegistry registry;
  // The second registration for a kind replaces the first. If the first one stayed in force, build
  // would not return the fake.
  registry.registerKind(ServerKind::nntp, [](const ServerConfig&) { return nullptr; })
      .registerKind(ServerKind::nntp, [fake](const ServerConfig&) { return fake; });
  EXPECT_EQ(registry.build(server(1, true, ServerKind::nntp)), fake);

  // Some earlier transport data is passed in so that the test can tell a session that hands it
  // back from one that would wipe it.
  const SyncState old(SyncState::Fields{.transportData = Json{{"keep", "me"}}});
  auto unregistered = registry.build(server(2, true, ServerKind::imap));
  ASSERT_TRUE(unregistered);
  std::vector<SyncEvent> events;
  bool done = false;
  unregistered->sync(server(2, true, ServerKind::imap), {}, old)
      .listen([&](const SyncEvent& e) { events.push_back(e); }, {}, [&] { done = true; });
  ASSERT_EQ(events.size(), 1u);
  // std::get throws if the event is of another type, so this line also checks that the single
  // event is a completion.
  const auto& completed = std::get<SyncCompleted>(events[0]);
  EXPECT_TRUE(completed.result.ok);
  EXPECT_EQ(completed.result.transportData, (Json{{"keep", "me"}}));
  EXPECT_TRUE(done);
}

TEST(SyncContract, TheFakeTransportRecordsCallsWhenListenedTo) {
  testing::FakeTransport fake;
  const SyncScope scope{QList<SyncTarget>{SyncTarget{4, QStringLiteral("A"), GroupKind::echo}}, {}};
  // Calling sync does not record anything yet; the call is recorded once the stream is listened
  // to.
  auto stream = fake.sync(server(3), scope, SyncState::neverSynced());
  EXPECT_TRUE(fake.calls().isEmpty());  // lazy
  std::vector<SyncEvent> events;
  stream.listen([&](const SyncEvent& e) { events.push_back(e); });
  ASSERT_EQ(fake.calls().size(), 1);
  EXPECT_EQ(fake.calls()[0].config.id(), 3);
  EXPECT_EQ(fake.calls()[0].scope, scope);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<SyncCompleted>(events[0]).result.ok);
}

// The merge is shallow: the stored {"a":1} is replaced by {"b":2} and not joined to {"a":1,"b":2}.
// A key found on one side alone, x or y, is kept, and the outcome of the last sync stays as it
// was.
TEST(SyncContract, MergingTransportDataReplacesTopLevelKeysWhole) {
  FakeStates states;
  states.stored.insert(5, SyncState(SyncState::Fields{
                              .lastSyncOk = true,
                              .transportData = Json::parse(R"({"imapNamespace":{"a":1},"x":2})")}));
  EXPECT_TRUE(EngineRig::settles(
      mergeTransportData(states, 5, Json::parse(R"({"imapNamespace":{"b":2},"y":3})"))));
  // The fallback has no transport data from this test, so a state lost under id 5 would fail the
  // text comparison below.
  const SyncState& merged = states.stored.value(5, SyncState::neverSynced());
  EXPECT_EQ(writeJson(merged.transportData()),
            QStringLiteral(R"({"imapNamespace":{"b":2},"x":2,"y":3})"));
  EXPECT_EQ(merged.lastSyncOk(), true);
}

}  // namespace
}  // namespace lw::sync_test
