// sendQueuedNow asks the engine only when the setting allows it, and never fails.
#include <gtest/gtest.h>

#include "backend/providers/send_queued_now.h"
#include "core/runtime/errors.h"
#include "testing/async_testing.h"

namespace {

// Passes sendQueuedNow an engine that logs each accepted id in asked, so the log shows which calls
// got through. disposed throws before the id is logged, failLater after it.
struct FakeEngine {
  std::vector<qint64> asked;
  bool disposed = false;
  bool failLater = false;
  QCoro::Task<> enqueue(qint64 serverId) {
    if (disposed) throw lw::StateError(QStringLiteral("engine disposed"));
    asked.push_back(serverId);
    if (failLater) throw lw::StateError(QStringLiteral("refused"));
    co_return;
  }
};

TEST(SendQueuedNow, AsksOnlyWhenSendingImmediatelyAndNeverFails) {
  lw::PrefsStore prefs;
  FakeEngine engine;
  lw::sendQueuedNow(&engine, prefs, 4);
  EXPECT_EQ(engine.asked, std::vector<qint64>({4}));

  lw::testing::runTask(prefs.setSendImmediately(false));
  lw::sendQueuedNow(&engine, prefs, 5);
  EXPECT_EQ(engine.asked.size(), 1u);

  lw::testing::runTask(prefs.setSendImmediately(true));
  engine.failLater = true;
  EXPECT_NO_THROW(lw::sendQueuedNow(&engine, prefs, 6));  // a failed request is dropped
  engine.disposed = true;
  EXPECT_NO_THROW(lw::sendQueuedNow(&engine, prefs, 7));
  // The type is spelled out because nullptr alone gives the template nothing to deduce from.
  EXPECT_NO_THROW(lw::sendQueuedNow<FakeEngine>(nullptr, prefs, 8));
  // 5 was held back by the setting; 6 was logged before failLater threw; 7 met disposed first.
  EXPECT_EQ(engine.asked, std::vector<qint64>({4, 6}));
}

}  // namespace
