// Dialling real sockets on the loopback interface: a listener that answers, a closed port that
// refuses, and a listener whose accept queue is full, which never answers (its deadline runs in
// virtual time). Every connection goes to 127.0.0.1 or ::1.
#include <QTcpServer>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/runtime/async.h"
#include "net/dialler.h"
#include "net/resolver.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {
namespace dial_loopback_test {

using namespace std::chrono_literals;

// A TCP socket bound to 127.0.0.1 on a free port; listening with `backlog` when given.
struct LoopbackSocket {
  // Owning the descriptor keeps the port taken for as long as the struct lives, so no other
  // process can be given it during the test.
  SocketDescriptor fd;
  // In host byte order, as dial requests expect it.
  quint16 port = 0;

  // With nullopt the socket is bound but never listens, so the kernel refuses connections to it. A
  // backlog of 0 gives the shortest accept queue.
  explicit LoopbackSocket(std::optional<int> backlog) {
    fd = SocketDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroing leaves sin_port at 0, which asks the kernel to choose a free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The length is read as well as written by getsockname(), so it must hold the buffer size
    // beforehand. The call is needed because the chosen port is known only after bind().
    socklen_t length = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    if (backlog) {
      EXPECT_EQ(::listen(fd.get(), *backlog), 0);
    }
  }
};

// Answers without suspending and ignores the name asked for, so the lookup uses up none of the
// deadline.
class FixedResolver final : public Resolver {
 public:
  QList<QHostAddress> addresses;
  QCoro::Task<QList<QHostAddress>> lookup(QString) override { co_return addresses; }
};

// Follows one dial from a literal address to a usable socket, and checks the reported plan on the
// way.
TEST(DialLoopback, ConnectsWithNoDelayAndResolvesLiterals) {
  QTcpServer server;
  // Port 0 lets the system pick a free one, so parallel test runs do not collide.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QList<DialPlan> plans;
  DialRequest request;
  request.host = "127.0.0.1";
  request.port = server.serverPort();
  request.onPlan = [&](const DialPlan& plan) { plans.append(plan); };
  std::unique_ptr<QTcpSocket> socket = testing::runTask(dial(request));
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
  EXPECT_EQ(socket->peerPort(), server.serverPort());
  // The request asks for no TLS, so the result must be a plain QTcpSocket and not the derived
  // QSslSocket.
  EXPECT_EQ(qobject_cast<QSslSocket*>(socket.get()), nullptr);
  // Starting from 0 makes the check below fail if getsockopt() itself fails.
  int on = 0;
  socklen_t length = sizeof on;
  ::getsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &on, &length);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(plans.size(), 1);
  EXPECT_EQ(plans[0].describe(),
            "resolved 127.0.0.1: 127.0.0.1 (IPv4); auto: no IPv6 address, IPv4 only");

  // The socket works both ways.
  ASSERT_TRUE(testing::spinUntil([&] { return server.hasPendingConnections(); }));
  // The server is the Qt parent of this socket. The unique_ptr is declared after the server and so
  // deletes the socket first, which also takes it off the parent's list of children; there is no
  // double delete.
  std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
  peer->write("hello");
  // TCP is a byte stream and may deliver the text in pieces, so the test waits for all 5 bytes of
  // "hello" before reading.
  ASSERT_TRUE(testing::spinUntil([&] { return socket->bytesAvailable() >= 5; }));
  EXPECT_EQ(socket->readAll(), "hello");
}

TEST(DialLoopback, Ipv6LoopbackWhenTheMachineHasIt) {
  QTcpServer server;
  // A machine without IPv6 cannot bind ::1; that is a skip and not a failure.
  if (!server.listen(QHostAddress::LocalHostIPv6, 0)) GTEST_SKIP() << "no ::1 here";
  DialRequest request;
  request.host = "::1";
  request.port = server.serverPort();
  request.policy = AddressFamilyPolicy::preferIpv6;
  std::unique_ptr<QTcpSocket> socket = testing::runTask(dial(request));
  EXPECT_EQ(socket->peerAddress(), QHostAddress::LocalHostIPv6);
}

TEST(DialLoopback, ClosedPortIsRefused) {
  LoopbackSocket closed(std::nullopt);  // bound, not listening: connections are refused
  DialRequest request;
  request.host = "127.0.0.1";
  request.port = closed.port;
  try {
    testing::runTask(dial(request));
    // FAIL() records the failure and returns; it throws nothing the handler below could catch.
    FAIL() << "connected to a closed port";
  } catch (const DialError& e) {
    EXPECT_EQ(e.message(), "127.0.0.1:" + QString::number(closed.port) +
                               ": 127.0.0.1 (IPv4): Connection refused (errno 111)");
    // current_exception() is the DialError here because the call is made inside its handler.
    EXPECT_EQ(classifyConnectError(std::current_exception()), SyncFailureKind::connectionRefused);
  }
}

TEST(DialLoopback, FullAcceptQueueNeverAnswersAndTheDeadlineSaysSo) {
  LoopbackSocket listener(0);
  // Fill the accept queue: further handshakes stay unanswered.
  std::vector<SocketDescriptor> fillers;
  // Three attempts are more than a queue of backlog 0 takes. They have to be non-blocking, because
  // a connect() that gets no answer would otherwise hang the test.
  for (int i = 0; i < 3; ++i) {
    fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // The handshakes run in the kernel in real time. Dialling before they settle could let the dial
  // take the last free place in the queue.
  testing::settleEvents(50);

  testing::VirtualTime time;
  FixedResolver resolver;
  resolver.addresses = {QHostAddress::LocalHost};
  // Shared ownership keeps both results alive for the coroutine even if a failed ASSERT leaves the
  // test early.
  auto done = std::make_shared<bool>(false);
  auto error = std::make_shared<std::exception_ptr>();
  // The lambda captures nothing and takes everything by value: parameters are copied into the
  // coroutine frame, while captures would die with the lambda object.
  auto run = [](QCoro::Task<SocketDescriptor> task, std::shared_ptr<bool> done,
                std::shared_ptr<std::exception_ptr> error) -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (...) {
      *error = std::current_exception();
    }
    *done = true;
  };
  // The returned Task is dropped on purpose; a QCoro coroutine starts at once and reports through
  // done and error.
  run(dialDescriptor("127.0.0.1", listener.port, AddressFamilyPolicy::auto_, {}, 30s,
                     DialServices{&time, &time, &resolver, nullptr}),
      done, error);
  // Real time passes here but virtual time stands still, so the deadline cannot fire; a finished
  // dial would mean that the listener answered.
  testing::settleEvents(200);
  ASSERT_FALSE(*done) << exceptionText(*error).toStdString();
  // Moves the virtual clock exactly to the deadline, so 30 s cost no real waiting.
  time.advance(30s);
  ASSERT_TRUE(*done);
  EXPECT_EQ(exceptionText(*error), "connect to 127.0.0.1:" + QString::number(listener.port) +
                                       " timed out after 30 s; no answer from 127.0.0.1 (IPv4)");
  EXPECT_EQ(classifyConnectError(*error), SyncFailureKind::connectTimeout);
}

TEST(SystemResolver, ResolvesLiteralsAndLocalhostWithoutTheNetwork) {
  EXPECT_EQ(testing::runTask(SystemResolver::instance().lookup("127.0.0.1")),
            QList<QHostAddress>{QHostAddress::LocalHost});
  const auto local = testing::runTask(SystemResolver::instance().lookup("localhost"));
  EXPECT_FALSE(local.isEmpty());
  for (const QHostAddress& a : local) EXPECT_TRUE(a.isLoopback()) << a.toString().toStdString();
}

}  // namespace dial_loopback_test
}  // namespace
}  // namespace lw
