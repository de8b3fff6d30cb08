// When the reader's list held as key rows reads its entry row, its quick filter's ids and its
// pinned message, in which order the results are taken, and which are dropped: every read here
// is a completer the test settles by hand.
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "backend/reader/reader_list_reads.h"
#include "core/runtime/async.h"

namespace reader_list_reads_test {

using lw::Completer;
using lw::EntryCandidates;
using lw::GroupRowKeys;
using lw::MessageSummary;
using lw::ReaderListReads;
using lw::StoredReadingPosition;
using lw::SummaryLookup;
using Ids = QList<qint64>;
using Step = ReaderListReads::Step;

// Group of the reads under test and, by default, of every built message, so a message given kGroup
// + 1 counts as another group's.
constexpr qint64 kGroup = 10;

// The arrival time is derived from the id: message 2 arrives at 1000 + 2 = 1002 seconds, so higher
// ids are later messages and a test can name a time without building the message.
MessageSummary message(qint64 id, QString subject = QString(), qint64 groupId = kGroup,
                       qint64 score = 0) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = groupId;
  f.state = lw::MessageState(false, false, score);
  f.envelope.subject = std::move(subject);
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1000 + id, Qt::UTC);
  return MessageSummary(std::move(f));
}

// Key rows of an ordinary group (no chrono times) that leave blocked senders out and keep the
// rows turned read.
GroupRowKeys keysOf(const Ids& ids, const QSet<qint64>& read = {}) {
  // Rows and flags are appended in step, so flags[i] belongs to rows[i]. changedIds stays empty
  // here, and the tests expect such keys to start a new generation when taken.
  GroupRowKeys keys;
  for (const qint64 id : ids) {
    keys.rows.append(lw::ThreadRow<qint64>{id, 0, false});
    keys.flags.append(read.contains(id) ? lw::KeyRows::readFlag : quint8(0));
  }
  keys.total = ids.size();
  keys.blockedOut = true;
  keys.keepsTurnedRead = true;
  return keys;
}

// The same rows with other flags for `changed`.
GroupRowKeys flagsChanged(GroupRowKeys keys, const Ids& changed) {
  // With changed ids set, the tests expect the keys to be taken as a change of flags: the
  // generation stays, and reads already answered still count.
  keys.changedIds = changed;
  return keys;
}

// Both ends are included: range(1, 500) holds 500 ids.
Ids range(qint64 from, qint64 to) {
  Ids ids;
  for (qint64 id = from; id <= to; ++id) ids.append(id);
  return ids;
}

// One read that was asked for: key is what the caller asked with, done is the handle by which the
// test answers or fails it later, in whatever order it likes.
template <typename Key, typename T>
struct Pending {
  Key key;
  Completer<T> done;
};

// The reads under test, each read a completer kept in the order it was made, and what they told
// the pane.
struct Rig {
  // The index in each of these lists is the order in which the reads were made, and answered reads
  // stay in place. A list's size is therefore the number of reads ever started, which is how the
  // tests prove that nothing was read twice.
  QList<Pending<Ids, QList<MessageSummary>>> summaryReads;
  QList<Pending<Ids, QList<MessageSummary>>> textReads;
  QList<Pending<QString, QSet<qint64>>> filterReads;
  QList<Pending<StoredReadingPosition, EntryCandidates>> entryReads;
  // Requested rebuilds are counted but not carried out, so a test has to call plan() itself after
  // settling a read.
  int rebuilds = 0;
  QList<quint64> failures;
  // One entry for each keepListed call. An empty entry means the message kept before was let go.
  QList<Ids> kept;
  // When true, a quick filter is judged from texts that arrive through textReads; when false, its
  // ids come from filterReads.
  bool judgesShown = false;
  // Read in two ways: the pane callback sees the current value at each call, while facts() copies
  // it. Facts built before a change of selection must be changed as well.
  std::optional<qint64> selected;
  // Declared last: it goes first, so that the completers' going finds it gone.
  std::unique_ptr<ReaderListReads> reads;

  // The callbacks capture this, so a Rig has to stay where it was built; moving one would leave
  // them pointing at the old object.
  Rig() {
    ReaderListReads::Readers readers;
    readers.summaries = [this](Ids ids) {
      summaryReads.append({ids, {}});
      // The task is taken from the completer stored in the list, so settling that entry later
      // settles what the reads are waiting for.
      return summaryReads.last().done.task();
    };
    readers.filterTexts = [this](Ids ids) {
      textReads.append({ids, {}});
      return textReads.last().done.task();
    };
    readers.filterIds = [this](QString text) {
      filterReads.append({text, {}});
      return filterReads.last().done.task();
    };
    readers.entryCandidates = [this](StoredReadingPosition stored) {
      entryReads.append({stored, {}});
      return entryReads.last().done.task();
    };
    ReaderListReads::Pane pane;
    pane.rebuild = [this] { ++rebuilds; };
    pane.failed = [this](std::exception_ptr, quint64 generation) { failures.append(generation); };
    pane.keepListed = [this](Ids ids) { kept.append(ids); };
    pane.judgesShown = [this] { return judgesShown; };
    pane.toggledIds = [] { return Ids(); };
    pane.selectedId = [this] { return selected; };
    reads = std::make_unique<ReaderListReads>(kGroup, std::move(readers), std::move(pane));
    // Every test begins just after a restart and with no key rows, which is why each calls
    // takeKeys() before its first plan().
    reads->restart();
  }

  // Facts of a plain build: nothing pinned, default stored position, and a lookup that finds no
  // summary for any id, so whatever summaries are needed have to be read.
  ReaderListReads::BuildFacts facts(QString filter = QString()) const {
    ReaderListReads::BuildFacts f;
    f.selectedId = selected;
    f.groupKnown = true;
    f.filterText = std::move(filter);
    f.lookup = [](qint64) { return SummaryLookup{false, std::nullopt}; };
    return f;
  }
  Step plan(QString filter = QString()) { return reads->plan(facts(std::move(filter))); }
  // Asks through keyedInput(), the input a list is built from, so the tests check what the list
  // would really show. Empty when there are no ids to filter by.
  std::optional<QSet<qint64>> filterIds(const QString& filter) const {
    return reads
        ->keyedInput(
            filter,
            [] { return std::pair(StoredReadingPosition(), lw::GroupEntryAnchor::firstNew); })
        .filterIds;
  }
  // Runs the anchor function of the input on that input's own keys, which gives the id of the row
  // the list would open at.
  std::optional<qint64> entryRow() const {
    lw::KeyedListInput in = reads->keyedInput(QString(), [] {
      return std::pair(StoredReadingPosition(), lw::GroupEntryAnchor::firstNew);
    });
    return in.anchor(in.keys, std::nullopt);
  }
};

TEST(ReaderListReads, EntryCandidatesAreReadOncePerGenerationAndPosition) {
  Rig rig;
  rig.reads->takeKeys(keysOf({1, 2, 3}));
  // The first plan starts the read and the second finds it under way; both answer wait, so the
  // count below is what tells them apart.
  EXPECT_EQ(rig.plan(), Step::wait);
  EXPECT_EQ(rig.plan(), Step::wait);
  ASSERT_EQ(rig.entryReads.size(), 1) << "one read at a time";
  EXPECT_TRUE(rig.reads->entryReading());
  // Completing runs the continuation at once: the read is over and the rebuild asked for by the
  // time this call returns.
  rig.entryReads[0].done.complete(EntryCandidates{2, 3, std::nullopt});
  EXPECT_FALSE(rig.reads->entryReading());
  EXPECT_EQ(rig.rebuilds, 1);
  EXPECT_EQ(rig.plan(), Step::build);
  EXPECT_EQ(rig.entryRow(), 2);

  // Flags alone keep the generation: nothing is read again.
  rig.reads->takeKeys(flagsChanged(keysOf({1, 2, 3}, {2}), {2}));
  EXPECT_EQ(rig.plan(), Step::build);
  EXPECT_EQ(rig.entryReads.size(), 1);

  // Another stored position, or new messages, read the candidates again.
  ReaderListReads::BuildFacts moved = rig.facts();
  // Position of message 2 with its arrival time, 1000 + 2. It differs from the default position
  // used so far, so the candidates held no longer fit.
  moved.stored = StoredReadingPosition{2, 1002, std::nullopt};
  EXPECT_EQ(rig.reads->plan(moved), Step::wait);
  ASSERT_EQ(rig.entryReads.size(), 2);
  EXPECT_EQ(rig.entryReads[1].key, moved.stored);
  // Empty candidates are still an answer: the next plan builds instead of reading again.
  rig.entryReads[1].done.complete(EntryCandidates{});
  EXPECT_EQ(rig.reads->plan(moved), Step::build);
  rig.reads->takeKeys(keysOf({1, 2, 3, 4}));
  EXPECT_EQ(rig.reads->plan(moved), Step::wait);
  EXPECT_EQ(rig.entryReads.size(), 3);

  // A selected row that is listed needs no entry row.
  rig.selected = 3;
  // The third entry read is still unanswered, yet the plan is to build, because row 3 is among the
  // keys and the list can open there.
  EXPECT_EQ(rig.plan(), Step::build);
}

TEST(ReaderListReads, AResultForAnOlderGenerationIsDropped) {
  Rig rig;
  rig.reads->takeKeys(keysOf({1, 2, 3}));
  EXPECT_EQ(rig.plan(), Step::wait);
  const quint64 first = rig.reads->generation();
  rig.reads->takeKeys(keysOf({1, 2, 3, 4}));  // new messages while the read runs
  ASSERT_NE(rig.reads->generation(), first);
  // These candidates point at row 1, unlike the later ones at row 4, so a result wrongly kept
  // would show in entryRow().
  rig.entryReads[0].done.complete(EntryCandidates{1, 1, 1});
  EXPECT_EQ(rig.rebuilds, 1) << "the build runs again";
  EXPECT_EQ(rig.plan(), Step::wait) << "without the older rows' candidates";
  ASSERT_EQ(rig.entryReads.size(), 2);
  rig.entryReads[1].done.complete(EntryCandidates{4, 4, std::nullopt});
  EXPECT_EQ(rig.plan(), Step::build);
  EXPECT_EQ(rig.entryRow(), 4);

  // The unread rows' times under a quick filter likewise.
  Rig filtered;
  filtered.reads->takeKeys(keysOf({1, 2, 3}, {2}));
  EXPECT_EQ(filtered.plan(QStringLiteral("a")), Step::wait);
  ASSERT_EQ(filtered.summaryReads.size(), 1);
  EXPECT_EQ(filtered.summaryReads[0].key, (Ids{1, 3})) << "the unread rows";
  EXPECT_TRUE(filtered.filterReads.isEmpty()) << "the entry row's times come first";
  // The rows taken after the restart are the same, so the ids asked for match too. The first
  // answer must be dropped for its generation alone, and a second read of the same ids is
  // expected.
  filtered.reads->restart();
  filtered.reads->takeKeys(keysOf({1, 2, 3}, {2}));
  filtered.summaryReads[0].done.complete({message(1), message(3)});
  EXPECT_EQ(filtered.plan(QStringLiteral("a")), Step::wait);
  ASSERT_EQ(filtered.summaryReads.size(), 2);
  filtered.summaryReads[1].done.complete({message(1), message(3)});
  EXPECT_EQ(filtered.plan(QStringLiteral("a")), Step::wait) << "now the filter's ids";
  ASSERT_EQ(filtered.filterReads.size(), 1);
  filtered.filterReads[0].done.complete({3});
  EXPECT_EQ(filtered.plan(QStringLiteral("a")), Step::build);
  EXPECT_EQ(filtered.filterIds(QStringLiteral("a")), (QSet<qint64>{3}));
}

TEST(ReaderListReads, OnlyTheLastFilterReadCountsWhateverOrderTheyEnd) {
  for (const bool olderEndsFirst : {true, false}) {
    SCOPED_TRACE(olderEndsFirst ? "older ends first" : "newer ends first");
    Rig rig;
    // A listed selected row needs no entry row, so the filter's read is the first one made.
    rig.selected = 1;
    rig.reads->takeKeys(keysOf({1, 2, 3}));
    EXPECT_EQ(rig.plan(QStringLiteral("a")), Step::wait);
    EXPECT_EQ(rig.plan(QStringLiteral("ab")), Step::wait);
    ASSERT_EQ(rig.filterReads.size(), 2);
    // The older answer holds all three ids and the newer one just 2, so the final set shows which
    // of them was taken.
    const auto endOlder = [&] { rig.filterReads[0].done.complete({1, 2, 3}); };
    if (olderEndsFirst) endOlder();
    // If the older read has ended, its ids must not pass for those of "ab", and no third read may
    // start while the second is running.
    EXPECT_EQ(rig.plan(QStringLiteral("ab")), Step::wait);
    rig.filterReads[1].done.complete({2});
    if (!olderEndsFirst) endOlder();
    EXPECT_EQ(rig.plan(QStringLiteral("ab")), Step::build);
    EXPECT_EQ(rig.filterIds(QStringLiteral("ab")), (QSet<qint64>{2}));
    EXPECT_EQ(rig.filterReads.size(), 2);
  }
}

TEST(ReaderListReads, FilterIdsAreReadAgainAfterNewRowsAndRepairedTextsNotAfterFlags) {
  Rig rig;
  rig.selected = 1;
  const QString text = QStringLiteral("fido");
  rig.reads->takeKeys(keysOf({1, 2, 3}));
  EXPECT_FALSE(rig.reads->textsRepairedOtherwise()) << "no ids to read again yet";
  EXPECT_EQ(rig.plan(text), Step::wait);
  rig.filterReads[0].done.complete({1, 3});
  EXPECT_EQ(rig.plan(text), Step::build);

  // The changes run in order on one rig, so readsAfter is a running total: 1 after the flags, 2
  // after the new rows, 3 after the repaired texts. Reordering the cases changes the numbers.
  struct Change {
    const char* name;
    std::function<void()> make;
    qsizetype readsAfter;
  };
  const QList<Change> changes{
      {"flags",
       [&] {
         rig.reads->takeKeys(flagsChanged(keysOf({1, 2, 3}, {1}), {1}));
       },
       1},
      {"new rows",
       [&] {
         rig.reads->takeKeys(keysOf({1, 2, 3, 4}));
       },
       2},
      {"texts repaired otherwise", [&] { EXPECT_TRUE(rig.reads->textsRepairedOtherwise()); }, 3},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    // The list shows the last ids while the new ones are read.
    EXPECT_EQ(rig.plan(text), Step::build);
    EXPECT_EQ(rig.filterReads.size(), change.readsAfter);
    EXPECT_EQ(rig.filterIds(text), (QSet<qint64>{1, 3}));
    // Ends the read this change started, so the next change begins with none under way. The check
    // on isCompleted() keeps a completer from being settled twice, and the same ids keep the
    // expectation above valid for each case.
    if (rig.filterReads.size() > 1 && !rig.filterReads.last().done.isCompleted())
      rig.filterReads.last().done.complete({1, 3});
  }
}

TEST(ReaderListReads, AFailedReadWaitsUntilTheListIsFollowedAnew) {
  Rig rig;
  rig.reads->takeKeys(keysOf({1, 2}));
  EXPECT_EQ(rig.plan(), Step::wait);
  const quint64 generation = rig.reads->generation();
  rig.entryReads[0].done.fail(std::make_exception_ptr(std::runtime_error("disk")));
  // The failure is reported with the generation the read was made for, which lets the pane ask
  // failedStill() later whether it still matters.
  EXPECT_EQ(rig.failures, (QList<quint64>{generation}));
  EXPECT_TRUE(rig.reads->failedStill(generation));
  // A failed read leaves the plan at wait, not at a build without an entry row.
  EXPECT_EQ(rig.plan(), Step::wait);
  EXPECT_EQ(rig.entryReads.size(), 1) << "not tried again for these rows";
  rig.reads->restart();  // Retry
  EXPECT_FALSE(rig.reads->failedStill(generation));
  // A restart alone brings no read back; the key rows have to be taken again before the plan can
  // ask.
  rig.reads->takeKeys(keysOf({1, 2}));
  EXPECT_EQ(rig.plan(), Step::wait);
  EXPECT_EQ(rig.entryReads.size(), 2);

  // The quick filter's read likewise.
  Rig filtered;
  filtered.selected = 1;
  filtered.reads->takeKeys(keysOf({1, 2}));
  EXPECT_EQ(filtered.plan(QStringLiteral("a")), Step::wait);
  filtered.filterReads[0].done.fail(std::make_exception_ptr(std::runtime_error("disk")));
  EXPECT_EQ(filtered.failures.size(), 1);
  EXPECT_EQ(filtered.plan(QStringLiteral("a")), Step::wait);
  EXPECT_EQ(filtered.filterReads.size(), 1);
}

TEST(ReaderListReads, ShownTextsFilterShowsTheFirstMatchesThenAllAndKeepsTheTexts) {
  Rig rig;
  rig.judgesShown = true;
  rig.selected = 1;
  const QString text = QStringLiteral("larkwing");
  const Ids ids = range(1, 1000);
  rig.reads->takeKeys(keysOf(ids));
  // Answers read i with the texts of exactly the ids it asked for: odd ids match "larkwing", even
  // ones "other". Ids 1 to 500 thus give 250 matches, and all 1000 give 500.
  const auto answer = [&](qsizetype i) {
    QList<MessageSummary> read;
    for (const qint64 id : rig.textReads[i].key)
      read.append(message(id, id % 2 ? QStringLiteral("larkwing test") : QStringLiteral("other")));
    rig.textReads[i].done.complete(read);
  };
  EXPECT_EQ(rig.plan(text), Step::wait);
  ASSERT_EQ(rig.textReads.size(), 1);
  EXPECT_EQ(rig.textReads[0].key, range(1, 500)) << "a small first chunk";
  answer(0);
  // 250 matches after the selected row fill a screen: they are shown while the rest is read.
  EXPECT_TRUE(rig.reads->filterPartial());
  EXPECT_EQ(rig.filterIds(text)->size(), 250);
  // The second chunk was started by the first one's answer, with no plan() in between.
  ASSERT_EQ(rig.textReads.size(), 2);
  EXPECT_EQ(rig.textReads[1].key, range(501, 1000));
  EXPECT_EQ(rig.plan(text), Step::build);
  EXPECT_EQ(rig.textReads.size(), 2) << "the read under way goes on";
  answer(1);
  EXPECT_FALSE(rig.reads->filterPartial());
  EXPECT_EQ(rig.filterIds(text)->size(), 500);

  // Another text judges the kept texts in memory.
  EXPECT_EQ(rig.plan(QStringLiteral("other")), Step::build);
  EXPECT_EQ(rig.textReads.size(), 2);
  EXPECT_EQ(rig.filterIds(QStringLiteral("other"))->size(), 500);
  // Id 1 is odd, so it matched the first text; finding it here would mean the old matches were
  // carried over.
  EXPECT_FALSE(rig.filterIds(QStringLiteral("other"))->contains(1));
}

TEST(ReaderListReads, APinnedMessageIsAskedForOnceAndLetGo) {
  Rig rig;
  rig.selected = 9;
  ReaderListReads::BuildFacts facts = rig.facts(QString());
  facts.pinnedId = 9;
  // The lookup knows message 9 and its group, so the reads can tell it belongs here although no
  // key row lists it.
  facts.lookup = [](qint64 id) { return SummaryLookup{false, message(id)}; };
  rig.reads->takeKeys(keysOf({1, 2, 3}));
  EXPECT_EQ(rig.reads->plan(facts), Step::wait);
  EXPECT_EQ(rig.kept, (QList<Ids>{{9}}));
  EXPECT_EQ(rig.reads->keptListed(), 9);
  EXPECT_EQ(rig.reads->plan(facts), Step::wait) << "until the key rows come again";
  EXPECT_EQ(rig.kept.size(), 1);
  rig.reads->takeKeys(keysOf({1, 2, 3, 9}));
  EXPECT_EQ(rig.reads->plan(facts), Step::build);
  rig.selected = 2;
  // The facts are a copy, so the new selection is set here too. pinnedId stays 9: moving the
  // selection away is enough to let the message go.
  facts.selectedId = 2;
  EXPECT_EQ(rig.reads->plan(facts), Step::build);
  EXPECT_EQ(rig.kept, (QList<Ids>{{9}, {}}));
  EXPECT_FALSE(rig.reads->keptListed().has_value());

  // Another group's message, or one hidden by its score, is not asked for.
  struct Case {
    const char* name;
    MessageSummary pinned;
  };
  // Each message differs from the one asked for above in a single point, its group or its score of
  // -200, so that point alone must stop the request.
  for (const Case& c : {Case{"other group", message(9, QString(), kGroup + 1)},
                        Case{"hidden score", message(9, QString(), kGroup, -200)}}) {
    SCOPED_TRACE(c.name);
    Rig other;
    other.selected = 9;
    ReaderListReads::BuildFacts f = other.facts();
    f.pinnedId = 9;
    f.lookup = [pinned = c.pinned](qint64) { return SummaryLookup{false, pinned}; };
    other.reads->takeKeys(keysOf({1, 2}));
    // The step returned does not matter here, just that keepListed was never called.
    other.reads->plan(f);
    EXPECT_TRUE(other.kept.isEmpty());
  }
}

TEST(ReaderListReads, KeyRowsThatCannotShowTheListHoldItWhole) {
  struct Case {
    const char* name;
    // Changes the keys, the facts or both before they are handed over, so that the key rows cannot
    // serve the list.
    std::function<void(GroupRowKeys&, ReaderListReads::BuildFacts&)> setUp;
    // holdsWhole(blocked senders, show read, selected) afterwards, and with the reason gone.
    std::tuple<bool, bool, std::optional<qint64>> applies;
    std::tuple<bool, bool, std::optional<qint64>> gone;
  };
  const QList<Case> cases{
      {"blocked senders listed",
       [](GroupRowKeys& k, ReaderListReads::BuildFacts& f) {
         k.blockedOut = false;
         f.blockedSenders = true;
       },
       {true, true, 1},
       {false, true, 1}},
      {"rows turned read dropped",
       [](GroupRowKeys& k, ReaderListReads::BuildFacts& f) {
         k.keepsTurnedRead = false;
         f.showRead = false;
       },
       {false, false, 1},
       {false, true, 1}},
      {"pinned before the group is known",
       [](GroupRowKeys&, ReaderListReads::BuildFacts& f) {
         f.selectedId = 9;
         f.pinnedId = 9;
         f.groupKnown = false;
         f.lookup = [](qint64 id) { return SummaryLookup{false, message(id)}; };
       },
       {false, true, 9},
       {false, true, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.selected = 1;
    GroupRowKeys keys = keysOf({1, 2});
    ReaderListReads::BuildFacts facts = rig.facts();
    c.setUp(keys, facts);
    rig.reads->takeKeys(keys);
    // Nothing is held whole until plan() has met the reason, so this must come before the plan.
    // The same arguments give true right after it.
    EXPECT_FALSE(std::apply([&](auto... a) { return rig.reads->holdsWhole(a...); }, c.applies));
    EXPECT_EQ(rig.reads->plan(facts), Step::holdWhole);
    EXPECT_TRUE(std::apply([&](auto... a) { return rig.reads->holdsWhole(a...); }, c.applies));
    // The reason is weighed against the arguments of each call: once the setting or selection that
    // caused it is different, the list need not be held whole.
    EXPECT_FALSE(std::apply([&](auto... a) { return rig.reads->holdsWhole(a...); }, c.gone));
  }
}

}  // namespace reader_list_reads_test
