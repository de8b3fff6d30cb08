// The reader's selection across list rebuilds (ghosts, pins, pending look-ups, hidden scores) and
// the multi-selection's clicks.
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <tuple>

#include "backend/reader/reader_message_repository.h"
#include "backend/reader/reader_selection.h"

namespace reader_selection_test {

using lw::Group;
using lw::GroupKind;
using lw::ListMultiSelection;
using lw::MessageSortMode;
using lw::MessageSummary;
using lw::ReaderListInput;
using lw::ReaderSelection;
using lw::SummaryLookup;
using Ids = QList<qint64>;

MessageSummary message(qint64 id, bool read = false, qint64 score = 0, qint64 groupId = 10) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = groupId;
  f.state = lw::MessageState(read, false, score);
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1000 + id, Qt::UTC);
  return MessageSummary(std::move(f));
}

// Threads of three: a root (ids 1, 4, 7, ...), a reply to it and a reply to the reply.
MessageSummary threaded(qint64 id, bool read = false, qint64 score = 0) {
  MessageSummary::Fields f = message(id, read, score).fields();
  f.envelope.msgId = lw::FtnMsgId(QStringLiteral("2:5020/1"), QString::number(id, 16));
  if (id % 3 != 1)
    f.envelope.replyTo = lw::FtnReplyId(QStringLiteral("2:5020/1"), QString::number(id - 1, 16));
  return MessageSummary(std::move(f));
}

Group group(GroupKind kind, qint64 id = 10) {
  Group::Fields f;
  f.id = id;
  f.kind = kind;
  f.name = QStringLiteral("g");
  return Group(std::move(f));
}

class SelectionTest : public ::testing::Test {
 protected:
  ReaderSelection selection;
  QHash<qint64, SummaryLookup> known;

  ReaderListInput input(QList<MessageSummary> messages, bool showRead = true,
                        std::optional<Group> g = group(GroupKind::echo),
                        MessageSortMode mode = MessageSortMode::date) {
    ReaderListInput in;
    in.anchor = [](const QList<MessageSummary>& ms, const QList<lw::ReaderRow>&) {
      return ms.isEmpty() ? std::nullopt : std::optional(ms.first().id());
    };
    in.messages = std::move(messages);
    in.group = std::move(g);
    in.lookup = [this](qint64 id) { return known.value(id); };
    in.showRead = showRead;
    in.sort = {false, mode};
    return in;
  }
  static Ids idsOf(const lw::ReaderResolution& r) {
    Ids out;
    for (const auto& row : r.rows) out << row.item.id();
    return out;
  }
};

TEST_F(SelectionTest, AMessageJustReadStaysInAnUnreadOnlyListUntilTheSelectionMoves) {
  for (const MessageSortMode mode : {MessageSortMode::date, MessageSortMode::thread}) {
    ReaderSelection s;
    s.select(2);
    auto first =
        s.resolve(input({message(1), message(2), message(3)}, false, group(GroupKind::echo), mode));
    EXPECT_EQ(first.index, 1);
    known.insert(2, SummaryLookup{false, message(2, true)});
    const auto after =
        s.resolve(input({message(1), message(3)}, false, group(GroupKind::echo), mode));
    EXPECT_EQ(idsOf(after), Ids({1, 2, 3}));
    EXPECT_EQ(after.index, 1);
    EXPECT_TRUE(after.selectionKept);
    EXPECT_TRUE(after.rows[1].item.state().isRead());  // the current summary, not the old row
    s.select(3);
    EXPECT_EQ(
        idsOf(s.resolve(input({message(1), message(3)}, false, group(GroupKind::echo), mode))),
        Ids({1, 3}));
  }
}

// The unread-only list left the selected message out because it was read: it shows as read even
// when the summary looked up is older and still unread (read between a mark unread and a mark
// read again), with its star and score.
TEST_F(SelectionTest, TheGhostShowsAsReadWhateverAnOlderSummarySays) {
  ReaderSelection s;
  s.select(2);
  s.resolve(input({message(1), message(2), message(3)}, false));
  MessageSummary::Fields older = message(2, false, 7).fields();
  older.state = lw::MessageState(false, true, 7);
  known.insert(2, SummaryLookup{false, MessageSummary(std::move(older))});
  const auto after = s.resolve(input({message(1), message(3)}, false));
  ASSERT_EQ(idsOf(after), Ids({1, 2, 3}));
  EXPECT_EQ(after.rows[1].item.state(), lw::MessageState(true, true, 7));
}

TEST_F(SelectionTest, AThreadWindowKeepsItsDepthsAndPutsTheGhostBackWhereItStood) {
  // A window of a thread view: row 2's parent lies above the window.
  const auto arranged = [](QList<std::pair<MessageSummary, int>> spec) {
    QList<lw::ReaderRow> rows;
    for (const auto& [m, depth] : spec) rows.append(lw::ReaderRow{m, depth, false});
    return rows;
  };
  ReaderListInput in = input({}, false, group(GroupKind::echo), MessageSortMode::thread);
  in.arrangedRows = arranged({{message(2), 1},
                              {message(3), 2},
                              {message(4), 1},
                              {message(5, false, -100), 0},
                              {message(6), 0}});
  selection.select(3);
  const auto first = selection.resolve(in);
  EXPECT_EQ(idsOf(first), Ids({2, 3, 4, 6}));  // the -100 row is hidden
  EXPECT_EQ(first.index, 1);
  EXPECT_EQ(first.rows[1].depth, 2);
  known.insert(3, SummaryLookup{false, message(3, true)});
  in.arrangedRows = arranged({{message(2), 1}, {message(4), 1}, {message(6), 0}});
  const auto after = selection.resolve(in);
  EXPECT_EQ(idsOf(after), Ids({2, 3, 4, 6}));
  EXPECT_EQ(after.index, 1);
  EXPECT_EQ(after.rows[1].depth, 2);
  EXPECT_TRUE(after.rows[1].item.state().isRead());
}

TEST_F(SelectionTest, TheSameListResolvesAsAFreshCopyAndKeepsItsRows) {
  // One selection is handed the one shared list every time (as the pane does while only the
  // selection moves), the other a fresh copy: each step must resolve alike, and a step over the
  // shared list must not copy its rows.
  const QList<MessageSummary> list = {
      message(1), message(2, true), message(3, false, -5), message(4, false, -100),
      message(5), message(6, true)};
  const auto fresh = [&list] { return QList<MessageSummary>(list.cbegin(), list.cend()); };
  known.insert(40, SummaryLookup{false, message(40, false, 0)});
  for (const MessageSortMode mode : {MessageSortMode::date, MessageSortMode::thread}) {
    ReaderSelection shared, copied;
    const auto step = [&](const std::function<void(ReaderSelection&)>& move, QSet<qint64> folded,
                          bool filter) {
      move(shared);
      move(copied);
      ReaderListInput a = input(list, true, group(GroupKind::echo), mode);
      ReaderListInput b = input(fresh(), true, group(GroupKind::echo), mode);
      a.folded = b.folded = folded;
      if (filter) a.matcher = b.matcher = [](const MessageSummary& m) { return m.id() % 2 == 1; };
      const auto ra = shared.resolve(a);
      const auto rb = copied.resolve(b);
      EXPECT_EQ(idsOf(ra), idsOf(rb));
      EXPECT_EQ(ra.index, rb.index);
      EXPECT_EQ(ra.selectionKept, rb.selectionKept);
      EXPECT_EQ(ra.pending, rb.pending);
      EXPECT_EQ(shared.selectedId, copied.selectedId);
      EXPECT_EQ(shared.unreadNegatives, copied.unreadNegatives);
      EXPECT_EQ(ra.projection.has_value(), rb.projection.has_value());
      if (ra.projection && rb.projection) {
        EXPECT_EQ(ra.projection->folds, rb.projection->folds);
      }
      return ra;
    };
    const auto first = step([](ReaderSelection& s) { s.select(2); }, {}, false);
    const auto moved = step([](ReaderSelection& s) { s.select(5); }, {}, false);
    EXPECT_EQ(moved.rows.constData(), first.rows.constData());    // taken again, not copied
    step([](ReaderSelection& s) { s.retarget(40); }, {}, false);  // a pin put back in
    step([](ReaderSelection& s) { s.select(3); }, {}, false);
    step([](ReaderSelection& s) { s.select(5); }, {}, true);
    step([](ReaderSelection& s) { s.select(1); }, {1}, false);
    step([](ReaderSelection& s) { s.select(6); }, {}, false);
  }
  // Blocked senders: the rows are taken again only for the same revision of the blocked list.
  ReaderSelection shared, copied;
  const auto blocking = [&](qint64 blockedId, quint64 revision, bool fromShared) {
    ReaderListInput in = input(fromShared ? list : fresh());
    in.isBlocked = [blockedId](const MessageSummary& m) { return m.id() == blockedId; };
    in.blockedRevision = revision;
    return in;
  };
  shared.select(1);
  copied.select(1);
  const auto before = shared.resolve(blocking(5, 1, true));
  EXPECT_EQ(idsOf(before), Ids({1, 2, 3, 6}));
  shared.select(2);
  const auto same = shared.resolve(blocking(5, 1, true));
  EXPECT_EQ(same.rows.constData(), before.rows.constData());
  EXPECT_EQ(same.index, 1);
  for (const quint64 revision : {quint64(2), quint64(0)}) {
    const auto other = shared.resolve(blocking(6, revision, true));
    EXPECT_EQ(idsOf(other), Ids({1, 2, 3, 5}));
    copied.select(2);
    EXPECT_EQ(idsOf(copied.resolve(blocking(6, revision, false))), idsOf(other));
  }
}

TEST_F(SelectionTest, AListReadAgainWithOtherFlagsChangesOnlyThoseRows) {
  // What a read mark, a star or a score gives: the same messages, some with other flags. The
  // rows of the last build are taken with those summaries, and the resolution names the rows
  // that changed; it must resolve as a fresh selection does.
  for (const MessageSortMode mode : {MessageSortMode::date, MessageSortMode::thread}) {
    SCOPED_TRACE(int(mode));
    const QList<MessageSummary> first = {message(1), message(2, true), message(3),
                                         message(4, false, -5), message(5, false, -100)};
    ReaderSelection s;
    s.select(3);
    EXPECT_FALSE(s.resolve(input(first, true, group(GroupKind::echo), mode)).changedRows);
    EXPECT_EQ(s.unreadNegatives, Ids({4, 5}));
    // Message 4 read, message 5 (hidden) starred.
    QList<MessageSummary> second = first;
    second[3] = message(4, true, -5);
    second[4] = MessageSummary(message(5, false, -100).fields())
                    .withState(lw::MessageState(false, true, -100));
    const auto patched = s.resolve(input(second, true, group(GroupKind::echo), mode));
    ASSERT_TRUE(patched.changedRows);
    EXPECT_EQ(*patched.changedRows, QList<int>({3}));
    EXPECT_EQ(idsOf(patched), Ids({1, 2, 3, 4}));
    EXPECT_TRUE(patched.rows[3].item.state().isRead());
    EXPECT_EQ(patched.index, 2);
    EXPECT_EQ(s.unreadNegatives, Ids({5}));
    ReaderSelection fresh;
    fresh.select(3);
    const auto expected = fresh.resolve(input(second, true, group(GroupKind::echo), mode));
    EXPECT_EQ(idsOf(expected), idsOf(patched));
    EXPECT_EQ(expected.index, patched.index);
    // A score that hides a message changes which rows there are: built again.
    QList<MessageSummary> third = second;
    third[0] = message(1, false, -100);
    const auto hidden = s.resolve(input(third, true, group(GroupKind::echo), mode));
    EXPECT_FALSE(hidden.changedRows);
    EXPECT_EQ(idsOf(hidden), Ids({2, 3, 4}));
    // A folded thread or a quick filter makes the rows depend on more than the messages.
    ReaderListInput filtered = input(second, true, group(GroupKind::echo), mode);
    filtered.matcher = [](const MessageSummary& m) { return m.id() != 2; };
    s.resolve(filtered);
    filtered.messages = first;
    EXPECT_FALSE(s.resolve(filtered).changedRows);
  }
}

TEST_F(SelectionTest, AFoldedListReadAgainWithOtherFlagsRecountsTheFoldsAboveTheChangedRows) {
  // Threads of three (1-2-3, 4-5-6, 7-8-9), the second and third folded, 1 selected.
  QList<MessageSummary> list;
  for (qint64 id = 1; id <= 9; ++id) list << threaded(id);
  const auto folded = [&](const QList<MessageSummary>& messages) {
    ReaderListInput in = input(messages, true, group(GroupKind::echo), MessageSortMode::thread);
    in.folded = {4, 7};
    return in;
  };
  selection.select(1);
  const auto first = selection.resolve(folded(list));
  EXPECT_EQ(idsOf(first), Ids({1, 2, 3, 4, 7}));
  EXPECT_EQ(first.projection->folds.value(4), (lw::FoldInfo{true, 2, 2}));
  // 6 (under the fold of 4) and 2 (shown) are read: the fold of 4 and the row of 2 change.
  list[5] = threaded(6, true);
  list[1] = threaded(2, true);
  const auto patched = selection.resolve(folded(list));
  ASSERT_TRUE(patched.changedRows);
  QList<int> changed = *patched.changedRows;
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, QList<int>({1, 3}));
  EXPECT_TRUE(patched.rows[1].item.state().isRead());
  EXPECT_EQ(patched.projection->folds.value(4), (lw::FoldInfo{true, 2, 1}));
  EXPECT_EQ(patched.projection->folds.value(7), (lw::FoldInfo{true, 2, 2}));
  ReaderSelection fresh;
  fresh.select(1);
  const auto expected = fresh.resolve(folded(list));
  EXPECT_EQ(idsOf(expected), idsOf(patched));
  EXPECT_EQ(expected.projection->folds, patched.projection->folds);
  // Another selection opens other threads: the folds are projected again.
  selection.select(5);
  EXPECT_EQ(idsOf(selection.resolve(folded(list))), Ids({1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(SelectionTest, ANewListWithTheSameThreadsTakesTheLastRowsWithItsNewSummaries) {
  QList<MessageSummary> list;
  for (qint64 id = 1; id <= 9; ++id) list << threaded(id);
  // Each summary built again (as the store reads them back): nothing is shared with the last list.
  const auto readBack = [](const QList<MessageSummary>& from) {
    QList<MessageSummary> out;
    for (const MessageSummary& m : from) out << MessageSummary(m.fields());
    return out;
  };
  using Row = std::tuple<qint64, int, bool, qint64>;
  const auto rowsOf = [](const lw::ReaderResolution& r) {
    QList<Row> out;
    for (const auto& row : r.rows)
      out << Row{row.item.id(), row.depth, row.item.state().isRead(), row.item.state().score()};
    return out;
  };
  ReaderSelection kept;
  kept.select(5);
  kept.resolve(input(list, true, group(GroupKind::echo), MessageSortMode::thread));
  QList<MessageSummary> next = readBack(list);
  const auto change = [&next](qint64 id, const MessageSummary& to) { next[id - 1] = to; };
  const std::function<void()> changes[] = {
      [&] { change(5, threaded(5, true)); },         // a read mark
      [&] { change(2, threaded(2, false, -40)); },   // a score, still shown
      [&] { change(8, threaded(8, false, -100)); },  // a score that hides it
      [&] {                                          // a reply moved to another thread
        MessageSummary::Fields f = next[5].fields();
        f.envelope.replyTo = lw::FtnReplyId(QStringLiteral("2:5020/1"), QStringLiteral("1"));
        next[5] = MessageSummary(std::move(f));
      },
      [&] { next.removeAt(0); }};  // a message gone
  for (const auto& apply : changes) {
    apply();
    next = readBack(next);
    ReaderSelection fresh;
    fresh.select(5);
    const auto expected =
        fresh.resolve(input(next, true, group(GroupKind::echo), MessageSortMode::thread));
    const auto got =
        kept.resolve(input(next, true, group(GroupKind::echo), MessageSortMode::thread));
    EXPECT_EQ(rowsOf(got), rowsOf(expected));
    EXPECT_EQ(got.index, expected.index);
    EXPECT_EQ(kept.unreadNegatives, fresh.unreadNegatives);
  }
}

TEST_F(SelectionTest, InViewGroupsTheGhostStaysOnlyForTheMessageTheReaderMarked) {
  for (const bool markedByReader : {false, true}) {
    ReaderSelection s;
    s.select(2);
    s.resolve(input({message(1), message(2), message(3)}, false, group(GroupKind::starred)));
    if (markedByReader) s.lastMarkedId = 2;
    const auto after = s.resolve(input({message(1), message(3)}, false, group(GroupKind::starred)));
    EXPECT_EQ(idsOf(after), markedByReader ? Ids({1, 2, 3}) : Ids({1, 3})) << markedByReader;
    EXPECT_EQ(s.selectedId, markedByReader ? 2 : 1);
  }
}

TEST_F(SelectionTest, AShowReadChangeDropsGhostAndPinAtOnce) {
  selection.select(2);
  selection.resolve(input({message(1), message(2), message(3)}, false));
  ASSERT_TRUE(selection.resolve(input({message(1), message(3)}, false)).selectionKept);
  ASSERT_TRUE(selection.ghost);
  // Show read on, but the list no longer holds 2 at all (it was deleted elsewhere).
  const auto shown = selection.resolve(input({message(1), message(3)}, true));
  EXPECT_FALSE(selection.ghost);
  EXPECT_EQ(idsOf(shown), Ids({1, 3}));

  known.insert(9, SummaryLookup{false, message(9, false, 0, 77)});
  selection.retarget(9);
  ASSERT_EQ(idsOf(selection.resolve(input({message(1)}, true, group(GroupKind::starred)))),
            Ids({1, 9}));
  const auto toggled = selection.resolve(input({message(1)}, false, group(GroupKind::starred)));
  EXPECT_FALSE(selection.pinnedId);
  EXPECT_EQ(idsOf(toggled), Ids({1}));
  EXPECT_EQ(selection.selectedId, 1);
}

TEST_F(SelectionTest, APinnedMessageStillLoadingLeavesTheSelectionPending) {
  known.insert(9, SummaryLookup{true, std::nullopt});
  selection.summon(9);
  const auto r = selection.resolve(input({message(1), message(2)}));
  EXPECT_TRUE(r.pending);
  EXPECT_EQ(selection.selectedId, 9);
  EXPECT_EQ(r.index, 0);
  known.insert(9, SummaryLookup{false, message(9)});
  const auto loaded = selection.resolve(input({message(1), message(2)}));
  EXPECT_FALSE(loaded.pending);
  EXPECT_EQ(idsOf(loaded), Ids({1, 2, 9}));
  EXPECT_EQ(loaded.index, 2);
}

TEST_F(SelectionTest, PinsAndTheirGroupsScoresAndSenders) {
  struct Case {
    const char* what;
    MessageSummary pinned;
    GroupKind kind;
    bool byReference;
    bool scoring;
    bool blocked;
    bool shown;
  };
  const Case cases[] = {
      {"member, by navigation", message(9), GroupKind::echo, false, true, false, true},
      {"other group, ordinary group", message(9, false, 0, 77), GroupKind::echo, true, true, false,
       false},
      {"other group, starred view", message(9, false, 0, 77), GroupKind::starred, true, true, false,
       true},
      {"other group, filter view", message(9, false, 0, 77), GroupKind::filter, true, true, false,
       true},
      {"score -100 by reference", message(9, false, -100), GroupKind::echo, true, true, false,
       true},
      {"score -100 by navigation", message(9, false, -100), GroupKind::echo, false, true, false,
       false},
      {"score -100, scoring off", message(9, false, -100), GroupKind::echo, false, false, false,
       true},
      {"blocked sender by reference", message(9), GroupKind::echo, true, true, true, false},
  };
  for (const Case& c : cases) {
    ReaderSelection s;
    known.insert(9, SummaryLookup{false, c.pinned});
    c.byReference ? s.retarget(9) : s.summon(9);
    ReaderListInput in = input({message(1)}, true, group(c.kind));
    in.scoringOn = c.scoring;
    if (c.blocked) in.isBlocked = [](const MessageSummary& m) { return m.id() == 9; };
    const auto r = s.resolve(in);
    EXPECT_EQ(idsOf(r).contains(9), c.shown) << c.what;
    EXPECT_EQ(s.selectedId, c.shown ? 9 : 1) << c.what;
  }
}

TEST_F(SelectionTest, ScoringHidesLowScoresAndCollectsUnreadNegatives) {
  const QList<MessageSummary> list{message(1, false, -100), message(2, false, -5),
                                   message(3, true, -5), message(4)};
  ReaderListInput on = input(list);
  const auto hidden = selection.resolve(on);
  EXPECT_EQ(idsOf(hidden), Ids({2, 3, 4}));
  EXPECT_EQ(selection.unreadNegatives, Ids({1, 2}));
  ReaderListInput off = input(list);
  off.scoringOn = false;
  EXPECT_EQ(idsOf(selection.resolve(off)), Ids({1, 2, 3, 4}));
  EXPECT_TRUE(selection.unreadNegatives.isEmpty());
}

// An unread-only list whose key rows keep the rows that turned read lists only the selected one
// of them (the ghost); the replies under the others move up a level for each left out above them.
TEST_F(SelectionTest, KeyRowsKeptAfterTheyTurnedReadShowOnlyTheGhost) {
  // 1 unread; 2 read, its reply 3 read, whose reply 4 is unread; 5 unread.
  lw::KeyRows keys;
  const QList<std::pair<int, bool>> rows{{0, false}, {0, true}, {1, true}, {2, false}, {0, false}};
  for (qsizetype i = 0; i < rows.size(); ++i) {
    keys.rows.append(lw::ThreadRow<qint64>{qint64(i + 1), rows[i].first, false});
    keys.flags.append(rows[i].second ? lw::KeyRows::readFlag : 0);
  }
  const auto resolveWith = [&](qint64 selected, GroupKind kind = GroupKind::echo) {
    selection.select(selected);
    lw::KeyedListInput in;
    in.keys = keys;
    in.keepsTurnedRead = true;
    in.showRead = false;
    in.group = group(kind);
    const lw::KeyedResolution res = selection.resolveKeys(in);
    QList<std::pair<qint64, int>> shown;
    for (qsizetype i = 0; i < res.rows.size(); ++i)
      shown.append({res.rows.idAt(i), res.rows.depthAt(i)});
    EXPECT_EQ(res.selectionKept, res.rows.indexOf(selected) >= 0);
    return shown;
  };
  using Shown = QList<std::pair<qint64, int>>;
  EXPECT_EQ(resolveWith(3), (Shown{{1, 0}, {3, 0}, {4, 1}, {5, 0}}));
  EXPECT_EQ(resolveWith(1), (Shown{{1, 0}, {4, 0}, {5, 0}}));
  // 4's parent 3 is left out: 4 roots a thread of its own, as threading the rows kept makes it.
  EXPECT_EQ(resolveWith(2), (Shown{{1, 0}, {2, 0}, {4, 0}, {5, 0}}));
  // A view keeps the ghost only of the message the reader itself marked read.
  EXPECT_EQ(resolveWith(3, GroupKind::starred), (Shown{{1, 0}, {4, 0}, {5, 0}}));
  selection.lastMarkedId = 3;
  EXPECT_EQ(resolveWith(3, GroupKind::starred), (Shown{{1, 0}, {3, 0}, {4, 1}, {5, 0}}));
  EXPECT_EQ(selection.selectedId, 3);
}

// Steps over one value of key rows (the ghost moves with the selection) and values that changed
// flags alone (a row turned read or unread) give the rows a fresh resolution of the same value
// gives: the rows kept, their depths and flags. Random forests, flat and threaded.
TEST_F(SelectionTest, KeptRowsFollowTheGhostAndTheFlagsAsAFreshResolutionDoes) {
  QRandomGenerator rng(125);
  for (int round = 0; round < 40; ++round) {
    const bool threads = round % 2 == 1;
    lw::KeyRows keys;
    int depth = 0;
    for (qint64 id = 1; id <= 30; ++id) {
      depth = threads && id > 1 ? int(rng.bounded(depth + 2)) : 0;
      keys.rows.append(lw::ThreadRow<qint64>{id, depth, false});
      keys.flags.append(rng.bounded(3) == 0 ? 0 : lw::KeyRows::readFlag);
    }
    ReaderSelection stepped;
    std::optional<QList<qint64>> changed;
    const auto rowsOf = [](const lw::KeyedResolution& r) {
      QList<std::tuple<qint64, int, quint8>> out;
      for (qsizetype i = 0; i < r.rows.size(); ++i)
        out.append({r.rows.idAt(i), r.rows.depthAt(i), r.rows.flags.at(i)});
      return out;
    };
    for (int step = 0; step < 25; ++step) {
      lw::KeyedListInput in;
      in.keys = keys;
      in.changedIds = changed;
      in.keepsTurnedRead = true;
      in.showRead = false;
      in.group = group(GroupKind::echo);
      const lw::KeyedResolution got = stepped.resolveKeys(in);
      ReaderSelection fresh;
      if (stepped.selectedId) fresh.select(*stepped.selectedId);
      in.changedIds.reset();
      const lw::KeyedResolution want = fresh.resolveKeys(in);
      ASSERT_EQ(rowsOf(got), rowsOf(want)) << "round " << round << " step " << step;
      ASSERT_FALSE(got.rows.isEmpty());
      changed.reset();
      if (rng.bounded(2) == 0) {
        // A step to another listed row.
        stepped.select(got.rows.idAt(qsizetype(rng.bounded(int(got.rows.size())))));
      } else {
        // A row turned read or unread, often the selected one (its read mark): new flags, the
        // same rows.
        const qsizetype at = rng.bounded(2) == 0 && stepped.selectedId
                                 ? keys.indexOf(*stepped.selectedId)
                                 : qsizetype(rng.bounded(int(keys.size())));
        keys.flags = QList<quint8>(keys.flags);
        keys.flags.detach();
        keys.flags[at] ^= lw::KeyRows::readFlag;
        changed = QList<qint64>{keys.idAt(at)};
      }
    }
  }
}

// In threads, an unread-only list holding the rows that turned read shows what threading the rows
// it keeps (the unread ones and the ghost) gives: a reply whose parent left roots a thread of its
// own, placed among the others by its date, and by activity a thread is placed by the newest row
// it keeps. Random forests with dates that often tie, random rows read, a ghost or none, both
// thread sorts, newest first or not; each round reads on row after row (the ghost moves to the
// next row, the one left behind leaves), as a fresh resolution and as the steps patch it.
TEST_F(SelectionTest, ThreadsWithoutTheRowsTurnedReadAreThoseOfTheRowsKept) {
  QRandomGenerator rng(11105);
  const auto flat = [](const QList<lw::ThreadRow<qint64>>& rows) {
    QList<std::tuple<qint64, int, bool>> out;
    for (const auto& r : rows) out.append({r.item, r.depth, r.orphan});
    return out;
  };
  const auto shown = [](const lw::KeyRows& rows) {
    QList<std::tuple<qint64, int, bool>> out;
    for (qsizetype i = 0; i < rows.size(); ++i)
      out.append({rows.idAt(i), rows.depthAt(i), rows.rows.at(i).orphan});
    return out;
  };
  for (int round = 0; round < 160; ++round) {
    const bool byActivity = round % 2 == 1;
    const bool descending = round / 2 % 2 == 1;
    const lw::MessageSortChoice sort{
        descending, byActivity ? MessageSortMode::threadActivity : MessageSortMode::thread};
    // A forest: each message answers an earlier one or none; the ids ascend, the dates do not.
    const int n = 2 + int(rng.bounded(40));
    QList<lw::MessageThreadKey> all;
    QHash<qint64, bool> read;
    for (qint32 i = 0; i < n; ++i) {
      lw::MessageThreadKey k;
      k.id = 100 + i;
      k.dateKey = qint64(rng.bounded(n / 2 + 1));
      k.threadId = i;
      k.parentId = i > 0 && rng.bounded(3) != 0 ? qint32(rng.bounded(i)) : -1;
      all.append(k);
      read.insert(k.id, rng.bounded(3) == 0);
    }
    // The store's rows: every row threaded, with its date key.
    const auto keysOf = [&]() {
      lw::KeyRows keys;
      keys.rows = lw::flattenThreadKeys(all, byActivity, descending);
      QHash<qint64, qint64> dateOf;
      for (const auto& k : all) dateOf.insert(k.id, k.dateKey);
      for (const auto& r : keys.rows) {
        keys.flags.append(read.value(r.item) ? lw::KeyRows::readFlag : 0);
        keys.dateKeys.append(dateOf.value(r.item));
      }
      return keys;
    };
    // What the rows kept give threaded from scratch.
    const auto wanted = [&](std::optional<qint64> ghost) {
      QList<lw::MessageThreadKey> kept;
      for (const auto& k : all)
        if (!read.value(k.id) || k.id == ghost) kept.append(k);
      return flat(lw::flattenThreadKeys(kept, byActivity, descending));
    };
    const auto inputOf = [&](const lw::KeyRows& keys, std::optional<QList<qint64>> changed) {
      lw::KeyedListInput in;
      in.keys = keys;
      in.changedIds = std::move(changed);
      in.keepsTurnedRead = true;
      in.showRead = false;
      in.group = group(GroupKind::echo);
      in.sort = sort;
      return in;
    };
    lw::KeyRows keys = keysOf();
    // A ghost: a read row, an unread one, or none.
    std::optional<qint64> ghost;
    if (rng.bounded(3) != 0) ghost = all[qsizetype(rng.bounded(n))].id;
    ReaderSelection stepped;
    if (ghost) stepped.select(*ghost);
    const lw::KeyedResolution first = stepped.resolveKeys(inputOf(keys, std::nullopt));
    if (ghost) {
      ASSERT_EQ(shown(first.rows), wanted(ghost)) << "round " << round;
    } else if (!first.rows.isEmpty()) {
      // The entry row (the first) is unread: the rows are those of the unread ones.
      ASSERT_EQ(shown(first.rows), wanted(std::nullopt)) << "round " << round;
    }
    // Reading on: the selected row turns read and stays as the ghost; then the next row is
    // selected and the one before leaves.
    for (int step = 0; step < 12 && stepped.selectedId; ++step) {
      const qint64 at = *stepped.selectedId;
      if (!read.value(at)) {
        read.insert(at, true);
        lw::KeyRows next = keys;
        next.flags.detach();
        next.flags[keys.indexOf(at)] |= lw::KeyRows::readFlag;
        keys = next;
        const lw::KeyedResolution got = stepped.resolveKeys(inputOf(keys, QList<qint64>{at}));
        ASSERT_EQ(shown(got.rows), wanted(at)) << "round " << round << " step " << step;
      }
      const lw::KeyedResolution now = stepped.resolveKeys(inputOf(keys, QList<qint64>{}));
      const qsizetype i = now.rows.indexOf(at);
      ASSERT_GE(i, 0);
      if (i + 1 >= now.rows.size()) break;
      const qint64 to = now.rows.idAt(i + 1);
      stepped.select(to);
      const lw::KeyedResolution moved = stepped.resolveKeys(inputOf(keys, QList<qint64>{}));
      ASSERT_EQ(shown(moved.rows), wanted(to)) << "round " << round << " step " << step;
      ReaderSelection fresh;
      fresh.select(to);
      ASSERT_EQ(shown(fresh.resolveKeys(inputOf(keys, std::nullopt)).rows), wanted(to))
          << "round " << round << " step " << step;
    }
  }
}

// A list held as key rows (as the store makes them: hidden scores left out, threads flattened)
// resolves to the rows, index and selection that its messages resolve to, step after step: the
// entry row, a pick, a fold around and away from the selection, a quick filter, a read mark
// reported as changed rows, a selected message deleted, and scoring off.
TEST_F(SelectionTest, KeyRowsResolveAsTheMessagesTheyStandFor) {
  for (const MessageSortMode mode : {MessageSortMode::date, MessageSortMode::thread}) {
    const bool threads = mode == MessageSortMode::thread;
    QList<MessageSummary> messages;
    for (qint64 id = 1; id <= 12; ++id)
      messages << threaded(id, id % 4 == 0 || id == 1, id == 5 ? -150 : (id % 5 == 0 ? -3 : 0));
    ReaderSelection held;
    ReaderSelection keyed;
    QSet<qint64> folded;
    std::optional<QSet<qint64>> filter;
    bool scoringOn = true;
    // The first unread matched row, else the first.
    const auto heldAnchor = [](const QList<MessageSummary>& ms,
                               const QList<lw::ReaderRow>&) -> std::optional<qint64> {
      for (const MessageSummary& m : ms)
        if (!m.state().isRead()) return m.id();
      return ms.isEmpty() ? std::nullopt : std::optional(ms.first().id());
    };
    const auto keyedAnchor =
        [](const lw::KeyRows& keys,
           const std::optional<QList<qint32>>& matched) -> std::optional<qint64> {
      const qsizetype n = matched ? matched->size() : keys.size();
      const auto at = [&](qsizetype i) { return matched ? (*matched)[i] : qint32(i); };
      for (qsizetype i = 0; i < n; ++i)
        if (keys.unreadAt(at(i))) return keys.idAt(at(i));
      return n == 0 ? std::nullopt : std::optional(keys.idAt(at(0)));
    };
    std::optional<lw::KeyRows> lastKeys;
    const auto step = [&](const std::string& what, std::optional<QList<qint64>> changed =
                                                       std::nullopt) -> lw::KeyedResolution {
      ReaderListInput in = input(messages, true, group(GroupKind::echo), mode);
      in.anchor = heldAnchor;
      in.folded = folded;
      in.scoringOn = scoringOn;
      if (filter) in.matcher = lw::quickFilterMatcher(*filter);
      const lw::ReaderResolution want = held.resolve(in);

      const lw::MessageRowKeys made = lw::rowKeysOfMessages(
          messages, threads, false, false,
          scoringOn ? std::optional<qint64>(ReaderSelection::hideScore) : std::nullopt);
      lw::KeyedListInput k;
      k.anchor = keyedAnchor;
      // A value that changed flags alone shares its rows with the last one, as the store's does.
      k.keys = lw::KeyRows{changed && lastKeys ? lastKeys->rows : made.rows, made.flags};
      lastKeys = k.keys;
      k.hiddenUnread = made.hiddenUnread;
      k.changedIds = changed;
      k.filterIds = filter;
      k.folded = folded;
      k.group = in.group;
      k.lookup = in.lookup;
      k.scoringOn = scoringOn;
      k.showRead = true;
      k.sort = in.sort;
      const lw::KeyedResolution got = keyed.resolveKeys(k);

      Ids gotIds;
      for (qsizetype i = 0; i < got.rows.size(); ++i) gotIds << got.rows.idAt(i);
      EXPECT_EQ(gotIds, idsOf(want)) << what << " threads " << threads;
      EXPECT_EQ(got.index, want.index) << what << " threads " << threads;
      EXPECT_EQ(got.selectionKept, want.selectionKept) << what << " threads " << threads;
      EXPECT_EQ(keyed.selectedId, held.selectedId) << what << " threads " << threads;
      const auto sorted = [](Ids ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
      };
      EXPECT_EQ(sorted(keyed.unreadNegatives), sorted(held.unreadNegatives))
          << what << " threads " << threads;
      EXPECT_EQ(got.projection.has_value(), want.projection.has_value()) << what;
      if (want.projection && got.projection) {
        EXPECT_EQ(got.projection->matchCount, want.projection->matchCount) << what;
        for (auto it = want.projection->folds.cbegin(); it != want.projection->folds.cend(); ++it)
          if (it->folded) {
            EXPECT_EQ(got.projection->folds.value(it.key()), *it) << what;
          }
      }
      return got;
    };
    step("entry row");
    held.select(7);
    keyed.select(7);
    step("a pick");
    folded = {1, 7, 10};
    step("folds around and away from the selection");
    filter = QSet<qint64>{3, 11};
    step("a quick filter");
    filter.reset();
    // Read marks beside folded threads: the projection is patched, the folded row above a reply
    // that turned read or unread counts it, and only the rows that changed are named.
    folded = {4, 10};
    step("folds away from the selection");
    const auto rowOf = [](const lw::KeyedResolution& r, qint64 id) {
      for (qsizetype i = 0; i < r.rows.size(); ++i)
        if (r.rows.idAt(i) == id) return int(i);
      return -1;
    };
    messages[10] = threaded(11, true);
    const lw::KeyedResolution underFold = step("a reply under a fold read", QList<qint64>{11});
    if (threads) {
      ASSERT_TRUE(underFold.changedRows.has_value());
      EXPECT_EQ(*underFold.changedRows, QList<int>{rowOf(underFold, 10)});
    }
    messages[6] = threaded(7, true);
    const lw::KeyedResolution selectedRead = step("the selected row read", QList<qint64>{7});
    ASSERT_TRUE(selectedRead.changedRows.has_value());
    EXPECT_EQ(*selectedRead.changedRows, QList<int>{selectedRead.index});
    messages[6] = threaded(7);
    messages[10] = threaded(11);
    step("both unread again", QList<qint64>{7, 11});
    step("a step over the same rows");
    folded.clear();
    step("back to every row");
    messages[6] = threaded(7, true);
    const lw::KeyedResolution marked = step("a read mark", QList<qint64>{7});
    if (!threads) {
      // The cursor's row alone is to be drawn again.
      ASSERT_TRUE(marked.changedRows.has_value());
      EXPECT_EQ(*marked.changedRows, QList<int>{5});  // 7 after 1-4, 6 (5 is hidden)
    }
    messages.removeAt(6);
    step("the selected message deleted");
    scoringOn = false;
    step("scoring off");
  }
}

// Flags changed on many rows at once (a chunk of mark all read) name the rows that changed, in
// the list's order, whether the ids lie close together or far apart, with ids not listed and ids
// named twice among them.
TEST_F(SelectionTest, ManyFlagChangesNameTheirRowsInOrder) {
  lw::KeyRows keys;
  // 300 rows, ids 1000 + 3k in a shuffled order.
  for (qint64 k = 0; k < 300; ++k) {
    keys.rows.append({1000 + 3 * ((k * 7) % 300), 0, false});
    keys.flags.append(0);
  }
  const auto rowsNamed = [&keys](const Ids& ids) {
    const QSet<qint64> wanted(ids.cbegin(), ids.cend());
    QList<int> out;
    for (qsizetype i = 0; i < keys.size(); ++i)
      if (wanted.contains(keys.idAt(i))) out.append(int(i));
    return out;
  };
  Ids dense;
  for (qint64 k = 0; k < 300; k += 2) dense << 1000 + 3 * k;
  dense << 1001 << 999 << 1000 + 3 * 4 << 1000 + 3 * 299;
  Ids sparse;
  for (qint64 k = 0; k < 300; k += 15) sparse << 1000 + 3 * k;
  sparse << qint64(1) << qint64(4'000'000'000'000) << 1000 + 3 * 15;
  const struct {
    const char* what;
    Ids changed;
  } cases[] = {{"ids close together", dense}, {"ids far apart", sparse}};
  for (const auto& c : cases) {
    ReaderSelection keyed;
    lw::KeyedListInput in;
    in.anchor = [](const lw::KeyRows& rows, const std::optional<QList<qint32>>&) {
      return std::optional(rows.idAt(0));
    };
    in.keys = keys;
    in.group = group(GroupKind::echo);
    in.showRead = true;
    in.sort = {false, MessageSortMode::date};
    keyed.resolveKeys(in);
    // The same rows, those named read.
    in.keys.flags = keys.flags;
    for (const int row : rowsNamed(c.changed)) in.keys.flags[row] = lw::KeyRows::readFlag;
    in.changedIds = c.changed;
    const lw::KeyedResolution got = keyed.resolveKeys(in);
    ASSERT_TRUE(got.changedRows.has_value()) << c.what;
    EXPECT_EQ(*got.changedRows, rowsNamed(c.changed)) << c.what;
    EXPECT_EQ(got.rows.flags, in.keys.flags) << c.what;
  }
}

TEST_F(SelectionTest, UnreadNegativesFollowStepsAndFlagChangesAsAFreshResolutionDoes) {
  // The unread rows with a negative score, kept from one resolution to the next: a step (the
  // same flags) and a change of a few rows' flags must give what a pass over every row gives.
  lw::KeyRows keys;
  for (qint64 k = 0; k < 400; ++k) {
    keys.rows.append({10 + k, 0, false});
    keys.flags.append(quint8((k % 5 == 0 ? lw::KeyRows::negativeFlag : 0) |
                             (k % 3 == 0 ? lw::KeyRows::readFlag : 0)));
  }
  const auto inputOf = [&](const lw::KeyRows& rows, std::optional<QList<qint64>> changed) {
    lw::KeyedListInput in;
    in.anchor = [](const lw::KeyRows& r, const std::optional<QList<qint32>>&) {
      return std::optional(r.idAt(0));
    };
    in.keys = rows;
    in.group = group(GroupKind::echo);
    in.showRead = true;
    in.scoringOn = true;
    in.hiddenUnread = {7};
    in.sort = {false, MessageSortMode::date};
    in.changedIds = std::move(changed);
    return in;
  };
  // Each case flips the read flag of these rows (ids 10 + k).
  const struct {
    const char* what;
    QList<qint64> flipped;
  } cases[] = {
      {"a step", {}},
      {"an unread negative row read", {10 + 5}},
      {"a read negative row unread, another read", {10 + 0, 10 + 10}},
      {"rows without a negative score", {10 + 1, 10 + 2, 10 + 4}},
      {"the first and the last rows", {10 + 0, 10 + 395, 10 + 399}},
  };
  ReaderSelection stepped;
  lw::KeyRows now = keys;
  stepped.resolveKeys(inputOf(now, std::nullopt));
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      for (const qint64 id : c.flipped) now.flags[id - 10] ^= lw::KeyRows::readFlag;
      stepped.resolveKeys(inputOf(now, c.flipped));
      ReaderSelection fresh;
      fresh.resolveKeys(inputOf(now, std::nullopt));
      EXPECT_EQ(stepped.unreadNegatives, fresh.unreadNegatives);
      EXPECT_EQ(stepped.unreadNegatives.last(), 7);
    }
  }
  // Many rows at once (a chunk of mark all read): every row read.
  QList<qint64> all;
  for (qsizetype i = 0; i < now.size(); ++i) {
    if (now.unreadAt(i)) all.append(now.idAt(i));
    now.flags[i] |= lw::KeyRows::readFlag;
  }
  stepped.resolveKeys(inputOf(now, all));
  EXPECT_EQ(stepped.unreadNegatives, Ids({7}));
}

TEST(MultiSelection, CtrlClicksShiftClicksAndSelectAll) {
  const Ids rowIds{1, 2, 3, 4, 5, 6};
  ListMultiSelection m;
  EXPECT_EQ(m.toggle(3, 1, rowIds), 3);
  EXPECT_EQ(m.ids(), Ids({1, 3}));
  EXPECT_EQ(m.toggle(1, 3, rowIds), 3);  // one of two: cleared, the other is current
  EXPECT_FALSE(m.active());

  EXPECT_EQ(m.toggle(2, 1, rowIds), 2);
  EXPECT_EQ(m.toggle(5, 2, rowIds), 5);
  EXPECT_EQ(m.toggle(6, 5, rowIds), 6);
  EXPECT_EQ(m.toggle(6, 6, rowIds), 5);  // the current one removed: the nearest marked row
  EXPECT_EQ(m.anchor(), 5);

  m.clear();
  EXPECT_EQ(m.extendTo(5, 2, rowIds), 5);
  EXPECT_EQ(m.ids(), Ids({2, 3, 4, 5}));
  EXPECT_EQ(m.anchor(), 2);
  EXPECT_EQ(m.extendTo(1, 5, rowIds), 1);
  EXPECT_EQ(m.ids(), Ids({1, 2}));
  EXPECT_EQ(m.extendTo(2, 1, rowIds), 2);  // the anchor row itself: cleared
  EXPECT_FALSE(m.active());
  EXPECT_EQ(m.anchor(), 2);

  EXPECT_EQ(m.selectAll(rowIds, 4), 4);
  EXPECT_EQ(m.count(), 6);
  EXPECT_EQ(m.selectAll(rowIds, 99), 1);
  EXPECT_EQ(m.selectAll({7}, 99), 7);
  EXPECT_FALSE(m.active());
  EXPECT_EQ(m.selectAll({}, 99), 99);
}

TEST(MultiSelection, RetainKeepsTheNearestMarkedRowCurrent) {
  struct Case {
    Ids marked;
    qint64 current;
    Ids rowsAfter;
    std::optional<qint64> next;
    Ids kept;
  };
  const Case cases[] = {
      // Five marked, the current row 4 gone: the nearest marked row below wins...
      {{2, 3, 4, 5, 6}, 4, {1, 2, 3, 5, 6, 7}, 5, {2, 3, 5, 6}},
      // ...or, with none below, the nearest above.
      {{2, 3, 4, 5, 6}, 6, {1, 2, 3, 4, 5, 7}, 5, {2, 3, 4, 5}},
      // The current row was not in the list before: the first marked row of the list.
      {{2, 3, 4}, 9, {1, 3, 2, 4}, 3, {2, 3, 4}},
      {{2, 3, 4}, 3, {3, 4}, 3, {3, 4}},
      {{2, 3}, 3, {1, 2}, 2, {}},  // one left: cleared, it is current
  };
  for (const Case& c : cases) {
    ListMultiSelection m;
    m.selectAll(c.marked, c.marked.first());
    ASSERT_EQ(m.ids(), c.marked);
    EXPECT_EQ(m.retain(c.rowsAfter, c.current), c.next) << c.current;
    EXPECT_EQ(m.ids(), c.kept) << c.current;
  }
}

}  // namespace reader_selection_test
