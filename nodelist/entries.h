// The entries of one parsed nodelist, kept small: the file's bytes, one record per entry (its
// address, kind, place in the hierarchy and where its line lies), the search keys (mostly read
// from the lines themselves) and the map from address to entry. An entry's full value (texts, flags, endpoints) is built
// from its line the first time it is asked for and kept from then on, so a list of a hundred
// thousand lines costs little more than its bytes until its entries are looked at.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/charset/charset_codecs.h"
#include "nodelist/model.h"
#include "nodelist/nodelist_bytes.h"

namespace lw {

// zone × 2^48 + net × 2^32 + node × 2^16 + point, each part taken as 16 bits.
inline quint64 nodelistAddressKey(int zone, int net, int node, int point) {
  return (quint64(quint16(zone)) << 48) | (quint64(quint16(net)) << 32) |
         (quint64(quint16(node)) << 16) | quint64(quint16(point));
}

// A map from packed address to entry position: open addressing over one flat array of
// positions, which a parse of a hundred thousand lines fills and probes far faster than a
// node-based map. The keys are not held twice: `keyOf(position)` gives the key of a position
// already in the map (the entries' own records), so a slot costs four bytes. A position is below
// the map's capacity (the positions are those of the records, counted from 0), and the slot's
// bits above it hold more bits of the key's hash: a probe reads a record's key only when they
// agree, so it seldom reaches into the records at all.
class NodelistKeyMap {
 public:
  template <typename KeyOf>
  void reserve(qsizetype count, const KeyOf& keyOf) {
    size_t capacity = 16;
    int bits = 4;
    while (capacity < size_t(count) + size_t(count) / 2) {
      capacity <<= 1;
      ++bits;
    }
    if (capacity <= _slots.size()) return;
    std::vector<qint32> old = std::move(_slots);
    const quint32 oldMask = _valueMask;
    _slots.assign(capacity, -1);
    _mask = capacity - 1;
    _shift = 64 - bits;
    _valueBits = bits;
    _valueMask = bits >= 31 ? 0x7FFFFFFFu : (1u << bits) - 1;
    _size = 0;
    for (qint32 v : old)
      if (v >= 0) insert(keyOf(qint32(quint32(v) & oldMask)), qint32(quint32(v) & oldMask), keyOf);
  }
  // The value under the key; -1 when none.
  template <typename KeyOf>
  qint32 value(quint64 key, const KeyOf& keyOf) const {
    if (_slots.empty()) return -1;
    const quint64 h = hashOf(key);
    const quint32 tag = tagOf(h);
    for (size_t i = slotOf(h);; i = (i + 1) & _mask) {
      const qint32 v = _slots[i];
      if (v < 0) return -1;
      const qint32 position = qint32(quint32(v) & _valueMask);
      if ((quint32(v) & ~_valueMask) == tag && keyOf(position) == key) return position;
    }
  }
  // Puts the value under the key unless one is there; gives the value that was there, or -1.
  // The value is below the capacity the map has after this call (the map's size will do).
  template <typename KeyOf>
  qint32 insert(quint64 key, qint32 value, const KeyOf& keyOf) {
    if (size_t(_size + 1) * 3 > _slots.size() * 2) reserve(2 * (_size + 1), keyOf);
    const quint64 h = hashOf(key);
    const quint32 tag = tagOf(h);
    for (size_t i = slotOf(h);; i = (i + 1) & _mask) {
      qint32& v = _slots[i];
      if (v < 0) {
        v = qint32(quint32(value) | tag);
        ++_size;
        return -1;
      }
      const qint32 position = qint32(quint32(v) & _valueMask);
      if ((quint32(v) & ~_valueMask) == tag && keyOf(position) == key) return position;
    }
  }
  // Asks the processor to fetch the slot where the key's probe begins, ahead of its use.
  // (Inlined early: GCC takes a function that only prefetches for one without effects, and drops
  // its calls.)
  inline __attribute__((always_inline)) void prefetch(quint64 key) const {
    if (!_slots.empty()) __builtin_prefetch(&_slots[slotOf(hashOf(key))]);
  }
  qsizetype size() const { return _size; }

 private:
  static quint64 hashOf(quint64 key) { return key * 0x9E3779B97F4A7C15ULL; }
  size_t slotOf(quint64 h) const { return size_t(h >> _shift) & _mask; }
  // The hash's bits next below those of the slot, as many as a slot's value leaves room for,
  // in the slot's bits above the value.
  quint32 tagOf(quint64 h) const {
    if (_valueBits >= 31) return 0;
    return (quint32(h >> 33) << _valueBits) & 0x7FFFFFFFu;
  }
  std::vector<qint32> _slots;  // -1: empty; else the value, with the tag in the bits above it
  size_t _mask = 0;
  int _shift = 64;
  int _valueBits = 31;
  quint32 _valueMask = 0x7FFFFFFFu;
  qsizetype _size = 0;
};

// Each byte as it stands in a search key once lower-cased: an ASCII capital as its small letter,
// "_" as a blank, and a comma, which no field holds, as a blank too (the fields of a key that lie
// together in the line, with the commas between them, read as the key has them). Bytes outside
// ASCII stand for themselves.
inline constexpr std::array<char, 256> kNodelistKeyChars = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[size_t(c)] = c == '_' || c == ',' ? ' ' : (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c);
  return t;
}();

// Writes a number of 0 to 65535 in decimal; gives the end.
inline char* putNodelistNumber(char* p, unsigned v) {
  static constexpr std::array<char, 200> kPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
      t[size_t(2 * i)] = char('0' + i / 10);
      t[size_t(2 * i + 1)] = char('0' + i % 10);
    }
    return t;
  }();
  if (v < 10) {
    *p = char('0' + v);
    return p + 1;
  }
  if (v < 100) {
    std::memcpy(p, &kPairs[2 * v], 2);
    return p + 2;
  }
  if (v < 1000) {
    *p = char('0' + v / 100);
    std::memcpy(p + 1, &kPairs[2 * (v % 100)], 2);
    return p + 3;
  }
  if (v < 10000) {
    std::memcpy(p, &kPairs[2 * (v / 100)], 2);
    std::memcpy(p + 2, &kPairs[2 * (v % 100)], 2);
    return p + 4;
  }
  *p = char('0' + v / 10000);
  v %= 10000;
  std::memcpy(p + 1, &kPairs[2 * (v / 100)], 2);
  std::memcpy(p + 3, &kPairs[2 * (v % 100)], 2);
  return p + 5;
}

// Writes addresses as a search key begins with them: "zone:net/node", and ".point" for a point.
// Entries that follow one another mostly share their zone and net: the text of the last
// "zone:net/" is kept and copied.
class NodelistAddressText {
 public:
  // The most an address takes with what write puts past it.
  static constexpr qsizetype kRoom = 24;

  // Writes kRoom bytes at `out`, of which the address takes the length given; the rest are
  // the caller's to overwrite.
  qsizetype write(int zone, int net, int node, int point, char* out) {
    if (zone != _zone || net != _net) {
      char* p = putNodelistNumber(_netText, unsigned(zone));
      *p++ = ':';
      p = putNodelistNumber(p, unsigned(net));
      *p++ = '/';
      _netLength = p - _netText;
      _zone = zone;
      _net = net;
    }
    std::memcpy(out, _netText, sizeof _netText);
    char* p = putNodelistNumber(out + _netLength, unsigned(node));
    if (point != 0) {
      *p++ = '.';
      p = putNodelistNumber(p, unsigned(point));
    }
    return p - out;
  }
  // The same for a packed address (nodelistAddressKey).
  qsizetype write(quint64 key, char* out) {
    return write(int(quint16(key >> 48)), int(quint16(key >> 32)), int(quint16(key >> 16)),
                 int(quint16(key)), out);
  }

 private:
  int _zone = -1;
  int _net = -1;
  char _netText[12] = {};  // "65535:65535/" at most
  qsizetype _netLength = 0;
};

// The field between `from` and `to` trimmed of white space (Unicode white space, as
// QStringView::trimmed).
inline QStringView trimmedNodelistField(const QChar* from, const QChar* to) {
  if (from == to) return QStringView();
  const char16_t first = from->unicode();
  const char16_t last = to[-1].unicode();
  if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return QStringView(from, to);
  return QStringView(from, to).trimmed();
}

// The same for the UTF-8 bytes of a field: white space as QChar::isSpace has it, each character
// read whole.
QByteArrayView trimmedNodelistBytesSlow(const char* from, const char* to);
inline QByteArrayView trimmedNodelistBytes(const char* from, const char* to) {
  if (from == to) return QByteArrayView();
  const auto first = static_cast<unsigned char>(*from);
  const auto last = static_cast<unsigned char>(to[-1]);
  if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return QByteArrayView(from, to);
  return trimmedNodelistBytesSlow(from, to);
}

// The commas of a text, found sixteen bytes at a time where the processor allows: next() gives
// the position of each in turn, then -1.
class NodelistCommaCursor {
 public:
  explicit NodelistCommaCursor(QByteArrayView text) : _p(text.data()), _n(text.size()) {}
  qsizetype next() {
    for (;;) {
      if (_mask != 0) {
        const qsizetype at = _block + __builtin_ctz(_mask);
        _mask &= _mask - 1;
        return at;
      }
      if (_next >= _n) return -1;
      _block = _next;
#if defined(__SSE2__)
      if (_block + 16 <= _n) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_p + _block));
        _mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))));
        _next = _block + 16;
        continue;
      }
#endif
      const qsizetype end = std::min<qsizetype>(_block + 16, _n);
      for (qsizetype i = _block; i < end; ++i)
        if (_p[i] == ',') _mask |= 1u << (i - _block);
      _next = end;
    }
  }

 private:
  const char* _p;
  qsizetype _n;
  qsizetype _block = 0;
  qsizetype _next = 0;
  unsigned _mask = 0;
};

// The comma-separated fields of a nodelist line's text, each trimmed of white space (how an
// entry's fields are read when it is built).
using NodelistFields = QVarLengthArray<QStringView, 32>;
void splitNodelistFields(QStringView text, NodelistFields& out);

// Shared by the copies of one parse: copies are cheap and see the same entries. The lazily
// built values are not guarded: one thread at a time reads a list (the worker that parsed it
// hands it over whole).
class NodelistEntries {
 public:
  // One accepted line.
  // Region and hub numbers are never 0 (the parser takes 1 to 65535), so 0 stands for none.
  struct Record {
    quint64 key = 0;     // the packed address (NodelistIndex::keyOf)
    quint32 offset = 0;  // of the line in the bytes
    qint32 line = 0;
    quint16 hostNet = 0;
    quint16 region = 0;       // 0: none
    quint16 hub = 0;          // 0: none
    quint16 length : 12 = 0;  // of the line without its line end (at most 1024)
    quint16 kind : 4 = 0;     // NodelistEntryKind
    bool hasRegion() const { return region != 0; }
    bool hasHub() const { return hub != 0; }
  };
  static_assert(sizeof(Record) == 24);

  // What the parser fills.
  struct Data {
    // The file's bytes (a map of it, mostly), which the records' offsets point into: held as
    // long as the entries are.
    NodelistBytes bytes;
    CharsetCodecPtr codec;
    std::vector<Record> records;
    NodelistKeyMap byKey;  // packed address to record (keyOf)
    // The key of record i, for byKey.
    auto keyOf() const {
      return [this](qint32 i) { return records[size_t(i)].key; };
    }
    // Where entry i's search key lies (keyRef[i]). An entry whose line is ASCII and lies in
    // `bytes` as it is, with its system name, location and sysop one after another and nothing
    // trimmed between them, has its key read from the line: kKeyInLine is set, and the bits
    // below give where those three fields begin in the line and how many bytes they take
    // together (keyInLine). Every other entry's key is written out in `keys`, two bytes of its
    // length and then the key, and keyRef[i] is where that begins.
    QByteArray keys;
    std::vector<quint32> keyRef;
    // When the list was read from a kept index: its bytes, in which `keys` lie.
    NodelistBytes kept;
    mutable std::vector<std::unique_ptr<const NodelistEntry>> built;
  };

  NodelistEntries() = default;
  explicit NodelistEntries(std::shared_ptr<Data> data) : _d(std::move(data)) {}

  qsizetype size() const { return _d ? qsizetype(_d->records.size()) : 0; }
  qsizetype count() const { return size(); }
  bool isEmpty() const { return size() == 0; }

  // The entry, built on first use; the reference stays valid as long as any copy of the list.
  const NodelistEntry& operator[](qsizetype i) const;
  const NodelistEntry& at(qsizetype i) const { return (*this)[i]; }
  const NodelistEntry& first() const { return (*this)[0]; }
  const NodelistEntry& constFirst() const { return first(); }
  const NodelistEntry& last() const { return (*this)[size() - 1]; }
  const NodelistEntry& constLast() const { return last(); }

  const Record& record(qsizetype i) const { return _d->records[size_t(i)]; }
  // The entry under a packed address; -1 when none.
  qsizetype find(quint64 key) const { return _d ? _d->byKey.value(key, _d->keyOf()) : -1; }
  // The position of an entry handed out by this list; -1 for any other.
  qsizetype indexOf(const NodelistEntry* entry) const;
  // Entry i's search key: address, system name, location and sysop, "_" as blanks, lower case,
  // in UTF-8.
  QByteArray searchKey(qsizetype i) const;
  // Entry i's search key as a search reads it: the key written out whole, or (when it is read
  // from the line) nothing there and the line's system name, location and sysop with the commas
  // between them, which kNodelistKeyChars turns into the rest of the key after the address and a
  // blank.
  struct SearchKeyParts {
    QByteArrayView whole;
    QByteArrayView fields;
  };
  SearchKeyParts searchKeyParts(qsizetype i) const {
    const quint32 ref = _d->keyRef[size_t(i)];
    if (ref & kKeyInLine) {
      const Record& r = _d->records[size_t(i)];
      return {QByteArrayView(), QByteArrayView(_d->bytes.constData() + r.offset + (ref & 0x7FF),
                                               (ref >> 11) & 0x7FF)};
    }
    quint16 length = 0;
    std::memcpy(&length, _d->keys.constData() + ref, 2);
    return {QByteArrayView(_d->keys.constData() + ref + 2, length), QByteArrayView()};
  }
  // A key read from the line: the fields begin `from` bytes into it and take `length` (both at
  // most the longest line).
  static constexpr quint32 kKeyInLine = 0x80000000u;
  static quint32 keyInLine(qsizetype from, qsizetype length) {
    return kKeyInLine | quint32(from) | (quint32(length) << 11);
  }
  // The keys written out and where each entry's lies, for keeping them.
  QByteArrayView writtenSearchKeys() const { return _d->keys; }
  quint32 searchKeyRef(qsizetype i) const { return _d->keyRef[size_t(i)]; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodelistEntry;
    using difference_type = qsizetype;
    using pointer = const NodelistEntry*;
    using reference = const NodelistEntry&;
    const_iterator(const NodelistEntries* list, qsizetype i) : _list(list), _i(i) {}
    reference operator*() const { return (*_list)[_i]; }
    pointer operator->() const { return &(*_list)[_i]; }
    const_iterator& operator++() {
      ++_i;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return _i == other._i; }

   private:
    const NodelistEntries* _list;
    qsizetype _i;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

 private:
  NodelistEntry build(const Record& r) const;
  std::shared_ptr<Data> _d;
};

}  // namespace lw
