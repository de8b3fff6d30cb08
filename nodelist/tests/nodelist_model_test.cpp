// The nodelist value types: issues and their dates, endpoint texts, the entry's derived values and
// the fixed order of the enumerations.
#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "nodelist/model.h"
#include "nodelist/nodelist_issue.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace nodelist_model_test_detail {

// The hour defaults to noon, so a case that gives no hour sits well inside its UTC day.
QDateTime utc(int y, int m, int d, int h = 12) {
  return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

// A nodelist names its issue by day of the year alone, so the year comes from the clock. On 10
// January 2025, day 10 is still 2025, while day 11 has not come yet and must belong to 2024.
TEST(NodelistIssueTest, AssumeYearTakesThePreviousYearForALaterDay) {
  struct Case {
    int day;
    QDateTime now;
    NodelistIssue want;
  };
  const Case cases[] = {
      {360, utc(2025, 1, 10), {2024, 360}},
      {10, utc(2025, 1, 10), {2025, 10}},
      {11, utc(2025, 1, 10), {2024, 11}},
      {366, utc(2024, 12, 31, 23), {2024, 366}},
      // A time zone east of UTC that is already in the next year still counts the UTC day.
      {366, QDateTime(QDate(2025, 1, 1), QTime(0, 30), QTimeZone(3600)), {2024, 366}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NodelistIssue::assumeYear(c.day, c.now), c.want) << c.day;
  }
}

TEST(NodelistIssueTest, DateFileNameTextAndOrder) {
  // Day 60 checks the leap year: 31 days of January plus 29 give 29 February, where a common year
  // would give 1 March.
  const NodelistIssue leap(2024, 60);
  EXPECT_EQ(leap.date(), QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(NodelistIssue(2024, 5).fileName(), QStringLiteral("nodelist.005"));
  EXPECT_EQ(NodelistIssue(2024, 5).toString(), QStringLiteral("2024.005"));
  // The year is compared before the day: day 1 of 2024 comes after day 365 of 2023.
  EXPECT_TRUE(NodelistIssue(2024, 1).isAfter(NodelistIssue(2023, 365)));
  EXPECT_TRUE(NodelistIssue(2024, 12).isAfter(NodelistIssue(2024, 5)));
  EXPECT_FALSE(NodelistIssue(2024, 5).isAfter(NodelistIssue(2024, 5)));
  EXPECT_EQ(NodelistIssue(2024, 5).compareTo(NodelistIssue(2024, 5)), 0);
  // Equal issues must hash alike, or a hash table keyed by issue would miss them.
  EXPECT_EQ(qHash(NodelistIssue(2024, 5)), qHash(NodelistIssue(2024, 5)));
}

TEST(NodelistEndpointTest, HostPortBracketsIpv6) {
  // An IPv6 address contains colons itself, so without the brackets the port could not be told
  // from its last group.
  NodelistEndpoint v6{NodelistProtocol::ibn, QStringLiteral("2001:db8::1"), 24554,
                      EndpointSource::inline_};
  EXPECT_EQ(v6.hostPort(), QStringLiteral("[2001:db8::1]:24554"));
  // The port differs from ITN's default of 23, which shows that the text carries the endpoint's
  // own port.
  NodelistEndpoint v4{NodelistProtocol::itn, QStringLiteral("192.0.2.1"), 24554,
                      EndpointSource::ina};
  EXPECT_EQ(v4.hostPort(), QStringLiteral("192.0.2.1:24554"));
  EXPECT_EQ(v4.toString(), QStringLiteral("ITN 192.0.2.1:24554 (ina)"));
  // The enumerator has a trailing underscore because inline is a C++ keyword; the name shown to
  // users of enumName leaves it out.
  EXPECT_EQ(enumName(EndpointSource::inline_), QStringLiteral("inline"));
  EXPECT_NE(v4, v6);
}

TEST(NodelistEntryTest, DerivedValues) {
  NodelistEntry::Fields f;
  f.address = FtnAddress(2, 5020, 1);
  f.systemName = QStringLiteral("Some_Fine_BBS");
  f.phone = QStringLiteral("-unpublished-");
  // The ITN endpoint stands first on purpose: binkp() has to choose by protocol, and taking the
  // first endpoint would give a.example.
  f.endpoints = {{NodelistProtocol::itn, QStringLiteral("a.example"), 23, EndpointSource::ina},
                 {NodelistProtocol::ibn, QStringLiteral("b.example"), 24554, EndpointSource::ina}};
  const NodelistEntry e(f);
  EXPECT_EQ(e.displaySystemName(), QStringLiteral("Some Fine BBS"));
  EXPECT_EQ(e.systemName(), QStringLiteral("Some_Fine_BBS"));
  EXPECT_FALSE(e.isUnpublished());  // the comparison is exact
  f.phone = QStringLiteral("-Unpublished-");
  EXPECT_TRUE(NodelistEntry(f).isUnpublished());
  ASSERT_TRUE(e.binkp());
  EXPECT_EQ(e.binkp()->host, QStringLiteral("b.example"));
  // The text form keeps the underscores of the stored name, unlike displaySystemName().
  EXPECT_EQ(e.toString(), QStringLiteral("node 2:5020/1 Some_Fine_BBS"));
}

TEST(NodelistEnumsTest, FixedOrderAndProtocolFacts) {
  EXPECT_EQ(enumName(NodelistEntryKind::other), QStringLiteral("other"));
  // These numbers pin the order: an enumerator inserted before point or badFlagValue shifts them
  // and fails here.
  EXPECT_EQ(static_cast<int>(NodelistEntryKind::point), 8);
  EXPECT_EQ(static_cast<int>(NodelistProblemKind::badFlagValue), 9);
  EXPECT_EQ(enumName(NodelistProblemKind::crcMismatch), QStringLiteral("crcMismatch"));
  EXPECT_EQ(enumName(NodelistFlagCategory::user), QStringLiteral("user"));
  EXPECT_EQ(enumName(NodelistContainer::zip), QStringLiteral("zip"));
  // The row index is cast to the enumeration below, so the rows must stand in the order of
  // NodelistProtocol.
  const std::pair<const char*, int> protocols[] = {
      {"IBN", 24554}, {"IFC", 60179}, {"ITN", 23}, {"IFT", 21}, {"IVM", 3141}};
  for (size_t i = 0; i < std::size(protocols); ++i) {
    const auto p = static_cast<NodelistProtocol>(i);
    EXPECT_EQ(nodelistProtocolFlag(p), QLatin1StringView(protocols[i].first));
    EXPECT_EQ(nodelistProtocolDefaultPort(p), protocols[i].second);
    EXPECT_EQ(nodelistProtocolByFlag(nodelistProtocolFlag(p)), p);
  }
  // The lookup is case-sensitive and gives an empty optional for a flag that is no known protocol.
  EXPECT_FALSE(nodelistProtocolByFlag(u"ibn"));
  EXPECT_FALSE(nodelistProtocolByFlag(u"BND"));
}

}  // namespace nodelist_model_test_detail
}  // namespace
