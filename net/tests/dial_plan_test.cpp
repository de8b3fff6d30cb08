// The dial plan: mapping and de-duplication of resolved addresses, the attempt order of each
// address-family policy, and the texts of addresses, durations and plans.
#include <gtest/gtest.h>

#include "net/connect_errors.h"
#include "net/dial_plan.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace dial_plan_test {

// Checks the pure part of a dial, with no sockets or timers. Resolved addresses go through
// normalizeResolved(), then planCandidates() orders or drops them by policy, and
// DialPlan::describe() puts the outcome into words. addrs() and texts() convert between strings
// and addresses, so that the tables can be written and compared as text.
QList<QHostAddress> addrs(const QStringList& texts) {
  QList<QHostAddress> out;
  // A text that does not parse is appended as a null address and shows up only as a mismatch in
  // the comparison.
  for (const QString& t : texts) out.append(QHostAddress(t));
  return out;
}

// Comparing strings makes a failed expectation print readable addresses.
QStringList texts(const QList<QHostAddress>& addresses) {
  QStringList out;
  for (const QHostAddress& a : addresses) out.append(a.toString());
  return out;
}

TEST(DialPlan, MappedIpv4IsOneIpv4CandidateAndDuplicatesGo) {
  const auto resolved = normalizeResolved(
      addrs({"::ffff:127.0.0.1", "127.0.0.1", "::1", "::1", "::ffff:7f00:2", "::7f00:3"}));
  // ::7f00:3 has no ffff marker: it is no mapped address and stays IPv6.
  EXPECT_EQ(texts(resolved), (QStringList{"127.0.0.1", "::1", "127.0.0.2", "::127.0.0.3"}));
  // The mapped form must also change its family, because the policies sort and filter by it.
  EXPECT_FALSE(isIpv6(resolved[0]));
  // Without normalizing first, the same host would be attempted twice, once per spelling.
  EXPECT_EQ(planCandidates(normalizeResolved(addrs({"::ffff:127.0.0.1", "127.0.0.1"})),
                           AddressFamilyPolicy::auto_, "h"),
            addrs({"127.0.0.1"}));
}

// Within a family the resolver's order is kept; a policy only decides how the two families are
// merged.
TEST(DialPlan, CandidateOrderPerPolicy) {
  // IPv4 comes first here, so an IPv6 address at the head of the result is the work of the policy
  // and not of the input.
  const auto resolved =
      addrs({"192.0.2.1", "2001:db8::1", "192.0.2.2", "192.0.2.3", "2001:db8::2"});
  struct Case {
    AddressFamilyPolicy policy;
    QStringList order;
  };
  // auto_ alternates, beginning with IPv6, until one family runs out: v6, v4, v6, v4, then the
  // remaining v4. preferIpv6 puts the whole IPv6 group first, and forceIpv4 drops it.
  const Case cases[] = {
      {AddressFamilyPolicy::auto_,
       {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2", "192.0.2.3"}},
      {AddressFamilyPolicy::preferIpv6,
       {"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2", "192.0.2.3"}},
      {AddressFamilyPolicy::forceIpv4, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(texts(planCandidates(resolved, c.policy, "h")), c.order)
        << enumName(c.policy).toStdString();
  // auto with more IPv6 than IPv4: the rest of IPv6 follows in order.
  EXPECT_EQ(texts(planCandidates(addrs({"2001:db8::1", "2001:db8::2", "192.0.2.1", "2001:db8::3"}),
                                 AddressFamilyPolicy::auto_, "h")),
            (QStringList{"2001:db8::1", "192.0.2.1", "2001:db8::2", "2001:db8::3"}));
}

// An unusable list is not a failed lookup: the resolver did answer. The error therefore carries no
// OS code and classifies as other instead of hostLookup.
TEST(DialPlan, NoFittingAddressFailsWithoutOsError) {
  struct Case {
    QList<QHostAddress> resolved;
    AddressFamilyPolicy policy;
    QString message;
  };
  // forceIpv4 has its own text even for an empty list, and names what was resolved, so the user
  // can see that the server setting ruled those addresses out.
  const Case cases[] = {
      {{}, AddressFamilyPolicy::auto_, "no address for node.example"},
      {{}, AddressFamilyPolicy::preferIpv6, "no address for node.example"},
      {addrs({"2001:db8::1", "::1"}), AddressFamilyPolicy::forceIpv4,
       "no IPv4 address for node.example (the server is set to IPv4 only; resolved "
       "2001:db8::1 (IPv6), ::1 (IPv6))"},
      {{},
       AddressFamilyPolicy::forceIpv4,
       "no IPv4 address for node.example (the server is set to IPv4 only; resolved nothing)"},
  };
  for (const Case& c : cases) {
    try {
      planCandidates(c.resolved, c.policy, "node.example");
      // ADD_FAILURE() does not leave the test, so the remaining rows still run.
      ADD_FAILURE() << "no error for " << c.message.toStdString();
    } catch (const SocketError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_FALSE(e.osError().has_value());
      EXPECT_EQ(classifyConnectError(std::current_exception()), SyncFailureKind::other);
    }
  }
}

TEST(DialPlan, AddressAndDurationTexts) {
  EXPECT_EQ(describeAddresses({}), "nothing");
  EXPECT_EQ(describeAddresses(addrs({"::1", "127.0.0.1"})), "::1 (IPv6), 127.0.0.1 (IPv4)");
  using std::chrono::milliseconds;
  // Whole seconds print as "s" and everything else as "ms": 2000 gives "2 s" and 1500 gives "1500
  // ms". Zero is a multiple of 1000 too, hence "0 s".
  const std::pair<milliseconds, QString> durations[] = {{milliseconds(30000), "30 s"},
                                                        {milliseconds(1500), "1500 ms"},
                                                        {milliseconds(250), "250 ms"},
                                                        {milliseconds(2000), "2 s"},
                                                        {milliseconds(0), "0 s"}};
  for (const auto& [d, text] : durations) EXPECT_EQ(describeDuration(d), text);
  // duration_cast cuts off towards zero: 1500.999 ms becomes 1500 ms and is not rounded up to
  // 1501.
  EXPECT_EQ(describeDuration(
                std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(1500999))),
            "1500 ms");
}

// The ending of the text depends on the policy and on which families are present, so each policy
// is tried with different mixes.
TEST(DialPlan, DescribeTable) {
  const auto both = addrs({"2001:db8::1", "192.0.2.1"});
  const auto v6only = addrs({"2001:db8::1"});
  const auto v4only = addrs({"192.0.2.1"});
  struct Case {
    AddressFamilyPolicy policy;
    QList<QHostAddress> resolved;
    QString text;
  };
  // Only forceIpv4 can leave a resolved address out, and that one is listed after "skipping". The
  // note on further attempts needs a third candidate under auto_; with two, the single 250 ms step
  // is already described.
  const Case cases[] = {
      {AddressFamilyPolicy::forceIpv4, both,
       "resolved h: 192.0.2.1 (IPv4), skipping 2001:db8::1 (IPv6); IPv4 only (server setting)"},
      {AddressFamilyPolicy::forceIpv4, v4only,
       "resolved h: 192.0.2.1 (IPv4); IPv4 only (server setting)"},
      {AddressFamilyPolicy::preferIpv6, both,
       "resolved h: 2001:db8::1 (IPv6), 192.0.2.1 (IPv4); prefer IPv6: IPv4 waits 2 s for IPv6 "
       "unless every IPv6 attempt fails first"},
      {AddressFamilyPolicy::preferIpv6, v6only,
       "resolved h: 2001:db8::1 (IPv6); prefer IPv6: no IPv4 address to fall back to"},
      {AddressFamilyPolicy::preferIpv6, v4only,
       "resolved h: 192.0.2.1 (IPv4); prefer IPv6: no IPv6 address, IPv4 it is"},
      {AddressFamilyPolicy::auto_, both,
       "resolved h: 2001:db8::1 (IPv6), 192.0.2.1 (IPv4); auto: IPv6 leads, IPv4 follows 250 ms "
       "later unless IPv6 fails first"},
      {AddressFamilyPolicy::auto_, v6only,
       "resolved h: 2001:db8::1 (IPv6); auto: IPv6 only, no IPv4 to fall back to"},
      {AddressFamilyPolicy::auto_, v4only,
       "resolved h: 192.0.2.1 (IPv4); auto: no IPv6 address, IPv4 only"},
      {AddressFamilyPolicy::auto_, addrs({"2001:db8::1", "192.0.2.1", "192.0.2.2"}),
       "resolved h: 2001:db8::1 (IPv6), 192.0.2.1 (IPv4), 192.0.2.2 (IPv4); auto: IPv6 leads, "
       "IPv4 follows 250 ms later unless IPv6 fails first, further attempts 250 ms apart"},
  };
  for (const Case& c : cases) {
    // The plan gets the resolved list as well as the candidates, since a skipped address appears
    // only in the former.
    const DialPlan plan{"h", c.policy, c.resolved, planCandidates(c.resolved, c.policy, "h")};
    EXPECT_EQ(plan.describe(), c.text);
  }
}

}  // namespace dial_plan_test
}  // namespace
}  // namespace lw
