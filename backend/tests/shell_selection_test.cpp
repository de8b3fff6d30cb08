/*
 * Checks how the desktop shell's current server, group and message are stored, changed and derived
 * from a URL. The notifier tests seed a selection, then request another while a hand-driven guard
 * holds the leaving of the open group. A select that has to leave publishes after the guard's task
 * completes, while seed() and clear() publish without waiting. No event loop runs: completing or
 * failing a leave resumes the waiting coroutines on the spot, so results are checked on the next
 * line. The last tests cover the URL redirects and the selection read from a query.
 */
#include <gtest/gtest.h>

#include "backend/desktop/desktop_selection_seed.h"
#include "backend/desktop/shell_selection.h"
#include "backend/providers/provider_registry.h"
#include "core/runtime/async.h"

namespace lw {
namespace {

TEST(ShellSelection, StoredForm) {
  EXPECT_EQ(ShellSelection::encodeStored(1, std::nullopt, std::nullopt),
            u"{\"sid\":1,\"gid\":null,\"mid\":null}");
  const auto s =
      ShellSelection::decodeStored(QStringLiteral(R"({"sid": 3, "gid": null, "mid": 42})"));
  // The stored form carries the message id but no sequence number, so a decoded target has seq 0.
  EXPECT_EQ(s, (ShellSelection{3, std::nullopt, ReaderTarget{42, 0}}));
  // Fields are judged one by one and not coerced: the string "3" and the fraction 3.5 each become
  // null, while gid 4 beside the bad sid survives.
  EXPECT_EQ(ShellSelection::decodeStored(QStringLiteral(R"({"sid": "3"})")), ShellSelection{});
  EXPECT_EQ(ShellSelection::decodeStored(QStringLiteral(R"({"sid": 3.5, "gid": 4})")),
            (ShellSelection{std::nullopt, 4, std::nullopt}));
  // Text that is not JSON, or JSON that is not an object, decodes to the empty selection instead
  // of throwing.
  for (const char* bad : {"", "x", "[1]", "7"}) {
    EXPECT_EQ(ShellSelection::decodeStored(QString::fromUtf8(bad)), ShellSelection{}) << bad;
  }
  EXPECT_EQ(ShellSelection::decodeStored(std::nullopt), ShellSelection{});
  EXPECT_EQ((ShellSelection{3, 17, ReaderTarget{42, 5}}).toString(),
            u"ShellSelection(3/17 → ReaderTarget(42 #5))");
  EXPECT_EQ(ShellSelection{}.toString(), u"ShellSelection(null/null → null)");
}

// A leave guard whose leaves the test completes or fails by hand.
struct ManualLeave {
  int calls = 0;
  std::vector<Completer<>> open;
  // The guard captures this, so the ManualLeave must not move or be destroyed while the notifier
  // may still call it.
  ShellSelectionNotifier::LeaveGuard guard() {
    return [this]() -> QCoro::Task<> {
      // Counted before the wait, so a test can check the number while the leave is still open.
      ++calls;
      Completer<> c;
      // The stored copy shares its state with c: completing or failing it from the test resumes
      // the co_await below.
      open.push_back(c);
      co_await c.task();
    };
  }
};

TEST(ShellSelectionNotifier, SameGroupKeepsTargetWithoutLeaving) {
  ProviderContainer scope;
  auto& n = scope.notifier<ShellSelectionNotifier>(shellSelectionProvider);
  ManualLeave leave;
  n.setLeaveGuard(leave.guard());
  n.seed({1, 5, ReaderTarget{9, 0}});
  const auto seeded = n.value().target;
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->seq, 1);  // a seeded target gets a fresh number
  auto t = n.selectGroup(1, 5);
  EXPECT_TRUE(t.isReady());
  EXPECT_EQ(leave.calls, 0);
  EXPECT_EQ(n.value().target, seeded);
}

TEST(ShellSelectionNotifier, OverlappingSelectsLeaveOncePublishOnlyTheLast) {
  ProviderContainer scope;
  auto& n = scope.notifier<ShellSelectionNotifier>(shellSelectionProvider);
  ManualLeave leave;
  n.setLeaveGuard(leave.guard());
  n.seed({1, 5, std::nullopt});
  QList<ShellSelection> published;
  auto sub = scope.listen<ShellSelection>(shellSelectionProvider,
                                          [&](const ShellSelection& v) { published.append(v); });
  auto first = n.selectGroup(1, 6);
  // The second select joins the leave already waiting instead of starting another, and it replaces
  // group 6 as the request to publish.
  auto second = n.selectGroup(1, 7);
  EXPECT_EQ(leave.calls, 1);
  EXPECT_TRUE(published.isEmpty());
  leave.open.front().complete();
  EXPECT_TRUE(first.isReady());
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(published, (QList<ShellSelection>{{1, 7, std::nullopt}}));
}

TEST(ShellSelectionNotifier, EachMessageRequestGetsANewSeq) {
  ProviderContainer scope;
  auto& n = scope.notifier<ShellSelectionNotifier>(shellSelectionProvider);
  n.seed({1, 5, std::nullopt});
  auto a = n.selectGroup(1, 5, 9);
  const auto first = n.value().target;
  // Same group and same message as before: without a new seq the two targets would hold equal
  // values.
  auto b = n.selectGroup(1, 5, 9);
  ASSERT_TRUE(first && n.value().target);
  EXPECT_EQ(first->mid, 9);
  EXPECT_EQ(n.value().target->mid, 9);
  EXPECT_NE(first->seq, n.value().target->seq);
}

TEST(ShellSelectionNotifier, SelectServer) {
  ProviderContainer scope;
  auto& n = scope.notifier<ShellSelectionNotifier>(shellSelectionProvider);
  ManualLeave leave;
  n.setLeaveGuard(leave.guard());
  n.seed({2, std::nullopt, std::nullopt});
  int published = 0;
  auto sub = scope.listen<ShellSelection>(shellSelectionProvider,
                                          [&](const ShellSelection&) { ++published; });
  auto same = n.selectServer(2);
  EXPECT_EQ(published, 0);
  EXPECT_EQ(leave.calls, 0);  // no group, nothing to leave

  n.seed({2, 8, ReaderTarget{1, 0}});
  // Server 2 is already selected, but group 8 is open, so this still leaves and then clears both
  // group and target.
  auto other = n.selectServer(2);
  EXPECT_EQ(leave.calls, 1);
  leave.open.back().complete();
  EXPECT_EQ(n.value(), (ShellSelection{2, std::nullopt, std::nullopt}));
}

TEST(ShellSelectionNotifier, FailedLeavePublishesNothingAndTheNextLeavesAgain) {
  ProviderContainer scope;
  auto& n = scope.notifier<ShellSelectionNotifier>(shellSelectionProvider);
  ManualLeave leave;
  n.setLeaveGuard(leave.guard());
  n.seed({1, 5, std::nullopt});
  bool failed = false;
  // The lambda stays in a named variable because its coroutine reaches the captures through the
  // closure, which must outlive it.
  auto run = [&]() -> QCoro::Task<> {
    try {
      co_await n.selectGroup(1, 6);
    } catch (const std::exception&) {
      failed = true;
    }
  };
  // The task runs at once up to the leave's wait, so open already has an entry to fail.
  auto t = run();
  leave.open.back().fail(std::make_exception_ptr(std::runtime_error("settle failed")));
  EXPECT_TRUE(failed);
  EXPECT_EQ(n.value().gid, 5);
  // A failed leave is not reused: group 5 is still selected, so the guard is called a second time.
  auto again = n.selectGroup(1, 6);
  EXPECT_EQ(leave.calls, 2);
  leave.open.back().complete();
  EXPECT_EQ(n.value().gid, 6);
}

TEST(ShellSelectionNotifier, SeedAndClearPublishAtOnceWhileALeaveWaits) {
  ProviderContainer scope;
  auto& n = scope.notifier<ShellSelectionNotifier>(shellSelectionProvider);
  ManualLeave leave;
  n.setLeaveGuard(leave.guard());
  n.seed({1, 5, std::nullopt});
  auto pending = n.selectGroup(1, 6);
  n.clear();
  EXPECT_EQ(n.value(), ShellSelection{});
  leave.open.back().complete();
  // The earlier request is still the newest select request, so it publishes afterwards.
  EXPECT_EQ(n.value(), (ShellSelection{1, 6, std::nullopt}));
}

struct RedirectCase {
  const char* location;
  std::optional<QString> redirect;
};

TEST(DesktopSelectionSeed, Redirects) {
  // A mid is carried over only beside a group and when it is an integer; otherwise it is dropped
  // and the redirect still happens. A server id that is not a number, or a path going on past the
  // group, gives no redirect.
  const std::vector<RedirectCase> cases{
      {"/", u"/desktop"_qs},
      {"/server/new", u"/desktop/server/new"_qs},
      {"/server/new?kind=nntp", u"/desktop/server/new?kind=nntp"_qs},
      {"/server/7/group/12?mid=99", u"/desktop?sid=7&gid=12&mid=99"_qs},
      {"/server/7?mid=99", u"/desktop?sid=7"_qs},
      {"/server/7/group/12?mid=abc", u"/desktop?sid=7&gid=12"_qs},
      {"/server/5?mid=9", u"/desktop?sid=5"_qs},
      {"/server/7/group/12/message/3", std::nullopt},
      {"/settings", std::nullopt},
      {"/server/x", std::nullopt},
      {"/compose", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktopRedirect(QUrl(QString::fromUtf8(c.location))), c.redirect) << c.location;
  }
}

TEST(DesktopSelectionSeed, SeedsFromQuery) {
  auto seed = [](const char* location) {
    return desktopSeedFromQuery(QUrl(QString::fromUtf8(location)));
  };
  EXPECT_EQ(seed("/desktop?sid=x"), std::nullopt);
  EXPECT_EQ(seed("/desktop"), std::nullopt);
  // A mid without a gid is ignored, whereas a missing or unreadable sid yields no seed at all.
  EXPECT_EQ(seed("/desktop?sid=7&mid=5"), (ShellSelection{7, std::nullopt, std::nullopt}));
  EXPECT_EQ(seed("/desktop?sid=7&gid=12&mid=99"), (ShellSelection{7, 12, ReaderTarget{99, 0}}));
  EXPECT_EQ(seed("/desktop?sid=7&gid=y"), (ShellSelection{7, std::nullopt, std::nullopt}));
  EXPECT_EQ(parseIntegerText(u"-3"_qs), -3);
  // Twenty digits exceed the 64-bit range, and the result is null rather than a wrapped number.
  EXPECT_EQ(parseIntegerText(u"99999999999999999999"_qs), std::nullopt);
  EXPECT_EQ(parseIntegerText(u"+"_qs), std::nullopt);
  EXPECT_EQ(parseIntegerText(u"1 "_qs), std::nullopt);
}

}  // namespace
}  // namespace lw
