// The row functions of reader_rows over any list of rows with the accessors of key_rows.h
// (rowCountOf, rowIdAt, rowDepthAt, rowUnreadAt): the reader's rows with their summaries and the
// key rows a reader holds of a long list run the same rules. reader_rows.h's functions are these,
// for rows with summaries.
//
// The projection here names rows by their index in the input instead of copying them: none for
// an index list means every row, so a list without a quick filter and without folds costs
// nothing but its fold state.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "backend/reader/key_rows.h"
#include "backend/reader/reader_rows.h"

namespace lw {

// The fold state of every row with descendants (with `openEntries` false, of the folded ones
// alone: whether a row has descendants is the next row's depth), the forced-open ids never
// counting as folded.
template <typename Rows>
QHash<qint64, FoldInfo> foldInfoOfRows(const Rows& rows, const QSet<qint64>& folded,
                                       const QSet<qint64>& forcedOpen, bool openEntries = true) {
  const qsizetype n = rowCountOf(rows);
  QHash<qint64, FoldInfo> out;
  if (!openEntries && folded.isEmpty()) return out;
  std::vector<int> unread(size_t(n) + 1, 0);
  for (qsizetype i = 0; i < n; ++i)
    unread[size_t(i) + 1] = unread[size_t(i)] + (rowUnreadAt(rows, i) ? 1 : 0);
  std::vector<qsizetype> end(size_t(n), n);
  std::vector<qsizetype> stack;
  for (qsizetype i = n - 1; i >= 0; --i) {
    while (!stack.empty() && rowDepthAt(rows, stack.back()) > rowDepthAt(rows, i)) stack.pop_back();
    end[size_t(i)] = stack.empty() ? n : stack.back();
    stack.push_back(i);
  }
  for (qsizetype i = 0; i < n; ++i) {
    const qsizetype e = end[size_t(i)];
    if (e <= i + 1) continue;
    const qint64 id = rowIdAt(rows, i);
    FoldInfo info;
    info.folded = folded.contains(id) && !forcedOpen.contains(id);
    if (info.folded) {
      info.hiddenCount = int(e - (i + 1));
      info.hiddenUnread = unread[size_t(e)] - unread[size_t(i) + 1];
    } else if (!openEntries) {
      continue;
    }
    out.insert(id, info);
  }
  return out;
}

// One build of a list's rows, by index into the input rows.
struct RowIndexProjection {
  bool filtering = false;
  // The rows the quick filter let through, before folding; none: every row.
  std::optional<QList<qint32>> matched;
  // The visible rows; none: those of `matched`.
  std::optional<QList<qint32>> visible;
  int matchCount = 0;
  int totalCount = 0;
  QHash<qint64, FoldInfo> folds;
};

// projectRows by index: `accept` is the quick filter on a row's index (none: no filter);
// `openEntries` as for foldInfoOfRows.
template <typename Rows>
RowIndexProjection projectRowIndices(const Rows& rows, std::optional<qint64> selectedId,
                                     const QSet<qint64>& folded,
                                     const std::function<bool(qsizetype)>& accept,
                                     bool openEntries = true) {
  RowIndexProjection p;
  const qsizetype n = rowCountOf(rows);
  p.filtering = bool(accept);
  p.totalCount = int(n);
  if (accept) {
    std::vector<bool> keep(size_t(n), false);
    std::vector<qsizetype> stack;
    int matches = 0;
    for (qsizetype i = 0; i < n; ++i) {
      const int depth = std::max(0, rowDepthAt(rows, i));
      if (stack.size() > size_t(depth)) stack.resize(size_t(depth));
      stack.push_back(i);
      const bool accepted = accept(i);
      if (accepted) ++matches;
      if (accepted || (selectedId && rowIdAt(rows, i) == *selectedId))
        for (qsizetype k : stack) keep[size_t(k)] = true;
    }
    QList<qint32> matched;
    for (qsizetype i = 0; i < n; ++i)
      if (keep[size_t(i)]) matched.append(qint32(i));
    p.matched = std::move(matched);
    p.matchCount = matches;
  } else {
    p.matchCount = int(n);
  }
  // Folding, over the matched rows (the input itself without a filter); `placeOf` gives a
  // matched row's place in the input.
  const auto fold = [&](const auto& matched, const auto& placeOf) {
    const qsizetype m = rowCountOf(matched);
    if (folded.isEmpty()) {
      p.folds = foldInfoOfRows(matched, folded, {}, openEntries);
      return;
    }
    QSet<qint64> forcedOpen;
    if (selectedId) {
      std::vector<qint64> stack;
      for (qsizetype i = 0; i < m; ++i) {
        const int depth = std::max(0, rowDepthAt(matched, i));
        if (stack.size() > size_t(depth)) stack.resize(size_t(depth));
        const qint64 id = rowIdAt(matched, i);
        if (id == *selectedId) {
          for (qint64 a : stack) forcedOpen.insert(a);
          break;
        }
        stack.push_back(id);
      }
    }
    p.folds = foldInfoOfRows(matched, folded, forcedOpen, openEntries);
    QList<qint32> visible;
    std::optional<int> skipDeeperThan;
    for (qsizetype i = 0; i < m; ++i) {
      const int depth = rowDepthAt(matched, i);
      if (skipDeeperThan && depth > *skipDeeperThan) continue;
      visible.append(placeOf(i));
      const auto it = p.folds.constFind(rowIdAt(matched, i));
      if (it != p.folds.cend() && it->folded)
        skipDeeperThan = depth;
      else
        skipDeeperThan.reset();
    }
    p.visible = std::move(visible);
  };
  if (p.matched) {
    const QList<qint32>& places = *p.matched;
    fold(IndexedRows<Rows>{rows, places}, [&places](qsizetype i) { return places[i]; });
  } else {
    fold(rows, [](qsizetype i) { return qint32(i); });
  }
  return p;
}

template <typename Rows>
bool isUnderRowOf(const Rows& rows, qint64 rootId, qint64 messageId) {
  const qsizetype n = rowCountOf(rows);
  for (qsizetype i = 0; i < n; ++i) {
    if (rowIdAt(rows, i) != rootId) continue;
    for (qsizetype j = i + 1; j < n && rowDepthAt(rows, j) > rowDepthAt(rows, i); ++j)
      if (rowIdAt(rows, j) == messageId) return true;
    return false;
  }
  return false;
}

template <typename Rows>
std::optional<int> nextUnreadThreadOf(const Rows& rows, int current) {
  const int n = int(rowCountOf(rows));
  // The threads after the current one, wrapping, the current thread last: its root is where the
  // search starts and ends.
  int root = -1;
  if (current >= 0) {
    root = current;
    while (root > 0 && rowDepthAt(rows, root) >= 1) --root;
  }
  int firstRoot = -1;
  for (int i = 0; i < n; ++i)
    if (rowDepthAt(rows, i) == 0) {
      firstRoot = i;
      break;
    }
  if (firstRoot < 0) return std::nullopt;
  // A current row outside every thread (before the first root) counts as the first thread.
  if (root < 0 || rowDepthAt(rows, root) != 0) root = firstRoot;
  int nextRoot = -1;
  for (int i = root + 1; i < n; ++i)
    if (rowDepthAt(rows, i) == 0) {
      nextRoot = i;
      break;
    }
  if (nextRoot < 0) nextRoot = firstRoot;
  // From the next thread's root to the end, then from the first root to the current root's
  // thread end.
  const auto scan = [&](int from, int to) -> std::optional<int> {
    for (int i = from; i < to; ++i)
      if (rowUnreadAt(rows, i)) return i;
    return std::nullopt;
  };
  if (nextRoot > root) {
    if (auto hit = scan(nextRoot, n)) return hit;
    int end = root + 1;
    while (end < n && rowDepthAt(rows, end) != 0) ++end;
    return scan(firstRoot, end);
  }
  // One thread only, or the current thread is the last: every thread from the first root.
  return scan(firstRoot, n);
}

template <typename Rows>
std::optional<int> prevThreadOf(const Rows& rows, int current) {
  if (current < 0) return 0;
  int root = current;
  while (root > 0 && rowDepthAt(rows, root) > 0) --root;
  if (root != current) return root;
  if (current == 0) return std::nullopt;
  int previous = current - 1;
  while (previous > 0 && rowDepthAt(rows, previous) > 0) --previous;
  return previous;
}

template <typename Rows>
std::optional<int> volumeNavTargetOf(VolumeNavAction action, const Rows& rows, int current) {
  const int n = int(rowCountOf(rows));
  const auto prevArticle = [&]() -> std::optional<int> {
    return current > 0 ? std::optional(current - 1) : std::nullopt;
  };
  const auto nextArticle = [&]() -> std::optional<int> {
    return current < n - 1 ? std::optional(current + 1) : std::nullopt;
  };
  switch (action) {
    case VolumeNavAction::prevArticle:
      return prevArticle();
    case VolumeNavAction::nextArticle:
      return nextArticle();
    case VolumeNavAction::prevUnread: {
      const int start = current < 0 ? n - 1 : current - 1;
      const int count = current < 0 ? n : n - 1;
      for (int k = 0; k < count; ++k) {
        const int i = ((start - k) % n + n) % n;
        if (rowUnreadAt(rows, i)) return i;
      }
      return current < 0 ? std::optional(n - 1) : prevArticle();
    }
    case VolumeNavAction::nextUnread: {
      const int start = current < 0 ? 0 : current + 1;
      const int count = current < 0 ? n : n - 1;
      for (int k = 0; k < count; ++k) {
        const int i = (start + k) % n;
        if (rowUnreadAt(rows, i)) return i;
      }
      return current < 0 ? std::optional(0) : nextArticle();
    }
    case VolumeNavAction::prevThread:
      return prevThreadOf(rows, current);
    case VolumeNavAction::nextThread:
      for (int i = current + 1; i < n; ++i)
        if (rowDepthAt(rows, i) == 0) return i;
      return std::nullopt;
    case VolumeNavAction::nextUnreadThread:
      return nextUnreadThreadOf(rows, current);
    case VolumeNavAction::firstArticle:
      return 0;
    case VolumeNavAction::lastArticle:
      return n - 1;
    case VolumeNavAction::firstUnread:
      for (int i = 0; i < n; ++i)
        if (rowUnreadAt(rows, i)) return i;
      return std::nullopt;
    case VolumeNavAction::lastUnread:
      for (int i = n - 1; i >= 0; --i)
        if (rowUnreadAt(rows, i)) return i;
      return std::nullopt;
    case VolumeNavAction::none:
      return std::nullopt;
  }
  return std::nullopt;
}

template <typename Rows>
qsizetype rowIndexOfId(const Rows& rows, qint64 id) {
  const qsizetype n = rowCountOf(rows);
  for (qsizetype i = 0; i < n; ++i)
    if (rowIdAt(rows, i) == id) return i;
  return -1;
}

// The row to land on from `index` in a direction past rows with a negative score (with
// `skipNegative`): the first from it on whose score is 0 or more, or none when the list ends.
template <typename Rows>
std::optional<int> skipPastNegativeOf(const Rows& rows, int index, bool forward,
                                      bool skipNegative) {
  const int n = int(rowCountOf(rows));
  if (index < 0 || index >= n) return std::nullopt;
  if (!skipNegative) return index;
  for (int i = index; i >= 0 && i < n; i += forward ? 1 : -1)
    if (!rowNegativeAt(rows, i)) return i;
  return std::nullopt;
}

// The row carrying `id` is followed by a deeper one.
template <typename Rows>
bool rowHasChildrenOf(const Rows& rows, qint64 id) {
  const qsizetype i = rowIndexOfId(rows, id);
  return i >= 0 && i + 1 < rowCountOf(rows) && rowDepthAt(rows, i + 1) > rowDepthAt(rows, i);
}

// The ids of every row followed by a deeper one.
template <typename Rows>
QSet<qint64> foldableRowsOf(const Rows& rows) {
  QSet<qint64> out;
  const qsizetype n = rowCountOf(rows);
  for (qsizetype i = 0; i + 1 < n; ++i)
    if (rowDepthAt(rows, i + 1) > rowDepthAt(rows, i)) out.insert(rowIdAt(rows, i));
  return out;
}

}  // namespace lw
