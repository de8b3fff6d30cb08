// The FTN spool tosser and the bad-mail re-toss over the real repositories: a received packet is
// tossed from the spool into the database, its message quarantined while its area is a filter
// group, and filed by the re-toss once the area can be made an echo area.
#include <QDir>
#include <QFile>

#include "ftn/outbound_spool.h"
#include "ftn/pkt_writer.h"
#include "sync/ftn_store_adapters.h"
#include "sync/tests/tosser_fixture.h"
#include "testing/qt_printers.h"

namespace lw::tosser_test {
namespace {

// Writes a real packet file with its spool row, lets the spool tosser's cursor turn it into sync
// events, and feeds them to a Tosser that stores through a batch writer. The order matters: the
// session-established event goes in first, the events from the spool next, the completion last,
// and after that the results are read back from the store. The loop here joins cursor and tosser,
// handling one event to its end before asking for the next. The second half of the test works on
// what the first half left in BadMail.
QCoro::Task<> drain(FtnSpoolTosser& spoolTosser, Tosser& tosser, ServerConfig server, QString dir,
                    qint64 serverId) {
  FtnSpoolTosser::Cursor cursor(spoolTosser, server, dir);
  for (;;) {
    QCoro::Task<std::optional<SyncEvent>> next = cursor.next();
    std::optional<SyncEvent> event = co_await next;
    if (!event) break;
    QCoro::Task<> task = tosser.handle(serverId, std::move(*event), {});
    co_await task;
  }
}

class FtnStoreAdaptersTest : public TosserFixture {};

TEST_F(FtnStoreAdaptersTest, SpoolToDatabaseThenRetossOfBadMail) {
  ServerConfig::Fields f;
  f.name = QStringLiteral("Uplink");
  f.kind = ServerKind::ftn;
  f.identity = NodeIdentity(FtnAddress(2, 5020, 1, 3));
  f.uplink = FtnAddress(2, 5020, 1);
  f.defaultCharset = QStringLiteral("CP437");
  const qint64 server = runTask(store.servers().upsert(ServerConfig(f)));
  // The filter group takes the name LATER before the packet arrives, so the message finds no echo
  // area of that name and none can be made.
  const qint64 filterGroup = addGroup(QStringLiteral("LATER"), GroupKind::filter, server);

  // The addresses mirror the server configuration above: from the uplink 2:5020/1 to this node,
  // its point 3.
  OutgoingMessage::Fields m;
  m.from = FtnAddress(2, 5020, 1);
  m.to = FtnAddress(2, 5020, 1, 3);
  m.fromName = QStringLiteral("Hub");
  m.toName = QStringLiteral("All");
  m.subject = QStringLiteral("come later");
  m.body = QStringLiteral("text\n");
  m.msgId = FtnMsgId(QStringLiteral("2:5020/1"), QStringLiteral("0000abcd"));
  m.area = QStringLiteral("LATER");
  m.tearline = QStringLiteral("t");
  const QByteArray pkt =
      writePacket(m.from, {OutgoingMessage(m)}, QString(), FtnAddress(2, 5020, 1, 3));
  // The packet is written under the name its row carries below, in the directory later given to
  // the cursor, so that row and file belong together.
  const QString spoolDir = dir.filePath("spool/") + spoolServerDirName(server);
  QDir().mkpath(spoolDir);
  QFile file(spoolDir + QStringLiteral("/0001.pkt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(pkt);
  file.close();
  SpoolEntry::Fields e;
  e.serverId = server;
  e.filename = QStringLiteral("0001.pkt");
  e.sizeBytes = pkt.size();
  e.receivedAt = clock.now();
  const qint64 entry = runTask(store.spool().upsert(SpoolEntry(e)));

  DatabaseTossBatchWriter writer(store.database(), clock);
  Tosser tosser(ports, {}, clock, TosserOptions{&writer, 500});
  // The session's security has to be known before the first message: the quarantined message is
  // checked below for the secure mark.
  runTask(tosser.handle(
      server, SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}},
      {}));
  RepositorySpoolTossStore tossStore(store.groups(), store.spool());
  FtnSpoolTosser spoolTosser(tossStore, clock);
  runTask(drain(spoolTosser, tosser, *runTask(store.servers().getById(server)), spoolDir, server));
  runTask(tosser.handle(server, SyncCompleted{SyncResult{.ok = true}}, {}));
  const SpoolEntry tossed = *runTask(store.spool().getById(entry));
  EXPECT_EQ(tossed.status(), SpoolStatus::tossed);
  EXPECT_EQ(tossed.tossProgress(), 1);
  const QList<MessageSummary> bad = messagesIn(QStringLiteral("BadMail"), server);
  ASSERT_EQ(bad.size(), 1);
  // A filter group with the right name does not count as a known area.
  EXPECT_EQ(bad[0].badMailReason(), BadMailReason::unknownArea);
  EXPECT_EQ(bad[0].security(), SessionSecurity::secure);

  RepositoryBadMailRetossPorts retossPorts(ports, clock);
  // The first number counts messages filed, the second those left in BadMail. While the filter
  // group holds the name the message stays, giving {0, 1}; with the group removed the same call
  // gives {1, 0}.
  EXPECT_EQ(runTask(retossBadMail(retossPorts, server)), (RetossReport{0, 1}));
  runTask(store.groups().remove(filterGroup));
  EXPECT_EQ(runTask(retossBadMail(retossPorts, server)), (RetossReport{1, 0}));
  EXPECT_TRUE(messagesIn(QStringLiteral("BadMail"), server).isEmpty());
  const QList<MessageSummary> filed = messagesIn(QStringLiteral("LATER"), server);
  ASSERT_EQ(filed.size(), 1);
  EXPECT_EQ(filed[0].subject(), QStringLiteral("come later"));
  // The test removed the one LATER group it had made, so the group found here was created by the
  // re-toss, as an echo area.
  EXPECT_EQ(group(QStringLiteral("LATER"), server)->kind(), GroupKind::echo);
}

}  // namespace
}  // namespace lw::tosser_test
