// The desktop shell's rules without a window: what each command does, the commands withheld
// behind the docked composer, the title and its failure line, the empty reader, the correction
// of the selection, stepping to groups with unread mail, the quick filter's debounce in virtual
// time, the search location, the folder pane's room and the docked composer's tab.
#include <QHash>
#include <gtest/gtest.h>
#include <stdexcept>

#include "backend/desktop/desktop_shell_rules.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "testing/virtual_time.h"

namespace lw {
namespace desktop_shell_rules_test {

using A = ShellAction;
using K = ShellDispatch::Kind;

TEST(ShellDispatchTable, EveryCommandHasItsEffect) {
  struct Case {
    ShellAction action;
    K kind;
  };
  const QList<Case> kinds{{A::getMail, K::getMail},
                          {A::getMailAll, K::getMailAll},
                          {A::write, K::perform},
                          {A::markReadToggle, K::markReadToggle},
                          {A::starToggle, K::reader},
                          {A::nextUnread, K::navigate},
                          {A::nextGroupWithUnread, K::stepGroup},
                          {A::search, K::search},
                          {A::groupSettings, K::groupRoute},
                          {A::subscriptions, K::serverRoute},
                          {A::serverSettings, K::serverRoute},
                          {A::addArea, K::addArea},
                          {A::showRead, K::showRead},
                          {A::zoomIn, K::standalone},
                          {A::toggleSidebar, K::standalone},
                          {A::quit, K::standalone}};
  for (const Case& c : kinds) EXPECT_EQ(shellDispatchOf(c.action).kind, c.kind) << int(c.action);

  // The groups-menu items, by the item of the same name; the server search is the menu's search.
  const QList<std::pair<ShellAction, GroupsMenuItem>> menu{
      {A::sendUnsent, GroupsMenuItem::sendUnsent},
      {A::outbox, GroupsMenuItem::outbox},
      {A::inbound, GroupsMenuItem::inbound},
      {A::markAllEchoesRead, GroupsMenuItem::markAllEchoesRead},
      {A::newFilterGroup, GroupsMenuItem::newFilterGroup},
      {A::unreadOnly, GroupsMenuItem::unreadOnly},
      {A::showInvisible, GroupsMenuItem::showInvisible},
      {A::areafixQuery, GroupsMenuItem::areafixQuery},
      {A::areafixList, GroupsMenuItem::areafixList},
      {A::areafixHelp, GroupsMenuItem::areafixHelp},
      {A::searchServer, GroupsMenuItem::search}};
  for (const auto& [action, item] : menu) {
    const ShellDispatch d = shellDispatchOf(action);
    EXPECT_EQ(d.kind, K::groupsMenu);
    EXPECT_EQ(d.menu, item) << shellActionName(action).toStdString();
  }
  EXPECT_EQ(shellDispatchOf(A::delete_).article, ArticleAction::remove);
  EXPECT_EQ(shellDispatchOf(A::write).article, ArticleAction::composeNew);
  EXPECT_EQ(shellDispatchOf(A::lastUnread).nav, VolumeNavAction::lastUnread);
  EXPECT_EQ(shellDispatchOf(A::prevGroupWithUnread).direction, -1);
  EXPECT_EQ(shellDispatchOf(A::groupSettings).route, u"/settings"_qs);

  // Exactly the 18 commands without a selection are the main window's own, and 14 commands
  // bring the reader in front first.
  int standalone = 0;
  int readerFirst = 0;
  for (ShellAction a : allShellActions()) {
    standalone += shellDispatchOf(a).kind == K::standalone;
    readerFirst += shellActionShowsReaderFirst(a);
  }
  EXPECT_EQ(standalone, 18);
  EXPECT_EQ(readerFirst, 14);
}

TEST(ShellDispatchTable, TheComposerInFrontWithholdsTwentyMessageCommands) {
  ShellGateInputs in;
  in.hasServer = in.hasGroup = in.hasSyncEngine = true;
  in.status.selectedId = 5;
  in.status.selectedCount = 1;
  in.status.hasRows = in.status.contentVisible = true;
  in.status.canReply = in.status.canForward = in.status.canPost = true;
  const ShellActionSet open = shellEnabledActions(in, false);
  const ShellActionSet covered = shellEnabledActions(in, true);
  EXPECT_TRUE(open.contains(A::reply));
  EXPECT_TRUE(open.contains(A::delete_));
  EXPECT_EQ(composerFrontWithheldActions().size(), 20);
  for (ShellAction a : composerFrontWithheldActions()) EXPECT_FALSE(covered.contains(a));
  // What is not a message command stays.
  EXPECT_TRUE(covered.contains(A::write));
  EXPECT_TRUE(covered.contains(A::nextUnread));
  EXPECT_TRUE(covered.contains(A::zoomIn));
}

TEST(ShellWindowTitleTest, TextsAndAFailingSetterLoggedOncePerText) {
  const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
  EXPECT_EQ(shellWindowTitleText(en, u"RU.GOLF"_qs, 12), u"RU.GOLF (12) — Larkwing"_qs);
  // Counters still loading: 0.
  EXPECT_EQ(shellWindowTitleText(en, u"RU.GOLF"_qs, std::nullopt), u"RU.GOLF (0) — Larkwing"_qs);
  EXPECT_EQ(shellWindowTitleText(en, std::nullopt, 3), u"Larkwing"_qs);
  EXPECT_EQ(shellWindowTitleText(lookupAppLocalizations(u"ru"_qs), u"SU.GENERAL"_qs, 1),
            u"SU.GENERAL (1) — Larkwing"_qs);

  DiagnosticsLog::clearForTesting();
  QStringList set;
  bool fail = true;
  ShellWindowTitle title([&](const QString& text) {
    if (fail) throw std::runtime_error("no window manager");
    set << text;
  });
  title.set(u"A"_qs);
  title.set(u"A"_qs);
  EXPECT_EQ(DiagnosticsLog::lines().size(), 1);
  EXPECT_TRUE(
      DiagnosticsLog::lines().first().endsWith(u"window: title not set — no window manager"_qs));
  fail = false;
  title.set(u"A"_qs);  // the same text is not tried again
  EXPECT_TRUE(set.isEmpty());
  title.set(u"B"_qs);
  EXPECT_EQ(set, QStringList{u"B"_qs});
  EXPECT_EQ(DiagnosticsLog::lines().size(), 1);
  DiagnosticsLog::clearForTesting();
}

TEST(EmptyReader, WhatItShows) {
  EXPECT_EQ(emptyReaderKind(true, true, false), EmptyReaderKind::noServers);
  // Loading, or servers without a selection: choose one.
  EXPECT_EQ(emptyReaderKind(false, false, false), EmptyReaderKind::chooseServer);
  EXPECT_EQ(emptyReaderKind(true, false, false), EmptyReaderKind::chooseServer);
  EXPECT_EQ(emptyReaderKind(false, false, true), EmptyReaderKind::selectArea);
  EXPECT_EQ(emptyReaderKind(true, false, true), EmptyReaderKind::selectArea);
}

TEST(SelectionCorrection, StartReselectDeleteFilterAndServers) {
  using S = SelectionStep::Kind;
  SelectionMemory memory;
  // Nothing while the servers load.
  EXPECT_EQ(correctShellSelection({}, memory), SelectionStep{});
  // First start: the first server, then its first group once.
  SelectionFacts f;
  f.servers = QList<qint64>{3, 4};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::selectServer, 3, 0}));
  f.sid = 3;
  EXPECT_EQ(correctShellSelection(f, memory), SelectionStep{});  // its groups still load
  f.filteredGroups = QList<qint64>{10, 11, 12};
  f.allGroups = QList<qint64>{10, 11, 12, 13};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::selectGroup, 3, 10}));
  // Selecting the same server again stays at the server.
  EXPECT_EQ(correctShellSelection(f, memory), SelectionStep{});
  // Another server and back: its first group again.
  f.sid = 4;
  f.filteredGroups = QList<qint64>{20};
  f.allGroups = QList<qint64>{20};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::selectGroup, 4, 20}));
  f.sid = 3;
  f.filteredGroups = QList<qint64>{10, 11, 12};
  f.allGroups = QList<qint64>{10, 11, 12, 13};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::selectGroup, 3, 10}));

  // The selected group is seen at position 1; deleted, the group now there follows.
  f.gid = 11;
  EXPECT_EQ(correctShellSelection(f, memory), SelectionStep{});
  EXPECT_EQ(memory.lastGroupIndex, 1);
  f.filteredGroups = QList<qint64>{10, 12};
  f.allGroups = QList<qint64>{10, 12, 13};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::selectGroup, 3, 12}));
  // At the end: the last one.
  f.gid = 12;
  correctShellSelection(f, memory);
  f.filteredGroups = QList<qint64>{10};
  f.allGroups = QList<qint64>{10, 13};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::selectGroup, 3, 10}));
  // Only filtered out (unread-only, hidden): it stays.
  f.gid = 13;
  EXPECT_EQ(correctShellSelection(f, memory), SelectionStep{});
  // The last group of the server went: the server alone.
  f.gid = 10;
  f.filteredGroups = QList<qint64>{};
  f.allGroups = QList<qint64>{13};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::selectServer, 3, 0}));

  // The selected server went: the first one left; the last one went: no selection.
  f.servers = QList<qint64>{4};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::selectServer, 4, 0}));
  f.servers = QList<qint64>{};
  EXPECT_EQ(correctShellSelection(f, memory), (SelectionStep{S::clear, 0, 0}));
  f.sid.reset();
  f.gid.reset();
  EXPECT_EQ(correctShellSelection(f, memory), SelectionStep{});
}

TEST(GroupStepping, WrapsAndVisitsEachGroupOnce) {
  const QList<qint64> groups{1, 2, 3, 4, 5};
  QHash<qint64, qint64> unread{{2, 3}, {4, 1}};
  QList<qint64> asked;
  auto unreadOf = [&](qint64 id) {
    asked << id;
    return unread.value(id);
  };
  EXPECT_EQ(groupWithUnreadStep(groups, 2, 1, unreadOf), 4);
  // From the last group with unread mail around to the first.
  EXPECT_EQ(groupWithUnreadStep(groups, 4, 1, unreadOf), 2);
  EXPECT_EQ(groupWithUnreadStep(groups, 2, -1, unreadOf), 4);
  // Not in the list: from the start forwards, from the end backwards.
  EXPECT_EQ(groupWithUnreadStep(groups, 99, 1, unreadOf), 2);
  EXPECT_EQ(groupWithUnreadStep(groups, std::nullopt, -1, unreadOf), 4);
  // No other group with unread mail: nothing, each other group asked once.
  unread = {{3, 7}};
  asked.clear();
  EXPECT_EQ(groupWithUnreadStep(groups, 3, 1, unreadOf), std::nullopt);
  EXPECT_EQ(asked, (QList<qint64>{4, 5, 1, 2}));
  EXPECT_EQ(groupWithUnreadStep({}, 3, 1, unreadOf), std::nullopt);
}

TEST(QuickFilterDebounce, OneUpdateAfterTheLastKeyAndClearingAtOnce) {
  testing::VirtualTime time;
  QString field;
  QStringList published;
  ShellQuickFilter filter(
      time, [&] { return field; }, [&](const QString& t) { published << t; });
  for (const QString& typed : {u"r"_qs, u"ru"_qs, u"ru."_qs}) {
    field = typed;
    filter.changed(typed, 7);
    time.advance(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(published.isEmpty());
  time.advance(std::chrono::milliseconds(49));
  EXPECT_TRUE(published.isEmpty());
  time.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(published, QStringList{u"ru."_qs});
  EXPECT_FALSE(filter.waiting());
  // Deleting the last character: at once.
  field.clear();
  filter.changed(QString(), 7);
  EXPECT_EQ(published, (QStringList{u"ru."_qs, QString()}));
  // A pending update cancelled by a change of group never arrives.
  field = u"x"_qs;
  filter.changed(field, 7);
  filter.cancel();
  time.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(published.size(), 2);
  // The filter belongs to the group it was typed for.
  EXPECT_EQ(filter.forGroup(u"x"_qs, 7), u"x"_qs);
  EXPECT_EQ(filter.forGroup(u"x"_qs, 8), QString());
}

TEST(ShellSearch, FoldingAndTheGroupSearchLocation) {
  EXPECT_TRUE(searchFieldCollapsed(true, false, false, 899));
  EXPECT_FALSE(searchFieldCollapsed(true, false, false, 900));
  EXPECT_FALSE(searchFieldCollapsed(false, false, false, 600));
  EXPECT_FALSE(searchFieldCollapsed(true, true, false, 600));
  EXPECT_FALSE(searchFieldCollapsed(true, false, true, 600));

  EXPECT_EQ(groupSearchLocation(3, 7, u"  weather & rain?  "_qs),
            u"/server/3/group/7/search?q=weather%20%26%20rain%3F"_qs);
  EXPECT_EQ(groupSearchLocation(3, 7, u"Привет"_qs),
            u"/server/3/group/7/search?q=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"_qs);
  EXPECT_EQ(groupSearchLocation(3, 7, u"   "_qs), u"/server/3/group/7/search"_qs);
  EXPECT_EQ(groupSearchLocation(3, std::nullopt, u"x"_qs), std::nullopt);
  EXPECT_EQ(groupSearchLocation(std::nullopt, 7, u"x"_qs), std::nullopt);
}

TEST(ShellPanes, TheFolderPaneBesideADockedComposer) {
  const DesktopShellPrefs prefs = DesktopShellPrefs().copyWith({.sidebarWidth = 300});
  EXPECT_TRUE(sidebarShown(prefs, false, 500));
  EXPECT_TRUE(sidebarShown(prefs, true, 726));
  EXPECT_FALSE(sidebarShown(prefs, true, 725));
  EXPECT_FALSE(sidebarShown(prefs.copyWith({.sidebarVisible = false}), false, 2000));
}

TEST(DockTab, LabelsIconsAndTheAnsweredMessage) {
  const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
  auto draft = [](QString subject, std::optional<qint64> replyTo, std::optional<qint64> fwd) {
    Draft::Fields f;
    f.subject = std::move(subject);
    f.replyTo = replyTo;
    f.forwardOf = fwd;
    return Draft(f);
  };
  EXPECT_EQ(dockComposerLabel(draft(u"  Re: rain \u00a0"_qs, 4, {}), en), u"Re: rain"_qs);
  EXPECT_EQ(dockComposerLabel(draft(u"  "_qs, 4, {}), en), u"Reply"_qs);
  EXPECT_EQ(dockComposerLabel(draft({}, {}, {}), en), u"New message"_qs);
  EXPECT_EQ(dockComposerLabel(draft({}, {}, 9), en), u"New message"_qs);
  EXPECT_EQ(dockComposerIcon(draft({}, 4, {})), DockComposerIcon::reply);
  EXPECT_EQ(dockComposerIcon(draft({}, {}, 9)), DockComposerIcon::forward);
  EXPECT_EQ(dockComposerIcon(draft({}, {}, {})), DockComposerIcon::pen);
  EXPECT_EQ(answeredMessageId(draft({}, 4, 9)), 4);
  EXPECT_EQ(answeredMessageId(draft({}, {}, 9)), 9);
  EXPECT_EQ(answeredMessageId(draft({}, {}, {})), std::nullopt);

  EXPECT_EQ(clampTextSelection(3, 8, 5), (std::pair{3, 5}));
  EXPECT_EQ(clampTextSelection(-2, 2, 5), (std::pair{0, 2}));
  EXPECT_EQ(clampTextSelection(9, 4, 0), (std::pair{0, 0}));
}

}  // namespace desktop_shell_rules_test
}  // namespace lw
