// The group list without widgets: the rows in order (tool rows, drafts row, hints, tree rows with
// folder sums), the row menu per group kind and server, the rescan count, and the groups menu
// with the mark-all rules.
#include <gtest/gtest.h>

#include "backend/groups/group_list_rows.h"
#include "backend/groups/group_row_menu.h"
#include "backend/groups/groups_menu_entries.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "testing/async_testing.h"
#include "testing/stub_message_repository.h"

namespace group_list_test {

using lw::Group;
using lw::GroupKind;
using lw::GroupListInputs;
using lw::GroupListRow;
using lw::GroupListRowKind;
using lw::GroupRowAction;
using lw::GroupRowStyle;
using lw::GroupsMenuItem;
using lw::ServerKind;

// Builds a group on server 1 with the defaults of a plain visible echo, so that a call spells out
// just what differs. The id matters: row keys, unread counters and the mark-all queries below all
// go by it.
Group group(qint64 id, QString name, GroupKind kind = GroupKind::echo, bool visible = true) {
  Group::Fields f;
  f.id = id;
  f.serverId = 1;
  f.name = std::move(name);
  f.kind = kind;
  f.visible = visible;
  return Group(std::move(f));
}

// The expected menu texts in this namespace are the English ones, so the locale is fixed here
// instead of being taken from the system.
const lw::AppLocalizations& en() {
  return lw::lookupAppLocalizations(QStringLiteral("en"));
}

// One text per row: "Netmail", "[outbox]", "<drafts 2>", "folder ru.games 3 (1)", "~hint".
QStringList shape(const QList<GroupListRow>& rows) {
  // Flattens rows to text so that one list comparison checks kind, order, depth and counts
  // together. A depth of 2 shows as two leading spaces. The raw depth is used, not indentLevel(),
  // so the cap on indentation does not show here.
  QStringList out;
  for (const GroupListRow& r : rows) {
    // The kind decides which fields may be read: group and tool are dereferenced in their own case
    // and nowhere else, because a row of another kind need not carry them.
    switch (r.kind) {
      case GroupListRowKind::group:
        out << QString(r.depth, u' ') + r.group->name();
        break;
      case GroupListRowKind::tool:
        out << QStringLiteral("[%1]").arg(lw::sidebarToolName(*r.tool));
        break;
      case GroupListRowKind::drafts:
        out << QStringLiteral("<drafts %1>").arg(r.count);
        break;
      case GroupListRowKind::folder:
        // The counts are turned into strings because this form of arg() takes strings and fills
        // the three places in one pass. A label that held a percent sign and a digit would
        // therefore not be filled in again.
        out << QString(r.depth, u' ') +
                   QStringLiteral("folder %1 %2 (%3)")
                       .arg(r.label, QString::number(r.count), QString::number(r.unread));
        break;
      case GroupListRowKind::allReadHint:
        out << QStringLiteral("~no unread");
        break;
      case GroupListRowKind::allHiddenHint:
        out << QStringLiteral("~all hidden");
        break;
    }
  }
  return out;
}

// Gives the builder the same list as filtered, visible and all, which is the state with no filter
// at work and nothing hidden. Tests then change single fields to describe a filter, hidden groups
// or lists that are not loaded.
GroupListInputs inputs(QList<Group> filtered, GroupRowStyle style, std::optional<ServerKind> kind) {
  GroupListInputs in;
  in.style = style;
  in.filtered = filtered;
  in.visible = filtered;
  in.all = filtered;
  in.serverKind = kind;
  return in;
}

TEST(GroupListRows, ToolRowsDraftsRowAndHints) {
  // The list has one group before and two after the place where desktop tools go. The expected
  // rows show the tools directly behind netmail, not at the top.
  const QList<Group> ftn = {group(1, "Netmail", GroupKind::netmail), group(2, "RU.GOLF"),
                            group(3, "Starred", GroupKind::starred)};
  EXPECT_EQ(shape(lw::buildGroupListRows(inputs(ftn, GroupRowStyle::desktop, ServerKind::ftn))),
            QStringList({"Netmail", "[drafts]", "[outbox]", "[inbound]", "RU.GOLF", "Starred"}));
  // Without a netmail group there is nothing for the tools to follow, so they lead the list. An
  // nntp server also has no inbound tool, which leaves two tool rows where ftn has three.
  const QList<Group> news = {group(2, "comp.lang.c"), group(3, "Starred", GroupKind::starred)};
  EXPECT_EQ(shape(lw::buildGroupListRows(inputs(news, GroupRowStyle::desktop, ServerKind::nntp))),
            QStringList({"[drafts]", "[outbox]", "comp.lang.c", "Starred"}));
  // The kind still unknown: no inbound tool.
  EXPECT_EQ(shape(lw::buildGroupListRows(inputs(ftn, GroupRowStyle::desktop, std::nullopt)))[3],
            u"RU.GOLF"_qs);

  // Phone: two drafts lead, so the first group row is at stripe position 1.
  GroupListInputs phone = inputs(ftn, GroupRowStyle::phone, ServerKind::ftn);
  // The count comes from the inputs, not from a drafts group in the list. In phone style it yields
  // one drafts row, and the desktop tool rows are absent.
  phone.draftCount = 2;
  const QList<GroupListRow> rows = lw::buildGroupListRows(phone);
  EXPECT_EQ(shape(rows), QStringList({"<drafts 2>", "Netmail", "RU.GOLF", "Starred"}));
  // The key is made from the group id, so it stays the same when the name changes or when a drafts
  // row moves the group down by one.
  EXPECT_EQ(rows[1].key(), u"group:1"_qs);
  // Zero drafts means no drafts row at all, rather than a row that shows 0, so netmail moves back
  // to index 0.
  phone.draftCount = 0;
  EXPECT_EQ(shape(lw::buildGroupListRows(phone))[0], u"Netmail"_qs);

  // Every group hidden: the hint, after the drafts row.
  GroupListInputs hidden = inputs({}, GroupRowStyle::phone, ServerKind::ftn);
  hidden.visible = QList<Group>{};
  // This is what tells "all hidden" from "no groups": nothing is visible, yet the full list still
  // holds three groups.
  hidden.all = ftn;
  hidden.draftCount = 1;
  EXPECT_EQ(shape(lw::buildGroupListRows(hidden)), QStringList({"<drafts 1>", "~all hidden"}));
  // No group at all: no hint; while the lists are unknown: no hint either.
  GroupListInputs none = inputs({}, GroupRowStyle::phone, ServerKind::ftn);
  EXPECT_TRUE(lw::buildGroupListRows(none).isEmpty());
  // An unset list means "not known yet" and differs from an empty one. Both give no rows here, so
  // the hidden hint must not appear while the groups are still loading.
  none.all.reset();
  none.visible.reset();
  EXPECT_TRUE(lw::buildGroupListRows(none).isEmpty());

  // The unread filter left only netmail, sent and starred: "No unread groups".
  GroupListInputs unread =
      inputs({group(1, "Netmail", GroupKind::netmail), group(4, "Sent", GroupKind::sent),
              group(3, "Starred", GroupKind::starred)},
             GroupRowStyle::phone, ServerKind::ftn);
  // The visible list still contains RU.GOLF while the filtered one does not, so the unread filter
  // has taken something away. The hint row comes after the three remaining groups.
  unread.visible = ftn;
  unread.unreadOnly = true;
  EXPECT_EQ(shape(lw::buildGroupListRows(unread)),
            QStringList({"Netmail", "Sent", "Starred", "~no unread"}));
  // The same lists with the switch off give three rows and no hint, so the hint depends on the
  // switch and not just on the kinds that are left.
  unread.unreadOnly = false;
  EXPECT_EQ(shape(lw::buildGroupListRows(unread)).size(), 3);
  // An unread echo left: no hint.
  unread.unreadOnly = true;
  // Four groups and no hint make four rows; a hint added by mistake would make five.
  unread.filtered.append(group(2, "RU.GOLF"));
  EXPECT_EQ(shape(lw::buildGroupListRows(unread)).size(), 4);
}

// Opens one tree step by step: closed, then ru, then ru.games as well. Special groups stay outside
// the tree and come first, so Dupes moves up from the end of the input. SU.GENERAL has no sibling
// under SU and therefore stays a plain row with its full name.
TEST(GroupListRows, TreeModeSpecialGroupsFirstFullNamesAndFolderSums) {
  const QList<Group> groups = {group(1, "Netmail", GroupKind::netmail),
                               group(10, "RU.GAMES.CHESS"),
                               group(11, "RU.GAMES.GO"),
                               group(12, "RU.GOLF"),
                               group(13, "SU.GENERAL"),
                               group(2, "Dupes", GroupKind::dupes)};
  GroupListInputs in = inputs(groups, GroupRowStyle::phone, ServerKind::ftn);
  in.tree = true;
  // Group 13 is missing on purpose and counts as 0 through the default in unreadOf. The closed RU
  // folder then shows 3 groups and 2 + 3 + 0 = 5 unread.
  QHash<qint64, qint64> unread{{10, 2}, {11, 3}, {12, 0}};
  // The map is captured by reference, so a later change to it is seen by the next build without
  // setting unreadOf again.
  in.unreadOf = [&unread](const Group& g) { return unread.value(g.id(), 0); };
  EXPECT_EQ(shape(lw::buildGroupListRows(in)),
            QStringList({"Netmail", "Dupes", "folder RU 3 (5)", "SU.GENERAL"}));
  // Open folders are named by their lower-case path, while the row label keeps the spelling of the
  // group names. Opening ru shows GAMES still closed, with its own sum of 2 + 3 = 5.
  in.expanded = {u"ru"_qs};
  EXPECT_EQ(shape(lw::buildGroupListRows(in)),
            QStringList({"Netmail", "Dupes", "folder RU 3 (5)", " folder GAMES 2 (5)", " RU.GOLF",
                         "SU.GENERAL"}));
  in.expanded = {u"ru"_qs, u"ru.games"_qs};
  const QList<GroupListRow> open = lw::buildGroupListRows(in);
  EXPECT_EQ(shape(open),
            QStringList({"Netmail", "Dupes", "folder RU 3 (5)", " folder GAMES 2 (5)",
                         "  RU.GAMES.CHESS", "  RU.GAMES.GO", " RU.GOLF", "SU.GENERAL"}));
  // A folder key holds the whole path and not the label GAMES, so folders with equal labels under
  // different parents keep different keys.
  EXPECT_EQ(open[3].key(), u"folder:ru.games"_qs);
  // A counter update changes the sums at once (the closed folder counts too).
  unread[12] = 4;
  // With nothing expanded, RU is one row again, and its sum is now 2 + 3 + 4 = 9. The sum is
  // worked out from the groups inside, not from the rows on show.
  in.expanded = {};
  EXPECT_EQ(shape(lw::buildGroupListRows(in))[2], u"folder RU 3 (9)"_qs);
  // Desktop style puts the tools after netmail, before the tree.
  in.style = GroupRowStyle::desktop;
  // Dupes is special but still comes after the tools, because the tools follow netmail directly.
  // The first five rows are enough to show this.
  EXPECT_EQ(shape(lw::buildGroupListRows(in)).mid(0, 5),
            QStringList({"Netmail", "[drafts]", "[outbox]", "[inbound]", "Dupes"}));

  // Indentation follows the depth up to 4 and then stops: depth 6 gives 4, depth 3 stays 3. The
  // row needs no other field for this.
  GroupListRow deep;
  deep.depth = 6;
  EXPECT_EQ(deep.indentLevel(), 4);
  deep.depth = 3;
  EXPECT_EQ(deep.indentLevel(), 3);
}

// The layout removes the leading Echoes folder and yields the segments fidonet, RU and the last
// name. Since both groups share the first two, these merge into one folder fidonet.RU with the
// path fidonet.ru. The leaves come out as CHESS, then GOLF, the reverse of the input.
TEST(GroupListRows, ImapEchoesUseTheLayoutsNamesAndSegments) {
  const QList<Group> groups = {group(10, "Echoes/fidonet/RU.GOLF"),
                               group(11, "Echoes/fidonet/RU.CHESS"),
                               group(1, "INBOX", GroupKind::netmail)};
  GroupListInputs in = inputs(groups, GroupRowStyle::desktop, ServerKind::imap);
  in.tree = true;
  in.layout = lw::ImapFolderLayout::defaultLayout();
  in.expanded = {u"fidonet.ru"_qs};
  // The leaves print with their stored names because shape() reads name(). The shortened name for
  // display comes from shownGroupName, checked below.
  EXPECT_EQ(shape(lw::buildGroupListRows(in)),
            QStringList({"INBOX", "[drafts]", "[outbox]", "folder fidonet.RU 2 (0)",
                         " Echoes/fidonet/RU.CHESS", " Echoes/fidonet/RU.GOLF"}));
  // For an echo with a layout, the layout decides and the passed name "x" is ignored. Netmail, or
  // any group without a layout, gets the passed name back.
  EXPECT_EQ(lw::shownGroupName(groups[0], in.layout, u"x"_qs), u"fidonet/RU.GOLF"_qs);
  EXPECT_EQ(lw::shownGroupName(groups[2], in.layout, u"Netmail"_qs), u"Netmail"_qs);
  EXPECT_EQ(lw::shownGroupName(groups[0], std::nullopt, u"Echoes/fidonet/RU.GOLF"_qs),
            u"Echoes/fidonet/RU.GOLF"_qs);
}

// Reduces entries to their action names, so the table below can state both the set and the order
// of a menu as one string.
QStringList actionsOf(const QList<lw::GroupRowMenuEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << lw::groupRowActionName(e.action);
  return out;
}

TEST(GroupRowMenu, EntriesByGroupKindServerAreafixAndUnread) {
  // Each case is one menu, read from left to right: kind, server, areafix, unread, visible, then
  // the actions in order. The two ftn echo cases show that rescan and both unsubscribe actions
  // need areafix, and that a hidden group still has toggleHidden, which brings it back.
  const struct {
    GroupKind kind;
    std::optional<ServerKind> server;
    bool canAreafix;
    bool hasUnread;
    bool visible;
    const char* expected;
  } cases[] = {
      {GroupKind::echo, ServerKind::nntp, false, true, true,
       "markRead settings refresh delete toggleHidden"},
      {GroupKind::echo, ServerKind::nntp, false, false, true,
       "settings refresh delete toggleHidden"},
      {GroupKind::echo, ServerKind::imap, false, false, true,
       "settings refresh delete toggleHidden"},
      {GroupKind::echo, ServerKind::ftn, true, false, true,
       "settings rescan unsubscribe unsubscribeDelete delete toggleHidden"},
      {GroupKind::echo, ServerKind::ftn, false, true, false,
       "markRead settings delete toggleHidden"},
      {GroupKind::netmail, ServerKind::ftn, true, true, true, "markRead settings"},
      {GroupKind::netmail, ServerKind::ftn, true, false, true, "settings"},
      {GroupKind::starred, ServerKind::ftn, true, true, true, "toggleHidden"},
      {GroupKind::personal, ServerKind::ftn, true, false, false, "toggleHidden"},
      {GroupKind::dupes, ServerKind::ftn, true, true, true, "markRead empty toggleHidden"},
      {GroupKind::badMail, ServerKind::ftn, true, false, true, "empty toggleHidden"},
      {GroupKind::filter, ServerKind::ftn, true, true, true, "editFilter toggleHidden"},
      {GroupKind::sent, ServerKind::imap, false, true, true, "toggleHidden"},
  };
  for (const auto& c : cases) {
    // The last two flags stand for the engine and the purger. Both are on for the whole table, so
    // a missing refresh or empty there comes from the kind or the server; the cases after the loop
    // turn them off one at a time.
    lw::GroupRowMenuInputs in{group(5, "RU.GOLF", c.kind, c.visible),
                              c.canAreafix,
                              c.hasUnread,
                              u"Golf"_qs,
                              c.server,
                              true,
                              true};
    EXPECT_EQ(actionsOf(lw::groupRowMenuEntries(en(), in)).join(u' '),
              QString::fromLatin1(c.expected))
        << int(c.kind) << " " << int(*c.server);
  }
  // Without an engine no refresh; without a purger no empty.
  lw::GroupRowMenuInputs news{group(5, "comp.lang.c"), false, false, u"comp.lang.c"_qs,
                              ServerKind::nntp,        false, true};
  EXPECT_EQ(actionsOf(lw::groupRowMenuEntries(en(), news)).join(u' '),
            u"settings delete toggleHidden"_qs);
  lw::GroupRowMenuInputs dupes{
      group(6, "Dupes", GroupKind::dupes), true, false, u"Dupes"_qs, ServerKind::ftn, true, false};
  // Dupes without unread mail and without a purger has just one action left, so the menu shrinks
  // but does not become empty.
  EXPECT_EQ(actionsOf(lw::groupRowMenuEntries(en(), dupes)).join(u' '), u"toggleHidden"_qs);

  // Texts: shown names for most, the stored area for the areafix entries.
  lw::GroupRowMenuInputs ftn{group(5, "RU.GOLF"), true, true, u"Golf shown"_qs,
                             ServerKind::ftn,     true, true};
  const auto entries = lw::groupRowMenuEntries(en(), ftn);
  // An assertion that stops the test, because the lines below index up to entries[6]. The seven
  // are markRead, settings, rescan, unsubscribe, unsubscribeDelete, delete and toggleHidden; an
  // ftn echo gets no refresh even with an engine.
  ASSERT_EQ(entries.size(), 7);
  EXPECT_EQ(entries[0].title, u"Mark all in Golf shown as read"_qs);
  EXPECT_EQ(entries[1].title, u"Settings for Golf shown"_qs);
  // Areafix works on the stored area name, so the text must show RU.GOLF and not the local name
  // "Golf shown"; otherwise the user could not tell which area the request is for.
  EXPECT_EQ(entries[2].title, u"Rescan RU.GOLF"_qs);
  EXPECT_EQ(entries[2].subtitle, u"Asks the uplink to resend recent messages"_qs);
  EXPECT_EQ(entries[3].title, u"Unsubscribe from RU.GOLF"_qs);
  EXPECT_EQ(entries[5].title, u"Delete Golf shown"_qs);
  EXPECT_EQ(entries[6].title, u"Hide Golf shown"_qs);
  EXPECT_EQ(entries[6].subtitle, u"Removed from the group list; mail keeps arriving"_qs);
  EXPECT_EQ(lw::groupRowActionName(GroupRowAction::deleteGroup), u"delete"_qs);

  // Netmail can skip the menu, which fits the table above: with nothing unread, settings is its
  // one entry. An echo goes to the menu even with the same flag, since it has more actions.
  EXPECT_TRUE(lw::opensSettingsInsteadOfMenu(group(1, "Netmail", GroupKind::netmail), false));
  EXPECT_FALSE(lw::opensSettingsInsteadOfMenu(group(1, "Netmail", GroupKind::netmail), true));
  EXPECT_FALSE(lw::opensSettingsInsteadOfMenu(group(2, "RU.GOLF"), false));
  // Both conditions must hold: the first flag and an ftn server. A server kind that is not known
  // yet counts as no.
  EXPECT_TRUE(lw::canAreafixOn(true, ServerKind::ftn));
  EXPECT_FALSE(lw::canAreafixOn(false, ServerKind::ftn));
  EXPECT_FALSE(lw::canAreafixOn(true, ServerKind::nntp));
  EXPECT_FALSE(lw::canAreafixOn(true, std::nullopt));
}

// Parsing and range checking are separate steps. "0" and "1000001" parse to numbers and then fail
// the check, while empty text gives no number, which is invalid too. Blanks around the number are
// dropped, and the accepted range is 1 to 1000000 with both ends included.
TEST(GroupRowMenu, RescanCounts) {
  const struct {
    const char* text;
    std::optional<int> count;
    bool valid;
  } cases[] = {{"100", 100, true},
               {" 250 ", 250, true},
               {"0", 0, false},
               {"1000001", 1000001, false},
               {"", std::nullopt, false},
               {"1000000", 1000000, true},
               {"1", 1, true},
               {"20000", 20000, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(lw::parseRescanCount(QString::fromLatin1(c.text)), c.count) << c.text;
    EXPECT_EQ(lw::rescanCountValid(lw::parseRescanCount(QString::fromLatin1(c.text))), c.valid)
        << c.text;
  }
}

// Dividers become "-", so their positions are compared along with the items. The item field is not
// read for a divider.
QStringList itemsOf(const QList<lw::GroupsMenuEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << (e.divider ? u"-"_qs : lw::groupsMenuItemName(e.item));
  return out;
}

TEST(GroupsMenu, ItemsPerServerKindEngineAndComposeService) {
  lw::GroupsMenuInputs ftn{true, ServerKind::ftn, true, true, false};
  const auto all = lw::groupsMenuEntries(en(), ftn);
  EXPECT_EQ(itemsOf(all), QStringList({"search", "newFilterGroup", "-", "unreadOnly",
                                       "showInvisible", "-", "markAllEchoesRead", "-", "sendUnsent",
                                       "-", "outbox", "inbound", "syncLog", "-", "subscriptions",
                                       "areafixQuery", "areafixList", "areafixHelp"}));
  // The 18 entries hold 5 dividers, which leaves 13 items. The indexes used below count dividers
  // too: all[6] is the mark-all item because all[2] and all[5] are dividers.
  int items = 0;
  for (const auto& e : all) items += e.divider ? 0 : 1;
  EXPECT_EQ(items, 13);
  // Both entries are switches, but just the unread filter is on in these inputs. Checking one on
  // and one off shows that the two states are not mixed up.
  EXPECT_TRUE(all[3].checkable && all[3].checked);
  EXPECT_TRUE(all[4].checkable && !all[4].checked);
  EXPECT_EQ(all[6].text, u"Mark all echoes as read…"_qs);
  EXPECT_EQ(all[8].text, u"Send unsent (full mail exchange)"_qs);

  lw::GroupsMenuInputs news{true, ServerKind::nntp, true, false, false};
  // Compared with ftn, the inbound item and the three areafix items are gone, while sendUnsent
  // stays because this server has an engine.
  EXPECT_EQ(itemsOf(lw::groupsMenuEntries(en(), news)),
            QStringList({"search", "newFilterGroup", "-", "unreadOnly", "showInvisible", "-",
                         "markAllEchoesRead", "-", "sendUnsent", "-", "outbox", "syncLog", "-",
                         "subscriptions"}));
  lw::GroupsMenuInputs noEngine{false, ServerKind::ftn, false, false, false};
  // When sendUnsent goes, its divider goes with it, so no two dividers stand side by side. The
  // inbound item stays because it depends on the ftn kind and not on the engine.
  EXPECT_EQ(itemsOf(lw::groupsMenuEntries(en(), noEngine)),
            QStringList({"search", "newFilterGroup", "-", "unreadOnly", "showInvisible", "-",
                         "markAllEchoesRead", "-", "outbox", "inbound", "syncLog", "-",
                         "subscriptions"}));

  // Routes that belong to a server carry its id, here 3; the log route has none because it is
  // shared. Mark-all gives no route, so a caller must handle that item as an action.
  EXPECT_EQ(lw::groupsMenuRoute(GroupsMenuItem::search, 3), u"/server/3/search"_qs);
  EXPECT_EQ(lw::groupsMenuRoute(GroupsMenuItem::newFilterGroup, 3), u"/server/3/filter/new"_qs);
  EXPECT_EQ(lw::groupsMenuRoute(GroupsMenuItem::syncLog, 3), u"/log"_qs);
  EXPECT_EQ(lw::groupsMenuRoute(GroupsMenuItem::subscriptions, 3), u"/server/3/subscriptions"_qs);
  EXPECT_EQ(lw::groupsMenuRoute(GroupsMenuItem::markAllEchoesRead, 3), std::nullopt);
  EXPECT_EQ(lw::groupsMenuAreafix(en(), GroupsMenuItem::areafixList)->command, u"%LIST"_qs);
  EXPECT_EQ(lw::groupsMenuAreafix(en(), GroupsMenuItem::areafixQuery)->label,
            u"My subscriptions"_qs);
  EXPECT_EQ(en().groupListAreafixQueued(u"Areafix help"_qs),
            u"Areafix help — areafix queued; reply on the next mail exchange"_qs);
}

// Answers from a fixed map and notes the order of the questions, so a test can check which groups
// were queried as well as what came back. An id that is not in the map gives an empty list.
class UnreadIds : public lw::testing::StubMessageRepository {
 public:
  QHash<qint64, QList<qint64>> unread;
  QList<qint64> asked;
  QCoro::Task<QList<qint64>> queryUnreadIds(qint64 groupId) override {
    asked.append(groupId);
    co_return unread.value(groupId);
  }
};

// Groups 1, 3 and 7 have unread ids but are netmail, hidden and bad mail, so their ids must not
// turn up. Group 5 is a visible echo and is queried, but with nothing unread it does not count.
// That leaves groups 2, 4 and 6 with 2 + 3 + 2 = 7 ids in 3 echoes.
TEST(GroupsMenu, MarkAllTakesVisibleEchoesOnlyAndCountsThem) {
  UnreadIds messages;
  messages.unread = {{1, {100}}, {2, {201, 202}}, {3, {301}}, {4, {401, 402, 403}},
                     {5, {}},    {6, {601, 602}}, {7, {701}}};
  const QList<Group> groups = {group(1, "Netmail", GroupKind::netmail),
                               group(2, "RU.A"),
                               group(3, "RU.HIDDEN", GroupKind::echo, false),
                               group(4, "RU.B"),
                               group(5, "RU.EMPTY"),
                               group(6, "RU.C"),
                               group(7, "BadMail", GroupKind::badMail)};
  const lw::UnreadEchoIds found = lw::testing::runTask(lw::collectUnreadEchoIds(messages, groups));
  EXPECT_EQ(found.ids, (QList<qint64>{201, 202, 401, 402, 403, 601, 602}));
  EXPECT_EQ(found.echoes, 3);
  // Skipped groups are not even queried, and the queries follow the order of the list, which also
  // fixes the order of the collected ids.
  EXPECT_EQ(messages.asked, (QList<qint64>{2, 4, 5, 6}));
  EXPECT_EQ(lw::markAllEchoesBody(en(), 7, 3),
            u"7 unread messages in 3 echoes will be marked as read."_qs);
  // The singular form changes both nouns and the way the numbers are written, so it needs a check
  // of its own.
  EXPECT_EQ(lw::markAllEchoesBody(en(), 1, 1),
            u"One unread message in one echo will be marked as read."_qs);
}

}  // namespace group_list_test
