// A scripted SMTP server's replies through our submission client over TLS on a loopback
// connection in process: the greeting and EHLO, AUTH PLAIN, one submission (RSET, MAIL FROM,
// RCPT TO, DATA and the text) and QUIT. Whatever the server says, the connect, the login and the
// submission each end in a result or a typed failure of ours (an Error), a reply returned has a
// three-digit code and at most 64 lines, and neither a failure's text nor a reply's text holds
// the password unless the server sent it.
//
// The input: turns, each a little-endian 16-bit length and that many bytes sent as they stand.
// Turn 0 is the greeting; turn k answers the k-th command line. After its last turn the server
// closes the connection.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <qcoro/qcorotask.h>

#include "core/runtime/errors.h"
#include "fuzz/fuzz_input.h"
#include "imap/session.h"
#include "imap/smtp_session.h"
#include "testing/dovecot_fixture.h"
#include "testing/scripted_smtp_server.h"

namespace {

constexpr const char* kPassword = "Fuzz-Pass-7x";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono_literals;
  static lw::testing::ScriptedSmtpServer server;
  static const bool started = server.start();
  if (!started) std::abort();
  const lw::fuzz::FuzzInput input(data, size);
  const QList<QByteArray> turns = input.turns(0, 16);
  const bool sentPassword = input.bytes().contains(kPassword);

  int turn = 1;
  server.setGreeting(turns.value(0));
  if (turns.size() <= 1) server.closeConnection();
  server.setReply([&](const QByteArray&) {
    const QByteArray reply = turns.value(turn);
    ++turn;
    if (turn >= turns.size()) server.closeConnection();
    return reply;
  });

  lw::ImapEndpoint endpoint;
  endpoint.host = QStringLiteral("127.0.0.1");
  endpoint.port = server.port();
  endpoint.tlsCertSha256 = lw::testing::DovecotFixture::certificatePin();
  endpoint.timeout = 150ms;

  bool done = false;
  const auto leaks = [&](const QString& text) {
    return !sentPassword && text.contains(QLatin1String(kPassword));
  };
  auto run = [&]() -> QCoro::Task<> {
    std::unique_ptr<lw::SmtpSession> session;
    try {
      auto connecting = lw::connectSmtp(endpoint);
      session = co_await connecting;
      auto login = session->login(QStringLiteral("point"), QString::fromLatin1(kPassword));
      co_await login;
      auto submit =
          session->submit(QStringLiteral("point@example.net"), QStringLiteral("hub@example.net"),
                          QStringLiteral("Subject: a test\r\n\r\n.a dotted line\r\n"));
      const lw::SmtpSubmitResult result = co_await submit;
      if (result.code < 0 || result.code > 999 || result.text.count(u'\n') >= 64) std::abort();
      if (leaks(result.text)) std::abort();
    } catch (const lw::Error& e) {
      if (leaks(e.message()) || leaks(QString::fromUtf8(e.what()))) std::abort();
    }
    if (session) {
      auto closing = session->close();
      co_await closing;
    }
    done = true;
  };
  auto task = run();
  QElapsedTimer waited;
  waited.start();
  while (!done && waited.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (!done) std::abort();  // the client did not end
  server.closeConnection();
  QCoreApplication::processEvents();
  return 0;
}
