#include "core/search/threading.h"

#include "core/search/message_paging.h"

#include <algorithm>

namespace lw {
namespace {
namespace threading_impl {

using threading_detail::IndexCompare;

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
                   const IndexCompare& activity) {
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

qint64 byDateKey(const MessageSummary& m) {
  return std::get<qint64>(messageSortKey(MessageOrder::byDate, m));
}

}  // namespace threading_impl
}  // namespace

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

namespace threading_detail {

std::vector<FlatRow> flattenPositions(const std::vector<std::optional<QString>>& ids,
                                      const std::vector<std::optional<QString>>& parentIds,
                                      const IndexCompare& compare, const IndexCompare& rootCompare,
                                      const IndexCompare& activityCompare) {
  const qsizetype n = qsizetype(ids.size());
  QHash<QString, qsizetype> index;
  index.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    if (ids[i] && !index.contains(*ids[i])) index.insert(*ids[i], i);
  }

  std::vector<std::vector<qsizetype>> children(n);
  std::vector<qsizetype> parentOf(n, -1);
  std::vector<bool> orphan(n, false);
  std::vector<qsizetype> roots;
  for (qsizetype i = 0; i < n; ++i) {
    const auto& parentId = parentIds[i];
    const auto found = parentId ? index.constFind(*parentId) : index.constEnd();
    if (!parentId || found == index.constEnd() || *found == i) {
      roots.push_back(i);
      orphan[i] = parentId && found == index.constEnd();
    } else {
      parentOf[i] = *found;
      children[*found].push_back(i);
    }
  }

  std::vector<bool> reached(n, false);
  for (qsizetype r : roots) threading_impl::markReachable(r, children, reached);
  // What is still unreached hangs in a cycle of parent links or below one: the first such item
  // in input order becomes the root of its cycle.
  for (qsizetype i = 0; i < n; ++i) {
    if (reached[i]) continue;
    auto& siblings = children[parentOf[i]];
    siblings.erase(std::find(siblings.begin(), siblings.end(), i));
    parentOf[i] = -1;
    roots.push_back(i);
    threading_impl::markReachable(i, children, reached);
  }

  const IndexCompare& rootOrder = rootCompare ? rootCompare : compare;
  if (activityCompare) {
    std::vector<qsizetype> latest(n, -1);
    for (qsizetype r : roots) latest[r] = threading_impl::latestOf(r, children, activityCompare);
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

  std::vector<FlatRow> rows;
  rows.reserve(n);
  std::vector<std::pair<qsizetype, int>> stack;
  for (qsizetype r : roots) {
    stack.emplace_back(r, 0);
    while (!stack.empty()) {
      const auto [i, depth] = stack.back();
      stack.pop_back();
      rows.push_back(FlatRow{i, depth, orphan[i]});
      const auto& kids = children[i];
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
  }
  return rows;
}

}  // namespace threading_detail

namespace {
namespace threading_impl {

// flattenPositions for one strict total order, given as each item's rank in it (every rank
// distinct): replies ascending, roots ascending or (`rootsDescending`) descending, by their own
// rank or (`byActivity`) by the highest rank in their subtree. With no two items equal, every
// sort of the general form has one outcome, so the rows are the same; this form only avoids
// the comparison functions, per-root allocations and the sorts of the child lists.
std::vector<threading_detail::FlatRow> flattenRanked(
    const std::vector<std::optional<QString>>& ids,
    const std::vector<std::optional<QString>>& parentIds, const std::vector<qsizetype>& rank,
    bool rootsDescending, bool byActivity) {
  const qsizetype n = qsizetype(ids.size());
  QHash<QString, qsizetype> index;
  index.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    if (ids[i] && !index.contains(*ids[i])) index.insert(*ids[i], i);
  }
  std::vector<qsizetype> parentOf(n, -1);
  std::vector<char> orphan(n, 0);
  for (qsizetype i = 0; i < n; ++i) {
    const auto& parentId = parentIds[i];
    if (!parentId) continue;
    const auto found = index.constFind(*parentId);
    if (found == index.constEnd()) {
      orphan[i] = 1;
    } else if (*found != i) {
      parentOf[i] = *found;
    }
  }

  // Children as one array of runs (child lists in the order `order` lists the items).
  std::vector<qsizetype> firstChild(n + 1, 0);
  std::vector<qsizetype> children;
  const auto buildChildren = [&](const std::vector<qsizetype>* order) {
    std::fill(firstChild.begin(), firstChild.end(), 0);
    for (qsizetype i = 0; i < n; ++i)
      if (parentOf[i] >= 0) ++firstChild[parentOf[i] + 1];
    for (qsizetype i = 0; i < n; ++i) firstChild[i + 1] += firstChild[i];
    children.assign(size_t(firstChild[n]), 0);
    std::vector<qsizetype> next(firstChild.begin(), firstChild.end() - 1);
    for (qsizetype k = 0; k < n; ++k) {
      const qsizetype i = order ? (*order)[k] : k;
      if (parentOf[i] >= 0) children[next[parentOf[i]]++] = i;
    }
  };
  buildChildren(nullptr);

  // Reachability from the roots; the first unreached item in input order roots its cycle. An
  // item cut from its parent keeps its place in the parent's run but is skipped there.
  std::vector<qsizetype> roots;
  for (qsizetype i = 0; i < n; ++i)
    if (parentOf[i] < 0) roots.push_back(i);
  std::vector<char> reached(n, 0);
  std::vector<qsizetype> stack;
  const auto mark = [&](qsizetype from) {
    reached[from] = 1;
    stack.push_back(from);
    while (!stack.empty()) {
      const qsizetype i = stack.back();
      stack.pop_back();
      for (qsizetype k = firstChild[i]; k < firstChild[i + 1]; ++k) {
        const qsizetype c = children[k];
        if (!reached[c] && parentOf[c] == i) {
          reached[c] = 1;
          stack.push_back(c);
        }
      }
    }
  };
  for (qsizetype r : roots) mark(r);
  for (qsizetype i = 0; i < n; ++i) {
    if (reached[i]) continue;
    parentOf[i] = -1;
    roots.push_back(i);
    mark(i);
  }

  std::vector<qsizetype> byRank(n);
  for (qsizetype i = 0; i < n; ++i) byRank[rank[i]] = i;
  buildChildren(&byRank);

  std::vector<qsizetype> rootKey(n, 0);
  for (qsizetype r : roots) {
    qsizetype key = rank[r];
    if (byActivity) {
      stack.push_back(r);
      while (!stack.empty()) {
        const qsizetype i = stack.back();
        stack.pop_back();
        key = std::max(key, rank[i]);
        for (qsizetype k = firstChild[i]; k < firstChild[i + 1]; ++k) stack.push_back(children[k]);
      }
    }
    rootKey[r] = key;
  }
  std::sort(roots.begin(), roots.end(), [&](qsizetype a, qsizetype b) {
    return rootsDescending ? rootKey[a] > rootKey[b] : rootKey[a] < rootKey[b];
  });

  std::vector<threading_detail::FlatRow> rows;
  rows.reserve(n);
  std::vector<std::pair<qsizetype, int>> pending;
  for (qsizetype r : roots) {
    pending.emplace_back(r, 0);
    while (!pending.empty()) {
      const auto [i, depth] = pending.back();
      pending.pop_back();
      rows.push_back(threading_detail::FlatRow{i, depth, orphan[i] != 0});
      for (qsizetype k = firstChild[i + 1] - 1; k >= firstChild[i]; --k)
        pending.emplace_back(children[k], depth + 1);
    }
  }
  return rows;
}

// The flattening by date keys and ids (the byDate comparator), the threads newest first when
// asked, by their latest message with `byActivity`.
std::vector<threading_detail::FlatRow> flattenByDate(
    const std::vector<std::optional<QString>>& ids,
    const std::vector<std::optional<QString>>& parents, const std::vector<qint64>& keys,
    const std::vector<qint64>& messageIds, bool byActivity, bool newestFirst) {
  const qsizetype n = qsizetype(keys.size());
  std::vector<qsizetype> order(n);
  for (qsizetype i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    if (messageIds[a] != messageIds[b]) return messageIds[a] < messageIds[b];
    return a < b;
  });
  bool distinct = true;
  for (qsizetype k = 1; k < n && distinct; ++k)
    distinct =
        keys[order[k]] != keys[order[k - 1]] || messageIds[order[k]] != messageIds[order[k - 1]];
  if (distinct) {
    std::vector<qsizetype> rank(n);
    for (qsizetype k = 0; k < n; ++k) rank[order[k]] = k;
    return flattenRanked(ids, parents, rank, newestFirst, byActivity);
  }
  // A message listed twice: the general form, whose stable sorts decide between the copies.
  const auto ascending = [&](qsizetype a, qsizetype b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b] ? -1 : 1;
    const qint64 x = messageIds[a];
    const qint64 y = messageIds[b];
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  const threading_detail::IndexCompare compare = ascending;
  threading_detail::IndexCompare rootCompare;
  if (newestFirst) rootCompare = [&](qsizetype a, qsizetype b) { return -ascending(a, b); };
  threading_detail::IndexCompare activity;
  if (byActivity) activity = compare;
  return threading_detail::flattenPositions(ids, parents, compare, rootCompare, activity);
}

}  // namespace threading_impl
}  // namespace

QList<ThreadRow<MessageSummary>> flattenMessageThreads(const QList<MessageSummary>& messages,
                                                       bool byActivity, bool newestFirst) {
  // The byDate comparator over keys computed once per message.
  std::vector<std::optional<QString>> ids;
  std::vector<std::optional<QString>> parents;
  std::vector<qint64> keys;
  std::vector<qint64> messageIds;
  ids.reserve(messages.size());
  parents.reserve(messages.size());
  keys.reserve(messages.size());
  messageIds.reserve(messages.size());
  for (const MessageSummary& m : messages) {
    ids.push_back(messageThreadId(m));
    parents.push_back(messageThreadParentId(m));
    keys.push_back(threading_impl::byDateKey(m));
    messageIds.push_back(m.id());
  }
  const auto rows =
      threading_impl::flattenByDate(ids, parents, keys, messageIds, byActivity, newestFirst);
  QList<ThreadRow<MessageSummary>> out;
  out.reserve(qsizetype(rows.size()));
  for (const auto& row : rows)
    out.append(ThreadRow<MessageSummary>{messages[row.index], row.depth, row.orphan});
  return out;
}

QList<ThreadRow<qint64>> flattenThreadKeys(const QList<MessageThreadKey>& keys, bool byActivity,
                                           bool newestFirst) {
  std::vector<std::optional<QString>> ids;
  std::vector<std::optional<QString>> parents;
  std::vector<qint64> dateKeys;
  std::vector<qint64> messageIds;
  ids.reserve(keys.size());
  parents.reserve(keys.size());
  dateKeys.reserve(keys.size());
  messageIds.reserve(keys.size());
  for (const MessageThreadKey& k : keys) {
    ids.push_back(k.threadId);
    parents.push_back(k.parentId);
    dateKeys.push_back(k.dateKey);
    messageIds.push_back(k.id);
  }
  const auto rows =
      threading_impl::flattenByDate(ids, parents, dateKeys, messageIds, byActivity, newestFirst);
  QList<ThreadRow<qint64>> out;
  out.reserve(qsizetype(rows.size()));
  for (const auto& row : rows)
    out.append(ThreadRow<qint64>{messageIds[size_t(row.index)], row.depth, row.orphan});
  return out;
}

}  // namespace lw
