// The NNTP transport against INN (innd behind nnrpd) through a relay that cuts the connection in
// the middle of a group: the session fails, the next one resumes after the last checkpoint and
// no article arrives twice.
#include <gtest/gtest.h>

#include "testing/qt_printers.h"

#include <QSet>
#include <memory>

#include "core/runtime/clock.h"
#include "nntp/client.h"
#include "nntp/negotiation.h"
#include "nntp/nntp_transport.h"
#include "nntp/response.h"
#include "nntp/sync_marks.h"
#include "nntp/tcp_connection.h"
#include "testing/async_testing.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/inn_fixture.h"
#include "testing/tcp_cut_relay.h"

namespace lw {
namespace {
namespace nntp_inn_test {

using namespace std::chrono_literals;
using testing::InnFixture;

constexpr int kArticles = 6;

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

// Posts the articles "Article 1" … over one connection, as another client would.
QCoro::Task<int> postArticles(ServerConfig config, TimerService* timers) {
  NntpConnectOptions o;
  o.services.timers = timers;
  auto dial = connectNntp(config.host(), *config.port(), o);
  std::unique_ptr<NntpConnection> connection = co_await dial;
  NntpClient client(std::move(connection));
  auto negotiating = negotiateNntpSession(client, config, false, 20s, *timers);
  co_await negotiating;
  int accepted = 0;
  for (int i = 1; i <= kArticles; ++i) {
    auto posting = client.command(QStringLiteral("POST"));
    const NntpResponse go = co_await posting;
    if (go.code != 340) break;
    QStringList lines{"From: Boris Sidorov <boris@example.org>", "Newsgroups: local.test",
                      QStringLiteral("Subject: Article %1").arg(i), "", ""};
    for (int k = 0; k < 12; ++k)
      lines.append(QStringLiteral("Line %1 of article %2.").arg(k).arg(i));
    auto sending = client.sendArticle(lines);
    const NntpResponse done = co_await sending;
    if (done.code == 240) ++accepted;
  }
  auto closing = client.close();
  co_await closing;
  co_return accepted;
}

struct Session {
  QList<SyncEvent> events;
  QStringList subjects;
  std::optional<Json> lastCheckpoint;
  std::optional<SyncResult> result;
};

Session runSession(NntpTransport& transport, const ServerConfig& config, const Json& data) {
  Session s;
  SyncState::Fields f;
  f.transportData = data;
  bool done = false;
  auto sub = transport.sync(config, {}, SyncState(f))
                 .listen(
                     [&](const SyncEvent& e) {
                       s.events.append(e);
                       if (const auto* m = std::get_if<SyncMessageReceived>(&e))
                         s.subjects.append(m->message.subject());
                       if (const auto* c = std::get_if<SyncCheckpoint>(&e))
                         s.lastCheckpoint = c->transportData;
                       if (const auto* c = std::get_if<SyncCompleted>(&e)) s.result = c->result;
                     },
                     [&](std::exception_ptr) { done = true; }, [&] { done = true; });
  EXPECT_TRUE(testing::spinUntil([&] { return done; }, 60000));
  return s;
}

TEST(NntpInn, RelayCutResumesAfterTheLastCheckpointWithNothingTwice) {
  LW_REQUIRE_NNRPD(nnrpd);
  InnFixture inn;
  ASSERT_TRUE(inn.start(nnrpd, true)) << inn.errorText().toStdString();
  QtTimerService timers;
  ASSERT_EQ(testing::runTask(postArticles(plainConfig(inn.port()), &timers), 60000), kArticles);

  testing::TcpCutRelay relay(QHostAddress::LocalHost, inn.port());
  ASSERT_TRUE(relay.listen());
  // Past the login and a few articles, before the last.
  relay.cutAfter(testing::TcpCutRelay::Direction::fromTarget, 2600);
  testing::FakeGroupRepository groups;
  testing::FakeSpoolRepository spool;
  Group::Fields g;
  g.name = "local.test";
  groups.add(Group(g));
  NntpTransport transport(
      NntpTransportPorts{groups, spool, "/nonexistent", SystemClock::instance(), timers});
  const ServerConfig config = plainConfig(relay.port());

  const Session first = runSession(transport, config, Json::object());
  ASSERT_TRUE(first.result);
  EXPECT_FALSE(first.result->ok);
  EXPECT_EQ(relay.cuts(), 1);
  ASSERT_TRUE(first.lastCheckpoint);
  EXPECT_GE(first.subjects.size(), 1);
  EXPECT_LT(first.subjects.size(), kArticles);

  // The engine keeps the last checkpoint of a failed session.
  const Session second = runSession(transport, config, *first.lastCheckpoint);
  ASSERT_TRUE(second.result);
  EXPECT_TRUE(second.result->ok) << second.result->errors.join("; ").toStdString();
  const QStringList all = first.subjects + second.subjects;
  EXPECT_EQ(all.size(), kArticles) << all.join(", ").toStdString();
  EXPECT_EQ(QSet<QString>(all.cbegin(), all.cend()).size(), kArticles);
  EXPECT_EQ(all.first(), "Article 1");
  EXPECT_EQ(all.last(), QStringLiteral("Article %1").arg(kArticles));
}

}  // namespace nntp_inn_test
}  // namespace
}  // namespace lw
