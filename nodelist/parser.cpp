#include "nodelist/parser.h"

#include <QHash>
#include <QStringList>
#include <QTimeZone>
#include <QVarLengthArray>
#include <algorithm>
#include <cstring>

#include "core/charset/charset_registry.h"
#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "nodelist/crc16.h"
#include "nodelist/flags.h"

namespace lw {

namespace {
namespace parser_detail {

// ^\d{1,5}$ within 1 to 65535 after one leading "-" is dropped; 0 when it fails.
int lineNumber(QStringView s) {
  if (s.startsWith(u'-')) s = s.mid(1);
  if (s.isEmpty() || s.size() > 5) return 0;
  int n = 0;
  for (QChar c : s) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c.unicode() - u'0');
  }
  return n <= NodelistParser::maxNumber ? n : 0;
}

// A decimal speed; 0 for anything else.
int speedOf(QStringView s) {
  if (s.isEmpty()) return 0;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return 0;
  bool ok = false;
  const int n = s.toInt(&ok);
  return ok ? n : 0;
}

quint64 packedAddress(int zone, int net, int node, int point) {
  return (quint64(quint16(zone)) << 48) | (quint64(quint16(net)) << 32) |
         (quint64(quint16(node)) << 16) | quint64(quint16(point));
}

// The kind of a keyword in any letter case; nothing for an unknown one.
std::optional<NodelistEntryKind> kindOf(QStringView keyword) {
  static constexpr std::pair<const char*, NodelistEntryKind> kinds[] = {
      {"zone", NodelistEntryKind::zone}, {"region", NodelistEntryKind::region},
      {"host", NodelistEntryKind::host}, {"hub", NodelistEntryKind::hub},
      {"pvt", NodelistEntryKind::pvt},   {"hold", NodelistEntryKind::hold},
      {"down", NodelistEntryKind::down}, {"point", NodelistEntryKind::point},
  };
  if (keyword.isEmpty()) return NodelistEntryKind::node;
  for (const auto& [name, kind] : kinds) {
    if (keyword.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0) return kind;
  }
  return std::nullopt;
}

// What a point takes from its boss.
struct Boss {
  int zone = 0;
  int net = 0;
  int node = 0;
  std::optional<int> region;
  int hostNet = 0;
  std::optional<int> hub;
};

Boss bossOf(const NodelistEntry::Fields& f) {
  return Boss{f.zone, f.address.net(), f.address.node(), f.region, f.hostNet, f.hub};
}

// ^[ACD]\d+$
bool diffCommand(QStringView s) {
  static const EcmaRegex re(QStringLiteral("^[ACD]\\d+$"));
  return re.test(s.toString());
}

// The parse of one file: the hierarchy state and the result being built.
// Invariants:
//   I1. Every index in byAddress names an entry of result.entries with that packed address.
//   I2. result.problemCount is the sum of result.problemsByKind.
class Run {
 public:
  Run(const NodelistParser& parser, CharsetCodecPtr codec, QDateTime now)
      : _parser(parser), _codec(std::move(codec)), _now(std::move(now)) {
    _zone = parser.defaultZone();
    _net = parser.defaultZone();
  }

  Nodelist run(QByteArrayView bytes) {
    qsizetype end = bytes.size();
    while (end > 0 && (bytes[end - 1] == '\x1a' || bytes[end - 1] == '\0')) --end;
    bytes = bytes.first(end);
    _result.computedCrc = nodelistCrc16(bytes);
    // One entry per line at most: the line count sizes the list and the address map once.
    qsizetype lines = 1;
    for (const char *p = bytes.data(), *stop = p + bytes.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)))) != nullptr; ++p)
      ++lines;
    lines = std::min<qsizetype>(lines, NodelistParser::maxDataLines);
    _result.entries.reserve(lines);
    _byAddress.reserve(lines);

    qsizetype pos = 0;
    int lineNo = 0;
    while (pos < bytes.size()) {
      qsizetype lf = bytes.indexOf('\n', pos);
      if (lf < 0) lf = bytes.size();
      qsizetype stop = lf;
      if (stop > pos && lf < bytes.size() && bytes[stop - 1] == '\r') --stop;
      ++lineNo;
      const QByteArrayView line = bytes.sliced(pos, stop - pos);
      pos = lf + 1;
      if (!line.isEmpty() && !onLine(line, lineNo)) break;
    }
    const auto declared = _result.header.declaredCrc;
    if (declared && _result.computedCrc && *declared != *_result.computedCrc)
      count(NodelistProblemKind::crcMismatch);
    return std::move(_result);
  }

 private:
  void count(NodelistProblemKind kind) {
    ++_result.problemCount;
    ++_result.problemsByKind[static_cast<size_t>(kind)];
  }

  void addZone(int zone) {
    if (!_result.zones.contains(zone)) _result.zones << zone;
  }

  // False when reading stops.
  bool onLine(QByteArrayView line, int lineNo) {
    if (line.size() > NodelistParser::maxLineBytes) {
      count(NodelistProblemKind::lineTooLong);
      return true;
    }
    const QString text = _codec->decode(line);
    if (text.startsWith(u';')) {
      if (lineNo == 1) _result.header = NodelistParser::parseHeader(text, _now);
      return true;
    }
    const QStringView trimmed = QStringView(text).trimmed();
    if (trimmed.isEmpty()) return true;
    if (_looked < 20) {
      ++_looked;
      if (diffCommand(trimmed)) ++_result.diffCommandLines;
    }
    if (_dataLines == NodelistParser::maxDataLines) {
      count(NodelistProblemKind::capReached);
      _result.capReached = true;
      return false;
    }
    ++_dataLines;
    onDataLine(text, lineNo);
    return true;
  }

  void onDataLine(const QString& text, int lineNo) {
    QVarLengthArray<QStringView, 32> fields;
    for (qsizetype from = 0;;) {
      const qsizetype comma = text.indexOf(u',', from);
      fields.append(
          QStringView(text).mid(from, (comma < 0 ? text.size() : comma) - from).trimmed());
      if (comma < 0) break;
      from = comma + 1;
    }
    if (fields.size() >= 2 && fields[0].compare(u"boss", Qt::CaseInsensitive) == 0) {
      onBoss(fields[1].toString());
      return;
    }
    if (fields.size() < 7) {
      count(NodelistProblemKind::tooFewFields);
      return;
    }
    const int n = lineNumber(fields[1]);
    if (n == 0) {
      count(NodelistProblemKind::badNumber);
      return;
    }
    const auto known = kindOf(fields[0]);
    if (!known) count(NodelistProblemKind::unknownKeyword);
    const NodelistEntryKind kind = known.value_or(NodelistEntryKind::other);
    if (kind == NodelistEntryKind::point && !_boss) {
      count(NodelistProblemKind::pointWithoutBoss);
      return;
    }

    NodelistEntry::Fields f;
    int zone = _zone, net = _net, node = n, point = 0;
    switch (kind) {
      case NodelistEntryKind::zone:
        zone = n;
        net = n;
        node = 0;
        break;
      case NodelistEntryKind::region:
        net = n;
        node = 0;
        f.region = n;
        break;
      case NodelistEntryKind::host:
        net = n;
        node = 0;
        f.region = _region;
        break;
      case NodelistEntryKind::hub:
        f.region = _region;
        f.hostNet = _hostNet;
        break;
      case NodelistEntryKind::point: {
        const Boss& b = *_boss;
        zone = b.zone;
        net = b.net;
        node = b.node;
        point = n;
        f.region = b.region;
        f.hostNet = b.hostNet;
        f.hub = b.hub;
        break;
      }
      default:
        f.region = _region;
        f.hostNet = _hostNet;
        f.hub = _hub;
        break;
    }

    if (!_zoneSeen && _result.entries.isEmpty() && kind != NodelistEntryKind::zone &&
        !_result.zoneAssumed) {
      count(NodelistProblemKind::noZoneLine);
      addZone(_parser.defaultZone());
      _result.zoneAssumed = true;
    }

    const quint64 key = packedAddress(zone, net, node, point);
    if (const auto it = _byAddress.constFind(key); it != _byAddress.cend()) {
      count(NodelistProblemKind::duplicate);
      if (kind != NodelistEntryKind::point) _boss = bossOf(_result.entries[*it].fields());  // I1
      return;
    }

    f.systemName = fields[2].toString();
    f.phone = fields[5].toString();
    FlagAnalysis a = analyseFlags(fields.data() + 7, fields.size() - 7, f.phone, f.systemName);
    for (qsizetype i = 0; i < a.badValues.size(); ++i) count(NodelistProblemKind::badFlagValue);

    f.address = FtnAddress(zone, net, node, point ? std::optional<int>(point) : std::nullopt);
    f.kind = kind;
    if (kind == NodelistEntryKind::other) f.keyword = fields[0].toString();
    f.location = fields[3].toString();
    f.sysopName = fields[4].toString();
    f.speed = speedOf(fields[6]);
    f.flags = std::move(a.flags);
    f.userFlags = std::move(a.userFlags);
    f.endpoints = std::move(a.endpoints);
    f.caps = std::move(a.caps);
    f.zone = zone;
    f.raw = text;
    f.line = lineNo;
    _byAddress.insert(key, int(_result.entries.size()));
    _result.entries << NodelistEntry(std::move(f));
    const Boss entry = bossOf(_result.entries.constLast().fields());

    switch (kind) {
      case NodelistEntryKind::zone:
        _zone = n;
        _net = n;
        _region.reset();
        _hub.reset();
        _hostNet = 0;
        _zoneSeen = true;
        addZone(n);
        _boss.reset();
        break;
      case NodelistEntryKind::region:
        _net = n;
        _region = n;
        _hub.reset();
        _hostNet = 0;
        _boss.reset();
        break;
      case NodelistEntryKind::host:
        _net = n;
        _hostNet = n;
        _hub.reset();
        _boss.reset();
        break;
      case NodelistEntryKind::hub:
        _hub = n;
        _boss = entry;
        break;
      case NodelistEntryKind::point:
        addZone(zone);
        break;
      default:
        _boss = entry;
        break;
    }
  }

  void onBoss(const QString& field) {
    const auto a = FtnAddress::tryParse(field);
    const bool ok = a && a->net() != 0 && a->node() != 0 && a->net() <= NodelistParser::maxNumber &&
                    a->node() <= NodelistParser::maxNumber && a->pointOrZero() == 0 &&
                    (!a->zone() || (*a->zone() >= 1 && *a->zone() <= NodelistParser::maxNumber));
    if (!ok) {
      count(NodelistProblemKind::badNumber);
      _boss.reset();
      return;
    }
    // The boss stands for a node entry of that address with no region or hub, its net as host net.
    _boss =
        Boss{a->zone().value_or(_zone), a->net(), a->node(), std::nullopt, a->net(), std::nullopt};
  }

  const NodelistParser& _parser;
  CharsetCodecPtr _codec;
  QDateTime _now;
  Nodelist _result;
  QHash<quint64, int> _byAddress;
  int _zone = 0;
  int _net = 0;
  std::optional<int> _region;
  int _hostNet = 0;
  std::optional<int> _hub;
  bool _zoneSeen = false;
  std::optional<Boss> _boss;
  int _looked = 0;
  int _dataLines = 0;
};

}  // namespace parser_detail
}  // namespace

NodelistParser::NodelistParser(QString charset, int defaultZone, QString domain, Clock clock)
    : _domain(std::move(domain)),
      _defaultZone(defaultZone),
      _charset(std::move(charset)),
      _clock(std::move(clock)) {}

Nodelist NodelistParser::parse(QByteArrayView bytes) const {
  static const CharsetCodecRegistry codecs = CharsetCodecRegistry::standard();
  CharsetCodecPtr codec = codecs.lookup(_charset);
  if (!codec) {
    throw ArgumentError(QStringLiteral("Invalid argument (charset): unknown charset: \"") +
                        _charset + u'"');
  }
  const QDateTime now = _clock ? _clock() : QDateTime::currentDateTimeUtc();
  return parser_detail::Run(*this, std::move(codec), now).run(bytes);
}

NodelistHeader NodelistParser::parseHeader(const QString& line, const QDateTime& now) {
  static const EcmaRegex crcTail(QStringLiteral("^\\d{5}$"));
  static const EcmaRegex dayWording(
      QStringLiteral("\\b[Dd]ay\\s*(?:[Nn]umber|#)?\\s*(\\d{1,3})\\b"));
  static const EcmaRegex smallGroup(QStringLiteral("(?<!\\d)(\\d{1,3})(?!\\d)"));
  static const EcmaRegex monthYear(
      QStringLiteral("(?:January|February|March|April|May|June|July|August|September|October|"
                     "November|December)\\s+\\d{1,2},?\\s+(\\d{4})"),
      RegexOptions{.caseInsensitive = true});
  static const EcmaRegex yearGroup(QStringLiteral("\\b(\\d{4})\\b"));

  NodelistHeader h;
  QString search = line;
  const qsizetype colon = line.lastIndexOf(u':');
  if (colon >= 0) {
    const QString tail = line.mid(colon + 1).trimmed();
    if (crcTail.test(tail) && tail.toInt() <= 65535) {
      h.declaredCrc = tail.toInt();
      search = line.left(colon);
    }
  }

  const auto days = dayWording.matchAll(search);
  int day = 0;
  if (!days.empty()) {
    day = days.back().captured(1).toInt();
  } else {
    const auto groups = smallGroup.matchAll(search);
    if (!groups.empty()) day = groups.back().captured(1).toInt();
  }
  if (day >= 1 && day <= 366) h.day = day;

  const int maxYear = now.toUTC().date().year() + 1;
  const auto inRange = [maxYear](int y) { return y >= 1984 && y <= maxYear; };
  if (const EcmaMatch m = monthYear.match(search); m && inRange(m.captured(1).toInt())) {
    h.year = m.captured(1).toInt();
  } else {
    for (const EcmaMatch& y : yearGroup.matchAll(search)) {
      if (inRange(y.captured(1).toInt())) h.year = y.captured(1).toInt();
    }
  }
  h.nodediff = line.toLower().contains(QStringLiteral("nodediff"));
  return h;
}

}  // namespace lw
