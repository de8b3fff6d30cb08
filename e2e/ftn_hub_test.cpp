// The hub itself, before our point takes part: what crashwrite posts at the hub waits in the
// outbound for the points as crashmail exported it.
#include <gtest/gtest.h>

#include "e2e/ftn_hub.h"
#include "ftn/pkt_reader.h"
#include "testing/peer_process.h"

using namespace lw;
using namespace lw::e2e;

TEST(FtnHub, ExportsPostedEchomailToBothPointsAndRoutesNetmailToOurs) {
  LW_REQUIRE_PEER_PROGRAM(binkd, "binkd");
  LW_REQUIRE_PEER_PROGRAM(crashmail, "crashmail");
  FtnHub hub;
  ASSERT_TRUE(hub.start()) << hub.errorText().toStdString();
  ASSERT_TRUE(hub.postEcho(QStringLiteral("Hub Sysop"), QStringLiteral("Hello"),
                           "First line\rSecond line\r"))
      << hub.errorText().toStdString();
  ASSERT_TRUE(hub.postNetmail(QStringLiteral("Point Seven"), QStringLiteral("Direct"), "Hi\r"))
      << hub.errorText().toStdString();

  // Fatal, unlike the checks below, because the next line takes element 0, which an empty list
  // does not have.
  ASSERT_EQ(hub.areaMessages(QStringLiteral("rutest")).size(), 1)
      << hub.crashmailLog().toStdString();
  EXPECT_EQ(hub.areaMessages(QStringLiteral("rutest"))[0].subject, "Hello");
  EXPECT_TRUE(hub.areaMessages(QStringLiteral("bad")).isEmpty());

  // Point 7 should get both posts: the echo message and the netmail. Subjects are gathered across
  // all its packets, so the test does not depend on how many packets carry them.
  QStringList seenAt7;
  for (const QByteArray& bytes : hub.packetsForPoint(7)) {
    const PktFile pkt = readPkt(bytes);
    for (const PackedMessage& m : pkt.messages()) seenAt7.append(QString::fromLatin1(m.subject()));
  }
  // Sorting makes the comparison independent of packet and message order: "Direct" comes before
  // "Hello".
  seenAt7.sort();
  EXPECT_EQ(seenAt7, (QStringList{QStringLiteral("Direct"), QStringLiteral("Hello")}));
  // Point 8 should get the echo message alone; netmail exported to it as well would make this 2.
  int at8 = 0;
  for (const QByteArray& bytes : hub.packetsForPoint(8)) at8 += readPkt(bytes).messages().size();
  EXPECT_EQ(at8, 1);
  EXPECT_FALSE(hub.outboundEmptyFor(7));
}
