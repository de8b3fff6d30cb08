// connectNntp against local TCP servers: the implicit-TLS step's failures as the NNTP side
// reports them (a handshake error, the rest of the 30 s budget in virtual time), and a plain
// connection carrying a greeting and the server's close to the client.
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

#include "core/runtime/async.h"
#include "net/connect_errors.h"
#include "nntp/client.h"
#include "nntp/response.h"
#include "nntp/tcp_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {
namespace tcp_connection_test {

using namespace std::chrono_literals;

// Accepts connections and writes `hello` to each.
struct LocalServer {
  // The handler captures `this`, so a LocalServer must stay where it was built. Port 0 lets the
  // system pick a free port, which the tests read back with serverPort().
  explicit LocalServer(QByteArray hello) {
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, hello] {
      // One newConnection signal may stand for several waiting sockets, hence the loop until none
      // is left.
      while (QTcpSocket* s = server.nextPendingConnection()) {
        s->setParent(&server);
        accepted.append(s);
        // An empty `hello` gives a server that accepts and then stays silent, which the timeout
        // case relies on.
        if (!hello.isEmpty()) s->write(hello);
      }
    });
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  }
  QTcpServer server;
  QList<QTcpSocket*> accepted;
};

TEST(ConnectNntp, ImplicitTlsFailures) {
  {
    // The client expects a TLS record and gets plain text, so the handshake fails at once and no
    // timer is involved.
    LocalServer plainText("200 not TLS at all\r\n");
    NntpConnectOptions o;
    o.secure = true;
    try {
      testing::runTask(connectNntp("127.0.0.1", plainText.server.serverPort(), o));
      ADD_FAILURE() << "connected";
    } catch (const NntpError& e) {
      EXPECT_TRUE(e.message().startsWith("TLS handshake failed: ")) << e.what();
      // The NntpError carries no kind of its own; the failure is classified from the cause it
      // wraps.
      EXPECT_FALSE(e.kind().has_value());
      EXPECT_EQ(classifyConnectError(e.cause()), SyncFailureKind::tlsFailure);
    }
  }
  {
    LocalServer silent("");
    // The sockets are real but the clock is not: time stands still until advance(), so the 30 s
    // budget runs out without waiting.
    testing::VirtualTime time;
    NntpConnectOptions o;
    o.secure = true;
    o.services.clock = &time;
    o.services.timers = &time;
    auto connecting = connectNntp("127.0.0.1", silent.server.serverPort(), o);
    // The TCP connection must exist before time moves, or the connect step would time out instead
    // of the handshake.
    ASSERT_TRUE(testing::spinUntil([&] { return !silent.accepted.isEmpty(); }));
    testing::settleEvents();
    time.advance(30s);
    try {
      testing::runTask(std::move(connecting));
      ADD_FAILURE() << "connected";
    } catch (const NntpError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("TLS handshake to 127.0.0.1:%1 timed out")
                                 .arg(silent.server.serverPort()));
      EXPECT_FALSE(e.kind().has_value());
      EXPECT_EQ(classifyConnectError(e.cause()), SyncFailureKind::connectTimeout);
    }
  }
}

TEST(ConnectNntp, PlainConnectionCarriesTheGreetingAndTheEnd) {
  LocalServer server("200 hello\r\n");
  std::unique_ptr<NntpConnection> connection =
      testing::runTask(connectNntp("127.0.0.1", server.server.serverPort()));
  NntpClient client(std::move(connection));
  EXPECT_EQ(testing::runTask(client.readGreeting()).text, "hello");
  // Guards the index below: exactly one socket was accepted.
  ASSERT_EQ(server.accepted.size(), 1);
  server.accepted[0]->disconnectFromHost();
  try {
    testing::runTask(client.readGreeting());
    ADD_FAILURE() << "read after the server closed";
  } catch (const NntpError& e) {
    // Unlike the TLS failures above, a close by the server sets the kind on the error itself.
    EXPECT_EQ(e.message(), "connection closed by server");
    EXPECT_EQ(e.kind(), SyncFailureKind::connectionClosed);
  }
  // Closing must still complete after the server has ended the connection.
  testing::runTask(client.close());
}

}  // namespace tcp_connection_test
}  // namespace
}  // namespace lw
