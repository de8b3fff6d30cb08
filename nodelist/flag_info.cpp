/*
 * Turns a nodelist flag into a category and an English description. A constant array of known
 * flags is converted once into a vector sorted by name, and lookups binary-search it. describe()
 * upper-cases the part before a colon and tries that table first; only a flag without a colon goes
 * on to the shapes: online window, mail period, gateway. The windows are read from the flag as
 * written, because letter case carries the half hour there. Times are minutes of a day, and hm()
 * wraps them at midnight when printing.
 */
#include "nodelist/flag_info.h"

#include <QStringList>
#include <algorithm>
#include <vector>

#include "core/text/regex.h"

namespace lw {

namespace {
namespace flag_info_detail {

using C = NodelistFlagCategory;

// Plain pointers and an enum, so the whole array can be constexpr; table() makes the QString
// forms. The flag must be written in upper case, since lookups compare it exactly with an
// upper-cased name.
struct Row {
  const char* flag;
  C category;
  const char* text;  // UTF-8
};

// 74 rows, by category.
constexpr Row kRows[] = {
    {"CM", C::operational, "Continuous Mail: accepts mail 24 hours a day by every listed method"},
    {"ICM", C::operational,
     "Internet Continuous Mail: accepts mail 24 hours a day over the listed TCP/IP methods, not "
     "necessarily the others (FRL-1017)"},
    {"MO", C::operational, "Mail Only: does not accept human callers"},
    {"LO", C::operational, "Listed Only: accepts calls only from nodes listed in the nodelist"},
    {"MN", C::operational, "No compression: mail packets are not archived"},

    {"V22", C::modem, "ITU-T V.22, 1,200 bps full duplex"},
    {"V29", C::modem, "ITU-T V.29, 9,600 bps half duplex"},
    {"V32", C::modem, "ITU-T V.32, 9,600 bps full duplex"},
    {"V32B", C::modem, "ITU-T V.32bis, 14,400 bps full duplex"},
    {"V34", C::modem, "ITU-T V.34, 28,800 bps full duplex"},
    {"V90C", C::modem, "ITU-T V.90 client, 56,000 bps downstream"},
    {"V90S", C::modem, "ITU-T V.90 server, 56,000 bps downstream"},
    {"V32T", C::modem, "V.32terbo, 19,200 bps full duplex"},
    {"VFC", C::modem, "Rockwell V.Fast Class, 28,800 bps full duplex"},
    {"HST", C::modem, "USR Courier HST, 9,600 bps asymmetric"},
    {"H14", C::modem, "USR Courier HST, 14,400 bps asymmetric"},
    {"H16", C::modem, "USR Courier HST, 16,800 bps asymmetric"},
    {"X2C", C::modem, "USR x2 client, 56,000 bps downstream"},
    {"X2S", C::modem, "USR x2 server, 56,000 bps downstream"},
    {"ZYX", C::modem, "ZyXEL, 16,800 bps full duplex"},
    {"Z19", C::modem, "ZyXEL, 19,200 bps full duplex"},
    {"H96", C::modem, "Hayes V9600, 9,600 bps"},
    {"PEP", C::modem, "Telebit Packet Ensemble Protocol, up to 19,200 bps"},
    {"CSP", C::modem, "Compucom Speedmodem, 9,600 bps"},
    {"MNP", C::modem, "Microcom Networking Protocol error correction"},
    {"V42", C::modem, "ITU-T V.42 error correction (LAP-M and MNP 2-4)"},
    {"V42B", C::modem, "ITU-T V.42bis data compression"},
    {"V21", C::modem, "ITU-T V.21, 300 bps full duplex"},
    {"V23", C::modem, "ITU-T V.23, 1,200/75 bps asymmetric"},
    {"V33", C::modem, "ITU-T V.33, 14,400 bps"},
    {"MAX", C::modem, "Microcom AX/96xx series, 9,600 bps"},

    {"V110L", C::isdn, "ISDN V.110, 19,200 bps"},
    {"V110H", C::isdn, "ISDN V.110, 38,400 bps"},
    {"V120L", C::isdn, "ISDN V.120, 56,000 bps"},
    {"V120H", C::isdn, "ISDN V.120, 64,000 bps"},
    {"X75", C::isdn, "ISDN X.75, 64,000 bps"},
    {"ISDN", C::isdn, "ISDN: another configuration (none of the specific flags fits)"},

    {"XA", C::fileRequest, "File requests: Bark file + update, WaZOO file + update"},
    {"XB", C::fileRequest, "File requests: Bark file + update, WaZOO file"},
    {"XC", C::fileRequest, "File requests: Bark file, WaZOO file + update"},
    {"XP", C::fileRequest, "File requests: Bark file + update"},
    {"XR", C::fileRequest, "File requests: Bark file, WaZOO file"},
    {"XW", C::fileRequest, "File requests: WaZOO file"},
    {"XX", C::fileRequest, "File requests: WaZOO file + update"},

    {"INA", C::internet, "Default internet address for the protocol flags that carry none"},
    {"IP", C::internet, "IP capable (deprecated in favour of INA)"},
    {"IBN", C::internet, "binkp (FTS-1026\u20261029), default port 24554"},
    {"IFC", C::internet, "Raw ifcico (FTS-1024), default port 60179"},
    {"IFT", C::internet, "FTP (RFC 959), default port 21"},
    {"ITN", C::internet, "Telnet (FTS-1 or another modem-era protocol), default port 23"},
    {"IVM", C::internet, "Vmodem (FTS-1 or another modem-era protocol), default port 3141"},
    {"BND", C::internet, "binkp (pre-standard spelling of IBN)"},
    {"INO4", C::internet, "No IPv4: reachable over IPv6 only (convention, not an FTS-5001 flag)"},

    {"IEM", C::email,
     "Email tunnelling, unspecified method, or the default email address for the other email "
     "flags"},
    {"ITX", C::email, "Email tunnelling with TransX encoding"},
    {"IUC", C::email, "Email tunnelling with uuencoded attachments"},
    {"IMI", C::email, "Email tunnelling with MIME attachments"},
    {"ISE", C::email, "Email tunnelling with SEAT encoding"},

    {"PING", C::robot,
     "Answers PING netmail: bounces a message addressed to PING back to its sender with the Via "
     "lines (FTS-4010)"},
    {"TRACE", C::robot,
     "Notifies the sender when PING mail passes through in transit (FTS-4010 convention)"},

    {"ZEC", C::user, "Zone EchoMail Coordinator"},
    {"REC", C::user, "Region EchoMail Coordinator"},
    {"NEC", C::user, "Net EchoMail Coordinator"},
    {"NC", C::user, "Network Coordinator (when the NC is not the Net/0 entry)"},
    {"SDS", C::user, "Software Distribution System node"},
    {"SMH", C::user, "Secure Mail Hub"},
    {"RPK", C::user, "Regional pointlist keeper"},
    {"NPK", C::user, "Net pointlist keeper"},
    {"ENC", C::user, "Accepts encrypted mail"},
    {"CDP", C::user, "Carries the CD-ROM distribution files"},
    {"U", C::user, "Start of the user flags (FTS-5001 \u00a76.1); what follows is not interpreted"},
    {"ZC", C::user, "Zone Coordinator"},
    {"RC", C::user, "Region Coordinator"},
    {"NOREQ", C::user, "No file requests accepted (convention)"},
};
// Adding or removing a row means changing this count too. The order of the rows has no effect on
// lookups, because table() sorts them, but names must stay unique: the search yields a single row,
// and std::sort does not keep equal names in a fixed order.
static_assert(std::size(kRows) == 74);

// Expects the upper-case spelling used in kRows. A new row whose flag carries a value after a
// colon must be listed here as well, or its info says false.
bool takesValue(const QString& flag) {
  static const QStringList valued{
      QStringLiteral("INA"), QStringLiteral("IP"),  QStringLiteral("IBN"), QStringLiteral("IFC"),
      QStringLiteral("IFT"), QStringLiteral("ITN"), QStringLiteral("IVM"), QStringLiteral("BND"),
      QStringLiteral("IEM"), QStringLiteral("ITX"), QStringLiteral("IUC"), QStringLiteral("IMI"),
      QStringLiteral("ISE")};
  return valued.contains(flag);
}

// Pairs the sort key with the description, since NodelistFlagInfo itself does not hold the flag's
// name.
struct TableRow {
  QString flag;
  NodelistFlagInfo info;
};

// The rows sorted by flag, for lookups by a view.
const std::vector<TableRow>& table() {
  // Built on the first call and const from then on. tableRow() hands out pointers into this
  // vector, so it must never be changed or rebuilt after that.
  static const std::vector<TableRow> rows = [] {
    std::vector<TableRow> v;
    for (const Row& r : kRows) {
      const QString flag = QString::fromLatin1(r.flag);
      v.push_back(
          {flag, NodelistFlagInfo{r.category, QString::fromUtf8(r.text), takesValue(flag)}});
    }
    // Same case-sensitive code unit order as the comparison in tableRow(); if the two differed,
    // the binary search would miss rows.
    std::sort(v.begin(), v.end(),
              [](const TableRow& a, const TableRow& b) { return a.flag < b.flag; });
    return v;
  }();
  return rows;
}

// Minutes after midnight for one window letter: A is 0, X is 23 * 60 = 1380, a is 30 and x is
// 1410. Y, Z and other characters give -1, which no valid letter can produce.
int halfHourLetter(QChar c) {
  if (c >= u'A' && c <= u'X') return (c.unicode() - u'A') * 60;
  if (c >= u'a' && c <= u'x') return (c.unicode() - u'a') * 60 + 30;
  return -1;
}

}  // namespace flag_info_detail
}  // namespace

// The end may be smaller than the start, for a window that runs past midnight: "TWa" gives (1320,
// 30), that is 22:00 to 00:30. Callers must not assume start < end. The size test comes first so
// that the indexing stays in range, and a lower-case "t" is refused.
std::optional<std::pair<int, int>> NodelistFlagInfo::parseOnlineWindow(QStringView flag) {
  if (flag.size() != 3 || flag[0] != u'T') return std::nullopt;
  // TEL, exactly so written, is the telnet flag (a value after a colon names its host), not an
  // online window; Tel, TeL and TEl are windows like any other T and two letters.
  if (flag == u"TEL") return std::nullopt;
  const int start = flag_info_detail::halfHourLetter(flag[1]);
  const int end = flag_info_detail::halfHourLetter(flag[2]);
  if (start < 0 || end < 0) return std::nullopt;
  return std::pair{start, end};
}

QString NodelistFlagInfo::hm(int minutes) {
  // The remainder of a negative number is negative in C++, hence the second step: -30 becomes
  // 1410, or 23:30. 1440 becomes 0, so a period that ends at midnight prints 00:00.
  const int m = ((minutes % 1440) + 1440) % 1440;
  return QString::number(m / 60).rightJustified(2, u'0') + u':' +
         QString::number(m % 60).rightJustified(2, u'0');
}

// Needs the flag as written, not upper-cased: "TAx" reads as 00:00 to 23:30, while "TAX" would end
// at 23:00.
std::optional<NodelistFlagInfo> NodelistFlagInfo::describeOnlineWindow(const QString& flag) {
  const auto window = parseOnlineWindow(flag);
  if (!window) return std::nullopt;
  return NodelistFlagInfo{NodelistFlagCategory::time,
                          QStringLiteral("Online ") + hm(window->first) + u'\u2013' +
                              hm(window->second) + QStringLiteral(" UTC (not CM)"),
                          false};
}

// The pointer refers to the static table, so it stays valid while the program runs and the caller
// must not delete it. The name is compared as given, so a lower-case one finds nothing.
const NodelistFlagInfo* NodelistFlagInfo::tableRow(QStringView upperName) {
  const auto& rows = flag_info_detail::table();
  const auto it = std::lower_bound(rows.begin(), rows.end(), upperName,
                                   [](const flag_info_detail::TableRow& r, QStringView name) {
                                     return QStringView(r.flag) < name;
                                   });
  // lower_bound only gives the first row not less than the name, so an unknown name lands on a
  // neighbour or at the end. The end test must come before the iterator is dereferenced.
  if (it == rows.end() || QStringView(it->flag) != upperName) return nullptr;
  return &it->info;
}

// The order of the steps decides: a table row wins over a shape, so a new row beginning with G,
// for instance, would replace the gateway text for that name.
std::optional<NodelistFlagInfo> NodelistFlagInfo::describe(const QString& flag) {
  const qsizetype colon = flag.indexOf(u':');
  const QString name = (colon < 0 ? flag : flag.left(colon)).toUpper();
  // "TEL:host" borrows the telnet row. The result of tableRow() is dereferenced unchecked, so
  // kRows must keep its ITN row. TEL without a colon skips this and ends with no description.
  if (colon >= 0 && name == QStringLiteral("TEL")) return *tableRow(u"ITN");
  if (const NodelistFlagInfo* row = tableRow(name)) return *row;
  // The shapes below take no value, so an unknown name with a colon ends here. From this point on,
  // name is the whole flag in upper case.
  if (colon >= 0) return std::nullopt;

  // Passes flag rather than name: "Tab" is 00:30 to 01:30, but upper-cased it would read as 00:00
  // to 01:00.
  if (auto window = describeOnlineWindow(flag)) return window;

  // The first pattern checks that the whole flag is a run of periods; the second then picks them
  // out one by one. "#02!09" gives two, joined by a comma in the text.
  static const EcmaRegex periodRun(QStringLiteral("^(?:[#!]\\d{2})+$"));
  static const EcmaRegex period(QStringLiteral("([#!])(\\d{2})"));
  if (periodRun.test(name)) {
    QStringList periods;
    for (const EcmaMatch& m : period.matchAll(name)) {
      const int h = m.captured(2).toInt();
      // One hour out of range drops the whole flag, even after valid periods: "#01#24" gets no
      // description.
      if (h > 23) return std::nullopt;
      // Hour 02 starts at half past, 150 minutes, so "#02" is 02:30 to 03:30; the other hours
      // start on the hour, "#09" being 09:00 to 10:00. Each period lasts 60 minutes, and for hour
      // 23 the end is 1440, which hm() prints as 00:00.
      const int start = h == 2 ? 150 : h * 60;
      periods << hm(start) + u'\u2013' + hm(start + 60) + QStringLiteral(" UTC (") +
                     (m.captured(1) == QStringLiteral("#")
                          ? QStringLiteral("Bell 212A compatible")
                          : QStringLiteral("not Bell 212A compatible")) +
                     u')';
    }
    return NodelistFlagInfo{NodelistFlagCategory::time,
                            QStringLiteral("Mail period ") + periods.join(QStringLiteral(", ")),
                            false};
  }

  // Tried last because it accepts nearly any name that begins with G. The name is already
  // upper-cased, so the pattern needs no lower-case letters: "Guucp" gives "Gateway to the UUCP
  // domain". A lone "G" is refused.
  static const EcmaRegex gatewayRest(QStringLiteral("^[A-Z0-9]+$"));
  if (name.size() >= 2 && name.startsWith(u'G') && gatewayRest.test(name.mid(1)))
    return NodelistFlagInfo{
        NodelistFlagCategory::gateway,
        QStringLiteral("Gateway to the ") + name.mid(1) + QStringLiteral(" domain"), false};
  return std::nullopt;
}

}  // namespace lw
