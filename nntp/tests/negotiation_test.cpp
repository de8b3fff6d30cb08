// Session negotiation over the scripted server, as one table over the TLS mode, implicit TLS and
// the CAPABILITIES reply: what is sent, in which order, the result, and each refusal with its
// text and kind.
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

#include "nntp/client.h"
#include "nntp/negotiation.h"
#include "nntp/response.h"
#include "nntp/tests/scripted_nntp_server.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace negotiation_test {

using namespace std::chrono_literals;
using testing::ScriptedNntpConnection;
using testing::ScriptedNntpState;

// Checks session negotiation without a network: each table row gives a configuration and scripted
// replies, and states the commands, result or error that must follow. The Table test feeds the
// greeting, runs negotiateNntpSession on a client over the scripted connection, and compares the
// client's log, the state recorded by the server and the reported phases with the row. The state
// object is shared between the connection and the test, which is how the test sees what went out.
// A separate test covers a step that gets no answer in time.
const char* const kCaps = "101 Capability list:\r\nVERSION 2\r\nREADER\r\nSTARTTLS\r\n.\r\n";
// Lower case with blanks around the word: the capability must be recognised whatever its case and
// after trimming.
const char* const kCapsLower = "101 Capability list:\r\nVERSION 2\r\n starttls \r\n.\r\n";
const char* const kCapsNoTls = "101 Capability list:\r\nVERSION 2\r\nREADER\r\n.\r\n";
// No certificate is compared here. The scripted connection only records the pin it is handed, and
// the table checks that it arrives unchanged.
const char* const kPin = "46dc7b82c559e5f99aad39a80ce30a7095a6caabec6b732fbba703ddb545b2e1";

struct Row {
  const char* name;
  TlsMode mode;
  // Separate from the mode: tells negotiation that the stream is already encrypted when it starts,
  // so neither CAPABILITIES nor STARTTLS is needed.
  bool implicitTls;
  const char* user;  // nullptr: none
  const char* password;
  bool pin;
  // Keyed by the full command line as it goes over the wire, so the password command appears here
  // with the real password.
  QHash<QString, QByteArray> replies;
  // As the log shows it, so with the password masked, unlike the keys of replies.
  QStringList sent;  // after the greeting
  // Counts handshakes, not STARTTLS commands: a row where the server refuses the command lists it
  // in sent and still has 0 here.
  int upgrades;      // STARTTLS handshakes run
  // In order: logged in; a password is configured but the session is in clear; the login was held
  // back for that reason. So a plain session with a login gives {true, true}, and auto without
  // STARTTLS gives {false, true, true}. Rows that end in an error leave it empty.
  NntpSessionResult result;
  const char* error;  // nullptr: success
  std::optional<SyncFailureKind> kind;
  // Last and with a default, so that only the rows about the greeting need to name it.
  const char* greeting = "200 news ready\r\n";
};

const QString kUserLine = "AUTHINFO USER reader";
const QString kPassLine = "AUTHINFO PASS pw-1";

std::vector<Row> rows() {
  const std::optional<SyncFailureKind> tls = SyncFailureKind::tlsFailure;
  const std::optional<SyncFailureKind> none;
  const QHash<QString, QByteArray> login{{"MODE READER", "200 reader\r\n"},
                                         {kUserLine, "381 password\r\n"},
                                         {kPassLine, "281 welcome\r\n"}};
  // Starts from the replies of a login that works and replaces or adds single ones, since insert()
  // overwrites an existing key. With {"MODE READER", "480 login first"} the session meets a demand
  // for the login while USER and PASS still succeed.
  auto with = [&](QHash<QString, QByteArray> extra) {
    QHash<QString, QByteArray> r = login;
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) r.insert(it.key(), it.value());
    return r;
  };
  // The rows pair up to show where the mode decides. Without STARTTLS on offer, starttls stops at
  // once and auto goes on but withholds the login; if MODE READER then gets 480, auto gives up
  // instead of sending the password. Plain, asked by choice, does send it, logs in and repeats
  // MODE READER. A pin rules out any session in clear: plain stops before its first command, auto
  // after CAPABILITIES.
  return {
      {"implicit TLS sends no CAPABILITIES",
       TlsMode::implicitTls,
       true,
       "reader",
       "pw-1",
       true,
       login,
       {"MODE READER", kUserLine, "AUTHINFO PASS ****"},
       0,
       {true, false},
       nullptr,
       none},
      {"auto upgrades on lower-case starttls",
       TlsMode::auto_,
       false,
       "reader",
       "pw-1",
       true,
       with({{"CAPABILITIES", kCapsLower}, {"STARTTLS", "382 go\r\n"}}),
       {"CAPABILITIES", "STARTTLS", "MODE READER", kUserLine, "AUTHINFO PASS ****"},
       1,
       {true, false},
       nullptr,
       none},
      {"starttls with CAPABILITIES 500 still tries",
       TlsMode::starttls,
       false,
       nullptr,
       nullptr,
       false,
       with({{"CAPABILITIES", "500 what?\r\n"}, {"STARTTLS", "382 go\r\n"}}),
       {"CAPABILITIES", "STARTTLS", "MODE READER"},
       1,
       {false, false},
       nullptr,
       none},
      {"offered but refused",
       TlsMode::auto_,
       false,
       nullptr,
       nullptr,
       false,
       with({{"CAPABILITIES", kCaps}, {"STARTTLS", "580 no\r\n"}}),
       {"CAPABILITIES", "STARTTLS"},
       0,
       {},
       "STARTTLS refused after being offered",
       tls},
      {"required, unsupported CAPABILITIES, refused",
       TlsMode::starttls,
       false,
       nullptr,
       nullptr,
       false,
       with({{"CAPABILITIES", "500 what?\r\n"}, {"STARTTLS", "502 no\r\n"}}),
       {"CAPABILITIES", "STARTTLS"},
       0,
       {},
       "STARTTLS is required but the server refused it (500 what?)",
       tls},
      {"required, not offered",
       TlsMode::starttls,
       false,
       nullptr,
       nullptr,
       false,
       with({{"CAPABILITIES", kCapsNoTls}}),
       {"CAPABILITIES"},
       0,
       {},
       "STARTTLS is required but the server does not offer it",
       tls},
      {"plain with a pin",
       TlsMode::plain,
       false,
       "reader",
       "pw-1",
       true,
       login,
       {},
       0,
       {},
       "a certificate pin is configured but the session is not TLS — refusing to send "
       "credentials in clear",
       tls},
      {"auto without STARTTLS and a pin",
       TlsMode::auto_,
       false,
       nullptr,
       nullptr,
       true,
       with({{"CAPABILITIES", kCapsNoTls}}),
       {"CAPABILITIES"},
       0,
       {},
       "a certificate pin is configured but the session is not TLS — refusing to send "
       "credentials in clear",
       tls},
      {"auto without STARTTLS goes on without the login",
       TlsMode::auto_,
       false,
       "reader",
       "pw-1",
       false,
       with({{"CAPABILITIES", kCapsNoTls}}),
       {"CAPABILITIES", "MODE READER"},
       0,
       {false, true, true},
       nullptr,
       none},
      {"auto without STARTTLS keeps the password when asked",
       TlsMode::auto_,
       false,
       "reader",
       "pw-1",
       false,
       with({{"CAPABILITIES", kCapsNoTls}, {"MODE READER", "480 login first\r\n"}}),
       {"CAPABILITIES", "MODE READER"},
       0,
       {},
       "the server asks for the login but offers no STARTTLS — refusing to send the password in "
       "clear (choose TLS: port 563) (480 login first)",
       tls},
      {"auto without STARTTLS, no user",
       TlsMode::auto_,
       false,
       nullptr,
       "pw-1",
       false,
       with({{"CAPABILITIES", kCapsNoTls}}),
       {"CAPABILITIES", "MODE READER"},
       0,
       {false, true},
       nullptr,
       none},
      {"plain sends the password in clear",
       TlsMode::plain,
       false,
       "reader",
       "pw-1",
       false,
       with({{"MODE READER", "480 login first\r\n"}}),
       {"MODE READER", kUserLine, "AUTHINFO PASS ****", "MODE READER"},
       0,
       {true, true},
       nullptr,
       none},
      {"480 without a user name",
       TlsMode::plain,
       false,
       nullptr,
       nullptr,
       false,
       with({{"MODE READER", "480 login first\r\n"}}),
       {"MODE READER", "MODE READER"},
       0,
       {false, false},
       nullptr,
       none},
      {"user alone is enough",
       TlsMode::implicitTls,
       true,
       "reader",
       nullptr,
       false,
       with({{kUserLine, "281 ok\r\n"}}),
       {"MODE READER", kUserLine},
       0,
       {true, false},
       nullptr,
       none},
      {"empty password after 381",
       TlsMode::implicitTls,
       true,
       "reader",
       nullptr,
       false,
       with({{"AUTHINFO PASS ", "281 ok\r\n"}}),
       {"MODE READER", kUserLine, "AUTHINFO PASS ****"},
       0,
       {true, false},
       nullptr,
       none},
      {"483 wants encryption",
       TlsMode::plain,
       false,
       "reader",
       "pw-1",
       false,
       with({{kUserLine, "483 encrypt first\r\n"}}),
       {"MODE READER", kUserLine},
       0,
       {},
       "server requires an encrypted connection before login — enable TLS (port 563 or "
       "STARTTLS) (483 encrypt first)",
       none},
      {"refused password",
       TlsMode::implicitTls,
       true,
       "reader",
       "pw-1",
       false,
       with({{kPassLine, "481 wrong\r\n"}}),
       {"MODE READER", kUserLine, "AUTHINFO PASS ****"},
       0,
       {},
       "authentication failed (481 wrong)",
       none},
      {"refused user",
       TlsMode::implicitTls,
       true,
       "reader",
       "pw-1",
       false,
       with({{kUserLine, "502 go away\r\n"}}),
       {"MODE READER", kUserLine},
       0,
       {},
       "AUTHINFO USER rejected (502 go away)",
       none},
      {"greeting 201",
       TlsMode::implicitTls,
       true,
       nullptr,
       nullptr,
       false,
       login,
       {"MODE READER"},
       0,
       {false, false},
       nullptr,
       none,
       "201 no posting\r\n"},
      {"greeting 400",
       TlsMode::implicitTls,
       true,
       nullptr,
       nullptr,
       false,
       login,
       {},
       0,
       {},
       "server not available (400 later)",
       none,
       "400 later\r\n"},
  };
}

ServerConfig configOf(const Row& row) {
  ServerConfig::Fields f;
  f.kind = ServerKind::nntp;
  f.host = "news.test";
  f.tlsMode = row.mode;
  // A nullptr leaves the field unset, which keeps "no user name" apart from an empty one.
  if (row.user) f.username = QString::fromUtf8(row.user);
  if (row.password) f.password = QString::fromUtf8(row.password);
  if (row.pin) f.tlsCertSha256 = QString::fromLatin1(kPin);
  return ServerConfig(f);
}

TEST(NntpNegotiation, Table) {
  QtTimerService timers;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // Shared with the connection, which the client owns; the test keeps its own reference to read
    // what was sent and how often TLS was started.
    auto server = std::make_shared<ScriptedNntpState>();
    server->replies = row.replies;
    QStringList log;
    NntpClient client(std::make_unique<ScriptedNntpConnection>(server),
                      [&](const QString& line) { log.append(line); });
    // The greeting is the server's first word and has to be waiting before negotiation reads it;
    // no command calls it forth.
    server->feed(row.greeting);
    QList<SyncPhase> phases;
    auto negotiation = negotiateNntpSession(client, configOf(row), row.implicitTls, 5s, timers,
                                            [&](SyncPhase p) { phases.append(p); });
    try {
      const NntpSessionResult result = testing::runTask(std::move(negotiation));
      // The error text is set only for rows that must be refused, so getting a result there is the
      // failure.
      EXPECT_EQ(row.error, nullptr) << "succeeded";
      EXPECT_EQ(result, row.result);
    } catch (const NntpError& e) {
      // Leaves the whole test, not just the row: rows after an unexpected error are not run.
      ASSERT_NE(row.error, nullptr) << e.what();
      EXPECT_EQ(QString::fromUtf8(e.what()), "NntpException: " + QString::fromUtf8(row.error));
      EXPECT_EQ(e.kind(), row.kind);
    }
    // What went out, with the password command as the log shows it.
    QStringList sent;
    // Keeps the outgoing lines and cuts off the two characters "> ", so they can be compared with
    // the row.
    for (const QString& line : log)
      if (line.startsWith("> ")) sent.append(line.mid(2));
    EXPECT_EQ(sent, row.sent);
    // The texts differ for the masked password, so only the number is compared with the server's
    // record. It shows that no command went out without being logged.
    EXPECT_EQ(server->sent.size(), row.sent.size());
    for (const QString& line : log) EXPECT_FALSE(line.contains("pw-1")) << line.toStdString();
    EXPECT_EQ(server->startTlsCalls, row.upgrades);
    if (row.upgrades) {
      EXPECT_EQ(server->tlsHost, "news.test");
      // Without a configured pin the upgrade must be handed no pin at all, not an empty one.
      EXPECT_EQ(server->tlsPin, row.pin ? std::optional<QString>(kPin) : std::nullopt);
    }
    ASSERT_FALSE(phases.isEmpty());
    // Reported even when the session ends before any command, as with the greeting 400 or plain
    // with a pin.
    EXPECT_EQ(phases.first(), SyncPhase::handshake);
    // The authenticating phase appears exactly when AUTHINFO USER was sent; a login that is held
    // back or refused beforehand must not show it.
    EXPECT_EQ(phases.contains(SyncPhase::authenticating), row.sent.contains(kUserLine));
  }
}

TEST(NntpNegotiation, AStepThatHangsTimesOut) {
  QtTimerService timers;
  auto server = std::make_shared<ScriptedNntpState>();
  server->replies.insert("MODE READER", "");
  NntpClient client(std::make_unique<ScriptedNntpConnection>(server));
  server->feed("200 ready\r\n");
  ServerConfig::Fields f;
  f.host = "news.test";
  // Plain mode sends no CAPABILITIES, so MODE READER is the first command and the one that is left
  // waiting.
  f.tlsMode = TlsMode::plain;
  // The 50 ms limit belongs to negotiation itself, so the error comes from the step that hangs and
  // not from runTask.
  EXPECT_THROW(testing::runTask(negotiateNntpSession(client, ServerConfig(f), false, 50ms, timers)),
               TimeoutError);
  // After the timeout the client still names the unanswered command, by its verb alone: "MODE" for
  // "MODE READER".
  EXPECT_EQ(client.verbInFlight(), "MODE");
}

}  // namespace negotiation_test
}  // namespace
}  // namespace lw
