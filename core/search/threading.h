// Threads of messages: the thread identity of a message and of its parent, and the flattening of
// a list into thread rows (pre-order, with depths), replies below the message they answer.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <concepts>
#include <functional>
#include <optional>
#include <vector>

#include "core/model/message_types.h"

namespace lw {

template <typename T>
struct ThreadRow {
  T item;
  // 0 for a thread's root.
  int depth = 0;
  // The message names a parent that is not in the list.
  bool orphan = false;

  bool operator==(const ThreadRow& other) const requires std::equality_comparable<T> {
    return item == other.item && depth == other.depth && orphan == other.orphan;
  }
};

template <typename T>
requires requires(const T& t) {
  qHash(t, size_t(0));
}
size_t qHash(const ThreadRow<T>& row, size_t seed = 0) {
  return qHash(row.item, ::qHash(row.depth, ::qHash(row.orphan, seed)));
}

// "ftn:<origin> <serial>" of the MSGID, else "nntp:" and the Message-ID, else nothing.
std::optional<QString> messageThreadId(const MessageEnvelope& envelope);
// "ftn:" and the REPLY key, else "nntp:" and the last reference, else nothing.
std::optional<QString> messageThreadParentId(const MessageEnvelope& envelope);

namespace threading_detail {

struct FlatRow {
  qsizetype index;
  int depth;
  bool orphan;
};

using IndexCompare = std::function<int(qsizetype, qsizetype)>;

// The flattening over item positions; an empty function stands for a comparison not given.
// Walks iteratively, so reply chains of any depth are fine.
std::vector<FlatRow> flattenPositions(const std::vector<std::optional<QString>>& ids,
                                      const std::vector<std::optional<QString>>& parentIds,
                                      const IndexCompare& compare, const IndexCompare& rootCompare,
                                      const IndexCompare& activityCompare);

}  // namespace threading_detail

// Every item in exactly one row: roots (items without a known parent, and the first item of each
// cycle in input order) sorted by `rootCompare` (or `compare`), with `activityCompare` by their
// subtree's latest item; replies sorted by `compare` below their parent. The first item with a
// thread id takes it; a reply to a parent not in the list is an orphan root.
template <typename T>
QList<ThreadRow<T>> flattenTree(const QList<T>& items,
                                std::function<int(const T&, const T&)> compare,
                                std::function<int(const T&, const T&)> rootCompare = {},
                                std::function<int(const T&, const T&)> activityCompare = {}) {
  std::vector<std::optional<QString>> ids;
  std::vector<std::optional<QString>> parents;
  ids.reserve(items.size());
  parents.reserve(items.size());
  for (const T& item : items) {
    ids.push_back(messageThreadId(item));
    parents.push_back(messageThreadParentId(item));
  }
  const auto byIndex = [&items](const std::function<int(const T&, const T&)>& f) {
    threading_detail::IndexCompare out;
    if (f) out = [&items, f](qsizetype a, qsizetype b) { return f(items[a], items[b]); };
    return out;
  };
  const auto rows = threading_detail::flattenPositions(
      ids, parents, byIndex(compare), byIndex(rootCompare), byIndex(activityCompare));
  QList<ThreadRow<T>> out;
  out.reserve(qsizetype(rows.size()));
  for (const auto& row : rows) out.append(ThreadRow<T>{items[row.index], row.depth, row.orphan});
  return out;
}

// What a thread view needs of a message: its id, thread identities (messageThreadId and
// messageThreadParentId), byDate sort key and read state.
struct MessageThreadKey {
  qint64 id = 0;
  std::optional<QString> threadId;
  std::optional<QString> parentId;
  qint64 dateKey = 0;
  bool isRead = false;
};

// The thread rows of flattenMessageThreads over the messages the keys stand for, as ids: the
// same rows in the same order, from the keys alone (the view reads the rows it shows by id).
QList<ThreadRow<qint64>> flattenThreadKeys(const QList<MessageThreadKey>& keys, bool byActivity,
                                           bool newestFirst);

// Replies oldest first below their parent; threads by their root's date, or with `byActivity` by
// their newest message's date; `newestFirst` reverses the order of the threads only.
QList<ThreadRow<MessageSummary>> flattenMessageThreads(const QList<MessageSummary>& messages,
                                                       bool byActivity, bool newestFirst);

}  // namespace lw
