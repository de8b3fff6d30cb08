// Flag descriptions: the table rows (found in any letter case), TEL with a value, the online,
// mail-period and gateway flags described from their shape, and what is not described.
#include <gtest/gtest.h>

#include "nodelist/flag_info.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace flag_info_test_detail {

using C = NodelistFlagCategory;

// Checks the static calls of NodelistFlagInfo against fixed answers. describe returns an optional,
// so a row without a category demands an empty result, and the other rows compare category and,
// where given, the exact text. The later tests cover takesValue on the described flags, and the
// minute arithmetic behind the online windows. They share no state and can run in any order.
TEST(NodelistFlagInfoTest, Describe) {
  struct Case {
    const char* flag;
    std::optional<C> category;  // nothing: not described
    const char* text;           // nullptr: any text
  };
  // In an online flag the letter gives the hour, A being 0, and lower case adds half an hour: C is
  // 02:00, X is 23:00, a is 00:30. Z lies past the last hour, so TZZ is not described. The mail
  // periods here last an hour: #02 starts at half past, !09 on the hour, #23 runs over midnight to
  // 00:00, and #24 is no hour of the day.
  const Case cases[] = {
      {"ibn:host.example", C::internet, "binkp (FTS-1026\u20261029), default port 24554"},
      {"TEL:host.example", C::internet,
       "Telnet (FTS-1 or another modem-era protocol), default port 23"},
      {"TEL", std::nullopt, nullptr},
      {"TCX", C::time, "Online 02:00\u201323:00 UTC (not CM)"},
      {"Tab", C::time, "Online 00:30\u201301:30 UTC (not CM)"},
      {"TZZ", std::nullopt, nullptr},
      {"#02", C::time, "Mail period 02:30\u201303:30 UTC (Bell 212A compatible)"},
      {"!09", C::time, "Mail period 09:00\u201310:00 UTC (not Bell 212A compatible)"},
      {"#23!08", C::time,
       "Mail period 23:00\u201300:00 UTC (Bell 212A compatible), 08:00\u201309:00 UTC (not Bell "
       "212A compatible)"},
      {"#24", std::nullopt, nullptr},
      {"GUUCP", C::gateway, "Gateway to the UUCP domain"},
      {"G", std::nullopt, nullptr},
      {"G-X", std::nullopt, nullptr},
      {"V32B", C::modem, "ITU-T V.32bis, 14,400 bps full duplex"},
      {"v32b", C::modem, "ITU-T V.32bis, 14,400 bps full duplex"},
      {"HST", C::modem, "USR Courier HST, 9,600 bps asymmetric"},
      {"U", C::user,
       "Start of the user flags (FTS-5001 \u00a76.1); what follows is not interpreted"},
      {"UNEC", std::nullopt, nullptr},
      {"CM", C::operational, "Continuous Mail: accepts mail 24 hours a day by every listed method"},
      {"ICM", C::operational,
       "Internet Continuous Mail: accepts mail 24 hours a day over the listed TCP/IP methods, not "
       "necessarily the others (FRL-1017)"},
      {"MO", C::operational, "Mail Only: does not accept human callers"},
      {"ISDN", C::isdn, "ISDN: another configuration (none of the specific flags fits)"},
      {"XA", C::fileRequest, "File requests: Bark file + update, WaZOO file + update"},
      {"INA", C::internet, "Default internet address for the protocol flags that carry none"},
      {"IP", C::internet, "IP capable (deprecated in favour of INA)"},
      {"IFC", C::internet, "Raw ifcico (FTS-1024), default port 60179"},
      {"IFT", C::internet, "FTP (RFC 959), default port 21"},
      {"IVM", C::internet, "Vmodem (FTS-1 or another modem-era protocol), default port 3141"},
      {"BND", C::internet, "binkp (pre-standard spelling of IBN)"},
      {"INO4", C::internet, "No IPv4: reachable over IPv6 only (convention, not an FTS-5001 flag)"},
      {"IEM", C::email,
       "Email tunnelling, unspecified method, or the default email address for the other email "
       "flags"},
      {"PING", C::robot,
       "Answers PING netmail: bounces a message addressed to PING back to its sender with the Via "
       "lines (FTS-4010)"},
      {"TRACE", C::robot,
       "Notifies the sender when PING mail passes through in transit (FTS-4010 convention)"},
      {"ZEC", C::user, "Zone EchoMail Coordinator"},
      {"NC", C::user, "Network Coordinator (when the NC is not the Net/0 entry)"},
      {"NOREQ", C::user, "No file requests accepted (convention)"},
      {"X75", C::isdn, nullptr},
      {"V110L", C::isdn, nullptr},
      {"H16", C::modem, nullptr},
      {"XX", C::fileRequest, nullptr},
      {"ENC", C::user, nullptr},
      {"TCX:1", std::nullopt, nullptr},  // shapes are only read without a ":"
  };
  for (const Case& c : cases) {
    const auto info = NodelistFlagInfo::describe(QString::fromUtf8(c.flag));
    // ASSERT ends the whole test at the first mismatch, so later rows go unchecked, but info and
    // category are then known to be both set or both empty before they are dereferenced.
    ASSERT_EQ(info.has_value(), c.category.has_value()) << c.flag;
    if (!info) continue;
    EXPECT_EQ(info->category, *c.category) << c.flag;
    if (c.text) {
      // Read as UTF-8 because some texts hold an en dash or a section sign.
      EXPECT_EQ(info->text, QString::fromUtf8(c.text)) << c.flag;
    }
    // Also covers the rows with a null text, which must still be described by something.
    EXPECT_FALSE(info->text.isEmpty()) << c.flag;
  }
}

// Each flag is asked about bare, without a ":" and value. The result is dereferenced unchecked, so
// a flag added here must be one that describe knows.
TEST(NodelistFlagInfoTest, TakesValueOnlyForValuedFlags) {
  for (const char* f :
       {"INA", "IP", "IBN", "IFC", "IFT", "ITN", "IVM", "BND", "IEM", "ITX", "IUC", "IMI", "ISE"}) {
    EXPECT_TRUE(NodelistFlagInfo::describe(QLatin1StringView(f))->takesValue) << f;
  }
  // INO4 is an internet flag too, so the category alone does not decide whether a value is taken.
  for (const char* f : {"CM", "V34", "XA", "INO4", "PING", "U", "TAX", "#02", "GUUCP"}) {
    EXPECT_FALSE(NodelistFlagInfo::describe(QLatin1StringView(f))->takesValue) << f;
  }
}

// Windows are pairs of minutes after midnight: in TAX, A is 0 and X is 23 * 60 = 1380; lower case
// adds 30 to each, giving 30 and 1410.
TEST(NodelistFlagInfoTest, OnlineWindowAndHm) {
  EXPECT_EQ(NodelistFlagInfo::parseOnlineWindow(u"TAX"), (std::pair{0, 1380}));
  EXPECT_EQ(NodelistFlagInfo::parseOnlineWindow(u"Tax"), (std::pair{30, 1410}));
  // The leading T must be upper case and the flag exactly three characters long.
  EXPECT_FALSE(NodelistFlagInfo::parseOnlineWindow(u"tAX"));
  EXPECT_FALSE(NodelistFlagInfo::parseOnlineWindow(u"TAXX"));
  // hm wraps into one day in both directions: -30 becomes 1410, which is 23:30, and 1501 becomes
  // 61, which is 01:01.
  EXPECT_EQ(NodelistFlagInfo::hm(-30), QStringLiteral("23:30"));
  EXPECT_EQ(NodelistFlagInfo::hm(1440 + 61), QStringLiteral("01:01"));
}

}  // namespace flag_info_test_detail
}  // namespace
