// What the files of the message store (db/repositories/messages/) share, private to them: the
// SQL of a list's rows and a group's counts, the reads of a large list in parts on connections
// beside the worker's (message_thread_keys.cpp), where ids stand in a list and how a list closes
// up (the key rows), and the rows a list leaves out by their sender
// (message_blocked_senders.cpp).
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/ports/message_list_contract.h"
#include "core/search/message_paging.h"
#include "core/search/threading.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "db/sql_value.h"

namespace lw::message_repository_detail {

// ---- Lists and counts (message_list_reads.cpp)

// How many messages the group holds, as its count row says (0 without one).
qint64 groupTotal(SqlConnection& c, qint64 groupId);

// A group's rows and its unread rows, as the triggers on messages keep them (a group never
// written has no row yet).
std::pair<qint64, qint64> groupCounts(SqlConnection& c, qint64 groupId);

// `count` plain placeholders, "?,?,…", for a statement's list of values.
QString placeholders(qsizetype count);

// The index that holds a group's rows in the order.
const char* orderIndex(MessageOrder order);

// How SQL reads the rows of a list: the table (naming the index to read where one is meant), the
// condition after WHERE with its parameters (plain placeholders), the order and its direction.
struct ListQuery {
  QString from;
  QString where;
  SqlParams params;
  MessageOrder order = MessageOrder::byDate;
  bool descending = false;
};

// The rows of a list after the cursor's position, in list order: the key first, the id for ties.
// The cursor's key and id and then the limit are bound after the condition's parameters.
QString listSql(const ListQuery& q, bool afterCursor, const QString& columns);

// A negative limit reads the whole list.
SqlParams listParams(const ListQuery& q, const std::optional<PageCursor>& after, qint64 limit);

// ---- The reads in parts and the thread keys (message_thread_keys.cpp)

// A group of at least this many rows has its thread keys read in parts at once.
constexpr qsizetype threadKeysInPartsFrom = 20000;

// Thread identities (their hashes) as numbers 0, 1, 2… in the order they are first met, so two
// identities get the same number exactly when their hashes are equal. Open addressing over the
// hashes' own low bits (they are digests), the table at most half full.
class ThreadHashNumbering {
 public:
  explicit ThreadHashNumbering(qsizetype expected);

  // number() of each hash in turn; the table rows of a run of hashes fetched ahead of use.
  void numberAll(const qint64* hashes, qsizetype count, qint32* numbers);
  qint32 number(qint64 hash);

 private:
  size_t slotOf(qint64 hash) const;
  void resize(size_t capacity);
  void grow();

  std::vector<qint64> _hashes;
  std::vector<qint32> _numbers;
  size_t _mask = 0;
  qint32 _count = 0;
};

// How many parts a large list or group is read in at once (less than two: read in one).
int partCount();

// The least and the greatest id of the group's rows; none for a group without rows. Each end on
// its own: SQLite finds a lone min() or max() at the end of the index, but steps through every row
// for the two together.
std::optional<std::pair<qint64, qint64>> groupIdSpan(SqlConnection& c, qint64 groupId);

// Runs `job(on, k)` for every k below `count` at once: the first on `c`, each other one on a
// connection of its own to the same file (preparePartConnection), on a thread of its own. Every
// write of this program goes through the worker `c` belongs to, which is running this, so every
// job reads the same rows. Gives which jobs ended (one flag each) once all have; the first job's
// failure is thrown then. None where that cannot be done (a file in memory, a transaction open
// on `c`).
std::optional<std::vector<char>> runInParts(SqlConnection& c, int count,
                                            const std::function<void(SqlConnection&, int)>& job);

// Hands the memory the process has freed back to the system. The working memory of a large
// group's thread keys is freed partly in the arenas of the threads that read and numbered them,
// where it would otherwise stay with the process (a hundred megabytes for a million messages).
void releaseFreedMemory();

// A group's thread keys in id order, numbered, and where they were read in parts, each part's
// keys sorted by date (a run of flattenThreadKeys, one per part in the parts' order), so that
// the thread order merges them instead of sorting the whole list.
struct ThreadKeysRead {
  QList<MessageThreadKey> keys;
  std::vector<ThreadKeyRun> runs;
};

// The group's thread keys in id order, numbered (each row's thread identity, then its parent's,
// in the order of the rows), read in parts at once for a group of threadKeysInPartsFrom rows or
// more; with `extra` the read rows of those ids too (an unread-only list's rows beyond its
// unread ones). `expected` is the number of rows the group is expected to give.
ThreadKeysRead threadKeysOf(SqlConnection& c, qint64 groupId, bool unreadOnly,
                            const QList<qint64>& extra, qsizetype expected);

// References that the index of thread identities could not read: they fail as the summary of the
// row `id` fails.
[[noreturn]] void failOnReferences(SqlConnection& c, qint64 id);

// ---- Key rows (message_row_keys.cpp, message_list_keys.cpp)

// Where each id of a list stands in it: an array over the span of the ids where they are dense
// (as a group's ids are), else the ids sorted with their places.
class IdPlaces {
 public:
  IdPlaces() = default;
  // `idAt(i)` gives the id at place i of `count`.
  template <typename IdAt>
  IdPlaces(qsizetype count, IdAt idAt) {
    if (count == 0) return;
    qint64 lo = std::numeric_limits<qint64>::max(), hi = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < count; ++i) {
      lo = std::min(lo, idAt(i));
      hi = std::max(hi, idAt(i));
    }
    if (hi - lo < 4 * qint64(count) + 4096) {
      _base = lo;
      _dense.assign(size_t(hi - lo + 1), -1);
      for (qsizetype i = 0; i < count; ++i) _dense[size_t(idAt(i) - lo)] = qint32(i);
      return;
    }
    _sorted.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) _sorted.emplace_back(idAt(i), qint32(i));
    std::sort(_sorted.begin(), _sorted.end());
  }
  // The place of the id, or -1.
  qsizetype find(qint64 id) const {
    if (!_dense.empty()) {
      const qint64 at = id - _base;
      return at < 0 || at >= qint64(_dense.size()) ? -1 : _dense[size_t(at)];
    }
    const auto it = std::lower_bound(_sorted.begin(), _sorted.end(), std::pair(id, qint32(-1)));
    return it != _sorted.end() && it->first == id ? it->second : -1;
  }

 private:
  qint64 _base = 0;
  std::vector<qint32> _dense;
  std::vector<std::pair<qint64, qint32>> _sorted;
};

// Leaves out the places `dropped` of each of the lists (all of one length), the rest closing up
// in their order.
template <typename... Lists>
void closeUp(QList<qsizetype> dropped, Lists&... lists) {
  std::sort(dropped.begin(), dropped.end());
  const qsizetype size = std::get<0>(std::forward_as_tuple(lists...)).size();
  qsizetype to = 0, next = 0;
  for (qsizetype i = 0; i < size; ++i) {
    if (next < dropped.size() && dropped[next] == i) {
      ++next;
      continue;
    }
    ((lists[to] = lists[i]), ...);
    ++to;
  }
  (lists.resize(to), ...);
}

// The ids in id order (a value's list of the rows turned read).
QList<qint64> sortedIds(const QSet<qint64>& ids);

// A row's flags (the bits of MessageListIds::flags); inline, as the key rows ask it of every row.
inline quint8 rowFlags(bool read, qint64 score) {
  return quint8((read ? MessageListIds::read : 0) |
                (score < 0 ? MessageListIds::negativeScore : 0));
}

// ---- Senders (message_blocked_senders.cpp)

// The distinct sender names of the rows of `where` (bound with `params`).
QStringList storedSenderNamesWhere(SqlConnection& c, const QString& where, const SqlParams& params);

// The messages of `where` (bound with `params`) whose sender the filter blocks, in id order: the
// rows whose folded sender name is one of its names or starts with one of its prefixes, read
// along the from order's index (for an empty prefix all the rows of `everyRow`, the table or an
// index to read them by), each judged. `where` names the groups the index is walked in. With
// everyStoredName, `storedNames` gives the distinct names of `where`'s rows; those the filter
// accepts alone join its names.
QList<qint64> blockedIdsWhere(SqlConnection& c, const QString& where, const SqlParams& params,
                              const QString& everyRow, const SenderFilter& filter,
                              const std::function<QStringList()>& storedNames);

// The group's messages whose sender the filter blocks, in id order (every row read in id order,
// as the table holds them, for an empty prefix).
QList<qint64> blockedIdsOf(SqlConnection& c, qint64 groupId, const SenderFilter& filter);

}  // namespace lw::message_repository_detail
