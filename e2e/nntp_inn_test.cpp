// The NNTP transport against INN (innd behind nnrpd) through a relay that cuts the connection in
// the middle of a group: the session fails, the next one resumes after the last checkpoint and
// no article arrives twice. Then the program's backend (the real engine, tosser and consumer
// chain, the transport from start-up's factory): a CP866 post written in the composer goes out,
// is found by OVER and is stored read as our own; another client's gated article keeps its FTN
// fields; a cut session resumes after the last checkpoint and stores nothing twice.
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "backend/app_backend.h"
#include "backend/groups/special_groups.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "core/compose/compose_service.h"
#include "core/ports/repositories.h"
#include "core/runtime/clock.h"
#include "e2e/point_support.h"
#include "nntp/client.h"
#include "nntp/negotiation.h"
#include "nntp/nntp_transport.h"
#include "nntp/response.h"
#include "nntp/sync_marks.h"
#include "nntp/tcp_connection.h"
#include "sync/default_sync_engine.h"
#include "testing/async_testing.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/inn_fixture.h"
#include "testing/qt_printers.h"
#include "testing/tcp_cut_relay.h"

namespace lw {
namespace {
namespace nntp_inn_test {

using namespace std::chrono_literals;
using testing::InnFixture;

// Used for both batches that get cut. The six articles together must exceed the 2600 bytes the
// relay lets through, or the cut falls after the last one and the bounds checked below fail.
constexpr int kArticles = 6;

// The port is the one parameter, so the same login reaches INN directly or through the relay,
// whichever port is passed.
ServerConfig plainConfig(quint16 port) {
  ServerConfig::Fields f;
  f.kind = ServerKind::nntp;
  f.host = "127.0.0.1";
  f.port = port;
  f.tlsMode = TlsMode::plain;
  f.username = QString::fromLatin1(InnFixture::kUser);
  f.password = QString::fromLatin1(InnFixture::kPassword);
  f.defaultCharset = "UTF-8";
  return ServerConfig(f);
}

// Posts the articles "Article <first>" … "Article <first+count-1>" over one connection, as
// another client would; `header` lines go into every article.
QCoro::Task<int> postArticles(ServerConfig config, TimerService* timers, int first = 1,
                              int count = kArticles, QStringList header = {}) {
  // The options carry the timers as a plain pointer, so the caller's timer service must outlive
  // the task; the config is taken by value and stays valid across the suspensions.
  NntpConnectOptions o;
  o.services.timers = timers;
  auto dial = connectNntp(config.host(), *config.port(), o);
  std::unique_ptr<NntpConnection> connection = co_await dial;
  NntpClient client(std::move(connection));
  auto negotiating = negotiateNntpSession(client, config, false, 20s, *timers);
  co_await negotiating;
  // Counts the articles the server took, so a caller compares the result with the number it asked
  // for; a refused article shows as a smaller number, not as an exception.
  int accepted = 0;
  for (int i = first; i < first + count; ++i) {
    auto posting = client.command(QStringLiteral("POST"));
    const NntpResponse go = co_await posting;
    // 340 is the server's go-ahead for the article text. After another answer the text would be
    // read as commands, so the loop ends and the remaining articles are not tried.
    if (go.code != 340) break;
    // The tests tell articles apart by this numbered subject, and the sender name is checked again
    // after import. Message-ID and Date are left to the server.
    QStringList lines{"From: Boris Sidorov <boris@example.org>", "Newsgroups: local.test",
                      QStringLiteral("Subject: Article %1").arg(i)};
    // The first empty string ends the headers and the second is an empty first body line. The
    // extra headers must come before both; an empty list adds nothing.
    lines << header << ""
          << "";
    // Padding that gives the byte-counted cut something to fall into: for article 1 the twelve
    // lines are 242 characters, 266 bytes with their line ends, before headers.
    for (int k = 0; k < 12; ++k)
      lines.append(QStringLiteral("Line %1 of article %2.").arg(k).arg(i));
    auto sending = client.sendArticle(lines);
    const NntpResponse done = co_await sending;
    // 240 means the article was accepted. A refusal leaves the count as it is and the loop goes on
    // with the next article.
    if (done.code == 240) ++accepted;
  }
  auto closing = client.close();
  co_await closing;
  co_return accepted;
}

// What one run of the transport delivered. The optional fields stay empty when no such event came,
// so the tests assert them before reading.
struct Session {
  QList<SyncEvent> events;
  QStringList subjects;
  std::optional<Json> lastCheckpoint;
  std::optional<SyncResult> result;
};

// Runs one session on the bare transport and stands in for the engine: stored transport data goes
// in, and the checkpoint to store comes back in the result.
Session runSession(NntpTransport& transport, const ServerConfig& config, const Json& data) {
  Session s;
  SyncState::Fields f;
  f.transportData = data;
  bool done = false;
  // The callbacks write into this function's locals, so the subscription is held while the event
  // loop spins and the function waits for the stream to end.
  auto sub = transport.sync(config, {}, SyncState(f))
                 .listen(
                     [&](const SyncEvent& e) {
                       s.events.append(e);
                       if (const auto* m = std::get_if<SyncMessageReceived>(&e))
                         s.subjects.append(m->message.subject());
                       // A later checkpoint replaces the earlier one, so after a failed session
                       // this holds the newest point from which the next one can resume.
                       if (const auto* c = std::get_if<SyncCheckpoint>(&e))
                         s.lastCheckpoint = c->transportData;
                       if (const auto* c = std::get_if<SyncCompleted>(&e)) s.result = c->result;
                     },
                     [&](std::exception_ptr) { done = true; }, [&] { done = true; });
  // An exception ends the wait just as a normal end does. It is not reported here; if it came
  // before SyncCompleted, the caller sees a missing result.
  EXPECT_TRUE(testing::spinUntil([&] { return done; }, 60000));
  return s;
}

TEST(NntpInn, RelayCutResumesAfterTheLastCheckpointWithNothingTwice) {
  LW_REQUIRE_NNRPD(nnrpd);
  InnFixture inn;
  ASSERT_TRUE(inn.start(nnrpd, true)) << inn.errorText().toStdString();
  QtTimerService timers;
  // Posted straight to INN before the relay exists, so none of this traffic passes through the
  // connection that is to be cut.
  ASSERT_EQ(testing::runTask(postArticles(plainConfig(inn.port()), &timers), 60000), kArticles);

  testing::TcpCutRelay relay(QHostAddress::LocalHost, inn.port());
  ASSERT_TRUE(relay.listen());
  // Past the login and a few articles, before the last.
  relay.cutAfter(testing::TcpCutRelay::Direction::fromTarget, 2600);
  // One known group and an empty spool: the session has nothing to send, so what passes the relay
  // is login, group reading and articles.
  testing::FakeGroupRepository groups;
  testing::FakeSpoolRepository spool;
  Group::Fields g;
  g.name = "local.test";
  groups.add(Group(g));
  NntpTransport transport(
      NntpTransportPorts{groups, spool, "/nonexistent", SystemClock::instance(), timers});
  const ServerConfig config = plainConfig(relay.port());

  // An empty object carries no marks, so this session starts the group as a first sync would.
  const Session first = runSession(transport, config, Json::object());
  ASSERT_TRUE(first.result);
  // A cut session still reports a SyncCompleted, with ok false; the result is therefore expected
  // to exist and to be a failure.
  EXPECT_FALSE(first.result->ok);
  EXPECT_EQ(relay.cuts(), 1);
  ASSERT_TRUE(first.lastCheckpoint);
  // Between one and five articles must have arrived. Otherwise the cut fell outside the group and
  // the resume below would prove nothing; a change in greeting or article size may call for
  // another cut point.
  EXPECT_GE(first.subjects.size(), 1);
  EXPECT_LT(first.subjects.size(), kArticles);

  // The engine keeps the last checkpoint of a failed session.
  const Session second = runSession(transport, config, *first.lastCheckpoint);
  ASSERT_TRUE(second.result);
  // This session went through the same relay and was not cut, so a cutAfter order is used up by
  // one cut.
  EXPECT_TRUE(second.result->ok) << second.result->errors.join("; ").toStdString();
  const QStringList all = first.subjects + second.subjects;
  EXPECT_EQ(all.size(), kArticles) << all.join(", ").toStdString();
  // Both checks are needed. Sessions of 1,2,3 and 3,5,6 give six entries but five distinct
  // subjects, while 1,2,3 and 3,4,5,6 give six distinct subjects but seven entries.
  EXPECT_EQ(QSet<QString>(all.cbegin(), all.cend()).size(), kArticles);
  EXPECT_EQ(all.first(), "Article 1");
  EXPECT_EQ(all.last(), QStringLiteral("Article %1").arg(kArticles));
}

// The program's backend as a news reader of one server, with the start-up's own transports.
class NewsPoint {
 public:
  explicit NewsPoint(quint16 port)
      : settings(std::make_shared<MemoryPrefsBackend>()),
        prefs(std::make_shared<PrefsStore>(settings)) {
    // Support and temporary files go below the test's own directory, so nothing is shared with
    // another point or an installed program.
    const BackendPlatform platform = e2e::testPointPlatform(
        _root.filePath(QStringLiteral("support")), _root.filePath(QStringLiteral("tmp")));
    backend =
        testing::runTask(openAppBackend(prefs, false, platform, programBackendJoins()), 30000);

    ServerConfig::Fields s;
    s.name = QStringLiteral("News");
    s.kind = ServerKind::nntp;
    s.active = true;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.tlsMode = TlsMode::plain;
    s.username = QString::fromLatin1(InnFixture::kUser);
    s.password = QString::fromLatin1(InnFixture::kPassword);
    // A name outside ASCII, so that the From header has to be encoded when posting and decoded
    // when the article is read back.
    s.userName = QStringLiteral("Иван Петров");
    s.defaultCharset = QStringLiteral("UTF-8");
    // The server is stored first because the special groups and the news group below carry the id
    // it gets here.
    serverId = testing::runTask(backend->storage->servers->upsert(ServerConfig(s)));
    testing::runTask(ensureSpecialGroups(*backend->storage->groups, serverId, ServerKind::nntp));
    Group::Fields g;
    g.serverId = serverId;
    g.name = QStringLiteral("local.test");
    g.kind = GroupKind::echo;
    g.subscribed = true;
    g.visible = true;
    // Differs from the server's UTF-8 default on purpose: the CP866 bytes expected in the rendered
    // posts show that the group's setting wins.
    g.charsetOverride = QStringLiteral("CP866");
    groupId = testing::runTask(backend->storage->groups->upsert(Group(g)));
  }
  ~NewsPoint() {
    // Closing is a task, so the destructor runs it to its end while the temporary directory still
    // exists.
    if (backend) testing::runTask(backend->close(), 30000);
  }

  // Runs one session and adds its log and error texts to the transcript. Neither transcript nor
  // announced is reset here, so a test clears the transcript when it wants one session's lines.
  SyncResult exchange() {
    const std::optional<SyncResult> result = e2e::exchangeThroughEngine(
        *backend, serverId,
        [this](const SyncEvent& e) {
          if (const auto* log = std::get_if<SyncLog>(&e)) transcript.append(log->text);
          if (const auto* err = std::get_if<SyncError>(&e)) transcript.append(err->message);
          if (std::holds_alternative<SyncMessageStored>(e)) ++announced;
        },
        120000, 20000);
    EXPECT_TRUE(result.has_value());
    return result.value_or(SyncResult{});
  }

  QList<MessageSummary> messages() {
    // A page of 100 is enough, since the test stores at most 3 + 6 = 9 messages in this group.
    return testing::runTask(backend->storage->messages->getPage(
                                groupId, 100, MessageOrder::byArrival, std::nullopt, true))
        .items;
  }

  // Must stay declared before prefs: members are initialised in declaration order and prefs is
  // built from settings.
  std::shared_ptr<MemoryPrefsBackend> settings;
  std::shared_ptr<PrefsStore> prefs;
  std::shared_ptr<AppBackend> backend;
  qint64 serverId = 0;
  qint64 groupId = 0;
  QStringList transcript;
  int announced = 0;  // SyncMessageStored events: what would raise a new-mail notification

 private:
  // Declared last and so destroyed first among the members; this works because the destructor's
  // body has already closed the backend that keeps its files here.
  QTemporaryDir _root;
};

// The stages build on each other: three articles in one whole session, six more over a cut and a
// resumed one, then a repeat after the marks are dropped. Changing an early count shifts the later
// ones.
TEST(NntpInn, AWholeSyncThroughTheEngine) {
  LW_REQUIRE_NNRPD(nnrpd);
  InnFixture inn;
  ASSERT_TRUE(inn.start(nnrpd, true)) << inn.errorText().toStdString();
  QtTimerService timers;
  // Another client's gated article.
  ASSERT_EQ(testing::runTask(
                postArticles(plainConfig(inn.port()), &timers, 1, 1,
                             {"X-FTN-MSGID: 2:5020/7 0000bbbb", "X-Comment-To: Alice",
                              "X-FTN-Tearline: hpt/lnx 1.9", "X-FTN-Origin: Somewhere (2:5020/7)"}),
                60000),
            1);

  testing::TcpCutRelay relay(QHostAddress::LocalHost, inn.port());
  ASSERT_TRUE(relay.listen());
  NewsPoint point(relay.port());
  // Written in the composer by a Cyrillic sender name; the group's charset is CP866. INN refuses
  // header bytes that are not UTF-8: the subject and the name go as encoded words in CP866, the
  // bodies as CP866 bytes, and both posts are accepted.
  auto write = [&point](const QString& subject, const QString& text) {
    // The lambda waits until the post is queued, so the spool holds the posts in the order
    // written; the indexes 0 and 1 below depend on that.
    Draft::Fields d;
    d.serverId = point.serverId;
    d.groupId = point.groupId;
    d.to = MessageAddressee(QStringLiteral("All"));
    d.subject = subject;
    d.text = text;
    d.omitSignature = true;
    testing::runTask(point.backend->composeService->queueForSend(Draft(d)), 30000);
  };
  write(QStringLiteral("Привет"), QStringLiteral("Тест"));
  write(QStringLiteral("From the point"), QStringLiteral("Тест почты"));
  const QList<SpoolEntry> queued =
      testing::runTask(point.backend->storage->spool->pendingSend(point.serverId));
  ASSERT_EQ(queued.size(), 2);
  // A queued post lies in the spool root under a directory per server, for id 1 in server_1, with
  // the file name taken from the spool entry.
  QFile rendered(point.backend->spoolRoot + QStringLiteral("/server_%1/").arg(point.serverId) +
                 queued[1].filename());
  ASSERT_TRUE(rendered.open(QIODevice::ReadOnly));
  const QByteArray bytes = rendered.readAll();
  EXPECT_TRUE(bytes.contains("Content-Type: text/plain; charset=CP866\r\n")) << bytes.constData();
  // The draft's text with one byte per Cyrillic letter, from 92 for the first; in UTF-8 each of
  // these letters would take two.
  EXPECT_TRUE(bytes.contains(QByteArray::fromHex("92a5e1e220afaee7e2eb"))) << "the body in CP866";
  QFile cyrillic(point.backend->spoolRoot + QStringLiteral("/server_%1/").arg(point.serverId) +
                 queued[0].filename());
  ASSERT_TRUE(cyrillic.open(QIODevice::ReadOnly));
  // Four lines keep the 8-bit body out of the ASCII check below. Splitting at the line feed leaves
  // the carriage return on each header line, hence the "\r" in the Subject check.
  const QByteArray head = cyrillic.readAll().split('\n').mid(0, 4).join('\n');
  EXPECT_TRUE(head.startsWith("From: =?CP866?B?")) << head.constData();
  // Six CP866 bytes make eight Base64 characters without padding, so the line reads
  // =?CP866?B?j+CooqXi?=.
  EXPECT_TRUE(head.contains("\nSubject: =?CP866?B?" +
                            QByteArray::fromHex("8fe0a8a2a5e2").toBase64() + "?=\r"))
      << head.constData();
  for (const char c : head) EXPECT_LT(uchar(c), 0x80) << "headers in ASCII";

  const SyncResult first = point.exchange();
  // Copied because point.transcript is cleared before the later sessions.
  const QString transcript = point.transcript.join(u'\n');
  ASSERT_TRUE(first.ok) << transcript.toStdString();
  for (const SpoolEntry& post : queued)
    EXPECT_TRUE(transcript.contains(QStringLiteral("posted ") + post.filename() + " (240 "))
        << transcript.toStdString();
  EXPECT_FALSE(transcript.contains(" rejected (NNTP ")) << transcript.toStdString();
  // A post the server accepted must leave the spool, or the next session would offer it again.
  EXPECT_TRUE(
      testing::runTask(point.backend->storage->spool->pendingSend(point.serverId)).isEmpty());
  for (const QString& line : point.transcript)
    EXPECT_FALSE(line.contains(QString::fromLatin1(InnFixture::kPassword)));

  QList<MessageSummary> stored = point.messages();
  // One gated article and our two posts: the session that sends them also reads them back from the
  // group.
  ASSERT_EQ(stored.size(), 3) << transcript.toStdString();
  std::optional<MessageSummary> gatedOne, ownOne, ownCyrillic;
  for (const MessageSummary& m : stored) {
    if (m.subject() == "Article 1") gatedOne = m;
    if (m.subject() == "From the point") ownOne = m;
    if (m.subject() == QStringLiteral("Привет")) ownCyrillic = m;
  }
  // Found by subject, so the storage order does not matter; the assertion must precede the
  // dereferences below.
  ASSERT_TRUE(gatedOne && ownOne && ownCyrillic) << transcript.toStdString();
  const MessageSummary& gated = *gatedOne;
  const MessageSummary& own = *ownOne;
  // Read back from the server: the Cyrillic subject and sender name as written, known as ours.
  EXPECT_EQ(ownCyrillic->from().name(), QStringLiteral("Иван Петров"));
  EXPECT_TRUE(ownCyrillic->state().isRead());
  const auto cyrillicBody =
      testing::runTask(point.backend->storage->messages->getBody(ownCyrillic->id()));
  ASSERT_TRUE(cyrillicBody);
  EXPECT_TRUE(cyrillicBody->body().text().contains(QStringLiteral("Тест")));
  EXPECT_EQ(gated.from().name(), QStringLiteral("Boris Sidorov"));
  // The addressee comes from X-Comment-To, since a news article has no such field of its own.
  EXPECT_EQ(gated.to().name(), QStringLiteral("Alice"));
  ASSERT_TRUE(gated.msgId());
  // The value of X-FTN-MSGID is split at the blank: "2:5020/7 0000bbbb" gives the origin address
  // and the serial.
  EXPECT_EQ(gated.msgId()->origin(), QStringLiteral("2:5020/7"));
  EXPECT_EQ(gated.msgId()->serial(), QStringLiteral("0000bbbb"));
  EXPECT_FALSE(gated.state().isRead());
  const auto body = testing::runTask(point.backend->storage->messages->getBody(gated.id()));
  ASSERT_TRUE(body);
  // The X-FTN-Origin header returns as an FTN origin line in the stored text.
  EXPECT_TRUE(body->body().text().contains(" * Origin: Somewhere (2:5020/7)"));
  EXPECT_EQ(own.subject(), QStringLiteral("From the point"));
  EXPECT_EQ(own.from().name(), QStringLiteral("Иван Петров"));
  EXPECT_TRUE(own.state().isRead());
  EXPECT_EQ(point.announced, 1);  // only the other client's article
  const auto ownBody = testing::runTask(point.backend->storage->messages->getBody(own.id()));
  ASSERT_TRUE(ownBody);
  EXPECT_TRUE(ownBody->body().text().contains(QStringLiteral("Тест почты")));

  // Six more from elsewhere; the next session is cut in the middle of the group.
  ASSERT_EQ(testing::runTask(postArticles(plainConfig(inn.port()), &timers, 2, kArticles), 60000),
            kArticles);
  // The first exchange ran uncut through this relay, so the order is given only now and the cut
  // count below is 1.
  relay.cutAfter(testing::TcpCutRelay::Direction::fromTarget, 2600);
  point.transcript.clear();
  const SyncResult cut = point.exchange();
  EXPECT_FALSE(cut.ok) << point.transcript.join(u'\n').toStdString();
  EXPECT_EQ(relay.cuts(), 1);
  const qsizetype afterCut = point.messages().size();
  // Something new was stored before the cut but not the whole batch, so the count lies between 4
  // and 8.
  EXPECT_GT(afterCut, 3) << point.transcript.join(u'\n').toStdString();
  EXPECT_LT(afterCut, 3 + kArticles);

  point.transcript.clear();
  const SyncResult resumed = point.exchange();
  ASSERT_TRUE(resumed.ok) << point.transcript.join(u'\n').toStdString();
  // The resumed session fetches just the rest: with 5 messages after the cut it receives 3 + 6 - 5
  // = 4.
  EXPECT_EQ(resumed.received, 3 + kArticles - afterCut);
  stored = point.messages();
  QSet<QString> subjects;
  for (const MessageSummary& m : stored) subjects.insert(m.subject());
  EXPECT_EQ(stored.size(), 3 + kArticles);
  EXPECT_EQ(subjects.size(), 3 + kArticles);

  // Forgetting the group (through the transport start-up registered) drops its marks; the next
  // session fetches its first-sync window again, and the group still holds each article once.
  auto marksOf = [&point] {
    // Loads the stored state afresh on each call, so the checks see what the sync and the
    // forgetting left in the repository.
    const SyncState state =
        testing::runTask(point.backend->storage->syncState->load(point.serverId));
    return NntpSyncMarks::parse(state.transportData());
  };
  // The mark is an article number on the server, not a count of stored messages: it is 12 here
  // while the point holds 9.
  EXPECT_EQ(marksOf().nntpLastArticleByGroup.value("local.test"), 4 + 2 + kArticles);
  testing::runTask(point.backend->forgetGroupSyncState(point.serverId, "local.test"));
  EXPECT_FALSE(marksOf().nntpLastArticleByGroup.contains("local.test"));
  const SyncResult again = point.exchange();
  ASSERT_TRUE(again.ok) << point.transcript.join(u'\n').toStdString();
  // received counts what was fetched. All nine articles come again, yet the group's size below
  // stays nine because they are recognised as already stored.
  EXPECT_EQ(again.received, 3 + kArticles);
  EXPECT_EQ(point.messages().size(), 3 + kArticles);
}

}  // namespace nntp_inn_test
}  // namespace
}  // namespace lw
