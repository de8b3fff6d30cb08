// The entries of one parsed nodelist, kept small: the file's bytes, one record per entry (its
// address, kind, place in the hierarchy and where its line lies), the lower-cased search keys
// and the map from address to entry. An entry's full value (texts, flags, endpoints) is built
// from its line the first time it is asked for and kept from then on, so a list of a hundred
// thousand lines costs little more than its bytes until its entries are looked at.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QVarLengthArray>
#include <iterator>
#include <memory>
#include <vector>

#include "core/charset/charset_codecs.h"
#include "nodelist/model.h"

namespace lw {

// zone × 2^48 + net × 2^32 + node × 2^16 + point, each part taken as 16 bits.
inline quint64 nodelistAddressKey(int zone, int net, int node, int point) {
  return (quint64(quint16(zone)) << 48) | (quint64(quint16(net)) << 32) |
         (quint64(quint16(node)) << 16) | quint64(quint16(point));
}

// A map from packed address to entry position: open addressing over one flat array, which a
// parse of a hundred thousand lines fills and probes far faster than a node-based map.
class NodelistKeyMap {
 public:
  void reserve(qsizetype count);
  // The value under the key; -1 when none.
  qint32 value(quint64 key) const {
    if (_slots.empty()) return -1;
    for (size_t i = slotOf(key);; i = (i + 1) & _mask) {
      const Slot& s = _slots[i];
      if (s.value < 0) return -1;
      if (s.key == key) return s.value;
    }
  }
  // Puts the value under the key unless one is there; gives the value that was there, or -1.
  qint32 insert(quint64 key, qint32 value);
  qsizetype size() const { return _size; }

 private:
  struct Slot {
    quint64 key = 0;
    qint32 value = -1;  // -1: empty
  };
  size_t slotOf(quint64 key) const {
    return size_t((key * 0x9E3779B97F4A7C15ULL) >> _shift) & _mask;
  }
  std::vector<Slot> _slots;
  size_t _mask = 0;
  int _shift = 64;
  qsizetype _size = 0;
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

// The comma-separated fields of a nodelist line, each trimmed of white space. `asciiBytes`, when
// given, are the line's bytes of which `text` is the widening (the commas are found in them).
using NodelistFields = QVarLengthArray<QStringView, 32>;
void splitNodelistFields(QStringView text, NodelistFields& out, const char* asciiBytes = nullptr);

// Shared by the copies of one parse: copies are cheap and see the same entries. The lazily
// built values are not guarded: one thread at a time reads a list (the worker that parsed it
// hands it over whole).
class NodelistEntries {
 public:
  // One accepted line.
  struct Record {
    quint64 key = 0;     // the packed address (NodelistIndex::keyOf)
    quint32 offset = 0;  // of the line in the bytes
    quint16 length = 0;  // of the line without its line end
    quint8 kind = 0;     // NodelistEntryKind
    quint8 present = 0;  // kHasRegion, kHasHub
    quint16 hostNet = 0;
    quint16 region = 0;
    quint16 hub = 0;
    qint32 line = 0;
  };
  static constexpr quint8 kHasRegion = 1;
  static constexpr quint8 kHasHub = 2;

  // What the parser fills.
  struct Data {
    QByteArray bytes;
    CharsetCodecPtr codec;
    std::vector<Record> records;
    NodelistKeyMap byKey;  // packed address to record
    // The search keys (UTF-8) one after another; keyStart[i] is where entry i's begins, with one
    // more element for the end.
    QByteArray keys;
    std::vector<quint32> keyStart;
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
  qsizetype find(quint64 key) const { return _d ? _d->byKey.value(key) : -1; }
  // The position of an entry handed out by this list; -1 for any other.
  qsizetype indexOf(const NodelistEntry* entry) const;
  // Entry i's search key: address, system name, location and sysop, "_" as blanks, lower case,
  // in UTF-8.
  QByteArrayView searchKey(qsizetype i) const {
    const quint32 from = _d->keyStart[size_t(i)];
    return QByteArrayView(_d->keys).sliced(from, _d->keyStart[size_t(i) + 1] - from);
  }

  // The search keys one after another and where entry i's begins, for keeping them.
  QByteArrayView searchKeys() const { return _d->keys; }
  quint32 searchKeyStart(qsizetype i) const { return _d->keyStart[size_t(i)]; }
  quint32 searchKeyEnd() const { return _d->keyStart.back(); }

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
