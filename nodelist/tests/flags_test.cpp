// The flag analysis: where each endpoint's host comes from, host and port values, user flags,
// online windows and mail periods, request flags and the duplicate rule.
#include <gtest/gtest.h>
#include <vector>

#include "nodelist/flag_info.h"
#include "nodelist/flags.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace flags_test_detail {

QStringList split(const char* flags) {
  return QString::fromUtf8(flags).split(u',', Qt::SkipEmptyParts);
}

// "ibn host:port source" for each endpoint, joined by "; ".
QString describeEndpoints(const QList<NodelistEndpoint>& endpoints) {
  QStringList out;
  for (const NodelistEndpoint& e : endpoints)
    out << enumName(e.protocol) + u' ' + e.hostPort() + u' ' + enumName(e.source);
  return out.join(QStringLiteral("; "));
}

TEST(AnalyseFlagsTest, Endpoints) {
  struct Case {
    const char* flags;
    const char* systemName;
    const char* phone;
    const char* endpoints;
    int badValues;
  };
  const Case cases[] = {
      {"IBN", "bbs.host.example", "-Unpublished-", "ibn bbs.host.example:24554 systemName", 0},
      {"IBN,ITN,INA:host.example", "Some_BBS", "-Unpublished-",
       "ibn host.example:24554 ina; itn host.example:23 ina", 0},
      {"IBN:host.example,ITN", "Some_BBS", "-Unpublished-",
       "ibn host.example:24554 inline; itn host.example:23 sameType", 0},
      {"IBN:24555,INA:host.example", "Some_BBS", "-Unpublished-", "ibn host.example:24555 ina", 0},
      {"IBN,IP:192.0.2.7", "Some_BBS", "-Unpublished-", "ibn 192.0.2.7:24554 ipFlag", 0},
      {"IBN,INA:a.example,IP:b.example", "Some_BBS", "-Unpublished-",
       "ibn a.example:24554 ina; ibn b.example:24554 ipFlag", 0},
      {"IBN:[2001:db8::1]:24555", "Some_BBS", "-Unpublished-", "ibn [2001:db8::1]:24555 inline", 0},
      {"IBN:2001:db8::1", "Some_BBS", "-Unpublished-", "ibn [2001:db8::1]:24554 inline", 0},
      {"INA:host.example:IBN", "Some_BBS", "-Unpublished-", "ibn host.example:24554 ina", 0},
      {"IBN:bad_host", "Some_BBS", "-Unpublished-", "", 1},
      {"IBN", "Some BBS", "000-192-168-001-010", "ibn 192.168.1.10:24554 phoneIpv4", 0},
      {"IBN", "Some BBS", "000-300-1-1-1", "", 0},
      {"IBN", "12.34", "-Unpublished-", "", 0},
      {"IBN", "10.1.2.3", "-Unpublished-", "ibn 10.1.2.3:24554 systemName", 0},
      {"IBN", "[2001:db8::2]", "-Unpublished-", "ibn [2001:db8::2]:24554 systemName", 0},
      {"TEL:host.example", "Some_BBS", "-Unpublished-", "itn host.example:23 inline", 0},
      {"TEL", "host.example", "-Unpublished-", "", 0},
      {"BND:host.example", "Some_BBS", "-Unpublished-", "ibn host.example:24554 inline", 0},
      {"IFC:host.example:6000,IVM,IFT", "Some_BBS", "-Unpublished-",
       "ifc host.example:6000 inline; ift host.example:21 sameType; ivm host.example:3141 sameType",
       0},
      {"IBN:99999,ITN:[2001:db8::1,INA:", "Some_BBS", "-Unpublished-", "", 2},
      {"INA:24554,IBN", "Some_BBS", "-Unpublished-", "", 1},
      // Duplicates: kept while nothing waits, collapsed once a waiting flag is resolved.
      {"IBN:host.example,IBN:host.example", "Some_BBS", "-Unpublished-",
       "ibn host.example:24554 inline; ibn host.example:24554 inline", 0},
      {"IBN:host.example,IBN:HOST.example,ITN", "Some_BBS", "-Unpublished-",
       "ibn host.example:24554 inline; itn host.example:23 sameType", 0},
  };
  for (const Case& c : cases) {
    const FlagAnalysis a =
        analyseFlags(split(c.flags), QString::fromUtf8(c.phone), QString::fromUtf8(c.systemName));
    EXPECT_EQ(describeEndpoints(a.endpoints), QString::fromUtf8(c.endpoints)) << c.flags;
    EXPECT_EQ(a.badValues.size(), c.badValues) << c.flags;
    // The parser's count without the analysis agrees.
    const QStringList raw = split(c.flags);
    const std::vector<QStringView> views(raw.begin(), raw.end());
    EXPECT_EQ(countUnusableFlagValues(views.data(), qsizetype(views.size())), c.badValues)
        << c.flags;
  }
  // An attached user flag's rest is read as a flag; nothing after the user flags is; a name is
  // upper-cased as Unicode says (a dotless i becomes I).
  for (const auto& [flags, bad] : {std::pair{"UIBN:bad_host", 1}, std::pair{"U,IBN:bad_host", 0},
                                   std::pair{"ıbn:bad_host", 1}}) {
    const QStringList raw = split(flags);
    const std::vector<QStringView> views(raw.begin(), raw.end());
    EXPECT_EQ(countUnusableFlagValues(views.data(), qsizetype(views.size())),
              analyseFlags(raw, {}, {}).badValues.size())
        << flags;
    EXPECT_EQ(analyseFlags(raw, {}, {}).badValues.size(), bad) << flags;
  }
  EXPECT_EQ(analyseFlags(split("IBN:bad_host"), {}, {}).badValues,
            QStringList{QStringLiteral("unusable flag value: IBN:bad_host")});
}

// The parser's count over a line's flag bytes, which reads flags of printable ASCII by where
// their commas and colons lie, agrees with the analysis: names of every length before the first
// ":", user flags, blanks and letters outside ASCII, each flag at every place of a sixteen-byte
// block (the flags behind a first flag of 0 to 17 letters).
TEST(AnalyseFlagsTest, CountOverFlagBytesAgreesWithTheAnalysis) {
  const char* const cases[] = {
      "IBN:bad_host",
      "CM,XA,IBN:bad_host,ITN:host.example:99999,INA:,IP:24554,IFC:ok.example",
      "U,IBN:bad_host",
      "u,IBN:bad_host",
      "UIBN:bad_host",
      "UNEC,IBN:bad_host",
      "UX:bad_host,IBN:bad_host",
      "A:B:IBN:bad_host,I:bad_host,IBNX:bad_host,ib:bad_host,ibn:bad_host",
      "IBN:[2001:db8::1]:24555,IBN:[2001:db8::1]:99999,IBN:[zz]",
      "INA:host.example:IBN,INA:host.example:XYZ,IBN::,TEL:bad_host,BND:a:b",
      ",,IBN:bad_host,,IFT:x_y,",
      "IBN:bad_host,U",
      "IBN: bad_host ,  ITN:bad_host,\tIFC:bad_host",
      "\xc4\xb1"
      "bn:bad_host,IBN:m\xc3\xbc"
      "n.example,IBN:bad_host",
      "IEM:sysop@bbs.example,PING,IBN,IFC:a.example,U,ENC,IBN:bad_host",
      // Host values of every length around a block, with the byte that spoils them at its
      // start, middle or end, and all-digit values that are a port or a host.
      "IBN:abcdefghijklmnopqrstuvwxyz0123456789.example,IFC:abcdefghijklmnop_qrstuvwxyz.example",
      "INA:12345,INA:123456,IBN:65536,IBN:1234567.example,ITN:-host.example,ITN:host.example-",
      "IFC:host.,IFC:.host,IBN:a.b,IBN:a,IBN:a-b.c\x7f,IBN:host.example:24554,IBN:host.example:0",
      "TEL:abcdefghijklmnopqrstu_,IP:abcdefghijklmnopqrs,INA:abcdefghijklmnop.q:IBN",
      "IBN:abcdefghijklmno_",
      "IBN:abcdefghijklmnop",
  };
  for (const char* c : cases) {
    for (int lead = 0; lead < 18; ++lead) {
      const QByteArray flags = (lead ? QByteArray(lead, 'V') + ',' : QByteArray()) + c;
      const QStringList raw = QString::fromUtf8(flags).split(u',');
      EXPECT_EQ(countUnusableFlagValues(QByteArrayView(flags)),
                analyseFlags(raw, {}, {}).badValues.size())
          << flags.toStdString();
    }
  }
}

TEST(AnalyseFlagsTest, FlagListsAndCaps) {
  struct Case {
    const char* flags;
    const char* wantFlags;
    const char* wantUser;
  };
  const Case cases[] = {
      {"CM,U,ENC,NEC", "CM,U", "ENC,NEC"}, {"CM,UENC,NEC", "CM,U", "UENC,NEC"},
      {"CM,u,ENC", "CM,U", "ENC"},         {"XP:,MO:,LO:,CM:", "XA,MO,LO,CM", ""},
      {" CM , ,V34", "CM,V34", ""},        {"U", "U", ""},
  };
  for (const Case& c : cases) {
    const FlagAnalysis a = analyseFlags(QString::fromUtf8(c.flags).split(u','), {}, {});
    EXPECT_EQ(a.flags.join(u','), QString::fromUtf8(c.wantFlags)) << c.flags;
    EXPECT_EQ(a.userFlags.join(u','), QString::fromUtf8(c.wantUser)) << c.flags;
  }

  const ModemCaps caps =
      analyseFlags(split("CM,MO,V34,v42b,X75,XA,XB,TAX,Tax,TZZ,#02!09,Xfoo"), {}, {}).caps;
  EXPECT_TRUE(caps.cm);
  EXPECT_TRUE(caps.mo);
  EXPECT_FALSE(caps.icm);
  EXPECT_EQ(caps.modemFlags, (QStringList{QStringLiteral("V34"), QStringLiteral("V42B")}));
  EXPECT_EQ(caps.isdnFlags, QStringList{QStringLiteral("X75")});
  EXPECT_EQ(analyseFlags(split("V34,v34,V34"), {}, {}).caps.modemFlags,
            QStringList{QStringLiteral("V34")});
  EXPECT_EQ(caps.requestFlag, QStringLiteral("XA"));
  ASSERT_EQ(caps.onlineWindows.size(), 2);
  EXPECT_EQ(caps.onlineWindows[0].toString(), QStringLiteral("00:00-23:00 UTC"));
  EXPECT_EQ(caps.onlineWindows[1].toString(), QStringLiteral("00:30-23:30 UTC"));
  EXPECT_EQ(caps.mailPeriods, (QStringList{QStringLiteral("#02"), QStringLiteral("!09")}));

  // The remainder of an attached user flag is absorbed: UCM sets CM.
  EXPECT_TRUE(analyseFlags(split("UCM"), {}, {}).caps.cm);
  EXPECT_EQ(analyseFlags({}, {}, {}).caps, ModemCaps());
}

// Only TEL written so is the telnet flag; any other letter case is a T and two letters, an
// online window like TAX, described as one on the card.
TEST(AnalyseFlagsTest, TelInAnyOtherCaseIsAnOnlineWindow) {
  const std::pair<const char*, const char*> cases[] = {{"Tel", "04:30-11:30 UTC"},
                                                       {"TeL", "04:30-11:00 UTC"},
                                                       {"TEl", "04:00-11:30 UTC"},
                                                       {"TEL", nullptr},
                                                       {"TEL:host.example", nullptr}};
  for (const auto& [flag, window] : cases) {
    const FlagAnalysis a = analyseFlags(split(flag), {}, QStringLiteral("Some_BBS"));
    QStringList windows;
    for (const OnlineWindow& w : a.caps.onlineWindows) windows << w.toString();
    EXPECT_EQ(windows.join(u','), window ? QString::fromLatin1(window) : QString()) << flag;
    EXPECT_EQ(a.endpoints.isEmpty(), QByteArrayView(flag) != "TEL:host.example") << flag;
    const auto info = NodelistFlagInfo::describe(QString::fromLatin1(flag));
    if (window)
      EXPECT_EQ(info->category, NodelistFlagCategory::time) << flag;
    else
      EXPECT_NE(info ? info->category : NodelistFlagCategory::internet, NodelistFlagCategory::time)
          << flag;
  }
}

TEST(SplitHostPortTest, Shapes) {
  struct Case {
    const char* value;
    std::optional<HostPort> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"24555", HostPort{QString(), 24555}},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"host.example", HostPort{QStringLiteral("host.example"), 0}},
      {"host.example:2", HostPort{QStringLiteral("host.example"), 2}},
      {"host.example:0", std::nullopt},
      {"host.example:x", std::nullopt},
      {"-host.example", std::nullopt},
      {"[::1]", HostPort{QStringLiteral("::1"), 0}},
      {"[::1]:7", HostPort{QStringLiteral("::1"), 7}},
      {"[::1]x", std::nullopt},
      {"[host]:7", std::nullopt},
      {"fe80::1:2", HostPort{QStringLiteral("fe80::1:2"), 0}},
      {"a:b:zz", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitHostPort(QString::fromUtf8(c.value)), c.want) << c.value;
  }
}

}  // namespace flags_test_detail
}  // namespace
