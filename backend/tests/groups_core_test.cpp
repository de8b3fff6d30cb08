// Groups: the order of groups, shown names, the special groups, the echo tree and the counter
// rules of the group list.
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "backend/groups/echo_tree.h"
#include "backend/groups/group_counts.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_group_repository.h"

namespace groups_core_test {

using lw::Group;
using lw::GroupKind;
using lw::ServerKind;
using lw::testing::runTask;

// As a plain call this gives a visible echo on server 1; the tests name just the fields that
// matter to them.
Group group(qint64 id, QString name, GroupKind kind = GroupKind::echo, bool visible = true,
            qint64 serverId = 1) {
  Group::Fields f;
  f.id = id;
  f.serverId = serverId;
  f.name = std::move(name);
  f.kind = kind;
  f.visible = visible;
  return Group(std::move(f));
}

QStringList namesOf(const QList<Group>& groups) {
  QStringList out;
  for (const Group& g : groups) out << g.name();
  return out;
}

TEST(GroupOrder, EveryKindInRankOrderThenNamesIgnoringCaseThenIds) {
  // The ids run almost against the expected order, and ru.chess has the highest id but belongs
  // before RU.GOLF. A sort by id or by input order would therefore fail.
  QList<Group> all = {group(1, "badmail", GroupKind::badMail),
                      group(2, "dupes", GroupKind::dupes),
                      group(3, "RU.GOLF"),
                      group(4, "filter", GroupKind::filter),
                      group(5, "personal", GroupKind::personal),
                      group(6, "starred", GroupKind::starred),
                      group(7, "deleted", GroupKind::deleted),
                      group(8, "sent", GroupKind::sent),
                      group(9, "outgoing", GroupKind::outgoing),
                      group(10, "drafts", GroupKind::drafts),
                      group(11, "netmail", GroupKind::netmail),
                      group(12, "ru.chess")};
  lw::sortGroups(all);
  // The kind is compared before the name, which is why "filter" stands before "ru.chess" and
  // "dupes" after "RU.GOLF". Names matter just within one kind.
  EXPECT_EQ(namesOf(all),
            QStringList({"netmail", "drafts", "outgoing", "sent", "deleted", "starred", "personal",
                         "filter", "ru.chess", "RU.GOLF", "dupes", "badmail"}));

  // Names equal but for case go by id; a dot sorts before an underscore, digits before letters.
  QList<Group> echoes = {group(9, "Fido"), group(3, "FIDO"), group(4, "a_b"), group(5, "a.b"),
                         group(6, "a1")};
  lw::sortGroups(echoes);
  // After the common "a" the characters compare by code: dot, then 1, then underscore. The two
  // Fido spellings are equal without case, so id 3 comes before id 9.
  EXPECT_EQ(namesOf(echoes), QStringList({"a.b", "a1", "a_b", "FIDO", "Fido"}));
  // Same kind, same id and a name that differs in case alone compare as equal; with ids 3 and 4
  // the id breaks the tie. This keeps the order of such names fixed between sorts.
  EXPECT_EQ(lw::compareGroups(group(3, "x"), group(3, "X")), 0);
  EXPECT_LT(lw::compareGroups(group(3, "x"), group(4, "X")), 0);
}

TEST(GroupDisplayName, SpecialKindsAreLocalizedEchoesAndFiltersKeepTheirName) {
  const auto& en = lw::lookupAppLocalizations(QStringLiteral("en"));
  const auto& ru = lw::lookupAppLocalizations(QStringLiteral("ru"));
  const auto& nl = lw::lookupAppLocalizations(QStringLiteral("nl"));
  // One case for each kind with a text of its own. The stored name passed in the loop is nonsense,
  // so a match proves that the text comes from the kind.
  struct Case {
    GroupKind kind;
    const char* en;
  } cases[] = {{GroupKind::netmail, "Netmail"},   {GroupKind::drafts, "Drafts"},
               {GroupKind::outgoing, "Outbox"},   {GroupKind::sent, "Sent"},
               {GroupKind::deleted, "Deleted"},   {GroupKind::starred, "Starred"},
               {GroupKind::personal, "Personal"}, {GroupKind::dupes, "Dupes"},
               {GroupKind::badMail, "BadMail"}};
  for (const Case& c : cases) {
    EXPECT_EQ(lw::displayName(group(1, "stored anything", c.kind), en), QString::fromUtf8(c.en));
  }
  EXPECT_EQ(lw::displayName(group(1, "Netmail", GroupKind::netmail), ru),
            QString::fromUtf8("Нетмейл"));
  EXPECT_EQ(lw::displayName(group(1, "Personal", GroupKind::personal), nl),
            QStringLiteral("Persoonlijk"));
  // Names the user or the network has chosen must come back unchanged in each of the three
  // languages. The loop runs over pointers to avoid copying the text objects.
  for (const auto* texts : {&en, &ru, &nl}) {
    EXPECT_EQ(lw::displayName(group(1, "RU.CHESS"), *texts), QStringLiteral("RU.CHESS"));
    EXPECT_EQ(lw::displayName(group(1, "My filter", GroupKind::filter), *texts),
              QStringLiteral("My filter"));
  }
}

// The groups repository works on db, and db on a file in dir, so the declarations must stay in
// this order.
class SpecialGroupsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("special.db")};
  lw::DriftGroupRepository groups{db};

  // Reads back what is really stored, as "name:kind". Sorting first makes the result independent
  // of the order in which the database returns the rows.
  QStringList stored(qint64 serverId) {
    QList<Group> all = runTask(groups.getByServer(serverId));
    lw::sortGroups(all);
    QStringList out;
    for (const Group& g : all) out << g.name() + u':' + lw::enumName(g.kind());
    return out;
  }
};

TEST_F(SpecialGroupsTest, PerServerKindAndASecondCallCreatesNothing) {
  runTask(lw::ensureSpecialGroups(groups, 1, ServerKind::ftn));
  runTask(lw::ensureSpecialGroups(groups, 2, ServerKind::imap));
  runTask(lw::ensureSpecialGroups(groups, 3, ServerKind::nntp));
  // Names and kinds in rank order. The nntp server has no netmail group and keeps the other two.
  const QStringList three = {"Netmail:netmail", "Starred:starred", "Personal:personal"};
  EXPECT_EQ(stored(1), three);
  EXPECT_EQ(stored(2), three);
  EXPECT_EQ(stored(3), QStringList({"Starred:starred", "Personal:personal"}));

  // The name is looked up in capitals although it was stored as "Netmail", so the look-up by name
  // must ignore case.
  const auto netmail = runTask(groups.getByName(1, "NETMAIL"));
  ASSERT_TRUE(netmail);
  EXPECT_TRUE(netmail->subscribed());
  EXPECT_TRUE(netmail->visible());
  EXPECT_EQ(netmail->description(), QString());

  // The call may be repeated at any time: a duplicate would show up here as a fourth entry.
  runTask(lw::ensureSpecialGroups(groups, 1, ServerKind::ftn));
  EXPECT_EQ(stored(1), three);
}

// The existing echo already holds the name, compared without case, so the personal group is left
// out instead of being stored beside it or replacing it. The echo keeps its kind and its spelling,
// and the other special groups are still created.
TEST_F(SpecialGroupsTest, AnEchoNamedPersonalMeansNoPersonalGroup) {
  runTask(groups.upsert(group(0, "PERSONAL")));
  runTask(lw::ensureSpecialGroups(groups, 1, ServerKind::ftn));
  EXPECT_EQ(stored(1), QStringList({"Netmail:netmail", "Starred:starred", "PERSONAL:echo"}));
}

TEST(SpecialGroups, AFailingStepStopsAndKeepsTheEarlierGroups) {
  lw::testing::FakeGroupRepository groups;
  int inserts = 0;
  // Runs before each insert. The first one passes and stores Netmail; the second, for Starred,
  // throws before anything is stored.
  groups.beforeInsert = [&](lw::testing::FakeGroupRepository&) {
    if (++inserts == 2) throw lw::StateError(QStringLiteral("disk full"));
  };
  try {
    runTask(lw::ensureSpecialGroups(groups, 1, ServerKind::ftn));
    // FAIL() leaves the test function by returning, not by throwing, so the handler below does not
    // catch it.
    FAIL() << "no error";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("disk full"));
  }
  // There is no rollback: the group stored before the error stays. A later call can fill in the
  // rest, since groups that exist are not created again.
  EXPECT_EQ(namesOf(groups.rows()), QStringList({"Netmail"}));  // Personal was never tried
}

// ---- Echo tree ---------------------------------------------------------------------------------

using Tree = lw::EchoTree<QString>;
// The items in these tests are plain strings, so an item is its own name.
const std::function<QString(const QString&)> wholeName = [](const QString& s) { return s; };

// One line per row: "B depth label path count" or "L depth item".
QStringList rowsOf(const Tree& tree, const QSet<QString>& open) {
  // A branch row has a label, a path and a count; a leaf row has an item. The item is dereferenced
  // for leaves alone, since a branch has none.
  QStringList out;
  for (const auto& row : lw::flattenEchoTree(tree, open)) {
    if (row.isBranch)
      out << QStringLiteral("B %1 %2 %3 %4")
                 .arg(QString::number(row.depth), row.label, row.path, QString::number(row.count));
    else
      out << QStringLiteral("L %1 %2").arg(QString::number(row.depth), *row.item);
  }
  return out;
}

// FIDO has SYSOP as its one child, so the two merge into the folder FIDO.SYSOP. NET.TEST and
// SU.GENERAL have no neighbours and stay leaves at depth 0. RU.GAMES is both a group and a prefix
// of others, so it appears as a leaf inside its own folder.
TEST(EchoTree, TheWorkedExampleRowForRow) {
  const QList<QString> names = {"FIDO.SYSOP.NEWS", "FIDO.SYSOP.TALK", "NET.TEST", "RU.GAMES",
                                "RU.GAMES.CHESS",  "RU.GAMES.GO",     "Ru.Golf",  "SU.GENERAL"};
  const Tree tree = lw::buildEchoTree<QString>(names, wholeName);
  EXPECT_EQ(
      rowsOf(tree, {"fido.sysop", "ru", "ru.games"}),
      QStringList({"B 0 FIDO.SYSOP fido.sysop 2", "L 1 FIDO.SYSOP.NEWS", "L 1 FIDO.SYSOP.TALK",
                   "L 0 NET.TEST", "B 0 RU ru 4", "B 1 GAMES ru.games 3", "L 2 RU.GAMES",
                   "L 2 RU.GAMES.CHESS", "L 2 RU.GAMES.GO", "L 1 Ru.Golf", "L 0 SU.GENERAL"}));
  // With nothing open there are just the four top rows. The counts still cover what is inside: 4
  // for RU, of which 3 are in GAMES.
  EXPECT_EQ(rowsOf(tree, {}), QStringList({"B 0 FIDO.SYSOP fido.sysop 2", "L 0 NET.TEST",
                                           "B 0 RU ru 4", "L 0 SU.GENERAL"}));
  // ru.games stays open inside the closed ru and shows again when ru opens.
  EXPECT_EQ(rowsOf(tree, {"ru.games"}).size(), 4);
  // The full listing has 11 rows; without the two leaves of the closed FIDO.SYSOP there are 9.
  EXPECT_EQ(rowsOf(tree, {"ru.games", "ru"}).size(), 9);

  // Names that start with R weigh 10, the others 1. This gives ru 4 x 10 = 40, ru.games 3 x 10 =
  // 30 and fido.sysop 2. An outer folder includes its inner ones, and leaves outside folders have
  // no entry.
  const auto sums = lw::sumByBranch<QString>(
      tree, [](const QString& n) -> qint64 { return n.startsWith(u'R') ? 10 : 1; });
  EXPECT_EQ(sums, (QHash<QString, qint64>{{"fido.sysop", 2}, {"ru", 40}, {"ru.games", 30}}));
  // RU.GAMES.GO is the one name that ends in O, so it counts in ru.games and again in ru. The
  // folder without a match is listed with 0, not left out.
  const auto checked =
      lw::countCheckedByBranch<QString>(tree, [](const QString& n) { return n.endsWith(u'O'); });
  EXPECT_EQ(checked, (QHash<QString, qint64>{{"fido.sysop", 0}, {"ru", 1}, {"ru.games", 1}}));
}

TEST(EchoTree, EdgeCases) {
  // No names give no roots, so both the rows and the sums are empty.
  const Tree empty = lw::buildEchoTree<QString>({}, wholeName);
  EXPECT_TRUE(lw::flattenEchoTree(empty, {}).isEmpty());
  EXPECT_TRUE(
      lw::sumByBranch<QString>(empty, [](const QString&) -> qint64 { return 1; }).isEmpty());

  // Case-merged folders: the label as the first item spells it.
  EXPECT_EQ(rowsOf(lw::buildEchoTree<QString>({"RU.X", "ru.x"}, wholeName), {"ru.x"}),
            QStringList({"B 0 RU.X ru.x 2", "L 1 RU.X", "L 1 ru.x"}));
  // RU and ru are one folder with the lower-case path ru. The label is the spelling of the first
  // item, while the leaves keep their own.
  EXPECT_EQ(rowsOf(lw::buildEchoTree<QString>({"RU.X", "ru.y"}, wholeName), {"ru"}),
            QStringList({"B 0 RU ru 2", "L 1 RU.X", "L 1 ru.y"}));
  // Empty segments: a folder whose own segments are empty is labelled ".".
  EXPECT_EQ(rowsOf(lw::buildEchoTree<QString>({".a", ".b"}, wholeName), {""}),
            QStringList({"B 0 . (empty) 2", "L 1 .a", "L 1 .b"})
                .replaceInStrings(QStringLiteral(" (empty)"), QStringLiteral(" ")));
  // Segments given by the caller win over the dotted name.
  const Tree bySlash = lw::buildEchoTree<QString>(
      {"INBOX/a", "INBOX/b"}, wholeName,
      [](const QString& n) -> std::optional<QStringList> { return n.split(u'/'); });
  // These names have no dot, so without the caller's segments they would be two separate leaves.
  // Split at the slash, they share the folder INBOX.
  EXPECT_EQ(rowsOf(bySlash, {}), QStringList({"B 0 INBOX inbox 2"}));

  // Zero sums are listed.
  const Tree two = lw::buildEchoTree<QString>({"A.B.C", "A.B.D"}, wholeName);
  // A and B merge into one folder, so there is one entry, for a.b, and none for a.
  EXPECT_EQ(lw::sumByBranch<QString>(two, [](const QString&) -> qint64 { return 0; }),
            (QHash<QString, qint64>{{"a.b", 0}}));
}

// Nesting must stop at 32 folders however deep the names go. The names form a chain s0, s1 and so
// on to s39, so without the limit there would be 40 folders inside one another.
TEST(EchoTree, FortyLevelsGetFoldersForThirtyTwoThenSortedLeaves) {
  QStringList shared;
  for (int i = 0; i < 40; ++i) shared << QStringLiteral("s%1").arg(i);
  // Two names that part at every level, so that each level makes one folder of two.
  QList<QString> names;
  QStringList a, b;
  for (int i = 0; i < 40; ++i) {
    a << QStringLiteral("x%1").arg(i);
    b << QStringLiteral("x%1").arg(i);
  }
  // Diverging leaves at each level: a third item per level keeps the run from merging.
  for (int level = 0; level < 40; ++level) {
    // Level 0 gives s0.z, level 1 gives s0.s1.z. Each prefix thus has a leaf beside the next
    // folder; without it, the chain would merge into one folder and the limit would not be
    // reached.
    QStringList deep = shared.mid(0, level + 1);
    names << (deep + QStringList{QStringLiteral("z")}).join(u'.');
  }
  // Both end below all forty segments, and b is added before a, so the order of the leaves can be
  // checked against the input order.
  names << (shared + QStringList{QStringLiteral("b")}).join(u'.')
        << (shared + QStringList{QStringLiteral("a")}).join(u'.');
  const Tree tree = lw::buildEchoTree<QString>(names, wholeName);
  int folders = 0;
  // All names begin with s0, so there is a single root and the walk can start at the front. The
  // tree owns the nodes; the walk just borrows pointers.
  const lw::EchoTreeNode<QString>* node = tree.roots.front().get();
  while (node && node->folder()) {
    ++folders;
    const lw::EchoTreeNode<QString>* next = nullptr;
    // At most one child is a folder here, so the walk has one way down and ends at the folder that
    // has leaves alone.
    for (const auto& c : node->folder()->children)
      if (c->folder()) next = c.get();
    if (!next) {
      // The deepest folder: its children are sorted leaves only.
      QStringList leaves;
      for (const auto& c : node->folder()->children) {
        // Fails if the limit left a folder in place of a leaf; the next line also needs the item
        // to be there.
        ASSERT_TRUE(c->item());
        leaves << *c->item();
      }
      QStringList sorted = leaves;
      std::sort(sorted.begin(), sorted.end(),
                [](const QString& x, const QString& y) { return x.toLower() < y.toLower(); });
      EXPECT_EQ(leaves, sorted);
      // The last folder takes in what the deeper levels would have held: with one folder per
      // segment that is the nine z names from level 31 to 39 plus a and b, 11 leaves.
      EXPECT_GT(leaves.size(), 2);
    }
    node = next;
  }
  EXPECT_EQ(folders, 32);
}

// ---- Counters and the shown lists ---------------------------------------------------------------

lw::MessageSummary summary(qint64 id, bool read, QDateTime arrived) {
  lw::MessageSummary::Fields f;
  f.id = id;
  f.groupId = 1;
  f.state = lw::MessageState(read, false, 0);
  f.envelope.arrivedAt = std::move(arrived);
  return lw::MessageSummary(std::move(f));
}

TEST(GroupCounts, FoldCountsTotalUnreadAndTheLatestArrival) {
  const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
  // The latest arrival belongs to the first message, which is also the read one. Taking the date
  // from the last message, or from unread ones alone, would give a different result.
  const auto counts = lw::foldGroupCounts(
      {summary(1, true, t0.addSecs(50)), summary(2, false, t0), summary(3, false, t0.addSecs(9))});
  EXPECT_EQ(counts.total(), 3);
  EXPECT_EQ(counts.unread(), 2);
  EXPECT_EQ(counts.unsent(), 0);
  EXPECT_EQ(counts.fresh(), 0);
  EXPECT_EQ(counts.lastMessage(), t0.addSecs(50));

  const auto none = lw::foldGroupCounts({});
  EXPECT_EQ(none.total(), 0);
  EXPECT_EQ(none.unread(), 0);
  // An empty fold has no last date, which a row must be able to tell from a real one.
  EXPECT_EQ(none.lastMessage(), std::nullopt);
}

// Starred, personal and filter groups gather messages from elsewhere, so each has a counter source
// of its own. The kinds in the loop use the counters of the group itself.
TEST(GroupCounts, TheRowPicksItsCountersByKind) {
  EXPECT_EQ(lw::countsSourceOf(GroupKind::starred), lw::CountsSource::starred);
  EXPECT_EQ(lw::countsSourceOf(GroupKind::personal), lw::CountsSource::personal);
  EXPECT_EQ(lw::countsSourceOf(GroupKind::filter), lw::CountsSource::filter);
  for (GroupKind k : {GroupKind::echo, GroupKind::netmail, GroupKind::sent, GroupKind::dupes,
                      GroupKind::badMail, GroupKind::drafts})
    EXPECT_EQ(lw::countsSourceOf(k), lw::CountsSource::group);
}

TEST(ShownGroups, HiddenGroupsOnlyWhenTheServerShowsThem) {
  // The hidden group stands between two visible ones, so the second check also shows that it
  // returns to its old place.
  const QList<Group> all = {group(1, "a"), group(2, "b", GroupKind::echo, false), group(3, "c")};
  EXPECT_EQ(namesOf(lw::visibleGroupsOf(all, false)), QStringList({"a", "c"}));
  EXPECT_EQ(namesOf(lw::visibleGroupsOf(all, true)), QStringList({"a", "b", "c"}));
}

TEST(ShownGroups, TheUnreadOnlyRule) {
  using S = lw::CountsState;
  // A count of 0 hides a group just when it is ready; while loading or after a failure the 0 means
  // nothing, so the group stays. Netmail, sent and starred stay even at a ready 0. Echoes,
  // personal, filters and dupes go at 0, and a filter with 2 unread stays.
  struct Case {
    GroupKind kind;
    S state;
    qint64 unread;
    bool kept;
  } cases[] = {
      {GroupKind::netmail, S::ready, 0, true}, {GroupKind::sent, S::ready, 0, true},
      {GroupKind::starred, S::ready, 0, true}, {GroupKind::echo, S::loading, 0, true},
      {GroupKind::echo, S::failed, 0, true},   {GroupKind::echo, S::ready, 1, true},
      {GroupKind::echo, S::ready, 0, false},   {GroupKind::personal, S::ready, 0, false},
      {GroupKind::filter, S::ready, 0, false}, {GroupKind::filter, S::ready, 2, true},
      {GroupKind::dupes, S::ready, 0, false},  {GroupKind::badMail, S::loading, 0, true},
  };
  // The cases share one check, so the kind, the state and the count are printed to show which one
  // failed.
  for (const Case& c : cases)
    EXPECT_EQ(lw::keptWhenUnreadOnly(c.kind, c.state, c.unread), c.kept)
        << lw::enumName(c.kind).toStdString() << " " << int(c.state) << " " << c.unread;
}

}  // namespace groups_core_test
