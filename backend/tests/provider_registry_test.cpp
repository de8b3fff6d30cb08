// The provider registry, read as examples of its use: lazy values, overrides, rebuilds on change,
// families with auto-dispose, dispose order, cycles and the one-thread rule.
#include <QStringList>
#include <gtest/gtest.h>
#include <thread>

#include "backend/providers/provider_registry.h"
#include "testing/async_testing.h"

namespace {

using lw::Lifetime;
using lw::Notifier;
using lw::NotifierFamily;
using lw::NotifierProvider;
using lw::Provider;
using lw::ProviderContainer;
using lw::ProviderCycleError;
using lw::ProviderFamily;
using lw::Ref;

// Every build and dispose of the fixtures below, in order.
QStringList journal;

// A notifier: its value is a number, its operation sets a new one.
class Counter : public Notifier<int> {
 public:
  // An odd start matters: a fresh scope gives parity "odd" and label "is odd", and set(3) can
  // later change the number without changing parity.
  int build() override {
    journal << QStringLiteral("build counter");
    return 1;
  }
  // Publishes through setState, so a number equal to the current one wakes nobody.
  void set(int value) { setState(value); }
};

// The provider holds no number itself. Each ProviderContainer makes its own Counter from this
// factory, so a set() in one test does not reach the next one.
const NotifierProvider<Counter> counterProvider{"counter",
                                                [] { return std::make_unique<Counter>(); }};

// Folds many numbers into two strings, which lets a test change the counter while this value stays
// equal.
const Provider<QString> parityProvider{
    "parity", [](Ref& ref) {
      // Logged before the watch, so when watching builds the counter too, "build parity" comes
      // ahead of "build counter".
      journal << QStringLiteral("build parity");
      return ref.watch(counterProvider) % 2 ? QStringLiteral("odd") : QStringLiteral("even");
    }};

// Top of the chain label -> parity -> counter. It reaches the counter only through parity, so an
// equal parity string shields it from a rebuild.
const Provider<QString> labelProvider{"label", [](Ref& ref) {
                                        journal << QStringLiteral("build label");
                                        return QStringLiteral("is ") + ref.watch(parityProvider);
                                      }};

class RegistryTest : public ::testing::Test {
 protected:
  // The journal is shared by the whole program, so entries from an earlier test would otherwise
  // break the exact comparisons.
  void SetUp() override { journal.clear(); }
};

TEST_F(RegistryTest, ValuesAreBuiltLazilyAndOnce) {
  ProviderContainer scope;
  // Asking whether a value exists must not build it, hence the empty journal on the next line.
  EXPECT_FALSE(scope.contains(labelProvider));
  EXPECT_TRUE(journal.isEmpty());
  EXPECT_EQ(scope.read(labelProvider), QStringLiteral("is odd"));
  EXPECT_EQ(scope.read(labelProvider), QStringLiteral("is odd"));
  EXPECT_EQ(scope.read(parityProvider), QStringLiteral("odd"));
  // Outermost first, because each build logs itself before it watches the next. Three reads left
  // one entry per provider, so the later reads used the kept values.
  EXPECT_EQ(journal, QStringList({"build label", "build parity", "build counter"}));
}

TEST_F(RegistryTest, OverridesWin) {
  // Local providers are declared before the scope, so they are destroyed after it, and the
  // reference captured by the next one stays valid while the scope lives.
  const Provider<int> base{"base", [](Ref&) { return 1; }};
  const Provider<int> doubled{"doubled", [&](Ref& ref) { return ref.watch(base) * 2; }};
  class FixedCounter : public Counter {
   public:
    // An even number, unlike the 1 of the real Counter, so the label shows which build ran.
    int build() override { return 8; }
  };
  // Neither provider read below is itself overridden. They see the replacements through what they
  // watch: 21 * 2 = 42, and 8 % 2 = 0 gives "is even".
  ProviderContainer scope({base.overrideWithValue(21), counterProvider.overrideWith([] {
                             return std::make_unique<FixedCounter>();
                           })});
  EXPECT_EQ(scope.read(doubled), 42);
  EXPECT_EQ(scope.read(labelProvider), QStringLiteral("is even"));
  ProviderContainer plain;  // overrides belong to their scope only
  EXPECT_EQ(plain.read(doubled), 2);
}

TEST_F(RegistryTest, AWatchedChangeRebuildsDependentsAndAnEqualValueDoesNot) {
  ProviderContainer scope;
  QStringList heard;
  // Listening builds the chain at once, and the subscription has to stay in a variable, since its
  // end would stop the listening. The journal is cleared afterwards so that only rebuilds are
  // counted.
  auto subscription = scope.listen<QString>(labelProvider, [&](const QString& v) { heard << v; });
  journal.clear();

  // 1 -> 3 rebuilds parity, which gives "odd" again, so the change stops there and neither label
  // nor the listener is reached.
  scope.notifier<Counter>(counterProvider).set(3);  // still odd: parity equal, label untouched
  EXPECT_EQ(journal, QStringList({"build parity"}));
  EXPECT_TRUE(heard.isEmpty());

  scope.notifier<Counter>(counterProvider).set(4);
  // The journal was not cleared in between: the first entry is from set(3), the other two from
  // set(4), where parity turns "even" and carries on to label.
  EXPECT_EQ(journal, QStringList({"build parity", "build parity", "build label"}));
  // Holds changes only. The "is odd" that existed when listening began was never passed to the
  // callback.
  EXPECT_EQ(heard, QStringList({"is even"}));

  scope.notifier<Counter>(counterProvider).set(4);  // the same value publishes nothing
  EXPECT_EQ(journal.size(), 3);
  scope.assertInvariants();
}

TEST_F(RegistryTest, ADiamondRebuildsItsBottomOnce) {
  // Counts the first build as well, so one rebuild makes it 2.
  int bottomBuilds = 0;
  const Provider<int> left{"left", [](Ref& ref) { return ref.watch(counterProvider) + 1; }};
  const Provider<int> right{"right", [](Ref& ref) { return ref.watch(counterProvider) * 10; }};
  const Provider<int> bottom{"bottom", [&](Ref& ref) {
                               ++bottomBuilds;
                               return ref.watch(left) + ref.watch(right);
                             }};
  ProviderContainer scope;
  std::vector<int> heard;
  auto subscription = scope.listen<int>(bottom, [&](const int& v) { heard.push_back(v); });
  // From 1 to 2, left goes 2 -> 3 and right 10 -> 20, so bottom goes 12 -> 23. Rebuilding after
  // each arm alone would add a third build and let the listener hear a mixed sum such as 3 + 10 =
  // 13.
  scope.notifier<Counter>(counterProvider).set(2);
  EXPECT_EQ(bottomBuilds, 2);
  EXPECT_EQ(heard, std::vector<int>({23}));
  scope.assertInvariants();
}

TEST_F(RegistryTest, AnUnwatchedStaleValueIsBuiltAgainOnItsNextRead) {
  ProviderContainer scope;
  // A read builds the value but does not watch it, so parity has no watcher when the counter
  // changes.
  EXPECT_EQ(scope.read(parityProvider), QStringLiteral("odd"));
  journal.clear();
  scope.notifier<Counter>(counterProvider).set(2);
  EXPECT_TRUE(journal.isEmpty());  // nobody watches parity: no work until it is read
  EXPECT_EQ(scope.read(parityProvider), QStringLiteral("even"));
  // Only parity was stale. The counter already held 2 and was not built again.
  EXPECT_EQ(journal, QStringList({"build parity"}));
}

TEST_F(RegistryTest, AFailedBuildRethrowsUntilAWatchedValueChanges) {
  const Provider<int> strict{"strict", [](Ref& ref) {
                               // The watch comes before the throw, so the failed build still
                               // depends on the counter. That link is what lets set(5) clear the
                               // error.
                               const int n = ref.watch(counterProvider);
                               if (n < 2) throw lw::ArgumentError(QStringLiteral("too small"));
                               return n;
                             }};
  ProviderContainer scope;
  EXPECT_THROW(scope.read(strict), lw::ArgumentError);
  // The error is kept like a value: with the counter still at 1, the second read fails in the same
  // way.
  EXPECT_THROW(scope.read(strict), lw::ArgumentError);
  scope.notifier<Counter>(counterProvider).set(5);
  EXPECT_EQ(scope.read(strict), 5);
}

// Declared ahead because the lambda of cycleA names cycleB before its definition. The lambdas run
// only on a read, when both objects exist.
extern const Provider<int> cycleB;
const Provider<int> cycleA{"a", [](Ref& ref) { return ref.watch(cycleB) + 1; }};
const Provider<int> cycleB{"b", [](Ref& ref) { return ref.watch(cycleA) + 1; }};
extern const Provider<int> self;
// Uses read, not watch, to show that a cycle is caught even where no dependency is asked for.
const Provider<int> self{"self", [](Ref& ref) { return ref.read(self); }};

TEST_F(RegistryTest, ACycleIsReportedNotHung) {
  ProviderContainer scope;
  try {
    scope.read(cycleA);
    FAIL() << "no cycle reported";
  } catch (const ProviderCycleError& e) {
    // The path starts and ends with the provider that was entered a second time.
    EXPECT_EQ(e.message(), QStringLiteral("Provider cycle: a -> b -> a"));
  }
  EXPECT_THROW(scope.read(cycleB), ProviderCycleError);  // kept in error, not built again
  scope.assertInvariants();                              // no edge closes the cycle
  try {
    scope.read(self);
    FAIL() << "no cycle reported";
  } catch (const ProviderCycleError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Provider cycle: self -> self"));
  }
}

// A family: one provider per server id, disposed when nobody watches it any more.
const ProviderFamily<QString, int> serverTitleProvider{
    "serverTitle",
    [](Ref& ref, const int& id) {
      journal << QStringLiteral("build %1").arg(id);
      // The id is captured by value, because the parameter is a reference and the disposer runs
      // long after this build has returned.
      ref.onDispose([id] { journal << QStringLiteral("dispose %1").arg(id); });
      return QStringLiteral("server %1").arg(id);
    },
    Lifetime::autoDispose};

TEST_F(RegistryTest, FamiliesKeepOneValuePerArgumentAndDisposeUnwatchedOnes) {
  // Equal arguments give the very same provider object, so the repeated calls below all refer to
  // one value in the scope.
  EXPECT_EQ(&serverTitleProvider(1), &serverTitleProvider(1));
  EXPECT_NE(&serverTitleProvider(1), &serverTitleProvider(2));
  EXPECT_EQ(serverTitleProvider(7).name(), QStringLiteral("serverTitle(7)"));

  ProviderContainer scope;
  auto one = scope.listen<QString>(serverTitleProvider(1), [](const QString&) {});
  EXPECT_EQ(scope.read(serverTitleProvider(2)), QStringLiteral("server 2"));
  // Collecting by hand makes the result immediate, so the journal can be compared without waiting.
  scope.collectUnused();  // 2 was only read: gone; 1 is listened: kept
  EXPECT_EQ(journal, QStringList({"build 1", "build 2", "dispose 2"}));
  EXPECT_TRUE(scope.contains(serverTitleProvider(1)));

  one.cancel();
  // Cancelling need not dispose on the spot, so the test waits for the value to go. It asserts
  // because the checks below make no sense while the value is still there.
  ASSERT_TRUE(lw::testing::spinUntil([&] { return !scope.contains(serverTitleProvider(1)); }));
  EXPECT_EQ(journal.last(), QStringLiteral("dispose 1"));
  EXPECT_EQ(scope.read(serverTitleProvider(1)), QStringLiteral("server 1"));  // built afresh
  EXPECT_EQ(journal.last(), QStringLiteral("build 1"));
  scope.assertInvariants();
}

TEST_F(RegistryTest, AFamilyOverrideReplacesEveryMember) {
  // The replacement gets the argument too, so a single override serves any id: 4 gives "fake 4".
  ProviderContainer scope({serverTitleProvider.overrideWith(
      [](Ref&, const int& id) { return QStringLiteral("fake %1").arg(id); })});
  EXPECT_EQ(scope.read(serverTitleProvider(4)), QStringLiteral("fake 4"));
}

// Per-argument notifiers, as the per-server settings use them.
class Flag : public Notifier<bool> {
 public:
  explicit Flag(int id) : _id(id) {}
  // Member 2 starts true and the others false, so members 1 and 2 differ before anything is set.
  bool build() override { return _id == 2; }
  void set(bool v) { setState(v); }

 private:
  int _id;
};
const NotifierFamily<Flag, int> flagProvider{
    "flag", [](const int& id) { return std::make_unique<Flag>(id); }};

TEST_F(RegistryTest, NotifierFamilyMembersAreIndependent) {
  ProviderContainer scope;
  // Set before any read: asking for the notifier is enough to build it.
  scope.notifier<Flag>(flagProvider(1)).set(true);
  EXPECT_TRUE(scope.read(flagProvider(1)));
  EXPECT_TRUE(scope.read(flagProvider(2)));
  scope.notifier<Flag>(flagProvider(2)).set(false);
  // Flag 1 keeps its true after flag 2 went false, so the two share no state.
  EXPECT_TRUE(scope.read(flagProvider(1)));
  EXPECT_FALSE(scope.read(flagProvider(2)));
}

TEST_F(RegistryTest, AScopeDisposesDependentsBeforeWhatTheyWatch) {
  const Provider<int> base{"base", [](Ref& ref) {
                             ref.onDispose([] { journal << "dispose base"; });
                             return 1;
                           }};
  const Provider<int> middle{"middle", [&](Ref& ref) {
                               ref.onDispose([] { journal << "dispose middle"; });
                               return ref.watch(base);
                             }};
  const Provider<int> top{"top", [&](Ref& ref) {
                            ref.onDispose([] { journal << "dispose top"; });
                            // Watches base both directly and through middle, so base has to
                            // outlast both of them.
                            return ref.watch(middle) + ref.watch(base);
                          }};
  {
    // The inner block ends the scope before the journal is checked, as its destructor runs the
    // disposers.
    ProviderContainer scope;
    scope.read(base);  // built first, disposed last
    scope.read(top);
  }
  EXPECT_EQ(journal, QStringList({"dispose top", "dispose middle", "dispose base"}));
}

TEST_F(RegistryTest, AnUnwatchedAutoDisposeChainGoesTopFirst) {
  auto logged = [](const char* name, Ref& ref) {
    // Keeps only the pointer, which is fine for the string literals passed below, as they live as
    // long as the program.
    ref.onDispose([name] { journal << QStringLiteral("dispose %1").arg(QLatin1StringView(name)); });
  };
  const Provider<int> base{"base",
                           [&](Ref& ref) {
                             logged("base", ref);
                             return 1;
                           },
                           Lifetime::autoDispose};
  const Provider<int> middle{"middle",
                             [&](Ref& ref) {
                               logged("middle", ref);
                               return ref.watch(base);
                             },
                             Lifetime::autoDispose};
  const Provider<int> top{"top",
                          [&](Ref& ref) {
                            logged("top", ref);
                            return ref.watch(middle);
                          },
                          Lifetime::autoDispose};
  ProviderContainer scope;
  {
    // Only top has a listener; middle and base are held by the provider above them. The end of the
    // block drops the subscription and with it the hold on the chain.
    auto s = scope.listen<int>(top, [](const int&) {});
    scope.collectUnused();
    EXPECT_TRUE(journal.isEmpty());  // all three are watched through the listener
  }
  // One call clears the whole chain: once top is gone nobody watches middle, and then nobody
  // watches base.
  scope.collectUnused();
  EXPECT_EQ(journal, QStringList({"dispose top", "dispose middle", "dispose base"}));
  EXPECT_FALSE(scope.contains(base));
}

TEST_F(RegistryTest, ARebuildRunsTheOldBuildsDisposers) {
  const Provider<int> tracked{
      "tracked", [](Ref& ref) {
        const int n = ref.watch(counterProvider);
        // Captures the number of its own build, so the disposer of the first build still reports 1
        // after the rebuild has produced 2.
        ref.onDispose([n] { journal << QStringLiteral("dispose %1").arg(n); });
        return n;
      }};
  ProviderContainer scope;
  auto s = scope.listen<int>(tracked, [](const int&) {});
  scope.notifier<Counter>(counterProvider).set(2);
  // Looks for the entry instead of comparing the whole journal, which also holds "build counter".
  EXPECT_TRUE(journal.contains(QStringLiteral("dispose 1")));
  EXPECT_EQ(scope.read(tracked), 2);
}

TEST_F(RegistryTest, InvalidateBuildsAgain) {
  int builds = 0;
  const Provider<int> counted{"counted", [&](Ref&) { return ++builds; }};
  ProviderContainer scope;
  EXPECT_EQ(scope.read(counted), 1);
  // This provider watches nothing, so no change could make it stale. Invalidating is what turns
  // the kept 1 into a new build giving 2.
  scope.invalidate(counted);
  EXPECT_EQ(scope.read(counted), 2);
}

TEST_F(RegistryTest, PublishingDuringABuildAndUseFromAnotherThreadFail) {
  ProviderContainer scope;
  const Provider<int> meddling{"meddling", [](Ref& ref) {
                                 // A build may not change other values while it runs. The
                                 // StateError leaves the lambda and comes out of the read.
                                 ref.notifier<Counter>(counterProvider).set(9);
                                 return 0;
                               }};
  EXPECT_THROW(scope.read(meddling), lw::StateError);
  // The refused 9 left no trace: the counter still has its first value.
  EXPECT_EQ(scope.read(counterProvider), 1);

  bool refused = false;
  // The exception is caught inside the thread, since one that escaped would end the program. The
  // flag is read only after the join, so the two threads never touch it at once.
  std::thread other([&] {
    try {
      scope.read(counterProvider);
    } catch (const lw::StateError&) {
      refused = true;
    }
  });
  other.join();
  EXPECT_TRUE(refused);
}

TEST_F(RegistryTest, ASubscriptionMayOutliveItsScope) {
  lw::ProviderSubscription kept;
  {
    ProviderContainer scope;
    kept = scope.listen<int>(counterProvider, [](const int&) {});
    EXPECT_TRUE(kept.isActive());
  }
  // The end of the scope has made the subscription inactive, so the late cancel below has nothing
  // left to stop and must simply return.
  EXPECT_FALSE(kept.isActive());
  kept.cancel();
}

}  // namespace
