// Debian's aiosmtpd as the SMTP server of a test, run by /usr/bin/python3 as a self-contained
// process in the peer's temporary directory: implicit TLS with the test certificate of
// net/tests/data on a free 127.0.0.1 port, AUTH PLAIN required for one user, 8BITMIME, the EHLO
// name "smtp.test.example", replies scripted per recipient (read again at every RCPT TO), and
// every accepted message logged as one JSON line. Stopped by its pid; no system service is
// touched.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include "testing/peer_process.h"

namespace lw::testing {

class SmtpFixture {
 public:
  static constexpr const char* kUser = "Ivan Petrov";
  static constexpr const char* kPassword = "Smtp-Secret-7 pw";
  static constexpr const char* kServerName = "smtp.test.example";
  // The script reply that closes the connection once the message text has arrived, unanswered.
  static constexpr const char* kCutAfterData = "cut-after-data";

  SmtpFixture() : _peer(QStringLiteral("aiosmtpd")) {}

  // The interpreter, when it exists and can import aiosmtpd; empty otherwise.
  static QString python();

  // Writes the server and starts it; false with errorText() on failure. The login it accepts is
  // kUser and kPassword unless others are given (an IMAP server's, for a whole sync).
  bool start(const QString& python, const QByteArray& user = kUser,
             const QByteArray& password = kPassword);
  void stop() { _peer.stop(); }
  quint16 port() const { return _port; }

  // Recipient → reply to RCPT TO ("452 4.3.1 try later"), or kCutAfterData. Recipients not
  // named are accepted.
  bool setScript(const QMap<QString, QString>& replies);
  // The accepted messages in order: {"mail_from", "rcpt_tos", "mail_options", "data"}.
  QList<QJsonObject> envelopes() const;
  // How many sessions said EHLO.
  int connections() const;

  QString errorText() const { return _error.isEmpty() ? _peer.errorText() : _error; }
  PeerProcess& peer() { return _peer; }

 private:
  PeerProcess _peer;
  QString _error;
  quint16 _port = 0;
};

}  // namespace lw::testing

// Fails under CI=true and skips otherwise without /usr/bin/python3 and its aiosmtpd.
#define LW_REQUIRE_AIOSMTPD(var)                                                          \
  const QString var = ::lw::testing::SmtpFixture::python();                               \
  if (var.isEmpty()) {                                                                    \
    if (::lw::testing::requirePeers()) FAIL() << "python3-aiosmtpd is missing (CI=true)"; \
    GTEST_SKIP() << "python3-aiosmtpd is missing";                                        \
  }
