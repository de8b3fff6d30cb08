// connectPinned and connectImap against the scripted TLS server: pins, handshake failures, the
// one time budget of dialling and TLS, and the greetings a session accepts or refuses.
#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "core/runtime/async.h"
#include "imap/client_session.h"
#include "imap/connect_pinned.h"
#include "net/resolver.h"
#include "testing/async_testing.h"
#include "testing/dovecot_fixture.h"
#include "testing/qt_printers.h"
#include "testing/scripted_imap_server.h"

namespace lw {
namespace {
namespace connect_test {

using namespace std::chrono_literals;

// Resolves every name to 127.0.0.1 after a delay.
class SlowResolver final : public Resolver {
 public:
  SlowResolver(TimerService& timers, std::chrono::milliseconds wait)
      : _timers(timers), _wait(wait) {}
  // The coroutine suspends for the whole wait before it yields an address, so the time spent here
  // counts as part of the dial.
  QCoro::Task<QList<QHostAddress>> lookup(QString host) override {
    auto wait = delay(_timers, _wait);  // named for co_await
    co_await wait;
    co_return QList<QHostAddress>{QHostAddress::LocalHost};
  }

 private:
  TimerService& _timers;
  std::chrono::milliseconds _wait;
};

// Leaving the pin empty asks for ordinary certificate checking instead of a fingerprint match. The
// 5 s timeout suits tests that should not run into it; the timing tests overwrite the field.
ImapEndpoint endpointFor(quint16 port, std::optional<QString> pin) {
  ImapEndpoint e;
  e.host = "127.0.0.1";
  e.port = port;
  e.tlsCertSha256 = std::move(pin);
  e.timeout = 5s;
  return e;
}

// The message of the ImapConnectError a task fails with ("" when it fails otherwise or not).
template <typename T>
QString connectFailure(QCoro::Task<T>&& task) {
  try {
    testing::runTask(std::move(task), 15000);
  } catch (const ImapConnectError& e) {
    return e.message();
  } catch (const std::exception& e) {
    // The extra words keep a failure of another type from being equal to, or starting with, an
    // expected connect message.
    return QStringLiteral("other failure: ") + QString::fromUtf8(e.what());
  }
  // An empty string means the task succeeded, so comparing it with an expected message also
  // catches a connection that should have failed.
  return {};
}

class Connect : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  testing::ScriptedImapServer server;
  const QString pin = testing::DovecotFixture::certificatePin();
};

TEST_F(Connect, AMatchingPinConnects) {
  // The pin is upper-cased to show that letter case does not matter when fingerprints are
  // compared.
  std::unique_ptr<QSslSocket> s =
      testing::runTask(connectPinned(endpointFor(server.port(), pin.toUpper())));
  EXPECT_TRUE(s->isEncrypted());
}

TEST_F(Connect, PinAndHandshakeFailuresCarryThePrefix) {
  // A SHA-256 fingerprint is 64 hex digits, so this pin has the right length and is refused for
  // its content.
  const QString wrong(64, u'0');
  EXPECT_TRUE(connectFailure(connectPinned(endpointFor(server.port(), wrong), "SMTP "))
                  .startsWith("SMTP server certificate does not match the pinned fingerprint"));
  const QString untrusted = connectFailure(connectPinned(endpointFor(server.port(), std::nullopt)));
  EXPECT_TRUE(untrusted.startsWith("TLS handshake failed: ")) << untrusted.toStdString();
  // The message must be longer than its prefix, so the reason for the failed handshake has to
  // follow it.
  EXPECT_GT(untrusted.size(), QString("TLS handshake failed: ").size());
  EXPECT_TRUE(connectFailure(connectPinned(endpointFor(server.port(), std::nullopt), "SMTP "))
                  .startsWith("SMTP TLS handshake failed: "));
}

TEST(ConnectBudget, ASlowDialLeavesTlsOnlyTheRestAndTimeOutsHaveNoPrefix) {
  // A server that accepts TCP and never answers the TLS handshake.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  QtTimerService timers;
  SlowResolver resolver(timers, 700ms);
  DialServices services;
  services.timers = &timers;
  services.resolver = &resolver;
  ImapEndpoint e = endpointFor(silent.serverPort(), std::nullopt);
  // The test name shows that the message carries the host as given, while the resolver leads it to
  // loopback.
  e.host = "mail.test";
  e.timeout = 1000ms;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(connectFailure(connectPinned(e, "SMTP ", services)),
            QString("connect to mail.test:%1 timed out").arg(silent.serverPort()));
  // The lower limit leaves 50 ms for a timer that fires early; a failure well before the full
  // second would mean the budget was cut short.
  EXPECT_GE(clock.elapsed(), 950);
  // A handshake with its own full timeout would end near 700 + 1000 = 1700 ms, which is above this
  // limit.
  EXPECT_LT(clock.elapsed(), 1650);  // the handshake had the 300 ms left, not a fresh second

  SlowResolver slower(timers, 2000ms);  // the dial itself runs out of time
  services.resolver = &slower;
  EXPECT_EQ(connectFailure(connectPinned(e, "SMTP ", services)),
            QString("connect to mail.test:%1 timed out").arg(silent.serverPort()));
}

TEST_F(Connect, GreetingsTheSessionRefuses) {
  struct Case {
    // An empty optional makes the server complete TLS and then stay silent, so that case ends
    // through the 500 ms timeout set below.
    std::optional<QByteArray> greeting;
    const char* message;
  };
  const Case cases[] = {
      {QByteArray("* bye shutting down"), "server refused the session: bye shutting down"},
      {QByteArray("* BYE too many connections"),
       "server refused the session: BYE too many connections"},
      {std::nullopt, "no server greeting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    server.setGreeting(c.greeting);
    ImapEndpoint e = endpointFor(server.port(), pin);
    e.timeout = 500ms;
    // The lower-case "bye" shows that the status word is matched in any case, and that the
    // server's text is passed on unchanged after the "* ".
    EXPECT_EQ(connectFailure(connectImap(e)), c.message);
  }
}

TEST_F(Connect, AConnectionEndingBeforeTheGreetingNamesTheCause) {
  server.setGreeting(std::nullopt);
  // The task starts running at this call and is awaited only at the end, which lets the test act
  // on the server while the client waits for a greeting.
  auto task = connectImap(endpointFor(server.port(), pin));
  // Closing before encryption is up would produce a handshake failure instead, so the test waits
  // for the server's side to be encrypted.
  testing::spinUntil([&] { return server.connection() && server.connection()->isEncrypted(); });
  server.closeConnection();
  EXPECT_EQ(connectFailure(std::move(task)), "the server closed the connection");
}

TEST_F(Connect, APreauthGreetingIsAcceptedAndLoginSendsNothing) {
  server.setGreeting(QByteArray("* PREAUTH [CAPABILITY IMAP4rev1 NAMESPACE] welcome back"));
  std::unique_ptr<ClientImapSession> session =
      testing::runTask(connectImap(endpointFor(server.port(), pin)));
  testing::runTask(session->login("alice", "secret"));
  // PREAUTH means the session is already authenticated, so login returns without a command and the
  // password never goes out.
  EXPECT_TRUE(server.commands().isEmpty());
  // With no command sent, this answer can only come from the capability list inside the greeting.
  EXPECT_TRUE(session->supportsNamespace());
}

}  // namespace connect_test
}  // namespace
}  // namespace lw
