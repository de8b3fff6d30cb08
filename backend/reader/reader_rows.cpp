#include "backend/reader/reader_rows.h"

#include <cmath>
#include <vector>

#include "core/search/message_paging.h"

namespace lw {
namespace {
namespace reader_rows_detail {

bool isUnread(const ReaderRow& row) {
  return !row.item.state().isRead();
}

}  // namespace reader_rows_detail
}  // namespace

QHash<qint64, FoldInfo> foldInfoOf(const QList<ReaderRow>& rows, const QSet<qint64>& folded,
                                   const QSet<qint64>& forcedOpen) {
  const qsizetype n = rows.size();
  std::vector<int> unread(size_t(n) + 1, 0);
  for (qsizetype i = 0; i < n; ++i)
    unread[size_t(i) + 1] = unread[size_t(i)] + (reader_rows_detail::isUnread(rows[i]) ? 1 : 0);
  std::vector<qsizetype> end(size_t(n), n);
  std::vector<qsizetype> stack;
  for (qsizetype i = n - 1; i >= 0; --i) {
    while (!stack.empty() && rows[stack.back()].depth > rows[i].depth) stack.pop_back();
    end[size_t(i)] = stack.empty() ? n : stack.back();
    stack.push_back(i);
  }
  QHash<qint64, FoldInfo> out;
  for (qsizetype i = 0; i < n; ++i) {
    const qsizetype e = end[size_t(i)];
    if (e <= i + 1) continue;
    const qint64 id = rows[i].item.id();
    FoldInfo info;
    info.folded = folded.contains(id) && !forcedOpen.contains(id);
    if (info.folded) {
      info.hiddenCount = int(e - (i + 1));
      info.hiddenUnread = unread[size_t(e)] - unread[size_t(i) + 1];
    }
    out.insert(id, info);
  }
  return out;
}

MessageMatcher quickFilterMatcher(QSet<qint64> ids) {
  return
      [ids = std::move(ids)](const MessageSummary& message) { return ids.contains(message.id()); };
}

RowProjection projectRows(const QList<ReaderRow>& rows, std::optional<qint64> selectedId,
                          const QSet<qint64>& folded, const MessageMatcher& matcher) {
  RowProjection p;
  p.filtering = bool(matcher);
  p.totalCount = int(rows.size());
  if (matcher) {
    std::vector<bool> keep(size_t(rows.size()), false);
    std::vector<qsizetype> stack;
    int matches = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
      const int depth = std::max(0, rows[i].depth);
      if (stack.size() > size_t(depth)) stack.resize(size_t(depth));
      stack.push_back(i);
      const bool accepted = matcher(rows[i].item);
      if (accepted) ++matches;
      if (accepted || (selectedId && rows[i].item.id() == *selectedId))
        for (qsizetype k : stack) keep[size_t(k)] = true;
    }
    for (qsizetype i = 0; i < rows.size(); ++i)
      if (keep[size_t(i)]) p.matched.append(rows[i]);
    p.matchCount = matches;
  } else {
    p.matched = rows;
    p.matchCount = int(rows.size());
  }
  if (folded.isEmpty()) {
    p.folds = foldInfoOf(p.matched, folded);
    p.rows = p.matched;
    return p;
  }
  QSet<qint64> forcedOpen;
  if (selectedId) {
    std::vector<qint64> stack;
    for (const ReaderRow& row : p.matched) {
      const int depth = std::max(0, row.depth);
      if (stack.size() > size_t(depth)) stack.resize(size_t(depth));
      if (row.item.id() == *selectedId) {
        for (qint64 id : stack) forcedOpen.insert(id);
        break;
      }
      stack.push_back(row.item.id());
    }
  }
  p.folds = foldInfoOf(p.matched, folded, forcedOpen);
  std::optional<int> skipDeeperThan;
  for (const ReaderRow& row : p.matched) {
    if (skipDeeperThan && row.depth > *skipDeeperThan) continue;
    p.rows.append(row);
    const auto it = p.folds.constFind(row.item.id());
    if (it != p.folds.cend() && it->folded)
      skipDeeperThan = row.depth;
    else
      skipDeeperThan.reset();
  }
  return p;
}

qsizetype orderedIndex(const QList<ReaderRow>& rows, const MessageSummary& message,
                       const MessageSortChoice& sort) {
  const MessageCompare compare =
      messageComparator(messageSortModeOrder(sort.mode), sort.descending);
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (compare(rows[i].item, message) > 0) return i;
  return rows.size();
}

qint64 chronoMillis(const MessageSummary& message) {
  if (message.writtenAt() && message.writtenAt()->isCalendarValid()) {
    const QDateTime utc = message.writtenAt()->asUtc();
    if (utc.isValid()) return utc.toMSecsSinceEpoch();
  }
  return message.arrivedAt().toMSecsSinceEpoch();
}

bool isUnderRow(const QList<ReaderRow>& rows, qint64 rootId, qint64 messageId) {
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows[i].item.id() != rootId) continue;
    for (qsizetype j = i + 1; j < rows.size() && rows[j].depth > rows[i].depth; ++j)
      if (rows[j].item.id() == messageId) return true;
    return false;
  }
  return false;
}

std::optional<int> listPageTarget(int rowCount, int current, bool forward, double rowExtent,
                                  double scrollOffset, double viewportExtent) {
  if (rowCount <= 0 || !(rowExtent > 0) || !(viewportExtent > 0)) return std::nullopt;
  const int step = std::max(1, int(std::floor(viewportExtent / rowExtent + 1e-6)) - 1);
  int target;
  if (forward) {
    const int bottom = int(std::floor((scrollOffset + viewportExtent) / rowExtent + 1e-6)) - 1;
    target = current < bottom ? bottom : current + step;
  } else {
    const int top = int(std::ceil(scrollOffset / rowExtent - 1e-6));
    target = (current < 0 || top < current) ? top : current - step;
  }
  target = std::clamp(target, 0, rowCount - 1);
  if (target == current) return std::nullopt;
  return target;
}

std::optional<int> nextUnreadThread(const QList<ReaderRow>& rows, int current) {
  QList<int> roots;
  for (int i = 0; i < rows.size(); ++i)
    if (rows[i].depth == 0) roots.append(i);
  if (roots.isEmpty()) return std::nullopt;
  int position = 0;
  if (current >= 0) {
    int i = current;
    while (i > 0 && rows[i].depth >= 1) --i;
    position = std::max(0, int(roots.indexOf(i)));
  }
  const int threads = int(roots.size());
  for (int k = 1; k <= threads; ++k) {
    const int t = (position + k) % threads;
    const int end = t + 1 < threads ? roots[t + 1] : int(rows.size());
    for (int i = roots[t]; i < end; ++i)
      if (reader_rows_detail::isUnread(rows[i])) return i;
  }
  return std::nullopt;
}

std::optional<int> prevThread(const QList<ReaderRow>& rows, int current) {
  if (current < 0) return 0;
  int root = current;
  while (root > 0 && rows[root].depth > 0) --root;
  if (root != current) return root;
  if (current == 0) return std::nullopt;
  int previous = current - 1;
  while (previous > 0 && rows[previous].depth > 0) --previous;
  return previous;
}

std::optional<int> volumeNavTarget(VolumeNavAction action, const QList<ReaderRow>& rows,
                                   int current) {
  const int n = int(rows.size());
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
        if (reader_rows_detail::isUnread(rows[i])) return i;
      }
      return current < 0 ? std::optional(n - 1) : prevArticle();
    }
    case VolumeNavAction::nextUnread: {
      const int start = current < 0 ? 0 : current + 1;
      const int count = current < 0 ? n : n - 1;
      for (int k = 0; k < count; ++k) {
        const int i = (start + k) % n;
        if (reader_rows_detail::isUnread(rows[i])) return i;
      }
      return current < 0 ? std::optional(0) : nextArticle();
    }
    case VolumeNavAction::prevThread:
      return prevThread(rows, current);
    case VolumeNavAction::nextThread:
      for (int i = current + 1; i < n; ++i)
        if (rows[i].depth == 0) return i;
      return std::nullopt;
    case VolumeNavAction::nextUnreadThread:
      return nextUnreadThread(rows, current);
    case VolumeNavAction::firstArticle:
      return 0;
    case VolumeNavAction::lastArticle:
      return n - 1;
    case VolumeNavAction::firstUnread:
      for (int i = 0; i < n; ++i)
        if (reader_rows_detail::isUnread(rows[i])) return i;
      return std::nullopt;
    case VolumeNavAction::lastUnread:
      for (int i = n - 1; i >= 0; --i)
        if (reader_rows_detail::isUnread(rows[i])) return i;
      return std::nullopt;
    case VolumeNavAction::none:
      return std::nullopt;
  }
  return std::nullopt;
}

bool volumeNavForward(VolumeNavAction action) {
  switch (action) {
    case VolumeNavAction::prevArticle:
    case VolumeNavAction::prevUnread:
    case VolumeNavAction::prevThread:
    case VolumeNavAction::lastArticle:
    case VolumeNavAction::lastUnread:
      return false;
    default:
      return true;
  }
}

bool volumeNavSeeksUnread(VolumeNavAction action) {
  switch (action) {
    case VolumeNavAction::nextUnread:
    case VolumeNavAction::prevUnread:
    case VolumeNavAction::nextUnreadThread:
    case VolumeNavAction::firstUnread:
    case VolumeNavAction::lastUnread:
      return true;
    default:
      return false;
  }
}

}  // namespace lw
