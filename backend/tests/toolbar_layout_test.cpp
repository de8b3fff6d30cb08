// The toolbar's fit and slot-width rules, the split into the row and the overflow menu, and the
// status bar's and folder pane's texts.
#include <gtest/gtest.h>

#include "backend/desktop/shell_status_texts.h"
#include "backend/desktop/sidebar_servers.h"
#include "backend/desktop/toolbar_layout.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/provider_registry_impl.h"

namespace lw {
namespace {

using A = ShellAction;

TEST(ToolbarLayout, FitReservesTheOverflowButtonOnlyWhenNeeded) {
  // The widths are summed first, and if they fit, all slots stay. Otherwise 36 is set aside for
  // the overflow button and slots are added while the total doesn't exceed the width. At 136 the
  // first slot fits exactly (36 + 100); two slots of 9 need 18, so at 17 the button's share alone
  // is too much and none stays.
  struct Case {
    QList<double> widths;
    double max;
    int fit;
  };
  const Case cases[] = {
      {{100, 100, 100}, 300, 3},  // the sum equal to the width: no overflow
      {{100, 100, 100}, 299, 2},  // 36 + 100 + 100 = 236; the third gives 336
      {{100, 100, 100}, 135, 0},  // not even the first beside the overflow button
      {{100, 100, 100}, 136, 1}, {{}, 0, 0}, {{9, 9}, 17, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbarFit(c.widths, c.max), c.fit) << c.max;
}

TEST(ToolbarLayout, SlotWidthsPerStyle) {
  // A missing action stands for a separator, which is 9 wide in both styles tried, whatever the
  // label width passed in.
  EXPECT_EQ(toolbarSlotWidth(std::nullopt, ToolbarStyle::iconsAndText, 50), 9);
  EXPECT_EQ(toolbarSlotWidth(std::nullopt, ToolbarStyle::textOnly, 50), 9);
  EXPECT_EQ(toolbarSlotWidth(A::write, ToolbarStyle::iconsAndText, 50), 96);
  EXPECT_EQ(toolbarSlotWidth(A::write, ToolbarStyle::iconsOnly, 50), 40);
  // With text only, the slot follows the label: 50 plus 20.
  EXPECT_EQ(toolbarSlotWidth(A::write, ToolbarStyle::textOnly, 50), 70);
  // getMail is 24 wider than write in each of the three styles: 96 to 120, 40 to 64 and 70 to 94.
  EXPECT_EQ(toolbarSlotWidth(A::getMail, ToolbarStyle::iconsAndText, 50), 120);
  EXPECT_EQ(toolbarSlotWidth(A::getMail, ToolbarStyle::iconsOnly, 50), 64);
  EXPECT_EQ(toolbarSlotWidth(A::getMail, ToolbarStyle::textOnly, 50), 94);
  EXPECT_EQ(toolbarRowHeight(ToolbarStyle::iconsAndText), 48);
  EXPECT_EQ(toolbarRowHeight(ToolbarStyle::iconsOnly), 40);
}

TEST(ToolbarLayout, SeparatorsNeverEndTheRowNorStartOrEndTheOverflow) {
  const QList<ToolbarItem> items{A::getMail,   std::nullopt, std::nullopt, A::write,
                                 std::nullopt, A::reply,     std::nullopt};
  // Both halves hold indexes into the items, not actions. Separators are trimmed only at the ends,
  // so the pair at 1 and 2 stays in the middle of the row while the last one, at 6, goes.
  EXPECT_EQ(splitToolbarItems(items, 7), (ToolbarSplit{{0, 1, 2, 3, 4, 5}, {}}));
  // The cut leaves 0, 1, 2 in the row, and its two trailing separators are dropped rather than
  // moved to the menu. With a cut of 1 the same two would open the menu and are dropped there, so
  // both cuts give the same split.
  EXPECT_EQ(splitToolbarItems(items, 3), (ToolbarSplit{{0}, {3, 4, 5}}));
  EXPECT_EQ(splitToolbarItems(items, 1), (ToolbarSplit{{0}, {3, 4, 5}}));
  EXPECT_EQ(splitToolbarItems(items, 0), (ToolbarSplit{{}, {0, 1, 2, 3, 4, 5}}));
  EXPECT_EQ(splitToolbarItems({std::nullopt, std::nullopt}, 1), (ToolbarSplit{{}, {}}));
  EXPECT_EQ(toolbarItemNames(items),
            (QStringList{"getMail", "|", "|", "write", "|", "reply", "|"}));
  // The names keep doubled and trailing separators, so the saved order reads back exactly;
  // trimming belongs to the split alone.
  EXPECT_EQ(parseToolbarItems(toolbarItemNames(items)), items);
}

TEST(ShellStatusTexts, ServerStatusCounterAndGroup) {
  const AppLocalizations& t = lookupAppLocalizations(QStringLiteral("en"));
  const DateStamps stamps(DateStyle::custom, QStringLiteral("dd/MM/yy HH:mm"),
                          QStringLiteral("yyyy-MM-dd"), QStringLiteral("en"),
                          QStringLiteral("en_US"), true);
  ShellStatusInputs in;
  // A filter count needs neither a server nor a group to produce the counter text.
  in.filterCount = std::pair(3, 40);
  ShellStatusTexts out = shellStatusTexts(t, in, stamps);
  EXPECT_FALSE(out.server);
  EXPECT_FALSE(out.status);
  EXPECT_EQ(out.counter, u"3 of 40 match"_qs);
  EXPECT_FALSE(out.hasGroupText());

  ServerConfig::Fields f;
  f.name = u"Fido"_qs;
  f.identity = NodeIdentity(FtnAddress(2, 9999, 100, 7));
  // The address follows the name only while an identity is set; without one the name stands alone,
  // with no dot.
  EXPECT_EQ(shellServerText(ServerConfig(f)), u"Fido · 2:9999/100.7"_qs);
  f.identity.reset();
  f.kind = ServerKind::imap;
  EXPECT_EQ(shellServerText(ServerConfig(f)), u"Fido"_qs);

  in = {};
  in.server = ServerConfig(f);
  SyncIdle failed;
  failed.ok = false;
  failed.at = QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);
  failed.failure =
      SyncFailure(SyncFailureKind::connectionRefused, SyncPhase::connecting, QString());
  SyncIdle warned;
  warned.ok = true;
  warned.at = failed.at;
  warned.warnings = 2;
  SyncIdle clean = warned;
  clean.warnings = 0;
  // An error is a failed run or one that succeeded with warnings. A running sync has a status text
  // too, but isn't an error.
  const std::pair<ServerSyncStatus, bool> statuses[] = {
      {failed, true}, {warned, true}, {clean, false}, {SyncRunning{}, false}};
  for (const auto& [status, error] : statuses) {
    in.sync = status;
    out = shellStatusTexts(t, in, stamps);
    EXPECT_TRUE(out.status);
    EXPECT_EQ(out.statusIsError, error) << out.status.value_or(QString()).toStdString();
  }

  Group::Fields g;
  g.name = u"RU.GOLF"_qs;
  in = {};
  in.group = Group(g);
  // Of 10 messages 4 remain, which gives "4/10" beside the group and, as 10 - 4, "Read 6" in the
  // counter below.
  in.counts = AsyncValue<GroupCounts>::data(GroupCounts(10, 4, 0, 3));
  in.placement = MessageCounterPlacement::off;
  out = shellStatusTexts(t, in, stamps);
  EXPECT_FALSE(out.counter);
  // The name ends in its dash because the counters follow as separate spans, each with its own
  // colour.
  EXPECT_EQ(out.groupName, u"RU.GOLF — "_qs);
  ASSERT_EQ(out.groupCounters.size(), 2);
  EXPECT_EQ(out.groupCounters[0].text, u"4/10"_qs);
  EXPECT_EQ(out.groupCounters[1], (CounterSpan{u" (+3)"_qs, CounterSpan::scoreNegative}));
  in.placement = MessageCounterPlacement::bottom;
  EXPECT_EQ(shellStatusTexts(t, in, stamps).counter, u"Read 6 · Remaining 4"_qs);
  // Switching the counter off hides the read and remaining numbers, but a filter count is still
  // shown.
  in.placement = MessageCounterPlacement::off;
  in.filterCount = std::pair(1, 10);
  EXPECT_EQ(shellStatusTexts(t, in, stamps).counter, u"1 of 10 match"_qs);
  in.counts = AsyncValue<GroupCounts>::loading();
  // The group is still set here; its text waits until the counts have loaded.
  EXPECT_FALSE(shellStatusTexts(t, in, stamps).hasGroupText());
}

TEST(SidebarServers, NameLookAndCollapsedSet) {
  const AppLocalizations& t = lookupAppLocalizations(QStringLiteral("en"));
  // The second number decides the weight and the first the suffix: {0, 2} is bold without a
  // suffix, and {0, 0} is plain.
  EXPECT_EQ(serverNameLook(t, u"Fido"_qs, {3, 3}), (ServerNameLook{u"Fido"_qs, 700, u" (+3)"_qs}));
  EXPECT_EQ(serverNameLook(t, u"Fido"_qs, {0, 2}), (ServerNameLook{u"Fido"_qs, 700, QString()}));
  EXPECT_EQ(serverNameLook(t, u"Fido"_qs, {0, 0}), (ServerNameLook{u"Fido"_qs, 400, QString()}));
  ProviderContainer scope;
  auto& collapsed = scope.notifier<CollapsedServersNotifier>(sidebarCollapsedServersProvider);
  collapsed.toggle(4);
  collapsed.toggle(5);
  // Toggling 4 again takes it out, so only 5 is left.
  collapsed.toggle(4);
  EXPECT_EQ(scope.read(sidebarCollapsedServersProvider), (QSet<qint64>{5}));
}

}  // namespace
}  // namespace lw
