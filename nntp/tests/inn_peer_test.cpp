// The client against INN (nnrpd on a tree of its own): CAPABILITIES, STARTTLS with the pinned
// test certificate, a ckpasswd login, implicit TLS, and LIST ACTIVE, COUNTS and NEWSGROUPS of
// the test groups through the catalogue; one whole session of the transport.
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "core/ports/sync_session.h"
#include "core/runtime/errors.h"
#include "net/tls.h"
#include "nntp/negotiation.h"
#include "nntp/newsgroup_catalog.h"
#include "nntp/nntp_outbound.h"
#include "nntp/nntp_transport.h"
#include "nntp/response.h"
#include "nntp/sync_marks.h"
#include "nntp/tcp_connection.h"
#include "testing/async_testing.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/inn_fixture.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

namespace lw {
namespace {
namespace inn_peer_test {

using namespace std::chrono_literals;
using testing::InnFixture;

// Runs the NNTP client against a real nnrpd, from a bare connection through negotiation up to the
// catalogue and whole transport sessions. InnPeer gives each test a server of its own, and
// config() ties the sessions to it with the pin computed here; InnPosting starts the same fixture
// in the mode that takes articles. The posting tests lay a file and a matching spool entry side by
// side, run a sync, and then judge the collected events, the log lines and the status left in the
// spool. Coroutines are driven to their end by runTask and event streams by spinUntil, both with a
// time limit.
QString testPin() {
  QFile file(testing::sourceDir() + "/net/tests/data/server_cert.pem");
  // EXPECT, since an ASSERT needs a function that returns void. After a failed open the code goes
  // on and hashes whatever an empty read yields, so the tests that use the pin fail too.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  // The digest is taken over the DER bytes, so the PEM text has to be decoded first; hashing the
  // file as it stands would give another value.
  return certSha256Hex(QSslCertificate(file.readAll(), QSsl::Pem).toDer());
}

// gtest builds a new fixture object for each test, so no articles, marks or connections pass from
// one test to the next.
class InnPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    LW_REQUIRE_NNRPD(nnrpd);
    // A fatal failure in SetUp keeps gtest from running the test body, so no test talks to a
    // server that did not start.
    ASSERT_TRUE(inn.start(nnrpd)) << inn.errorText().toStdString();
  }

  // Only the mode, port and password vary. The pin is set for each mode, which makes a session
  // that stays in clear an error instead of a silent fallback. The id is left at its default, and
  // the spool tests put their files under server_0 to go with it.
  ServerConfig config(TlsMode mode, quint16 port, QString password = InnFixture::kPassword) {
    ServerConfig::Fields f;
    f.kind = ServerKind::nntp;
    f.host = "127.0.0.1";
    f.port = port;
    f.tlsMode = mode;
    f.tlsCertSha256 = testPin();
    f.username = QString::fromLatin1(InnFixture::kUser);
    f.password = password;
    f.defaultCharset = "UTF-8";
    return ServerConfig(f);
  }

  QList<NewsgroupInfo> fetch(const ServerConfig& c) {
    NewsgroupFetchOptions o;
    // Shorter than the 30000 ms given to runTask below, so that a stalled server can show up as
    // the client's own error before the test runner gives up.
    o.timeout = 20s;
    o.timers = &timers;
    return testing::runTask(fetchNewsgroups(c, o), 30000);
  }

  InnFixture inn;
  QtTimerService timers;
};

TEST_F(InnPeer, StartTlsWithThePinThenLogin) {
  NntpConnectOptions o;
  o.services.timers = &timers;
  std::unique_ptr<NntpConnection> connection =
      testing::runTask(connectNntp("127.0.0.1", inn.port(), o), 30000);
  // The raw pointer is taken before the connection moves into the client. Moving the unique_ptr
  // leaves the object where it is, so isEncrypted() can be asked of the same connection before and
  // after the upgrade, as long as the client lives.
  auto* tcp = dynamic_cast<TcpNntpConnection*>(connection.get());
  ASSERT_NE(tcp, nullptr);
  EXPECT_FALSE(tcp->isEncrypted());
  QStringList log;
  // The callback writes to log by reference; log is declared before the client and so outlives it.
  NntpClient client(std::move(connection), [&](const QString& line) { log.append(line); });
  const NntpSessionResult result = testing::runTask(
      negotiateNntpSession(client, config(TlsMode::starttls, inn.port()), false, 20s, timers),
      30000);
  // The first flag says that a login took place. The second would be true for a session in clear
  // with a password configured, as the rows of the negotiation table show.
  EXPECT_EQ(result, (NntpSessionResult{true, false}));
  EXPECT_TRUE(tcp->isEncrypted());
  // Fatal, because the fixed indexes and last() below need these entries. Up to the 382 the order
  // is checked line by line; after it, presence is enough for the login commands.
  ASSERT_GE(log.size(), 6);
  EXPECT_EQ(log[0], "> CAPABILITIES");
  EXPECT_TRUE(log[1].startsWith("< 101")) << log[1].toStdString();
  EXPECT_EQ(log[2], "> STARTTLS");
  EXPECT_TRUE(log[3].startsWith("< 382")) << log[3].toStdString();
  EXPECT_TRUE(log.contains("> AUTHINFO USER reader"));
  EXPECT_TRUE(log.contains("> AUTHINFO PASS ****"));
  // With the login's answer as the last line, MODE READER was not sent again after it; negotiation
  // repeats that command when the first try is answered with 480.
  EXPECT_TRUE(log.last().startsWith("< 281")) << log.last().toStdString();
  for (const QString& line : log) EXPECT_FALSE(line.contains(InnFixture::kPassword));

  // The stream survived the upgrade: LIST ACTIVE over TLS.
  NntpCommandOptions block;
  // A 215 reply is followed by a list that ends with a lone dot. Without this option the list
  // would not be taken as part of the response.
  block.multiline = true;
  const NntpResponse active = testing::runTask(client.command("LIST ACTIVE", block), 30000);
  EXPECT_EQ(active.code, 215);
  ASSERT_TRUE(active.lines.has_value());
  EXPECT_EQ(active.lines->size(), InnFixture::groups().size());
  testing::runTask(client.close());
}

TEST_F(InnPeer, CatalogueOverStartTlsAndImplicitTls) {
  // An ASSERT inside the lambda leaves only the lambda, so a wrong size in the first check does
  // not keep the second fetch from running.
  const auto check = [](const QList<NewsgroupInfo>& groups) {
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].name, "alt.larkwing.misc");
    EXPECT_EQ(groups[0].description, "Larkwing miscellany");
    EXPECT_EQ(groups[1].name, "local.Empty");  // upper case sorts first
    // A group without a description stays in the catalogue with an empty text; it is not dropped.
    EXPECT_EQ(groups[1].description, "");
    EXPECT_EQ(groups[2].name, "local.test");
    EXPECT_EQ(groups[2].description, "Local test group");
    for (const NewsgroupInfo& g : groups) {
      EXPECT_EQ(g.count, 0) << g.name.toStdString();  // LIST COUNTS of the empty overview
      // A number taken from LIST COUNTS is exact and must not carry the mark of an estimate.
      EXPECT_FALSE(g.estimated);
    }
  };
  // Success here proves the upgrade: in auto mode a server without STARTTLS would let the session
  // go on in clear, but with a pin configured negotiation refuses that.
  check(fetch(config(TlsMode::auto_, inn.port())));
  check(fetch(config(TlsMode::implicitTls, inn.tlsPort())));
}

TEST_F(InnPeer, RefusalsOfTheRealServer) {
  try {
    fetch(config(TlsMode::implicitTls, inn.tlsPort(), "wrong"));
    // Reached only when fetch returns normally; without it a login that wrongly succeeds would
    // pass unnoticed, as the checks sit in the catch block.
    ADD_FAILURE() << "logged in with a wrong password";
  } catch (const NntpError& e) {
    // message() is the bare text. The server's reply is kept apart in response(), while what()
    // joins the two, as in "authentication failed (481 wrong)".
    EXPECT_EQ(e.message(), "authentication failed");
    ASSERT_TRUE(e.response().has_value());
    EXPECT_EQ(e.response()->code, 481);
  }

  // Works on a copy of the fields, so that everything but the pin stays as in the sessions that
  // succeed, and the refusal can come from nothing else.
  ServerConfig::Fields f = config(TlsMode::starttls, inn.port()).fields();
  // 64 hex digits are the length of a SHA-256 digest, so the pin is well formed and is refused for
  // not matching, not for its shape.
  f.tlsCertSha256 = QString(64, u'0');
  try {
    fetch(ServerConfig(f));
    ADD_FAILURE() << "a wrong pin was accepted";
  } catch (const NntpError& e) {
    EXPECT_TRUE(e.message().startsWith("server certificate does not match the pinned fingerprint"))
        << e.what();
    EXPECT_EQ(e.kind(), SyncFailureKind::tlsFailure);
  }

  // The wrong pin set above stays in f; only the way into TLS changes.
  f.tlsMode = TlsMode::implicitTls;
  f.port = inn.tlsPort();
  try {
    fetch(ServerConfig(f));
    ADD_FAILURE() << "a wrong pin was accepted";
  } catch (const NntpError& e) {
    EXPECT_TRUE(e.message().startsWith("server certificate does not match the pinned fingerprint"))
        << e.what();
    // The same mismatch carries tlsFailure when it is met during STARTTLS but no kind on the
    // implicit TLS port. Code that sorts failures by kind alone would not see this one as a TLS
    // failure.
    EXPECT_FALSE(e.kind().has_value());
  }
}

}  // namespace inn_peer_test
}  // namespace
}  // namespace lw

namespace lw {
namespace {
namespace inn_peer_test {

// One session of the transport over STARTTLS and a login: every group is selected and, being
// empty, gets its high-water mark as its mark.
TEST_F(InnPeer, TransportSessionWalksTheGroups) {
  testing::FakeGroupRepository groups;
  // With no entries in the spool there is nothing to send, which is why a root directory that does
  // not exist will do for the transport below.
  testing::FakeSpoolRepository spool;
  for (const QString& name : InnFixture::groups()) {
    Group::Fields g;
    g.serverId = 0;
    g.name = name;
    groups.add(Group(g));
  }
  NntpTransport transport(
      NntpTransportPorts{groups, spool, "/nonexistent", SystemClock::instance(), timers});
  QList<SyncEvent> events;
  bool done = false;
  // Both the error and the end callback set done, so a failed stream ends the wait at once and not
  // after 30 seconds. Which of them it was is settled by the check that the last event is
  // SyncCompleted.
  auto sub = transport.sync(config(TlsMode::starttls, inn.port()), {}, SyncState::neverSynced())
                 .listen([&](const SyncEvent& e) { events.append(e); },
                         [&](std::exception_ptr) { done = true; }, [&] { done = true; });
  ASSERT_TRUE(testing::spinUntil([&] { return done; }, 30000));
  ASSERT_TRUE(std::holds_alternative<SyncCompleted>(events.last()));
  // A reference into the events list: appending to the list after this point could move its
  // elements and leave the reference dangling.
  const SyncResult& result = std::get<SyncCompleted>(events.last()).result;
  EXPECT_TRUE(result.ok) << result.errors.join("; ").toStdString();
  const NntpSyncMarks marks = NntpSyncMarks::parse(result.transportData);
  QStringList lines;
  for (const SyncEvent& e : events)
    if (const auto* l = std::get_if<SyncLog>(&e)) lines.append(l->text);
  // Without innd the overview holds no article: every group is empty to nnrpd.
  EXPECT_EQ(marks.nntpLastArticleByGroup.value("local.test", -1), 0)
      << lines.join("\n").toStdString();
  // The fallback of -1 tells a missing entry from a real mark of 0. The group with mark 10 needs
  // no such fallback, since a missing entry would give 0 and fail anyway.
  EXPECT_EQ(marks.nntpLastArticleByGroup.value("alt.larkwing.misc", -1), 0);
  EXPECT_EQ(marks.nntpLastArticleByGroup.value("local.Empty"), 10);
  // Stays false when no SyncSessionEstablished event came at all, so the final check covers both
  // the event and its mechanism.
  bool established = false;
  for (const SyncEvent& e : events)
    if (const auto* s = std::get_if<SyncSessionEstablished>(&e))
      established = s->security.mechanism == AuthMechanism::plain;
  EXPECT_TRUE(established);
}

}  // namespace inn_peer_test
}  // namespace
}  // namespace lw

namespace lw {
namespace {
namespace inn_peer_test {

// Posts one article over a connection of its own, as another news client would.
QCoro::Task<int> postAsAnotherClient(ServerConfig config, QStringList lines, TimerService* timers) {
  // The config and the lines are taken by value and live in the coroutine's frame, so they stay
  // valid across each co_await even if the caller's temporaries are gone. The timer service is
  // only pointed to and must outlive the task.
  NntpConnectOptions o;
  o.services.timers = timers;
  auto dial = connectNntp(config.host(), *config.port(), o);
  std::unique_ptr<NntpConnection> connection = co_await dial;
  NntpClient client(std::move(connection));
  auto negotiating = negotiateNntpSession(client, config, false, 20s, *timers);
  co_await negotiating;
  auto posting = client.command(QStringLiteral("POST"));
  const NntpResponse go = co_await posting;
  // Holds the answer to POST itself unless the article goes out. A caller thus gets 240 for an
  // accepted article, the server's refusal of the article, or its refusal to let the client post
  // at all.
  int code = go.code;
  // 340 is the server's go-ahead; sending the lines after any other answer would have them read as
  // commands.
  if (go.code == 340) {
    auto sending = client.sendArticle(lines);
    const NntpResponse done = co_await sending;
    code = done.code;
  }
  auto closing = client.close();
  co_await closing;
  co_return code;
}

class InnPosting : public InnPeer {
 protected:
  // Does not call InnPeer::SetUp, which would start the server a first time without the second
  // argument; the fixture is to be started once, in the mode for posting.
  void SetUp() override {
    LW_REQUIRE_NNRPD(nnrpd);
    ASSERT_TRUE(inn.start(nnrpd, true)) << inn.errorText().toStdString();
  }
};

// innd behind nnrpd: another client's article with FTN headers, then our CP866 post from the
// spool; the post is accepted, found by OVER and arrives read as our own, the other article
// with its FTN identity restored.
TEST_F(InnPosting, Cp866PostIsFoundByOverAndArrivesAsOurOwn) {
  const ServerConfig cfg = config(TlsMode::starttls, inn.port());
  const int other = testing::runTask(
      postAsAnotherClient(cfg,
                          {"From: Boris Sidorov <boris@example.org>", "Newsgroups: local.test",
                           "Subject: From elsewhere", "X-FTN-MSGID: 2:5020/1 12345678",
                           "X-Comment-To: All", "", "Hello from another client."},
                          &timers),
      30000);
  // Fatal, since the numbers below rest on it: with the mark at 3, this article becomes 4 and our
  // own post 5.
  ASSERT_EQ(other, 240);

  QTemporaryDir root;
  QDir().mkpath(root.path() + "/server_0");
  // The transport finds the file through the spool entry, so this name must equal the entry's
  // filename set below.
  QFile file(root.path() + "/server_0/p1.nntp");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Written without text mode, so the CRLF line ends reach the disk as they stand. The body is
  // given as bytes because the article declares 8bit cp866 and must not pass through UTF-8 on its
  // way.
  file.write(
      "From: =?cp866?B?iKKgrSCPpeLgrqI=?= <ivan@example.org>\r\n"
      "Newsgroups: local.test\r\nSubject: =?cp866?B?j+CooqXi?=\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=cp866\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n" +
      QByteArray::fromHex("92a5aae1e220afa8e1ecaca0") + "\r\n");
  // Closing flushes the buffer; the transport opens the file by its path and could otherwise find
  // it empty.
  file.close();
  testing::FakeSpoolRepository spool;
  SpoolEntry::Fields e;
  e.direction = SpoolDirection::outbound;
  e.filename = "p1.nntp";
  e.receivedAt = QDateTime::currentDateTime();
  testing::runTask(spool.upsert(SpoolEntry(e)));
  testing::FakeGroupRepository groups;
  Group::Fields g;
  g.name = "local.test";
  groups.add(Group(g));
  NntpTransport transport(
      NntpTransportPorts{groups, spool, root.path(), SystemClock::instance(), timers});

  QList<SyncEvent> events;
  bool done = false;
  auto sub = transport.sync(cfg, {}, SyncState::neverSynced())
                 .listen([&](const SyncEvent& ev) { events.append(ev); },
                         [&](std::exception_ptr) { done = true; }, [&] { done = true; });
  ASSERT_TRUE(testing::spinUntil([&] { return done; }, 30000));
  QStringList lines;
  QList<IncomingMessage> got;
  for (const SyncEvent& ev : events) {
    if (const auto* l = std::get_if<SyncLog>(&ev)) lines.append(l->text);
    if (const auto* m = std::get_if<SyncMessageReceived>(&ev)) got.append(m->message);
  }
  const SyncResult& result = std::get<SyncCompleted>(events.last()).result;
  EXPECT_TRUE(result.ok) << lines.join("\n").toStdString();
  // For an outbound entry tossed means sent: markTossed is the write that follows the server's
  // acceptance.
  EXPECT_EQ(spool.rows().at(0).status(), SpoolStatus::tossed);
  EXPECT_TRUE(lines.contains(
      "local.test: own post stored as article 5 — it will arrive read, not as new mail"))
      << lines.join("\n").toStdString();
  // Both articles arrive in the session that sent one of them, so the spool goes out before the
  // groups are read. They come in the order of their numbers: the other client's first, ours
  // second.
  ASSERT_EQ(got.size(), 2);
  EXPECT_FALSE(got[0].ownPost());
  EXPECT_EQ(got[0].subject(), "From elsewhere");
  ASSERT_TRUE(got[0].msgId());
  // Only the address part of "2:5020/1 12345678" is the origin; the rest is the serial.
  EXPECT_EQ(got[0].msgId()->origin(), "2:5020/1");
  EXPECT_TRUE(got[1].ownPost());
  EXPECT_EQ(got[1].subject(), "Привет");
  EXPECT_EQ(got[1].from().name(), "Иван Петров");
  EXPECT_EQ(NntpSyncMarks::parse(result.transportData).nntpLastArticleByGroup.value("local.test"),
            5);  // the active file starts local.test at 3
}

}  // namespace inn_peer_test
}  // namespace
}  // namespace lw

namespace lw {
namespace {
namespace inn_peer_test {

// A spool whose first "sent" mark never lands: the program died right after the server took
// the post and before the mark (every other write goes through).
class DiesBeforeTheSentMark : public testing::FakeSpoolRepository {
 public:
  // Also read by the test, to make sure that the failure was really reached and the first session
  // did not stop earlier for another reason.
  bool died = false;
  QCoro::Task<> markTossed(qint64 id, QDateTime at) override {
    if (!died) {
      // Set before the throw, so that just the first call fails and the mark of the next session
      // goes through.
      died = true;
      throw Error(QStringLiteral("killed before the mark"));
    }
    // The qualified name calls the base version; a plain call would come back here without end.
    co_await FakeSpoolRepository::markTossed(id, at);
  }
};

// A post rendered as the composer spools it, with one entry in `spool` under `root`.
QString spoolRenderedPost(const ServerConfig& config, const QString& root, SpoolRepository& spool,
                          const QString& subject) {
  // The clock is real while the last callback gives the same text at each call. That does no harm
  // as a test renders one post, on a server of its own.
  NntpOutboundRenderer renderer(
      QStringLiteral("LarkwingZireze/0.1.20+102 (Linux)"),
      [] { return QDateTime::currentDateTime(); }, [] { return QStringLiteral("0badf00d"); });
  Group::Fields g;
  g.serverId = config.id();
  g.name = QStringLiteral("local.test");
  g.kind = GroupKind::echo;
  Draft::Fields d;
  d.serverId = config.id();
  d.to = MessageAddressee(QStringLiteral("All"));
  d.subject = subject;
  d.text = QStringLiteral("Posted once, whatever happens.");
  const OutboundRendering r =
      testing::runTask(renderer.render(config, Group(g), Draft(d), {}), 10000);
  QDir().mkpath(root + "/server_0");
  QFile file(root + "/server_0/" + r.artifact().name());
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(r.artifact().bytes());
  file.close();
  SpoolEntry::Fields e;
  e.direction = SpoolDirection::outbound;
  // The renderer picks the name, and both the file above and this entry must use it, or the
  // transport would look for a file that is not there.
  e.filename = r.artifact().name();
  e.receivedAt = QDateTime::currentDateTime();
  testing::runTask(spool.upsert(SpoolEntry(e)));
  // Latin-1 maps each byte to one character, so the text can be split and compared without losing
  // any byte of the rendered article.
  return QString::fromLatin1(r.artifact().bytes());
}

// What a test needs from one session, sorted out of the event stream. If no SyncCompleted arrives,
// result keeps its default value.
struct Synced {
  SyncResult result;
  QStringList lines;     // log lines and errors
  QStringList subjects;  // of the articles the group pass delivered
};

Synced syncOnce(NntpTransport& transport, const ServerConfig& config) {
  // Each call starts from neverSynced, so the marks of an earlier session are not carried over.
  // What links two calls is the server, the repositories and the transport handed in.
  QList<SyncEvent> events;
  bool done = false;
  auto sub = transport.sync(config, {}, SyncState::neverSynced())
                 .listen([&](const SyncEvent& ev) { events.append(ev); },
                         [&](std::exception_ptr) { done = true; }, [&] { done = true; });
  EXPECT_TRUE(testing::spinUntil([&] { return done; }, 30000));
  Synced out;
  for (const SyncEvent& ev : events) {
    if (const auto* l = std::get_if<SyncLog>(&ev)) out.lines.append(l->text);
    if (const auto* x = std::get_if<SyncError>(&ev)) out.lines.append(x->message);
    if (const auto* m = std::get_if<SyncMessageReceived>(&ev))
      out.subjects.append(m->message.subject());
    if (const auto* c = std::get_if<SyncCompleted>(&ev)) out.result = c->result;
  }
  return out;
}

// Killed between INN's 240 and the spool's mark: the next session finds the article by its
// Message-ID (STAT) and does not post it again.
TEST_F(InnPosting, APostTheServerTookBeforeACrashIsFoundAndNotPostedAgain) {
  const ServerConfig cfg = config(TlsMode::starttls, inn.port());
  QTemporaryDir root;
  DiesBeforeTheSentMark spool;
  spoolRenderedPost(cfg, root.path(), spool, "Once across a crash");
  testing::FakeGroupRepository groups;
  Group::Fields g;
  g.name = "local.test";
  groups.add(Group(g));
  NntpTransport transport(
      NntpTransportPorts{groups, spool, root.path(), SystemClock::instance(), timers});

  const Synced first = syncOnce(transport, cfg);
  // The mark is tried only after the server has taken the post, so this also shows that the
  // article was accepted before the failure.
  ASSERT_TRUE(spool.died) << first.lines.join("\n").toStdString();
  ASSERT_EQ(spool.rows().at(0).status(), SpoolStatus::received);
  // The in-flight note has to be in the spool although the sent mark failed. It is what leads the
  // next session to ask for the article instead of posting it.
  ASSERT_TRUE(postInFlightAs(spool.rows().at(0)));
  EXPECT_EQ(first.result.sent, 0);
  EXPECT_TRUE(first.lines.contains(
      QStringLiteral("post %1 was accepted by the server but could not be marked as sent (killed "
                     "before the mark) — it is checked at the next start, not sent again blindly")
          .arg(spool.rows().at(0).filename())))
      << first.lines.join("\n").toStdString();

  const Synced second = syncOnce(transport, cfg);
  EXPECT_TRUE(second.result.ok) << second.lines.join("\n").toStdString();
  // Finding the article counts as sending it: the total moves from 0 in the first session to 1
  // here, with no second POST.
  EXPECT_EQ(second.result.sent, 1);
  EXPECT_EQ(spool.rows().at(0).status(), SpoolStatus::tossed);
  // Equality with a list of one, not contains(), so that a second copy on the server would fail
  // the test.
  EXPECT_EQ(second.subjects, QStringList{"Once across a crash"})
      << second.lines.join("\n").toStdString();
  // The entry's sessionId holds the Message-ID under which the article was looked up. Passing both
  // values to one arg() call fills the places in a single pass, so a % sign in the first value is
  // not replaced again.
  const QString found = QStringLiteral(
                            "post %1: found on the server as %2 after an interrupted "
                            "send — not posted again")
                            .arg(spool.rows().at(0).filename(), *spool.rows().at(0).sessionId());
  EXPECT_TRUE(second.lines.contains(found)) << second.lines.join("\n").toStdString();
}

// The same article posted a second time (another client posted the file's text first): INN
// refuses the Message-ID as a duplicate, which counts as delivered; one copy on the server.
TEST_F(InnPosting, ASecondPostOfTheSameArticleIsADuplicateAndCountsAsDelivered) {
  const ServerConfig cfg = config(TlsMode::starttls, inn.port());
  QTemporaryDir root;
  testing::FakeSpoolRepository spool;
  const QString article = spoolRenderedPost(cfg, root.path(), spool, "Twice offered");
  QStringList lines = article.split("\r\n");
  // The article ends with CRLF, so the split leaves an empty string at the end: "a\r\nb\r\n" gives
  // "a", "b" and "". Kept, it would add a blank line to the posted body.
  lines.removeLast();
  // Posted past the transport, so the spool entry bears no in-flight note. The sync therefore does
  // send the article and meets the duplicate, unlike the crash test, where it asks first.
  ASSERT_EQ(testing::runTask(postAsAnotherClient(cfg, lines, &timers), 30000), 240);
  testing::FakeGroupRepository groups;
  Group::Fields g;
  g.name = "local.test";
  groups.add(Group(g));
  NntpTransport transport(
      NntpTransportPorts{groups, spool, root.path(), SystemClock::instance(), timers});

  const Synced synced = syncOnce(transport, cfg);
  EXPECT_TRUE(synced.result.ok) << synced.lines.join("\n").toStdString();
  EXPECT_EQ(spool.rows().at(0).status(), SpoolStatus::tossed);
  EXPECT_EQ(synced.subjects, QStringList{"Twice offered"}) << synced.lines.join("\n").toStdString();
  // Only the text up to the code 441 is compared; the words after it are the server's own.
  bool duplicate = false;
  for (const QString& line : synced.lines)
    duplicate = duplicate || line.contains(
                                 "server reports a duplicate — treating as already "
                                 "delivered (441 ");
  EXPECT_TRUE(duplicate) << synced.lines.join("\n").toStdString();
}

}  // namespace inn_peer_test
}  // namespace
}  // namespace lw
