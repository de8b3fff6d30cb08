#include "nodelist/parser.h"

#include <QStringList>
#include <QTimeZone>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/charset/charset_registry.h"
#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "nodelist/crc16.h"
#include "nodelist/entries.h"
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

// Whether an ASCII text equals a lower-case word in any letter case.
bool asciiEqualsLower(QStringView s, const char* lower) {
  for (QChar qc : s) {
    char16_t c = qc.unicode();
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    if (*lower == 0 || c != char16_t(*lower)) return false;
    ++lower;
  }
  return *lower == 0;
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
  bool ascii = true;
  for (QChar c : keyword) ascii = ascii && c.unicode() < 0x80;
  for (const auto& [name, kind] : kinds) {
    // Case folding may take a letter outside ASCII to one inside it (the Kelvin sign to k):
    // only an ASCII keyword takes the short way.
    if (ascii ? asciiEqualsLower(keyword, name)
              : keyword.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0)
      return kind;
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

Boss bossOf(const NodelistEntries::Record& r) {
  return Boss{int(quint16(r.key >> 48)),
              int(quint16(r.key >> 32)),
              int(quint16(r.key >> 16)),
              r.hasRegion() ? std::optional<int>(r.region) : std::nullopt,
              r.hostNet,
              r.hasHub() ? std::optional<int>(r.hub) : std::nullopt};
}

// ^[ACD]\d+$
bool diffCommand(QStringView s) {
  static const EcmaRegex re(QStringLiteral("^[ACD]\\d+$"));
  return re.test(s.toString());
}

// Whether the codec reads every byte below 0x80 as the same character: then a line of such
// bytes is widened instead of decoded.
bool asciiTransparent(const CharsetCodec& codec) {
  char ascii[128];
  for (int i = 0; i < 128; ++i) ascii[i] = char(i);
  const QString decoded = codec.decode(QByteArrayView(ascii, 128));
  if (decoded.size() != 128) return false;
  for (int i = 0; i < 128; ++i)
    if (decoded[i].unicode() != char16_t(i)) return false;
  return true;
}

// Appends the text lower-cased, each "_" as a blank, in UTF-8 (the search key's form).
// Widens the bytes into `out` while they are all below 0x80; false at the first that is not
// (`out` then holds a part of them). Sixteen bytes at a time where the processor allows.
bool widenAscii(const char* bytes, qsizetype length, char16_t* out) {
  qsizetype i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= length; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(b) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(b, zero));
  }
#endif
  for (; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) return false;
    out[i] = char16_t(c);
  }
  return true;
}

// Each ASCII character as it stands in a search key: lower case, "_" as a blank.
constexpr std::array<char, 128> kKeyChars = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c)
    t[size_t(c)] = c == '_' ? ' ' : (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c);
  return t;
}();

// The search keys one after another in one buffer that grows by doubling; its size is set to
// what was written only at the end, so a key part costs no resize of its own.
class KeyWriter {
 public:
  explicit KeyWriter(QByteArray& out) : _out(out) {}
  qsizetype size() const { return _used; }
  // Room for `n` more bytes, which the caller fills.
  char* take(qsizetype n) {
    if (_used + n > _out.size()) _out.resize(std::max(_used + n, 2 * _out.size() + 64));
    char* p = _out.data() + _used;
    _used += n;
    return p;
  }
  void finish() { _out.resize(_used); }

 private:
  QByteArray& _out;
  qsizetype _used = 0;
};

// Appends a blank and the text lower-cased, each "_" as a blank, in UTF-8 (the search key's
// form). `ascii`: the text is known to hold only characters below 0x80.
void appendKeyPart(KeyWriter& out, QStringView text, bool ascii) {
  if (!ascii) {
    // A line with other characters mostly has them in one field: the others take the short way.
    ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
  }
  if (!ascii) {
    QString lower = text.toString().toLower();
    lower.replace(u'_', u' ');
    const QByteArray utf8 = lower.toUtf8();
    char* p = out.take(1 + utf8.size());
    *p = ' ';
    std::memcpy(p + 1, utf8.constData(), size_t(utf8.size()));
    return;
  }
  const qsizetype n = text.size();
  char* p = out.take(1 + n);
  *p++ = ' ';
  const char16_t* q = text.utf16();
  qsizetype i = 0;
#if defined(__SSE2__)
  // Sixteen characters at a time, as the table below has them.
  for (; i + 16 <= n; i += 16) {
    __m128i b = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i + 8)));
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('A' - 1)),
                                        _mm_cmplt_epi8(b, _mm_set1_epi8('Z' + 1)));
    b = _mm_add_epi8(b, _mm_and_si128(upper, _mm_set1_epi8(32)));
    const __m128i under = _mm_cmpeq_epi8(b, _mm_set1_epi8('_'));
    b = _mm_or_si128(_mm_andnot_si128(under, b), _mm_and_si128(under, _mm_set1_epi8(' ')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), b);
  }
#endif
  for (; i < n; ++i) p[i] = kKeyChars[q[i] & 0x7F];
}

// Appends "zone:net/node" and ".point" for a point.
void appendAddress(KeyWriter& out, int zone, int net, int node, int point) {
  char buf[48];
  char* p = buf;
  char* const end = buf + sizeof buf;
  p = std::to_chars(p, end, zone).ptr;
  *p++ = ':';
  p = std::to_chars(p, end, net).ptr;
  *p++ = '/';
  p = std::to_chars(p, end, node).ptr;
  if (point != 0) {
    *p++ = '.';
    p = std::to_chars(p, end, point).ptr;
  }
  std::memcpy(out.take(p - buf), buf, size_t(p - buf));
}

// The parse of one file: the hierarchy state and the result being built.
// Invariants:
//   I1. Every value in _d->byKey indexes a record of _d->records with that key.
//   I2. result.problemCount is the sum of result.problemsByKind.
//   I3. _d->keyStart has one element more than _d->records.
class Run {
 public:
  Run(const NodelistParser& parser, CharsetCodecPtr codec, QDateTime now)
      : _parser(parser), _now(std::move(now)), _d(std::make_shared<NodelistEntries::Data>()) {
    _zone = parser.defaultZone();
    _net = parser.defaultZone();
    _widen = asciiTransparent(*codec);
    _d->codec = std::move(codec);
  }

  Nodelist run(const QByteArray& input) {
    _d->bytes = input;
    QByteArrayView bytes(input);
    qsizetype end = bytes.size();
    while (end > 0 && (bytes[end - 1] == '\x1a' || bytes[end - 1] == '\0')) --end;
    bytes = bytes.first(end);
    _result.computedCrc = nodelistCrc16(bytes);
    // One entry per line at most: the line count sizes the records and the address map once.
    qsizetype lines = 1;
    for (const char *p = bytes.data(), *stop = p + bytes.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)))) != nullptr; ++p)
      ++lines;
    lines = std::min<qsizetype>(lines, NodelistParser::maxDataLines);
    _d->records.reserve(size_t(lines));
    _d->keyStart.reserve(size_t(lines) + 1);
    // Reserved, not touched: pages that no key reaches never become resident.
    _d->keys.resize(lines * 64);
    _d->byKey.reserve(lines, _d->keyOf());

    const char* const base = bytes.data();
    const char* const stop = base + bytes.size();
    const char* p = base;
    int lineNo = 0;
    while (p < stop) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)));
      const char* lineEnd = lf ? lf : stop;
      if (lf && lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
      ++lineNo;
      const qsizetype offset = p - base;
      const qsizetype length = lineEnd - p;
      p = lf ? lf + 1 : stop;
      if (length > 0 && !onLine(offset, length, lineNo)) break;
    }
    const auto declared = _result.header.declaredCrc;
    if (declared && _result.computedCrc && *declared != *_result.computedCrc)
      count(NodelistProblemKind::crcMismatch);
    _keys.finish();
    _d->keyStart.push_back(quint32(_d->keys.size()));  // I3
    // Not shrunk: a copy would touch every page again, and the reserved tail that no line
    // filled was never touched.
    _result.entries = NodelistEntries(std::move(_d));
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
  bool onLine(qsizetype offset, qsizetype length, int lineNo) {
    if (length > NodelistParser::maxLineBytes) {
      count(NodelistProblemKind::lineTooLong);
      return true;
    }
    const char* line = _d->bytes.constData() + offset;
    QStringView text;
    QString decoded;
    const bool ascii = _widen && widenAscii(line, length, _wide);
    if (ascii) {
      text = QStringView(_wide, length);
    } else {
      decoded = _d->codec->decode(QByteArrayView(line, length));
      text = decoded;
    }
    if (text.startsWith(u';')) {
      if (lineNo == 1) _result.header = NodelistParser::parseHeader(text.toString(), _now);
      return true;
    }
    const QStringView trimmed = trimmedNodelistField(text.data(), text.data() + text.size());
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
    onDataLine(text, ascii ? line : nullptr, quint32(offset), quint16(length), lineNo);
    return true;
  }

  // `asciiBytes`: the line's bytes when it holds only ASCII (the text is those bytes widened).
  void onDataLine(QStringView text, const char* asciiBytes, quint32 offset, quint16 length,
                  int lineNo) {
    const bool ascii = asciiBytes != nullptr;
    splitNodelistFields(text, _fields, asciiBytes);
    const NodelistFields& fields = _fields;
    if (fields.size() >= 2 && (ascii ? asciiEqualsLower(fields[0], "boss")
                                     : fields[0].compare(u"boss", Qt::CaseInsensitive) == 0)) {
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

    NodelistEntries::Record r;
    std::optional<int> region;
    std::optional<int> hub;
    int hostNet = 0;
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
        region = n;
        break;
      case NodelistEntryKind::host:
        net = n;
        node = 0;
        region = _region;
        break;
      case NodelistEntryKind::hub:
        region = _region;
        hostNet = _hostNet;
        break;
      case NodelistEntryKind::point: {
        const Boss& b = *_boss;
        zone = b.zone;
        net = b.net;
        node = b.node;
        point = n;
        region = b.region;
        hostNet = b.hostNet;
        hub = b.hub;
        break;
      }
      default:
        region = _region;
        hostNet = _hostNet;
        hub = _hub;
        break;
    }

    if (!_zoneSeen && _d->records.empty() && kind != NodelistEntryKind::zone &&
        !_result.zoneAssumed) {
      count(NodelistProblemKind::noZoneLine);
      addZone(_parser.defaultZone());
      _result.zoneAssumed = true;
    }

    const quint64 key = nodelistAddressKey(zone, net, node, point);
    if (const qint32 earlier = _d->byKey.value(key, _d->keyOf()); earlier >= 0) {
      count(NodelistProblemKind::duplicate);
      if (kind != NodelistEntryKind::point) _boss = bossOf(_d->records[size_t(earlier)]);  // I1
      return;
    }

    // Only a flag with a value after ":" can be unusable: a line without one past its seventh
    // field needs no look at its flags.
    // A field that is not a view into the line itself (an empty one may point nowhere) makes the
    // whole line the place to look.
    qsizetype flagsFrom = text.size();
    if (fields.size() > 7) {
      const QChar* at = fields[7].data();
      flagsFrom = at >= text.data() && at <= text.data() + text.size() ? at - text.data() : 0;
    }
    if (!ascii || std::memchr(asciiBytes + flagsFrom, ':', size_t(text.size() - flagsFrom))) {
      const int bad = countUnusableFlagValues(fields.data() + 7, fields.size() - 7);
      for (int i = 0; i < bad; ++i) count(NodelistProblemKind::badFlagValue);
    }

    r.key = key;
    r.offset = offset;
    r.length = length;
    r.kind = quint16(kind);
    if (region) r.region = quint16(*region);
    if (hub) r.hub = quint16(*hub);
    r.hostNet = quint16(hostNet);
    r.line = lineNo;
    _d->records.push_back(r);
    _d->byKey.insert(key, qint32(_d->records.size() - 1), _d->keyOf());

    _d->keyStart.push_back(quint32(_keys.size()));
    appendAddress(_keys, zone, net, node, point);
    appendKeyPart(_keys, fields[2], ascii);
    appendKeyPart(_keys, fields[3], ascii);
    appendKeyPart(_keys, fields[4], ascii);

    const Boss entry{zone, net, node, region, hostNet, hub};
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
  QDateTime _now;
  std::shared_ptr<NodelistEntries::Data> _d;
  KeyWriter _keys{_d->keys};
  bool _widen = false;
  char16_t _wide[NodelistParser::maxLineBytes];
  NodelistFields _fields;
  Nodelist _result;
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

CharsetCodecPtr NodelistParser::codec() const {
  static const CharsetCodecRegistry codecs = CharsetCodecRegistry::standard();
  return codecs.lookup(_charset);
}

NodelistHeader NodelistParser::headerOf(const QByteArray& bytes) const {
  QByteArrayView in(bytes);
  qsizetype end = in.size();
  while (end > 0 && (in[end - 1] == '\x1a' || in[end - 1] == '\0')) --end;
  in = in.first(end);
  const qsizetype lf = in.indexOf('\n');
  QByteArrayView line = lf < 0 ? in : in.first(lf);
  if (lf >= 0 && line.endsWith('\r')) line.chop(1);
  if (line.isEmpty() || line.size() > maxLineBytes) return {};
  const CharsetCodecPtr c = codec();
  if (!c) return {};
  const QString text = c->decode(line);
  if (!text.startsWith(u';')) return {};
  return parseHeader(text, _clock ? _clock() : QDateTime::currentDateTimeUtc());
}

Nodelist NodelistParser::parse(const QByteArray& bytes) const {
  CharsetCodecPtr codec = this->codec();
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
