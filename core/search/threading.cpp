#include "core/search/threading.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <bit>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/search/message_paging.h"

namespace lw {

std::optional<QString> messageThreadId(const MessageEnvelope& envelope) {
  if (envelope.msgId()) {
    return QStringLiteral("ftn:") + envelope.msgId()->origin() + u' ' + envelope.msgId()->serial();
  }
  if (envelope.nntpMessageId()) return QStringLiteral("nntp:") + *envelope.nntpMessageId();
  return std::nullopt;
}

std::optional<QString> messageThreadParentId(const MessageEnvelope& envelope) {
  if (envelope.replyTo()) return QStringLiteral("ftn:") + envelope.replyTo()->key();
  if (!envelope.references().isEmpty())
    return QStringLiteral("nntp:") + envelope.references().last();
  return std::nullopt;
}

namespace {
namespace threading_cpp_detail {

// Any fixed seed but 0: with 0, Qt hashes texts longer than a word the slow way.
quint64 defaultHash(QByteArrayView text) {
  return quint64(qHash(text, size_t(0x9e3779b97f4a7c15ULL)));
}

// A hint to fetch the cache line at `address` (no effect on results).
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// The upper 24 bits of a slot: the tag; the lower 40: an offset.
constexpr quint64 tagMask = 0xFFFFFF0000000000ULL;

// Thread identity texts as numbers (ThreadIdNumbering's contract, for QStrings).
struct NumberedIds {
  std::vector<qint32> ids;
  std::vector<qint32> parents;
  qint32 count = 0;
};

NumberedIds numberTexts(const std::vector<std::optional<QString>>& ids,
                        const std::vector<std::optional<QString>>& parentIds) {
  NumberedIds out;
  QHash<QString, qint32> numbers;
  numbers.reserve(qsizetype(ids.size()));
  const auto number = [&](const std::optional<QString>& text) {
    if (!text) return qint32(-1);
    const auto found = numbers.constFind(*text);
    if (found != numbers.cend()) return *found;
    const qint32 added = qint32(numbers.size());
    numbers.insert(*text, added);
    return added;
  };
  out.ids.reserve(ids.size());
  out.parents.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    out.ids.push_back(number(ids[i]));
    out.parents.push_back(number(parentIds[i]));
  }
  out.count = qint32(numbers.size());
  return out;
}

// Marks every item reachable from `from` through the child lists (iteratively).
void markReachable(qsizetype from, const std::vector<std::vector<qsizetype>>& children,
                   std::vector<bool>& reached) {
  std::vector<qsizetype> stack{from};
  reached[from] = true;
  while (!stack.empty()) {
    const qsizetype i = stack.back();
    stack.pop_back();
    for (qsizetype c : children[i]) {
      if (!reached[c]) {
        reached[c] = true;
        stack.push_back(c);
      }
    }
  }
}

// The latest item of the subtree of `root`: depth-first from the root, each item that
// `activity` ranks after the current latest replaces it.
qsizetype latestOf(qsizetype root, const std::vector<std::vector<qsizetype>>& children,
                   const threading_detail::IndexCompare& activity) {
  qsizetype latest = root;
  std::vector<qsizetype> stack{root};
  while (!stack.empty()) {
    const qsizetype i = stack.back();
    stack.pop_back();
    if (activity(i, latest) > 0) latest = i;
    const auto& kids = children[i];
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return latest;
}

// The general flattening over numbered identities (numbers below `count`, -1 for none).
std::vector<threading_detail::FlatRow> flattenNumbered(
    const std::vector<qint32>& ids, const std::vector<qint32>& parentIds, qint32 count,
    const threading_detail::IndexCompare& compare,
    const threading_detail::IndexCompare& rootCompare,
    const threading_detail::IndexCompare& activityCompare) {
  const qsizetype n = qsizetype(ids.size());
  std::vector<qsizetype> index(size_t(count), -1);
  for (qsizetype i = 0; i < n; ++i) {
    if (ids[i] >= 0 && index[ids[i]] < 0) index[ids[i]] = i;
  }

  std::vector<std::vector<qsizetype>> children(n);
  std::vector<qsizetype> parentOf(n, -1);
  std::vector<bool> orphan(n, false);
  std::vector<qsizetype> roots;
  for (qsizetype i = 0; i < n; ++i) {
    const qint32 parentId = parentIds[i];
    const qsizetype found = parentId >= 0 ? index[parentId] : -1;
    if (found < 0 || found == i) {
      roots.push_back(i);
      orphan[i] = parentId >= 0 && found < 0;
    } else {
      parentOf[i] = found;
      children[found].push_back(i);
    }
  }

  std::vector<bool> reached(n, false);
  for (qsizetype r : roots) markReachable(r, children, reached);
  // What is still unreached hangs in a cycle of parent links or below one: the first such item
  // in input order becomes the root of its cycle.
  for (qsizetype i = 0; i < n; ++i) {
    if (reached[i]) continue;
    auto& siblings = children[parentOf[i]];
    siblings.erase(std::find(siblings.begin(), siblings.end(), i));
    parentOf[i] = -1;
    roots.push_back(i);
    markReachable(i, children, reached);
  }

  const threading_detail::IndexCompare& rootOrder = rootCompare ? rootCompare : compare;
  if (activityCompare) {
    std::vector<qsizetype> latest(n, -1);
    for (qsizetype r : roots) latest[r] = latestOf(r, children, activityCompare);
    std::stable_sort(roots.begin(), roots.end(), [&](qsizetype a, qsizetype b) {
      int c = rootOrder(latest[a], latest[b]);
      if (c == 0) c = rootOrder(a, b);
      return c < 0;
    });
  } else {
    std::stable_sort(roots.begin(), roots.end(),
                     [&](qsizetype a, qsizetype b) { return rootOrder(a, b) < 0; });
  }
  for (auto& kids : children) {
    if (kids.size() > 1) {
      std::stable_sort(kids.begin(), kids.end(),
                       [&](qsizetype a, qsizetype b) { return compare(a, b) < 0; });
    }
  }

  std::vector<threading_detail::FlatRow> rows;
  rows.reserve(n);
  std::vector<std::pair<qsizetype, int>> stack;
  for (qsizetype r : roots) {
    stack.emplace_back(r, 0);
    while (!stack.empty()) {
      const auto [i, depth] = stack.back();
      stack.pop_back();
      rows.push_back(threading_detail::FlatRow{i, depth, orphan[i]});
      const auto& kids = children[i];
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
  }
  return rows;
}

// The flattening for one strict total order, given as each item's rank in it (every rank
// distinct, 0 to n-1): replies ascending, roots ascending or (`rootsDescending`) descending, by
// their own rank or (`byActivity`) by the highest rank in their subtree. With no two items equal,
// every sort of the general form has one outcome, so the rows are the same; this form only avoids
// the comparison functions, per-item allocations and sorts: child runs are laid out in rank
// order, and the roots are placed by their (distinct) ranks.
// Each item's parent (the first item with its parent identity; -1 for none) and whether it is an
// orphan (its parent identity is no item's). "First" is in input order, or with `byDateFirst` in
// the order by (date key, id), input order between equal ones: the items taken as the list the
// byDate comparator sorts, whatever order they come in.
struct ThreadLinks {
  std::vector<qint32> parentOf;
  std::vector<char> orphan;
  std::vector<qint32> firstChild;
};

ThreadLinks linksOf(const MessageThreadKey* keys, qint32 n, bool byDateFirst) {
  qint32 count = 0;
  for (qint32 i = 0; i < n; ++i)
    count = std::max({count, keys[i].threadId + 1, keys[i].parentId + 1});
  std::vector<qint32> firstWith(size_t(count), -1);
  for (qint32 i = 0; i < n; ++i) {
    const qint32 t = keys[i].threadId;
    if (t < 0) continue;
    const qint32 f = firstWith[t];
    if (f < 0 || (byDateFirst && (keys[i].dateKey < keys[f].dateKey ||
                                  (keys[i].dateKey == keys[f].dateKey && keys[i].id < keys[f].id))))
      firstWith[t] = i;
  }
  std::vector<qint32> parentOf(n, -1);
  std::vector<char> orphan(n, 0);
  for (qint32 i = 0; i < n; ++i) {
    const qint32 p = keys[i].parentId;
    if (p < 0) continue;
    const qint32 found = firstWith[p];
    if (found < 0) {
      orphan[i] = 1;
    } else if (found != i) {
      parentOf[i] = found;
    }
  }
  // Where each item's run of children starts in one array of runs (the last: its size).
  std::vector<qint32> firstChild(size_t(n) + 1, 0);
  for (qint32 i = 0; i < n; ++i)
    if (parentOf[i] >= 0) ++firstChild[parentOf[i] + 1];
  for (qint32 i = 0; i < n; ++i) firstChild[i + 1] += firstChild[i];
  return {std::move(parentOf), std::move(orphan), std::move(firstChild)};
}

// The rows are handed to `add` (item index, depth, orphan) in order, every item once. `byRank`,
// the item of each rank, is made from `rank` when not given.
template <typename Add>
void flattenLinked(ThreadLinks links, qint32 n, const std::vector<qint32>& rank,
                   bool rootsDescending, bool byActivity, bool byDateFirst, Add&& add,
                   std::vector<qint32> byRank = {}) {
  std::vector<qint32>& parentOf = links.parentOf;
  const std::vector<char>& orphan = links.orphan;
  const std::vector<qint32>& firstChild = links.firstChild;
  // Children as one array of runs, each run in rank order. An item cut from its parent below
  // keeps its place in the parent's run but is skipped there (its parentOf no longer names it).
  std::vector<qint32> children(static_cast<size_t>(firstChild[n]));
  if (byRank.size() != size_t(n)) {
    byRank.resize(size_t(n));
    for (qint32 i = 0; i < n; ++i) byRank[rank[i]] = i;
  }
  {
    std::vector<qint32> next(firstChild.begin(), firstChild.end() - 1);
    for (qint32 k = 0; k < n; ++k) {
      const qint32 i = byRank[k];
      if (parentOf[i] >= 0) children[next[parentOf[i]]++] = i;
    }
  }

  std::vector<qint32> rootAt(n, -1);
  // Whether a link was cut below (then the child runs hold items no longer below their parent).
  bool cut = false;
  bool parentsFirst = true;
  for (qint32 i = 0; i < n && parentsFirst; ++i) parentsFirst = parentOf[i] < i;
  if (parentsFirst) {
    // Every parent comes before its replies, so no links form a cycle, every item is reached from
    // a root, and one backward pass carries the highest rank of each subtree up to its root.
    if (byActivity) {
      std::vector<qint32> highest(rank.begin(), rank.end());
      for (qint32 i = n - 1; i >= 0; --i) {
        if (parentOf[i] >= 0) {
          highest[parentOf[i]] = std::max(highest[parentOf[i]], highest[i]);
        } else {
          rootAt[highest[i]] = i;
        }
      }
    } else {
      for (qint32 i = 0; i < n; ++i)
        if (parentOf[i] < 0) rootAt[rank[i]] = i;
    }
  } else {
    // Reachability from the roots, and each root's key: its rank, or the highest rank it
    // reaches. The first unreached item (in the links' order) roots its cycle; what it reaches then is
    // unreached until then and is exactly its subtree, as every earlier cut is skipped.
    std::vector<char> reached(n, 0);
    std::vector<qint32> stack;
    const auto mark = [&](qint32 root) {
      qint32 key = rank[root];
      reached[root] = 1;
      stack.push_back(root);
      while (!stack.empty()) {
        const qint32 i = stack.back();
        stack.pop_back();
        if (byActivity) key = std::max(key, rank[i]);
        for (qint32 k = firstChild[i]; k < firstChild[i + 1]; ++k) {
          const qint32 c = children[k];
          if (!reached[c] && parentOf[c] == i) {
            reached[c] = 1;
            stack.push_back(c);
          }
        }
      }
      rootAt[key] = root;
    };
    for (qint32 i = 0; i < n; ++i)
      if (parentOf[i] < 0) mark(i);
    // "First" as the links took it: in input order, or in rank order.
    for (qint32 k = 0; k < n; ++k) {
      const qint32 i = byDateFirst ? byRank[k] : k;
      if (reached[i]) continue;
      parentOf[i] = -1;
      cut = true;
      mark(i);
    }
  }

  std::vector<std::pair<qint32, int>> pending;
  const auto emitThread = [&](qint32 root) {
    if (firstChild[root] == firstChild[root + 1]) {  // a thread of one message
      add(root, 0, orphan[root] != 0);
      return;
    }
    pending.emplace_back(root, 0);
    while (!pending.empty()) {
      const auto [i, depth] = pending.back();
      pending.pop_back();
      add(i, depth, orphan[i] != 0);
      for (qint32 k = firstChild[i + 1] - 1; k >= firstChild[i]; --k)
        if (!cut || parentOf[children[k]] == i) pending.emplace_back(children[k], depth + 1);
    }
  };
  if (rootsDescending) {
    for (qint32 k = n - 1; k >= 0; --k)
      if (rootAt[k] >= 0) emitThread(rootAt[k]);
  } else {
    for (qint32 k = 0; k < n; ++k)
      if (rootAt[k] >= 0) emitThread(rootAt[k]);
  }
}

template <typename Add>
void flattenRanked(const MessageThreadKey* keys, qint32 n, const std::vector<qint32>& rank,
                   bool rootsDescending, bool byActivity, bool byDateFirst, Add&& add) {
  flattenLinked(linksOf(keys, n, byDateFirst), n, rank, rootsDescending, byActivity, byDateFirst,
                add);
}

// Each item's rank in the order by (date key, id), when the ids ascend strictly in input order
// (as a read in id order gives them) and the date keys lie within 2^32 seconds of each other:
// then a stable radix sort by the date key alone gives that order. Nothing otherwise.
std::optional<std::vector<qint32>> ranksOfAscendingIds(const MessageThreadKey* keys, qint32 n,
                                                       bool twoWays = false) {
  if (n == 0) return std::vector<qint32>{};
  qint64 low = keys[0].dateKey;
  qint64 high = keys[0].dateKey;
  for (qint32 i = 1; i < n; ++i) {
    if (keys[i].id <= keys[i - 1].id) return std::nullopt;
    low = std::min(low, keys[i].dateKey);
    high = std::max(high, keys[i].dateKey);
  }
  const quint64 range = quint64(high) - quint64(low);
  if (range >> 32) return std::nullopt;
  // The offset of the date key above the index, sorted digit by digit from the lowest digit.
  // With `twoWays`, each pass is shared by this thread and one more: each counts and moves the
  // items of its own half, the second half's items of a digit placed after the first half's, so
  // every pass stays stable and the order is the one a single pass gives.
  std::vector<quint64> items(static_cast<size_t>(n));
  std::vector<quint64> sorted(static_cast<size_t>(n));
  std::vector<qint32> rank(static_cast<size_t>(n));
  constexpr int digitBits = 11;
  constexpr size_t digits = size_t(1) << digitBits;
  std::vector<int> shifts;
  for (int shift = 32; shift < 64 && (range >> (shift - 32)) != 0; shift += digitBits)
    shifts.push_back(shift);
  constexpr int ways = 2;
  std::array<std::vector<qint32>, ways> counts;
  for (std::vector<qint32>& c : counts) c.assign(digits, 0);
  std::array<std::vector<qint32>, ways> next = counts;
  // The items sorted by `share` ways (1 or 2).
  const auto sortBy = [&](int share) {
    std::barrier sync(share);
    // Way w of `share`: its half of the items, through every pass.
    const auto sortWay = [&](int w) noexcept {
      const qint32 from = qint32(qint64(n) * w / share), to = qint32(qint64(n) * (w + 1) / share);
      for (qint32 i = from; i < to; ++i)
        items[i] = (quint64(keys[i].dateKey) - quint64(low)) << 32 | quint32(i);
      quint64* in = items.data();
      quint64* out = sorted.data();
      std::vector<qint32>& count = counts[size_t(w)];
      std::vector<qint32>& at = next[size_t(w)];
      for (const int shift : shifts) {
        sync.arrive_and_wait();  // the last pass's items all moved
        std::fill(count.begin(), count.end(), 0);
        for (qint32 i = from; i < to; ++i) ++count[(in[i] >> shift) & (digits - 1)];
        sync.arrive_and_wait();  // every half counted
        qint32 start = 0;
        for (size_t d = 0; d < digits; ++d)
          for (int v = 0; v < share; ++v) {
            if (v == w) at[d] = start;
            start += counts[size_t(v)][d];
          }
        for (qint32 i = from; i < to; ++i) {
          const quint64 item = in[i];
          out[at[(item >> shift) & (digits - 1)]++] = item;
        }
        std::swap(in, out);
      }
      sync.arrive_and_wait();
      for (qint32 k = from; k < to; ++k) rank[quint32(in[k])] = k;
    };
    if (share == 1) {
      sortWay(0);
      return;
    }
    // A thread that cannot be started throws before either way began.
    std::thread other(sortWay, 1);
    sortWay(0);
    other.join();
  };
  if (twoWays && n >= 2 * qint32(digits)) {
    try {
      sortBy(ways);
      return rank;
    } catch (const std::system_error&) {
      // No second thread: one way alone.
    }
  }
  sortBy(1);
  return rank;
}

// Sorts items of the form (offset << 32 | index), each offset at most `range`, by their offsets,
// keeping the order of equal ones: digit by digit from the lowest, through `scratch`, in as few
// passes of at most 12 bits as the range needs.
void sortByOffsets(std::vector<quint64>& items, std::vector<quint64>& scratch, quint64 range) {
  const int bits = int(std::bit_width(range));
  if (bits == 0) return;
  const int passes = (bits + 11) / 12;
  const int digitBits = (bits + passes - 1) / passes;
  const size_t digits = size_t(1) << digitBits;
  scratch.resize(items.size());
  std::vector<qint32> at(digits);
  for (int shift = 32; shift < 32 + bits; shift += digitBits) {
    std::fill(at.begin(), at.end(), 0);
    for (const quint64 item : items) ++at[(item >> shift) & (digits - 1)];
    qint32 start = 0;
    for (qint32& a : at) start += std::exchange(a, start);
    for (const quint64 item : items) scratch[size_t(at[(item >> shift) & (digits - 1)]++)] = item;
    items.swap(scratch);
  }
}

// Each item's rank in the order by (date key, id) from the sorted runs of the list's stretches
// (threadKeyRunOf), merged: between equal date keys the earlier run's item first, as its id is
// the lower one. Nothing where the ids do not ascend strictly or the runs do not hold n items.
// `byRank` gets the item of each rank, as they come.
std::optional<std::vector<qint32>> ranksOfRuns(const MessageThreadKey* keys, qint32 n,
                                               const std::vector<ThreadKeyRun>& runs,
                                               std::vector<qint32>& byRank) {
  size_t total = 0;
  for (const ThreadKeyRun& run : runs) total += run.items.size();
  if (total != size_t(n)) return std::nullopt;
  for (qint32 i = 1; i < n; ++i)
    if (keys[i].id <= keys[i - 1].id) return std::nullopt;
  struct Head {
    qint64 dateKey;
    qint64 low;
    const quint64* at;
    const quint64* end;
  };
  std::vector<Head> heads;
  for (const ThreadKeyRun& run : runs)
    if (!run.items.empty())
      heads.push_back({run.low + qint64(run.items.front() >> 32), run.low, run.items.data(),
                       run.items.data() + run.items.size()});
  std::vector<qint32> rank(static_cast<size_t>(n));
  byRank.resize(size_t(n));
  for (qint32 k = 0; k < n; ++k) {
    size_t best = 0;
    for (size_t h = 1; h < heads.size(); ++h)
      if (heads[h].dateKey < heads[best].dateKey) best = h;
    Head& head = heads[best];
    rank[quint32(*head.at)] = k;
    byRank[size_t(k)] = qint32(quint32(*head.at));
    if (++head.at == head.end)
      heads.erase(heads.begin() + qsizetype(best));
    else
      head.dateKey = head.low + qint64(*head.at >> 32);
  }
  return rank;
}

// From this many items the links and the ranks are computed on two threads at once.
constexpr qint32 linkedApartFrom = 20000;

// The flattening by date keys and ids (the byDate comparator), the threads newest first when
// asked, by their latest message with `byActivity`. Where a thread identity repeats, the first
// item with it takes the replies, and a cycle's first item roots it: first in input order, or
// with `byDateFirst` in the byDate order (the input taken as the list sorted by that order).
std::vector<threading_detail::FlatRow> flattenByDate(const MessageThreadKey* keys, qsizetype size,
                                                     bool byActivity, bool newestFirst,
                                                     bool byDateFirst);

// As flattenByDate, each row handed to `add` (item index, depth, orphan) in order.
// With `runs` (the list's sorted runs, threadKeyRunOf) the ranks are merged from them.
template <typename Add>
void flattenByDateInto(const MessageThreadKey* keys, qsizetype size, bool byActivity,
                       bool newestFirst, bool byDateFirst, const std::vector<ThreadKeyRun>* runs,
                       Add&& add) {
  const qint32 n = qint32(size);
  std::vector<qint32> byRank;
  const auto ranks = [keys, n, runs, &byRank](bool twoWays) {
    return runs ? ranksOfRuns(keys, n, *runs, byRank) : ranksOfAscendingIds(keys, n, twoWays);
  };
  if (n >= linkedApartFrom && std::thread::hardware_concurrency() > 1) {
    // The links on a thread of their own while the ranks are computed here.
    ThreadLinks links;
    std::exception_ptr failure;
    std::thread linking([&] {
      try {
        links = linksOf(keys, n, byDateFirst);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    std::optional<std::vector<qint32>> rank;
    try {
      rank = ranks(true);
    } catch (...) {
      linking.join();
      throw;
    }
    linking.join();
    if (failure) std::rethrow_exception(failure);
    if (rank) {
      flattenLinked(std::move(links), n, *rank, newestFirst, byActivity, byDateFirst, add,
                    std::move(byRank));
      return;
    }
  } else if (auto rank = ranks(false)) {
    flattenRanked(keys, n, *rank, newestFirst, byActivity, byDateFirst, add);
    return;
  }
  struct Entry {
    qint64 dateKey;
    qint64 id;
    qint32 index;
  };
  std::vector<Entry> order(static_cast<size_t>(n));
  for (qint32 i = 0; i < n; ++i) order[i] = Entry{keys[i].dateKey, keys[i].id, i};
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    if (a.dateKey != b.dateKey) return a.dateKey < b.dateKey;
    if (a.id != b.id) return a.id < b.id;
    return a.index < b.index;
  });
  bool distinct = true;
  for (qint32 k = 1; k < n && distinct; ++k)
    distinct = order[k].dateKey != order[k - 1].dateKey || order[k].id != order[k - 1].id;
  if (distinct) {
    std::vector<qint32> rank(static_cast<size_t>(n));
    for (qint32 k = 0; k < n; ++k) rank[order[k].index] = k;
    order = {};
    flattenRanked(keys, n, rank, newestFirst, byActivity, byDateFirst, add);
    return;
  }
  if (byDateFirst) {
    // The items in the byDate order (copies of a message in input order), flattened as given.
    std::vector<MessageThreadKey> sorted(static_cast<size_t>(n));
    for (qint32 k = 0; k < n; ++k) sorted[k] = keys[order[k].index];
    const std::vector<threading_detail::FlatRow> rows =
        flattenByDate(sorted.data(), n, byActivity, newestFirst, false);
    for (const threading_detail::FlatRow& row : rows)
      add(order[size_t(row.index)].index, row.depth, row.orphan);
    return;
  }
  // A message listed twice: the general form, whose stable sorts decide between the copies.
  const auto ascending = [keys](qsizetype a, qsizetype b) {
    if (keys[a].dateKey != keys[b].dateKey) return keys[a].dateKey < keys[b].dateKey ? -1 : 1;
    const qint64 x = keys[a].id;
    const qint64 y = keys[b].id;
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  std::vector<qint32> ids(static_cast<size_t>(n));
  std::vector<qint32> parents(static_cast<size_t>(n));
  qint32 count = 0;
  for (qint32 i = 0; i < n; ++i) {
    ids[i] = std::max(keys[i].threadId, -1);
    parents[i] = std::max(keys[i].parentId, -1);
    count = std::max({count, ids[i] + 1, parents[i] + 1});
  }
  const threading_detail::IndexCompare compare = ascending;
  threading_detail::IndexCompare rootCompare;
  if (newestFirst) rootCompare = [&](qsizetype a, qsizetype b) { return -ascending(a, b); };
  threading_detail::IndexCompare activity;
  if (byActivity) activity = compare;
  for (const threading_detail::FlatRow& row :
       flattenNumbered(ids, parents, count, compare, rootCompare, activity))
    add(qint32(row.index), row.depth, row.orphan);
}

std::vector<threading_detail::FlatRow> flattenByDate(const MessageThreadKey* keys, qsizetype size,
                                                     bool byActivity, bool newestFirst,
                                                     bool byDateFirst) {
  std::vector<threading_detail::FlatRow> rows;
  rows.reserve(size_t(size));
  flattenByDateInto(keys, size, byActivity, newestFirst, byDateFirst, nullptr,
                    [&rows](qint32 index, int depth, bool orphan) {
                      rows.push_back(threading_detail::FlatRow{index, depth, orphan});
                    });
  return rows;
}

qint64 byDateKey(const MessageSummary& m) {
  return std::get<qint64>(messageSortKey(MessageOrder::byDate, m));
}

}  // namespace threading_cpp_detail
}  // namespace

ThreadIdNumbering::ThreadIdNumbering(qsizetype expected, Hash hash)
    : _hash(hash ? hash : threading_cpp_detail::defaultHash) {
  size_t capacity = 16;
  while (capacity < size_t(2 * expected)) capacity *= 2;
  _slots.assign(capacity, 0);
  _mask = capacity - 1;
  _records.reserve(size_t(1 + expected * 32));
  _records.push_back(0);
}

void ThreadIdNumbering::place(quint64 hash, quint64 offset) {
  quint64 i = hash & _mask;
  while (_slots[i] != 0) i = (i + 1) & _mask;
  _slots[i] = (hash & threading_cpp_detail::tagMask) | offset;
}

void ThreadIdNumbering::grow() {
  _slots.assign(_slots.size() * 2, 0);
  _mask = _slots.size() - 1;
  for (size_t offset = 1; offset < _records.size();) {
    quint32 length;
    std::memcpy(&length, _records.data() + offset + 4, 4);
    place(_hash(QByteArrayView(_records.data() + offset + 8, length)), offset);
    offset += 8 + length;
  }
}

qint32 ThreadIdNumbering::number(QByteArrayView text) {
  return numberHashed(text, _hash(text));
}

void ThreadIdNumbering::numberAll(const QByteArrayView* texts, qsizetype count, qint32* numbers) {
  constexpr qsizetype run = 32;
  quint64 hashes[run];
  for (qsizetype from = 0; from < count; from += run) {
    const qsizetype n = std::min(run, count - from);
    for (qsizetype k = 0; k < n; ++k) {
      hashes[k] = _hash(texts[from + k]);
      threading_cpp_detail::prefetch(&_slots[hashes[k] & _mask]);
    }
    for (qsizetype k = 0; k < n; ++k) {
      const quint64 slot = _slots[hashes[k] & _mask];
      if (slot != 0)
        threading_cpp_detail::prefetch(_records.data() + (slot & ~threading_cpp_detail::tagMask));
    }
    for (qsizetype k = 0; k < n; ++k) numbers[from + k] = numberHashed(texts[from + k], hashes[k]);
  }
}

qint32 ThreadIdNumbering::numberHashed(QByteArrayView text, quint64 hash) {
  const quint64 tag = hash & threading_cpp_detail::tagMask;
  const auto length = quint32(text.size());
  quint64 i = hash & _mask;
  for (; _slots[i] != 0; i = (i + 1) & _mask) {
    const quint64 slot = _slots[i];
    if ((slot & threading_cpp_detail::tagMask) != tag) continue;
    const char* record = _records.data() + (slot & ~threading_cpp_detail::tagMask);
    quint32 recordLength;
    std::memcpy(&recordLength, record + 4, 4);
    if (recordLength != length || std::memcmp(record + 8, text.data(), length) != 0) continue;
    qint32 found;
    std::memcpy(&found, record, 4);
    return found;
  }
  const qint32 added = _count++;
  const quint64 offset = _records.size();
  _records.resize(offset + 8 + length);
  std::memcpy(_records.data() + offset, &added, 4);
  std::memcpy(_records.data() + offset + 4, &length, 4);
  if (length) std::memcpy(_records.data() + offset + 8, text.data(), length);
  if (2 * size_t(_count) > _slots.size())
    grow();
  else
    _slots[i] = tag | offset;
  return added;
}

namespace threading_detail {

std::vector<FlatRow> flattenPositions(const std::vector<std::optional<QString>>& ids,
                                      const std::vector<std::optional<QString>>& parentIds,
                                      const IndexCompare& compare, const IndexCompare& rootCompare,
                                      const IndexCompare& activityCompare) {
  const threading_cpp_detail::NumberedIds numbered =
      threading_cpp_detail::numberTexts(ids, parentIds);
  return threading_cpp_detail::flattenNumbered(numbered.ids, numbered.parents, numbered.count,
                                               compare, rootCompare, activityCompare);
}

}  // namespace threading_detail

QList<ThreadRow<MessageSummary>> flattenMessageThreads(const QList<MessageSummary>& messages,
                                                       bool byActivity, bool newestFirst) {
  // The byDate comparator over keys computed once per message.
  std::vector<std::optional<QString>> ids;
  std::vector<std::optional<QString>> parents;
  ids.reserve(messages.size());
  parents.reserve(messages.size());
  for (const MessageSummary& m : messages) {
    ids.push_back(messageThreadId(m));
    parents.push_back(messageThreadParentId(m));
  }
  const threading_cpp_detail::NumberedIds numbered =
      threading_cpp_detail::numberTexts(ids, parents);
  std::vector<MessageThreadKey> keys(static_cast<size_t>(messages.size()));
  for (qsizetype i = 0; i < messages.size(); ++i)
    keys[i] = MessageThreadKey{messages[i].id(), threading_cpp_detail::byDateKey(messages[i]),
                               numbered.ids[i], numbered.parents[i], false};
  const auto rows = threading_cpp_detail::flattenByDate(keys.data(), qsizetype(keys.size()),
                                                        byActivity, newestFirst, false);
  QList<ThreadRow<MessageSummary>> out;
  out.reserve(qsizetype(rows.size()));
  for (const auto& row : rows)
    out.append(ThreadRow<MessageSummary>{messages[row.index], row.depth, row.orphan});
  return out;
}

namespace {
namespace threading_cpp_detail {

QList<ThreadRow<qint64>> flattenKeys(const QList<MessageThreadKey>& keys, bool byActivity,
                                     bool newestFirst, const std::vector<ThreadKeyRun>* runs) {
  // Every key gives one row: the rows are written where they go, as they come.
  QList<ThreadRow<qint64>> out;
  out.reserve(keys.size());
  const MessageThreadKey* from = keys.constData();
  flattenByDateInto(from, keys.size(), byActivity, newestFirst, true, runs,
                    [&out, from](qint32 index, int depth, bool orphan) {
                      out.append(ThreadRow<qint64>{from[index].id, depth, orphan});
                    });
  return out;
}

}  // namespace threading_cpp_detail
}  // namespace

QList<ThreadRow<qint64>> flattenThreadKeys(const QList<MessageThreadKey>& keys, bool byActivity,
                                           bool newestFirst) {
  return threading_cpp_detail::flattenKeys(keys, byActivity, newestFirst, nullptr);
}

QList<ThreadRow<qint64>> flattenThreadKeys(const QList<MessageThreadKey>& keys, bool byActivity,
                                           bool newestFirst,
                                           const std::vector<ThreadKeyRun>& runs) {
  return threading_cpp_detail::flattenKeys(keys, byActivity, newestFirst, &runs);
}

std::optional<ThreadKeyRun> threadKeyRunOf(const MessageThreadKey* keys, qint32 from,
                                           qint32 count) {
  ThreadKeyRun run;
  if (count <= 0) return run;
  const MessageThreadKey* at = keys + from;
  qint64 low = at[0].dateKey;
  qint64 high = low;
  // Dates that never fall in id order (as a group read in id order mostly has them) need no sort.
  bool inOrder = true;
  // The keys are read once: the date keys kept as they are, then made offsets in place.
  run.items.resize(size_t(count));
  run.items[0] = quint64(low);
  for (qint32 i = 1; i < count; ++i) {
    if (at[i].id <= at[i - 1].id) return std::nullopt;
    const qint64 dateKey = at[i].dateKey;
    inOrder = inOrder && dateKey >= at[i - 1].dateKey;
    low = std::min(low, dateKey);
    high = std::max(high, dateKey);
    run.items[size_t(i)] = quint64(dateKey);
  }
  const quint64 range = quint64(high) - quint64(low);
  if (range >> 32) return std::nullopt;
  run.low = low;
  for (qint32 i = 0; i < count; ++i)
    run.items[size_t(i)] = (run.items[size_t(i)] - quint64(low)) << 32 | quint32(from + i);
  if (!inOrder) {
    std::vector<quint64> scratch;
    threading_cpp_detail::sortByOffsets(run.items, scratch, range);
  }
  return run;
}

}  // namespace lw
