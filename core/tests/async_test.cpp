// The async runtime: completers, time-outs in virtual time, guarded callbacks, event streams.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/queued_settle.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using namespace std::chrono_literals;
using lw::testing::runTask;
using lw::testing::UncaughtCapture;
using lw::testing::VirtualTime;

namespace {
namespace async_test_detail {

// Counts destructions through a pointer, so the counter must outlive the object. As a local of a
// coroutine it tells when the coroutine's frame is destroyed.
struct Tracker {
  int* destroyed;
  ~Tracker() { ++*destroyed; }
};

// Work that takes ten virtual minutes and keeps a local object alive meanwhile.
QCoro::Task<int> slowWork(VirtualTime& time, bool& finished, int& destroyed) {
  // Lives in the coroutine's frame, so `destroyed` stays 0 as long as the suspended work is kept.
  // The caller's variables are held by reference and must outlive the work, which may be longer
  // than the wait for it.
  Tracker tracker{&destroyed};
  co_await lw::delay(time, 10min);
  finished = true;
  co_return 42;
}

// The exception is stored in the task when the delay ends; whoever awaits the task then gets it.
QCoro::Task<int> failingWork(VirtualTime& time, std::chrono::milliseconds after) {
  co_await lw::delay(time, after);
  throw lw::StateError("late failure");
}

// Lets a test look at an outcome between two steps of time without awaiting it. The coroutine
// starts at the call and runs up to its first wait; result or message then appear in the caller's
// variables, which must outlive it. The returned 0 carries no meaning. Exceptions outside
// lw::Error stay in the returned task.
QCoro::Task<int> outcomeOf(QCoro::Task<int> task, std::optional<int>& value, QString& error) {
  try {
    value = co_await task;
  } catch (const lw::Error& e) {
    error = e.message();
  }
  co_return 0;
}

}  // namespace async_test_detail
}  // namespace

using namespace async_test_detail;

TEST(Completer, SettlesOnceAndFailsWhenAbandoned) {
  lw::Completer<int> c;
  auto task = c.task();
  // The first settling wins. Later ones, a value or a failure, return false and leave the 7 in
  // place.
  EXPECT_TRUE(c.complete(7));
  EXPECT_FALSE(c.complete(8));
  EXPECT_FALSE(c.fail(std::make_exception_ptr(lw::StateError("x"))));
  EXPECT_EQ(runTask(std::move(task)), 7);

  // Declared outside the block so that the task outlives its completer; destroying the unsettled
  // completer is what fails it.
  QCoro::Task<int> orphan;
  {
    lw::Completer<int> gone;
    orphan = gone.task();
  }
  try {
    runTask(std::move(orphan));
    FAIL() << "an abandoned completer must fail its task";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "The operation was abandoned");
  }
}

// A settling sent from another thread runs on the waiter's loop; one the loop drops unrun (as it
// drops its queue when the program ends) settles nothing.
TEST(Completer, ASettlingQueuedFromAnotherThreadRunsOnTheLoopAndOneDroppedResumesNobody) {
  QObject context;
  std::optional<int> value;
  QString error;
  lw::Completer<int> sent;
  QCoro::Task<int> delivered = outcomeOf(sent.task(), value, error);
  // The completer is moved into the worker's function, and the settling is posted to `context`,
  // which belongs to the test's thread.
  std::unique_ptr<QThread> worker(QThread::create(
      [&context, c = std::move(sent)]() mutable { lw::settleQueued(&context, std::move(c), 5); }));
  worker->start();
  worker->wait();
  // The worker has ended, but this thread has not run its event loop since. A value here would
  // mean that the waiter was resumed on the worker's thread.
  EXPECT_FALSE(value);
  runTask(std::move(delivered));
  EXPECT_EQ(value, 5);

  // (A copy kept here ends the wait afterwards, so that the test leaves no coroutine waiting.)
  value.reset();
  lw::Completer<int> dropped;
  lw::Completer<int> kept = dropped;
  QCoro::Task<int> waiting = outcomeOf(dropped.task(), value, error);
  lw::settleQueued(&context, std::move(dropped), 6);
  // Throws away the posted settling before the loop can run it, as happens to a queue dropped at
  // the end of the program.
  QCoreApplication::removePostedEvents(&context);
  lw::testing::settleEvents(20);
  EXPECT_FALSE(value);
  EXPECT_TRUE(error.isEmpty());
  // `kept` shares its state with `dropped`, so it can still end the wait. That the 7 arrives also
  // shows that the lost 6 settled nothing.
  kept.complete(7);
  runTask(std::move(waiting));
  EXPECT_EQ(value, 7);
}

TEST(VirtualTimeouts, TimedOutWorkKeepsRunningAndItsLateResultIsDropped) {
  VirtualTime time;
  bool finished = false;
  int destroyed = 0;
  std::optional<int> value;
  QString error;
  // The work takes 10 minutes and the limit is 8. At 7:59.999 nothing has happened, at 8:00 the
  // waiter fails, and at 10:00 the work ends and its frame goes.
  auto waiter =
      outcomeOf(lw::withTimeout(slowWork(time, finished, destroyed), 8min, time), value, error);

  time.advance(8min - 1ms);
  EXPECT_TRUE(error.isEmpty());
  time.advance(1ms);
  EXPECT_EQ(error, "Timed out after 480000 ms");
  EXPECT_FALSE(finished);
  EXPECT_EQ(destroyed, 0) << "the work's state must stay alive after the time-out";

  time.advance(2min);
  EXPECT_TRUE(finished);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(value.has_value()) << "the late result is dropped";
  EXPECT_TRUE(waiter.isReady());
  // Neither the limit's timer nor the work's own delay may be left behind.
  EXPECT_EQ(time.pendingTimers(), 0);
}

TEST(VirtualTimeouts, EarlyResultCancelsTheTimerAndOnTimeoutSupplies) {
  VirtualTime time;
  bool finished = false;
  int destroyed = 0;
  // Here the limit of 15 minutes lies beyond the work's 10, so the result arrives first and the
  // timer for the limit has to be cancelled.
  auto fast = lw::withTimeout(slowWork(time, finished, destroyed), 15min, time);
  time.advance(10min);
  EXPECT_TRUE(fast.isReady());
  EXPECT_EQ(runTask(std::move(fast)), 42);
  EXPECT_EQ(time.pendingTimers(), 0) << "a finished wait leaves no timer behind";

  bool finished2 = false;
  // With a function for the time-out the waiter gets that function's value, -1, in place of a
  // TimeoutError. The work is not stopped by this: it ends 10 minutes after its start, within the
  // last advance.
  auto synthesized =
      lw::withTimeout<int>(slowWork(time, finished2, destroyed), 1min, time, [] { return -1; });
  time.advance(1min);
  EXPECT_EQ(runTask(std::move(synthesized)), -1);
  EXPECT_FALSE(finished2);
  time.advance(10min);
  EXPECT_TRUE(finished2);
}

TEST(VirtualTimeouts, WorkFailureBeforeTheLimitPassesThroughAndLateFailureIsRecorded) {
  VirtualTime time;
  // Collects the errors that have no waiter to go to. It has to exist before the work fails.
  UncaughtCapture uncaught;
  auto early = lw::withTimeout(failingWork(time, 1s), 1min, time);
  time.advance(1s);
  EXPECT_THROW(runTask(std::move(early)), lw::StateError);

  // The limit passes at 1 minute and the work fails at 2. By then the waiter already has its
  // TimeoutError, so the failure is recorded, with a prefix that tells where it came from.
  auto late = lw::withTimeout(failingWork(time, 2min), 1min, time);
  time.advance(1min);
  EXPECT_THROW(runTask(std::move(late)), lw::TimeoutError);
  EXPECT_TRUE(uncaught.errors().isEmpty());
  time.advance(1min);
  ASSERT_EQ(uncaught.errors().size(), 1);
  EXPECT_EQ(uncaught.errors()[0], "failure after time-out: late failure");
}

TEST(VirtualTimers, FireInDueOrderWithTheClockSetWithoutWallClockWaits) {
  // Real time, to show that sixteen virtual minutes pass without waiting for them.
  QElapsedTimer wall;
  wall.start();
  // Starting at 0 makes nowMillis() / 60000 the number of minutes in the log.
  VirtualTime time(0);
  QStringList log;
  auto at = [&](const char* name) {
    // `name` is captured by value because the parameter is gone when the callback runs; the log
    // and the clock are locals of the test and may be referenced.
    return [&, name] {
      log << QStringLiteral("%1@%2").arg(name, QString::number(time.nowMillis() / 60000));
    };
  };
  time.startSingleShot(15min, at("fifteen"));
  time.startSingleShot(1min, at("one"));
  time.startSingleShot(8min, at("eight-a"));
  time.startSingleShot(8min, at("eight-b"));
  const lw::TimerId periodic = time.startPeriodic(5min, at("tick"));
  const lw::TimerId cancelled = time.startSingleShot(3min, at("never"));
  time.cancel(cancelled);
  time.advance(16min);
  // Each callback sees the clock at its own due time, not at the end of the advance. Timers due
  // together run in start order: "eight-a" before "eight-b", and at 15 "fifteen" before the
  // periodic timer, which was started later.
  EXPECT_EQ(log, QStringList({"one@1", "tick@5", "eight-a@8", "eight-b@8", "tick@10", "fifteen@15",
                              "tick@15"}));
  // The clock goes on to the end of the advance, past the last timer at 15 minutes.
  EXPECT_EQ(time.nowMillis(), 16 * 60000);
  EXPECT_TRUE(time.isActive(periodic));
  time.cancel(periodic);
  EXPECT_EQ(time.pendingTimers(), 0);
  EXPECT_LT(wall.elapsed(), 5000);
  EXPECT_EQ(time.now(), QDateTime::fromMSecsSinceEpoch(16 * 60000, Qt::LocalTime));
}

TEST(NoEscape, TimerCallbacksDetachedTasksAndSlotsRecordTheirErrorsAndGoOn) {
  UncaughtCapture uncaught;
  VirtualTime time;
  bool later = false;
  time.startSingleShot(1s, [] { throw lw::FormatError("bad timer"); });
  time.startSingleShot(2s, [&] { later = true; });
  // Both timers fall due within this one advance, so the second runs only if the first one's
  // exception stays inside its callback.
  time.advance(2s);
  EXPECT_TRUE(later);

  lw::detach(failingWork(time, 1s), "background job");
  time.advance(1s);

  QTimer source;
  QObject::connect(&source, &QTimer::timeout,
                   lw::guarded("refresh slot", [] { throw std::runtime_error("slot broke"); }));
  // The signal takes a private tag argument, which {} creates. That allows firing it by hand,
  // without starting the timer.
  emit source.timeout({});

  lw::QtTimerService qtTimers;
  bool qtLater = false;
  qtTimers.startSingleShot(0ms, [] { throw lw::StateError("qt timer"); });
  qtTimers.startSingleShot(1ms, [&] { qtLater = true; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return qtLater; }));

  // Listed in the order they happened. The name given to detach() or guarded() becomes the prefix,
  // and timers of both services use "timer callback".
  EXPECT_EQ(uncaught.errors(),
            QStringList({"timer callback: bad timer", "background job: late failure",
                         "refresh slot: slot broke", "timer callback: qt timer"}));
}

// A callback may drop the last owner of its timer service: the timer it runs from outlives it.
TEST(QtTimers, TheServiceMayGoFromInsideItsOwnCallback) {
  auto timers = std::make_shared<lw::QtTimerService>();
  bool ran = false;
  bool laterRan = false;
  // Captures the shared pointer by reference: reset() then drops the last owner while the service
  // is still calling this function. A captured copy would keep the service alive.
  timers->startSingleShot(0ms, [&] {
    ran = true;
    timers.reset();
  });
  timers->startSingleShot(1ms, [&] { laterRan = true; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return ran; }));
  // Gives the loop time to run the 1 ms timer, had it survived the service.
  lw::testing::settleEvents(20);
  EXPECT_FALSE(timers);
  EXPECT_FALSE(laterRan) << "the service's other timers went with it";
}

TEST(QtTimers, DelayAndCancelOnTheEventLoop) {
  lw::QtTimerService timers;
  bool fired = false;
  const auto id = timers.startSingleShot(1ms, [&] { fired = true; });
  EXPECT_TRUE(timers.isActive(id));
  timers.cancel(id);
  EXPECT_FALSE(timers.isActive(id));
  // Waits past the moment when the cancelled timer would have been due.
  runTask(lw::delay(timers, 5ms));
  EXPECT_FALSE(fired);
  int ticks = 0;
  const auto periodic = timers.startPeriodic(1ms, [&] { ++ticks; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return ticks >= 3; }));
  timers.cancel(periodic);
}

// Timers due together run in the order they were started; a callback's cancel holds for a timer
// due in the same pass, and a timer a callback starts waits for the event loop's next pass.
TEST(QtTimers, TimersDueTogetherRunInStartOrder) {
  lw::QtTimerService timers;
  QStringList ran;
  lw::TimerId third = 0;
  // Started first but due a millisecond after the others. Its third place in the result shows that
  // due time comes before start order.
  timers.startSingleShot(2ms, [&] { ran << "later"; });
  // Runs while the others are already due. The cancel must still reach `third`, which is assigned
  // further down but before the loop runs, and the new timer must wait although its delay is 0.
  timers.startSingleShot(1ms, [&] {
    ran << "first";
    timers.cancel(third);
    timers.startSingleShot(0ms, [&] { ran << "started by first"; });
  });
  timers.startSingleShot(1ms, [&] { ran << "second"; });
  third = timers.startSingleShot(1ms, [&] { ran << "cancelled"; });
  const lw::TimerId limit = timers.startSingleShot(std::chrono::hours(1), [&] { ran << "limit"; });
  std::this_thread::sleep_for(3ms);  // all three due by the first pass
  ASSERT_TRUE(lw::testing::spinUntil([&] { return ran.size() >= 4; }));
  // Goes on for a moment after the fourth entry, so that a timer running wrongly or late would
  // show up in the list.
  lw::testing::settleEvents(5);
  EXPECT_EQ(ran, QStringList({"first", "second", "later", "started by first"}));
  EXPECT_TRUE(timers.isActive(limit));
  EXPECT_FALSE(timers.isActive(third));
}

TEST(EventStream, PauseBuffersInOrderResumeDeliversCancelStopsAndTellsTheSource) {
  lw::StreamSink<int> sink;
  int sourceCancels = 0, sourcePauses = 0;
  // The function runs inside listen() and receives the sink. It is copied out so that the test can
  // send events later, as a source would.
  lw::EventStream<int> stream([&](lw::StreamSink<int> s) {
    sink = s;
    s.onCancel([&] { ++sourceCancels; });
    s.onPause([&] { ++sourcePauses; });
    s.add(0);  // a value at subscription: the current content
  });
  QList<int> got;
  auto sub = stream.listen([&](const int& v) { got << v; });
  // The 0 was added during listen(), so it has arrived before that call returned.
  EXPECT_EQ(got, QList<int>({0}));
  sink.add(1);
  sub.pause();
  // Pauses are counted: two of them need two resumes, and the source hears of the first one alone,
  // so `sourcePauses` ends at 1.
  sub.pause();
  sink.add(2);
  sink.add(3);
  sub.resume();
  EXPECT_EQ(got, QList<int>({0, 1})) << "nested pauses hold until the last resume";
  sub.resume();
  EXPECT_EQ(got, QList<int>({0, 1, 2, 3}));
  EXPECT_EQ(sourcePauses, 1);
  sub.pause();
  sink.add(4);
  sub.cancel();
  // Resuming after the cancel must not bring back the waiting 4, and the 5 sent afterwards is
  // ignored as well.
  sub.resume();
  sink.add(5);
  EXPECT_EQ(got, QList<int>({0, 1, 2, 3})) << "waiting events are dropped on cancel";
  EXPECT_EQ(sourceCancels, 1);
  EXPECT_TRUE(sink.isCancelled());
}

TEST(EventStream, ListenerErrorsAreRecordedAndDeliveryGoesOn) {
  UncaughtCapture uncaught;
  lw::StreamController<int> controller;
  QList<int> got;
  bool done = false;
  QString streamError;
  auto sub = controller.stream().listen(
      [&](const int& v) {
        // An error thrown by the listener is recorded as uncaught and does not go to the stream's
        // error handler below, which receives errors sent with addError().
        if (v == 2) throw lw::StateError("listener broke");
        got << v;
      },
      [&](std::exception_ptr e) { streamError = lw::exceptionText(e); }, [&] { done = true; });
  controller.add(1);
  controller.add(2);
  // An error does not end the stream: the 3 sent after it is still delivered.
  controller.addError(std::make_exception_ptr(lw::FormatError("bad input")));
  controller.add(3);
  controller.close();
  EXPECT_EQ(got, QList<int>({1, 3}));
  EXPECT_EQ(streamError, "bad input");
  EXPECT_TRUE(done);
  EXPECT_TRUE(sub.isDone());
  EXPECT_EQ(uncaught.errors(), QStringList({"stream listener: listener broke"}));
}

TEST(EventStream, AsyncDeliveryWaitsForTheEventLoopAndControllerFansOut) {
  lw::StreamController<QString> controller(lw::Delivery::async);
  QStringList a, b;
  auto subA = controller.stream().listen([&](const QString& v) { a << v; });
  auto subB = controller.stream().listen([&](const QString& v) { b << v; });
  controller.add("x");
  EXPECT_TRUE(a.isEmpty()) << "async delivery never calls back inside add()";
  lw::testing::settleEvents(10);
  // Both listeners have received "x" by now. One leaves before "y" is added, which must not
  // disturb the other.
  subB.cancel();
  controller.add("y");
  lw::testing::settleEvents(10);
  EXPECT_EQ(a, QStringList({"x", "y"}));
  EXPECT_EQ(b, QStringList({"x"}));
  EXPECT_TRUE(controller.hasListener());
  subA.cancel();
  EXPECT_FALSE(controller.hasListener());
}

TEST(EventStream, FirstValueAndMap) {
  lw::StreamController<int> controller(lw::Delivery::async);
  // The 4 is mapped to 40 and ends the wait. The 5 is already added when the loop first runs, and
  // must not replace it.
  auto first = lw::firstValue(controller.stream().map([](const int& v) { return v * 10; }));
  controller.add(4);
  controller.add(5);
  EXPECT_EQ(runTask(std::move(first)), 40);
  lw::testing::settleEvents(10);
  // The cancel has to pass through map() to reach the controller.
  EXPECT_FALSE(controller.hasListener()) << "firstValue cancels after the first value";

  lw::StreamController<int> empty;
  // A stream that closes without any value fails the wait instead of leaving it open.
  auto none = lw::firstValue(empty.stream());
  empty.close();
  EXPECT_THROW(runTask(std::move(none)), lw::StateError);
}

TEST(EventStream, AHandleDroppedByTheEndThatItsResumeDeliversIsLeftAlone) {
  // A source that ends as soon as it is resumed (a pull that finds nothing more), and a listener
  // that drops its handle when the end comes: resume and pause must not touch the handle after
  // the source's hook.
  UncaughtCapture uncaught;
  lw::EventStream<int> endsOnResume([](lw::StreamSink<int> sink) {
    // Sends and closes at once, so the listener's end handler runs while resume() is still on the
    // stack.
    sink.onResume([sink] {
      sink.add(1);
      sink.close();
    });
  });
  QList<int> got;
  // Created before listen(), so that the end handler can refer to the pointer and destroy the
  // subscription through it.
  auto handle = std::make_unique<lw::Subscription<int>>();
  *handle = endsOnResume.listen([&](const int& v) { got.append(v); }, {}, [&] { handle.reset(); });
  handle->pause();
  // Calls through a plain pointer because `handle` becomes null during the call. Afterwards `raw`
  // points to a destroyed object and must not be used.
  lw::Subscription<int>* raw = handle.get();
  raw->resume();
  EXPECT_EQ(got, QList<int>{1});
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(uncaught.errors().isEmpty()) << uncaught.errors().join(u'\n').toStdString();
}

TEST(EventStream, AnEndedOrForgottenSubscriptionKeepsNothingAlive) {
  // A source that closes inside its start function and hooks cancel and pause afterwards, each
  // hook holding the sink and a token: once the handle is dropped, the token goes with it.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  // Holds one token itself and one in each hook. A hook stored in the sink it holds would form a
  // cycle, and neither would be freed.
  lw::EventStream<int> closing([token](lw::StreamSink<int> sink) {
    sink.add(1);
    sink.close();
    sink.onCancel([sink, token] { sink.add(2); });
    sink.onPause([sink, token] {});
  });
  bool done = false;
  auto ended = closing.listen([](const int&) {}, {}, [&] { done = true; });
  EXPECT_TRUE(done);
  // The handle, the stream with its start function and the local pointer are all let go, so a
  // token still alive could only be held by a hook.
  ended = {};
  closing = {};
  token.reset();
  EXPECT_TRUE(watched.expired()) << "hooks set after the end are not kept";

  // A controller's subscriber that never cancels: the subscription, its listener and the event
  // still waiting for the event loop go when the controller and the handle do.
  auto listenerToken = std::make_shared<int>(0);
  std::weak_ptr<int> listenerWatched = listenerToken;
  // Asynchronous delivery, so that the 7 is still waiting when the controller goes.
  auto controller = std::make_unique<lw::StreamController<int>>(lw::Delivery::async);
  auto forgotten = controller->stream().listen([listenerToken](const int&) {});
  listenerToken.reset();
  controller->add(7);
  // The listener must still exist here; otherwise the check at the end would prove nothing.
  EXPECT_FALSE(listenerWatched.expired());
  controller.reset();
  forgotten = {};
  EXPECT_TRUE(listenerWatched.expired()) << "the controller's cancel hook holds no sink";
  // Runs the loop once more after everything is gone, so that a delivery still posted for the 7
  // would be carried out within the test.
  lw::testing::settleEvents(10);
}
