// The reader's row functions: quick filter and folding, the navigation targets and paging.
#include <gtest/gtest.h>

#include "backend/reader/key_rows.h"
#include "backend/reader/reader_rows.h"
#include "backend/reader/reader_rows_generic.h"

namespace reader_rows_test {

using lw::MessageSummary;
using lw::ReaderRow;
using lw::VolumeNavAction;
using Rows = QList<ReaderRow>;
using Ids = QList<qint64>;

MessageSummary message(qint64 id, bool read, QString subject = QStringLiteral("s")) {
  MessageSummary::Fields f;
  f.id = id;
  f.state = lw::MessageState(read, false, 0);
  f.envelope.subject = std::move(subject);
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1000 + id, Qt::UTC);
  return MessageSummary(std::move(f));
}

// (id, depth, read) in row order.
struct R {
  qint64 id;
  int depth;
  bool read = true;
};
Rows rows(std::initializer_list<R> spec) {
  Rows out;
  for (const R& r : spec) out.append(ReaderRow{message(r.id, r.read), r.depth, false});
  return out;
}
Ids idsOf(const Rows& rs) {
  Ids out;
  for (const auto& r : rs) out << r.item.id();
  return out;
}

// Thread 1: 1 > 2 > 3 > 4 (deep), 1 > 5; thread 6: 6 > 7; thread 8 alone.
Rows threads(bool allRead = true) {
  return rows({{1, 0, allRead},
               {2, 1, allRead},
               {3, 2, allRead},
               {4, 3, allRead},
               {5, 1, allRead},
               {6, 0, allRead},
               {7, 1, allRead},
               {8, 0, allRead}});
}

lw::MessageMatcher onlyIds(Ids ids) {
  return [ids](const MessageSummary& m) { return ids.contains(m.id()); };
}

TEST(ProjectRows, ADeepMatchKeepsItsAncestorsAndCountsOnce) {
  const auto p = lw::projectRows(threads(), std::nullopt, {}, onlyIds({4}));
  EXPECT_TRUE(p.filtering);
  EXPECT_EQ(idsOf(p.rows), Ids({1, 2, 3, 4}));
  EXPECT_EQ(idsOf(p.matched), Ids({1, 2, 3, 4}));
  EXPECT_EQ(p.matchCount, 1);
  EXPECT_EQ(p.totalCount, 8);
}

TEST(ProjectRows, TheSelectedRowStaysWithItsAncestorsAndIsNotCounted) {
  const auto p = lw::projectRows(threads(), 7, {}, onlyIds({8}));
  EXPECT_EQ(idsOf(p.rows), Ids({6, 7, 8}));
  EXPECT_EQ(p.matchCount, 1);
  const auto none = lw::projectRows(threads(), std::nullopt, {}, {});
  EXPECT_FALSE(none.filtering);
  EXPECT_EQ(none.matchCount, 8);
}

TEST(ProjectRows, FoldingHidesSubtreesButAThreadHoldingTheSelectionShowsOpen) {
  Rows rs = threads(false);
  rs[2].item = message(3, true);  // one read row inside thread 1
  const QSet<qint64> folded{1, 6, 8};
  const auto closed = lw::projectRows(rs, std::nullopt, folded);
  EXPECT_EQ(idsOf(closed.rows), Ids({1, 6, 8}));
  EXPECT_EQ(closed.folds.value(1), (lw::FoldInfo{true, 4, 3}));
  EXPECT_EQ(closed.folds.value(6), (lw::FoldInfo{true, 1, 1}));
  EXPECT_FALSE(closed.folds.contains(8));  // no replies: no entry, folded or not
  EXPECT_EQ(closed.folds.value(2), (lw::FoldInfo{false, 0, 0}));

  const auto open = lw::projectRows(rs, 4, folded);
  EXPECT_EQ(idsOf(open.rows), Ids({1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(open.folds.value(1), (lw::FoldInfo{false, 0, 0}));
  EXPECT_TRUE(open.folds.value(6).folded);
}

// The projection by index over key rows names the rows the projection over summaries gives, with
// the same counts and, of the folded rows, the same fold state; a row whose thread ends at the
// list's end, a thread that starts with a reply, and every row folded at once included.
TEST(ProjectRows, KeyRowsProjectToTheSameRowsAsSummaries) {
  Rows rs = threads(false);
  rs[2].item = message(3, true);
  rs[6].item = message(7, true);
  Rows startsDeep = rows({{9, 1, false}, {10, 2}, {11, 0, false}, {12, 1, false}});
  struct Case {
    const Rows* list;
    std::optional<qint64> selected;
    QSet<qint64> folded;
    std::optional<Ids> matches;
  };
  const Case cases[] = {
      {&rs, std::nullopt, {}, std::nullopt},
      {&rs, std::nullopt, {1, 6, 8}, std::nullopt},
      {&rs, 4, {1, 6, 8}, std::nullopt},
      {&rs, 7, {1, 2, 6}, Ids{4, 8}},
      {&rs, std::nullopt, {}, Ids{4}},
      {&rs, 5, {1}, Ids{}},
      {&rs, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt},
      {&startsDeep, std::nullopt, {9, 11}, std::nullopt},
      {&startsDeep, 10, {9, 11}, Ids{12}},
  };
  for (const Case& c : cases) {
    const lw::MessageMatcher matcher = c.matches ? onlyIds(*c.matches) : lw::MessageMatcher();
    const auto want = lw::projectRows(*c.list, c.selected, c.folded, matcher);
    const lw::KeyRows keys = lw::KeyRows::fromRows(*c.list);
    std::function<bool(qsizetype)> accept;
    if (c.matches) accept = [&](qsizetype i) { return c.matches->contains(keys.idAt(i)); };
    const auto got = lw::projectRowIndices(keys, c.selected, c.folded, accept, false);
    const auto idsAt = [&](const std::optional<QList<qint32>>& indices) {
      Ids out;
      for (qsizetype i = 0; i < keys.size(); ++i)
        if (!indices || indices->contains(qint32(i))) out << keys.idAt(i);
      return out;
    };
    const Ids matched = idsAt(got.matched);
    Ids visible;
    if (got.visible)
      for (qint32 i : *got.visible) visible << keys.idAt(i);
    else
      visible = matched;
    const std::string what = "folded " + std::to_string(c.folded.size()) + ", selected " +
                             std::to_string(c.selected.value_or(0));
    EXPECT_EQ(matched, idsOf(want.matched)) << what;
    EXPECT_EQ(visible, idsOf(want.rows)) << what;
    EXPECT_EQ(got.filtering, want.filtering) << what;
    EXPECT_EQ(got.matchCount, want.matchCount) << what;
    EXPECT_EQ(got.totalCount, want.totalCount) << what;
    QHash<qint64, lw::FoldInfo> foldedOnly;
    for (auto it = want.folds.cbegin(); it != want.folds.cend(); ++it)
      if (it->folded) foldedOnly.insert(it.key(), *it);
    EXPECT_EQ(got.folds, foldedOnly) << what;
    // With every entry asked for, the fold state of every row with replies.
    EXPECT_EQ(lw::projectRowIndices(keys, c.selected, c.folded, accept).folds, want.folds) << what;
  }
}

TEST(KeyRowsLookup, ARowIsFoundFromAnyHintAndAnIdNotListedIsNot) {
  lw::KeyRows keys;
  for (qint64 id : {10, 11, 12, 13, 14}) {
    keys.rows.append(lw::ThreadRow<qint64>{id, 0, false});
    keys.flags.append(0);
  }
  struct Case {
    qint64 id;
    qsizetype hint;
    qsizetype at;
  };
  // Hints before, at and after the row, at the ends, out of range and none.
  for (const Case& c : {Case{10, 4, 0}, Case{14, 0, 4}, Case{12, 2, 2}, Case{13, 1, 3},
                        Case{11, 4, 1}, Case{14, 4, 4}, Case{10, -1, 0}, Case{14, 9, 4},
                        Case{99, 2, -1}, Case{99, -1, -1}, Case{99, 0, -1}, Case{99, 4, -1}})
    EXPECT_EQ(keys.indexOf(c.id, c.hint), c.at) << c.id << " from " << c.hint;
  EXPECT_EQ(lw::KeyRows{}.indexOf(10, 0), -1);
}

TEST(VolumeNav, TargetsWithAndWithoutACurrentRow) {
  // 0:1 root read, 1:2 reply unread, 2:3 root read, 3:4 reply read, 4:5 root unread, 5:6 root read
  const Rows rs = rows({{1, 0}, {2, 1, false}, {3, 0}, {4, 1}, {5, 0, false}, {6, 0}});
  const Rows allRead = rows({{1, 0}, {2, 1}, {3, 0}});
  // A list that starts inside a thread (a window of threads): rows before the first root.
  const Rows startsDeep = rows({{9, 1, false}, {10, 2}, {11, 0}, {12, 1, false}, {13, 0}});
  struct Case {
    VolumeNavAction action;
    const Rows* list;
    int current;
    std::optional<int> target;
  };
  const Case cases[] = {
      {VolumeNavAction::prevArticle, &rs, 0, std::nullopt},
      {VolumeNavAction::prevArticle, &rs, 3, 2},
      {VolumeNavAction::nextArticle, &rs, 5, std::nullopt},
      {VolumeNavAction::nextArticle, &rs, -1, 0},
      {VolumeNavAction::nextUnread, &rs, 1, 4},
      {VolumeNavAction::nextUnread, &rs, 4, 1},  // wraps around to the start
      {VolumeNavAction::nextUnread, &rs, -1, 1},
      {VolumeNavAction::nextUnread, &allRead, 0, 1},  // nothing unread: as nextArticle
      {VolumeNavAction::nextUnread, &allRead, 2, std::nullopt},
      {VolumeNavAction::nextUnread, &allRead, -1, 0},
      {VolumeNavAction::prevUnread, &rs, 4, 1},
      {VolumeNavAction::prevUnread, &rs, 1, 4},  // wraps around from the end
      {VolumeNavAction::prevUnread, &rs, -1, 4},
      {VolumeNavAction::prevUnread, &allRead, 1, 0},
      {VolumeNavAction::prevUnread, &allRead, -1, 2},
      {VolumeNavAction::prevThread, &rs, 3, 2},  // inside a thread: its root
      {VolumeNavAction::prevThread, &rs, 2, 0},  // from a root: the previous root
      {VolumeNavAction::prevThread, &rs, 0, std::nullopt},
      {VolumeNavAction::prevThread, &rs, -1, 0},
      {VolumeNavAction::nextThread, &rs, 0, 2},
      {VolumeNavAction::nextThread, &rs, -1, 0},
      {VolumeNavAction::nextThread, &rs, 5, std::nullopt},
      {VolumeNavAction::nextUnreadThread, &rs, 1, 4},
      {VolumeNavAction::nextUnreadThread, &rs, 4, 1},   // wraps, current thread last
      {VolumeNavAction::nextUnreadThread, &rs, -1, 4},  // starts at the second thread
      {VolumeNavAction::nextUnreadThread, &allRead, 0, std::nullopt},
      {VolumeNavAction::nextUnreadThread, &startsDeep, 0, 3},  // the rows before a root: none
      {VolumeNavAction::nextUnreadThread, &startsDeep, 4, 3},  // the last thread wraps
      {VolumeNavAction::nextUnreadThread, &startsDeep, 3, 3},  // its own thread last
      {VolumeNavAction::firstArticle, &rs, 3, 0},
      {VolumeNavAction::lastArticle, &rs, 3, 5},
      {VolumeNavAction::firstUnread, &rs, 5, 1},
      {VolumeNavAction::lastUnread, &rs, 0, 4},
      {VolumeNavAction::firstUnread, &allRead, 0, std::nullopt},
      {VolumeNavAction::none, &rs, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lw::volumeNavTarget(c.action, *c.list, c.current), c.target)
        << lw::enumName(c.action).toStdString() << " from " << c.current;
    // Key rows (ids, depths and flags alone) give the same targets.
    EXPECT_EQ(lw::volumeNavTargetOf(c.action, lw::KeyRows::fromRows(*c.list), c.current), c.target)
        << "keys: " << lw::enumName(c.action).toStdString() << " from " << c.current;
  }
  const QSet<VolumeNavAction> backward{VolumeNavAction::prevArticle, VolumeNavAction::prevUnread,
                                       VolumeNavAction::prevThread, VolumeNavAction::lastArticle,
                                       VolumeNavAction::lastUnread};
  const QSet<VolumeNavAction> seeking{VolumeNavAction::nextUnread, VolumeNavAction::prevUnread,
                                      VolumeNavAction::nextUnreadThread,
                                      VolumeNavAction::firstUnread, VolumeNavAction::lastUnread};
  for (int i = 0; i <= int(VolumeNavAction::none); ++i) {
    const auto a = VolumeNavAction(i);
    EXPECT_EQ(lw::volumeNavForward(a), !backward.contains(a)) << i;
    EXPECT_EQ(lw::volumeNavSeeksUnread(a), seeking.contains(a)) << i;
  }
}

TEST(ListPageTarget, ScreenfulsWithTheirEpsilons) {
  struct Case {
    int count, current;
    bool forward;
    double extent, offset, viewport;
    std::optional<int> target;
  };
  const Case cases[] = {
      // Ten rows of 20 in view: the bottom edge row first, then nine rows on.
      {100, 3, true, 20, 0, 200, 9},
      {100, 9, true, 20, 0, 200, 18},
      // 199.9999999 / 20 is 9.99999 and counts as ten rows (the 1e-6 epsilon).
      {100, 9, true, 20, 0, 199.99999999, 18},
      {100, 9, true, 20, 0, 199.9, 17},  // a row short: nine rows, a step of eight
      // Backward: the first row whose top is in view, then a step up.
      {100, 50, false, 20, 400.00000001, 200, 20},
      {100, 20, false, 20, 400, 200, 11},
      {100, -1, false, 20, 400, 200, 20},
      {100, 2, false, 20, 0, 200, 0},  // the top row is above the current one
      {100, 0, false, 20, 0, 200, std::nullopt},
      {100, 95, true, 20, 1800, 200, 99},
      {100, 99, true, 20, 1800, 200, std::nullopt},
      {0, -1, true, 20, 0, 200, std::nullopt},
      {100, 3, true, 0, 0, 200, std::nullopt},
      {100, 3, true, 20, 0, 0, std::nullopt},
      {100, 3, true, 20, 0, 30, 4},  // a step of at least one row
  };
  for (const Case& c : cases)
    EXPECT_EQ(lw::listPageTarget(c.count, c.current, c.forward, c.extent, c.offset, c.viewport),
              c.target)
        << c.current << (c.forward ? " forward " : " back ") << c.offset << "/" << c.viewport;
}

TEST(OrderedIndex, FlatInsertionFollowsTheSortAndUnderRowFollowsTheSubtree) {
  const Rows flat = rows({{1, 0}, {3, 0}, {5, 0}});
  EXPECT_EQ(lw::orderedIndex(flat, message(4, true), {false, lw::MessageSortMode::date}), 2);
  EXPECT_EQ(lw::orderedIndex(flat, message(4, true), {true, lw::MessageSortMode::arrival}), 0);
  EXPECT_EQ(lw::orderedIndex(flat, message(9, true), {false, lw::MessageSortMode::arrival}), 3);
  const Rows t = threads();
  EXPECT_TRUE(lw::isUnderRow(t, 1, 4));
  EXPECT_TRUE(lw::isUnderRow(t, 2, 4));
  EXPECT_FALSE(lw::isUnderRow(t, 2, 5));
  EXPECT_FALSE(lw::isUnderRow(t, 1, 6));
  EXPECT_FALSE(lw::isUnderRow(t, 42, 4));
}

TEST(ChronoMillis, TheWrittenDateAsUtcWhenItIsARealDateElseTheArrival) {
  const auto at = [](std::optional<lw::NaiveDateTime> written) {
    MessageSummary::Fields f;
    f.envelope.writtenAt = written;
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
    return lw::chronoMillis(MessageSummary(std::move(f)));
  };
  EXPECT_EQ(at(lw::NaiveDateTime(1970, 1, 1, 0, 0, 2)), 2000);
  EXPECT_EQ(at(lw::NaiveDateTime(2023, 2, 30, 12, 0, 0)), -1500);  // no such day: the arrival
  EXPECT_EQ(at(std::nullopt), -1500);
}

}  // namespace reader_rows_test
