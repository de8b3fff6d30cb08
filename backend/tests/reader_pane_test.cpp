// The reader pane's rules apart from its widgets: the entry anchor and reveals, scrolling,
// paging and swiping past negative scores, go to newest and go to parent over rows and answers,
// the fold keys; the pane's state over recorded hooks (marking, the after-frame step, list-only
// opening, modifier clicks, select all, extending, folding); and the controller.
#include <QDateTime>
#include <algorithm>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/reader/reader_pane_controller.h"
#include "backend/reader/reader_pane_layout.h"
#include "backend/reader/reader_pane_state.h"
#include "backend/reader/reader_positions.h"
#include "testing/async_testing.h"

namespace reader_pane_test {

using lw::GroupEntryAnchor;
using lw::ListReveal;
using lw::MessagesLayout;
using lw::MessageSortMode;
using lw::MessageSummary;
using lw::ReaderChrome;
using lw::ReaderRow;
using Rows = QList<ReaderRow>;

MessageSummary message(qint64 id, bool read = false, qint64 score = 0, qint64 arrivedSecs = -1,
                       qint64 groupId = 1) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = groupId;
  f.state = lw::MessageState(read, false, score);
  f.envelope.from = lw::MessageAddressee(QStringLiteral("Ann Example"));
  f.envelope.arrivedAt =
      QDateTime::fromSecsSinceEpoch(arrivedSecs >= 0 ? arrivedSecs : 1000 + id, Qt::UTC);
  return MessageSummary(std::move(f));
}

// (id, depth, read, score)
Rows rowsOf(std::initializer_list<std::tuple<qint64, int, bool, qint64>> spec) {
  Rows out;
  for (const auto& [id, depth, read, score] : spec)
    out.append(ReaderRow{message(id, read, score), depth, false});
  return out;
}

QList<MessageSummary> messagesOf(const Rows& rows) {
  QList<MessageSummary> out;
  for (const ReaderRow& r : rows) out.append(r.item);
  return out;
}

// ---- Positions ---------------------------------------------------------------------------------

TEST(ReaderPositions, TheEntryAnchor) {
  // Times: arrival seconds; chronoMillis is them × 1000.
  const Rows rows{ReaderRow{message(1, true, 0, 100), 0, false},
                  ReaderRow{message(2, false, 0, 300), 0, false},
                  ReaderRow{message(3, false, 0, 200), 0, false},
                  ReaderRow{message(4, false, 0, 200), 0, false},
                  ReaderRow{message(5, false, 0, 50), 0, false}};
  const auto msgs = messagesOf(rows);
  struct Case {
    const char* what;
    lw::StoredReadingPosition stored;
    GroupEntryAnchor anchor;
    std::optional<qint64> expected;
  };
  const Case cases[] = {
      {"nothing stored: the earliest unread", {}, GroupEntryAnchor::firstNew, 5},
      {"lastRead listed wins over unread", {1, 100000, 5}, GroupEntryAnchor::lastRead, 1},
      {"lastRead not listed: firstNew rules", {9, 250000, 9}, GroupEntryAnchor::lastRead, 2},
      {"the first new after the position", {1, 150000, 5}, GroupEntryAnchor::firstNew, 3},
      {"an id above the top is new though older", {1, 250000, 4}, GroupEntryAnchor::firstNew, 5},
      {"nothing new: the stored message", {1, 400000, 5}, GroupEntryAnchor::firstNew, 1},
      {"nothing new, stored gone: the latest unread",
       {9, 400000, 9},
       GroupEntryAnchor::firstNew,
       2},
  };
  // Key rows with their chrono times (as the views hold them) answer the same.
  const auto keyed = [](const Rows& rs, const lw::StoredReadingPosition& stored,
                        GroupEntryAnchor anchor) {
    const lw::KeyRows keys = lw::KeyRows::fromRows(rs);
    return lw::entryAnchorIdOf(
        keys, keys, [&rs](qsizetype i) { return lw::chronoMillis(rs[i].item); }, stored, anchor);
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lw::entryAnchorId(msgs, rows, c.stored, c.anchor), c.expected) << c.what;
    EXPECT_EQ(keyed(rows, c.stored, c.anchor), c.expected) << "keys: " << c.what;
  }

  // Equal times: the smaller id is the earliest.
  const Rows tied{ReaderRow{message(8, false, 0, 70), 0, false},
                  ReaderRow{message(7, false, 0, 70), 0, false}};
  EXPECT_EQ(lw::entryAnchorId(messagesOf(tied), tied, {}, GroupEntryAnchor::firstNew), 7);
  // Ties in time go by id whatever the row order: the earliest and the first new take the
  // smaller id, the latest the larger; a message at the stored time is new from the stored id on.
  const Rows ties{ReaderRow{message(1, true, 0, 100), 0, false},
                  ReaderRow{message(9, false, 0, 200), 0, false},
                  ReaderRow{message(6, false, 0, 200), 0, false},
                  ReaderRow{message(8, false, 0, 300), 0, false},
                  ReaderRow{message(7, false, 0, 300), 0, false}};
  Rows reversedTies = ties;
  std::reverse(reversedTies.begin(), reversedTies.end());
  const Case tieCases[] = {
      {"nothing stored: the earliest, smaller id", {}, GroupEntryAnchor::firstNew, 6},
      {"every unread new: the earliest, smaller id", {1, 150000, 9}, GroupEntryAnchor::firstNew, 6},
      {"the first new, smaller id", {6, 250000, 9}, GroupEntryAnchor::firstNew, 7},
      {"at the stored time only from the stored id on",
       {9, 200000, 9},
       GroupEntryAnchor::firstNew,
       9},
      {"nothing new, stored gone: the latest, larger id",
       {5, 400000, 9},
       GroupEntryAnchor::firstNew,
       8},
  };
  for (const Rows& order : {ties, reversedTies})
    for (const Case& c : tieCases) {
      EXPECT_EQ(lw::entryAnchorId(messagesOf(order), order, c.stored, c.anchor), c.expected)
          << c.what << (order.first().item.id() == 1 ? "" : ", rows reversed");
      EXPECT_EQ(keyed(order, c.stored, c.anchor), c.expected) << "keys: " << c.what;
    }

  // Every message read: the first row; no rows: none.
  const Rows read = rowsOf({{4, 0, true, 0}, {3, 0, true, 0}});
  EXPECT_EQ(lw::entryAnchorId(messagesOf(read), read, {}, GroupEntryAnchor::firstNew), 4);
  EXPECT_EQ(lw::entryAnchorId({}, {}, {}, GroupEntryAnchor::firstNew), std::nullopt);
}

TEST(ReaderPositions, RevealsAndScrolls) {
  using M = MessageSortMode;
  const std::tuple<M, bool, ListReveal> table[] = {
      {M::date, false, ListReveal::leading},    {M::date, true, ListReveal::trailing},
      {M::arrival, true, ListReveal::trailing}, {M::thread, false, ListReveal::leading},
      {M::thread, true, ListReveal::minimal},   {M::threadActivity, true, ListReveal::minimal},
      {M::subject, false, ListReveal::minimal}, {M::from, true, ListReveal::minimal},
      {M::arrival, false, ListReveal::leading}, {M::threadActivity, false, ListReveal::leading},
      {M::subject, true, ListReveal::minimal},  {M::from, false, ListReveal::minimal},
  };
  for (const auto& [mode, descending, reveal] : table)
    EXPECT_EQ(lw::entryReveal({descending, mode}), reveal) << int(mode) << descending;

  // 100 rows of 20 in a viewport of 200: max extent 1800.
  EXPECT_EQ(lw::listRevealScroll(50, 100, ListReveal::leading, 0, 1800, 200),
            (lw::ListScroll{1000, false}));
  EXPECT_EQ(lw::listRevealScroll(50, 100, ListReveal::trailing, 0, 1800, 200),
            (lw::ListScroll{820, false}));
  EXPECT_EQ(lw::listRevealScroll(50, 100, ListReveal::minimal, 0, 1800, 200),
            (lw::ListScroll{820, true}));
  EXPECT_EQ(lw::listRevealScroll(5, 100, ListReveal::minimal, 0, 1800, 200), std::nullopt);
  EXPECT_EQ(lw::listRevealScroll(5, 100, ListReveal::minimal, 500, 1800, 200),
            (lw::ListScroll{100, true}));
  // Clamped to the extent.
  EXPECT_EQ(lw::listRevealScroll(99, 100, ListReveal::leading, 0, 1800, 200),
            (lw::ListScroll{1800, false}));
  EXPECT_EQ(lw::listRevealScroll(0, 0, ListReveal::leading, 0, 0, 200), std::nullopt);
}

TEST(ReaderPositions, PagingAndSwipingPastNegativeScores) {
  const Rows rows = rowsOf({{1, 0, false, 0},
                            {2, 0, false, -5},
                            {3, 0, false, -1},
                            {4, 0, false, 2},
                            {5, 0, false, -3}});
  const lw::ScoringPrefs skip{true, true, lw::ScoreUnreadAction::ask};
  const lw::ScoringPrefs noSkip{true, false, lw::ScoreUnreadAction::ask};
  EXPECT_EQ(lw::skipPastNegative(rows, 1, true, skip), 3);
  EXPECT_EQ(lw::skipPastNegative(rows, 2, false, skip), 0);
  EXPECT_EQ(lw::skipPastNegative(rows, 4, true, skip), std::nullopt);
  EXPECT_EQ(lw::skipPastNegative(rows, 1, true, noSkip), 1);
  EXPECT_EQ(lw::skipPastNegative(rows, 1, true, lw::ScoringPrefs{false, true, {}}), 1);
  // Key rows carry the negative score as a flag: the same landings.
  const lw::KeyRows keys = lw::KeyRows::fromRows(rows);
  for (int index = 0; index < 5; ++index)
    for (const bool forward : {true, false})
      EXPECT_EQ(lw::skipPastNegativeOf(keys, index, forward, true),
                lw::skipPastNegative(rows, index, forward, skip))
          << index << " " << forward;
  // Rows of 20 in a viewport of 40: a page moves one row; past the last non-negative row nothing.
  EXPECT_EQ(lw::pagedListTarget(rows, 0, true, 20, 0, 40, skip), 3);
  EXPECT_EQ(lw::pagedListTarget(rows, 3, true, 20, 40, 40, skip), std::nullopt);
  EXPECT_EQ(lw::pagedListTarget(rows, 3, true, 20, 40, 40, noSkip), 4);
}

TEST(ReaderPositions, GoToNewestSkipsLowScoresAndBlockedSenders) {
  EXPECT_EQ(lw::newestFetchLimit(false, false), 1);
  EXPECT_EQ(lw::newestFetchLimit(true, false), 200);
  EXPECT_EQ(lw::newestFetchLimit(false, true), 200);
  EXPECT_EQ(lw::newestOrder(MessageSortMode::arrival), lw::MessageOrder::byArrival);
  EXPECT_EQ(lw::newestOrder(MessageSortMode::subject), lw::MessageOrder::byDate);

  const QList<MessageSummary> page{message(9, false, -100), message(8, false, -99),
                                   message(7, false, 0)};
  const auto blocked8 = [](const MessageSummary& m) { return m.id() == 8; };
  const auto skip = [&](bool scoring, auto blocked) {
    return [=](const MessageSummary& m) { return lw::skippedAsNewest(m, scoring, blocked); };
  };
  EXPECT_EQ(lw::newestAmong(page, lw::MessageOrder::byArrival, skip(true, nullptr))->id(), 8);
  EXPECT_EQ(lw::newestAmong(page, lw::MessageOrder::byArrival, skip(true, blocked8))->id(), 7);
  EXPECT_EQ(lw::newestAmong(page, lw::MessageOrder::byArrival, skip(false, nullptr))->id(), 9);
  const QList<MessageSummary> allSkipped{message(9, false, -200), message(8, false, -100)};
  EXPECT_EQ(lw::newestAmong(allSkipped, lw::MessageOrder::byDate, skip(true, nullptr)),
            std::nullopt);
}

MessageSummary ftnMessage(qint64 id, qint64 groupId, const QString& msgId,
                          std::optional<QString> replyTo) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = groupId;
  f.state = lw::MessageState(false, false, 0);
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1000 + id, Qt::UTC);
  f.envelope.msgId = lw::FtnMsgId::tryParse(msgId);
  if (replyTo) f.envelope.replyTo = lw::FtnReplyId::tryParse(*replyTo);
  return MessageSummary(std::move(f));
}

TEST(ReaderPositions, TheRepliedToMessage) {
  const MessageSummary parent = ftnMessage(1, 1, "2:9999/10 0001", std::nullopt);
  const MessageSummary elsewhere = ftnMessage(2, 2, "2:9999/10 0001", std::nullopt);
  const MessageSummary child = ftnMessage(3, 1, "2:9999/48 0002", QStringLiteral("2:9999/10 0001"));
  const MessageSummary orphan = ftnMessage(4, 1, "2:9999/48 0003", std::nullopt);
  const Rows rows{ReaderRow{elsewhere, 0, false}, ReaderRow{parent, 0, false},
                  ReaderRow{child, 1, false}};
  // Only a row of the child's own group counts.
  EXPECT_EQ(lw::parentRowIndex(rows, child), 1);
  EXPECT_EQ(lw::parentRowIndex(rows, orphan), -1);
  EXPECT_EQ(lw::parentQueryKey(child), u"2:9999/10 0001");
  EXPECT_EQ(lw::parentQueryKey(orphan), std::nullopt);
  EXPECT_EQ(lw::parentAmong({orphan, parent}, child)->id(), 1);
  EXPECT_EQ(lw::parentAmong({orphan}, child), std::nullopt);
}

TEST(ReaderPositions, FoldKeys) {
  // 1 ─ 2 ─ 3, 4 (no children), 5 ─ 6
  const Rows full = rowsOf({{1, 0, false, 0},
                            {2, 1, false, 0},
                            {3, 2, false, 0},
                            {4, 0, false, 0},
                            {5, 0, false, 0},
                            {6, 1, false, 0}});
  using K = lw::FoldKeyStep::Kind;
  EXPECT_EQ(lw::foldableRows(full), (QSet<qint64>{1, 2, 5}));
  EXPECT_TRUE(lw::rowHasChildren(full, 2));
  EXPECT_FALSE(lw::rowHasChildren(full, 6));
  // Collapse on a child selects its parent; on a root without children nothing happens.
  EXPECT_EQ(lw::foldKeyStep(full, full, 3, {}, false), (lw::FoldKeyStep{K::select, 2, 1}));
  EXPECT_EQ(lw::foldKeyStep(full, full, 4, {}, false), lw::FoldKeyStep{});
  EXPECT_EQ(lw::foldKeyStep(full, full, 1, {}, false), (lw::FoldKeyStep{K::fold, 1, -1}));
  // Expand steps into an open thread, unfolds a folded one, does nothing on a leaf.
  EXPECT_EQ(lw::foldKeyStep(full, full, 1, {}, true), (lw::FoldKeyStep{K::select, 2, 1}));
  const Rows folded =
      rowsOf({{1, 0, false, 0}, {4, 0, false, 0}, {5, 0, false, 0}, {6, 1, false, 0}});
  EXPECT_EQ(lw::foldKeyStep(folded, full, 1, {1}, true), (lw::FoldKeyStep{K::unfold, 1, -1}));
  // A folded row collapsed again steps to its parent (a root: nothing).
  EXPECT_EQ(lw::foldKeyStep(folded, full, 1, {1}, false), lw::FoldKeyStep{});
  EXPECT_EQ(lw::foldKeyStep(full, full, 6, {}, true), lw::FoldKeyStep{});
  EXPECT_EQ(lw::foldKeyStep(full, full, 99, {}, true), lw::FoldKeyStep{});
  // Over key rows, every step the same.
  const lw::KeyRows fullKeys = lw::KeyRows::fromRows(full);
  const lw::KeyRows foldedKeys = lw::KeyRows::fromRows(folded);
  EXPECT_EQ(lw::foldableRowsOf(fullKeys), lw::foldableRows(full));
  for (const qint64 id : {1, 2, 3, 4, 5, 6, 99})
    for (const bool expand : {true, false}) {
      EXPECT_EQ(lw::foldKeyStepOf(fullKeys, fullKeys, id, {}, expand),
                lw::foldKeyStep(full, full, id, {}, expand))
          << id << " " << expand;
      EXPECT_EQ(lw::foldKeyStepOf(foldedKeys, fullKeys, id, {1}, expand),
                lw::foldKeyStep(folded, full, id, {1}, expand))
          << id << " " << expand;
    }
}

// ---- The pane's state ----------------------------------------------------------------------------

// A pane over recorded hooks; `show` runs the data step and the after-frame step for a list.
struct World {
  QList<qint64> storeMarks;
  QList<qint64> confirmed;
  QList<std::tuple<qint64, std::optional<qint64>, std::optional<qint64>>> remembered;
  QList<int> jumps;
  QList<int> recreated;
  QList<std::pair<int, ListReveal>> scrolls;
  int rebuilds = 0;
  int noPositive = 0;
  std::optional<int> page;
  lw::ScoringPrefs scoring;
  lw::StoredReadingPosition stored;
  lw::MessageSortChoice sort{false, MessageSortMode::thread};
  std::unique_ptr<lw::ReaderPaneState> pane;
  QList<MessageSummary> messages;
  Rows arranged;

  World(MessagesLayout layout, std::optional<qint64> open = std::nullopt,
        ReaderChrome chrome = ReaderChrome::desktop) {
    lw::ReaderPaneHooks h;
    h.markReadInStore = [this](qint64 id) { storeMarks << id; };
    h.confirmRead = [this](const MessageSummary& m) { confirmed << m.id(); };
    h.rememberPosition = [this](qint64 id, auto p, auto t) { remembered << std::tuple(id, p, t); };
    h.jumpPager = [this](int i) {
      jumps << i;
      page = i;
      // A jump from code never counts as a swipe.
      pane->onPageChanged(i, pane->visibleRows());
    };
    h.recreatePager = [this](int i) {
      recreated << i;
      page = i;
    };
    h.rebuild = [this] { ++rebuilds; };
    h.scrollListTo = [this](int i, int, ListReveal r) {
      scrolls << std::pair(i, r);
      return true;
    };
    h.pagerPage = [this] { return page; };
    h.showNoPositiveScore = [this] { ++noPositive; };
    h.scoring = [this] { return scoring; };
    pane = std::make_unique<lw::ReaderPaneState>(chrome, layout, open, h);
  }

  lw::ReaderResolution show(const Rows& rows) {
    arranged = rows;
    messages = messagesOf(rows);
    lw::ReaderListInput in;
    in.anchor = [this](const QList<MessageSummary>& msgs, const Rows& matched) {
      return lw::entryAnchorId(msgs, matched, stored, GroupEntryAnchor::firstNew);
    };
    in.folded = pane->folded;
    in.messages = messages;
    in.arrangedRows = arranged;
    in.lookup = [this](qint64 id) {
      for (const MessageSummary& m : messages)
        if (m.id() == id) return lw::SummaryLookup{false, m};
      return lw::SummaryLookup{false, std::nullopt};
    };
    in.scoringOn = scoring.enabled;
    in.sort = sort;
    const lw::ReaderResolution res = pane->resolve(in);
    pane->afterFrame(res, sort);
    return res;
  }
  // Shows the rows again with the given ones marked read (as the store would report them).
  void markReadInList(const QSet<qint64>& ids) {
    Rows next = arranged;
    for (ReaderRow& r : next)
      if (ids.contains(r.item.id())) r.item = r.item.withState(lw::MessageState(true, false, 0));
    show(next);
  }
  void click(int index, bool shift, bool toggle) {
    pane->rowPointerDown(shift, toggle);
    pane->onRowClick(index, pane->visibleRows(), true);
  }
  QList<qint64> marked() const { return pane->multi.ids(); }
  QSet<qint64> markedSet() const {
    const QList<qint64>& ids = pane->multi.ids();
    return QSet<qint64>(ids.begin(), ids.end());
  }
};

const Rows kFlat = rowsOf({{1, 0, true, 0}, {2, 0, false, 0}, {3, 0, false, 0}, {4, 0, false, 0}});

TEST(ReaderPaneState, MarkingInASplitAndInTheListOnlyLayout) {
  World w(MessagesLayout::verticalSplit);
  w.show(kFlat);
  // The entry anchor selected the earliest unread, scrolled it in with the entry reveal, and the
  // frame marked it.
  EXPECT_EQ(w.pane->selection.selectedId, 2);
  EXPECT_EQ(w.scrolls, (QList<std::pair<int, ListReveal>>{{1, ListReveal::leading}}));
  EXPECT_EQ(w.storeMarks, QList<qint64>{2});
  EXPECT_TRUE(w.remembered.isEmpty());  // placed by the list: not remembered
  w.markReadInList({2});

  // A tap marks and remembers; the top is the newest id seen.
  w.pane->onRowTap(2, w.pane->visibleRows(), true);
  EXPECT_EQ(w.storeMarks, (QList<qint64>{2, 3}));
  ASSERT_EQ(w.remembered.size(), 1);
  EXPECT_EQ(w.remembered[0],
            std::tuple(qint64(3), std::optional<qint64>(1003000), std::optional<qint64>(4)));
  EXPECT_EQ(w.jumps.last(), 2);
  // Tapping a read message confirms it and writes no flag.
  w.pane->onRowTap(0, w.pane->visibleRows(), true);
  EXPECT_EQ(w.storeMarks, (QList<qint64>{2, 3}));
  EXPECT_EQ(w.confirmed, (QList<qint64>{2, 3, 1}));

  World l(MessagesLayout::listOnly, 1);
  l.show(kFlat);
  EXPECT_FALSE(l.pane->contentVisible());
  l.pane->onRowTap(2, l.pane->visibleRows(), false);
  EXPECT_TRUE(l.storeMarks.isEmpty());
  EXPECT_TRUE(l.confirmed.isEmpty());
  EXPECT_EQ(l.pane->selection.selectedId, 3);
  l.pane->onRowTap(3, l.pane->visibleRows(), true);
  EXPECT_TRUE(l.pane->contentOpen());
  EXPECT_EQ(l.recreated, QList<int>{3});
  EXPECT_EQ(l.storeMarks, QList<qint64>{4});
  // A new open serial selects the message again and closes the content; a layout change too.
  l.pane->reopen(2);
  EXPECT_FALSE(l.pane->contentOpen());
  EXPECT_EQ(l.pane->selection.selectedId, 2);
  l.pane->onRowTap(3, l.pane->visibleRows(), true);
  ASSERT_TRUE(l.pane->contentOpen());
  l.pane->setLayout(MessagesLayout::horizontalSplit);
  EXPECT_FALSE(l.pane->contentOpen());
}

TEST(ReaderPaneState, AnEntrySelectionMadeWhileCoveredWaits) {
  World w(MessagesLayout::horizontalSplit);
  w.pane->setCovered(true);
  w.show(kFlat);
  EXPECT_EQ(w.pane->selection.selectedId, 2);
  EXPECT_TRUE(w.storeMarks.isEmpty());
  EXPECT_TRUE(w.pane->markPending());
  const int before = w.rebuilds;
  w.pane->setCovered(false);
  EXPECT_EQ(w.rebuilds, before + 1);
  w.show(kFlat);
  EXPECT_EQ(w.storeMarks, QList<qint64>{2});
  // Shown again: the same message is not marked twice.
  w.show(kFlat);
  EXPECT_EQ(w.storeMarks, QList<qint64>{2});
}

// A list held as key rows may show its entry row before that row's summary is read: the frame
// scrolls to it at once, and its read mark waits for the frame that has the summary.
TEST(ReaderPaneState, AReadMarkWaitsForTheSummaryOfAListHeldAsKeys) {
  World w(MessagesLayout::verticalSplit);
  w.pane->selection.select(2);
  using Facts = lw::ReaderPaneState::FrameFacts;
  w.pane->afterFrame(Facts{false, 4, 1, false, nullptr}, w.sort);
  EXPECT_EQ(w.scrolls, (QList<std::pair<int, ListReveal>>{{1, ListReveal::leading}}));
  EXPECT_TRUE(w.storeMarks.isEmpty());
  EXPECT_TRUE(w.pane->markPending());
  const MessageSummary unread = message(2);
  w.pane->afterFrame(Facts{false, 4, 1, true, &unread}, w.sort);
  EXPECT_EQ(w.storeMarks, QList<qint64>{2});
  EXPECT_EQ(w.confirmed, QList<qint64>{2});
  EXPECT_FALSE(w.pane->markPending());
  // The next frames (the summary read again as read) mark nothing more.
  const MessageSummary read = message(2, true);
  w.pane->afterFrame(Facts{false, 4, 1, true, &read}, w.sort);
  EXPECT_EQ(w.storeMarks, QList<qint64>{2});
}

TEST(ReaderPaneState, SwipesJumpsAndNavigation) {
  World w(MessagesLayout::horizontalSplit, 1);
  w.scoring = {true, true, lw::ScoreUnreadAction::ask};
  const Rows rows =
      rowsOf({{1, 0, true, 0}, {2, 0, false, -5}, {3, 0, false, 0}, {4, 0, false, -2}});
  w.show(rows);
  ASSERT_EQ(w.pane->selection.selectedId, 1);
  // A swipe onto a negative page lands on the next non-negative one.
  w.pane->onPageChanged(1, w.pane->visibleRows());
  EXPECT_EQ(w.pane->selection.selectedId, 3);
  EXPECT_EQ(w.jumps.last(), 2);
  // With none left it stays on the negative page, which is shown and so marked.
  w.pane->onPageChanged(3, w.pane->visibleRows());
  EXPECT_EQ(w.pane->selection.selectedId, 4);
  EXPECT_EQ(w.storeMarks.last(), 4);
  // Paging past the last non-negative row does nothing.
  w.pane->onRowTap(2, w.pane->visibleRows());
  w.pane->pageList(true, 0, 400, 0);
  EXPECT_EQ(w.pane->selection.selectedId, 3);

  // A navigation to a row hidden in a folded thread summons it.
  const ReaderRow hidden{message(9), 1, false};
  w.pane->navigateToRow(hidden);
  EXPECT_EQ(w.pane->selection.selectedId, 9);
  EXPECT_EQ(w.pane->selection.pinnedId, 9);
  EXPECT_EQ(std::get<0>(w.remembered.last()), 9);
  EXPECT_EQ(w.storeMarks.last(), 9);
  EXPECT_EQ(w.pane->revealedId(), std::nullopt);
}

TEST(ReaderPaneState, ModifierClicksAndTheContentComingBack) {
  World w(MessagesLayout::horizontalSplit, 2);
  w.show(kFlat);
  // Control-click on the selected row: a single selection still.
  w.click(1, false, true);
  EXPECT_FALSE(w.pane->multi.active());
  EXPECT_EQ(w.pane->selection.selectedId, 2);
  // Shift-click selects the range, the single selection moves to the clicked row.
  w.click(3, true, false);
  EXPECT_EQ(w.markedSet(), (QSet<qint64>{2, 3, 4}));
  EXPECT_EQ(w.pane->selection.selectedId, 4);
  EXPECT_FALSE(w.pane->contentVisible());
  EXPECT_FALSE(w.pane->pagerOnScreen());
  EXPECT_EQ(w.pane->status({}).selectedCount, 3);
  // Toggled down to one: the multi-selection ends and the pager comes back at that row.
  w.click(3, false, true);
  w.click(2, false, true);
  EXPECT_FALSE(w.pane->multi.active());
  EXPECT_EQ(w.pane->selection.selectedId, 2);
  EXPECT_EQ(w.recreated.last(), 1);
  EXPECT_TRUE(w.pane->contentVisible());
  // The modifiers were used up: a plain click selects one row.
  w.pane->onRowClick(0, w.pane->visibleRows());
  EXPECT_EQ(w.pane->selection.selectedId, 1);

  // The phone never multi-selects.
  World phone(MessagesLayout::verticalSplit, 2, ReaderChrome::phone);
  phone.show(kFlat);
  phone.click(3, true, false);
  EXPECT_FALSE(phone.pane->multi.active());
  EXPECT_EQ(phone.pane->selection.selectedId, 4);
}

TEST(ReaderPaneState, SelectAllExtendAndClear) {
  World one(MessagesLayout::horizontalSplit, 1);
  one.show(rowsOf({{1, 0, false, 0}}));
  one.pane->selectAllRows();
  EXPECT_FALSE(one.pane->multi.active());
  EXPECT_TRUE(one.pane->status({.hasRows = true}).hasRows);

  World w(MessagesLayout::horizontalSplit, 2);
  w.show(kFlat);
  w.pane->extendSelection(0);
  EXPECT_FALSE(w.pane->multi.active());
  w.pane->extendSelection(-5);
  EXPECT_EQ(w.markedSet(), (QSet<qint64>{1, 2}));
  w.pane->extendSelection(-1);  // stops at the first row
  EXPECT_EQ(w.markedSet(), (QSet<qint64>{1, 2}));
  w.pane->extendSelection(10);
  EXPECT_EQ(w.markedSet(), (QSet<qint64>{2, 3, 4}));
  w.pane->extendSelection(1);  // stops at the last row
  EXPECT_EQ(w.markedSet(), (QSet<qint64>{2, 3, 4}));
  EXPECT_EQ(w.pane->selection.selectedId, 4);
  w.pane->clearMultiSelection();
  EXPECT_FALSE(w.pane->multi.active());
  w.pane->selectAllRows();
  EXPECT_EQ(w.marked().size(), 4);
  // A quick-filter change ends the multi-selection; blanks around it are no change.
  w.pane->setQuickFilter(QStringLiteral("  "));
  EXPECT_TRUE(w.pane->multi.active());
  w.pane->setQuickFilter(QStringLiteral("Re"));
  EXPECT_FALSE(w.pane->multi.active());
  // An empty list ends it too.
  w.pane->selectAllRows();
  w.show({});
  EXPECT_FALSE(w.pane->multi.active());
}

TEST(ReaderPaneState, Folding) {
  // 1 ─ 2 ─ 3, 4, 5 ─ 6
  const Rows rows = rowsOf({{1, 0, false, 0},
                            {2, 1, false, 0},
                            {3, 2, false, 0},
                            {4, 0, false, 0},
                            {5, 0, false, 0},
                            {6, 1, false, 0}});
  World w(MessagesLayout::horizontalSplit, 3);
  w.show(rows);
  // Folding a thread whose child is selected selects its root.
  w.pane->toggleFold(1);
  EXPECT_EQ(w.pane->selection.selectedId, 1);
  EXPECT_EQ(w.pane->folded, QSet<qint64>{1});
  w.show(rows);
  EXPECT_EQ(w.pane->visibleRows().size(), 4);
  w.pane->toggleFold(1);
  EXPECT_TRUE(w.pane->folded.isEmpty());
  w.show(rows);
  // Collapse on a child selects the parent.
  w.pane->onRowTap(5, w.pane->visibleRows());
  w.pane->foldKey(false);
  EXPECT_EQ(w.pane->selection.selectedId, 5);
  w.pane->foldKey(false);
  EXPECT_EQ(w.pane->folded, QSet<qint64>{5});
  w.show(rows);
  w.pane->foldKey(true);
  EXPECT_TRUE(w.pane->folded.isEmpty());
  // Fold all and unfold all.
  w.pane->foldAll(true);
  EXPECT_EQ(w.pane->folded, (QSet<qint64>{1, 2, 5}));
  w.pane->foldAll(false);
  EXPECT_TRUE(w.pane->folded.isEmpty());
  // Folding ends a multi-selection.
  w.show(rows);
  w.pane->selectAllRows();
  w.pane->foldAll(true);
  EXPECT_FALSE(w.pane->multi.active());
}

// ---- The controller ------------------------------------------------------------------------------

struct FakePane : lw::ReaderPaneHandle {
  QList<QString> calls;
  bool leaving = false;
  void perform(lw::ArticleAction) override { calls << "perform"; }
  void navigate(lw::VolumeNavAction) override { calls << "navigate"; }
  void fold(bool) override { calls << "fold"; }
  void foldAll(bool) override { calls << "foldAll"; }
  void pageList(bool) override { calls << "pageList"; }
  void readOn(bool) override { calls << "readOn"; }
  void extendSelection(int) override { calls << "extend"; }
  void selectAllRows() override { calls << "selectAll"; }
  void clearMultiSelection() override { calls << "clear"; }
  void toggleStar() override { calls << "star"; }
  void saveSelectedAs() override { calls << "save"; }
  void openSelected() override { calls << "open"; }
  void closeContent() override { calls << "close"; }
  QCoro::Task<> leave() override {
    calls << "leave";
    co_return;
  }
  std::pair<int, std::optional<qint64>> liveSelection() const override { return {3, 7}; }
};

TEST(ReaderPaneController, AttachDetachAndStatus) {
  lw::ReaderPaneController c;
  // Without a pane: (0, none), leave completes at once, every command is dropped.
  EXPECT_EQ(c.liveSelection(), (std::pair<int, std::optional<qint64>>{0, std::nullopt}));
  EXPECT_TRUE(c.requestLeave().isReady());
  c.navigate(lw::VolumeNavAction::nextUnread);

  FakePane first, second;
  c.attach(&first);
  c.navigate(lw::VolumeNavAction::nextUnread);
  c.selectAllRows();
  lw::testing::runTask(c.requestLeave());
  EXPECT_EQ(first.calls, (QList<QString>{"navigate", "selectAll", "leave"}));
  EXPECT_EQ(c.liveSelection(), (std::pair<int, std::optional<qint64>>{3, 7}));
  // A second pane takes the controller over; the first one's removal leaves it attached.
  c.attach(&second);
  c.detach(&first);
  EXPECT_EQ(c.attached(), &second);
  c.fold(true);
  EXPECT_EQ(second.calls, QList<QString>{"fold"});
  c.detach(&second);
  EXPECT_EQ(c.attached(), nullptr);
  // Detached: the pane is reached no more.
  c.fold(false);
  c.selectAllRows();
  EXPECT_EQ(second.calls, QList<QString>{"fold"});
  EXPECT_EQ(c.liveSelection(), (std::pair<int, std::optional<qint64>>{0, std::nullopt}));
  EXPECT_TRUE(c.requestLeave().isReady());

  int notified = 0;
  QObject::connect(&c, &lw::ReaderPaneController::statusChanged, [&] { ++notified; });
  lw::ReaderPaneStatus s;
  c.setStatus(s);
  EXPECT_EQ(notified, 0);
  s.hasRows = true;
  c.setStatus(s);
  c.setStatus(s);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(c.status().hasRows);
}

TEST(ReaderPaneState, TheStatus) {
  World w(MessagesLayout::horizontalSplit, 2);
  w.show(kFlat);
  lw::ReaderStatusInputs in;
  in.hasRows = true;
  in.gates.canForward = true;
  in.gates.canReplyAuthor = true;
  in.sort = {true, MessageSortMode::threadActivity};
  in.filtering = false;
  in.filterMatches = 3;
  lw::ReaderPaneStatus s = w.pane->status(in);
  EXPECT_EQ(s.selectedId, 2);
  EXPECT_EQ(s.selectedCount, 1);
  EXPECT_TRUE(s.contentVisible);
  EXPECT_TRUE(s.allRead);  // on screen counts as read
  EXPECT_TRUE(s.canForward);
  EXPECT_TRUE(s.canReply);
  EXPECT_TRUE(s.threaded);
  EXPECT_EQ(s.filterMatches, 0);
  in.filtering = true;
  in.filterTotal = 4;
  EXPECT_EQ(w.pane->status(in).filterMatches, 3);
  EXPECT_EQ(w.pane->status(in).filterTotal, 4);
  // A multi-selection is all read only when every member is.
  w.pane->selectAllRows();
  EXPECT_FALSE(w.pane->status(in).allRead);
  EXPECT_FALSE(w.pane->status(in).contentVisible);
}

// M on the shown message: it is unread at once (the summary has not caught up yet), and the
// next M writes it read again although the stale summary still says read.
TEST(ReaderPaneState, AShownMessageMarkedUnreadNoLongerCountsAsRead) {
  World w(MessagesLayout::horizontalSplit, 2);
  w.show(kFlat);
  lw::ReaderStatusInputs in;
  in.hasRows = true;
  in.selectedSummary = message(2, true);
  ASSERT_TRUE(w.pane->status(in).contentVisible);
  EXPECT_TRUE(w.pane->status(in).allRead);
  w.pane->noteMarkedUnread(2);
  EXPECT_FALSE(w.pane->status(in).allRead);
  w.storeMarks.clear();
  w.pane->markRead(message(2, true));
  EXPECT_EQ(w.storeMarks, QList<qint64>{2});
  EXPECT_TRUE(w.pane->status(in).allRead);
  // Only the message marked unread is kept so; another one shown counts as read.
  w.pane->noteMarkedUnread(3);
  EXPECT_TRUE(w.pane->status(in).allRead);
}

// ---- Layouts ------------------------------------------------------------------------------------

TEST(ReaderPaneLayout, AutoColumnsAndTheSplitMinimums) {
  using L = MessagesLayout;
  EXPECT_EQ(lw::resolvedLayout(L::automatic, 800, 1200), L::verticalSplit);
  EXPECT_EQ(lw::resolvedLayout(L::automatic, 1200, 800), L::horizontalSplit);
  EXPECT_EQ(lw::resolvedLayout(L::listOnly, 800, 1200), L::listOnly);
  using S = lw::MessageListStyle;
  EXPECT_FALSE(lw::listUsesColumns(ReaderChrome::desktop, S::auto_, 559));
  EXPECT_TRUE(lw::listUsesColumns(ReaderChrome::desktop, S::auto_, 560));
  EXPECT_TRUE(lw::listUsesColumns(ReaderChrome::desktop, S::columns, 200));
  EXPECT_FALSE(lw::listUsesColumns(ReaderChrome::desktop, S::cards, 900));
  EXPECT_FALSE(lw::listUsesColumns(ReaderChrome::phone, S::columns, 900));
  EXPECT_TRUE(lw::splitShowsContentOnly(lw::SplitAxis::horizontal, 12, 500));
  EXPECT_FALSE(lw::splitShowsContentOnly(lw::SplitAxis::horizontal, 13, 500));
  EXPECT_TRUE(lw::splitShowsContentOnly(lw::SplitAxis::vertical, 500, 24));
  EXPECT_FALSE(lw::splitShowsContentOnly(lw::SplitAxis::vertical, 500, 25));
}

QStringList labels(const QList<lw::OverflowItem>& items) {
  QStringList out;
  for (const lw::OverflowItem& i : items) out << (i.action ? i.label : QStringLiteral("─"));
  return out;
}

TEST(ReaderPaneLayout, ThePhoneOverflowMenu) {
  const lw::AppLocalizations& en = lw::lookupAppLocalizations(QStringLiteral("en"));
  lw::OverflowInputs none;
  EXPECT_EQ(labels(lw::phoneOverflowItems(en, none)),
            (QStringList{"View…", "─", "Mark all read", "Search"}));
  lw::OverflowInputs full;
  full.messageSelected = true;
  full.shownAsRead = true;
  full.senderHasFtnAddress = true;
  full.canRetoss = true;
  full.gates.canReplyAuthor = full.gates.canPost = full.gates.canAreafix = true;
  full.gates.canBlockSender = full.gates.canReport = true;
  const QStringList all = labels(lw::phoneOverflowItems(en, full));
  EXPECT_EQ(all.first(), "View…");
  EXPECT_EQ(all[1], "─");
  EXPECT_TRUE(all.contains("Mark unread"));
  EXPECT_EQ(all.count("─"), 2);
  EXPECT_EQ(all.mid(all.indexOf("Mark all read")),
            (QStringList{"Mark all read", "Search", "AreaFix subscriptions", "Post file…",
                         "Re-toss to areas", "Block sender…", "Report message…",
                         "Look up sender in nodelist"}));
}

TEST(ReaderPaneLayout, TheQuickFilterIsCachedAndABlankOneDoesNothing) {
  lw::QuickFilterCache cache;
  QList<MessageSummary> msgs{message(1), message(2)};
  EXPECT_EQ(cache.matcherFor(QStringLiteral("   "), msgs), std::nullopt);
  EXPECT_EQ(lw::highlightFor(1, std::nullopt, QStringLiteral("  ")), std::nullopt);
  ASSERT_TRUE(cache.matcherFor(QStringLiteral("ann"), msgs));
  cache.matcherFor(QStringLiteral(" ann "), msgs);
  EXPECT_EQ(cache.computations(), 1);
  const auto matcher = cache.matcherFor(QStringLiteral("ann"), msgs);
  EXPECT_TRUE((*matcher)(msgs[0]));
  QList<MessageSummary> other = msgs;
  other.append(message(3));
  cache.matcherFor(QStringLiteral("ann"), other);
  EXPECT_EQ(cache.computations(), 2);
  const auto nobody = cache.matcherFor(QStringLiteral("zzzq"), other);
  EXPECT_FALSE((*nobody)(msgs[0]));
  // The same messages read back anew with one of them changed: only that one is judged again.
  cache.matcherFor(QStringLiteral("weather"), other);
  const qint64 judged = cache.judged();
  QList<MessageSummary> readBack;
  for (const MessageSummary& m : other) readBack << MessageSummary(m.fields());
  MessageSummary::Fields changed = readBack[1].fields();
  changed.envelope.subject = QStringLiteral("Weather in the north");
  readBack[1] = MessageSummary(std::move(changed));
  const auto weather = cache.matcherFor(QStringLiteral("weather"), readBack);
  EXPECT_EQ(cache.judged(), judged + 1);
  EXPECT_EQ(cache.computations(), 5);
  EXPECT_FALSE((*weather)(readBack[0]));
  EXPECT_TRUE((*weather)(readBack[1]));
  readBack.removeAt(0);  // other places: every summary judged again
  cache.matcherFor(QStringLiteral("weather"), readBack);
  EXPECT_EQ(cache.judged(), judged + 3);
  // The search request's own message gets its query and stamp; others the filter text.
  const lw::SearchHighlightRequest hit{2, QStringLiteral("weather"), 77};
  EXPECT_EQ(lw::highlightFor(2, hit, QStringLiteral("ann")),
            (lw::MessageHighlight{QStringLiteral("weather"), 77}));
  EXPECT_EQ(lw::highlightFor(1, hit, QStringLiteral(" ann ")),
            (lw::MessageHighlight{QStringLiteral("ann"), std::nullopt}));
}

}  // namespace reader_pane_test
