#include "backend/reader/reader_selection.h"

#include <QHash>
#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

namespace lw {
namespace {
namespace reader_selection_detail {

bool isViewGroup(const Group& group) {
  return group.kind() == GroupKind::starred || group.kind() == GroupKind::filter ||
         group.kind() == GroupKind::personal;
}

bool isThreaded(MessageSortMode mode) {
  return mode == MessageSortMode::thread || mode == MessageSortMode::threadActivity;
}

QList<ReaderRow> rowsOf(const QList<MessageSummary>& messages, const MessageSortChoice& sort) {
  if (isThreaded(sort.mode))
    return flattenMessageThreads(messages, sort.mode == MessageSortMode::threadActivity,
                                 sort.descending);
  QList<ReaderRow> rows;
  rows.reserve(messages.size());
  for (const MessageSummary& m : messages) rows.append(ReaderRow{m, 0, false});
  return rows;
}

// The two lists hold the same messages in the same order with the same envelopes (what threads
// are made of) and hide the same ones: threading the new list gives the rows of the old one,
// with the new summaries. What a read mark, a star or a score change reads back from the store.
template <typename Hidden>
bool sameThreads(const QList<MessageSummary>& now, const QList<MessageSummary>& before,
                 const Hidden& hidden) {
  if (now.size() != before.size()) return false;
  for (qsizetype i = 0; i < now.size(); ++i) {
    const MessageSummary& a = now[i];
    const MessageSummary& b = before[i];
    if (a.id() != b.id() || hidden(a) != hidden(b) || !a.sameEnvelope(b)) return false;
  }
  return true;
}

// The rows with each summary taken from the new list (which holds the same ids).
QList<ReaderRow> withSummariesOf(QList<ReaderRow> rows, const QList<MessageSummary>& messages) {
  QHash<qint64, qsizetype> at;
  at.reserve(messages.size());
  for (qsizetype i = 0; i < messages.size(); ++i) at.insert(messages[i].id(), i);
  for (ReaderRow& row : rows) row.item = messages[at.value(row.item.id())];
  return rows;
}

qsizetype indexOfId(const QList<ReaderRow>& rows, qint64 id) {
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (rows[i].item.id() == id) return i;
  return -1;
}

// As indexOfId, looking first at the row `hint` and its neighbours (where a step leaves the
// selection).
qsizetype indexOfId(const QList<ReaderRow>& rows, qint64 id, qsizetype hint) {
  for (qsizetype i : {hint, hint + 1, hint - 1})
    if (i >= 0 && i < rows.size() && rows[i].item.id() == id) return i;
  return indexOfId(rows, id);
}

// The indices of the messages whose summaries differ between the two lists, when the lists hold
// the same messages in the same order and hide the same ones, and for thread sorts with the same
// envelopes: the rows of the old list then stand for the new one but for those messages. None
// otherwise, or when so many differ that building the rows again costs about as much.
template <typename Hidden>
std::optional<QList<qsizetype>> flagChanges(const QList<MessageSummary>& now,
                                            const QList<MessageSummary>& before,
                                            const Hidden& hidden, bool threaded) {
  if (now.size() != before.size()) return std::nullopt;
  const qsizetype most = std::max<qsizetype>(64, now.size() / 8);
  QList<qsizetype> changed;
  for (qsizetype i = 0; i < now.size(); ++i) {
    const MessageSummary& a = now[i];
    const MessageSummary& b = before[i];
    if (a.id() != b.id()) return std::nullopt;
    if (a.sameSummary(b)) continue;
    if (hidden(a) != hidden(b) || (threaded && !a.sameEnvelope(b))) return std::nullopt;
    changed.append(i);
    if (changed.size() > most) return std::nullopt;
  }
  return changed;
}

// Where each message stands in the rows built of them (-1 for a hidden one). Flat rows are the
// kept messages in list order.
QList<qint32> rowsOfMessages(const QList<ReaderRow>& rows, const QList<MessageSummary>& messages,
                             bool threaded) {
  QList<qint32> out(messages.size(), -1);
  if (!threaded) {
    qsizetype r = 0;
    for (qsizetype j = 0; j < messages.size() && r < rows.size(); ++j)
      if (rows[r].item.id() == messages[j].id()) out[j] = qint32(r++);
    return out;
  }
  QHash<qint64, qint32> at;
  at.reserve(rows.size());
  for (qsizetype r = 0; r < rows.size(); ++r) at.insert(rows[r].item.id(), qint32(r));
  for (qsizetype j = 0; j < messages.size(); ++j) out[j] = at.value(messages[j].id(), -1);
  return out;
}

// A folded projection of the rows before some of them took new summaries, brought up to the
// patched rows: its visible rows take the new summaries, and every folded row above a row that
// turned read or unread counts it (unreadDelta: +1, -1 or 0 for each changed row). Returns the
// visible rows that changed.
QList<int> patchFoldedProjection(RowProjection& p, QList<qint32>& visibleOf,
                                 const QList<ReaderRow>& rows, const QList<int>& changed,
                                 const QList<int>& unreadDelta) {
  const QList<ReaderRow>& shown = p.rows;
  if (visibleOf.size() != rows.size()) {
    // The visible rows are the rows less those folded away, in the same order.
    visibleOf = QList<qint32>(rows.size(), -1);
    qsizetype v = 0;
    for (qsizetype r = 0; r < rows.size() && v < shown.size(); ++r)
      if (shown.at(v).item.id() == rows.at(r).item.id()) visibleOf[r] = qint32(v++);
  }
  p.matched = rows;
  QList<int> out;
  for (qsizetype k = 0; k < changed.size(); ++k) {
    const int r = changed[k];
    if (const qint32 v = visibleOf.at(r); v >= 0) {
      p.rows[v].item = rows.at(r).item;
      out.append(v);
    }
    if (unreadDelta[k] == 0) continue;
    // The ancestors: walking back, each row shallower than the last one found.
    int depth = rows.at(r).depth;
    for (qsizetype i = r - 1; i >= 0 && depth > 0; --i) {
      const ReaderRow& above = rows.at(i);
      if (above.depth >= depth) continue;
      depth = above.depth;
      const auto it = p.folds.find(above.item.id());
      if (it == p.folds.end() || !it->folded) continue;
      it->hiddenUnread += unreadDelta[k];
      if (visibleOf.at(i) >= 0) out.append(visibleOf.at(i));
    }
  }
  return out;
}

// The key indices of a projection's visible rows (ascending), or none when every row shows.
const QList<qint32>* shownIndices(const RowIndexProjection& p) {
  if (p.visible) return &*p.visible;
  if (p.matched) return &*p.matched;
  return nullptr;
}

// Where the key row `keyIndex` stands among the visible rows (none: every row), or -1.
qsizetype visibleIndexOf(const QList<qint32>* visible, qsizetype keyIndex) {
  if (keyIndex < 0) return -1;
  if (!visible) return keyIndex;
  const auto it = std::lower_bound(visible->cbegin(), visible->cend(), qint32(keyIndex));
  return it != visible->cend() && *it == keyIndex ? it - visible->cbegin() : -1;
}

// The rows of these ids (a flag change), looked for first at `hint`, in ascending order.
// The rows of `keys` that are unread with a negative score, in list order.
QList<int> unreadNegativeRows(const KeyRows& keys) {
  QList<int> out;
  const quint8* flags = keys.flags.constData();
  const qsizetype n = keys.size();
  constexpr quint8 both = KeyRows::readFlag | KeyRows::negativeFlag;
  for (qsizetype i = 0; i < n; ++i)
    if ((flags[i] & both) == KeyRows::negativeFlag) out.append(int(i));
  return out;
}

QList<int> keyRowsOf(const KeyRows& keys, const QList<qint64>& ids, qsizetype hint) {
  QList<int> out;
  if (ids.size() <= 16) {
    for (qint64 id : ids) {
      const qsizetype i = keys.indexOf(id, hint);
      if (i >= 0) out.append(int(i));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Many ids (a chunk of mark all read): one bit per id of their span, when it is not much wider
  // than their count, so that the pass over every row costs a bit test each, not a hash lookup.
  const auto [low, high] = std::minmax_element(ids.cbegin(), ids.cend());
  const quint64 span = quint64(*high) - quint64(*low) + 1;
  if (span != 0 && span <= quint64(ids.size()) * 64) {
    std::vector<quint64> bits(size_t((span + 63) / 64), 0);
    const qint64 base = *low;
    for (const qint64 id : ids) {
      const quint64 at = quint64(id) - quint64(base);
      bits[size_t(at / 64)] |= quint64(1) << (at % 64);
    }
    const ThreadRow<qint64>* r = keys.rows.constData();
    for (qsizetype i = 0; i < keys.size(); ++i) {
      const quint64 at = quint64(r[i].item) - quint64(base);
      if (at < span && (bits[size_t(at / 64)] >> (at % 64) & 1) != 0) out.append(int(i));
    }
    return out;
  }
  const QSet<qint64> wanted(ids.cbegin(), ids.cend());
  for (qsizetype i = 0; i < keys.size(); ++i)
    if (wanted.contains(keys.idAt(i))) out.append(int(i));
  return out;
}

// A folded projection of key rows whose flags alone changed since it was made (for the same
// folds and selection), brought up to the new flags: every folded row above a row that turned
// read or unread counts it, and the visible rows `shown` take the new flags. Returns the visible
// rows that changed, or none when so many rows changed that projecting again costs about as
// much (a chunk of mark all read).
std::optional<QList<int>> patchFoldedKeys(RowIndexProjection& p, KeyRows& shown,
                                          const KeyRows& before, const KeyRows& rows,
                                          const QList<qint64>& ids, qsizetype hint) {
  if (!p.visible || p.matched || ids.size() > std::max<qsizetype>(64, rows.size() / 64))
    return std::nullopt;
  const QList<qint32>& visible = *p.visible;
  QList<int> out;
  for (const int r : keyRowsOf(rows, ids, hint)) {
    if (const qsizetype v = visibleIndexOf(&visible, r); v >= 0) {
      shown.flags[v] = rows.flags.at(r);
      out.append(int(v));
    }
    const int delta = int(rows.unreadAt(r)) - int(before.unreadAt(r));
    if (delta == 0) continue;
    // The ancestors: walking back, each row shallower than the last one found.
    int depth = rows.depthAt(r);
    for (qsizetype i = r - 1; i >= 0 && depth > 0; --i) {
      if (rows.depthAt(i) >= depth) continue;
      depth = rows.depthAt(i);
      const auto it = p.folds.find(rows.idAt(i));
      if (it == p.folds.end() || !it->folded) continue;
      it->hiddenUnread += delta;
      if (const qsizetype v = visibleIndexOf(&visible, i); v >= 0) out.append(int(v));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// What orders a thread among the others, as flattenThreadKeys orders them: the (date key, id)
// of its root, or by activity of its newest row.
struct ThreadOrderKey {
  qint64 dateKey = 0;
  qint64 id = 0;
  bool operator<(const ThreadOrderKey& o) const {
    return dateKey != o.dateKey ? dateKey < o.dateKey : id < o.id;
  }
};

ThreadOrderKey orderKeyAt(const KeyRows& keys, qsizetype i) {
  return ThreadOrderKey{keys.dateKeys[i], keys.idAt(i)};
}

// The rows but the read ones other than `ghost`, as the threads of the rows left would be: a
// reply whose parent is left out roots a thread of its own (an orphan, its replies below it as
// they were), and with the rows' date keys (threaded lists) the threads that lost a row are
// placed again by their root's date or, by activity, by their newest row left. The other threads
// keep their order, which is that order already, and are copied whole. None when no row is left
// out.
std::optional<KeyRows> withoutTurnedRead(const KeyRows& keys, std::optional<qint64> ghost,
                                         const MessageSortChoice& sort) {
  const qsizetype n = keys.size();
  const auto leaves = [&](qsizetype i) { return !keys.unreadAt(i) && keys.idAt(i) != ghost; };
  const bool dated = isThreaded(sort.mode) && keys.dateKeys.size() == n;
  const bool byActivity = sort.mode == MessageSortMode::threadActivity;
  // The threads of the key rows (each from its root to the next root), and whether a row of
  // them leaves.
  struct Span {
    qint32 from;
    qint32 to;
    bool touched;
  };
  std::vector<Span> spans;
  qsizetype left = 0;
  for (qsizetype i = 0; i < n; ++i) {
    if (keys.depthAt(i) == 0 || spans.empty()) spans.push_back(Span{qint32(i), qint32(i), false});
    spans.back().to = qint32(i + 1);
    if (leaves(i)) {
      spans.back().touched = true;
      ++left;
    }
  }
  if (left == 0) return std::nullopt;
  // The threads the touched ones fall into, each as its rows (new depths and orphan marks) and
  // their places in the key rows, in their order: a row whose parent leaves roots one.
  struct Piece {
    ThreadOrderKey key;
    // The span it came from (pieces stay where that span was without date keys).
    qint32 span;
    QList<ThreadRow<qint64>> rows;
    std::vector<qint32> from;
  };
  std::vector<Piece> pieces;
  {
    // The row's ancestors: their depth, their depth now (-1: left out) and their piece.
    struct Above {
      int depth;
      int depthNow;
      qint32 piece;
    };
    std::vector<Above> above;
    for (qint32 s = 0; s < qint32(spans.size()); ++s) {
      if (!spans[s].touched) continue;
      above.clear();
      for (qint32 i = spans[s].from; i < spans[s].to; ++i) {
        const int depth = keys.depthAt(i);
        while (!above.empty() && above.back().depth >= depth) above.pop_back();
        if (leaves(i)) {
          above.push_back(Above{depth, -1, -1});
          continue;
        }
        ThreadRow<qint64> row = keys.rows[i];
        qint32 piece;
        if (!above.empty() && above.back().depthNow >= 0) {
          row.depth = above.back().depthNow + 1;
          piece = above.back().piece;
          if (dated && byActivity)
            pieces[piece].key = std::max(pieces[piece].key, orderKeyAt(keys, i));
        } else {
          // The root, or a reply whose parent is left out: it roots a thread now, as threading
          // marks a reply without its parent.
          if (!above.empty()) row.orphan = true;
          row.depth = 0;
          piece = qint32(pieces.size());
          pieces.push_back(Piece{dated ? orderKeyAt(keys, i) : ThreadOrderKey{}, s, {}, {}});
        }
        above.push_back(Above{depth, row.depth, piece});
        pieces[piece].rows.append(row);
        pieces[piece].from.push_back(i);
      }
    }
  }
  // The untouched threads in their order, and the pieces sorted as flattenThreadKeys orders
  // threads (without date keys: where their thread was), merged in among them.
  const auto spanKey = [&](const Span& span) {
    ThreadOrderKey key = orderKeyAt(keys, span.from);
    if (byActivity)
      for (qint32 i = span.from + 1; i < span.to; ++i) key = std::max(key, orderKeyAt(keys, i));
    return key;
  };
  const auto before = [&sort](const ThreadOrderKey& a, const ThreadOrderKey& b) {
    return sort.descending ? b < a : a < b;
  };
  std::vector<qint32> order(pieces.size());
  for (qint32 p = 0; p < qint32(pieces.size()); ++p) order[p] = p;
  if (dated)
    std::stable_sort(order.begin(), order.end(),
                     [&](qint32 a, qint32 b) { return before(pieces[a].key, pieces[b].key); });
  KeyRows out;
  out.rows.resize(n - left);
  out.flags.resize(n - left);
  if (dated) out.dateKeys.resize(n - left);
  ThreadRow<qint64>* rows = out.rows.data();
  quint8* flags = out.flags.data();
  qint64* dates = dated ? out.dateKeys.data() : nullptr;
  qsizetype to = 0;
  const auto copySpan = [&](const Span& span) {
    const qsizetype count = span.to - span.from;
    std::copy_n(keys.rows.constData() + span.from, count, rows + to);
    std::copy_n(keys.flags.constData() + span.from, count, flags + to);
    if (dated) std::copy_n(keys.dateKeys.constData() + span.from, count, dates + to);
    to += count;
  };
  const auto copyPiece = [&](const Piece& piece) {
    for (qsizetype k = 0; k < piece.rows.size(); ++k, ++to) {
      rows[to] = piece.rows[k];
      flags[to] = keys.flags[piece.from[size_t(k)]];
      if (dated) dates[to] = keys.dateKeys[piece.from[size_t(k)]];
    }
  };
  size_t next = 0;
  for (qint32 s = 0; s < qint32(spans.size()); ++s) {
    const Span& span = spans[s];
    if (dated) {
      if (span.touched) continue;
      const ThreadOrderKey key = spanKey(span);
      while (next < order.size() && before(pieces[order[next]].key, key))
        copyPiece(pieces[order[next++]]);
      copySpan(span);
    } else if (span.touched) {
      while (next < order.size() && pieces[order[next]].span == s) copyPiece(pieces[order[next++]]);
    } else {
      copySpan(span);
    }
  }
  while (next < order.size()) copyPiece(pieces[order[next++]]);
  assert(to == n - left);
  return out;
}

// Whether by activity the thread of the kept row `at` owes its place to that row: its newest
// row, so that without it the thread would move.
bool placesItsThread(const KeyRows& kept, qsizetype at) {
  qsizetype root = at;
  while (root > 0 && kept.depthAt(root) > 0) --root;
  const ThreadOrderKey own = orderKeyAt(kept, at);
  for (qsizetype i = root; i < kept.size() && (i == root || kept.depthAt(i) > 0); ++i)
    if (i != at && own < orderKeyAt(kept, i)) return false;
  return kept.depthAt(at) > 0 || (at + 1 < kept.size() && kept.depthAt(at + 1) > 0);
}

// The rows withoutTurnedRead gives for `keys` when they are the rows of `last.keys` but for the
// flags of `changed` (none: the same flags), with the ghost `ghost`: the kept rows of `last` with
// those flags, less the rows no longer kept (the ghost left behind, a row turned read) when none
// of them has replies below it (nor, by activity, keeps its thread where it is), so that the
// others keep their depths and places. None otherwise (a row kept now that was not, a left row
// with replies, many rows leaving): the rows are made again.
template <typename Left>
std::optional<KeyRows> patchedWithoutTurnedRead(const std::optional<Left>& last,
                                                const KeyRows& keys,
                                                const std::optional<QList<qint64>>& changed,
                                                std::optional<qint64> ghost,
                                                const MessageSortChoice& sort) {
  if (!last || keys.size() != last->keys.size() ||
      keys.rows.constData() != last->keys.rows.constData())
    return std::nullopt;
  const bool sameFlags = keys.flags.constData() == last->keys.flags.constData();
  if (!sameFlags && !changed) return std::nullopt;
  if (sameFlags && last->ghost == ghost) return last->kept;
  QList<qint64> touched = sameFlags ? QList<qint64>() : *changed;
  if (last->ghost != ghost) {
    if (last->ghost) touched.append(*last->ghost);
    if (ghost) touched.append(*ghost);
  }
  const bool activity = sort.mode == MessageSortMode::threadActivity;
  // Each row that leaves is looked for and closed up over the whole list: for a few only.
  constexpr qsizetype fewLeaving = 16;
  qsizetype leaving = 0;
  KeyRows out = last->kept;
  for (const qint64 id : std::as_const(touched)) {
    const qsizetype from = keys.indexOf(id);
    if (from < 0) continue;
    const qsizetype at = out.indexOf(id);
    const bool kept = keys.unreadAt(from) || id == ghost;
    if (kept && at < 0) return std::nullopt;
    if (!kept && at >= 0) {
      if (++leaving > fewLeaving) return std::nullopt;
      if (at + 1 < out.size() && out.depthAt(at + 1) > out.depthAt(at)) return std::nullopt;
      if (activity && out.dateKeys.size() == out.size() && placesItsThread(out, at))
        return std::nullopt;
      out.rows.remove(at);
      out.flags.remove(at);
      if (!out.dateKeys.isEmpty()) out.dateKeys.remove(at);
      continue;
    }
    if (at >= 0) out.flags[at] = keys.flags[from];
  }
  return out;
}

}  // namespace reader_selection_detail
}  // namespace

void ReaderSelection::select(qint64 id) {
  selectedId = id;
  if (pinnedId != id) pinnedId.reset();
}

void ReaderSelection::summon(qint64 id) {
  selectedId = id;
  pinnedId = id;
  retargeted = false;
  ghost.reset();
}

void ReaderSelection::retarget(qint64 id) {
  selectedId = id;
  pinnedId = id;
  retargeted = true;
}

void ReaderSelection::clearForDelete() {
  selectedId.reset();
  ghost.reset();
}

ReaderResolution ReaderSelection::resolve(const ReaderListInput& in) {
  const auto hidden = [&in](const MessageSummary& m) {
    return (in.scoringOn && m.state().score() <= hideScore) || (in.isBlocked && in.isBlocked(m));
  };
  // Blocked senders count as the same when there are none, or when the revisions agree.
  const quint64 blockedRevision = in.isBlocked ? in.blockedRevision : 0;
  const bool blockedKnown = !in.isBlocked || in.blockedRevision != 0;
  const bool reuse = _built && !in.arrangedRows && blockedKnown &&
                     blockedRevision == _built->blockedRevision &&
                     in.messages.constData() == _built->messages.constData() &&
                     in.messages.size() == _built->messages.size() && in.sort == _built->sort &&
                     in.scoringOn == _built->scoringOn;
  const bool threaded = reader_selection_detail::isThreaded(in.sort.mode);
  const bool wasBuilt = _returnedBuilt;
  _returnedBuilt = false;
  std::optional<QList<int>> patched;
  QList<MessageSummary> kept;
  QList<ReaderRow> rows;
  if (reuse) {
    // Steps 1 to 3 over the same list give the same rows and unread negatives.
    rows = _built->rows;
  } else {
    std::optional<Built> previous;
    if (blockedKnown) previous = std::move(_built);
    _built.reset();
    // 1. Hidden messages. Most lists hide none: they are then taken as they are, not copied (a
    // copy of a large list costs more than the scan).
    if ((in.scoringOn || in.isBlocked) &&
        std::any_of(in.messages.cbegin(), in.messages.cend(), hidden)) {
      kept.reserve(in.messages.size());
      for (const MessageSummary& m : in.messages)
        if (!hidden(m)) kept.append(m);
    } else {
      kept = in.messages;
    }
    // 2. Unread negatives.
    unreadNegatives.clear();
    if (in.scoringOn)
      for (const MessageSummary& m : in.messages)
        if (!m.state().isRead() && m.state().score() < 0) unreadNegatives.append(m.id());
    // 3. Rows: the arranged rows of a window as given (less the hidden ones), else the kept
    // messages threaded or one row each.
    std::optional<RowProjection> patchedProjection;
    QSet<qint64> projectedFolds;
    std::optional<qint64> projectedSelection;
    QList<qint32> visibleOf;
    QList<qint32> rowOf;
    std::optional<QList<qsizetype>> changes;
    if (previous && !in.arrangedRows && previous->sort == in.sort &&
        previous->scoringOn == in.scoringOn && previous->blockedRevision == blockedRevision)
      changes =
          reader_selection_detail::flagChanges(in.messages, previous->messages, hidden, threaded);
    if (changes) {
      // Only flags changed (a read mark, a star, a score): the last build's rows with the new
      // summaries of those messages, and its projection when it did not depend on the
      // selection (nothing folded, so no unread count below a fold to change). The rows are
      // taken out of every list here that holds them, so that they are changed in place when
      // nobody else holds them either (a copy of a large list costs more than the rest).
      rowOf = previous->rowOf.isEmpty() ? reader_selection_detail::rowsOfMessages(
                                              previous->rows, previous->messages, threaded)
                                        : std::move(previous->rowOf);
      rows = std::move(previous->rows);
      std::optional<RowProjection> last = std::move(previous->projection);
      previous->projection.reset();
      // A folded projection holds for the folds and the selection it was made for.
      if (last && !previous->projectedFolds.isEmpty() &&
          (previous->projectedFolds != in.folded || previous->projectedSelection != selectedId))
        last.reset();
      // The last visible and matched rows, when they are these rows or the projection's, hold
      // nothing these do not: a message listed before is listed again.
      const auto held = [&](const std::optional<QList<ReaderRow>>& list) {
        return list && (list->constData() == rows.constData() ||
                        (last && list->constData() == last->rows.constData()));
      };
      if (held(visibleRows)) visibleRows.reset();
      if (held(matchedRows)) matchedRows.reset();
      // The projection's lists that are the rows themselves are let go of as well (and set
      // again below): a projection that shows every row has no fold to count.
      const bool everyRowShown = last && last->rows.constData() == rows.constData();
      if (last) {
        last->matched = {};
        if (everyRowShown) last->rows = {};
      }
      QList<int> at;
      QList<int> unreadDelta;
      for (qsizetype j : *changes) {
        const qint32 r = rowOf[j];
        if (r < 0) continue;
        const bool wasUnread = !rows.at(r).item.state().isRead();
        const bool unread = !in.messages.at(j).state().isRead();
        rows[r].item = in.messages[j];
        at.append(r);
        unreadDelta.append(int(unread) - int(wasUnread));
      }
      if (last && (previous->projectedFolds.isEmpty() || everyRowShown)) {
        // Without folds the projection is the rows, and its fold entries hold no counts.
        last->rows = rows;
        last->matched = rows;
        patched = std::move(at);
      } else if (last) {
        visibleOf = std::move(previous->visibleOf);
        patched =
            reader_selection_detail::patchFoldedProjection(*last, visibleOf, rows, at, unreadDelta);
      }
      if (last) {
        patchedProjection = std::move(last);
        projectedFolds = previous->projectedFolds;
        projectedSelection = previous->projectedSelection;
      }
    } else if (in.arrangedRows) {
      rows.reserve(in.arrangedRows->size());
      for (const ReaderRow& row : *in.arrangedRows)
        if (!hidden(row.item)) rows.append(row);
    } else if (previous && reader_selection_detail::isThreaded(in.sort.mode) &&
               previous->sort == in.sort && previous->scoringOn == in.scoringOn &&
               previous->blockedRevision == blockedRevision &&
               reader_selection_detail::sameThreads(in.messages, previous->messages, hidden)) {
      // Threading a large list is most of a build: a list whose threads cannot have changed
      // takes the last build's rows.
      rows = reader_selection_detail::withSummariesOf(previous->rows, in.messages);
    } else {
      rows = reader_selection_detail::rowsOf(kept, in.sort);
    }
    if (!in.arrangedRows && blockedKnown)
      _built = Built{in.messages,
                     in.sort,
                     in.scoringOn,
                     blockedRevision,
                     rows,
                     std::move(patchedProjection),
                     std::move(rowOf),
                     std::move(projectedFolds),
                     projectedSelection,
                     std::move(visibleOf)};
  }
  const auto insertRow = [&](const MessageSummary& summary, int depth) {
    if (threaded && in.arrangedRows) {
      // Back after the last row that stood before it in the previous build (the end when it
      // was not there).
      const auto& previous = matchedRows ? matchedRows : visibleRows;
      qsizetype at = rows.size();
      if (previous) {
        QSet<qint64> before;
        for (const ReaderRow& row : *previous) {
          if (row.item.id() == summary.id()) break;
          before.insert(row.item.id());
        }
        if (before.size() < previous->size()) {
          at = 0;
          for (qsizetype i = 0; i < rows.size(); ++i)
            if (before.contains(rows[i].item.id())) at = i + 1;
        }
      }
      rows.insert(at, ReaderRow{summary, depth, false});
    } else if (threaded) {
      if (reuse) {
        // Step 1 again, for the rows taken over from the last build.
        for (const MessageSummary& m : in.messages)
          if (!hidden(m)) kept.append(m);
      }
      QList<MessageSummary> with = kept;
      with.append(summary);
      rows = reader_selection_detail::rowsOf(with, in.sort);
    } else {
      rows.insert(orderedIndex(rows, summary, in.sort), ReaderRow{summary, depth, false});
    }
  };
  // 4. Show-read change (I3).
  const bool showReadChanged = takeShowRead(in.showRead);
  // 5. Listed?
  bool listed = false;
  if (selectedId && reader_selection_detail::indexOfId(rows, *selectedId, _lastIndex) >= 0) {
    ghost.reset();
    listed = true;
  }
  // 6. Ghost rows (I2).
  if (!listed && selectedId && !in.showRead && !showReadChanged &&
      (!in.group || !reader_selection_detail::isViewGroup(*in.group) ||
       selectedId == lastMarkedId)) {
    if (!ghost || ghost->item.id() != *selectedId) {
      ghost.reset();
      const auto& previous = matchedRows ? matchedRows : visibleRows;
      if (previous) {
        const qsizetype i = reader_selection_detail::indexOfId(*previous, *selectedId);
        if (i >= 0) ghost = (*previous)[i];
      }
    }
    if (ghost) {
      const SummaryLookup looked = in.lookup ? in.lookup(*selectedId) : SummaryLookup{};
      const MessageSummary current = looked.summary.value_or(ghost->item);
      const MessageSummary* judged = &current;
      for (const MessageSummary& m : in.messages)
        if (m.id() == *selectedId) {
          judged = &m;
          break;
        }
      if (hidden(*judged)) {
        ghost.reset();
      } else {
        // Left out of the unread-only list and not for its score: read, as the list has it,
        // whatever an older summary says (one read between a mark unread and a mark read again).
        insertRow(current.withState(current.state().withRead(true)), ghost->depth);
        ghost = rows[reader_selection_detail::indexOfId(rows, *selectedId)];
        listed = true;
      }
    }
  }
  // 7. Pinned messages.
  bool pending = false;
  if (!listed && selectedId && pinnedId == selectedId) {
    const SummaryLookup looked = in.lookup ? in.lookup(*selectedId) : SummaryLookup{};
    if (looked.loading && !looked.summary) {
      pending = true;
    } else if (looked.summary) {
      const MessageSummary& s = *looked.summary;
      const bool member = !in.group || reader_selection_detail::isViewGroup(*in.group) ||
                          s.groupId() == in.group->id();
      const bool scoreHidden = in.scoringOn && s.state().score() <= hideScore && !retargeted;
      const bool blocked = in.isBlocked && in.isBlocked(s);
      if (member && !scoreHidden && !blocked) {
        insertRow(s, 0);
        listed = true;
      }
    }
  }
  // 8. No rows.
  if (rows.isEmpty()) {
    visibleRows.reset();
    matchedRows.reset();
    return ReaderResolution{};
  }
  // 9. Projection (of the rows built before, when nothing but the selection moved).
  const bool sameRows =
      _built && rows.constData() == _built->rows.constData() && rows.size() == _built->rows.size();
  // Without a quick filter the projection depends on the rows, the folds and, with folds, the
  // selection: it is kept for them.
  const bool projectionKept = sameRows && !in.matcher && _built->projection &&
                              _built->projectedFolds == in.folded &&
                              (in.folded.isEmpty() || _built->projectedSelection == selectedId);
  RowProjection projection =
      projectionKept ? *_built->projection : projectRows(rows, selectedId, in.folded, in.matcher);
  if (sameRows && !in.matcher && !projectionKept) {
    _built->projection = projection;
    _built->projectedFolds = in.folded;
    _built->projectedSelection = selectedId;
    _built->visibleOf.clear();
  }
  if (projection.rows.isEmpty()) {
    visibleRows.reset();
    matchedRows.reset();
    ReaderResolution out;
    out.projection = std::move(projection);
    out.selectionKept = listed;
    out.pending = pending;
    return out;
  }
  // 10. Entry anchor.
  if (!listed && !pending) {
    QList<MessageSummary> matchedMessages;
    matchedMessages.reserve(projection.matched.size());
    for (const ReaderRow& row : projection.matched) matchedMessages.append(row.item);
    selectedId = in.anchor ? in.anchor(matchedMessages, projection.matched) : std::nullopt;
    if (selectedId && reader_selection_detail::indexOfId(projection.rows, *selectedId) < 0)
      projection = projectRows(rows, selectedId, in.folded, in.matcher);
  }
  // 11. Store, and the index (I1).
  visibleRows = projection.rows;
  matchedRows = projection.matched;
  ReaderResolution out;
  const qsizetype index =
      selectedId ? reader_selection_detail::indexOfId(projection.rows, *selectedId, _lastIndex)
                 : -1;
  if (index >= 0) {
    out.index = int(index);
  } else if (!pending) {
    selectedId = projection.rows.first().item.id();
  }
  _lastIndex = out.index;
  out.rows = projection.rows;
  _returnedBuilt = _built && _built->projection &&
                   out.rows.constData() == _built->projection->rows.constData() &&
                   out.rows.size() == _built->projection->rows.size();
  if (wasBuilt && _returnedBuilt) {
    if (patched)
      out.changedRows = std::move(patched);
    else if (reuse)
      out.changedRows = QList<int>{};
  }
  out.projection = std::move(projection);
  out.selectionKept = listed;
  out.pending = pending;
  return out;
}

bool ReaderSelection::takeShowRead(bool showRead) {
  const bool changed = lastShowRead && *lastShowRead != showRead;
  if (changed) {
    ghost.reset();
    pinnedId.reset();
  }
  lastShowRead = showRead;
  return changed;
}

KeyedResolution ReaderSelection::resolveKeys(const KeyedListInput& in) {
  using namespace reader_selection_detail;
  // 6. Ghost rows, as the store keeps them: the rows that turned read, but for the selected one
  // (unless show-read is changing, which drops the ghost; in a view, only when the reader itself
  // marked it read, or when it is pinned: the store lists a pin the list does not hold).
  std::optional<KeyRows> withoutTurned;
  if (in.keepsTurnedRead && !in.showRead) {
    const bool showReadChanging = lastShowRead && *lastShowRead != in.showRead;
    const bool ghostKept =
        !showReadChanging && (!in.group || !isViewGroup(*in.group) || selectedId == lastMarkedId ||
                              (selectedId && pinnedId == selectedId));
    const std::optional<qint64> ghostId = ghostKept ? selectedId : std::nullopt;
    withoutTurned = patchedWithoutTurnedRead(_turnedLeft, in.keys, in.changedIds, ghostId, in.sort);
    if (!withoutTurned) withoutTurned = withoutTurnedRead(in.keys, ghostId, in.sort);
    _turnedLeft.reset();
    if (withoutTurned) _turnedLeft = TurnedReadLeft{in.keys, ghostId, *withoutTurned};
  } else {
    _turnedLeft.reset();
  }
  const KeyRows& rows = withoutTurned ? *withoutTurned : in.keys;
  // The same rows as last time (a step, or a value that changed flags alone).
  const bool sameRows = _keyedRows && rows.rows.constData() == _keyedRows->rows.constData() &&
                        rows.size() == _keyedRows->size();
  const bool sameFlags = sameRows && rows.flags.constData() == _keyedRows->flags.constData();
  const bool lastShowedAll =
      _keyedProjection && !_keyedProjection->matched && !_keyedProjection->visible;
  // 1 and 3: the store left out the hidden messages and threaded the rows.
  // 2. Unread negatives (the hidden ones after those listed). The listed ones are kept as row
  // indices of the key rows: a step (the same flags) keeps them, a change of a few rows' flags
  // looks at those rows alone, anything else passes over every row.
  unreadNegatives.clear();
  if (in.scoringOn) {
    const bool patchable = sameRows && in.changedIds && in.changedIds->size() <= 256;
    if (!_negativeRows || !(sameFlags || patchable)) {
      _negativeRows = unreadNegativeRows(rows);
    } else if (!sameFlags) {
      for (const int r : keyRowsOf(rows, *in.changedIds, _lastKeyIndex)) {
        const auto it = std::lower_bound(_negativeRows->begin(), _negativeRows->end(), r);
        const bool held = it != _negativeRows->end() && *it == r;
        const bool now = rows.unreadAt(r) && rows.negativeAt(r);
        if (held && !now) _negativeRows->erase(it);
        if (!held && now) _negativeRows->insert(it, r);
      }
    }
    unreadNegatives.reserve(_negativeRows->size() + in.hiddenUnread.size());
    for (const int r : *_negativeRows) unreadNegatives.append(rows.idAt(r));
    unreadNegatives.append(in.hiddenUnread);
  } else {
    _negativeRows.reset();
  }
  // 4. Show-read change (I3). A new read filter is a new watch of the keys: the rows it kept
  // after they turned read are gone with the old one.
  takeShowRead(in.showRead);
  // 5. Listed?
  bool listed = false;
  qsizetype at = selectedId ? rows.indexOf(*selectedId, _lastKeyIndex) : -1;
  if (at >= 0) {
    ghost.reset();
    listed = true;
  }
  // 6 and 7. A ghost or a pin is listed by the store; a pin whose summary is still loading
  // leaves the selection alone.
  bool pending = false;
  if (!listed && selectedId && pinnedId == selectedId) {
    const SummaryLookup looked = in.lookup ? in.lookup(*selectedId) : SummaryLookup{};
    pending = looked.loading && !looked.summary;
  }
  visibleRows.reset();
  matchedRows.reset();
  // 8. No rows.
  if (rows.isEmpty()) {
    _keyedRows.reset();
    _negativeRows.reset();
    _keyedProjection.reset();
    _keyedShown.reset();
    _lastKeyIndex = -1;
    return KeyedResolution{};
  }
  // 9. Projection. A folded one made for these rows, folds and selection holds but for the
  // counts below its folds when only flags changed: it is patched, not made again.
  std::function<bool(qsizetype)> accept;
  if (in.filterIds)
    accept = [&rows, &ids = *in.filterIds](qsizetype i) { return ids.contains(rows.idAt(i)); };
  std::optional<QList<int>> patchedShown;
  RowIndexProjection projection;
  const QList<qint64> unchanged;
  const QList<qint64>* flagChanges =
      sameFlags ? &unchanged : (sameRows && in.changedIds ? &*in.changedIds : nullptr);
  if (flagChanges && !in.filterIds && listed && _keyedProjection && _keyedShown &&
      _projectedFolds == in.folded && _projectedFor == selectedId) {
    projection = std::move(*_keyedProjection);
    _keyedProjection.reset();
    patchedShown = patchFoldedKeys(projection, *_keyedShown, *_keyedRows, rows, *flagChanges, at);
  }
  if (!patchedShown) {
    _keyedShown.reset();
    projection = projectRowIndices(rows, selectedId, in.folded, accept, false);
    _projectedFolds = in.folded;
    _projectedFor = selectedId;
  }
  KeyedResolution out;
  if ((shownIndices(projection) ? shownIndices(projection)->size() : rows.size()) == 0) {
    _keyedRows = rows;
    _keyedProjection = projection;
    _lastKeyIndex = -1;
    out.projection = std::move(projection);
    out.selectionKept = listed;
    out.pending = pending;
    return out;
  }
  // 10. Entry anchor.
  if (!listed && !pending) {
    selectedId = in.anchor ? in.anchor(rows, projection.matched) : std::nullopt;
    at = selectedId ? rows.indexOf(*selectedId) : -1;
    if (selectedId && visibleIndexOf(shownIndices(projection), at) < 0) {
      projection = projectRowIndices(rows, selectedId, in.folded, accept, false);
      _projectedFor = selectedId;
    }
  }
  // 11. The index (I1).
  const QList<qint32>* shown = shownIndices(projection);
  const qsizetype index = visibleIndexOf(shown, at);
  if (index >= 0) {
    out.index = int(index);
  } else if (!pending) {
    at = shown ? shown->first() : 0;
    selectedId = rows.idAt(at);
  }
  const bool showsAll = !shown;
  if (patchedShown) {
    out.rows = *_keyedShown;
    out.changedRows = std::move(patchedShown);
  } else if (showsAll) {
    out.rows = rows;
  } else {
    out.rows = rows.rowsAt(*shown);
    // Kept for a patch of flags alone, when nothing filters the rows.
    if (!projection.matched) _keyedShown = out.rows;
  }
  if (showsAll && lastShowedAll) {
    if (sameFlags)
      out.changedRows = QList<int>{};
    else if (sameRows && in.changedIds)
      out.changedRows = keyRowsOf(rows, *in.changedIds, at);
  }
  _keyedRows = rows;
  _keyedProjection = projection;
  _lastKeyIndex = index >= 0 || !pending ? at : -1;
  out.projection = std::move(projection);
  out.selectionKept = listed;
  out.pending = pending;
  return out;
}

void ListMultiSelection::clear() {
  _ids.clear();
  _marked.clear();
  _anchor.reset();
  _lead.reset();
}

void ListMultiSelection::setIds(QList<qint64> ids) {
  _ids = std::move(ids);
  _marked = QSet<qint64>(_ids.cbegin(), _ids.cend());
}

void ListMultiSelection::assertInvariants() const {
  assert(_ids.size() != 1);  // I1
  assert(_ids.size() == _marked.size());
}

qint64 ListMultiSelection::nearestMarked(qint64 id, const QList<qint64>& rowIds,
                                         const QList<qint64>& previousRows) const {
  // A row that left the list is looked for where it stood in the rows seen last, so the
  // nearest marked neighbour there wins over the first marked row.
  const QList<qint64>* rows = &rowIds;
  qsizetype at = rowIds.indexOf(id);
  if (at < 0) {
    at = previousRows.indexOf(id);
    rows = &previousRows;
  }
  if (at < 0) {
    for (const qint64 row : rowIds)
      if (_marked.contains(row)) return row;
    return _ids.first();
  }
  for (qsizetype d = 1; d < rows->size(); ++d) {
    if (at + d < rows->size() && _marked.contains((*rows)[at + d])) return (*rows)[at + d];
    if (at - d >= 0 && _marked.contains((*rows)[at - d])) return (*rows)[at - d];
  }
  return _ids.first();
}

std::optional<qint64> ListMultiSelection::toggle(qint64 id, std::optional<qint64> current,
                                                 const QList<qint64>& rowIds) {
  _lastRowIds = rowIds;
  _lead = id;
  if (!active()) {
    _anchor = id;
    if (current && *current != id) setIds({*current, id});
    assertInvariants();
    return id;
  }
  if (_marked.contains(id)) {
    _ids.removeOne(id);
    _marked.remove(id);
    if (_ids.size() < 2) {
      const std::optional<qint64> remaining = _ids.isEmpty() ? current : _ids.first();
      clear();
      assertInvariants();
      return remaining;
    }
    std::optional<qint64> result = current;
    if (current == id) result = nearestMarked(id, rowIds, rowIds);
    _anchor = result;
    assertInvariants();
    return result;
  }
  _ids.append(id);
  _marked.insert(id);
  _anchor = id;
  assertInvariants();
  return id;
}

qint64 ListMultiSelection::extendTo(qint64 id, std::optional<qint64> current,
                                    const QList<qint64>& rowIds) {
  const qint64 start = _anchor ? *_anchor : current ? *current : id;
  _lastRowIds = rowIds;
  _lead = id;
  const qsizetype a = rowIds.indexOf(start);
  const qsizetype b = rowIds.indexOf(id);
  if (a < 0 || b < 0 || a == b) {
    clear();
    _anchor = id;
    assertInvariants();
    return id;
  }
  setIds(rowIds.mid(std::min(a, b), std::abs(a - b) + 1));
  _anchor = start;
  assertInvariants();
  return id;
}

std::optional<qint64> ListMultiSelection::selectAll(const QList<qint64>& rowIds,
                                                    std::optional<qint64> current) {
  _lastRowIds = rowIds;
  if (rowIds.size() < 2) {
    clear();
    return rowIds.isEmpty() ? current : std::optional(rowIds.first());
  }
  setIds(rowIds);
  const qint64 next = current && _marked.contains(*current) ? *current : rowIds.first();
  _anchor = next;
  assertInvariants();
  return next;
}

std::optional<qint64> ListMultiSelection::retain(const QList<qint64>& rowIds,
                                                 std::optional<qint64> current) {
  const QList<qint64> previous = std::exchange(_lastRowIds, rowIds);
  if (!active()) return current;
  const QSet<qint64> present(rowIds.cbegin(), rowIds.cend());
  QList<qint64> kept;
  for (const qint64 id : _ids)
    if (present.contains(id)) kept.append(id);
  if (kept.size() <= 1) {
    const std::optional<qint64> value = kept.isEmpty() ? current : std::optional(kept.first());
    clear();
    assertInvariants();
    return value;
  }
  setIds(std::move(kept));
  const bool anchorDropped = _anchor && !_marked.contains(*_anchor);
  if (anchorDropped) _anchor.reset();
  if (current && _marked.contains(*current)) {
    assertInvariants();
    return current;
  }
  const qint64 next = current ? nearestMarked(*current, rowIds, previous) : _ids.first();
  if (anchorDropped) _anchor = next;
  assertInvariants();
  return next;
}

}  // namespace lw
