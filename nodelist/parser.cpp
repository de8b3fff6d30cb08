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

#include "core/charset/charset_codecs.h"
#include "core/charset/charset_registry.h"
#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "core/text/utf8.h"
#include "nodelist/crc16.h"
#include "nodelist/entries.h"
#include "nodelist/flags.h"

namespace lw {

namespace {
namespace parser_detail {

// The parse reads every line as UTF-8 bytes: the file's own bytes when they are that already
// (an ASCII line of any charset that keeps ASCII, a well-formed line of a UTF-8 list), else the
// line decoded with the list's charset and written as UTF-8. No line is widened to UTF-16: only
// the few fields that hold characters outside ASCII and must be compared or lower-cased as text
// are decoded, one field at a time. An entry's texts are decoded from its line when it is asked
// for (NodelistEntries).

// How many bytes of ASCII the bytes begin with, sixteen at a time where the processor allows.
qsizetype asciiPrefix(QByteArrayView s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const qsizetype n = s.size();
  qsizetype i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (high != 0) return i + __builtin_ctz(unsigned(high));
  }
  // The last sixteen bytes again, overlapping what was looked at.
  if (i < n && n >= 16) {
    const int high =
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    if (high == 0) return n;
  }
#endif
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

bool isAscii(QByteArrayView s) {
  return asciiPrefix(s) == s.size();
}

// ^\d{1,5}$ within 1 to 65535 after one leading "-" is dropped; 0 when it fails.
int lineNumber(QByteArrayView s) {
  if (s.startsWith('-')) s = s.sliced(1);
  if (s.isEmpty() || s.size() > 5) return 0;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= NodelistParser::maxNumber ? n : 0;
}

// What a keyword (UTF-8) names, in any letter case: an entry's kind, a Boss line, or nothing
// known. Case folding may take a letter outside ASCII to one inside it (the Kelvin sign to k):
// only an ASCII keyword is compared as bytes. `ascii`: the keyword is known to be ASCII.
// The answer is one number, so that it stays in a register: the kind, kBoss or kUnknown.
struct Keyword {
  static constexpr int kBoss = -2;
  static constexpr int kUnknown = -1;
  int code = kUnknown;

  Keyword() = default;
  constexpr explicit Keyword(NodelistEntryKind kind) : code(int(kind)) {}
  static constexpr Keyword boss() {
    Keyword k;
    k.code = kBoss;
    return k;
  }
  bool isBoss() const { return code == kBoss; }
  std::optional<NodelistEntryKind> kind() const {
    return code >= 0 ? std::optional(NodelistEntryKind(code)) : std::nullopt;
  }
};
Keyword keywordOf(QByteArrayView keyword, bool ascii) {
  // Point first: a point list is nearly all Point lines (a plain node, the most frequent line of
  // a nodelist, has no keyword and is told apart before the search).
  static constexpr std::pair<const char*, NodelistEntryKind> kinds[] = {
      {"point", NodelistEntryKind::point},   {"hub", NodelistEntryKind::hub},
      {"host", NodelistEntryKind::host},     {"pvt", NodelistEntryKind::pvt},
      {"hold", NodelistEntryKind::hold},     {"down", NodelistEntryKind::down},
      {"region", NodelistEntryKind::region}, {"zone", NodelistEntryKind::zone},
  };
  if (keyword.isEmpty()) return Keyword(NodelistEntryKind::node);
  if (ascii || isAscii(keyword)) {
    // Every keyword has three to six letters: lower-cased and packed into one number, it is
    // compared with theirs.
    if (keyword.size() < 3 || keyword.size() > 6) return {};
    static constexpr auto packed = [](const char* word) {
      quint64 v = 0;
      for (; *word; ++word) v = (v << 8) | quint64(static_cast<unsigned char>(*word));
      return v;
    };
    static constexpr quint64 kBoss = packed("boss");
    static constexpr std::array<quint64, 8> kPacked = {
        packed(kinds[0].first), packed(kinds[1].first), packed(kinds[2].first),
        packed(kinds[3].first), packed(kinds[4].first), packed(kinds[5].first),
        packed(kinds[6].first), packed(kinds[7].first)};
    // Setting the 0x20 bit lower-cases a capital and turns no other byte into a small letter,
    // and the keywords are letters only.
    quint64 word = 0;
    for (const char c : keyword) word = (word << 8) | quint64(static_cast<unsigned char>(c | 0x20));
    if (word == kBoss) return Keyword::boss();
    for (size_t i = 0; i < kPacked.size(); ++i)
      if (word == kPacked[i]) return Keyword(kinds[i].second);
    return {};
  }
  const QString text = QString::fromUtf8(keyword);
  if (text.compare(QLatin1StringView("boss"), Qt::CaseInsensitive) == 0) return Keyword::boss();
  for (const auto& [name, kind] : kinds)
    if (text.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0) return Keyword(kind);
  return {};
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
bool diffCommand(QByteArrayView s) {
  if (s.size() < 2 || (s[0] != 'A' && s[0] != 'C' && s[0] != 'D')) return false;
  for (char c : s.sliced(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether the codec reads every byte below 0x80 as the same character: then a line of such
// bytes is its own UTF-8.
bool asciiTransparent(const CharsetCodec& codec) {
  char ascii[128];
  for (int i = 0; i < 128; ++i) ascii[i] = char(i);
  const QString decoded = codec.decode(QByteArrayView(ascii, 128));
  if (decoded.size() != 128) return false;
  for (int i = 0; i < 128; ++i)
    if (decoded[i].unicode() != char16_t(i)) return false;
  return true;
}

// The search keys written out, one after another in one buffer that grows by doubling; its size
// is set to what was written only at the end, so a key part costs no resize of its own.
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
  // Room for `n` more bytes, taken afterwards by takeReserved.
  void reserve(qsizetype n) {
    if (_used + n > _out.size()) _out.resize(std::max(_used + n, 2 * _out.size() + 64));
  }
  char* takeReserved(qsizetype n) {
    char* p = _out.data() + _used;
    _used += n;
    return p;
  }
  // Gives back the last `n` bytes taken.
  void giveBack(qsizetype n) { _used -= n; }
  // The byte at `i`, taken already.
  char* at(qsizetype i) { return _out.data() + i; }
  void finish() { _out.resize(_used); }

 private:
  QByteArray& _out;
  qsizetype _used = 0;
};

// How one line of the list's charset becomes UTF-8.
class LineReader {
 public:
  explicit LineReader(CharsetCodecPtr codec) : _codec(std::move(codec)) {
    _asciiKept = asciiTransparent(*_codec);
    const auto* single = dynamic_cast<const SingleByteCharsetCodec*>(_codec.get());
    const auto* ascii = dynamic_cast<const AsciiCodec*>(_codec.get());
    if (single || ascii) {
      // One character per byte: each byte's UTF-8 once.
      _form = Form::table;
      for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QByteArray utf8 = encodeUtf8(_codec->decode(QByteArrayView(&byte, 1)));
        if (utf8.isEmpty() || utf8.size() > 3) {
          _form = Form::decoded;
          break;
        }
        _table[size_t(b)].length = quint8(utf8.size());
        std::memcpy(_table[size_t(b)].bytes, utf8.constData(), size_t(utf8.size()));
      }
    } else if (dynamic_cast<const Utf8Codec*>(_codec.get())) {
      _form = Form::utf8;
    }
  }

  // The line as UTF-8; `ascii` is set when it holds only ASCII. The view lies in the line itself
  // or in this reader, until the next line. `known`: the line is known to hold only ASCII.
  QByteArrayView read(QByteArrayView line, bool known, bool* ascii) {
    if (known && _asciiKept) {
      *ascii = true;
      return line;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    const qsizetype asciiLength = known ? line.size() : asciiPrefix(line);
    *ascii = false;
    if (_asciiKept && asciiLength == line.size()) {
      *ascii = true;
      return line;
    }
    switch (_form) {
      case Form::table: {
        // Runs of ASCII are copied whole; a line mostly has a letter or two outside it.
        char* out = _buffer;
        std::memcpy(out, bytes, size_t(asciiLength));
        out += asciiLength;
        for (qsizetype i = asciiLength; i < line.size();) {
          const Utf8Of& u = _table[bytes[i++]];
          std::memcpy(out, u.bytes, 3);
          out += u.length;
          const qsizetype run = asciiPrefix(line.sliced(i));
          std::memcpy(out, bytes + i, size_t(run));
          out += run;
          i += run;
        }
        return QByteArrayView(_buffer, out - _buffer);
      }
      case Form::utf8: {
        qsizetype i = asciiLength;
        char32_t cp = 0;
        while (i < line.size()) {
          const int length = bytes[i] < 0x80 ? 1 : utf8SequenceAt(line, i, &cp);
          if (length == 0) break;
          i += length;
        }
        if (i == line.size()) return line;
        break;
      }
      case Form::decoded:
        break;
    }
    _decoded = encodeUtf8(_codec->decode(line));
    return _decoded;
  }

 private:
  enum class Form { table, utf8, decoded };
  struct Utf8Of {
    quint8 length = 0;
    char bytes[3] = {};
  };
  CharsetCodecPtr _codec;
  bool _asciiKept = false;
  Form _form = Form::decoded;
  std::array<Utf8Of, 256> _table{};
  char _buffer[3 * NodelistParser::maxLineBytes];
  QByteArray _decoded;
};

// The lower-cased forms of characters outside ASCII in search keys (the lower case of each
// character alone: Qt lower-cases a text one character at a time). Two-byte characters, the
// letters of the code pages, are kept once computed.
class KeyLower {
 public:
  // Appends the UTF-8 of the character at `p` (`length` bytes) lower-cased.
  void append(KeyWriter& out, const char* p, int length) {
    if (length == 2) {
      const size_t cp = (size_t(p[0] & 0x1F) << 6) | size_t(p[1] & 0x3F);
      if (!_two) _two = std::make_unique<std::array<Utf8Of, 0x800>>();
      Utf8Of& u = (*_two)[cp];
      if (u.length == 0) {
        const QByteArray lower = QString::fromUtf8(p, length).toLower().toUtf8();
        u.length = quint8(std::min<qsizetype>(lower.size(), sizeof u.bytes));
        std::memcpy(u.bytes, lower.constData(), u.length);
      }
      std::memcpy(out.take(u.length), u.bytes, u.length);
      return;
    }
    const QByteArray lower = QString::fromUtf8(p, length).toLower().toUtf8();
    std::memcpy(out.take(lower.size()), lower.constData(), size_t(lower.size()));
  }

 private:
  struct Utf8Of {
    quint8 length = 0;
    char bytes[7] = {};
  };
  std::unique_ptr<std::array<Utf8Of, 0x800>> _two;
};

// Appends a blank and the text (UTF-8) lower-cased, each "_" as a blank (the search key's form).
// `ascii`: the text is known to hold only ASCII.
// An ASCII text takes 1 + its size + 16 bytes that the caller has reserved.
// `readable`: where the bytes that may be read after the text end (the line's end: sixteen bytes
// at a time may read past the text, never past it).
void appendKeyPart(KeyWriter& out, QByteArrayView text, bool ascii, KeyLower& lower,
                   const char* readable) {
  const qsizetype n = text.size();
  const auto* q = reinterpret_cast<const unsigned char*>(text.data());
  // A line with other characters mostly has them in one field: the others take the short way,
  // with room of their own (an earlier part may have used the caller's).
  const bool asciiLine = ascii;
  if (!ascii) ascii = isAscii(text);
  if (!asciiLine && ascii) out.reserve(1 + n + 16);
  if (!ascii) {
    *out.take(1) = ' ';
    for (qsizetype i = 0; i < n;) {
      if (q[i] < 0x80) {
        // A run of ASCII takes its room at once.
        const qsizetype run = asciiPrefix(text.sliced(i));
        char* to = out.take(run);
        for (qsizetype k = 0; k < run; ++k) to[k] = kNodelistKeyChars[q[i + k]];
        i += run;
        continue;
      }
      char32_t cp = 0;
      const int length = std::max(1, utf8SequenceAt(text, i, &cp));
      lower.append(out, text.data() + i, length);
      i += length;
    }
    return;
  }
  // Room for sixteen more bytes than the text (reserved by the caller): a block may write past
  // it, the next part then overwrites them.
  char* p = out.takeReserved(1 + n + 16);
  out.giveBack(16);
  *p++ = ' ';
  qsizetype i = 0;
#if defined(__SSE2__)
  // Sixteen characters at a time, as the table below has them; the last block may take bytes
  // after the text (ASCII or not: they are written past its end and overwritten).
  // (An empty text may have no bytes at all: nothing to read then.)
  const qsizetype blocks = n == 0 ? 0 : readable - text.data() > n + 15 ? n : n - 15;
  for (; i < blocks; i += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('A' - 1)),
                                        _mm_cmplt_epi8(b, _mm_set1_epi8('Z' + 1)));
    b = _mm_add_epi8(b, _mm_and_si128(upper, _mm_set1_epi8(32)));
    const __m128i under =
        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('_')), _mm_cmpeq_epi8(b, _mm_set1_epi8(',')));
    b = _mm_or_si128(_mm_andnot_si128(under, b), _mm_and_si128(under, _mm_set1_epi8(' ')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), b);
  }
#endif
  for (; i < n; ++i) p[i] = kNodelistKeyChars[q[i]];
}

// Writes the search keys' addresses.
class AddressWriter {
 public:
  // Writes 24 bytes, of which the address takes its own length: the caller has reserved them
  // and overwrites the rest.
  void append(KeyWriter& out, int zone, int net, int node, int point) {
    char buf[kRoom];
    const qsizetype length = _text.write(zone, net, node, point, buf);
    std::memcpy(out.takeReserved(length), buf, kRoom);
  }

  // The most an address takes with what append writes past it.
  static constexpr qsizetype kRoom = NodelistAddressText::kRoom;

 private:
  NodelistAddressText _text;
};

// Where the lines of a file end, found in one pass sixteen bytes at a time: for every LF its
// position and whether the line before it holds a byte outside ASCII, and the LFs that follow no
// CR, for the CRC.
struct LineEnds {
  // An LF's position times two, plus one when its line holds a byte outside ASCII.
  std::vector<qsizetype> ends;
  std::vector<qsizetype> bare;
  bool lastHigh = false;  // the text after the last LF holds a byte outside ASCII

  explicit LineEnds(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    unsigned high = 0;  // of the line so far
    // Room for lines of 32 bytes on average, touched only as far as it is used.
    ends.reserve(size_t(n / 32 + 16));
    const auto lineFeed = [&](qsizetype at) __attribute__((always_inline)) {
      ends.push_back(2 * at + (high != 0 ? 1 : 0));
      if (at == 0 || p[at - 1] != '\r') bare.push_back(at);
      high = 0;
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      unsigned highs = unsigned(_mm_movemask_epi8(b));
      unsigned feeds = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('\n'))));
      while (feeds != 0) {
        const unsigned bit = feeds & (0u - feeds);
        high |= highs & (bit - 1);
        lineFeed(i + __builtin_ctz(feeds));
        // The next line's bytes in this block lie after the LF.
        highs &= ~(2 * bit - 1);
        feeds &= feeds - 1;
      }
      high |= highs;
    }
#endif
    for (; i < n; ++i) {
      if (p[i] == '\n')
        lineFeed(i);
      else
        high |= p[i] & 0x80;
    }
    lastHigh = high != 0;
  }
};

// The parse of one file: the hierarchy state and the result being built.
// Invariants:
//   I1. Every value in _d->byKey indexes a record of _d->records with that key.
//   I2. result.problemCount is the sum of result.problemsByKind.
//   I3. _d->keyRef has one element per record.
class Run {
 public:
  Run(const NodelistParser& parser, CharsetCodecPtr codec, QDateTime now)
      : _parser(parser),
        _now(std::move(now)),
        _d(std::make_shared<NodelistEntries::Data>()),
        _reader(codec) {
    _zone = parser.defaultZone();
    _net = parser.defaultZone();
    _d->codec = std::move(codec);
  }

  Nodelist run(const NodelistBytes& input) {
    _d->bytes = input;
    QByteArrayView bytes = input.view();
    qsizetype end = bytes.size();
    while (end > 0 && (bytes[end - 1] == '\x1a' || bytes[end - 1] == '\0')) --end;
    bytes = bytes.first(end);
    const LineEnds lineEnds(bytes);
    _result.computedCrc = nodelistCrc16(bytes, lineEnds.bare);
    // One entry per line at most: the line count sizes the records and the address map once.
    const qsizetype lines =
        std::min<qsizetype>(qsizetype(lineEnds.ends.size()) + 1, NodelistParser::maxDataLines);
    _d->records.reserve(size_t(lines));
    _d->keyRef.reserve(size_t(lines));
    // Reserved, not touched: pages that no key reaches never become resident.
    _d->keys.resize(lines * 64);
    _d->byKey.reserve(lines, _d->keyOf());

    const char* const base = bytes.data();
    qsizetype from = 0;
    int lineNo = 0;
    bool reading = true;
    for (const qsizetype end : lineEnds.ends) {
      const qsizetype lf = end / 2;
      const qsizetype length = lf - from - (lf > from && base[lf - 1] == '\r' ? 1 : 0);
      ++lineNo;
      if (length > 0 && !onLine(from, length, (end & 1) == 0, lineNo)) {
        reading = false;
        break;
      }
      from = lf + 1;
    }
    // The last line, when no LF ends it (its CR, if any, stays).
    if (reading && from < bytes.size())
      onLine(from, bytes.size() - from, !lineEnds.lastHigh, ++lineNo);
    const auto declared = _result.header.declaredCrc;
    if (declared && _result.computedCrc && *declared != *_result.computedCrc)
      count(NodelistProblemKind::crcMismatch);
    _keys.finish();
    // Not shrunk: a copy would touch every page again, and the reserved tail that no line
    // filled was never touched.
    _result.entries = NodelistEntries(std::move(_d));
    return std::move(_result);
  }

 private:
  void count(NodelistProblemKind kind, int times = 1) {
    _result.problemCount += times;
    _result.problemsByKind[static_cast<size_t>(kind)] += times;
  }

  void addZone(int zone) {
    if (!_result.zones.contains(zone)) _result.zones << zone;
  }

  // False when reading stops. `ascii`: the line is known to hold only ASCII.
  bool onLine(qsizetype offset, qsizetype length, bool ascii, int lineNo) {
    if (length > NodelistParser::maxLineBytes) {
      count(NodelistProblemKind::lineTooLong);
      return true;
    }
    const QByteArrayView text =
        _reader.read(QByteArrayView(_d->bytes.constData() + offset, length), ascii, &ascii);
    if (text.startsWith(';')) {
      if (lineNo == 1) _result.header = NodelistParser::parseHeader(QString::fromUtf8(text), _now);
      return true;
    }
    const QByteArrayView trimmed = trimmedNodelistBytes(text.data(), text.data() + text.size());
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
    onDataLine(text, ascii, quint32(offset), quint16(length), lineNo);
    return true;
  }

  // The first five fields of the line, trimmed, into _fields (fewer when the line has fewer):
  // the parse reads no other, and the sixth and seventh are only counted. The rest of the line
  // after the seventh comma is the flags (empty when there is none). Gives the number of fields
  // and sets `flags`.
  int split(QByteArrayView text, QByteArrayView* flags) {
    const char* const chars = text.data();
    NodelistCommaCursor commas(text);
    int count = 0;
    qsizetype from = 0;
    for (qsizetype at; (at = commas.next()) >= 0;) {
      if (count < kReadFields) _fields[count] = trimmedNodelistBytes(chars + from, chars + at);
      ++count;
      from = at + 1;
      if (count == 7) {
        *flags = text.sliced(from);
        return 8;
      }
    }
    if (count < kReadFields)
      _fields[count] = trimmedNodelistBytes(chars + from, chars + text.size());
    *flags = QByteArrayView();
    return count + 1;
  }

  // `ascii`: the line holds only ASCII.
  void onDataLine(QByteArrayView text, bool ascii, quint32 offset, quint16 length, int lineNo) {
    QByteArrayView flags;
    const int fieldCount = split(text, &flags);
    const QByteArrayView* const fields = _fields;
    const Keyword keyword = keywordOf(fields[0], ascii);
    if (fieldCount >= 2 && keyword.isBoss()) {
      onBoss(QString::fromUtf8(fields[1]));
      return;
    }
    if (fieldCount < 7) {
      count(NodelistProblemKind::tooFewFields);
      return;
    }
    const int n = lineNumber(fields[1]);
    if (n == 0) {
      count(NodelistProblemKind::badNumber);
      return;
    }
    const std::optional<NodelistEntryKind> known = keyword.kind();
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
    // The address map's slot is fetched while the line's flags and search key are read, which
    // need nothing from it; a duplicate then gives its key back.
    _d->byKey.prefetch(key);

    // Only a flag with a value after ":" can be unusable: a line without one past its seventh
    // field needs no look at its flags.
    int bad = 0;
    if (fieldCount > 7 && std::memchr(flags.data(), ':', size_t(flags.size())))
      bad = countUnusableFlagValues(flags, ascii);

    // The search key: read from the line when the line lies in the bytes as it is, ASCII, with
    // nothing trimmed between the three fields; else written out after its length.
    const qsizetype keyFrom = _keys.size();
    quint32 keyRef = quint32(keyFrom);
    const auto follows = [](QByteArrayView a, QByteArrayView b) {
      return !a.isEmpty() && !b.isEmpty() && a.data() + a.size() + 1 == b.data();
    };
    const bool together = follows(fields[2], fields[3]) && follows(fields[3], fields[4]);
    if (ascii && together && text.data() == _d->bytes.constData() + offset) {
      keyRef = NodelistEntries::keyInLine(fields[2].data() - text.data(),
                                          fields[4].data() + fields[4].size() - fields[2].data());
    } else {
      // Its length, the address and the three ASCII parts with the room their sixteen-byte
      // blocks take.
      _keys.reserve(2 + AddressWriter::kRoom + 3 * 17 + fields[2].size() + fields[3].size() +
                    fields[4].size());
      _keys.takeReserved(2);
      _address.append(_keys, zone, net, node, point);
      const char* const lineEnd = text.data() + text.size();
      if (ascii && together) {
        // Nothing trimmed between them: the three fields and their two commas, which the key
        // writes as blanks.
        appendKeyPart(_keys, QByteArrayView(fields[2].data(), fields[4].data() + fields[4].size()),
                      true, _lower, lineEnd);
      } else {
        appendKeyPart(_keys, fields[2], ascii, _lower, lineEnd);
        appendKeyPart(_keys, fields[3], ascii, _lower, lineEnd);
        appendKeyPart(_keys, fields[4], ascii, _lower, lineEnd);
      }
      const auto length = quint16(_keys.size() - keyFrom - 2);
      std::memcpy(_keys.at(keyFrom), &length, 2);
    }

    // One probe both finds an earlier entry of the address and, when there is none, puts this
    // one's position, whose record follows at once (I1).
    const qint32 position = qint32(_d->records.size());
    if (const qint32 earlier = _d->byKey.insert(key, position, _d->keyOf()); earlier >= 0) {
      _keys.giveBack(_keys.size() - keyFrom);
      count(NodelistProblemKind::duplicate);
      if (kind != NodelistEntryKind::point) _boss = bossOf(_d->records[size_t(earlier)]);  // I1
      return;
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
    if (bad > 0) count(NodelistProblemKind::badFlagValue, bad);
    _d->keyRef.push_back(keyRef);
    // A node is mostly followed by its points, in their order: the next line's slot is fetched
    // ahead too, in case it is that of the next point.
    _d->byKey.prefetch(key + 1);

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
        _boss = Boss{zone, net, node, region, hostNet, hub};
        break;
      case NodelistEntryKind::point:
        addZone(zone);
        break;
      default:
        _boss = Boss{zone, net, node, region, hostNet, hub};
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
  LineReader _reader;
  KeyLower _lower;
  AddressWriter _address;
  static constexpr int kReadFields = 5;
  QByteArrayView _fields[kReadFields];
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

NodelistHeader NodelistParser::headerOf(QByteArrayView bytes) const {
  QByteArrayView in = bytes;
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

Nodelist NodelistParser::parse(const NodelistBytes& bytes) const {
  CharsetCodecPtr codec = this->codec();
  if (!codec) {
    throw ArgumentError(QStringLiteral("Invalid argument (charset): unknown charset: \"") +
                        _charset + u'"');
  }
  const QDateTime now = _clock ? _clock() : QDateTime::currentDateTimeUtc();
  // The run holds a line's worth of buffers: on the heap, not the worker's stack.
  auto run = std::make_unique<parser_detail::Run>(*this, std::move(codec), now);
  return run->run(bytes);
}

namespace {
namespace parser_detail {

// The header patterns written out for a line of ASCII only (the usual header), where \s, \d,
// \b and the letter case of the month names all stand for ASCII alone.
bool isDigit(char16_t c) {
  return c >= '0' && c <= '9';
}
bool isWord(char16_t c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isSpace(char16_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
int numberOf(QStringView digits) {
  int n = 0;
  for (QChar c : digits) n = n * 10 + (c.unicode() - '0');
  return n;
}
bool equalsIgnoringCase(QStringView s, qsizetype at, const char* word) {
  for (; *word; ++word, ++at) {
    if (at >= s.size()) return false;
    char16_t c = s[at].unicode();
    if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
    if (c != char16_t(*word)) return false;
  }
  return true;
}

// \b[Dd]ay\s*(?:[Nn]umber|#)?\s*(\d{1,3})\b: the number of the last match.
std::optional<int> dayWording(QStringView s) {
  const qsizetype n = s.size();
  std::optional<int> last;
  for (qsizetype i = 0; i + 3 <= n;) {
    if ((s[i] == u'D' || s[i] == u'd') && s[i + 1] == u'a' && s[i + 2] == u'y' &&
        (i == 0 || !isWord(s[i - 1].unicode()))) {
      qsizetype j = i + 3;
      while (j < n && isSpace(s[j].unicode())) ++j;
      if (j + 6 <= n && (s[j] == u'N' || s[j] == u'n') && s.sliced(j + 1, 5) == u"umber")
        j += 6;
      else if (j < n && s[j] == u'#')
        ++j;
      while (j < n && isSpace(s[j].unicode())) ++j;
      qsizetype k = j;
      while (k < n && isDigit(s[k].unicode())) ++k;
      if (k - j >= 1 && k - j <= 3 && (k == n || !isWord(s[k].unicode()))) {
        last = numberOf(s.sliced(j, k - j));
        i = k;
        continue;
      }
    }
    ++i;
  }
  return last;
}

// Each run of digits, from its first to past its last.
template <typename Each>
void digitRuns(QStringView s, Each each) {
  for (qsizetype i = 0; i < s.size();) {
    if (!isDigit(s[i].unicode())) {
      ++i;
      continue;
    }
    qsizetype k = i;
    while (k < s.size() && isDigit(s[k].unicode())) ++k;
    each(i, k);
    i = k;
  }
}

// (?<!\d)(\d{1,3})(?!\d): the number of the last match, a run of one to three digits.
std::optional<int> smallGroup(QStringView s) {
  std::optional<int> last;
  digitRuns(s, [&](qsizetype i, qsizetype k) {
    if (k - i <= 3) last = numberOf(s.sliced(i, k - i));
  });
  return last;
}

// (?:January|...|December)\s+\d{1,2},?\s+(\d{4}) in any letter case: the year of the first
// match.
std::optional<int> monthYear(QStringView s) {
  static constexpr const char* kMonths[] = {"january",   "february", "march",    "april",
                                            "may",       "june",     "july",     "august",
                                            "september", "october",  "november", "december"};
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    for (const char* month : kMonths) {
      if (!equalsIgnoringCase(s, i, month)) continue;
      qsizetype j = i + qsizetype(std::strlen(month));
      const qsizetype spaces = j;
      while (j < n && isSpace(s[j].unicode())) ++j;
      if (j == spaces) break;
      const qsizetype digits = j;
      while (j < n && isDigit(s[j].unicode())) ++j;
      if (j - digits < 1 || j - digits > 2) break;
      if (j < n && s[j] == u',') ++j;
      const qsizetype more = j;
      while (j < n && isSpace(s[j].unicode())) ++j;
      if (j == more || j + 4 > n) break;
      bool year = true;
      for (qsizetype k = j; k < j + 4; ++k) year = year && isDigit(s[k].unicode());
      if (year) return numberOf(s.sliced(j, 4));
      break;
    }
  }
  return std::nullopt;
}

// \b(\d{4})\b: every match, a run of four digits between characters that are not word ones.
template <typename Each>
void yearGroups(QStringView s, Each each) {
  digitRuns(s, [&](qsizetype i, qsizetype k) {
    if (k - i == 4 && (i == 0 || !isWord(s[i - 1].unicode())) &&
        (k == s.size() || !isWord(s[k].unicode())))
      each(numberOf(s.sliced(i, 4)));
  });
}

NodelistHeader parseAsciiHeader(QStringView line, const QDateTime& now) {
  NodelistHeader h;
  QStringView search = line;
  const qsizetype colon = line.lastIndexOf(u':');
  if (colon >= 0) {
    QStringView tail = line.sliced(colon + 1);
    while (!tail.isEmpty() && isSpace(tail.front().unicode())) tail = tail.sliced(1);
    while (!tail.isEmpty() && isSpace(tail.back().unicode())) tail.chop(1);
    bool digits = tail.size() == 5;
    for (QChar c : tail) digits = digits && isDigit(c.unicode());
    if (digits && numberOf(tail) <= 65535) {
      h.declaredCrc = numberOf(tail);
      search = line.first(colon);
    }
  }
  int day = 0;
  if (const auto worded = dayWording(search))
    day = *worded;
  else if (const auto small = smallGroup(search))
    day = *small;
  if (day >= 1 && day <= 366) h.day = day;

  const int maxYear = now.toUTC().date().year() + 1;
  const auto inRange = [maxYear](int y) { return y >= 1984 && y <= maxYear; };
  if (const auto y = monthYear(search); y && inRange(*y)) {
    h.year = *y;
  } else {
    yearGroups(search, [&](int y) {
      if (inRange(y)) h.year = y;
    });
  }
  for (qsizetype i = 0; i + 8 <= line.size() && !h.nodediff; ++i)
    h.nodediff = equalsIgnoringCase(line, i, "nodediff");
  return h;
}

}  // namespace parser_detail
}  // namespace

NodelistHeader NodelistParser::parseHeader(const QString& line, const QDateTime& now) {
  bool ascii = true;
  for (QChar c : line) ascii = ascii && c.unicode() < 0x80;
  if (ascii) return parser_detail::parseAsciiHeader(line, now);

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
