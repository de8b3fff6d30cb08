// Threads of messages: the thread identity of a message and of its parent, and the flattening of
// a list into thread rows (pre-order, with depths), replies below the message they answer.
#pragma once

#include <QByteArrayView>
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

// Numbers thread identities, given as UTF-8 texts, from 0 in the order they first come: equal
// texts get one number, different texts different numbers. Each text is hashed once (64 bits);
// where two hashes agree the texts are compared, so a collision costs a comparison and never
// joins two identities.
class ThreadIdNumbering {
 public:
  using Hash = quint64 (*)(QByteArrayView text);
  // Room for about `expected` identities before the table grows; `hash` replaces the hash
  // function (tests force collisions with it).
  explicit ThreadIdNumbering(qsizetype expected = 0, Hash hash = nullptr);
  qint32 number(QByteArrayView text);
  // number() of each text in turn, into `numbers`; faster for many texts, as it fetches the
  // table entries of a run of texts ahead of looking them up.
  void numberAll(const QByteArrayView* texts, qsizetype count, qint32* numbers);
  // How many distinct texts have been numbered.
  qint32 size() const { return _count; }

 private:
  qint32 numberHashed(QByteArrayView text, quint64 hash);
  void place(quint64 hash, quint64 offset);
  void grow();

  Hash _hash;
  // Open addressing: the upper 24 bits of a text's hash and the offset of its record in _records
  // (0: empty).
  std::vector<quint64> _slots;
  quint64 _mask = 0;
  // One record per number, in number order: the number and the length (4 bytes each) and the
  // text. Starts with one unused byte, so that no record is at offset 0.
  std::vector<char> _records;
  qint32 _count = 0;
};

// What a thread view needs of a message: its id, byDate sort key, read state and thread
// identities (messageThreadId and messageThreadParentId) as numbers within the one list of keys
// it belongs to (as ThreadIdNumbering gives them; -1 for none): two keys of a list carry the same
// number exactly when their identities are equal. Numbered in the order of the list, the same
// rows give the same numbers, so two lists with equal numbers give the same threads.
struct MessageThreadKey {
  qint64 id = 0;
  qint64 dateKey = 0;
  qint32 threadId = -1;
  qint32 parentId = -1;
  bool isRead = false;
};

// The thread rows of flattenMessageThreads over the messages the keys stand for, listed in the
// byDate order as a thread list comes (whatever the keys' own order, id order as the store reads
// them), as ids: the same rows in the same order, from the keys alone (the view reads the rows
// it shows by id). So where a MSGID repeats, the oldest message with it takes the replies.
QList<ThreadRow<qint64>> flattenThreadKeys(const QList<MessageThreadKey>& keys, bool byActivity,
                                           bool newestFirst);

// A stretch of a list of thread keys in id order, sorted by (date key, id): each key as its date
// key above `low` and its index in the whole list, (date key - low) << 32 | index, in that order.
// The threads that read a large list in stretches sort each their own, so that the whole list's
// order by date is a merge of the runs.
struct ThreadKeyRun {
  qint64 low = 0;
  std::vector<quint64> items;
};

// The run of the `count` keys from index `from` of the list that starts at `keys`; nothing where
// their ids do not ascend strictly or their date keys lie 2^32 or more apart.
std::optional<ThreadKeyRun> threadKeyRunOf(const MessageThreadKey* keys, qint32 from, qint32 count);

// flattenThreadKeys of a list given with its runs (threadKeyRunOf of its stretches one after
// another, every key in one of them): the same rows, the order by date merged from the runs.
QList<ThreadRow<qint64>> flattenThreadKeys(const QList<MessageThreadKey>& keys, bool byActivity,
                                           bool newestFirst, const std::vector<ThreadKeyRun>& runs);

// Replies oldest first below their parent; threads by their root's date, or with `byActivity` by
// their newest message's date; `newestFirst` reverses the order of the threads only.
QList<ThreadRow<MessageSummary>> flattenMessageThreads(const QList<MessageSummary>& messages,
                                                       bool byActivity, bool newestFirst);

}  // namespace lw
