#include "nodelist/flags.h"

#include <QHash>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/regex.h"
#include "nodelist/entries.h"
#include "nodelist/flag_info.h"

namespace lw {

namespace {
namespace flags_detail {

// The patterns of the flag values, written out as plain scans (ASCII digits and letters, as the
// regular expressions they stand for). Each reads a text (QStringView) or the UTF-8 bytes of one
// (QByteArrayView): the patterns name ASCII characters only, and no unit of a character outside
// ASCII is one in either form.
// The classes of the ASCII characters, looked up once per character.
enum : unsigned char { kDigit = 1, kLetter = 2, kHexLetter = 4 };
constexpr std::array<unsigned char, 128> kClasses = [] {
  std::array<unsigned char, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = kDigit;
  for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = kLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = kLetter;
  for (int c = 'A'; c <= 'F'; ++c) t[size_t(c)] |= kHexLetter;
  for (int c = 'a'; c <= 'f'; ++c) t[size_t(c)] |= kHexLetter;
  return t;
}();
inline char16_t unitOf(QChar c) {
  return c.unicode();
}
inline char16_t unitOf(char c) {
  return static_cast<unsigned char>(c);
}
template <typename Ch>
unsigned char classOf(Ch c) {
  const char16_t u = unitOf(c);
  return u < 0x80 ? kClasses[u] : 0;
}
template <typename Ch>
bool isDigit(Ch c) {
  return classOf(c) & kDigit;
}
template <typename Ch>
bool isLetter(Ch c) {
  return classOf(c) & kLetter;
}
template <typename Ch>
bool isAlnum(Ch c) {
  return classOf(c) & (kDigit | kLetter);
}
template <typename Ch>
bool isHex(Ch c) {
  return classOf(c) & (kDigit | kHexLetter);
}

// ^\d+$
template <typename View>
bool allDigits(View s) {
  if (s.isEmpty()) return false;
  for (auto c : s)
    if (!isDigit(c)) return false;
  return true;
}

// ^\d{1,5}$
template <typename View>
bool portOnly(View s) {
  return s.size() >= 1 && s.size() <= 5 && allDigits(s);
}

// A portOnly number between 1 and 65535, else 0.
template <typename View>
int portNumber(View s) {
  if (!portOnly(s)) return 0;
  int n = 0;
  for (auto c : s) n = n * 10 + (unitOf(c) - '0');
  return n >= 1 && n <= 65535 ? n : 0;
}

// ^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$
bool hostname(QStringView s) {
  int labels = 0;
  qsizetype labelLength = 0;
  for (QChar c : s) {
    if (c == u'.') {
      if (labelLength == 0) return false;
      ++labels;
      labelLength = 0;
    } else if (isAlnum(c) || c == u'-') {
      ++labelLength;
    } else {
      return false;
    }
  }
  return labelLength > 0 && labels >= 1;
}

// ^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$ with the given separator and prefix.
bool fourNumbers(QStringView s, QChar separator, std::array<int, 4>* out = nullptr) {
  int group = 0;
  int length = 0;
  int value = 0;
  for (QChar c : s) {
    if (c == separator) {
      if (length == 0 || group == 3) return false;
      if (out) (*out)[group] = value;
      ++group;
      length = 0;
      value = 0;
    } else if (isDigit(c)) {
      if (++length > 3) return false;
      value = value * 10 + (c.unicode() - u'0');
    } else {
      return false;
    }
  }
  if (length == 0 || group != 3) return false;
  if (out) (*out)[3] = value;
  return true;
}

bool ipv4(QStringView s) {
  return fourNumbers(s, u'.');
}

// ^[0-9A-Fa-f:]*:[0-9A-Fa-f:.]*$
template <typename View>
bool ipv6(View s) {
  bool colonSeen = false;
  for (auto c : s) {
    if (unitOf(c) == ':') {
      colonSeen = true;
    } else if (unitOf(c) == '.') {
      if (!colonSeen) return false;
    } else if (!isHex(c)) {
      return false;
    }
  }
  return colonSeen;
}

// ^[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$
template <typename View>
bool hostShape(View s) {
  static constexpr std::array<bool, 128> kInside = [] {
    std::array<bool, 128> t{};
    for (size_t c = 0; c < 128; ++c)
      t[c] = (kClasses[c] & (kDigit | kLetter)) || c == '.' || c == '-';
    return t;
  }();
  if (s.isEmpty() || !isAlnum(s.front()) || !isAlnum(s.back())) return false;
  for (auto c : s)
    if (unitOf(c) >= 0x80 || !kInside[unitOf(c)]) return false;
  return true;
}

// ^(?:[#!]\d{2})+$
bool mailPeriodRun(QStringView s) {
  if (s.isEmpty() || s.size() % 3 != 0) return false;
  for (qsizetype i = 0; i < s.size(); i += 3) {
    if ((s[i] != u'#' && s[i] != u'!') || !isDigit(s[i + 1]) || !isDigit(s[i + 2])) return false;
  }
  return true;
}

// Whether the text holds a line terminator (what "." does not match): LF, CR, U+2028, U+2029.
bool hasLineTerminator(QStringView s) {
  for (QChar c : s)
    if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) return true;
  return false;
}
bool hasLineTerminator(QByteArrayView s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') return true;
    // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
        (s[i + 2] == '\xA8' || s[i + 2] == '\xA9'))
      return true;
  }
  return false;
}

// ^U[A-Za-z][A-Za-z0-9]*(:.*)?$
template <typename View>
bool attachedUserFlag(View s) {
  if (s.size() < 2 || unitOf(s[0]) != 'U' || !isLetter(s[1])) return false;
  qsizetype i = 2;
  while (i < s.size() && isAlnum(s[i])) ++i;
  if (i == s.size()) return true;
  if (unitOf(s[i]) != ':') return false;
  return !hasLineTerminator(s.sliced(i + 1));
}

#if defined(__SSE2__)
// Which of sixteen bytes may stand in a host name: ASCII letters, digits, "." and "-".
inline __m128i hostNameBytes(__m128i b) {
  const __m128i lower = _mm_or_si128(b, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(b, _mm_set1_epi8('9' + 1)));
  return _mm_or_si128(
      _mm_or_si128(letter, digit),
      _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('.')), _mm_cmpeq_epi8(b, _mm_set1_epi8('-'))));
}
#endif

// The colons of UTF-8 bytes (0, 1, or 2 and more: a block of several counts two) and the first
// byte outside [A-Za-z0-9.-] other than a colon (the size when none).
struct HostScan {
  qsizetype colons = 0;
  qsizetype firstColon = -1;
  qsizetype firstOutside = 0;
};
HostScan scanHost(QByteArrayView s) {
  static constexpr std::array<unsigned char, 256> kByteClass = [] {
    // 0: a host byte, 1: a colon, 2: anything else.
    std::array<unsigned char, 256> t{};
    for (size_t c = 0; c < 256; ++c)
      t[c] = c == ':'                                                                    ? 1
             : (c < 128 && ((kClasses[c] & (kDigit | kLetter)) || c == '.' || c == '-')) ? 0
                                                                                         : 2;
    return t;
  }();
  HostScan out;
  out.firstOutside = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const qsizetype n = s.size();
  qsizetype i = 0;
#if defined(__SSE2__)
  // The colons and the bytes outside a host name among the sixteen at `at`, of which the first
  // `seen` were looked at already, as if they began at `from`.
  const auto block = [&](const unsigned char* at, int seen, qsizetype from) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i colon = _mm_cmpeq_epi8(b, _mm_set1_epi8(':'));
    const __m128i inside = hostNameBytes(b);
    const unsigned colons = unsigned(_mm_movemask_epi8(colon)) >> seen;
    const unsigned outside =
        (unsigned(~_mm_movemask_epi8(_mm_or_si128(inside, colon))) & 0xFFFF) >> seen;
    if (colons != 0) {
      if (out.firstColon < 0) out.firstColon = from + __builtin_ctz(colons);
      out.colons += (colons & (colons - 1)) != 0 ? 2 : 1;
    }
    if (outside != 0 && out.firstOutside == n) out.firstOutside = from + __builtin_ctz(outside);
  };
  for (; i + 16 <= n; i += 16) block(p + i, 0, i);
  // The rest as the last sixteen bytes, of which the ones already looked at are dropped.
  if (i < n && n >= 16) {
    block(p + n - 16, int(16 - (n - i)), i);
    i = n;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = kByteClass[p[i]];
    if (c == 1) {
      if (out.colons++ == 0) out.firstColon = i;
    } else if (c == 2 && out.firstOutside == n) {
      out.firstOutside = i;
    }
  }
  return out;
}

// A host and port as views into the value (no copies: the parser only asks whether one reads).
template <typename View>
struct HostPortView {
  View host;
  int port = 0;
};

template <typename View>
std::optional<HostPortView<View>> splitHostPortView(View value) {
  if (value.isEmpty()) return std::nullopt;
  if (portOnly(value)) {
    const int port = portNumber(value);
    if (port == 0) return std::nullopt;
    return HostPortView<View>{View(), port};
  }
  if (unitOf(value.front()) == '[') {
    qsizetype close = 1;
    while (close < value.size() && unitOf(value[close]) != ']') ++close;
    if (close == value.size()) close = -1;
    if (close < 0) return std::nullopt;
    const View inside = value.sliced(1, close - 1);
    if (!ipv6(inside)) return std::nullopt;
    const View rest = value.sliced(close + 1);
    if (rest.isEmpty()) return HostPortView<View>{inside, 0};
    if (unitOf(rest.front()) != ':') return std::nullopt;
    const int port = portNumber(rest.sliced(1));
    if (port == 0) return std::nullopt;
    return HostPortView<View>{inside, port};
  }
  qsizetype colons = 0;
  qsizetype colon = -1;
  if constexpr (std::is_same_v<View, QByteArrayView>) {
    // The usual value, a host name: its colons and the first byte that no host name holds,
    // sixteen at a time.
    const HostScan scan = scanHost(value);
    colons = scan.colons;
    colon = scan.firstColon;
    const auto shaped = [&](qsizetype end) {
      return end > 0 && scan.firstOutside >= end && isAlnum(value[0]) && isAlnum(value[end - 1]);
    };
    if (colons == 0) {
      if (shaped(value.size())) return HostPortView<View>{value, 0};
      return std::nullopt;
    }
    if (colons == 1) {
      const int port = portNumber(value.sliced(colon + 1));
      if (!shaped(colon) || port == 0) return std::nullopt;
      return HostPortView<View>{value.first(colon), port};
    }
  } else {
    for (qsizetype i = 0; i < value.size(); ++i) {
      if (unitOf(value[i]) == ':') {
        if (colons++ == 0) colon = i;
      }
    }
  }
  if (colons == 0) {
    if (hostShape(value)) return HostPortView<View>{value, 0};
    return std::nullopt;
  }
  if (colons == 1) {
    const View host = value.first(colon);
    const int port = portNumber(value.sliced(colon + 1));
    if (!hostShape(host) || port == 0) return std::nullopt;
    return HostPortView<View>{host, port};
  }
  if (ipv6(value)) return HostPortView<View>{value, 0};
  return std::nullopt;
}

// An INA or IP value that forgot the comma before a protocol flag ("host.example:IBN"): the
// protocol and the host. The pattern ^(.+):([A-Za-z]{2,4})$ written out: the letters follow the
// last ":", and "." takes anything but a line terminator.
template <typename View>
std::optional<std::pair<NodelistProtocol, View>> missingCommaHost(View value) {
  qsizetype colon = value.size() - 1;
  while (colon >= 0 && unitOf(value[colon]) != ':') --colon;
  if (colon < 1) return std::nullopt;
  const View letters = value.sliced(colon + 1);
  if (letters.size() < 2 || letters.size() > 4) return std::nullopt;
  char16_t upper[4];
  for (qsizetype i = 0; i < letters.size(); ++i) {
    if (!isLetter(letters[i])) return std::nullopt;
    const char16_t c = unitOf(letters[i]);
    upper[i] = c >= 'a' ? char16_t(c - 32) : c;
  }
  const View hostText = value.first(colon);
  if (hasLineTerminator(hostText)) return std::nullopt;
  const auto p = nodelistProtocolByFlag(QStringView(upper, letters.size()));
  if (!p) return std::nullopt;
  const auto host = splitHostPortView(hostText);
  if (!host || host->host.isEmpty()) return std::nullopt;
  return std::pair{*p, host->host};
}

// The name of a flag (the part before its first ":") upper-cased, in `buffer`.
QStringView upperName(QStringView flag, QVarLengthArray<char16_t, 16>& buffer) {
  const qsizetype colon = flag.indexOf(u':');
  const QStringView rawName = colon < 0 ? flag : flag.left(colon);
  buffer.resize(rawName.size());
  for (qsizetype i = 0; i < rawName.size(); ++i) {
    const char16_t c = rawName[i].unicode();
    buffer[i] = c < 0x80 ? ((c >= u'a' && c <= u'z') ? char16_t(c - 32) : c) : QChar::toUpper(c);
  }
  return QStringView(buffer.data(), buffer.size());
}

// Whether describe() knows an attached user flag: one that begins with "U" and a letter, its name
// ASCII letters and digits up to the first ":" (attachedUserFlag). Such a flag has none of the
// described shapes (online, mail-period and gateway flags begin with T, # or !, and G), so only
// the table row of its upper-cased name counts.
template <typename View>
bool described(View flag) {
  QVarLengthArray<char16_t, 16> upper;
  for (const auto c : flag) {
    const char16_t u = unitOf(c);
    if (u == ':') break;
    upper.append(u >= 'a' && u <= 'z' ? char16_t(u - 32) : u);
  }
  return NodelistFlagInfo::tableRow(QStringView(upper.data(), upper.size()));
}

// The working state of one analysis.
struct ParsedFlagSet {
  // Small inline buffers: a line names a protocol host or two at most.
  std::array<QVarLengthArray<HostPort, 2>, 5> hosts;
  std::array<QVarLengthArray<int, 2>, 5> ports;
  std::array<int, 5> bare{};
  QVarLengthArray<QString, 2> inaHosts;
  QVarLengthArray<QString, 2> ipHosts;
  ModemCaps caps;
  QStringList badValues;

  void protocolValue(NodelistProtocol p, QStringView flag, QStringView value) {
    const size_t i = static_cast<size_t>(p);
    if (value.isEmpty()) {
      ++bare[i];
      return;
    }
    const auto hp = splitHostPortView(value);
    if (!hp) {
      badValues << QStringLiteral("unusable flag value: ") + flag.toString();
    } else if (!hp->host.isEmpty()) {
      hosts[i].append(HostPort{hp->host.toString(), hp->port});
    } else {
      ports[i].append(hp->port);
    }
  }

  void addHost(bool ina, const QString& host) {
    QVarLengthArray<QString, 2>& list = ina ? inaHosts : ipHosts;
    if (!list.contains(host)) list.append(host);
  }

  void hostCollection(bool ina, QStringView flag, QStringView value) {
    if (value.isEmpty()) return;
    const auto hp = splitHostPortView(value);
    if (hp && !hp->host.isEmpty()) {
      addHost(ina, hp->host.toString());
      return;
    }
    if (!hp) {
      if (const auto forgotten = missingCommaHost(value)) {
        addHost(ina, forgotten->second.toString());
        ++bare[static_cast<size_t>(forgotten->first)];
        return;
      }
    }
    badValues << QStringLiteral("unusable flag value: ") + flag.toString();
  }

  void absorb(QStringView flag) {
    const qsizetype colon = flag.indexOf(u':');
    QVarLengthArray<char16_t, 16> upper;
    const QStringView name = upperName(flag, upper);
    const QStringView value = colon < 0 ? QStringView() : flag.mid(colon + 1).trimmed();
    if (colon < 0) {
      if (const auto w = NodelistFlagInfo::parseOnlineWindow(flag)) {
        caps.onlineWindows << OnlineWindow{w->first, w->second};
        return;
      }
    }
    if (mailPeriodRun(flag)) {
      for (qsizetype i = 0; i < flag.size(); i += 3) caps.mailPeriods << flag.mid(i, 3).toString();
      return;
    }
    if (name == u"CM") {
      caps.cm = true;
    } else if (name == u"ICM") {
      caps.icm = true;
    } else if (name == u"MO") {
      caps.mo = true;
    } else if (name == u"LO") {
      caps.lo = true;
    } else if (name == u"MN") {
      caps.mn = true;
    } else if (name.size() == 2 && name[0] == u'X' && QStringView(u"ABCPRWX").contains(name[1])) {
      if (!caps.requestFlag) caps.requestFlag = name.toString();
    } else if (name == u"INA" || name == u"IP") {
      hostCollection(name == u"INA", flag, value);
    } else if (const auto p = nodelistProtocolByFlag(name)) {
      protocolValue(*p, flag, value);
    } else if (name == u"BND") {
      protocolValue(NodelistProtocol::ibn, flag, value);
    } else if (name == u"TEL") {
      if (!value.isEmpty()) protocolValue(NodelistProtocol::itn, flag, value);
    } else if (const NodelistFlagInfo* info = NodelistFlagInfo::tableRow(name)) {
      // The shapes describe() also reads (online, mail-period, gateway flags) are never of the
      // modem or ISDN kind, so the table alone decides here.
      QStringList* set = info->category == NodelistFlagCategory::modem  ? &caps.modemFlags
                         : info->category == NodelistFlagCategory::isdn ? &caps.isdnFlags
                                                                        : nullptr;
      if (set && !set->contains(name)) *set << name.toString();
    }
  }
};

std::optional<QString> hostOf(const QString& systemName) {
  if (systemName.isEmpty() || systemName.contains(u'_') || systemName.contains(u' '))
    return std::nullopt;
  if (ipv4(systemName)) return systemName;
  if (systemName.startsWith(u'[') && systemName.endsWith(u']')) {
    const QString inside = systemName.mid(1, systemName.size() - 2);
    if (ipv6(inside)) return inside;
    return std::nullopt;
  }
  if (systemName.contains(u':')) {
    if (ipv6(systemName)) return systemName;
    return std::nullopt;
  }
  if (hostname(systemName) && !allDigits(QString(systemName).remove(u'.'))) return systemName;
  return std::nullopt;
}

// ^000-(\d{1,3})-(\d{1,3})-(\d{1,3})-(\d{1,3})$, each number at most 255.
std::optional<QString> phoneIpv4(const QString& phone) {
  if (!phone.startsWith(QStringLiteral("000-"))) return std::nullopt;
  std::array<int, 4> n{};
  if (!fourNumbers(QStringView(phone).mid(4), u'-', &n)) return std::nullopt;
  for (int v : n)
    if (v > 255) return std::nullopt;
  return QStringLiteral("%1.%2.%3.%4")
      .arg(QString::number(n[0]), QString::number(n[1]), QString::number(n[2]),
           QString::number(n[3]));
}

QList<NodelistEndpoint> resolveEndpoints(const ParsedFlagSet& set, const QString& phone,
                                         const QString& systemName) {
  QVarLengthArray<NodelistEndpoint, 8> endpoints;
  for (NodelistProtocol p : kNodelistProtocols) {
    for (const HostPort& hp : set.hosts[static_cast<size_t>(p)]) {
      endpoints.append(NodelistEndpoint{p, hp.host,
                                        hp.port == 0 ? nodelistProtocolDefaultPort(p) : hp.port,
                                        EndpointSource::inline_});
    }
  }
  struct Waiting {
    NodelistProtocol protocol;
    int port;
  };
  QVarLengthArray<Waiting, 8> waiting;
  for (NodelistProtocol p : kNodelistProtocols) {
    const size_t i = static_cast<size_t>(p);
    for (int port : set.ports[i]) waiting.append(Waiting{p, port});
    for (int k = 0; k < set.bare[i]; ++k)
      waiting.append(Waiting{p, nodelistProtocolDefaultPort(p)});
  }
  if (waiting.isEmpty()) return QList<NodelistEndpoint>(endpoints.begin(), endpoints.end());

  QVarLengthArray<std::pair<QString, EndpointSource>, 4> hosts;
  if (!set.inaHosts.isEmpty() || !set.ipHosts.isEmpty()) {
    for (const QString& h : set.inaHosts) hosts.append(std::pair{h, EndpointSource::ina});
    for (const QString& h : set.ipHosts) hosts.append(std::pair{h, EndpointSource::ipFlag});
  } else if (!endpoints.isEmpty()) {
    for (const NodelistEndpoint& e : endpoints) {
      const bool seen = std::any_of(hosts.cbegin(), hosts.cend(),
                                    [&](const auto& h) { return h.first == e.host; });
      if (!seen) hosts.append(std::pair{e.host, EndpointSource::sameType});
    }
  } else if (const auto h = hostOf(systemName)) {
    hosts.append(std::pair{*h, EndpointSource::systemName});
  } else if (const auto h = phoneIpv4(phone)) {
    hosts.append(std::pair{*h, EndpointSource::phoneIpv4});
  }
  for (const auto& [host, source] : hosts) {
    for (const Waiting& w : waiting)
      endpoints.append(NodelistEndpoint{w.protocol, host, w.port, source});
  }

  // Few endpoints per line: a linear scan finds the earlier equal one.
  QList<NodelistEndpoint> distinct;
  distinct.reserve(endpoints.size());
  for (const NodelistEndpoint& e : endpoints) {
    const bool seen =
        std::any_of(distinct.cbegin(), distinct.cend(), [&](const NodelistEndpoint& d) {
          return d.protocol == e.protocol && d.port == e.port &&
                 d.host.compare(e.host, Qt::CaseInsensitive) == 0;
        });
    if (!seen) distinct << e;
  }
  return distinct;
}

}  // namespace flags_detail
}  // namespace

std::optional<HostPort> splitHostPort(const QString& value) {
  const auto hp = flags_detail::splitHostPortView(QStringView(value));
  if (!hp) return std::nullopt;
  return HostPort{hp->host.toString(), hp->port};
}

namespace {
namespace flags_detail {

// Whether a flag (trimmed) names a host that no value of analyseFlags would read: one of two or
// three letters before its first ":" that takes a host (INA, IP, a protocol flag, BND, TEL), with
// a value that is neither a host nor a port (nor, for INA and IP, a host that forgot its comma).
int unusableValue(QStringView flag, bool = false) {
  const qsizetype colon = flag.indexOf(u':');
  // Every flag that takes a host has a name of two or three letters.
  if (colon < 2 || colon > 3) return 0;
  QVarLengthArray<char16_t, 16> upper;
  const QStringView name = upperName(flag.first(colon), upper);
  const QStringView value = flag.mid(colon + 1).trimmed();
  if (value.isEmpty()) return 0;
  if (name == u"INA" || name == u"IP") {
    const auto hp = splitHostPortView(value);
    if (hp) return hp->host.isEmpty() ? 1 : 0;
    return missingCommaHost(value) ? 0 : 1;
  }
  if (nodelistProtocolByFlag(name) || name == u"BND" || name == u"TEL")
    return splitHostPortView(value) ? 0 : 1;
  return 0;
}

// The name of a flag of two or three ASCII letters upper-cased, packed into one number.
constexpr quint32 packedName(const char* name) {
  quint32 v = 0;
  for (; *name; ++name) v = (v << 8) | quint32(static_cast<unsigned char>(*name));
  return v;
}

// The packed upper-cased name of a flag whose name (its bytes before the first ":") is two or
// three ASCII bytes, as packedName has it.
inline __attribute__((always_inline)) quint32 packedNameOf(const char* name, qsizetype size) {
  const auto upper = [](char c) {
    return quint32(static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  };
  const quint32 two = (upper(name[0]) << 8) | upper(name[1]);
  return size == 2 ? two : (two << 8) | upper(name[2]);
}

// Whether a flag of that packed name takes a host: INA, IP, a protocol flag, BND or TEL.
inline __attribute__((always_inline)) bool takesHost(quint32 name) {
  switch (name) {
    case packedName("INA"):
    case packedName("IP"):
    case packedName("IBN"):
    case packedName("IFC"):
    case packedName("ITN"):
    case packedName("IFT"):
    case packedName("IVM"):
    case packedName("BND"):
    case packedName("TEL"):
      return true;
    default:
      return false;
  }
}

// Whether the value (trimmed, not empty) of a flag that takes a host is unusable.
int unusableHostValue(quint32 name, QByteArrayView value) {
  if (name == packedName("INA") || name == packedName("IP")) {
    const auto hp = splitHostPortView(value);
    if (hp) return hp->host.isEmpty() ? 1 : 0;
    return missingCommaHost(value) ? 0 : 1;
  }
  return splitHostPortView(value) ? 0 : 1;
}

// The same for the UTF-8 bytes of a flag. A name with a character outside ASCII is upper-cased
// as text (one such may become ASCII, "ı" becomes "I"); every other flag is read as bytes.
// `ascii`: the flag is known to hold only ASCII.
int unusableValue(QByteArrayView flag, bool ascii = false) {
  if (!ascii) {
    const qsizetype head = std::min<qsizetype>(flag.size(), 4);
    for (qsizetype i = 0; i < head; ++i)
      if (static_cast<unsigned char>(flag[i]) >= 0x80)
        return unusableValue(QString::fromUtf8(flag));
  }
  const qsizetype colon = flag.size() > 2 && flag[2] == ':'   ? 2
                          : flag.size() > 3 && flag[3] == ':' ? 3
                                                              : -1;
  // The first ":" must be the one at 2 or 3.
  if (colon < 0 || flag[0] == ':' || flag[1] == ':') return 0;
  const quint32 name = packedNameOf(flag.data(), colon);
  if (!takesHost(name)) return 0;
  const QByteArrayView value =
      trimmedNodelistBytes(flag.data() + colon + 1, flag.data() + flag.size());
  return value.isEmpty() ? 0 : unusableHostValue(name, value);
}

// Only a name of two or three letters before the first ":" can name a host (unusableValue looks
// for that first ":" itself). In bytes, a character outside ASCII among the first four leaves
// the question to unusableValue, which reads such a flag as text.
bool mayNameHost(QStringView flag, bool) {
  return (flag.size() > 2 && flag[2] == u':') || (flag.size() > 3 && flag[3] == u':');
}
bool mayNameHost(QByteArrayView flag, bool ascii) {
  if (flag.size() < 3) return false;
  if (flag[2] == ':' || (flag.size() > 3 && flag[3] == ':')) return true;
  if (ascii) return false;
  unsigned high = 0;
  for (qsizetype i = 0; i < std::min<qsizetype>(flag.size(), 4); ++i)
    high |= static_cast<unsigned char>(flag[i]);
  return high & 0x80;
}

// One flag as countUnusable reads it, the flag being trimmed and not empty: the count of its
// unusable value, with `stop` set when the user flags begin at it (nothing after it counts).
template <typename View>
int unusableOfFlag(View flag, bool ascii, bool* stop) {
  const char16_t first = unitOf(flag.front());
  if (first == 'U' || first == 'u') {
    if (flag.size() == 1) {
      *stop = true;
      return 0;
    }
    if (attachedUserFlag(flag) && !described(flag)) {
      *stop = true;
      return unusableValue(flag.sliced(1));
    }
  }
  return mayNameHost(flag, ascii) ? unusableValue(flag, ascii) : 0;
}

// What analyseFlags would report as unusable, without building anything: only a flag with a
// value after ":" can be one, and only an INA, IP or protocol flag (TEL and BND among them)
// before the user flags, or the rest of an attached user flag. `next()` gives each flag trimmed,
// nothing after the last.
template <typename Next>
int countUnusable(Next next, bool ascii = false) {
  int bad = 0;
  bool stop = false;
  while (const auto flag = next()) {
    if (flag->isEmpty()) continue;
    bad += unusableOfFlag(*flag, ascii, &stop);
    if (stop) break;
  }
  return bad;
}

#if defined(__SSE2__)
// Where the value that begins at `from` among printable ASCII flags ends (at its comma, or `n`),
// found sixteen bytes at a time, and whether it is a plain host name: letters, digits, "." and
// "-" only, beginning and ending with a letter or digit, and not a port (one to five digits).
// Every flag that takes a host accepts such a value (splitHostPortView reads it as the host), so
// only the other values need its full reading.
qsizetype hostValueEnd(const char* p, qsizetype from, qsizetype n, bool* plain) {
  static constexpr std::array<unsigned char, 128> kHostByte = [] {
    // 1: a byte of a host name, 2: a comma, 0: anything else.
    std::array<unsigned char, 128> t{};
    for (size_t c = 0; c < 128; ++c)
      t[c] = c == ',' ? 2 : ((kClasses[c] & (kDigit | kLetter)) || c == '.' || c == '-') ? 1 : 0;
    return t;
  }();
  bool outside = false;
  const auto finish = [&](qsizetype end) {
    const auto alnum = [](char c) { return isAlnum(c); };
    *plain = !outside && end > from && alnum(p[from]) && alnum(p[end - 1]) &&
             !portOnly(QByteArrayView(p + from, p + end));
    return end;
  };
  qsizetype end = from;
  for (; n - end >= 16; end += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + end));
    const __m128i inside = hostNameBytes(b);
    const unsigned commas = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(','))));
    const unsigned others = unsigned(~_mm_movemask_epi8(inside)) & 0xFFFF & ~commas;
    if (commas != 0) {
      outside = outside || (others & ((commas & (0u - commas)) - 1)) != 0;
      return finish(end + __builtin_ctz(commas));
    }
    outside = outside || others != 0;
  }
  // The last bytes one at a time (printable ASCII: each below 0x80).
  for (; end < n; ++end) {
    const unsigned char c = kHostByte[static_cast<unsigned char>(p[end]) & 0x7F];
    if (c == 2) break;
    outside = outside || c == 0;
  }
  return finish(end);
}

// The same for flags of printable ASCII only (no blank, control or other byte), the usual line.
// No flag needs trimming then, and only two kinds of flag can count: one that begins with "U" or
// "u" (the user flags) and one whose first ":" is its third or fourth byte (a name of two or
// three letters that may take a host). Both are found sixteen bytes at a time, by where the
// commas and colons lie, and every other flag is passed over unread. -1 when a byte is not
// printable ASCII: the caller then reads the flags one by one.
int countUnusablePrintable(QByteArrayView flags) {
  const char* const p = flags.data();
  const qsizetype n = flags.size();
  const auto startsFlag = [p](qsizetype at) { return at == 0 || p[at - 1] == ','; };
  const auto endOf = [p, n](qsizetype from) {
    const void* comma = std::memchr(p + from, ',', size_t(n - from));
    return comma ? static_cast<const char*>(comma) - p : n;
  };
  int bad = 0;
  qsizetype lookedTo = 0;    // the flags before this have been read
  unsigned commaBefore = 1;  // the byte before the block is a comma (or the flags begin there)
  for (qsizetype block = 0; block < n; block += 16) {
    __m128i b;
    if (n - block >= 16) {
      b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + block));
    } else {
      // The last bytes, padded with a letter that is none of those looked for.
      char tail[16];
      std::memset(tail, 'x', sizeof tail);
      std::memcpy(tail, p + block, size_t(n - block));
      b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    }
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(b, _mm_set1_epi8(' '))) != 0xFFFF) return -1;
    const unsigned commas = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(','))));
    const unsigned colons = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(':'))));
    const unsigned users = unsigned(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(b, _mm_set1_epi8('U')), _mm_cmpeq_epi8(b, _mm_set1_epi8('u')))));
    const unsigned starts = ((commas << 1) | commaBefore) & 0xFFFF;
    commaBefore = commas >> 15;
    for (unsigned events = (starts & users) | colons; events != 0; events &= events - 1) {
      const qsizetype at = block + __builtin_ctz(events);
      if (at < lookedTo) continue;
      if (p[at] == ':') {
        // The flag's first ":" at its third or fourth byte, or a flag that cannot count.
        const auto plain = [p](qsizetype i) { return p[i] != ',' && p[i] != ':'; };
        qsizetype from;
        if (at >= 2 && startsFlag(at - 2) && plain(at - 2) && plain(at - 1))
          from = at - 2;
        else if (at >= 3 && startsFlag(at - 3) && plain(at - 3) && plain(at - 2) && plain(at - 1))
          from = at - 3;
        else
          continue;
        // The flag's later colons come after no comma: none of them is taken for a first one.
        const quint32 name = packedNameOf(p + from, at - from);
        if (!takesHost(name)) continue;
        bool hostName = false;
        lookedTo = hostValueEnd(p, at + 1, n, &hostName);
        // Printable ASCII: the value needs no trimming.
        if (!hostName && lookedTo > at + 1)
          bad += unusableHostValue(name, QByteArrayView(p + at + 1, p + lookedTo));
        continue;
      }
      // A flag that begins with "U" or "u".
      if (at + 1 == n || p[at + 1] == ',') return bad;
      lookedTo = endOf(at);
      bool stop = false;
      bad += unusableOfFlag(QByteArrayView(p + at, p + lookedTo), true, &stop);
      if (stop) return bad;
    }
  }
  return bad;
}
#endif

}  // namespace flags_detail
}  // namespace

int countUnusableFlagValues(const QStringView* flags, qsizetype count) {
  QVarLengthArray<QStringView, 32> trimmed;
  for (qsizetype i = 0; i < count; ++i)
    trimmed.append(trimmedNodelistField(flags[i].data(), flags[i].data() + flags[i].size()));
  qsizetype i = 0;
  return flags_detail::countUnusable([&]() -> std::optional<QStringView> {
    if (i == trimmed.size()) return std::nullopt;
    return trimmed[i++];
  });
}

int countUnusableFlagValues(QByteArrayView flags, bool ascii) {
#if defined(__SSE2__)
  if (const int bad = flags_detail::countUnusablePrintable(flags); bad >= 0) return bad;
#endif
  const char* const p = flags.data();
  NodelistCommaCursor commas(flags);
  qsizetype from = 0;
  bool done = flags.isEmpty();
  return flags_detail::countUnusable(
      [&]() -> std::optional<QByteArrayView> {
        if (done) return std::nullopt;
        qsizetype comma = commas.next();
        if (comma < 0) {
          comma = flags.size();
          done = true;
        }
        const QByteArrayView flag = trimmedNodelistBytes(p + from, p + comma);
        from = comma + 1;
        return flag;
      },
      ascii);
}

FlagAnalysis analyseFlags(const QStringList& flags, const QString& phone,
                          const QString& systemName) {
  QVarLengthArray<QStringView, 32> views;
  for (const QString& f : flags) views.append(f);
  return analyseFlags(views.data(), views.size(), phone, systemName);
}

FlagAnalysis analyseFlags(const QStringView* flags, qsizetype count, const QString& phone,
                          const QString& systemName) {
  FlagAnalysis out;
  out.flags.reserve(count);
  QVarLengthArray<QStringView, 4> attachedRemainders;
  bool userSection = false;
  for (qsizetype i = 0; i < count; ++i) {
    const QStringView flag = flags[i].trimmed();
    if (flag.isEmpty()) continue;
    if (userSection) {
      out.userFlags << flag.toString();
      continue;
    }
    if (flag == u"U" || flag == u"u") {
      out.flags << QStringLiteral("U");
      userSection = true;
    } else if (flags_detail::attachedUserFlag(flag) && !flags_detail::described(flag)) {
      out.flags << QStringLiteral("U");
      out.userFlags << flag.toString();
      attachedRemainders.append(flag.mid(1));
      userSection = true;
    } else if (flag == u"XP:") {
      out.flags << QStringLiteral("XA");
    } else if (flag == u"MO:" || flag == u"LO:" || flag == u"CM:") {
      out.flags << flag.left(2).toString();
    } else {
      out.flags << flag.toString();
    }
  }
  flags_detail::ParsedFlagSet set;
  for (const QString& flag : std::as_const(out.flags)) set.absorb(flag);
  for (QStringView rest : attachedRemainders) set.absorb(rest);
  out.endpoints = flags_detail::resolveEndpoints(set, phone, systemName);
  out.caps = std::move(set.caps);
  out.badValues = std::move(set.badValues);
  return out;
}

}  // namespace lw
