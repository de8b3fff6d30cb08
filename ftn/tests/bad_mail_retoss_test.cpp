/*
 * Checks how stored bad mail is tossed again, with in-memory ports in place of the database. The
 * fixture describes one FTN server with an echo, a bad-mail and a dupes group, and `addBad` adds a
 * message summary and its raw bytes. `retossBadMail` then reads those ports and returns a report,
 * while the ports keep which messages were offered for filing and which were deleted. The tests
 * compare all three, since a message may be offered and still stay where it was.
 */
#include <gtest/gtest.h>

#include "ftn/bad_mail_retoss.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "testing/await_task.h"
#include "testing/fake_bad_mail_retoss_ports.h"

namespace lw {
namespace {
namespace bad_mail_retoss_test {

using testing::awaitTask;

Group group(qint64 id, GroupKind kind, const QString& name) {
  Group::Fields f;
  f.id = id;
  f.serverId = 1;
  f.kind = kind;
  f.name = name;
  return Group(f);
}

// The default is a point, 2:5020/1042.7, below its uplink 2:5020/1042. The parameters take away
// one requirement at a time: another server kind, or no identity.
ServerConfig ftnServer(ServerKind kind = ServerKind::ftn, bool identity = true) {
  ServerConfig::Fields f;
  f.id = 1;
  f.kind = kind;
  f.defaultCharset = QStringLiteral("CP866");
  if (identity) f.identity = NodeIdentity(FtnAddress::parse(QStringLiteral("2:5020/1042.7")));
  f.uplink = FtnAddress::parse(QStringLiteral("2:5020/1042"));
  return ServerConfig(f);
}

class RetossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports.serverConfig = ftnServer();
    ports.groups = {group(5, GroupKind::echo, "RU.TEST"), group(9, GroupKind::badMail, "Bad mail"),
                    group(10, GroupKind::dupes, "Dupes")};
    ports.knownAreas.insert(QStringLiteral("RU.TEST"), 5);
    ports.dupesGroupId = 10;
  }
  // A bad-mail message; `raw` empty stores no raw bytes.
  void addBad(qint64 id, BadMailReason reason, SessionSecurity security, const QByteArray& area,
              const QByteArray& subject, std::optional<QByteArray> raw = std::nullopt) {
    MessageSummary::Fields f;
    f.id = id;
    f.groupId = 9;
    f.badMailReason = reason;
    f.envelope.security = security;
    f.envelope.subject = QString::fromLatin1(subject);
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    ports.messages.append(MessageSummary(f));
    // No argument builds a packed message whose text starts with the AREA line; an empty array
    // instead leaves the body without raw bytes.
    if (!raw) raw = pkt_test::packed("All", "Joe", subject, "AREA:" + area + "\rHello\r");
    ports.bodies.insert(
        id, MessageBody(id, EncodedText(), {}, {}, raw->isEmpty() ? std::nullopt : raw));
  }

  testing::FakeBadMailRetossPorts ports;
};

TEST_F(RetossTest, OnlyUnknownAreaMessagesOfSecureSessionsAreTried) {
  using R = BadMailReason;
  using S = SessionSecurity;
  addBad(1, R::unknownArea, S::secure, "RU.TEST", "filed");
  addBad(2, R::unknownArea, S::secure, "RU.GONE", "still unknown");
  addBad(3, R::insecureSession, S::secure, "RU.TEST", "insecure reason");
  addBad(4, R::malformed, S::secure, "RU.TEST", "malformed");
  addBad(5, R::notForUs, S::secure, "RU.TEST", "not for us");
  addBad(6, R::unknownArea, S::insecure, "RU.TEST", "insecure session");
  addBad(7, R::unknownArea, S::secure, "RU.TEST", "no raw", QByteArray());
  QByteArray wrongType = pkt_test::packed("All", "Joe", "bad type", "AREA:RU.TEST\r");
  // A packed message starts with its type, 2; with 3 there it cannot be parsed and is not offered.
  wrongType[0] = 3;
  addBad(8, R::unknownArea, S::secure, "RU.TEST", "bad type", wrongType);
  addBad(9, R::unknownArea, S::secure, "RU.TEST", "a dupe");
  ports.dupeSubjects = {QStringLiteral("a dupe")};

  // Messages 1 and 9 leave bad mail, the latter as a dupe, and the other seven stay. Message 2 is
  // offered as well, but its area is still unknown, so it is kept.
  EXPECT_EQ(awaitTask(retossBadMail(ports, 1)), (RetossReport{2, 7}));
  EXPECT_EQ(ports.deleted, (QList<qint64>{1, 9}));
  QStringList offered;
  for (const auto& m : ports.offered) {
    offered.append(m.subject());
    EXPECT_EQ(m.security(), SessionSecurity::secure);
    EXPECT_EQ(m.arrivedAt(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
  }
  EXPECT_EQ(offered, (QStringList{"filed", "still unknown", "a dupe"}));
}

TEST_F(RetossTest, NothingForServersItCannotServe) {
  addBad(1, BadMailReason::unknownArea, SessionSecurity::secure, "RU.TEST", "filed");
  const auto run = [&](std::optional<ServerConfig> server, QList<Group> groups) {
    ports.serverConfig = std::move(server);
    ports.groups = std::move(groups);
    return awaitTask(retossBadMail(ports, 1));
  };
  // Copied first, because `run` replaces the groups in the ports.
  const QList<Group> all = ports.groups;
  EXPECT_EQ(run(std::nullopt, all), RetossReport{});
  EXPECT_EQ(run(ftnServer(ServerKind::nntp), all), RetossReport{});
  EXPECT_EQ(run(ftnServer(ServerKind::imap), all), RetossReport{});
  EXPECT_EQ(run(ftnServer(ServerKind::ftn, false), all), RetossReport{});
  EXPECT_EQ(run(ftnServer(), {all[0]}), RetossReport{});
  EXPECT_TRUE(ports.deleted.isEmpty());
  // The same message goes through once the setup is complete, so the empty reports above were due
  // to the configuration.
  EXPECT_EQ(run(ftnServer(), all), (RetossReport{1, 0}));
}

}  // namespace bad_mail_retoss_test
}  // namespace
}  // namespace lw
