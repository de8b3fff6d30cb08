/*
 * Follows the shell's menus from their description to what is shown, and key presses to the
 * intents they stand for. shellMenus builds entries from the menu state; shellMenuRows turns them
 * into rows for menus drawn in the window, and platformShellMenus into native ones. Both take a
 * chord table and a ShellMenuHandlers, whose enabled set usually comes from enabledShellActions,
 * so an entry's presence and its being usable are decided separately. platformMenuSignature
 * condenses the visible state into a string for comparison. The shortcut tests check the binding
 * table, its matching against Qt's keys and the focus rules that hold a key back.
 */
#include <Qt>
#include <gtest/gtest.h>

#include "backend/desktop/shell_menus.h"
#include "backend/desktop/shell_shortcuts.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"

namespace lw {
namespace {

using A = ShellAction;
using E = ShellMenuEntry;
using Row = ShellMenuRow;

const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// Every action entry of the entries, submenus included.
QList<A> actionsIn(const QList<E>& entries) {
  // Walks depth first and keeps menu order. Sort and edit entries carry no action and are left
  // out; a submenu adds only what is inside it. An action listed twice appears twice, which the
  // count in the first test relies on.
  QList<A> out;
  for (const E& e : entries) {
    if (e.kind == E::Kind::action) out << e.action;
    if (e.kind == E::Kind::submenu) out << actionsIn(e.entries);
  }
  return out;
}

// Leaves the callbacks unset; a test that wants to see an action run has to assign onAction
// itself.
ShellMenuHandlers handlersFor(const ShellActionSet& enabled, bool allRead = false) {
  ShellMenuHandlers h;
  h.enabled = enabled;
  h.allRead = allRead;
  return h;
}

ShellActionSet setOf(std::initializer_list<A> actions) {
  ShellActionSet s;
  for (A a : actions) s.add(a);
  return s;
}

// Dividers are written as a dash, so that one comparison covers both the order of the rows and
// where the dividers fall. The rows within a submenu are not listed, only its label.
QStringList labels(const QList<Row>& rows) {
  QStringList out;
  for (const Row& r : rows) out << (r.kind == Row::Kind::divider ? QStringLiteral("─") : r.label);
  return out;
}

// The same state is built twice, first for menus in the window and then for a system menu bar. The
// system bar has its own places for quitting and settings and cannot be hidden from here, so those
// three actions leave the menus.
TEST(ShellMenus, SevenMenusAndWhatTheSystemMenuBarTakes) {
  ShellMenuState state;
  const auto inWindow = shellMenus(en(), state);
  ASSERT_EQ(inWindow.size(), 7);
  QStringList titles;
  for (const ShellMenu& m : inWindow) titles << m.title;
  EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Message", "Go", "Tools", "Help"}));

  const ShellMenu& file = inWindow[0];
  // Guards the index size() - 2 below, which needs at least two entries.
  ASSERT_GE(file.entries.size(), 2);
  EXPECT_EQ(file.entries.last(), E::ofAction(A::quit));
  EXPECT_EQ(file.entries[file.entries.size() - 2].kind, E::Kind::divider);
  EXPECT_EQ(shellActionLabel(A::quit, en()), u"Quit");
  EXPECT_TRUE(inWindow[2].entries.contains(E::ofAction(A::toggleMenuBar, true)));
  EXPECT_EQ(shellActionLabel(A::toggleMenuBar, en()), u"Menu bar");
  EXPECT_EQ(inWindow[5].entries.last(), E::ofAction(A::settings));
  EXPECT_EQ(shellActionLabel(A::settings, en()), u"Settings");

  // The entry stays in the View menu when the bar is hidden; only its tick follows the preference.
  state.prefs = state.prefs.copyWith({.menuBarVisible = false});
  EXPECT_TRUE(shellMenus(en(), state)[2].entries.contains(E::ofAction(A::toggleMenuBar, false)));

  state.platformMenus = true;
  const auto native = shellMenus(en(), state);
  QList<A> all;
  for (const ShellMenu& m : native) all << actionsIn(m.entries);
  EXPECT_FALSE(all.contains(A::quit));
  EXPECT_FALSE(all.contains(A::settings));
  EXPECT_FALSE(all.contains(A::toggleMenuBar));
  // The divider in front of quit must go together with it, or File would end in a divider.
  EXPECT_EQ(native[0].entries.last(), E::ofAction(A::inbound));
  EXPECT_EQ(native[5].entries.last(), E::ofAction(A::syncLog));

  // The actions no menu lists.
  QList<A> inMenus;
  for (const ShellMenu& m : inWindow) inMenus << actionsIn(m.entries);
  // These seven can be reached by other means than the seven menus, nodelist for one by its chord.
  for (A a : {A::nextArticle, A::prevArticle, A::firstArticle, A::openMessage, A::closeMessage,
              A::lookupSender, A::nodelist}) {
    EXPECT_FALSE(inMenus.contains(a)) << shellActionName(a).toStdString();
  }
  // Counts with repetition: 68 entries for 75 actions less the seven above, so an action placed in
  // two menus would fail here.
  EXPECT_EQ(inMenus.size(), 75 - 7);
}

// Without a sort mode in the state no mode is ticked. Once one is set, exactly that mode is, and
// the direction has a tick of its own at the end of the submenu.
TEST(ShellMenus, SortByTicksTheGroupsModeOnly) {
  ShellMenuState state;
  // Builds the menus anew on each call, so it sees what the test has changed in state since the
  // last one.
  auto sortEntries = [&] {
    const QList<ShellMenu> menus = shellMenus(en(), state);
    for (const E& e : menus[2].entries) {
      if (e.kind == E::Kind::submenu && e.title == u"Sort by") return e.entries;
    }
    // An ASSERT would not compile in a lambda that returns a value, so the failure is recorded and
    // an empty list returned.
    ADD_FAILURE() << "no Sort by";
    return QList<E>{};
  };
  auto ticked = [](const QList<E>& entries) {
    int n = 0;
    // Adds 1 for each ticked mode. The tick of the descending entry has another kind and is not
    // counted.
    for (const E& e : entries) n += e.kind == E::Kind::sort && e.on;
    return n;
  };
  EXPECT_EQ(ticked(sortEntries()), 0);
  state.sortMode = MessageSortMode::arrival;
  state.sortDescending = true;
  const auto entries = sortEntries();
  EXPECT_EQ(ticked(entries), 1);
  EXPECT_TRUE(entries.contains(E::sort(MessageSortMode::arrival, true)));
  EXPECT_EQ(entries.last(), E::sortDescending(true));

  // The enabled set is empty here, yet the sort rows come out enabled: they do not depend on the
  // action set.
  const auto rows = shellMenuRows(en(), entries, menuChords(), handlersFor({}));
  EXPECT_EQ(labels(rows), (QStringList{"Thread", "Thread (latest reply)", "Date", "Arrival",
                                       "Subject", "From", "─", "Descending"}));
  // Row keys are made from the mode's name and not from its label, so they stay the same in every
  // language.
  EXPECT_EQ(rows[3].key, u"menu-sort-arrival");
  EXPECT_EQ(rows.last().key, u"menu-sort-descending");
  EXPECT_TRUE(rows[0].enabled);
  EXPECT_EQ(rows[0].checked, false);
}

// With no server each item of the Message menu is still listed but greyed, because the rows are
// built without asking for disabled entries to be left out. The View menu works on the window
// itself and stays usable, apart from showRead.
TEST(ShellMenus, WithoutAServerTheMessageMenuIsGreyedAndTheViewStaysEnabled) {
  const auto menus = shellMenus(en(), ShellMenuState{});
  const auto handlers = handlersFor(enabledShellActions(ShellGateInputs{}));
  const auto message = shellMenuRows(en(), menus[3].entries, menuChords(), handlers);
  int items = 0;
  for (const Row& r : message) {
    if (r.kind != Row::Kind::item) continue;
    ++items;
    EXPECT_FALSE(r.enabled) << r.key.toStdString();
  }
  // Makes sure that the loop has met real items; over an empty menu it would pass without checking
  // anything.
  EXPECT_EQ(items, 16);
  for (const Row& r : shellMenuRows(en(), menus[2].entries, menuChords(), handlers)) {
    if (r.kind == Row::Kind::item && r.entry.kind == E::Kind::action &&
        r.entry.action != A::showRead) {
      EXPECT_TRUE(r.enabled) << r.key.toStdString();
    }
    if (r.key == u"submenu-Message list") {
      // The list styles need no server either, so the rows inside this submenu are checked as
      // well.
      for (const Row& style : r.rows) EXPECT_TRUE(style.enabled);
    }
  }
}

TEST(ShellMenus, RowsDropStrayDividersDisabledEntriesAndEmptySubmenus) {
  const auto d = E::divider();
  // Holds a divider at either end, two in a row, a submenu with nothing but dividers and one whose
  // only action is disabled. Just one divider survives, the one between Reply and Forward.
  const QList<E> entries{d,
                         E::ofAction(A::reply),
                         d,
                         d,
                         E::ofAction(A::forward),
                         E::submenu(QStringLiteral("Only dividers"), {d, d}),
                         E::submenu(QStringLiteral("Disabled"), {E::ofAction(A::share)}),
                         d};
  const auto h = handlersFor(setOf({A::reply, A::forward}));
  // By default a disabled entry stays as a greyed row, so the submenu Disabled is kept. The
  // submenu of dividers has no row left and goes.
  EXPECT_EQ(labels(shellMenuRows(en(), entries, {}, h)),
            (QStringList{"Reply", "─", "Forward", "Disabled"}));
  // The last argument leaves disabled entries out. That empties the submenu Disabled, which then
  // disappears like the other one.
  EXPECT_EQ(labels(shellMenuRows(en(), entries, {}, h, {}, true)),
            (QStringList{"Reply", "─", "Forward"}));
  const auto greyed = shellMenuRows(en(), entries, {}, h);
  ASSERT_EQ(greyed.last().kind, Row::Kind::submenu);
  EXPECT_EQ(greyed.last().key, u"submenu-Disabled");
  EXPECT_FALSE(greyed.last().rows.first().enabled);
}

TEST(ShellMenus, ContextMenuListsOnlyWhatCanRun) {
  ReaderPaneStatus status;
  status.selectedId = 7;
  status.selectedCount = 1;
  status.hasRows = true;
  // None of the other reply rights is set, so of the actions in the reply submenu only replying in
  // another group remains.
  status.canReply = true;  // answerable to its author only
  ShellGateInputs in;
  in.hasServer = in.hasGroup = true;
  in.status = status;
  // Unlike the menus of the bar, the context menu is given the hints and drops what is disabled.
  auto rowsFor = [](const ShellGateInputs& inputs) {
    return shellMenuRows(en(), contextMenuEntries(en()), menuChords(),
                         handlersFor(enabledShellActions(inputs)), shortcutHints(), true);
  };
  const auto rows = rowsFor(in);
  EXPECT_EQ(labels(rows), (QStringList{"Reply", "Reply…", "─", "Mark read", "Star / unstar",
                                       "Delete", "─", "View raw article", "Share", "Save as…"}));
  ASSERT_EQ(rows[1].kind, Row::Kind::submenu);
  EXPECT_EQ(labels(rows[1].rows), QStringList{"Reply in another group"});
  // R, M and Del are hints, as these actions have no chord; Save as… shows its chord.
  EXPECT_EQ(rows[0].trailing, u"R");
  EXPECT_EQ(rows[3].trailing, u"M");
  EXPECT_EQ(rows[5].trailing, u"Del");
  EXPECT_EQ(rows.last().trailing, u"Ctrl+S");

  // Replying in another group depends on canReply too. Without it the submenu is empty and
  // vanishes, and so does the divider that followed, which makes Mark read the first row.
  in.status.canReply = false;
  const auto none = rowsFor(in);
  for (const Row& r : none) EXPECT_NE(r.kind, Row::Kind::submenu);
  EXPECT_EQ(none.first().label, u"Mark read");
}

// There are two tables. menuChords has the chords shown beside menu entries, and shortcutHints has
// one key for each action with a binding. An action with a chord has the same text in both.
TEST(ShellMenus, ChordsAndHintsFollowTheBindings) {
  const QMap<A, QString> chords{{A::toggleSidebar, "F9"},
                                {A::getMail, "F5"},
                                {A::write, "Ctrl+N"},
                                {A::postFile, "Ctrl+Shift+N"},
                                {A::search, "Ctrl+F"},
                                {A::searchServer, "Ctrl+Shift+F"},
                                {A::subscriptions, "Ctrl+Shift+S"},
                                {A::settings, "Ctrl+,"},
                                {A::addressBook, "Ctrl+B"},
                                {A::nodelist, "Ctrl+Shift+B"},
                                {A::lookupSender, "F10"},
                                {A::selectAllMessages, "Ctrl+A"},
                                {A::saveAs, "Ctrl+S"},
                                {A::quit, "Ctrl+Q"},
                                {A::zoomIn, "Ctrl+="},
                                {A::zoomOut, "Ctrl+-"},
                                {A::zoomReset, "Ctrl+0"}};
  // Chords are compared by their labels, so a failure prints readable keys.
  QMap<A, QString> got;
  const auto table = menuChords();
  for (auto it = table.begin(); it != table.end(); ++it) got[it.key()] = shellChordLabel(*it);
  EXPECT_EQ(got, chords);

  // The hints that are not also chords: keys without Ctrl, which act only in the reading window
  // and so must not be bound to a menu.
  const QMap<A, QString> differing{{A::nextUnread, "N"},
                                   {A::nextArticle, "↓"},
                                   {A::prevUnread, "P"},
                                   {A::prevArticle, "↑"},
                                   {A::nextThread, "T"},
                                   {A::foldAllThreads, "\\"},
                                   {A::prevThread, "Shift+T"},
                                   {A::unfoldAllThreads, "Numpad Multiply"},
                                   {A::nextUnreadThread, "Shift+N"},
                                   {A::openMessage, "Enter"},
                                   {A::nextGroupWithUnread, "G"},
                                   {A::markReadToggle, "M"},
                                   {A::prevGroupWithUnread, "Shift+G"},
                                   {A::markAllRead, "Shift+C"},
                                   {A::jumpToNewest, "End"},
                                   {A::delete_, "Del"},
                                   {A::firstArticle, "Home"},
                                   {A::reply, "R"},
                                   {A::forward, "L"},
                                   {A::replyToRecipient, "Shift+R"}};
  const auto hints = shortcutHints();
  QMap<A, QString> otherThanChords;
  for (auto it = hints.begin(); it != hints.end(); ++it) {
    // value() yields an empty string for an action without a chord, so such an action always
    // counts as different.
    if (got.value(it.key()) != *it) otherThanChords[it.key()] = *it;
  }
  EXPECT_EQ(otherThanChords, differing);
  // getMail's hint is its first binding, F5, not Ctrl+Shift+R.
  EXPECT_EQ(hints.value(A::getMail), u"F5");

  // A menu row shows the chord; without one, a hint only where the menu is given hints.
  const QList<E> entries{E::ofAction(A::write), E::ofAction(A::reply),
                         E::ofEdit(ShellEditKind::copy), E::ofEdit(ShellEditKind::findInDraft)};
  // Both actions are enabled, so differences in the trailing text come from the tables alone.
  const auto h = handlersFor(setOf({A::write, A::reply}));
  const auto plain = shellMenuRows(en(), entries, menuChords(), h);
  EXPECT_EQ(plain[0].trailing, u"Ctrl+N");
  EXPECT_EQ(plain[1].trailing, u"");
  EXPECT_EQ(plain[2].trailing, u"Ctrl+C");
  EXPECT_EQ(plain[2].label, u"Copy");
  // Finding in a draft has no chord, so its row ends without one, as Reply does when no hints are
  // given.
  EXPECT_EQ(plain[3].trailing, u"");
  EXPECT_EQ(plain[3].label, u"Find in draft…");
  EXPECT_EQ(shellMenuRows(en(), entries, menuChords(), h, shortcutHints())[1].trailing, u"R");
  // The flag chooses the modifier: Meta when it is true, Ctrl when it is false.
  EXPECT_EQ(shellEditChord(ShellEditKind::paste, true)->meta, true);
  EXPECT_EQ(shellEditChord(ShellEditKind::paste, false)->ctrl, true);
  EXPECT_EQ(shellEditLabel(en(), ShellEditKind::replaceInDraft), u"Find and replace in draft…");
}

// The signature is for telling whether menus need to be rebuilt. It covers titles, ticks and what
// is enabled, but not which message is selected.
TEST(ShellMenus, SignatureChangesOnlyWithWhatIsVisible) {
  const auto menus = shellMenus(en(), ShellMenuState{});
  ShellGateInputs in;
  in.hasServer = in.hasGroup = true;
  in.status.selectedId = 1;
  in.status.selectedCount = 1;
  in.status.hasRows = true;
  const QString unread = platformMenuSignature(menus, handlersFor(enabledShellActions(in)));
  in.status.selectedId = 2;  // another unread message: nothing visible changes
  EXPECT_EQ(platformMenuSignature(menus, handlersFor(enabledShellActions(in))), unread);
  in.status.allRead = true;
  // The read state enters twice, through the gate inputs and through the allRead flag of the
  // handlers. The flag is written last, which is what the two endsWith checks look at.
  const QString read = platformMenuSignature(menus, handlersFor(enabledShellActions(in), true));
  EXPECT_NE(read, unread);
  EXPECT_TRUE(read.endsWith(u"true"));
  EXPECT_TRUE(unread.endsWith(u"false"));

  const QList<ShellMenu> small{
      ShellMenu{"M",
                {E::ofAction(A::reply), E::divider(), E::ofAction(A::showRead, true),
                 E::submenu("S", {E::sort(MessageSortMode::date, true), E::sortDescending(false)}),
                 E::ofEdit(ShellEditKind::cut)}}};
  // reply has no tick and is enabled, giving replynull+; showRead is ticked but disabled, giving
  // showReadtrue-. A bar stands for the divider, and angle brackets enclose the submenu.
  EXPECT_EQ(platformMenuSignature(small, handlersFor(setOf({A::reply}))),
            u"Mreplynull+|showReadtrue-<Sdatetruedescfalsefalse>cutfalse");
}

TEST(ShellMenus, NativeMenus) {
  QList<A> ran;
  // Only two actions are enabled, so that the callbacks below show which items depend on the set.
  ShellMenuHandlers h = handlersFor(setOf({A::write, A::about}));
  h.onAction = [&](A a) { ran << a; };
  ShellMenuState state;
  state.platformMenus = true;
  state.sortMode = MessageSortMode::date;
  auto menus = shellMenus(en(), state);
  // A menu whose only submenu holds nothing but dividers, added to see how native menus treat it.
  menus.append(ShellMenu{"Odd", {E::submenu("Empty", {E::divider(), E::divider()})}});
  const auto native = platformShellMenus(en(), menuChords(), h, menus);
  QStringList titles;
  for (const NativeMenu& m : native) titles << m.title;
  // The application menu is put in front and Window at the end. Help is missing from the bar,
  // since About sits in the application menu.
  EXPECT_EQ(titles, (QStringList{"Larkwing", "File", "Edit", "View", "Message", "Go", "Tools",
                                 "Odd", "Window"}));
  const NativeMenu& app = native[0];
  ASSERT_EQ(app.groups.size(), 4);
  EXPECT_EQ(app.groups[0].items[0].label, u"About");
  EXPECT_EQ(app.groups[1].items[0].label, u"Settings…");
  // Settings carries the chord from the table, while Quit has Meta+Q and not the table's Ctrl+Q.
  EXPECT_EQ(shellChordLabel(*app.groups[1].items[0].chord), u"Ctrl+,");
  EXPECT_EQ(app.groups[2].items.size(), 3);
  EXPECT_EQ(app.groups[3].items[0].label, u"Quit Larkwing");
  EXPECT_EQ(shellChordLabel(*app.groups[3].items[0].chord), u"Meta+Q");
  // Quit is not in the enabled set, but its callback works and reaches onAction all the same.
  app.groups[3].items[0].callback();
  EXPECT_EQ(ran, QList<A>{A::quit});

  const NativeMenu& file = native[1];
  // Native menus have no divider entries; each divider starts a new group instead.
  ASSERT_EQ(file.groups.size(), 3);
  EXPECT_EQ(file.groups[0].items[0].label, u"New message");
  // Checked before the call below, as calling an empty function would throw. An item without a
  // callback is how a disabled action is expressed.
  ASSERT_TRUE(file.groups[0].items[0].callback);
  EXPECT_FALSE(file.groups[0].items[1].callback);  // postFile is disabled
  file.groups[0].items[0].callback();
  EXPECT_EQ(ran.last(), A::write);

  const NativeMenu& view = native[3];
  // A tick is drawn as part of the label. The classic layout has it because the state's
  // preferences are at their defaults.
  EXPECT_EQ(view.groups[0].items[0].label,
            QStringLiteral("✓ ") + shellActionLabel(A::layoutClassic, en()));
  bool sawSort = false;
  // Searches all groups for the submenu by label, so its position in the View menu may change;
  // sawSort makes sure it was found.
  for (const NativeMenuGroup& g : view.groups) {
    for (const NativeMenuItem& item : g.items) {
      if (!item.isSubmenu || item.label != u"Sort by") continue;
      sawSort = true;
      // The divider before Descending splits the submenu into the modes and the direction.
      // Descending has no tick, as the state leaves it off.
      EXPECT_EQ(item.groups.size(), 2);
      EXPECT_EQ(item.groups[0].items[2].label, u"✓ Date");
      EXPECT_EQ(item.groups[1].items[0].label, u"Descending");
    }
  }
  EXPECT_TRUE(sawSort);
  const NativeMenuItem& odd = native[7].groups[0].items[0];
  EXPECT_TRUE(odd.isSubmenu);
  // Unlike the rows in the window, a native submenu without content is kept, with no groups.
  EXPECT_TRUE(odd.groups.isEmpty());
  EXPECT_EQ(native.last().groups[0].items.size(), 3);

  const auto minimal = minimalPlatformMenus(
      en(), [] {}, [] {}, [] {});
  ASSERT_EQ(minimal.size(), 2);
  EXPECT_EQ(minimal[0].title, u"Larkwing");
  // Here Settings has Meta as its modifier, since this short form is given no chord table.
  EXPECT_EQ(shellChordLabel(*minimal[0].groups[1].items[0].chord), u"Meta+,");
  EXPECT_EQ(minimal[1].title, u"Window");
  // Does not hold back the checks above, which ask for platform menus through the state and not
  // through this constant.
  EXPECT_FALSE(usesPlatformMenus);
}

// The order matters beyond this test, because an action's hint is its first binding. Numpad
// Multiply at 16 comes before Shift+8 at 17, and so it is the hint for unfolding all threads.
TEST(ShellShortcuts, TheTableHas57BindingsInOrder) {
  const auto& table = shellShortcuts();
  // The fixed positions below are valid only for a table of this length.
  ASSERT_EQ(table.size(), 57);
  EXPECT_EQ(table.first().intent, ShellIntent::ofAction(A::nextUnread));
  EXPECT_EQ(shellChordLabel(table[16].chord), u"Numpad Multiply");
  EXPECT_EQ(shellChordLabel(table[17].chord), u"Shift+8");
  EXPECT_EQ(table[23].intent, ShellIntent::escape());
  EXPECT_EQ(shellChordLabel(table[51].chord), u"Ctrl+Shift++");
  EXPECT_EQ(shellChordLabel(table[52].chord), u"Ctrl+Numpad Add");
  EXPECT_EQ(shellChordLabel(table.last().chord), u"Ctrl+Numpad 0");
}

// Qt reports the character a key yields under the current layout, so Shift+8 on a US keyboard
// arrives as an asterisk with Shift. The cases therefore use reported keys and not the chords as
// written. Modifiers have to match exactly: F5 refreshes, Shift+F5 does nothing. The keypad flag
// counts for characters, but Down with that flag still moves to the next article.
TEST(ShellShortcuts, KeysAsQtReportsThem) {
  // Plain ints, so that combinations such as C | S can be stored in the int field of a case.
  constexpr int S = Qt::ShiftModifier;
  constexpr int C = Qt::ControlModifier;
  constexpr int K = Qt::KeypadModifier;
  constexpr int Alt = Qt::AltModifier;
  using I = ShellIntent;
  const std::optional<I> none;
  struct Case {
    int key;
    int modifiers;
    std::optional<I> intent;
  };
  const Case cases[] = {
      {Qt::Key_N, 0, I::ofAction(A::nextUnread)},
      {Qt::Key_N, S, I::ofAction(A::nextUnreadThread)},
      {Qt::Key_N, C, I::ofAction(A::write)},
      {Qt::Key_N, C | S, I::ofAction(A::postFile)},
      {Qt::Key_N, Alt, none},
      {Qt::Key_Period, 0, I::ofAction(A::nextUnread)},
      {Qt::Key_Period, K, none},  // the keypad's decimal point is another key
      {Qt::Key_Less, S, none},    // Shift+, on a US layout
      {Qt::Key_Asterisk, S, I::ofAction(A::unfoldAllThreads)},  // Shift+8 on a US layout
      {Qt::Key_Asterisk, K, I::ofAction(A::unfoldAllThreads)},  // the keypad's *
      {Qt::Key_Asterisk, 0, none},
      {Qt::Key_8, K, none},
      {Qt::Key_Equal, C, I::ofAction(A::zoomIn)},
      {Qt::Key_Plus, C | S, I::ofAction(A::zoomIn)},  // Ctrl+Shift+= on a US layout
      {Qt::Key_Plus, C, I::ofAction(A::zoomIn)},      // a layout with its own + key
      {Qt::Key_Plus, C | K, I::ofAction(A::zoomIn)},
      {Qt::Key_Plus, K, none},
      {Qt::Key_Minus, C, I::ofAction(A::zoomOut)},
      {Qt::Key_Minus, C | K, I::ofAction(A::zoomOut)},
      {Qt::Key_0, C | K, I::ofAction(A::zoomReset)},
      {Qt::Key_Insert, C | K, I::ofAction(A::zoomReset)},  // Num Lock off
      {Qt::Key_Down, K, I::ofAction(A::nextArticle)},
      {Qt::Key_Down, S, I::extendSelection(true)},
      {Qt::Key_Space, 0, I::readOn(true)},
      {Qt::Key_Space, S, I::readOn(false)},
      {Qt::Key_PageDown, 0, I::page(true)},
      {Qt::Key_Left, 0, I::fold(false)},
      {Qt::Key_Return, 0, I::ofAction(A::openMessage)},
      {Qt::Key_Escape, 0, I::escape()},
      {Qt::Key_Backspace, 0, I::ofAction(A::delete_)},
      {Qt::Key_R, C | S, I::ofAction(A::getMail)},
      {Qt::Key_Comma, C, I::ofAction(A::settings)},
      {Qt::Key_F5, 0, I::ofAction(A::getMail)},
      {Qt::Key_F5, S, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchShellShortcut({c.key, c.modifiers}), c.intent)
        << "key 0x" << std::hex << c.key << " modifiers 0x" << c.modifiers;
  }
}

// A key without Ctrl belongs to the control that takes text, while chords, Escape and function
// keys go through to the shell. Shift does not change this, since Shift+N types a letter as well.
TEST(ShellShortcuts, PlainKeysStayWithTheTypingControl) {
  constexpr int C = Qt::ControlModifier;
  constexpr int S = Qt::ShiftModifier;
  // No flag set: the focus is on nothing that takes text, so no key is held back.
  const ShellKeyFocus list;
  const ShellKeyFocus field{.textField = true};
  const ShellKeyFocus dock{.dockedComposer = true};
  const ShellKeyFocus body{.selectableText = true};
  struct Case {
    int key;
    int modifiers;
    ShellKeyFocus focus;
    bool suppressed;
  };
  // Delete is held back in a text field, where it edits, but not over text that can only be
  // selected. Space in the docked composer is typed and must not scroll the message.
  const Case cases[] = {
      {Qt::Key_N, 0, list, false},       {Qt::Key_N, 0, field, true},
      {Qt::Key_N, S, field, true},       {Qt::Key_N, C, field, false},
      {Qt::Key_Escape, 0, field, false}, {Qt::Key_F9, 0, field, false},
      {Qt::Key_Space, 0, dock, true},    {Qt::Key_Delete, 0, field, true},
      {Qt::Key_Delete, 0, body, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shellKeySuppressed({c.key, c.modifiers}, c.focus), c.suppressed)
        << "key 0x" << std::hex << c.key;
  }
  EXPECT_TRUE(shellTextSelectAll({Qt::Key_A, C}, field));
  EXPECT_TRUE(shellTextSelectAll({Qt::Key_A, int(Qt::MetaModifier)}, body));
  // On the message list the same chord is left to the shell, where Ctrl+A is bound to selecting
  // all messages.
  EXPECT_FALSE(shellTextSelectAll({Qt::Key_A, C}, list));
  EXPECT_FALSE(shellTextSelectAll({Qt::Key_A, 0}, field));
}

}  // namespace
}  // namespace lw
