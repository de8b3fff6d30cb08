// The bounded socket over a loopback TCP pair (the bound per response, the reset on every write,
// what happens after the bound is passed) and the connection-loss guard.
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

#include "core/runtime/async.h"
#include "imap/bounded_socket.h"
#include "imap/session_guard.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace connection_layer_test {

// This is 64 MiB, 64 * 1024 * 1024. The expected error text below spells out the same number, so
// both have to change together.
constexpr qint64 kBound = 67108864;
constexpr qint64 kMiB = 1024 * 1024;

// A bounded client socket and the server's end of the same loopback connection.
class Bounded : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, server.serverPort());
    // The client can report itself connected before the server has queued its end. Both are
    // awaited because nextPendingConnection returns null when nothing is pending.
    ASSERT_TRUE(testing::spinUntil([&] {
      return client->state() == QAbstractSocket::ConnectedState && server.hasPendingConnections();
    }));
    // Qt makes this socket a child of the server. The peer member is declared after the server and
    // so destroyed first, which detaches it from its parent and avoids a second delete.
    peer.reset(server.nextPendingConnection());
    socket = std::make_unique<BoundedSocket>(std::move(client), kBound);
    socket->listen({[this](const QByteArray& chunk) { got += chunk.size(); },
                    [this](std::exception_ptr e) { errors.append(describeFailure(e)); },
                    [this] { ++ends; }});
  }

  // Sends `n` bytes from the server and waits until all of them were counted (or it failed).
  void serverSends(qint64 n) {
    // The count starts again at each write on the client socket, so the target is relative to its
    // present value and not to the total in got.
    const qint64 before = socket->received();
    peer->write(QByteArray(n, 'x'));
    // Past the bound the count may never reach the target, so an error ends the wait too. The
    // result is not checked here; the tests judge by got and errors.
    testing::spinUntil([&] { return socket->received() >= before + n || !errors.isEmpty(); },
                       30000);
  }

  QTcpServer server;
  std::unique_ptr<QTcpSocket> peer;
  std::unique_ptr<BoundedSocket> socket;
  qint64 got = 0;
  QStringList errors;
  int ends = 0;
};

TEST_F(Bounded, ExactlyTheBoundPassesAndOneByteMoreTearsTheSessionDown) {
  serverSends(kBound);
  EXPECT_EQ(got, kBound);
  EXPECT_TRUE(errors.isEmpty());
  // The count has not been reset since the first send, so this single byte makes it 67108865.
  serverSends(1);
  ASSERT_EQ(errors,
            QStringList{"server response exceeded 67108864 bytes (67108865 received) — tearing the "
                        "session down"});
  ASSERT_TRUE(socket->failure());
  EXPECT_EQ(socket->failure()->bound(), kBound);
  EXPECT_EQ(socket->failure()->received(), kBound + 1);
  // The byte that broke the bound was counted in received() but not handed to the listener.
  EXPECT_EQ(got, kBound);
  EXPECT_EQ(ends, 1);
}

TEST_F(Bounded, TheBoundAppliesToEachResponseBetweenWrites) {
  serverSends(40 * kMiB);
  // The write starts a new response. Without the reset, the next 40 MiB would bring the count to
  // 80 MiB, over the 64 MiB bound.
  socket->write("A1 NOOP\r\n");
  serverSends(40 * kMiB);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(got, 80 * kMiB);

  serverSends(30 * kMiB);  // 70 MiB since the last write
  EXPECT_EQ(errors.size(), 1);
  // The chunk that crosses the bound is held back, so less than the full 110 MiB arrives. The
  // exact amount depends on how the socket splits the data.
  EXPECT_LT(got, 80 * kMiB + 30 * kMiB);
}

TEST_F(Bounded, AfterTheBoundChunksAreDroppedWithOneErrorAndOneEnd) {
  serverSends(kBound + 10);
  ASSERT_EQ(errors.size(), 1);
  // How much was delivered before the bound depends on chunk sizes, so the test records it and
  // only checks that it stops growing.
  const qint64 handedOn = got;
  peer->write(QByteArray(1000, 'y'));
  testing::settleEvents(100);
  EXPECT_EQ(got, handedOn);
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(socket->inner()->state(), QAbstractSocket::UnconnectedState);
}

TEST_F(Bounded, TheServerClosingEndsTheStreamWithoutAnError) {
  serverSends(5);
  peer->disconnectFromHost();
  ASSERT_TRUE(testing::spinUntil([&] { return ends == 1; }));
  EXPECT_EQ(got, 5);
  EXPECT_TRUE(errors.isEmpty());
}

// ---- The connection-loss guard ----

std::exception_ptr causeOf(const QString& text) {
  return std::make_exception_ptr(StateError(text));
}

struct Outcome {
  bool done = false;
  std::optional<int> value;
  QString error;
  QString cause;
};

// The task and the result are taken by value because the coroutine outlives the call that starts
// it; its frame must own both.
QCoro::Task<> capture(QCoro::Task<int> task, std::shared_ptr<Outcome> out) {
  try {
    out->value = co_await task;
  } catch (const ImapSessionLostError& e) {
    // Only a lost session fills in the cause. An operation's own error goes to the next handler
    // and leaves the cause empty.
    out->error = e.message();
    out->cause = describeFailure(e.cause());
  } catch (const Error& e) {
    out->error = e.message();
  }
  out->done = true;
}

std::shared_ptr<Outcome> runGuarded(ConnectionLossGuard& guard, Completer<int> work,
                                    bool* invoked = nullptr) {
  auto out = std::make_shared<Outcome>();
  // The closure holds a copy of the completer that shares its state with the test's own, so
  // completing that one later settles this call.
  std::function<QCoro::Task<int>()> call = [work, invoked] {
    if (invoked) *invoked = true;
    return work.task();
  };
  // The returned task is dropped and the coroutine carries on by itself; the shared outcome is the
  // only way to see how it ends.
  capture(guard.run<int>(call), out);
  return out;
}

TEST(LossGuard, MarkLostTwiceKeepsTheFirstCauseAndFailsEachWaiterOnce) {
  ConnectionLossGuard guard;
  Completer<int> a, b;
  auto first = runGuarded(guard, a);
  auto second = runGuarded(guard, b);
  EXPECT_EQ(guard.waiterCount(), 2);
  guard.markLost(causeOf("socket reset"));
  guard.markLost(causeOf("second cause"));
  for (const auto& out : {first, second}) {
    // No event loop runs between markLost and this check, so the waiters must have been resumed
    // within markLost itself.
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error, "IMAP connection lost: socket reset");
    EXPECT_EQ(out->cause, "socket reset");
  }
  EXPECT_EQ(guard.waiterCount(), 0);
  EXPECT_EQ(describeFailure(guard.lostCause()), "socket reset");
  // The operations finishing late change nothing.
  a.complete(1);
  b.fail(causeOf("late"));
  EXPECT_FALSE(first->value);
  EXPECT_EQ(second->error, "IMAP connection lost: socket reset");
}

TEST(LossGuard, RunAfterALossNeverInvokesTheCall) {
  ConnectionLossGuard guard;
  guard.markLost(causeOf("gone"));
  bool invoked = false;
  Completer<int> work;
  auto out = runGuarded(guard, work, &invoked);
  ASSERT_TRUE(out->done);
  // The loss is checked before the call is made, so no work starts on a dead connection.
  EXPECT_FALSE(invoked);
  EXPECT_EQ(out->error, "IMAP connection lost: gone");
}

TEST(LossGuard, CallsSettledBeforeTheLossKeepTheirOutcome) {
  ConnectionLossGuard guard;
  Completer<int> ok, bad;
  auto okOut = runGuarded(guard, ok);
  auto badOut = runGuarded(guard, bad);
  ok.complete(42);
  bad.fail(causeOf("own error"));
  // A settled call leaves the guard's waiters at once, whether it succeeded or failed, so the
  // later loss has nobody left to fail.
  EXPECT_EQ(guard.waiterCount(), 0);
  guard.markLost(causeOf("later loss"));
  EXPECT_EQ(okOut->value, 42);
  // The operation's error comes through as it was, without the "IMAP connection lost" prefix.
  EXPECT_EQ(badOut->error, "own error");
}

}  // namespace connection_layer_test
}  // namespace
}  // namespace lw
