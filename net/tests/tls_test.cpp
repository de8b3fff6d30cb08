// TLS over a dialled loopback socket against a local TLS server with a self-signed certificate
// for "larkwing.test" (net/tests/data): the system's verification without a pin, the pin in
// either case, a trusted certificate with a wrong pin, a port that answers in plain text, the
// server name sent, and the budget.
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "core/runtime/async.h"
#include "net/dialler.h"
#include "net/tls.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

namespace lw {
namespace {
namespace tls_test {

using namespace std::chrono_literals;

const char* const kPinText = "server certificate does not match the pinned fingerprint";

QByteArray readData(const QString& name) {
  QFile file(testing::sourceDir() + "/net/tests/data/" + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return file.readAll();
}

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QSslSocket::supportsSsl()) GTEST_FAIL() << "no TLS backend";
    certificate = QSslCertificate(readData("server_cert.pem"), QSsl::Pem);
    const QSslKey key(readData("server_key.pem"), QSsl::Rsa, QSsl::Pem);
    ASSERT_FALSE(certificate.isNull());
    ASSERT_FALSE(key.isNull());
    pin = certSha256Hex(certificate.toDer());
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(config);
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) s->setParent(&server);
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    savedDefault = QSslConfiguration::defaultConfiguration();
  }

  void TearDown() override { QSslConfiguration::setDefaultConfiguration(savedDefault); }

  void trustTheServer() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(config);
  }

  DialRequest request(std::optional<QString> withPin) const {
    DialRequest r;
    r.host = "127.0.0.1";
    r.port = server.serverPort();
    r.tls = DialTls::immediate;
    r.serverName = "larkwing.test";
    r.pin = std::move(withPin);
    r.timeout = 10s;
    return r;
  }

  // The error of a dial that must fail.
  std::exception_ptr failure(DialRequest r) {
    try {
      testing::runTask(dial(std::move(r)));
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "the dial connected";
    return {};
  }

  QSslCertificate certificate;
  QString pin;
  QSslServer server;
  QSslConfiguration savedDefault;
};

TEST_F(Tls, DigestIsLowerCaseHexOfTheDer) {
  EXPECT_EQ(certSha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(pin, "46dc7b82c559e5f99aad39a80ce30a7095a6caabec6b732fbba703ddb545b2e1");
}

// The self-signed certificate is named as such, with the fingerprint that would let it in,
// whatever the platform reports first (for another name, that the name does not match).
TEST_F(Tls, UntrustedCertificateWithoutPinFailsWithTheHandshakeError) {
  for (const char* name : {"larkwing.test", "other.test"}) {
    SCOPED_TRACE(name);
    DialRequest r = request(std::nullopt);
    r.serverName = name;
    const std::exception_ptr error = failure(r);
    try {
      std::rethrow_exception(error);
    } catch (const TlsPinError&) {
      FAIL() << "no pin was given";
    } catch (const TlsSelfSignedError& e) {
      EXPECT_FALSE(e.handshakeMessage().isEmpty());
      EXPECT_EQ(e.message(), "the server's certificate is self-signed (SHA-256 " + pin +
                                 "); pinning that fingerprint in the server's settings lets it "
                                 "in (" +
                                 e.handshakeMessage() + ")");
    } catch (const Error& e) {
      ADD_FAILURE() << "not named self-signed: " << e.message().toStdString();
    }
    EXPECT_EQ(classifyConnectError(error), SyncFailureKind::tlsFailure);
  }
}

// A port that answers in plain text (an IMAP greeting where TLS was expected) is no certificate
// problem, pin or not.
TEST_F(Tls, APortThatAnswersInPlainTextIsSaidToSpeakNoTls) {
  QTcpServer plain;
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&] {
    while (QTcpSocket* s = plain.nextPendingConnection()) {
      s->setParent(&plain);
      s->write("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
    }
  });
  for (const std::optional<QString>& withPin : {std::optional<QString>(), std::optional(pin)}) {
    SCOPED_TRACE(withPin ? "pinned" : "unpinned");
    DialRequest r = request(withPin);
    r.port = plain.serverPort();
    const std::exception_ptr error = failure(r);
    try {
      std::rethrow_exception(error);
    } catch (const TlsPinError& e) {
      ADD_FAILURE() << "blamed on the pin: " << e.message().toStdString();
    } catch (const TlsError& e) {
      EXPECT_TRUE(e.message().startsWith("the server did not answer in TLS on port " +
                                         QString::number(plain.serverPort()) + " ("))
          << e.message().toStdString();
    }
    EXPECT_EQ(classifyConnectError(error), SyncFailureKind::tlsFailure);
  }
}

TEST_F(Tls, MatchingPinConnectsInEitherCase) {
  for (const QString& p : {pin, pin.toUpper()}) {
    std::unique_ptr<QTcpSocket> socket = testing::runTask(dial(request(p)));
    auto* ssl = qobject_cast<QSslSocket*>(socket.get());
    ASSERT_NE(ssl, nullptr);
    EXPECT_TRUE(ssl->isEncrypted());
    EXPECT_EQ(ssl->peerCertificate(), certificate);
  }
}

TEST_F(Tls, WrongPinOnAnUntrustedCertificateNamesTheHandshakeError) {
  QString handshake;
  try {
    std::rethrow_exception(failure(request(std::nullopt)));
  } catch (const TlsSelfSignedError& e) {
    handshake = e.handshakeMessage();
  }
  RecordProperty("handshake", handshake.toStdString());
  QString colons;
  for (int i = 0; i < pin.size(); i += 2) colons += (i ? ":" : "") + pin.mid(i, 2);
  for (const QString& wrong : {QString(64, u'0'), colons}) {
    const std::exception_ptr error = failure(request(wrong));
    try {
      std::rethrow_exception(error);
    } catch (const TlsPinError& e) {
      EXPECT_EQ(e.message(), QString(kPinText) + " (" + handshake + ")");
    }
    EXPECT_EQ(classifyConnectError(error), SyncFailureKind::tlsFailure);
  }
}

TEST_F(Tls, TrustedCertificateConnectsWithoutPinAndFailsWithAWrongOne) {
  trustTheServer();
  std::unique_ptr<QTcpSocket> socket = testing::runTask(dial(request(std::nullopt)));
  EXPECT_TRUE(qobject_cast<QSslSocket*>(socket.get())->isEncrypted());

  socket.reset();

  const std::exception_ptr error = failure(request(QString(64, u'a')));
  try {
    std::rethrow_exception(error);
  } catch (const TlsPinError& e) {
    EXPECT_EQ(e.message(), kPinText);
  }
  // The handshake was complete; the client then closed the connection.
  EXPECT_TRUE(testing::spinUntil(
      [&] {
        const auto peers = server.findChildren<QSslSocket*>();
        return peers.size() == 2 && std::all_of(peers.begin(), peers.end(), [](QSslSocket* p) {
                 return p->state() == QAbstractSocket::UnconnectedState;
               });
      },
      5000));

  // The name is verified: the certificate is not one of "other.test".
  DialRequest other = request(std::nullopt);
  other.serverName = "other.test";
  EXPECT_EQ(classifyConnectError(failure(other)), SyncFailureKind::tlsFailure);
}

TEST_F(Tls, UsedUpBudgetTimesOutAtOnce) {
  QtTimerService timers;
  DialRequest plain = request(std::nullopt);
  plain.tls = DialTls::deferred;
  std::unique_ptr<QSslSocket> socket = takeSslSocket(testing::runTask(dial(plain)));
  EXPECT_FALSE(socket->isEncrypted());
  try {
    testing::runTask(secureWithPin(std::move(socket), "larkwing.test", pin, 0ms, timers));
    FAIL() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.message(), "TLS handshake with larkwing.test timed out after 0 s");
  }
  testing::settleEvents(50);  // the aborted socket goes quietly
}

// Reads the first TLS record of a client and takes the host name of its server_name extension.
QString serverNameOf(const QByteArray& hello) {
  auto u8 = [&](qsizetype at) { return at < hello.size() ? quint8(hello[at]) : 0; };
  auto u16 = [&](qsizetype at) { return (u8(at) << 8) | u8(at + 1); };
  if (u8(0) != 0x16 || u8(5) != 0x01) return {};
  qsizetype at = 5 + 4 + 2 + 32;  // record header, handshake header, version, random
  at += 1 + u8(at);               // session id
  at += 2 + u16(at);              // cipher suites
  at += 1 + u8(at);               // compression methods
  const qsizetype end = at + 2 + u16(at);
  at += 2;
  while (at + 4 <= end) {
    const int type = u16(at);
    const int length = u16(at + 2);
    if (type == 0) {  // server_name: list length, name type 0, name length, name
      const int nameLength = u16(at + 4 + 3);
      return QString::fromLatin1(hello.mid(at + 4 + 5, nameLength));
    }
    at += 4 + length;
  }
  return {};
}

TEST(TlsServerName, IsSentInTheClientHello) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  QByteArray hello;
  std::unique_ptr<QTcpSocket> peer;
  QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
    peer.reset(listener.nextPendingConnection());
    QObject::connect(peer.get(), &QTcpSocket::readyRead, peer.get(), [&] {
      hello += peer->readAll();
      if (hello.size() >= 5 && hello.size() >= 5 + ((quint8(hello[3]) << 8) | quint8(hello[4])))
        peer->abort();  // seen enough: the handshake fails on the client
    });
  });
  DialRequest r;
  r.host = "127.0.0.1";
  r.port = listener.serverPort();
  r.tls = DialTls::immediate;
  r.serverName = "larkwing.test";
  r.timeout = 10s;
  try {
    testing::runTask(dial(r));
    ADD_FAILURE() << "handshake completed";
  } catch (const Error&) {}
  EXPECT_EQ(serverNameOf(hello), "larkwing.test");
}

}  // namespace tls_test
}  // namespace
}  // namespace lw
