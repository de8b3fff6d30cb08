// The folder tree of dotted names (RU.GAMES.CHESS) behind the group list's tree mode and the
// subscriptions picker. Pure and generic over the item type; rebuilt from the items on every call.
//
//   buildEchoTree(items, nameOf, segmentsOf)  folders by shared lower-cased segments
//   flattenEchoTree(tree, expanded)           the visible rows for a set of open folder paths
//   sumByBranch(tree, valueOf)                per folder path, the sum over the leaves below it
//   countCheckedByBranch(tree, isChecked)     per folder path, how many leaves are checked
//
// Rules of a level: entries are grouped by their lower-cased segment there, groups in ascending
// code-unit order; a group of one is a leaf, however long its name; a group of two or more is a
// folder over the longest run of segments all its entries share, holding first the entries
// that end there (input order), then the next level. From level 32 on no folder is made: the
// rest is listed as leaves sorted by their lower-cased remaining names.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "core/text/text.h"

namespace lw {

template <typename T>
struct EchoTreeNode;

template <typename T>
struct EchoTreeFolder {
  QString path;   // lower-cased segments from the root, joined with dots; unique in a tree
  QString label;  // the folder's own segments as the first item spells them; "." when empty
  int count = 0;  // items anywhere below
  QList<std::shared_ptr<const EchoTreeNode<T>>> children;
};

template <typename T>
struct EchoTreeNode {
  std::variant<T, EchoTreeFolder<T>> node;  // a leaf's item, or a folder
  const T* item() const { return std::get_if<T>(&node); }
  const EchoTreeFolder<T>* folder() const { return std::get_if<EchoTreeFolder<T>>(&node); }
};

template <typename T>
struct EchoTree {
  QList<std::shared_ptr<const EchoTreeNode<T>>> roots;
};

// One flattened row: a folder (branch) or an item (leaf).
template <typename T>
struct EchoTreeRow {
  bool isBranch = false;
  int depth = 0;
  QString path;           // branch only
  QString label;          // branch only
  int count = 0;          // branch only
  std::optional<T> item;  // leaf only
};

namespace echo_tree_detail {

template <typename T>
struct Entry {
  T item;
  QStringList segments;
};

inline QString joinLower(const QStringList& segments, qsizetype from, qsizetype to) {
  return lowerCase(segments.mid(from, to - from).join(u'.'));
}

template <typename T>
QList<std::shared_ptr<const EchoTreeNode<T>>> children(const QList<const Entry<T>*>& entries,
                                                       qsizetype start,
                                                       const std::optional<QString>& prefix,
                                                       int level) {
  QList<std::shared_ptr<const EchoTreeNode<T>>> out;
  auto leaf = [](const Entry<T>& e) {
    return std::make_shared<const EchoTreeNode<T>>(EchoTreeNode<T>{e.item});
  };
  if (level >= 32) {
    QList<const Entry<T>*> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(), [start](const Entry<T>* a, const Entry<T>* b) {
      return joinLower(a->segments, start, a->segments.size()) <
             joinLower(b->segments, start, b->segments.size());
    });
    for (const Entry<T>* e : sorted) out.append(leaf(*e));
    return out;
  }
  std::map<QString, QList<const Entry<T>*>> groups;  // QString's operator< is code-unit order
  for (const Entry<T>* e : entries) {
    const QString key = start < e->segments.size() ? lowerCase(e->segments[start]) : QString();
    groups[key].append(e);
  }
  for (const auto& [key, group] : groups) {
    if (group.size() == 1) {
      out.append(leaf(*group.front()));
      continue;
    }
    qsizetype end = start + 1;
    for (;;) {
      bool shared = true;
      std::optional<QString> segment;
      for (const Entry<T>* e : group) {
        if (e->segments.size() <= end) {
          shared = false;
          break;
        }
        const QString s = lowerCase(e->segments[end]);
        if (segment && *segment != s) {
          shared = false;
          break;
        }
        segment = s;
      }
      if (!shared) break;
      ++end;
    }
    const QStringList& first = group.front()->segments;
    EchoTreeFolder<T> folder;
    const QString own = first.mid(start, end - start).join(u'.');
    folder.label = own.isEmpty() ? QStringLiteral(".") : own;
    const QString lowered = joinLower(first, start, end);
    folder.path = prefix ? *prefix + u'.' + lowered : lowered;
    folder.count = int(group.size());
    QList<const Entry<T>*> deeper;
    for (const Entry<T>* e : group) {
      if (e->segments.size() == end)
        folder.children.append(leaf(*e));
      else
        deeper.append(e);
    }
    if (!deeper.isEmpty()) folder.children.append(children<T>(deeper, end, folder.path, level + 1));
    out.append(std::make_shared<const EchoTreeNode<T>>(EchoTreeNode<T>{std::move(folder)}));
  }
  return out;
}

template <typename T>
void flatten(const QList<std::shared_ptr<const EchoTreeNode<T>>>& nodes, const QSet<QString>& open,
             int depth, QList<EchoTreeRow<T>>& rows) {
  for (const auto& node : nodes) {
    if (const T* item = node->item()) {
      EchoTreeRow<T> row;
      row.depth = depth;
      row.item = *item;
      rows.append(std::move(row));
      continue;
    }
    const EchoTreeFolder<T>& f = *node->folder();
    EchoTreeRow<T> row;
    row.isBranch = true;
    row.depth = depth;
    row.path = f.path;
    row.label = f.label;
    row.count = f.count;
    rows.append(std::move(row));
    if (open.contains(f.path)) flatten(f.children, open, depth + 1, rows);
  }
}

template <typename T>
qint64 sum(const QList<std::shared_ptr<const EchoTreeNode<T>>>& nodes,
           const std::function<qint64(const T&)>& valueOf, QHash<QString, qint64>& sums) {
  qint64 total = 0;
  for (const auto& node : nodes) {
    if (const T* item = node->item()) {
      total += valueOf(*item);
    } else {
      const qint64 below = sum(node->folder()->children, valueOf, sums);
      sums.insert(node->folder()->path, below);
      total += below;
    }
  }
  return total;
}

}  // namespace echo_tree_detail

// `segmentsOf` may be empty or give none for an item: the name split at every dot is used then
// (empty segments kept).
template <typename T>
EchoTree<T> buildEchoTree(
    const QList<T>& items, const std::function<QString(const T&)>& nameOf,
    const std::function<std::optional<QStringList>(const T&)>& segmentsOf = {}) {
  QList<echo_tree_detail::Entry<T>> entries;
  entries.reserve(items.size());
  for (const T& item : items) {
    std::optional<QStringList> segments;
    if (segmentsOf) segments = segmentsOf(item);
    if (!segments) segments = nameOf(item).split(u'.', Qt::KeepEmptyParts);
    entries.append({item, std::move(*segments)});
  }
  QList<const echo_tree_detail::Entry<T>*> pointers;
  for (const auto& e : entries) pointers.append(&e);
  return EchoTree<T>{echo_tree_detail::children<T>(pointers, 0, std::nullopt, 0)};
}

template <typename T>
QList<EchoTreeRow<T>> flattenEchoTree(const EchoTree<T>& tree, const QSet<QString>& expanded) {
  QList<EchoTreeRow<T>> rows;
  echo_tree_detail::flatten(tree.roots, expanded, 0, rows);
  return rows;
}

// Every folder has an entry, zero included; leaves have none.
template <typename T>
QHash<QString, qint64> sumByBranch(const EchoTree<T>& tree,
                                   const std::function<qint64(const T&)>& valueOf) {
  QHash<QString, qint64> sums;
  echo_tree_detail::sum(tree.roots, valueOf, sums);
  return sums;
}

template <typename T>
QHash<QString, qint64> countCheckedByBranch(const EchoTree<T>& tree,
                                            const std::function<bool(const T&)>& isChecked) {
  return sumByBranch<T>(tree,
                        [&isChecked](const T& item) -> qint64 { return isChecked(item) ? 1 : 0; });
}

}  // namespace lw
