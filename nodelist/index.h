// The index of one parsed nodelist: every entry under its packed address, the entries under
// each parent (the browser's tree), the top of that tree, and lower-cased search keys for a
// linear, lazy word search. Built once, read-only afterwards, so one index may be shared by
// every reader on the thread that owns it.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/model/ftn_address.h"
#include "nodelist/parser.h"

namespace lw {

class NodelistSearch;

class NodelistIndex {
 public:
  explicit NodelistIndex(Nodelist nodelist);
  NodelistIndex(const NodelistIndex&) = delete;
  NodelistIndex& operator=(const NodelistIndex&) = delete;

  // zone × 2^48 + net × 2^32 + node × 2^16 + point, each part taken as 16 bits.
  static quint64 keyOf(int zone, int net, int node, int point) {
    return (quint64(quint16(zone)) << 48) | (quint64(quint16(net)) << 32) |
           (quint64(quint16(node)) << 16) | quint64(quint16(point));
  }
  // The key of an address with a zone whose parts all lie in 0 to 65535 (an absent point is 0).
  static std::optional<quint64> keyOf(const FtnAddress& address);

  const Nodelist& nodelist() const { return _nodelist; }
  const QList<NodelistEntry>& entries() const { return _nodelist.entries; }

  // The entry listed under the address; nothing for an address without a zone or out of range.
  // The pointers stay valid as long as the index.
  const NodelistEntry* exact(const FtnAddress& address) const;
  // exact, else for a point its boss node.
  const NodelistEntry* resolve(const FtnAddress& address) const;
  // The entries under `entry`, in file order.
  const QList<const NodelistEntry*>& children(const NodelistEntry& entry) const;
  // The Zone entries, in file order.
  const QList<const NodelistEntry*>& zones() const { return _zones; }
  // The zones, then in file order every other entry whose parent is not listed.
  const QList<const NodelistEntry*>& roots() const { return _roots; }

  // The entries matching every word of `query`, lazily in file order.
  NodelistSearch search(const QString& query) const;
  // The entry's search key: address, system name, location and sysop, "_" as blanks, lower case.
  QStringView searchKey(qsizetype entryIndex) const {
    return QStringView(_keyText).sliced(_keyStart[entryIndex],
                                        _keyStart[entryIndex + 1] - _keyStart[entryIndex] - 1);
  }

 private:
  friend class NodelistSearch;
  static std::optional<quint64> parentKey(const NodelistEntry& entry);

  const Nodelist _nodelist;
  QHash<quint64, const NodelistEntry*> _byAddr;
  QHash<quint64, QList<const NodelistEntry*>> _children;
  // The search keys one after another, each followed by a NUL; _keyStart[i] is where entry i's
  // key begins, with one more element for the end.
  QString _keyText;
  std::vector<qsizetype> _keyStart;
  QList<const NodelistEntry*> _zones;
  QList<const NodelistEntry*> _roots;
};

// A lazy walk over an index's entries that yields those matching every word of a query. The
// index must outlive the walk.
class NodelistSearch {
 public:
  NodelistSearch(const NodelistIndex& index, const QString& query);

  // The next matching entry; null at the end.
  const NodelistEntry* next();
  // Up to `limit` further matches (stops scanning at the limit).
  QList<const NodelistEntry*> take(qsizetype limit);

 private:
  struct Word {
    QString text;
    bool addressShaped = false;
  };
  bool matches(qsizetype entryIndex) const;

  const NodelistIndex* _index;
  std::vector<Word> _words;
  qsizetype _next = 0;
};

}  // namespace lw
