// The client session against dovecot: LOGIN, NAMESPACE announced only after LOGIN, LIST,
// SELECT and EXAMINE, fetching without setting \Seen, a STORE seen from a second session, and
// a wrong password answered with dovecot's NO, the password in no error text and no log line.
#include <gtest/gtest.h>
#include <memory>

#include "imap/client_session.h"
#include "testing/async_testing.h"
#include "testing/dovecot_fixture.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace dovecot_test {

using namespace std::chrono_literals;

// In milliseconds, and longer than the 15 s endpoint timeout, so a stalled connect can report its
// own error before the test stops waiting.
constexpr int kWait = 20000;

QByteArray message(const QByteArray& subject, const QByteArray& id, const QByteArray& body) {
  return "From: Sysop <sysop@fido.test>\r\nTo: alice@fido.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + id + ">\r\nX-FTN-MSGID: 2:5020/1042 " + id.left(8) +
         "\r\nDate: Wed, 16 Dec 2026 10:00:00 +0000\r\n\r\n" + body;
}

class Dovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    LW_REQUIRE_PEER_PROGRAM(program, "dovecot");
    fixture = std::make_unique<testing::DovecotFixture>();
    ASSERT_TRUE(fixture->start(program))
        << fixture->errorText().toStdString() << fixture->log().toStdString();
    // The order of deliveries matters: in a new mailbox the first message gets UID 1 and the
    // second UID 2, and the tests rely on those numbers.
    ASSERT_TRUE(fixture->deliver("INBOX", message("First", "1111aaaa@fido.test", "Hello one\r\n")));
    ASSERT_TRUE(
        fixture->deliver("INBOX", message("Second", "2222bbbb@fido.test", "Hello two\r\n")));
    // Delivering into a nested folder also makes its parent "Echoes" appear in the folder list,
    // though it holds no mail itself.
    ASSERT_TRUE(
        fixture->deliver("Echoes/FIDO.TEST", message("Echo", "3333cccc@fido.test", "An echo\r\n")));
  }

  // Returns a session that has been greeted but not logged in, so each test can check the state
  // before LOGIN.
  std::unique_ptr<ClientImapSession> connect() {
    ImapEndpoint e;
    e.host = "127.0.0.1";
    e.port = fixture->port();
    e.tlsCertSha256 = testing::DovecotFixture::certificatePin();
    e.timeout = 15s;
    return testing::runTask(connectImap(e), kWait);
  }

  std::unique_ptr<testing::DovecotFixture> fixture;
  const QString password = QString::fromLatin1(testing::DovecotFixture::kPassword);
};

TEST_F(Dovecot, LoginListSelectFetchAndStore) {
  auto session = connect();
  EXPECT_FALSE(session->supportsNamespace());  // dovecot's greeting does not announce it
  testing::runTask(session->login(testing::DovecotFixture::kUser, password), kWait);
  EXPECT_TRUE(session->supportsNamespace());  // its LOGIN reply does

  const auto ns = testing::runTask(session->namespaces(), kWait);
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->toText(), "NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\"))");
  EXPECT_EQ(testing::runTask(session->hierarchyDelimiter(), kWait), "/");
  const QList<ImapFolderInfo> folders = testing::runTask(session->listFolders(), kWait);
  EXPECT_TRUE(folders.contains(ImapFolderInfo{"INBOX", true}));
  // The flag is false here because "Echoes" is only a parent, and true for the two folders that
  // received mail.
  EXPECT_TRUE(folders.contains(ImapFolderInfo{"Echoes", false}));
  EXPECT_TRUE(folders.contains(ImapFolderInfo{"Echoes/FIDO.TEST", true}));

  const ImapFolderState echo = testing::runTask(session->examine("Echoes/FIDO.TEST"), kWait);
  EXPECT_EQ(echo.exists, 1);
  EXPECT_TRUE(echo.okText && echo.okText->startsWith("[READ-ONLY] Examine completed"));
  // Selecting INBOX replaces the folder examined before, so the UID calls that follow work on
  // INBOX.
  const ImapFolderState inbox = testing::runTask(session->select("INBOX"), kWait);
  EXPECT_EQ(inbox.exists, 2);
  EXPECT_TRUE(inbox.uidValidity && *inbox.uidValidity > 0);
  // UIDs 1 and 2 are taken, so the next message would get 3.
  EXPECT_EQ(inbox.uidNext, 3);
  EXPECT_TRUE(inbox.okText && inbox.okText->startsWith("[READ-WRITE] Select completed"));

  EXPECT_EQ(testing::runTask(session->uidsInRange(1, 100), kWait), (QList<qint64>{1, 2}));
  EXPECT_EQ(testing::runTask(session->newestUids(1), kWait), QList<qint64>{2});
  // UID 99 does not exist. It is left out of the result without an error, so three requested UIDs
  // give two messages.
  const QList<ImapFetchedMessage> fetched = testing::runTask(session->fetchUids({1, 2, 99}), kWait);
  ASSERT_EQ(fetched.size(), 2);
  EXPECT_EQ(fetched[0].uid, 1);
  EXPECT_TRUE(fetched[0].headers.contains(QPair<QString, QString>("Subject", "First")));
  EXPECT_EQ(fetched[1].text, "Hello two\r\n");
  const auto identity = testing::runTask(session->fetchIdentity(2), kWait);
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, (ImapHeaderFields{{"Message-ID", "<2222bbbb@fido.test>"},
                                         {"X-FTN-MSGID", "2:5020/1042 2222bbbb"}}));

  // BODY.PEEK left \Seen unset.
  auto flags = testing::runTask(session->fetchFlags(1, 2), kWait);
  EXPECT_EQ(flags.value(1), (ImapMessageFlags{false, false}));
  EXPECT_EQ(flags.value(2), (ImapMessageFlags{false, false}));

  // The second argument lists flags to add and the third flags to remove. Message 1 becomes seen;
  // message 2 becomes flagged, and removing its unset \Seen does no harm.
  testing::runTask(session->storeFlagsMany({1}, {"\\Seen"}, {}), kWait);
  testing::runTask(session->storeFlagsMany({2}, {"\\Flagged"}, {"\\Seen"}), kWait);

  // A separate connection reads the flags back from the server, which proves that the stores
  // reached it and not just the first session.
  auto second = connect();
  testing::runTask(second->login(testing::DovecotFixture::kUser, password), kWait);
  testing::runTask(second->select("INBOX"), kWait);
  // The upper end is 2^32 - 1, the largest UID IMAP allows, so the range covers the whole folder.
  flags = testing::runTask(second->fetchFlags(1, 4294967295LL), kWait);
  EXPECT_EQ(flags.value(1), (ImapMessageFlags{true, false}));
  EXPECT_EQ(flags.value(2), (ImapMessageFlags{false, true}));

  testing::runTask(second->close(), kWait);
  testing::runTask(session->close(), kWait);
  EXPECT_FALSE(fixture->log().contains(password));
}

TEST_F(Dovecot, AWrongPasswordGivesDovecotsNoAndTheSecretIsNowhere) {
  const QString wrong = QStringLiteral("Not-The-Password-77");
  auto session = connect();
  QString errorText;
  try {
    testing::runTask(session->login(testing::DovecotFixture::kUser, wrong), kWait);
    // Without this, a login that wrongly succeeded would skip the checks in the handler.
    ADD_FAILURE() << "login succeeded";
  } catch (const ImapCommandError& e) {
    EXPECT_EQ(e.status(), "NO");
    EXPECT_EQ(e.serverText(), "[AUTHENTICATIONFAILED] Authentication failed.");
    // Both forms of the error text are joined, so a password leaking through either one is found.
    errorText = QString::fromUtf8(e.what()) + e.message();
  }
  // An empty text would pass the next check without proving anything.
  EXPECT_FALSE(errorText.isEmpty());
  EXPECT_FALSE(errorText.contains(wrong));
  testing::runTask(session->close(), kWait);
  // The server is stopped before its log is read, so the checks also cover what it wrote while
  // closing down.
  fixture->stop();
  const QString log = fixture->log();
  // Finding the user name shows that the attempt was logged, which gives meaning to the absence of
  // both passwords.
  EXPECT_TRUE(log.contains("alice")) << log.toStdString();
  EXPECT_FALSE(log.contains(wrong));
  EXPECT_FALSE(log.contains(password));
}

}  // namespace dovecot_test
}  // namespace
}  // namespace lw
