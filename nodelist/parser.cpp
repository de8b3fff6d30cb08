#include "nodelist/parser.h"

#include <QHash>
#include <QStringList>
#include <QTimeZone>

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
int speedOf(const QString& s) {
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

std::optional<NodelistEntryKind> kindOf(const QString& lowerKeyword) {
  static const QHash<QString, NodelistEntryKind> kinds{
      {QStringLiteral("zone"), NodelistEntryKind::zone},
      {QStringLiteral("region"), NodelistEntryKind::region},
      {QStringLiteral("host"), NodelistEntryKind::host},
      {QStringLiteral("hub"), NodelistEntryKind::hub},
      {QString(), NodelistEntryKind::node},
      {QStringLiteral("pvt"), NodelistEntryKind::pvt},
      {QStringLiteral("hold"), NodelistEntryKind::hold},
      {QStringLiteral("down"), NodelistEntryKind::down},
      {QStringLiteral("point"), NodelistEntryKind::point},
  };
  if (auto it = kinds.constFind(lowerKeyword); it != kinds.cend()) return *it;
  return std::nullopt;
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
    _result.entries.reserve(int(bytes.size() / 80));
    _byAddress.reserve(int(bytes.size() / 80));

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
    const QString trimmed = text.trimmed();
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
    QStringList fields = text.split(u',');
    for (QString& f : fields) f = f.trimmed();
    const QString keyword = fields[0].toLower();
    if (keyword == QStringLiteral("boss") && fields.size() >= 2) {
      onBoss(fields[1], lineNo);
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
    const auto known = kindOf(keyword);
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
        const NodelistEntry::Fields& b = _boss->fields();
        zone = b.zone;
        net = b.address.net();
        node = b.address.node();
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
      if (kind != NodelistEntryKind::point) _boss = _result.entries[*it];  // I1
      return;
    }

    const QStringList flagFields = fields.mid(7);
    FlagAnalysis a = analyseFlags(flagFields, fields[5], fields[2]);
    for (qsizetype i = 0; i < a.badValues.size(); ++i) count(NodelistProblemKind::badFlagValue);

    f.address = FtnAddress(zone, net, node, point ? std::optional<int>(point) : std::nullopt);
    f.kind = kind;
    if (kind == NodelistEntryKind::other) f.keyword = fields[0];
    f.systemName = fields[2];
    f.location = fields[3];
    f.sysopName = fields[4];
    f.phone = fields[5];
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
    const NodelistEntry& entry = _result.entries.constLast();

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

  void onBoss(const QString& field, int lineNo) {
    const auto a = FtnAddress::tryParse(field);
    const bool ok = a && a->net() != 0 && a->node() != 0 && a->net() <= NodelistParser::maxNumber &&
                    a->node() <= NodelistParser::maxNumber && a->pointOrZero() == 0 &&
                    (!a->zone() || (*a->zone() >= 1 && *a->zone() <= NodelistParser::maxNumber));
    if (!ok) {
      count(NodelistProblemKind::badNumber);
      _boss.reset();
      return;
    }
    NodelistEntry::Fields f;
    const int zone = a->zone().value_or(_zone);
    f.address = FtnAddress(zone, a->net(), a->node());
    f.kind = NodelistEntryKind::node;
    f.zone = zone;
    f.hostNet = a->net();
    f.line = lineNo;
    _boss = NodelistEntry(std::move(f));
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
  std::optional<NodelistEntry> _boss;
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
    throw ArgumentError(QStringLiteral("Invalid argument (charset): unknown charset: \"") + _charset + u'"');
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
