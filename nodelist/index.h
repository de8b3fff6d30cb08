// The index of one parsed nodelist: every entry under its packed address, the entries under
// each parent (the browser's tree), the top of that tree, and lower-cased search keys for a
// linear, lazy word search. Built once, read-only afterwards, so one index may be shared by
// every reader on the thread that owns it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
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
    return nodelistAddressKey(zone, net, node, point);
  }
  // The key of an address with a zone whose parts all lie in 0 to 65535 (an absent point is 0).
  static std::optional<quint64> keyOf(const FtnAddress& address);

  const Nodelist& nodelist() const { return _nodelist; }
  const NodelistEntries& entries() const { return _nodelist.entries; }

  // The entry listed under the address; nothing for an address without a zone or out of range.
  // The pointers stay valid as long as the index.
  const NodelistEntry* exact(const FtnAddress& address) const;
  // exact, else for a point its boss node.
  const NodelistEntry* resolve(const FtnAddress& address) const;
  // The entries under `entry`, in file order.
  const QList<const NodelistEntry*>& children(const NodelistEntry& entry) const;
  // Whether any entry lies under `entry` (without building the children).
  bool hasChildren(const NodelistEntry& entry) const;
  // The Zone entries, in file order.
  const QList<const NodelistEntry*>& zones() const;
  // The zones, then in file order every other entry whose parent is not listed.
  const QList<const NodelistEntry*>& roots() const;

  // Builds what the browser shows first (the roots, each unfolded, and their children), so that
  // the thread that loads the index does it and not the one that shows it.
  void prepareTree() const;

  // The entries matching every word of `query`, lazily in file order.
  NodelistSearch search(const QString& query) const;
  // The entry's search key: address, system name, location and sysop, "_" as blanks, lower
  // case, in UTF-8.
  QByteArray searchKey(qsizetype entryIndex) const {
    return _nodelist.entries.searchKey(entryIndex);
  }

 private:
  friend class NodelistSearch;
  static std::optional<quint64> parentKey(const NodelistEntries::Record& record);
  qsizetype indexOf(const NodelistEntry& entry) const;
  const QList<const NodelistEntry*>& listOf(
      const std::vector<qint32>& positions,
      std::optional<QList<const NodelistEntry*>>& cache) const;

  const Nodelist _nodelist;
  // The children of entry i are _childList[_childStart[i]] up to _childStart[i + 1], in file
  // order.
  std::vector<qint32> _childStart;
  std::vector<qint32> _childList;
  std::vector<qint32> _zones;
  std::vector<qint32> _roots;
  // The entries handed out, built when first asked for (on the thread that reads the index).
  mutable QHash<qint32, QList<const NodelistEntry*>> _childrenBuilt;
  mutable std::optional<QList<const NodelistEntry*>> _zonesBuilt;
  mutable std::optional<QList<const NodelistEntry*>> _rootsBuilt;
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
    QByteArray text;  // lower case, UTF-8
    bool addressShaped = false;
    bool addressBytes = false;  // only digits, ":", "/" and ".": it may stand in an address
  };
  bool matches(qsizetype entryIndex) const;

  const NodelistIndex* _index;
  std::vector<Word> _words;
  qsizetype _next = 0;
  // Writes the addresses of the entries whose keys are read from their lines.
  mutable NodelistAddressText _address;
};

}  // namespace lw
