// Our program as a point of a real hub: the backend opened as start-up opens it (the program's
// own joins, a temporary support directory), its FTN server pointed at binkd, the hub's mail
// tossed by crashmail. Everything between the composer's service and the hub's message base is
// ours and real: compose service, outbound spool, FTN transport, binkp, spool tosser, tosser,
// consumer chain, repositories, sync log.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

#include "backend/app_backend.h"
#include "backend/sync/sync_services.h"
#include "core/compose/compose_service.h"
#include "core/ports/repositories.h"
#include "db/sql_connection.h"
#include "e2e/ftn_hub.h"
#include "e2e/hub_point.h"
#include "e2e/point_support.h"
#include "ftn/pkt_reader.h"
#include "sync/default_sync_engine.h"
#include "sync/sync_log.h"
#include "sync/sync_status_db.h"
#include "testing/async_testing.h"
#include "testing/peer_process.h"
#include "testing/tcp_cut_relay.h"

using namespace lw;
using namespace lw::e2e;
using lw::testing::runTask;
using lw::testing::spinUntil;
using lw::testing::TcpCutRelay;

namespace {
namespace point_exchange_test_detail {

// Upper limit for one exchange, so a hung session ends as a missing result instead of blocking the
// test run.
constexpr int kExchangeLimitMs = 90000;

// The point, with what the tests ask of it.
class Point : public HubPoint {
 public:
  // prepare receives the support directory before the backend opens, which lets a test put files
  // there for the start to find.
  explicit Point(quint16 port, const std::function<void(const QString&)>& prepare = {})
      : HubPoint(port, 30000, prepare) {}

  void setPort(quint16 port) {
    auto server = *runTask(backend->storage->servers->getById(serverId));
    ServerConfig::Fields f = server.fields();
    f.port = port;
    runTask(backend->storage->servers->upsert(ServerConfig(f)));
  }

  // One exchange through the engine; the result its SyncCompleted carried.
  SyncResult exchange() {
    // The transcript gathers log lines over the point's whole life, so after a retry it shows the
    // earlier attempts too.
    const std::optional<SyncResult> result = exchangeThroughEngine(
        *backend, serverId,
        [this](const SyncEvent& e) {
          if (const auto* log = std::get_if<SyncLog>(&e)) transcript.append(log->text);
        },
        kExchangeLimitMs, 10000);
    EXPECT_TRUE(result.has_value()) << transcript.join(u'\n').toStdString();
    // A missing result has already failed the test above; the default value merely lets the caller
    // go on.
    return result.value_or(SyncResult{});
  }

  // binkd keeps the point busy until it noticed that a cut session is gone.
  SyncResult exchangeWhenFree() {
    for (int attempt = 0;; ++attempt) {
      SyncResult r = exchange();
      // A busy remote is the one failure worth repeating; success and other failures return at
      // once. With the last attempt numbered 40 there are at most 41 exchanges, and a hub still
      // busy then is returned as the result.
      if (r.ok || !r.failure || r.failure->kind() != SyncFailureKind::remoteBusy || attempt == 40)
        return r;
      // The condition cannot become true, so this is a plain pause of 250 ms; 40 of them give the
      // hub at least ten seconds.
      spinUntil([] { return false; }, 250);
    }
  }

  std::optional<Group> group(const QString& name) {
    // Empty until the area's first mail has been tossed, since the hub's mail is what creates the
    // group at the point.
    return runTask(backend->storage->groups->getByName(serverId, name));
  }

  QList<MessageSummary> messagesIn(const QString& groupName) {
    const std::optional<Group> g = group(groupName);
    // A missing group reads as an empty one, so a comparison of subjects fails with a readable
    // message.
    if (!g) return {};
    return runTask(backend->storage->messages->getPage(g->id(), 1000, MessageOrder::byArrival))
        .items;
  }

  // Writes a message through the compose service as the composer would queue it.
  void write(const QString& groupName, const QString& toName, std::optional<FtnAddress> toAddress,
             const QString& subject, const QString& text, bool utf8 = false) {
    const std::optional<Group> g = group(groupName);
    // ASSERT_TRUE returns from this function alone, which is why it returns void; the calling test
    // carries on with the failure recorded.
    ASSERT_TRUE(g) << groupName.toStdString();
    // The draft starts with what the compose service prepares for the group, and the changes
    // replace just the fields set below.
    Draft draft = runTask(backend->composeService->prepareNew(g->id()));
    Draft::Changes c;
    c.to = MessageAddressee(toName, std::move(toAddress));
    c.subject = subject;
    c.text = text;
    c.sendUtf8 = utf8;
    runTask(backend->composeService->queueForSend(draft.copyWith(c)));
  }

  QStringList transcript;
};

QStringList subjectsOf(const QList<MessageSummary>& messages) {
  QStringList out;
  for (const MessageSummary& m : messages) out.append(m.subject());
  return out;
}

QStringList subjectsOf(const QList<HubStoredMessage>& messages) {
  QStringList out;
  // Latin-1 maps each byte to one character, so no byte is lost; the subjects compared in these
  // tests are ASCII.
  for (const HubStoredMessage& m : messages) out.append(QString::fromLatin1(m.subject));
  return out;
}

// The subjects of every message waiting at the hub for a point.
QStringList waitingFor(const FtnHub& hub, int point) {
  // Reads the packets in the hub's outbound without a session, so the mail stays there and a
  // second look finds the same.
  QStringList out;
  for (const QByteArray& bytes : hub.packetsForPoint(point)) {
    // The packet is kept in a variable: a loop over a member of a temporary would read freed
    // memory.
    const auto packet = readPkt(bytes);
    for (const PackedMessage& m : packet.messages()) out.append(QString::fromLatin1(m.subject()));
  }
  return out;
}

// A macro so that the checks expand in the test's own body. The last line has no semicolon because
// the place of use supplies it.
#define LW_REQUIRE_HUB()                           \
  LW_REQUIRE_PEER_PROGRAM(binkd, "binkd");         \
  LW_REQUIRE_PEER_PROGRAM(crashmail, "crashmail"); \
  LW_REQUIRE_PEER_PROGRAM(crashwrite, "crashwrite")

}  // namespace point_exchange_test_detail
}  // namespace

using namespace point_exchange_test_detail;

TEST(PointExchange, MailPostedAtTheHubReachesTheRightGroupsWithItsKludgesAndCounters) {
  LW_REQUIRE_HUB();
  FtnHub hub;
  // The hub starts before the point is built, because its port goes into the point's server
  // settings.
  ASSERT_TRUE(hub.start()) << hub.errorText().toStdString();
  // CP866 text as crashwrite takes it: the bytes as they stand.
  const QByteArray cyrillic = QByteArray("\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!\r", 13);
  // The control byte stands in a literal of its own: in "\x01CHRS" the C would be read as one more
  // hex digit of the escape.
  ASSERT_TRUE(hub.postEcho(QStringLiteral("Feed Sysop"), QStringLiteral("Echo one"),
                           "\x01"
                           "CHRS: CP866 2\r" +
                               cyrillic))
      << hub.errorText().toStdString();
  ASSERT_TRUE(
      hub.postNetmail(QStringLiteral("Point Seven"), QStringLiteral("Net one"), "Hello point\r"))
      << hub.errorText().toStdString();

  Point point(hub.port());
  const SyncResult result = point.exchange();
  ASSERT_TRUE(result.ok) << point.transcript.join(u'\n').toStdString()
                         << hub.binkdLog().toStdString();

  const QList<MessageSummary> echo = point.messagesIn(QString::fromLatin1(FtnHub::kArea));
  // Fatal on purpose: the checks below read echo[0], which an empty group does not have.
  ASSERT_EQ(subjectsOf(echo), QStringList{QStringLiteral("Echo one")})
      << point.transcript.join(u'\n').toStdString();
  EXPECT_TRUE(echo[0].msgId().has_value());
  const std::optional<MessageBody> body =
      runTask(point.backend->storage->messages->getBody(echo[0].id()));
  ASSERT_TRUE(body);
  // The text was decoded by the CHRS line in the message, and the codec recorded with the body is
  // checked below as well.
  EXPECT_TRUE(body->body().text().startsWith(QString::fromUtf16(u"Привет, мир!")))
      << body->body().text().toStdString();
  EXPECT_EQ(body->body().codec(), QStringLiteral("CP866"));
  ASSERT_TRUE(body->extras());
  // The SEEN-BY and PATH lines are kept beside the text as extras, and the hub must have added
  // both on the way.
  EXPECT_FALSE(body->extras()->seenBy().isEmpty());
  EXPECT_FALSE(body->extras()->path().isEmpty());

  EXPECT_EQ(subjectsOf(point.messagesIn(QStringLiteral("Netmail"))),
            QStringList{QStringLiteral("Net one")});

  const std::optional<Group> area = point.group(QString::fromLatin1(FtnHub::kArea));
  ASSERT_TRUE(area);
  std::optional<GroupCounts> counts;
  // The counts come as a stream, so the test keeps the subscription and spins the event loop until
  // the first value arrives. Imported mail starts unread, hence 1 and 1.
  auto sub =
      point.backend->storage->groups->watchCounts(area->id()).listen([&](const GroupCounts& c) {
        counts = c;
      });
  ASSERT_TRUE(spinUntil([&] { return counts.has_value(); }));
  EXPECT_EQ(counts->total(), 1);
  EXPECT_EQ(counts->unread(), 1);
}

TEST(PointExchange, WhatThePointWritesReachesTheHubAndTheOtherPoint) {
  LW_REQUIRE_HUB();
  FtnHub hub;
  ASSERT_TRUE(hub.start()) << hub.errorText().toStdString();
  // The area reaches the point first, so that it has the group to write in.
  ASSERT_TRUE(hub.postEcho(QStringLiteral("Feed Sysop"), QStringLiteral("Welcome"), "Hi\r"));
  Point point(hub.port());
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();

  const QString area = QString::fromLatin1(FtnHub::kArea);
  // Needed for the netmail alone: that has to name a node to be routed, while echomail goes to an
  // area and passes no address.
  const std::optional<FtnAddress> hubAddress =
      FtnAddress::tryParse(QString::fromLatin1(FtnHub::kHubAddress));
  point.write(area, QStringLiteral("All"), std::nullopt, QStringLiteral("Echo CP866"),
              QString::fromUtf16(u"Привет всем"));
  // The check mark has no code in CP866, so this message can arrive whole only when sent as UTF-8;
  // the one above goes out in the group's usual charset.
  point.write(area, QStringLiteral("All"), std::nullopt, QStringLiteral("Echo UTF-8"),
              QString::fromUtf16(u"Привет ✓"), true);
  point.write(QStringLiteral("Netmail"), QStringLiteral("Hub Sysop"), hubAddress,
              QStringLiteral("Net to hub"), QStringLiteral("Hello hub"));
  const SyncResult sent = point.exchange();
  ASSERT_TRUE(sent.ok) << point.transcript.join(u'\n').toStdString();
  // The exchange merely leaves packets in the hub's inbound. They have to be tossed before the
  // message base shows them or they are exported to the other point.
  ASSERT_TRUE(hub.toss()) << hub.errorText().toStdString();

  const QList<HubStoredMessage> atHub = hub.areaMessages(QStringLiteral("rutest"));
  QStringList subjects = subjectsOf(atHub);
  // Sorted because the order in which the hub stores the messages is not part of the test.
  subjects.sort();
  EXPECT_EQ(subjects, (QStringList{QStringLiteral("Echo CP866"), QStringLiteral("Echo UTF-8"),
                                   QStringLiteral("Welcome")}))
      << hub.crashmailLog().toStdString();
  for (const HubStoredMessage& m : atHub) {
    if (m.subject == "Echo CP866") {
      // Compared as raw bytes, so a message silently converted to another charset on the way would
      // fail here.
      EXPECT_TRUE(m.text.contains("\x8f\xe0\xa8\xa2\xa5\xe2"));
    }
    if (m.subject == "Echo UTF-8") {
      EXPECT_TRUE(m.text.contains(QString::fromUtf16(u"Привет ✓").toUtf8()));
      EXPECT_TRUE(
          m.text.contains("\x01"
                          "CHRS: UTF-8"));
    }
  }
  // A message the hub could not accept would end up in this area, so an empty one shows that
  // packet and area were both taken.
  EXPECT_TRUE(hub.areaMessages(QStringLiteral("bad")).isEmpty())
      << hub.crashmailLog().toStdString();
  EXPECT_EQ(subjectsOf(hub.areaMessages(QStringLiteral("netmail"))),
            QStringList{QStringLiteral("Net to hub")});
  // Exported onwards to the second point, not back to us.
  QStringList toSecond = waitingFor(hub, 8);
  // Point 8 has not called yet, so the welcome message still waits for it beside the two new ones.
  toSecond.sort();
  EXPECT_EQ(toSecond, (QStringList{QStringLiteral("Echo CP866"), QStringLiteral("Echo UTF-8"),
                                   QStringLiteral("Welcome")}));
  // Point 7 is ours; an echo of its own messages would come back as duplicates at the next
  // exchange.
  EXPECT_TRUE(waitingFor(hub, 7).isEmpty());
  // The point keeps its own copies: echomail in the area, netmail in Sent.
  EXPECT_EQ(point.messagesIn(area).size(), 3);
  EXPECT_EQ(subjectsOf(point.messagesIn(QStringLiteral("Sent"))),
            QStringList{QStringLiteral("Net to hub")});
}

TEST(PointExchange, APingAtThePointIsAnsweredWithAPongThatReachesTheHub) {
  LW_REQUIRE_HUB();
  FtnHub hub;
  ASSERT_TRUE(hub.start()) << hub.errorText().toStdString();
  ASSERT_TRUE(
      hub.postNetmail(QStringLiteral("PING"), QStringLiteral("ping test"), "Are you there?\r"));
  Point point(hub.port());
  // Brings in the ping. The answer cannot travel in the same session because it is written after
  // the mail has been tossed.
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  // The answer was spooled by the consumer chain after the first exchange; the next sends it.
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  ASSERT_TRUE(hub.toss()) << hub.errorText().toStdString();
  const QList<HubStoredMessage> netmail = hub.areaMessages(QStringLiteral("netmail"));
  // The area holds the answer alone, so the index below is valid and the ping was answered once.
  ASSERT_EQ(netmail.size(), 1) << hub.crashmailLog().toStdString();
  EXPECT_TRUE(netmail[0].subject.toUpper().contains("PONG")) << netmail[0].subject.toStdString();
  // The answer is addressed to the name that sent the ping, not to the name PING it was written
  // to.
  EXPECT_EQ(netmail[0].toName, "Hub Sysop");
}

TEST(PointExchange, AMessageSentTwiceIsStoredOnceAndACutTransferIsCompletedByTheNextExchange) {
  LW_REQUIRE_HUB();
  FtnHub hub;
  ASSERT_TRUE(hub.start()) << hub.errorText().toStdString();
  // A message large enough that the relay can cut its bundle mid-file.
  QByteArray big;
  // Makes 82890 bytes of text: 24 fixed characters for each of 3000 lines plus 10890 digits. The
  // numbers let the test check that the end arrived.
  for (int i = 0; i < 3000; ++i) big += "Line " + QByteArray::number(i) + " of a long message\r";
  ASSERT_TRUE(hub.postEcho(QStringLiteral("Feed Sysop"), QStringLiteral("Big one"), big));
  // The same packet offered a second time, as a hub that lost its dupe base would.
  const QList<QByteArray> waiting = hub.packetsForPoint(7);
  // One packet is expected, so the copy made below is the whole of what waits for the point.
  ASSERT_EQ(waiting.size(), 1);
  const QString again = hub.path(QStringLiteral("pkt/again.pkt"));
  {
    // The inner block closes the file, and so writes it out, before the hub is asked to send it.
    QFile f(again);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(waiting[0]);
  }
  {
    QFile flo(hub.path(QStringLiteral("outbound/139c0412.pnt/00000007.flo")));
    // Appended because the list already names the first bundle; opening it for plain writing would
    // drop that entry.
    ASSERT_TRUE(flo.open(QIODevice::Append));
    // In this outbound format the caret tells the mailer to delete the file once sent, which the
    // check for an empty outbound relies on.
    flo.write(("^" + again + "\n").toLocal8Bit());
  }

  TcpCutRelay relay(QHostAddress::LocalHost, hub.port());
  ASSERT_TRUE(relay.listen());
  // Counts the bytes coming from the hub, so the session breaks while it is sending to the point.
  relay.cutAfter(TcpCutRelay::Direction::fromTarget, 30000);
  Point point(relay.port());
  const SyncResult cut = point.exchange();
  EXPECT_EQ(relay.cuts(), 1);
  EXPECT_FALSE(cut.ok);
  // Goes through the same relay, which has used up its cut. The hub may still think the old
  // session is running, so busy answers are retried.
  const SyncResult next = point.exchangeWhenFree();
  ASSERT_TRUE(next.ok) << point.transcript.join(u'\n').toStdString()
                       << hub.binkdLog().toStdString();
  // An empty outbound means that the hub saw both files confirmed, the interrupted one included.
  EXPECT_TRUE(hub.outboundEmptyFor(7));

  EXPECT_EQ(subjectsOf(point.messagesIn(QString::fromLatin1(FtnHub::kArea))),
            QStringList{QStringLiteral("Big one")});
  // The second copy is recognised as a duplicate and filed here, so it is neither lost nor shown
  // twice in the area.
  EXPECT_EQ(subjectsOf(point.messagesIn(QStringLiteral("Dupes"))),
            QStringList{QStringLiteral("Big one")});
  const std::optional<MessageBody> body = runTask(point.backend->storage->messages->getBody(
      point.messagesIn(QString::fromLatin1(FtnHub::kArea))[0].id()));
  ASSERT_TRUE(body);
  // The last line is present, so the message was tossed from a complete file and not from the part
  // received before the cut.
  EXPECT_TRUE(body->body().text().contains(QStringLiteral("Line 2999 of a long message")));
}

TEST(PointExchange, TheSyncLogHoldsTheSessionsLinesAndNoPassword) {
  LW_REQUIRE_HUB();
  FtnHub hub;
  ASSERT_TRUE(hub.start()) << hub.errorText().toStdString();
  ASSERT_TRUE(hub.postEcho(QStringLiteral("Feed Sysop"), QStringLiteral("Logged"), "Text\r"));
  Point point(hub.port());
  ASSERT_TRUE(point.exchange().ok);
  // Both pointers are checked because the log is read through them just below.
  ASSERT_TRUE(point.services && point.services->log);
  // The log is written in batches; the session's SyncCompleted writes at once.
  const QList<SyncLogLine> lines = point.services->log->lines();
  ASSERT_FALSE(lines.isEmpty());
  QStringList texts;
  for (const SyncLogLine& line : lines) texts.append(line.text);
  // Shows that the lines really describe a session; without it the password checks below could
  // pass over a log that says nothing.
  EXPECT_FALSE(texts.filter(QStringLiteral("connected")).isEmpty())
      << texts.join(u'\n').toStdString();
  const QList<SyncLogRow> stored = point.backend->syncStatus->readLog();
  // The lines in memory and the rows in the status database must agree in number, so nothing is
  // still waiting to be written.
  EXPECT_EQ(stored.size(), lines.size());
  // The session password and the packet password are used at different layers, so both are looked
  // for, in the log, in the events and on the error output.
  for (const QString& secret : {QString::fromLatin1(FtnHub::kSessionPassword),
                                QString::fromLatin1(FtnHub::kPacketPassword)}) {
    for (const QString& text : texts) EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    for (const QString& text : point.transcript)
      EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    for (const QString& text : point.stderrLines)
      EXPECT_FALSE(text.contains(secret)) << text.toStdString();
  }
}

TEST(PointExchange, AStartOverADamagedStatusDatabaseKeepsItAndExchangesOverANewOne) {
  LW_REQUIRE_HUB();
  FtnHub hub;
  ASSERT_TRUE(hub.start()) << hub.errorText().toStdString();
  ASSERT_TRUE(hub.postEcho(QStringLiteral("Feed Sysop"), QStringLiteral("Still here"), "Text\r"));
  // Opening for writing alone truncates, so an empty byte array leaves a file of zero length.
  auto writeFile = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  // Three different ways to be unusable: not a database at all, a file of zero length, and a valid
  // SQLite file whose tables are not the expected ones.
  const std::pair<const char*, std::function<void(const QString&)>> damages[] = {
      {"garbage", [&](const QString& path) { writeFile(path, QByteArray(8192, '\x5a')); }},
      {"empty", [&](const QString& path) { writeFile(path, QByteArray()); }},
      {"another schema",
       [](const QString& path) {
         // The connection ends with the lambda, before the file is read for the later comparison.
         SqlConnection db(path);
         db.executeScript(QStringLiteral("CREATE TABLE kv(name TEXT, data BLOB)"));
       }},
  };
  for (const auto& entry : damages) {
    const char* name = entry.first;
    const auto& damage = entry.second;
    SCOPED_TRACE(name);
    QByteArray before;
    // A new point and support directory for each case. The callback does the damage and then takes
    // the bytes, both before the backend opens and moves the file.
    Point point(hub.port(), [&](const QString& support) {
      const QString path = QDir(support).filePath(QStringLiteral("sync_status.db"));
      damage(path);
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      before = f.readAll();
    });
    const QString path = QDir(point.supportDir()).filePath(QStringLiteral("sync_status.db"));
    EXPECT_EQ(point.backend->statusDbKeptAs, path + QStringLiteral(".damaged"));
    // Exactly one line on the error output: the damage is reported, and not repeated.
    EXPECT_EQ(point.stderrLines.filter(QStringLiteral("sync status database")).size(), 1)
        << point.stderrLines.join(u'\n').toStdString();
    QFile kept(path + QStringLiteral(".damaged"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), before) << "the damaged file is kept as it was";

    // A whole exchange has to work on the replacement database, since the session writes its log
    // and its lease there.
    const SyncResult result = point.exchange();
    ASSERT_TRUE(result.ok) << point.transcript.join(u'\n').toStdString()
                           << hub.binkdLog().toStdString();
    EXPECT_FALSE(point.backend->syncStatus->readLog().isEmpty())
        << "the session's lines are in the new status database";
    // A lease left active would make the server look as if a session were still running.
    EXPECT_FALSE(point.backend->syncStatus->anyActiveLease()) << "its lease came and went";
  }
}
