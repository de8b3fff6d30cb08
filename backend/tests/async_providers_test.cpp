// Future and stream providers: loading then data, late results of an outdated build dropped,
// streams followed and cancelled, families per argument.
#include <gtest/gtest.h>

#include "backend/providers/async_providers.h"
#include "testing/async_testing.h"

namespace {

using lw::AsyncValue;
using lw::Completer;
using lw::Notifier;
using lw::NotifierProvider;
using lw::ProviderContainer;
using lw::Ref;

// A notifier whose value the test changes by hand, so that a provider watching it is built again
// on demand.
class ServerId : public Notifier<int> {
 public:
  int build() override { return 1; }
  void set(int v) { setState(v); }
};
const NotifierProvider<ServerId> serverIdProvider{"serverId",
                                                  [] { return std::make_unique<ServerId>(); }};

// The pending lookups, by server id: the test completes them.
std::map<int, Completer<QString>> lookups;

// Each build leaves a copy of its completer in the map and awaits the task. The copies share one
// state, so completing the map's entry finishes the build.
const auto serverNameProvider =
    lw::futureProvider<QString>("serverName", [](Ref& ref) -> QCoro::Task<QString> {
      // Watching, not merely reading, ties the build to the id: setting it to 2 runs this lambda
      // again and adds lookup 2 beside lookup 1.
      const int id = ref.watch(serverIdProvider);
      Completer<QString> c;
      lookups[id] = c;
      co_return co_await c.task();
    });

TEST(FutureProvider, LoadsThenPublishesAndDropsALateOutdatedResult) {
  // The map outlives each test, so entries of an earlier one have to go first.
  lookups.clear();
  ProviderContainer scope;
  std::vector<QString> heard;
  auto s = scope.listen<AsyncValue<QString>>(serverNameProvider, [&](const AsyncValue<QString>& v) {
    heard.push_back(v.hasValue() ? v.value() : QStringLiteral("<loading>"));
  });
  EXPECT_TRUE(scope.read(serverNameProvider).isLoading());

  scope.notifier<ServerId>(serverIdProvider).set(2);  // a new build: the first lookup is outdated
  // This result belongs to the build for id 1, so the provider keeps loading for id 2.
  lookups[1].complete(QStringLiteral("one"));
  EXPECT_TRUE(scope.read(serverNameProvider).isLoading());
  lookups[2].complete(QStringLiteral("two"));
  EXPECT_EQ(scope.read(serverNameProvider).value(), QStringLiteral("two"));
  EXPECT_EQ(heard, std::vector<QString>({"two"}));  // loading again was no news
}

TEST(FutureProvider, AFailureIsPublishedAsAnError) {
  lookups.clear();
  ProviderContainer scope;
  // Reading the future starts the build, which has to happen before the next line: that line needs
  // the completer stored under 1.
  auto pending = lw::readFuture(scope, serverNameProvider);
  lookups[1].fail(std::make_exception_ptr(lw::StateError(QStringLiteral("no such server"))));
  EXPECT_THROW(lw::testing::runTask(std::move(pending)), lw::StateError);
  EXPECT_TRUE(scope.read(serverNameProvider).hasError());
}

const auto squareFamily = lw::futureFamily<int, int>(
    "square", [](Ref&, const int& n) -> QCoro::Task<int> { co_return n* n; },
    lw::Lifetime::autoDispose);

TEST(FutureProvider, AResultReadyAtOnceIsDataWithoutLoading) {
  ProviderContainer scope;
  EXPECT_EQ(scope.read(squareFamily(7)).value(), 49);
  EXPECT_EQ(lw::testing::runTask(lw::readFuture(scope, squareFamily(3))), 9);
  // Nobody listens to the family's members, so this pass may remove the autoDispose entry for 7.
  scope.collectUnused();
  EXPECT_FALSE(scope.contains(squareFamily(7)));
}

TEST(FutureProvider, AnOverrideReplacesTheBuild) {
  using N = lw::FutureNotifier<QString>;
  ProviderContainer scope({serverNameProvider.overrideWith([] {
    return std::make_unique<N>(
        [](Ref&) -> QCoro::Task<QString> { co_return QStringLiteral("fake"); });
  })});
  EXPECT_EQ(scope.read(serverNameProvider).value(), QStringLiteral("fake"));
}

// The provider is a global without captures, so it reaches the test's local controller through
// this pointer, which must be set before the first build.
lw::StreamController<int>* ticks = nullptr;
const auto tickProvider = lw::streamProvider<int>(
    "ticks", [](Ref&) { return ticks->stream(); }, lw::Lifetime::autoDispose);

TEST(StreamProvider, FollowsTheStreamAndCancelsWhenDisposed) {
  lw::StreamController<int> controller;
  ticks = &controller;
  ProviderContainer scope;
  std::vector<int> heard;
  auto s = scope.listen<AsyncValue<int>>(tickProvider, [&](const AsyncValue<int>& v) {
    if (v.hasValue()) heard.push_back(v.value());
  });
  EXPECT_TRUE(scope.read(tickProvider).isLoading());
  controller.add(1);
  controller.add(1);  // equal data: no news
  controller.add(2);
  EXPECT_EQ(heard, std::vector<int>({1, 2}));
  EXPECT_TRUE(controller.hasListener());
  // The subscription keeps the provider in use. Only after it ends can the collection dispose of
  // the provider and, with it, the listener on the stream.
  s.cancel();
  scope.collectUnused();
  EXPECT_FALSE(controller.hasListener());
  // The controller is a local of this test, so the pointer must not outlive it.
  ticks = nullptr;
}

}  // namespace
