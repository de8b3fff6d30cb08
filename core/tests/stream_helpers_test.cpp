#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>

#include "core/runtime/stream_helpers.h"
#include "testing/await_task.h"

namespace lw {
namespace {
namespace stream_helpers_test {

using testing::awaitTask;

void turn() {
  QCoreApplication::processEvents();
}

// Pulls that the test answers one by one.
struct Puller {
  std::vector<Completer<std::optional<int>>> pending;
  QCoro::Task<std::optional<int>> pull() {
    pending.emplace_back();
    return pending.back().task();
  }
  std::function<QCoro::Task<std::optional<int>>()> function() {
    return [this] { return pull(); };
  }
};

TEST(PullStream, PullsOnlyWhileListenedToAndNeitherPausedNorCancelled) {
  Puller puller;
  QList<int> got;
  bool closed = false;
  auto sub = pullStream<int>(puller.function())
                 .listen([&](int v) { got.append(v); }, {}, [&] { closed = true; });
  EXPECT_TRUE(puller.pending.empty());  // the first pull waits for a turn of the loop
  turn();
  ASSERT_EQ(puller.pending.size(), 1u);
  puller.pending[0].complete(1);
  EXPECT_EQ(got, QList<int>{1});
  ASSERT_EQ(puller.pending.size(), 2u);

  // Paused: the value in flight waits, and nothing more is pulled.
  sub.pause();
  puller.pending[1].complete(2);
  turn();
  EXPECT_EQ(got, QList<int>{1});
  EXPECT_EQ(puller.pending.size(), 2u);
  sub.resume();
  EXPECT_EQ(got, (QList<int>{1, 2}));
  ASSERT_EQ(puller.pending.size(), 3u);

  // Cancelled: the late value is dropped and no pull follows.
  sub.cancel();
  puller.pending[2].complete(3);
  turn();
  EXPECT_EQ(got, (QList<int>{1, 2}));
  EXPECT_EQ(puller.pending.size(), 3u);
  EXPECT_FALSE(closed);

  // None closes; a failure is an error that closes.
  Puller ending;
  QStringList events;
  pullStream<int>(ending.function())
      .listen([&](int v) { events << QString::number(v); },
              [&](std::exception_ptr e) { events << "error " + exceptionText(e); },
              [&] { events << "done"; });
  turn();
  ending.pending[0].complete(7);
  ending.pending[1].complete(std::nullopt);
  EXPECT_EQ(events, (QStringList{"7", "done"}));
  EXPECT_EQ(ending.pending.size(), 2u);

  events.clear();
  auto failing = []() -> QCoro::Task<std::optional<int>> {
    throw StateError(QStringLiteral("disk gone"));
    co_return 1;
  };
  pullStream<int>(failing).listen(
      [&](int v) { events << QString::number(v); },
      [&](std::exception_ptr e) { events << "error " + exceptionText(e); },
      [&] { events << "done"; });
  turn();
  EXPECT_EQ(events, (QStringList{"error disk gone", "done"}));
}

TEST(AsyncMap, KeepsTheSourceOrderWhenConversionsFinishOutOfOrder) {
  StreamController<int> source;
  std::map<int, Completer<QString>> running;
  QStringList events;
  auto mapped = asyncMap(
      source.stream(),
      [&](int v) {
        running.emplace(v, Completer<QString>());
        return running.at(v).task();
      },
      3);
  auto sub = mapped.listen([&](const QString& v) { events << v; },
                           [&](std::exception_ptr e) { events << "error " + exceptionText(e); },
                           [&] { events << "done"; });
  for (int v : {1, 2, 3, 4}) source.add(v);
  EXPECT_EQ(running.size(), 3u);  // at most three at once
  running.at(3).complete("c");
  running.at(2).fail(std::make_exception_ptr(StateError(QStringLiteral("two failed"))));
  EXPECT_TRUE(events.isEmpty());  // both wait for the first
  running.at(1).complete("a");
  EXPECT_EQ(events, (QStringList{"a", "error two failed", "c"}));
  ASSERT_EQ(running.size(), 4u);  // the fourth started as slots freed
  source.addError(std::make_exception_ptr(StateError(QStringLiteral("source hiccup"))));
  source.add(5);
  source.close();
  running.at(5).complete("e");
  EXPECT_EQ(events.size(), 3);  // the error and 5 wait behind 4
  running.at(4).complete("d");
  EXPECT_EQ(events,
            (QStringList{"a", "error two failed", "c", "d", "error source hiccup", "e", "done"}));
}

TEST(AsyncMap, PauseReachesTheSourceAndCancelDropsLateResults) {
  Puller puller;
  std::vector<Completer<int>> running;
  QList<int> got;
  auto mapped = asyncMap(pullStream<int>(puller.function()), [&](int v) {
    running.emplace_back();
    return running.back().task();
  });
  auto sub = mapped.listen([&](int v) { got.append(v); });
  turn();
  sub.pause();
  puller.pending[0].complete(1);
  turn();
  EXPECT_EQ(puller.pending.size(), 1u);  // the paused source pulls no more
  EXPECT_TRUE(running.empty());
  sub.resume();
  ASSERT_EQ(running.size(), 1u);
  ASSERT_EQ(puller.pending.size(), 2u);
  // A value that finds every conversion busy waits, and holds the source back.
  puller.pending[1].complete(2);
  EXPECT_EQ(running.size(), 1u);
  EXPECT_EQ(puller.pending.size(), 2u);
  running[0].complete(10);
  EXPECT_EQ(got, QList<int>{10});
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(puller.pending.size(), 3u);
  sub.cancel();
  running[1].complete(20);
  puller.pending[2].complete(3);
  turn();
  EXPECT_EQ(got, QList<int>{10});
  EXPECT_EQ(running.size(), 2u);
}

TEST(BufferedSubscription, PausesAtTheHighMarkAndResumesOnlyBelowTheLowMark) {
  int next = 0;
  auto counter = [&]() -> QCoro::Task<std::optional<int>> { co_return ++next; };
  BufferedSubscription<int> buffer(pullStream<int>(counter), 16, 9);
  QStringList trace;
  buffer.onFlowChange([&](bool paused) {
    trace << (paused ? "pause" : "resume") + QStringLiteral(" at ") +
                 QString::number(buffer.queued());
  });
  turn();
  EXPECT_EQ(buffer.queued(), 16);
  EXPECT_EQ(next, 16);  // the source stopped pulling at the 16th
  EXPECT_TRUE(buffer.isPaused());
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(awaitTask(buffer.take()), i);
  EXPECT_EQ(buffer.queued(), 9);
  EXPECT_TRUE(buffer.isPaused());  // 9 is not below the low mark
  EXPECT_EQ(next, 16);
  EXPECT_EQ(awaitTask(buffer.take()), 8);  // leaves 8: resumed, refilled to 16, paused again
  EXPECT_EQ(trace, (QStringList{"pause at 16", "resume at 8", "pause at 16"}));
  EXPECT_EQ(next, 24);
  for (int i = 9; i <= 24; ++i) EXPECT_EQ(awaitTask(buffer.take()), i);

  // Other marks; errors and the end come through take in order.
  StreamController<int> hot;
  BufferedSubscription<int> small(hot.stream(), 3, 2);
  QStringList flow;
  small.onFlowChange([&](bool paused) { flow << (paused ? "pause" : "resume"); });
  hot.add(1);
  hot.add(2);
  hot.add(3);
  hot.add(4);  // waits in the paused subscription
  hot.addError(std::make_exception_ptr(StateError(QStringLiteral("bad"))));
  hot.close();
  EXPECT_EQ(small.queued(), 3);
  EXPECT_EQ(awaitTask(small.take()), 1);
  EXPECT_EQ(flow, QStringList{"pause"});
  EXPECT_EQ(awaitTask(small.take()), 2);  // leaves 1 < 2: resumed, 4 and the error arrive
  EXPECT_EQ(awaitTask(small.take()), 3);
  EXPECT_EQ(awaitTask(small.take()), 4);
  EXPECT_THROW(awaitTask(small.take()), StateError);
  EXPECT_EQ(awaitTask(small.take()), std::nullopt);
  EXPECT_TRUE(small.isDone());

  // A take that waits is answered by the next event.
  StreamController<int> later;
  BufferedSubscription<int> waiting(later.stream());
  auto taken = waiting.take();
  later.add(5);
  EXPECT_EQ(awaitTask(std::move(taken)), 5);
  EXPECT_THROW(BufferedSubscription<int>(later.stream(), 3, 4), ArgumentError);
}

}  // namespace stream_helpers_test
}  // namespace
}  // namespace lw
