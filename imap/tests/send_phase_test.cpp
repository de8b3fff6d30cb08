// The IMAP send phase against aiosmtpd: what stays queued, what is sent, refused or
// quarantined, the Synchronet rewrite, the outcome-unknown quarantine after a cut, and that no
// text carries the password. The header helpers by table.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"
#include "imap/send_phase.h"
#include "testing/async_testing.h"
#include "testing/dovecot_fixture.h"
#include "testing/fake_outbound_stores.h"
#include "testing/qt_printers.h"
#include "testing/scripted_smtp_server.h"
#include "testing/smtp_fixture.h"

namespace lw {
namespace {
namespace send_phase_test {

// The recipient goes in unescaped, which lets tests build addresses with blanks or control
// characters. The From address has to match the sender the envelope checks expect.
QByteArray message(const QString& to, const QString& body = QStringLiteral("Hello there")) {
  return (QStringLiteral("From: \"Ivan Petrov\" <larkwing@127.0.0.1>\r\n") +
          QStringLiteral("To: \"Anna\" <") + to + QStringLiteral(">\r\nSubject: s\r\n") +
          QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n\r\n") + body +
          QStringLiteral("\r\n"))
      .toUtf8();
}

// The colon tells two kinds apart in the expected lines: a SyncLog of level error reads "error:
// ...", a SyncError reads "error ..." without it.
QString describe(const SyncEvent& e) {
  if (const auto* log = std::get_if<SyncLog>(&e))
    return enumName(log->level) + QStringLiteral(": ") + log->text;
  if (const auto* err = std::get_if<SyncError>(&e)) return QStringLiteral("error ") + err->message;
  if (const auto* p = std::get_if<SyncProgress>(&e))
    return QStringLiteral("progress ") + enumName(p->phase);
  return QStringLiteral("other event");
}

// With `dieBeforeSentMark`, the first "sent" mark never lands: the program died right after the
// server took the message and before the mark, or the mark failed as on a full disk.
class CrashableSpool : public testing::FakeSpoolRepository {
 public:
  bool dieBeforeSentMark = false;
  QCoro::Task<> markTossed(qint64 id, QDateTime at) override {
    // exchange() clears the flag before the throw, so one mark fails and the later ones go
    // through. The base class isn't reached on that call, and the stored entry keeps its earlier
    // state.
    if (std::exchange(dieBeforeSentMark, false)) throw Error(QStringLiteral("killed"));
    co_await FakeSpoolRepository::markTossed(id, at);
  }
};

// One rig stands for an installation: spool, files and tally survive from one run() to the next,
// which lets a second call play the part of a restarted program. run() turns events into text
// lines that the tests compare in order.
struct Rig {
  QTemporaryDir root;
  CrashableSpool spool;
  SyncSessionTally tally;
  // Counts attempts, including those that fail; the fixture's own count covers connections that
  // arrived.
  int connects = 0;
  int plans = 0;
  quint16 port = 0;
  // Every line of the last run in the order it came, the dial plan's included.
  QStringList all;
  // Read afresh by config() on each run, so a test may change it beforehand. run() searches for
  // the current value, a wrong password included.
  QString password = QString::fromLatin1(testing::SmtpFixture::kPassword);
  QString username = QString::fromLatin1(testing::SmtpFixture::kUser);

  // The 5 is the server id that queue() and config() also use. The phase receives only the root,
  // so the folder name and the ids must change together.
  QString dir() const { return root.filePath(QStringLiteral("server_5")); }

  void queue(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(dir());
    QFile f(dir() + u'/' + name);
    // A fatal assertion leaves only queue(), not the test that called it; the entry is then never
    // stored.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closed before the entry is stored, so that the bytes are on disk by the time the phase looks
    // for them.
    f.close();
    SpoolEntry entry(SpoolEntry::Fields{.serverId = 5,
                                        .direction = SpoolDirection::outbound,
                                        .filename = name,
                                        .sizeBytes = bytes.size(),
                                        .receivedAt = QDateTime::currentDateTimeUtc()});
    testing::runTask(spool.upsert(entry));
  }

  // Built new for each run, which is how changes to the user name or password take effect.
  ServerConfig config() const {
    ServerConfig::Fields f;
    f.id = 5;
    f.kind = ServerKind::imap;
    f.host = QStringLiteral("127.0.0.1");
    f.username = username;
    f.password = password;
    f.tlsCertSha256 = testing::DovecotFixture::certificatePin();
    return ServerConfig(f);
  }

  // The phase's events, then the lines queued in the tally (the driver drains it next). No line
  // may hold the password.
  QStringList run(bool synchronet = false) {
    ImapSendPhasePorts ports{spool, root.path(), SystemClock::instance()};
    ports.smtpPort = port;
    // Wraps the real connectSmtp() just to count the attempt, so the tests still speak SMTP over a
    // socket.
    ports.connectSmtp = [this](ImapEndpoint endpoint) {
      ++connects;
      return connectSmtp(std::move(endpoint));
    };
    // Shared with the callbacks, which thus never write to a list or flag that has gone out of
    // scope.
    auto out = std::make_shared<QStringList>();
    auto done = std::make_shared<bool>(false);
    EventStream<SyncEvent> phase = imapSendPhase(ports, config(), tally, synchronet);
    // An exception from the stream becomes a line like any other, so an unexpected one shows up in
    // the comparison instead of being lost.
    auto sub = phase.listen([out](const SyncEvent& e) { out->append(describe(e)); },
                            [out](std::exception_ptr e) {
                              out->append(QStringLiteral("stream error ") + exceptionText(e));
                            },
                            [done] { *done = true; });
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value. After a timeout, the lines gathered so far are still returned.
    EXPECT_TRUE(testing::spinUntil([done] { return *done; }, 30000));
    // Read once the stream has ended, so these lines follow the stream's events whatever their
    // times were.
    for (const SyncEvent& e : tally.takeQueued()) out->append(describe(e));
    // Keeps the dial plans that the returned list leaves out, for tests that check where a plan
    // stands among the other lines.
    all = *out;
    QStringList lines;
    // Diagnostics are stored with the entry and outlive the run, so they are searched for the
    // password as well as the events.
    for (const QString& status : statuses())
      EXPECT_FALSE(status.contains(password)) << status.toStdString();
    for (const QString& line : *out) {
      EXPECT_FALSE(line.contains(password)) << line.toStdString();
      // The dial plan of the SMTP connection, counted apart.
      if (line.startsWith(QStringLiteral("info: SMTP ")))
        ++plans;
      else
        lines.append(line);
    }
    return lines;
  }

  // One line per entry, as "name status", with the diagnostics in parentheses when there are any.
  // An entry still waiting shows as "received".
  QStringList statuses() const {
    QStringList out;
    for (const SpoolEntry& e : spool.rows())
      out.append(e.filename() + u' ' + enumName(e.status()) +
                 (e.diagnostics() ? QStringLiteral(" (") + *e.diagnostics() + u')' : QString()));
    return out;
  }
  bool onDisk(const QString& name) const { return QFile::exists(dir() + u'/' + name); }
};

class SendPhase : public ::testing::Test {
 protected:
  // Returns a bool for the caller to assert on: a fatal assertion in here would end only the
  // helper, and the test would go on without a server. The port is set only after a successful
  // start.
  bool startServer(testing::SmtpFixture& server, const QString& python) {
    if (!server.start(python)) {
      ADD_FAILURE() << server.errorText().toStdString();
      return false;
    }
    rig.port = server.port();
    return true;
  }
  // gtest builds a new fixture object for each test, so no spool, folder or count carries over
  // between tests.
  Rig rig;
};

TEST_F(SendPhase, NothingQueuedConnectsNowhereAndSaysNothing) {
  // No server is started. An attempt to connect would raise the count and add lines, and both are
  // expected to be empty.
  rig.port = 1;
  EXPECT_EQ(rig.run(), QStringList());
  EXPECT_EQ(rig.connects, 0);
}

TEST_F(SendPhase, ADeferredFirstStaysQueuedWhileTheSecondIsSentOverTheSameConnection) {
  // The macro declares `python`, the interpreter that startServer() passes on to the fixture.
  LW_REQUIRE_AIOSMTPD(python);
  testing::SmtpFixture server;
  ASSERT_TRUE(startServer(server, python));
  // Replies are chosen by recipient, and one that isn't listed is accepted. A 4xx reply is
  // temporary: the first message keeps its file and its place in the queue, and the session goes
  // on to the second.
  ASSERT_TRUE(server.setScript({{"first@echo.ftn", "452 4.3.1 try later"}}));
  rig.queue("smtp_1.eml", message("first@echo.ftn"));
  // A line that starts with a dot must be sent with the dot doubled, or SMTP could read it as the
  // end of the text. The server removes the extra dot, so the stored data shows one again.
  rig.queue("smtp_2.eml", message("second@echo.ftn", ".leading dot"));
  EXPECT_EQ(rig.run(), (QStringList{"progress sending",
                                    "warning: post smtp_1.eml deferred (SMTP 452 4.3.1 try later)",
                                    "info: posted smtp_2.eml to second@echo.ftn"}));
  EXPECT_EQ(rig.statuses(), (QStringList{"smtp_1.eml received", "smtp_2.eml tossed"}));
  EXPECT_TRUE(rig.onDisk("smtp_1.eml"));
  EXPECT_FALSE(rig.onDisk("smtp_2.eml"));
  EXPECT_EQ(rig.connects, 1);
  // Checked on the server's side too: the deferral must not lead to a reconnect.
  EXPECT_EQ(server.connections(), 1);
  const QList<QJsonObject> sent = server.envelopes();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0]["mail_from"].toString(), QStringLiteral("larkwing@127.0.0.1"));
  EXPECT_EQ(sent[0]["rcpt_tos"].toArray().at(0).toString(), QStringLiteral("second@echo.ftn"));
  EXPECT_TRUE(sent[0]["mail_options"].toArray().contains(QStringLiteral("BODY=8BITMIME")));
  EXPECT_TRUE(sent[0]["data"].toString().contains(QStringLiteral("\r\n.leading dot\r\n")));
}

TEST_F(SendPhase, ARecipientRefusedWith550IsQuarantinedWithAnErrorEvent) {
  LW_REQUIRE_AIOSMTPD(python);
  testing::SmtpFixture server;
  ASSERT_TRUE(startServer(server, python));
  // A 5xx reply is final, so sending again can't help and the entry leaves the queue. The event
  // and the stored diagnostics word the same reply differently, with "SMTP 550 5.1.1" in one and
  // "SMTP 550: 5.1.1" in the other.
  ASSERT_TRUE(server.setScript({{"nope@echo.ftn", "550 5.1.1 no such area"}}));
  rig.queue("smtp_1.eml", message("nope@echo.ftn"));
  EXPECT_EQ(rig.run(),
            (QStringList{"progress sending",
                         "error post smtp_1.eml to nope@echo.ftn rejected (SMTP 550 5.1.1 no "
                         "such area)"}));
  EXPECT_EQ(rig.statuses(), QStringList{"smtp_1.eml quarantined (SMTP 550: 5.1.1 no such area)"});
}

TEST_F(SendPhase, AWrongPasswordFailsTheSessionOnceAndDequeuesNothing) {
  LW_REQUIRE_AIOSMTPD(python);
  testing::SmtpFixture server;
  ASSERT_TRUE(startServer(server, python));
  rig.password = QStringLiteral("not-the-password-42");
  rig.queue("smtp_1.eml", message("a@echo.ftn"));
  // The second message shows that the login failure is reported once for the session, not once per
  // message, and that both stay queued for a later attempt.
  rig.queue("smtp_2.eml", message("b@echo.ftn"));
  const QStringList lines = rig.run();
  ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("progress sending"));
  EXPECT_EQ(lines[1], QStringLiteral("error SMTP session failed: ImapConnectException: SMTP "
                                     "authentication failed: 5.7.8 Authentication credentials "
                                     "invalid"));
  EXPECT_EQ(rig.statuses(), (QStringList{"smtp_1.eml received", "smtp_2.eml received"}));
  EXPECT_TRUE(server.envelopes().isEmpty());
}

TEST_F(SendPhase, NothingListeningStopsAfterOneConnectAttempt) {
  // A port with no listener, so the connect itself fails. Two messages are waiting, yet one
  // attempt must settle it for both.
  rig.port = testing::freeLoopbackPort();
  rig.queue("smtp_1.eml", message("a@echo.ftn"));
  rig.queue("smtp_2.eml", message("b@echo.ftn"));
  const QStringList lines = rig.run();
  ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("progress sending"));
  EXPECT_TRUE(lines[1].startsWith("error SMTP connect failed: ")) << lines[1].toStdString();
  EXPECT_EQ(rig.connects, 1);
  EXPECT_EQ(rig.plans, 1);
  EXPECT_EQ(rig.statuses(), (QStringList{"smtp_1.eml received", "smtp_2.eml received"}));
  // The attempt's dial plan comes before the failure it ended in.
  ASSERT_EQ(rig.all.size(), 3) << rig.all.join(u'\n').toStdString();
  EXPECT_TRUE(rig.all[1].startsWith("info: SMTP ")) << rig.all.join(u'\n').toStdString();
  EXPECT_EQ(rig.all[2], lines[1]);
}

TEST_F(SendPhase, FilesWithoutAUsableToAreQuarantined) {
  LW_REQUIRE_AIOSMTPD(python);
  testing::SmtpFixture server;
  ASSERT_TRUE(startServer(server, python));
  // The "to:" after the blank line belongs to the body and must not be used as the recipient.
  rig.queue("smtp_1.eml", "From: <larkwing@127.0.0.1>\r\nSubject: s\r\n\r\nto: body@echo.ftn\r\n");
  // A blank in this address, and a control character in the next, make it unusable, and it is
  // handled like a missing one. The server is running, so the empty envelope list shows that
  // nothing was offered to it.
  rig.queue("smtp_2.eml", message("a b@echo.ftn"));
  rig.queue("smtp_3.eml", message(QStringLiteral("a\x01b@echo.ftn")));
  EXPECT_EQ(rig.run(),
            (QStringList{"progress sending",
                         "warning: outbound smtp_1.eml has no recipient — quarantined",
                         "warning: outbound smtp_2.eml has no recipient — quarantined",
                         "warning: outbound smtp_3.eml has no recipient — quarantined"}));
  EXPECT_EQ(rig.statuses(), (QStringList{"smtp_1.eml quarantined (no To header in smtp_1.eml)",
                                         "smtp_2.eml quarantined (no To header in smtp_2.eml)",
                                         "smtp_3.eml quarantined (no To header in smtp_3.eml)"}));
  EXPECT_TRUE(server.envelopes().isEmpty());
}

// aiosmtpd refuses "sub:" local parts at RCPT TO as Synchronet does not: the scripted server
// stands in for the BBS.
TEST_F(SendPhase, SynchronetSendsAsTheBbsUserToTheEhloName) {
  testing::ScriptedSmtpServer server;
  // The EHLO reply has to name the host, as that name becomes the domain of the sender and
  // recipient. It also offers 8BITMIME, without which the BODY parameter expected below couldn't
  // be used.
  server.setReply([](const QByteArray& line) {
    if (line.startsWith("EHLO")) return QByteArray("250-bbs.example.org hi\r\n250 8BITMIME\r\n");
    return testing::ScriptedSmtpServer::okAll(line);
  });
  ASSERT_TRUE(server.start());
  rig.port = server.port();
  // Queued with the configured host as its domain; the envelope must carry bbs.example.org
  // instead.
  rig.queue("smtp_1.eml", message("sub:MAIN_GEN@127.0.0.1"));
  EXPECT_EQ(
      rig.run(true),
      (QStringList{"progress sending", "info: posted smtp_1.eml to sub:MAIN_GEN@bbs.example.org"}));
  EXPECT_TRUE(server.commands().contains("MAIL FROM:<ivan.petrov@bbs.example.org> BODY=8BITMIME"));
  EXPECT_TRUE(server.commands().contains("RCPT TO:<sub:MAIN_GEN@bbs.example.org>"));
  ASSERT_EQ(server.messages().size(), 1);
  // The From header is rewritten to match the envelope sender, while the To header keeps the
  // address it was queued with.
  EXPECT_TRUE(server.messages().first().startsWith(
      "From: \"Ivan Petrov\" <ivan.petrov@bbs.example.org>\r\nTo: \"Anna\" "
      "<sub:MAIN_GEN@127.0.0.1>\r\n"));
}

TEST_F(SendPhase, ACutAfterTheTextQuarantinesAsOutcomeUnknownAndEndsThePhase) {
  LW_REQUIRE_AIOSMTPD(python);
  testing::SmtpFixture server;
  ASSERT_TRUE(startServer(server, python));
  // The connection ends after the text is sent and before a reply, so the client can't tell
  // whether the message was accepted. Sending it again could deliver it twice.
  ASSERT_TRUE(server.setScript({{"cut@echo.ftn", testing::SmtpFixture::kCutAfterData}}));
  rig.queue("smtp_1.eml", message("cut@echo.ftn"));
  rig.queue("smtp_2.eml", message("b@echo.ftn"));
  testing::UncaughtCapture uncaught;
  const QStringList lines = rig.run();
  // Fatal, because the lines are indexed below; the full list is printed to show what came
  // instead.
  ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("progress sending"));
  EXPECT_EQ(lines[1], QStringLiteral("error: post smtp_1.eml: no verdict from the server — "
                                     "quarantined as outcome-unknown, never auto-retried"));
  EXPECT_TRUE(lines[2].startsWith("error SMTP session failed: ")) << lines[2].toStdString();
  const QStringList status = rig.statuses();
  ASSERT_EQ(status.size(), 2);
  EXPECT_TRUE(status[0].startsWith("smtp_1.eml quarantined (SMTP outcome unknown ("))
      << status[0].toStdString();
  EXPECT_TRUE(
      status[0].endsWith(") — the server may have accepted this message; check before "
                         "re-queueing)"))
      << status[0].toStdString();
  // The second message was never offered, so it keeps its place in the queue. The file of the
  // first stays on disk for whoever checks its outcome.
  EXPECT_EQ(status[1], QStringLiteral("smtp_2.eml received"));
  EXPECT_TRUE(rig.onDisk("smtp_1.eml"));
}

// Killed (or the disk full) between the server's 250 and the spool's mark: the message is not
// reported as sent and stays in flight; the next phase cannot ask an SMTP server whether it has
// it, so the entry is quarantined as outcome-unknown, never sent again.
TEST_F(SendPhase, AMessageHandedOverBeforeACrashIsQuarantinedNotSentAgain) {
  LW_REQUIRE_AIOSMTPD(python);
  testing::SmtpFixture server;
  ASSERT_TRUE(startServer(server, python));
  rig.queue("smtp_1.eml", message("a@echo.ftn"));
  rig.spool.dieBeforeSentMark = true;
  testing::UncaughtCapture uncaught;
  const QStringList killed = rig.run();
  // The server holds the message although the mark failed, which is the state the second run has
  // to cope with.
  ASSERT_EQ(server.envelopes().size(), 1) << killed.join(u'\n').toStdString();
  // The in-flight mark is what the next run goes by. The status still reads "received", the same
  // as for a message never sent.
  ASSERT_TRUE(postInFlightAs(rig.spool.rows().at(0)));
  ASSERT_EQ(killed.size(), 3) << killed.join(u'\n').toStdString();
  EXPECT_EQ(killed[1], QStringLiteral("error: post smtp_1.eml was accepted by the server but could "
                                      "not be marked as sent (killed) — it is checked at the next "
                                      "start, not sent again blindly"));
  EXPECT_EQ(killed[2], QStringLiteral("error SMTP session failed: killed"));
  // Neither counter moves yet: the message can't be called sent without its mark, and it becomes
  // outcome-unknown only in the next run.
  EXPECT_EQ(rig.tally.sent, 0);
  EXPECT_EQ(rig.tally.outcomeUnknown, 0);
  EXPECT_EQ(rig.statuses(), QStringList{"smtp_1.eml received"});
  EXPECT_TRUE(rig.onDisk("smtp_1.eml"));

  // The same rig again, now with the flag cleared, so marks work as usual.
  const QStringList lines = rig.run();
  EXPECT_EQ(lines, (QStringList{"progress sending",
                                "error: post smtp_1.eml: no verdict from the server — quarantined "
                                "as outcome-unknown, never auto-retried"}));
  EXPECT_EQ(rig.statuses(),
            QStringList{"smtp_1.eml quarantined (SMTP outcome unknown (the program ended while "
                        "waiting for the server's verdict) — the server may have accepted this "
                        "message; check before re-queueing)"});
  // Both counts are unchanged since the first run: the entry is quarantined without even opening a
  // connection.
  EXPECT_EQ(server.envelopes().size(), 1);
  EXPECT_EQ(rig.connects, 1);
  EXPECT_EQ(rig.tally.outcomeUnknown, 1);
}

TEST(SendPhaseHeaders, HeaderAddressAndFromRewrite) {
  struct Case {
    QString text;
    QString name;
    std::optional<QString> expected;
  };
  // Header names match in any letter case, and lines may end in a bare LF. With several addresses
  // the last one in angle brackets wins, so "x <one@b>, y <two@b>" gives "two@b". The search stops
  // at the blank line, and an empty header counts as none.
  const QList<Case> cases = {
      {"To: \"Anna\" <a@b>\r\n\r\n", "to", "a@b"},
      {"to:   plain@b  \r\n\r\n", "to", "plain@b"},
      {"TO: x <one@b>, y <two@b>\r\n\r\n", "to", "two@b"},
      {"Subject: s\r\n\r\nTo: body@b\r\n", "to", std::nullopt},
      {"To:\r\n\r\n", "to", std::nullopt},
      {"From: <f@b>\nTo: <t@b>\n", "from", "f@b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(headerAddress(c.text, c.name), c.expected) << c.text.toStdString();

  // The last angle brackets are replaced, so the "<x>" inside the quoted name survives. The header
  // keeps its own spelling, and the "From:" in the body isn't touched.
  EXPECT_EQ(withFromAddress("Subject: s\r\nfrom: \"Ivan <x>\" <old@h>\r\n\r\nFrom: body", "n@d"),
            QStringLiteral("Subject: s\r\nfrom: \"Ivan <x>\" <n@d>\r\n\r\nFrom: body"));
  // A bare address gains angle brackets when it is replaced.
  EXPECT_EQ(withFromAddress("From: old@h\r\n\r\nx", "n@d"), QStringLiteral("From: <n@d>\r\n\r\nx"));
  // Without a From header the text comes back unchanged; none is added.
  EXPECT_EQ(withFromAddress("To: <t@h>\r\n\r\nFrom: x", "n@d"),
            QStringLiteral("To: <t@h>\r\n\r\nFrom: x"));
}

}  // namespace send_phase_test
}  // namespace
}  // namespace lw
