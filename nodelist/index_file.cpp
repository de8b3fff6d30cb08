#include "nodelist/index_file.h"

#include <QString>
#include <cstring>
#include <memory>
#include <vector>

#include "core/charset/charset_codecs.h"
#include "nodelist/crc16.h"
#include "nodelist/entries.h"
#include "nodelist/model.h"

namespace lw {

namespace {
namespace index_file_detail {

// The layout, all numbers in the byte order of the machine that wrote it (checked by kOrder):
//   magic, version, order, list size (u64), list CRC-16 (i32, -1 when none), default zone,
//   charset (u32 length, UTF-8), problem count, problems by kind, cap reached (u8), zone
//   assumed (u8), NODEDIFF-looking lines, zones (u32 count, i32 each), records (u32 count,
//   each key u64, offset u32, length u16, kind u8, host net, region, hub u16 (0: none), line
//   i32), the search keys written out (u32 length, bytes), where each entry's key lies (count
//   u32, as NodelistEntries::Data::keyRef), and last the checksum (u64) of everything before it.
// The version goes up whenever the parser records anything differently.
constexpr char kMagic[8] = {'L', 'W', 'N', 'L', 'I', 'D', 'X', '\n'};
constexpr quint32 kVersion = 2;
constexpr quint32 kOrder = 0x01020304;
constexpr int kKinds = int(NodelistEntryKind::other) + 1;

// A checksum that any change of one 8-byte word always alters (every step is a bijection of
// the lane it feeds), four lanes at a time so that it costs little next to reading the file.
quint64 checksum(QByteArrayView in) {
  constexpr quint64 kMul = 0x9E3779B97F4A7C15ULL;
  const auto mix = [](quint64 lane, quint64 word) {
    lane ^= word;
    return ((lane << 29) | (lane >> 35)) * kMul;
  };
  quint64 lanes[4] = {1, 2, 3, 4};
  const char* p = in.data();
  size_t n = size_t(in.size());
  for (; n >= 32; p += 32, n -= 32) {
    for (int k = 0; k < 4; ++k) {
      quint64 word;
      std::memcpy(&word, p + 8 * k, 8);
      lanes[k] = mix(lanes[k], word);
    }
  }
  quint64 h = quint64(in.size()) * kMul;
  for (quint64 lane : lanes) h = mix(h, lane);
  for (; n > 0; ++p, --n) h = mix(h, quint8(*p));
  return h ^ (h >> 32);
}

class Writer {
 public:
  explicit Writer(qsizetype expected) { _out.reserve(expected); }
  template <typename T>
  void put(T value) {
    _out.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void putRaw(QByteArrayView bytes) { _out.append(bytes.data(), bytes.size()); }
  void putBytes(QByteArrayView bytes) {
    put(quint32(bytes.size()));
    _out.append(bytes.data(), bytes.size());
  }
  QByteArray finish() {
    put(checksum(_out));
    return std::move(_out);
  }

 private:
  QByteArray _out;
};

// Reads forward; every read past the end fails the reader, which then yields zeros.
class Reader {
 public:
  explicit Reader(QByteArrayView in) : _p(in.data()), _end(in.data() + in.size()) {}
  bool ok() const { return _ok; }
  bool atEnd() const { return _p == _end; }
  template <typename T>
  T get() {
    T value{};
    if (!take(sizeof value)) return value;
    std::memcpy(&value, _p - sizeof value, sizeof value);
    return value;
  }
  // `count` bytes; an empty view when they are not there.
  QByteArrayView bytes(quint64 count) {
    if (!take(count)) return {};
    return QByteArrayView(_p - count, qsizetype(count));
  }
  // Whether `count` items of `size` bytes can still follow.
  bool room(quint64 count, size_t size) {
    if (count > quint64(_end - _p) / size) _ok = false;
    return _ok;
  }

 private:
  bool take(quint64 count) {
    if (!_ok || count > quint64(_end - _p)) {
      _ok = false;
      return false;
    }
    _p += count;
    return true;
  }
  const char* _p;
  const char* _end;
  bool _ok = true;
};

constexpr size_t kRecordBytes = 8 + 4 + 2 + 1 + 2 + 2 + 2 + 4;

}  // namespace index_file_detail
}  // namespace

using namespace index_file_detail;

QByteArray encodeNodelistIndexFile(const Nodelist& list, QByteArrayView bytes,
                                   const NodelistParser& parser) {
  const NodelistEntries& entries = list.entries;
  const qsizetype n = entries.size();
  const QByteArrayView keys = n > 0 ? entries.writtenSearchKeys() : QByteArrayView();
  Writer w(256 + n * qsizetype(kRecordBytes + 4) + keys.size());
  w.putRaw(QByteArrayView(kMagic, sizeof kMagic));
  w.put(kVersion);
  w.put(kOrder);
  w.put(quint64(bytes.size()));
  w.put(qint32(list.computedCrc.value_or(-1)));
  w.put(qint32(parser.defaultZone()));
  w.putBytes(parser.charset().toUtf8());
  w.put(qint32(list.problemCount));
  for (int c : list.problemsByKind) w.put(qint32(c));
  w.put(quint8(list.capReached));
  w.put(quint8(list.zoneAssumed));
  w.put(qint32(list.diffCommandLines));
  w.put(quint32(list.zones.size()));
  for (int z : list.zones) w.put(qint32(z));
  w.put(quint32(n));
  for (qsizetype i = 0; i < n; ++i) {
    const NodelistEntries::Record& r = entries.record(i);
    w.put(r.key);
    w.put(r.offset);
    w.put(quint16(r.length));
    w.put(quint8(r.kind));
    w.put(r.hostNet);
    w.put(r.region);
    w.put(r.hub);
    w.put(r.line);
  }
  w.putBytes(keys);
  for (qsizetype i = 0; i < n; ++i) w.put(entries.searchKeyRef(i));
  return w.finish();
}

std::optional<Nodelist> decodeNodelistIndexFile(const NodelistBytes& kept,
                                                const NodelistBytes& bytes,
                                                const NodelistParser& parser) {
  if (kept.size() < qsizetype(sizeof kMagic + 8)) return std::nullopt;
  const QByteArrayView body = kept.view().first(kept.size() - 8);
  quint64 sum = 0;
  std::memcpy(&sum, kept.constData() + body.size(), 8);
  if (checksum(body) != sum) return std::nullopt;

  Reader in(body);
  if (in.bytes(sizeof kMagic) != QByteArrayView(kMagic, sizeof kMagic)) return std::nullopt;
  if (in.get<quint32>() != kVersion || in.get<quint32>() != kOrder) return std::nullopt;
  if (in.get<quint64>() != quint64(bytes.size())) return std::nullopt;
  const qint32 crc = in.get<qint32>();
  if (in.get<qint32>() != parser.defaultZone()) return std::nullopt;
  const QByteArrayView charset = in.bytes(in.get<quint32>());
  if (!in.ok() || QString::fromUtf8(charset) != parser.charset()) return std::nullopt;
  CharsetCodecPtr codec = parser.codec();
  if (!codec) return std::nullopt;
  // The list itself: the same size and the same CRC-16 as when it was kept.
  if (nodelistCrc16(bytes.view()).value_or(-1) != crc) return std::nullopt;

  Nodelist list;
  list.computedCrc = crc >= 0 ? std::optional<int>(crc) : std::nullopt;
  list.problemCount = in.get<qint32>();
  for (int& c : list.problemsByKind) c = in.get<qint32>();
  list.capReached = in.get<quint8>() != 0;
  list.zoneAssumed = in.get<quint8>() != 0;
  list.diffCommandLines = in.get<qint32>();
  const quint32 zoneCount = in.get<quint32>();
  if (!in.room(zoneCount, 4)) return std::nullopt;
  for (quint32 i = 0; i < zoneCount; ++i) list.zones.append(in.get<qint32>());

  auto d = std::make_shared<NodelistEntries::Data>();
  d->bytes = bytes;
  d->codec = std::move(codec);
  const quint32 n = in.get<quint32>();
  if (!in.room(n, kRecordBytes) || n > quint32(NodelistParser::maxDataLines)) return std::nullopt;
  d->records.resize(n);
  d->byKey.reserve(qsizetype(n), d->keyOf());
  for (quint32 i = 0; i < n; ++i) {
    NodelistEntries::Record& r = d->records[i];
    r.key = in.get<quint64>();
    r.offset = in.get<quint32>();
    const quint16 length = in.get<quint16>();
    const quint8 kind = in.get<quint8>();
    r.length = length & 0xFFF;
    r.kind = kind & 0xF;
    r.hostNet = in.get<quint16>();
    r.region = in.get<quint16>();
    r.hub = in.get<quint16>();
    r.line = in.get<qint32>();
    // Every record must name a line of the list that an entry could come from, and addresses
    // must be distinct, or the kept form is not what the parser made.
    if (length == 0 || length > NodelistParser::maxLineBytes ||
        quint64(r.offset) + length > quint64(bytes.size()) || kind >= kKinds || r.line < 1 ||
        d->byKey.insert(r.key, qint32(i), d->keyOf()) >= 0)
      return std::nullopt;
  }
  const QByteArrayView keys = in.bytes(in.get<quint32>());
  if (!in.room(n, 4)) return std::nullopt;
  // The keys stay where they lie in the kept bytes, which the list holds.
  d->kept = kept;
  d->keys = QByteArray::fromRawData(keys.data(), keys.size());
  d->keyRef.resize(n);
  for (quint32 i = 0; i < n; ++i) {
    const quint32 ref = in.get<quint32>();
    // A key read from the line lies within it; one written out, with its length, within the
    // keys.
    if (ref & NodelistEntries::kKeyInLine) {
      if ((ref & 0x7FF) + ((ref >> 11) & 0x7FF) > d->records[i].length ||
          (ref & ~NodelistEntries::keyInLine(0x7FF, 0x7FF)) != 0)
        return std::nullopt;
    } else {
      quint16 length = 0;
      if (quint64(ref) + 2 > quint64(keys.size())) return std::nullopt;
      std::memcpy(&length, keys.data() + ref, 2);
      if (quint64(ref) + 2 + length > quint64(keys.size())) return std::nullopt;
    }
    d->keyRef[i] = ref;
  }
  if (!in.ok() || !in.atEnd()) return std::nullopt;

  list.header = parser.headerOf(bytes.view());
  list.entries = NodelistEntries(std::move(d));
  return list;
}

}  // namespace lw
