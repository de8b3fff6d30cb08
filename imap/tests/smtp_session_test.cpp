// The SMTP client against the scripted SMTP server: the reply reader, the greeting and EHLO,
// AUTH PLAIN, a transaction and its refusals, the text on the wire and QUIT.
#include <QByteArray>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "core/runtime/async.h"
#include "imap/smtp_session.h"
#include "testing/async_testing.h"
#include "testing/dovecot_fixture.h"
#include "testing/qt_printers.h"
#include "testing/scripted_smtp_server.h"

namespace lw {
namespace {
namespace smtp_session_test {

using namespace std::chrono_literals;

// The 5 s timeout is shorter than the 15 s most tests allow a task, so a stalled step ends with
// the client's own error and not with that of the test runner.
ImapEndpoint endpointFor(quint16 port) {
  ImapEndpoint e;
  e.host = "127.0.0.1";
  e.port = port;
  e.tlsCertSha256 = testing::DovecotFixture::certificatePin();
  e.timeout = 5s;
  return e;
}

// The server must have been started before this call, because the endpoint is built from its port.
std::unique_ptr<SmtpSession> open(testing::ScriptedSmtpServer& server) {
  return testing::runTask(connectSmtp(endpointFor(server.port())), 15000);
}

// The ImapConnectError message a task fails with; "" when it succeeds.
template <typename T>
QString failure(QCoro::Task<T>&& task) {
  try {
    testing::runTask(std::move(task), 15000);
  } catch (const ImapConnectError& e) {
    return e.message();
  } catch (const std::exception& e) {
    // The prefix makes an exception of the wrong type visible: the text then differs from any
    // expected ImapConnectError message, and also from the empty string that stands for success.
    return QStringLiteral("other failure: ") + QString::fromUtf8(e.what());
  }
  return {};
}

// MAIL FROM answered with `reply`; everything else as okAll.
testing::ScriptedSmtpServer::Reply mailAnswers(QByteArray reply) {
  // The reply is captured by value, since the handler is called long after this function has
  // returned.
  return [reply](const QByteArray& line) {
    if (line.startsWith("MAIL")) return reply;
    return testing::ScriptedSmtpServer::okAll(line);
  };
}

// For example, lines("550-l", 2, "550 end\r\n") gives 550-l0, 550-l1 and 550 end, each closed by
// CR LF.
QByteArray lines(const QByteArray& prefix, int count, const QByteArray& last) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += prefix + QByteArray::number(i) + "\r\n";
  return out + last;
}

TEST(SmtpReply, ReadsContinuationsShortLinesJunkAndTheLastCode) {
  struct Case {
    const char* name;
    QByteArray reply;
    int code;
    QString text;
  };
  // A dash after the code continues the reply, while a blank or nothing ends it. Lines without
  // three leading digits are skipped, such as "55" and "ab1 x". A bare LF or CR also ends a line,
  // an empty continuation still adds an empty line to the text, and the code comes from the last
  // line. The final case has 63 continuations and an end line, the longest reply accepted.
  const QList<Case> cases = {
      {"continuations joined", "550-first\r\n550-second\r\n550 third\r\n", 550,
       "first\nsecond\nthird"},
      {"three digits alone", "551\r\n", 551, ""},
      {"four characters continue", "552-\r\n552 end\r\n", 552, "\nend"},
      {"junk skipped", "\r\nnoise\r\n55\r\nab1 x\r\n553 after junk\r\n", 553, "after junk"},
      {"last code wins", "250-fine\r\n554 but no\r\n", 554, "fine\nbut no"},
      {"bare LF and CR", "550-a\n550-b\r550 c\r\n", 550, "a\nb\nc"},
      {"64 lines", lines("550-l", 63, "550 end\r\n"), 550,
       [] {
         QStringList t;
         for (int i = 0; i < 63; ++i) t.append(QStringLiteral("l") + QString::number(i));
         t.append(QStringLiteral("end"));
         return t.join(u'\n');
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedSmtpServer server;
    // The reply under test answers MAIL FROM because submit() hands a refusal there back as code
    // and text, which makes the reader's result visible.
    server.setReply(mailAnswers(c.reply));
    ASSERT_TRUE(server.start());
    auto session = open(server);
    const SmtpSubmitResult got = testing::runTask(session->submit("a@b", "c@d", "text"), 15000);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.text, c.text);
    testing::runTask(session->close());
  }
}

TEST(SmtpReply, FailsOnTheSixtyFifthLineAndOnAnEndInsideAReply) {
  {
    testing::ScriptedSmtpServer server;
    // 64 continuations and the end line make 65 lines, one more than the reader accepts.
    server.setReply(mailAnswers(lines("550-l", 64, "550 end\r\n")));
    ASSERT_TRUE(server.start());
    auto session = open(server);
    EXPECT_EQ(failure(session->submit("a@b", "c@d", "text")),
              QStringLiteral("SMTP reply exceeds sane length"));
    testing::runTask(session->close());
  }
  {
    testing::ScriptedSmtpServer server;
    ASSERT_TRUE(server.start());
    server.setReply([&server](const QByteArray& line) {
      if (!line.startsWith("MAIL")) return testing::ScriptedSmtpServer::okAll(line);
      // The dash promises another line, so the client is still reading when the connection closes.
      // The handler sends this part itself and then returns an empty reply.
      server.send("451-partial\r\n");
      server.closeConnection();
      return QByteArray();
    });
    auto session = open(server);
    EXPECT_EQ(failure(session->submit("a@b", "c@d", "text")),
              QStringLiteral("SMTP connection closed mid-reply"));
    testing::runTask(session->close());
  }
}

TEST(SmtpConnect, GreetingAndEhloDecideTheSession) {
  struct Case {
    const char* name;
    QByteArray greeting;
    QByteArray ehlo;
    QString error;
    bool eightBit;
    std::optional<QString> serverName;
  };
  // The server name is the first word of the EHLO reply. The 8BITMIME keyword is recognised in any
  // case and with blanks around it, but only as the whole word, so 8BITMIMEX does not count. A
  // refused greeting or EHLO makes the connect itself fail.
  const QList<Case> cases = {
      {"refused greeting", "554 go away\r\n", "250 x\r\n",
       "SMTP server refused the session: go away", false, std::nullopt},
      {"multi-line greeting", "220-one\r\n220-two\r\n220 three\r\n",
       "250-mx.example.org hello\r\n250-SIZE 100\r\n250  8bitmime \r\n", "", true,
       QStringLiteral("mx.example.org")},
      {"no 8BITMIME", "220 hi\r\n", "250-mx hi\r\n250 8BITMIMEX\r\n", "", false,
       QStringLiteral("mx")},
      {"EHLO refused", "220 hi\r\n", "502 no\r\n", "EHLO rejected: no", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedSmtpServer server;
    server.setGreeting(c.greeting);
    const QByteArray ehlo = c.ehlo;
    server.setReply([ehlo](const QByteArray& line) {
      if (line.startsWith("EHLO")) return ehlo;
      return testing::ScriptedSmtpServer::okAll(line);
    });
    ASSERT_TRUE(server.start());
    if (!c.error.isEmpty()) {
      EXPECT_EQ(failure(connectSmtp(endpointFor(server.port()))), c.error);
      // No session exists after a failed connect, so there is nothing to submit or close.
      continue;
    }
    auto session = open(server);
    EXPECT_EQ(session->eightBitMime(), c.eightBit);
    EXPECT_EQ(session->serverName(), c.serverName);
    testing::runTask(session->submit("a@b", "c@d", "x"), 15000);
    // Index 2 is the MAIL command, after EHLO and the RSET that opens each transaction.
    // BODY=8BITMIME may be sent only to a server that announced the extension.
    EXPECT_EQ(server.commands().at(2), c.eightBit ? QByteArray("MAIL FROM:<a@b> BODY=8BITMIME")
                                                  : QByteArray("MAIL FROM:<a@b>"));
    EXPECT_EQ(server.commands().first(), QByteArray("EHLO larkwing.local"));
    testing::runTask(session->close());
  }
}

TEST(SmtpConnect, NoGreetingTimesOutAsASetupFailure) {
  testing::ScriptedSmtpServer server;
  // With no greeting set, the server accepts the connection and stays silent, which leaves the
  // client waiting for its first reply.
  server.setGreeting(std::nullopt);
  ASSERT_TRUE(server.start());
  ImapEndpoint endpoint = endpointFor(server.port());
  // The timeout is waited out twice below, once for the message and once for the cause, so it is
  // kept short.
  endpoint.timeout = 1500ms;
  EXPECT_TRUE(failure(connectSmtp(endpoint)).startsWith("SMTP session setup failed: "));
  // The failure carries its cause, as the IMAP connect's does: a time-out, not just words.
  try {
    testing::runTask(connectSmtp(endpoint), 15000);
    ADD_FAILURE() << "connected";
  } catch (const ImapConnectError& e) {
    // Has to be an ASSERT: rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), TimeoutError);
  }
}

TEST(SmtpLogin, SendsThePlainCredentialAndNeeds235) {
  testing::ScriptedSmtpServer server;
  ASSERT_TRUE(server.start());
  auto session = open(server);
  testing::runTask(session->login(QStringLiteral("ålice"), QStringLiteral("pw 1")));
  // The length is given because the literal contains NUL bytes, at which the constructor would
  // otherwise stop. It counts one NUL, six bytes for the user name, whose first letter takes two
  // in UTF-8, another NUL and four for the password. The part before the first NUL, the
  // authorization identity, is empty.
  const QByteArray expected = "AUTH PLAIN " + QByteArray("\0\xc3\xa5lice\0pw 1", 12).toBase64();
  EXPECT_EQ(server.commands().last(), expected);
  testing::runTask(session->close());

  testing::ScriptedSmtpServer refusing;
  refusing.setReply([](const QByteArray& line) {
    if (line.startsWith("AUTH")) return QByteArray("535 5.7.8 bad credentials\r\n");
    return testing::ScriptedSmtpServer::okAll(line);
  });
  ASSERT_TRUE(refusing.start());
  auto refused = open(refusing);
  const QString error = failure(refused->login("u", "secret-pw"));
  EXPECT_EQ(error, QStringLiteral("SMTP authentication failed: 5.7.8 bad credentials"));
  // Error texts may be shown or logged, so the password must not appear in them.
  EXPECT_FALSE(error.contains("secret-pw"));
  testing::runTask(refused->close());
}

TEST(SmtpSubmit, WritesTheTextDotStuffedWithCrLfAndReturnsTheFinalReply) {
  testing::ScriptedSmtpServer server;
  ASSERT_TRUE(server.start());
  auto session = open(server);
  const SmtpSubmitResult got = testing::runTask(
      session->submit("me@h", "you@h", QStringLiteral(".lead\r\nmid\rdle\n..two\nlast")), 15000);
  EXPECT_EQ(got, (SmtpSubmitResult{250, "ok"}));
  ASSERT_EQ(server.messages().size(), 1);
  // The recorded message still has its doubled dots. LF becomes CR LF, the lone CR in the middle
  // of a line stays as it is, and the last line gets the line end it lacked.
  EXPECT_EQ(server.messages().first(), QByteArray("..lead\r\nmid\rdle\r\n...two\r\nlast\r\n"));
  // The closing "." is the line that ends the text; the scripted server records it as a command of
  // its own.
  EXPECT_EQ(server.commands().mid(1), (QList<QByteArray>{"RSET", "MAIL FROM:<me@h> BODY=8BITMIME",
                                                         "RCPT TO:<you@h>", "DATA", "."}));
  testing::runTask(session->close());
}

TEST(SmtpSubmit, DataTextTable) {
  struct Case {
    QString in;
    QByteArray out;
  };
  // A text that already ends in a line break gets no second one, and an empty text becomes one
  // empty line. The line holding only a dot matters most: sent as it is, it would end the message
  // early.
  const QList<Case> cases = {
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {".x\n.", "..x\r\n..\r\n"},
      {"lone\rcr", "lone\rcr\r\n"},
      {"", "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(smtpDataText(c.in), c.out) << c.in.toStdString();
}

TEST(SmtpSubmit, ARefusedSenderSendsNoRecipientAndTheNextStartsWithRset) {
  testing::ScriptedSmtpServer server;
  int mails = 0;
  server.setReply([&mails](const QByteArray& line) {
    // The counter moves only on MAIL lines, because the && stops at the first test. So the first
    // sender is refused and the second accepted.
    if (line.startsWith("MAIL") && ++mails == 1) return QByteArray("553 sender refused\r\n");
    return testing::ScriptedSmtpServer::okAll(line);
  });
  ASSERT_TRUE(server.start());
  auto session = open(server);
  // A refusal by the server is a result and not an exception, and the session stays usable for the
  // next message.
  EXPECT_EQ(testing::runTask(session->submit("bad@h", "you@h", "x"), 15000),
            (SmtpSubmitResult{553, "sender refused"}));
  EXPECT_EQ(testing::runTask(session->submit("me@h", "you@h", "x"), 15000).code, 250);
  EXPECT_EQ(server.commands().mid(1),
            (QList<QByteArray>{"RSET", "MAIL FROM:<bad@h> BODY=8BITMIME", "RSET",
                               "MAIL FROM:<me@h> BODY=8BITMIME", "RCPT TO:<you@h>", "DATA", "."}));
  testing::runTask(session->close());
}

TEST(SmtpClose, TwiceSendsOneQuitAndADeadSocketDoesNotFail) {
  testing::ScriptedSmtpServer server;
  ASSERT_TRUE(server.start());
  auto session = open(server);
  testing::runTask(session->close());
  testing::runTask(session->close());
  // close() may finish before the server has read the QUIT, so the test waits for it to arrive
  // before counting.
  testing::spinUntil([&] { return server.commands().contains("QUIT"); }, 3000);
  EXPECT_EQ(server.commands().count("QUIT"), 1);

  auto second = open(server);
  server.closeConnection();
  // Gives the client time to notice the end of the stream, so that close() meets a socket already
  // dead.
  testing::settleEvents(200);
  EXPECT_NO_THROW(testing::runTask(second->close()));
}

// The server hangs up as it refuses the login; the QUIT of close is still queued on the socket
// when the end of the stream arrives.
TEST(SmtpClose, AHangUpAfterARefusedLoginEndsTheSessionCleanly) {
  testing::ScriptedSmtpServer server;
  server.setReply([&server](const QByteArray& line) {
    if (!line.startsWith("AUTH")) return testing::ScriptedSmtpServer::okAll(line);
    // The hang-up is requested before the 535 is returned, yet the client must still report the
    // refusal and not a lost connection.
    server.closeConnection();
    return QByteArray("535 5.7.8 bad credentials\r\n");
  });
  ASSERT_TRUE(server.start());
  auto session = open(server);
  QString refusal;
  // The close follows the refusal at once, as the send phase's does.
  auto loginThenClose = [&]() -> QCoro::Task<> {
    try {
      auto login = session->login("u", "pw");
      co_await login;
    } catch (const ImapConnectError& e) {
      // A coroutine cannot co_await inside a handler, so the text is only kept here and the close
      // follows after the try block.
      refusal = e.message();
    }
    auto closing = session->close();
    co_await closing;
  };
  EXPECT_NO_THROW(testing::runTask(loginThenClose()));
  EXPECT_EQ(refusal, QStringLiteral("SMTP authentication failed: 5.7.8 bad credentials"));
  // Lets late socket events run while the session and the server still exist; a fault in handling
  // them would show here.
  testing::settleEvents(200);
}

}  // namespace smtp_session_test
}  // namespace
}  // namespace lw
