// The desktop main window's chrome offscreen: the toolbar's fit, overflow menu, chevron and busy
// ring; the customising dialog; the status bar; the search field's keys; the folder pane in both
// forms with the server selector; screenshots.
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/desktop/elided_spans_label.h"
#include "app/desktop/server_selector.h"
#include "app/desktop/shell_search_field.h"
#include "app/desktop/shell_sidebar.h"
#include "app/desktop/shell_status_bar.h"
#include "app/desktop/shell_toolbar.h"
#include "app/desktop/toolbar_customize_dialog.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/group_list_body.h"
#include "app/screens/groups/group_list_model.h"
#include "app/tests/screen_check.h"
#include "app/tests/store_scope.h"
#include "app/theme/app_look.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/desktop/shell_selection.h"
#include "backend/desktop/sidebar_servers.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/server_sync_status_provider.h"
#include "backend/theme/theme_providers.h"
#include "testing/async_testing.h"

namespace lw {
namespace shell_chrome_test {

using testing::runTask;
using A = ShellAction;

// Polls `done` with a limit of 10000 and hands back the outcome. Stream and provider changes may
// reach the widgets late, so callers wrap it in ASSERT_TRUE before they look at the result.
template <typename P>
bool settle(P done) {
  return testing::settleUntil(done, 10000);
}

// A sync status the test sets.
class SetSyncStatus : public ServerSyncStatusNotifier {
 public:
  explicit SetSyncStatus(qint64 id) : ServerSyncStatusNotifier(id) {}
  // Starts idle, so a server has a quiet status until a test calls set().
  ServerSyncStatus build() override { return SyncIdle{}; }
  void set(ServerSyncStatus status) { setState(std::move(status)); }
};

// Server counters the test sets.
class SetServerCounts : public ServerCountsNotifier {
 public:
  explicit SetServerCounts(qint64 id) : ServerCountsNotifier(id) {}
  ServerCounts build() override { return {}; }
  void set(ServerCounts counts) { setState(counts); }
};

// Each test gets its own scope over the store, with the sync status, counters and busy servers
// replaced by ones the test drives. Widgets are built on *scope and live in `host`, so `host` must
// always go before the scope does.
class ShellChrome : public ::testing::Test, public testing::StoreScope {
 protected:
  ShellChrome() : StoreScope(u"chrome.db"_qs) {}
  void SetUp() override { makeScope(u"en"_qs); }
  void makeScope(const QString& locale) {
    // The window goes first: its widgets were built on *scope, which close() is about to end. On
    // the first call from SetUp there is no window yet and the reset does nothing.
    host.reset();
    close();
    // The overrides are built anew for every scope. The two factories taking an id make one
    // notifier per server, which syncStatus() and serverCounts() later fetch by the same id.
    std::vector<Override> overrides{serverSyncStatusProvider.overrideWith([](const qint64& id) {
                                      return std::make_unique<SetSyncStatus>(id);
                                    }),
                                    serverCountsProvider.overrideWith([](const qint64& id) {
                                      return std::make_unique<SetServerCounts>(id);
                                    }),
                                    busyServersProvider.overrideWith([this] {
                                      // The controller belongs to the fixture and not to the
                                      // scope, so a scope made later by makeScope() listens to the
                                      // same `busy`.
                                      return std::make_unique<StreamNotifier<BusyServers>>(
                                          [this](Ref&) { return busy.stream(); });
                                    })};
    open(std::move(overrides), locale);
  }
  void TearDown() override {
    host.reset();
    close();
  }
  // Runs the upsert to its end and returns the id of the row, which the tests use for selecting
  // and for widget names. Without an identity the server has no address to show.
  qint64 addServer(const QString& name, ServerKind kind,
                   std::optional<NodeIdentity> identity = std::nullopt) {
    ServerConfig::Fields f;
    f.name = name;
    f.kind = kind;
    f.identity = identity;
    return runTask(storage->servers->upsert(ServerConfig(std::move(f))));
  }
  qint64 addGroup(qint64 server, const QString& name, GroupKind kind = GroupKind::echo) {
    Group::Fields f;
    f.serverId = server;
    f.name = name;
    f.kind = kind;
    f.visible = true;
    return runTask(storage->groups->upsert(Group(f)));
  }
  // Edits the desktop preferences through their notifier, as the application does, so widgets that
  // are already open see the change. `edit` fills in just the fields to change and copyWith()
  // takes the rest from the current value.
  void prefsChange(const std::function<void(DesktopShellPrefs::Changes&)>& edit) {
    scope->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
        .update([&](const DesktopShellPrefs& p) {
          DesktopShellPrefs::Changes c;
          edit(c);
          return p.copyWith(c);
        });
  }
  void setItems(const QStringList& names) {
    // The optional is spelled out because a list, even an empty one, differs from none: none
    // stands for the default set of buttons.
    prefsChange([&](auto& c) { c.toolbarItems = std::optional<QStringList>(names); });
  }
  // Leaving out `gid` selects the server with no group, which also drops a group selected before.
  void select(std::optional<qint64> sid, std::optional<qint64> gid = std::nullopt) {
    scope->notifier<ShellSelectionNotifier>(shellSelectionProvider).seed({sid, gid, {}});
  }
  // Puts `page` into a fresh window, which takes ownership of it. The former window is destroyed
  // together with its page, so pointers to earlier widgets are dead after this call.
  void show(QWidget* page, QSize size = {800, 480}) {
    host = std::make_unique<QMainWindow>();
    host->setCentralWidget(page);
    host->resize(size);
    host->show();
    QApplication::setActiveWindow(host.get());
    // Keyboard focus needs an active window; without this wait the hasFocus() checks could fail. A
    // failed ASSERT here leaves only this helper, and the test itself carries on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  }
  const AppLocalizations& t() { return uiTexts(*scope); }
  // A toolbar in a window whose button area is `width` wide.
  ShellToolbar* toolbar(int areaWidth) {
    auto* bar = new ShellToolbar(*scope, [this](ShellAction a) { ran.append(a); });
    // The two end gaps are only a first estimate of what surrounds the buttons. setAreaWidth()
    // below corrects the rest.
    show(bar, QSize(areaWidth + 2 * int(kToolbarEndGap), 200));
    bar->setEnabledActions(everything());
    setAreaWidth(bar, areaWidth);
    return bar;
  }
  // Sizes the window so that the toolbar's button area is `width` wide (the toolbar's own frame
  // and item margins come from the style).
  void setAreaWidth(ShellToolbar* bar, int width) {
    // Each pass widens or narrows the window by what is missing: with an area of 590 and a target
    // of 600 the window grows by 10. Three passes are allowed in case one resize does not land
    // exactly, and the ASSERT after the loop decides.
    for (int i = 0; i < 3 && bar->buttonAreaWidth() != width; ++i) {
      host->resize(host->width() + width - bar->buttonAreaWidth(), host->height());
      settle([&] { return bar->buttonAreaWidth() == width; });
    }
    ASSERT_EQ(bar->buttonAreaWidth(), width);
  }
  SetSyncStatus& syncStatus(qint64 id) {
    // The cast to a reference throws if the scope holds another notifier than the test's own, so a
    // lost override cannot pass unnoticed.
    return dynamic_cast<SetSyncStatus&>(
        scope->notifier<ServerSyncStatusNotifier>(serverSyncStatusProvider(id)));
  }
  SetServerCounts& serverCounts(qint64 id) {
    return dynamic_cast<SetServerCounts&>(
        scope->notifier<ServerCountsNotifier>(serverCountsProvider(id)));
  }
  static ShellActionSet everything() {
    ShellActionSet all;
    for (ShellAction a : allShellActions()) all.add(a);
    return all;
  }
  // Separators come out as "-", so one comparison covers both entries and grouping. Positions
  // match menu->actions(), and an index found in this list can be used there.
  static QStringList entryNames(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? u"-"_qs : a->objectName());
    return out;
  }
  // Asks the toolbar's own slotWidth() with the current text size, style and label. Call it after
  // setting the preferences: a width taken earlier does not follow them.
  double widthOf(ShellToolbar* bar, ShellAction a) {
    return ShellToolbar::slotWidth(ShellToolbar::labelStyle(scope->read(textSizeProvider)), a,
                                   bar->toolbarStyle(), shellActionLabel(a, t()));
  }

  StreamController<BusyServers> busy;
  std::unique_ptr<QMainWindow> host;
  // What the toolbars reported, in order. Every bar made by toolbar() appends here, so tests clear
  // it between steps or count the entries.
  QList<ShellAction> ran;
  // Routes the folder pane asked to open, in order.
  QStringList pushed;
};

// ---- Toolbar -----------------------------------------------------------------------------------

TEST_F(ShellChrome, ToolbarFitsExactlyThenOverflowsWithoutEdgeSeparators) {
  // The split is given in positions in this list, separators included: write 0, reply 1, separator
  // 2, forward 3, separator 4, delete 5.
  setItems({"write", "reply", "|", "forward", "|", "delete"});
  // Needed only because widthOf() takes the style from a toolbar. It is never shown and has no
  // parent, so the test deletes it.
  auto* probe = new ShellToolbar(*scope, {});
  const double write = widthOf(probe, A::write), reply = widthOf(probe, A::reply),
               forward = widthOf(probe, A::forward), del = widthOf(probe, A::delete_);
  delete probe;
  // Four buttons and two separators of 9 each, rounded up so that a fraction of a pixel cannot
  // push the last button out.
  const int all = int(std::ceil(write + reply + 9 + forward + 9 + del));
  {
    ShellToolbar* bar = toolbar(all + 1);
    EXPECT_FALSE(bar->overflowButton()->isVisible()) << "everything fits: no overflow button";
    // Six slots, as the two separators count too.
    EXPECT_EQ(bar->split().shown.size(), 6);
  }
  // Room for write, reply and the separator beside the overflow button: the separator that
  // would end the row is dropped, and the one that would start the menu is not listed.
  ShellToolbar* bar = toolbar(int(std::ceil(36 + write + reply + 9 + 1)));
  EXPECT_TRUE(bar->overflowButton()->isVisible());
  EXPECT_EQ(bar->overflowButton()->objectName(), u"toolbar-overflow"_qs);
  // Slot 2 is in neither list: it would end the row or start the menu. Slot 4 stays, because in
  // the menu it still stands between forward and delete.
  EXPECT_EQ(bar->split(), (ToolbarSplit{{0, 1}, {3, 4, 5}}));
  for (QWidget* separator : bar->findChildren<QWidget*>(u"toolbar-separator"_qs))
    EXPECT_FALSE(separator->isVisible()) << "no separator ends the row";
  EXPECT_EQ(entryNames(bar->overflowMenu()),
            (QStringList{"toolbar-overflow-forward", "-", "toolbar-overflow-delete"}));
  // The menu entry and the button report through the same callback, so `ran` holds forward and
  // then write.
  bar->overflowMenu()->actions()[0]->trigger();
  QTest::mouseClick(bar->button(A::write), Qt::LeftButton);
  EXPECT_EQ(ran, (QList<ShellAction>{A::forward, A::write}));
  // A disabled action neither runs from the row nor from the menu.
  ShellActionSet some;
  some.add(A::reply);
  bar->setEnabledActions(some);
  EXPECT_FALSE(bar->button(A::write)->isEnabled());
  EXPECT_FALSE(bar->overflowMenu()->actions()[0]->isEnabled());
  QTest::mouseClick(bar->button(A::write), Qt::LeftButton);
  // Still the two entries from before: the click on the disabled button added nothing.
  EXPECT_EQ(ran.size(), 2);
}

TEST_F(ShellChrome, ToolbarGetMailChevronOverflowEntryAndBusyRing) {
  const qint64 sid = addServer(u"Fido"_qs, ServerKind::ftn);
  select(sid);
  setItems({"write", "getMail"});
  ShellToolbar* bar = toolbar(60);
  // Only write fits beside the overflow button... or not even that; getMail is in the menu.
  ASSERT_TRUE(bar->split().overflow.contains(1));
  // "Get mail from all servers" was not among the items set above. It comes along with getMail and
  // must be the very next entry, which is why the position after `at` is checked first.
  QStringList names = entryNames(bar->overflowMenu());
  const qsizetype at = names.indexOf(u"toolbar-overflow-getMail"_qs);
  ASSERT_GE(at, 0);
  ASSERT_LT(at + 1, names.size());
  EXPECT_EQ(names[at + 1], u"toolbar-overflow-getMailAll"_qs);
  EXPECT_EQ(bar->overflowMenu()->actions()[at + 1]->text(), u"Get mail from all servers"_qs);

  setItems({"getMail", "write"});
  // A new window replaces the old one, so `bar` has to be reassigned; the former toolbar no longer
  // exists.
  bar = toolbar(600);
  QToolButton* getMail = bar->button(A::getMail);
  ASSERT_TRUE(getMail && getMail->isVisible());
  ASSERT_TRUE(bar->getMailChevron()->isVisible());
  // QRect::right() is the last pixel inside the rectangle, so the chevron starts one further: a
  // button at 0 that is 90 wide has right() 89, and the chevron belongs at 90.
  EXPECT_EQ(bar->getMailChevron()->x(), getMail->geometry().right() + 1)
      << "the chevron follows the button";
  EXPECT_EQ(bar->getMailChevron()->toolTip(), u"Get mail from all servers"_qs);
  bar->getMailChevronMenu()->actions()[0]->trigger();
  EXPECT_EQ(ran, QList<ShellAction>{A::getMailAll});
  ran.clear();

  // The cache key changes when the icon is replaced, which lets the test tell the ring from the
  // icon without comparing pixels.
  const qint64 idleIcon = getMail->icon().cacheKey();
  // The server is the selected one, so the button must turn busy. The set arrives over a stream,
  // hence the wait.
  busy.add(BusyServers{sid});
  ASSERT_TRUE(settle([&] { return bar->getMailBusy(); }));
  EXPECT_FALSE(getMail->isEnabled()) << "a busy button cannot be pressed";
  EXPECT_NE(getMail->icon().cacheKey(), idleIcon) << "the ring stands in for the icon";
  EXPECT_TRUE(bar->getMailChevron()->isEnabled()) << "the chevron keeps its own enablement";
  QTest::mouseClick(getMail, Qt::LeftButton);
  EXPECT_TRUE(ran.isEmpty());
  ShellActionSet noAll = everything();
  // Taking away getMailAll alone disables the chevron, whatever the busy state of the button
  // beside it.
  noAll.remove(A::getMailAll);
  bar->setEnabledActions(noAll);
  EXPECT_FALSE(bar->getMailChevron()->isEnabled());
  // Another server's exchange leaves the button alone.
  busy.add(BusyServers{sid + 1});
  ASSERT_TRUE(settle([&] { return !bar->getMailBusy(); }));
  EXPECT_TRUE(getMail->isEnabled());
}

TEST_F(ShellChrome, ToolbarStylesTooltipsAndALargerFont) {
  setItems({"write", "reply", "forward", "delete", "markReadToggle", "starToggle"});
  // Set before the toolbar is built; the later style changes in this test are made on the open
  // toolbar and must take effect at once, without a wait.
  prefsChange([](auto& c) { c.toolbarStyle = ToolbarStyle::iconsOnly; });
  ShellToolbar* bar = toolbar(800);
  EXPECT_EQ(bar->button(A::write)->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_EQ(bar->button(A::write)->toolTip(),
            u"New message"_qs.isEmpty() ? QString() : shellActionLabel(A::write, t()));
  EXPECT_EQ(bar->button(A::write)->width(), 40);
  EXPECT_EQ(bar->button(A::write)->parentWidget()->height(), 40) << "the row of icons alone";
  EXPECT_EQ(bar->button(A::write)->height(), 36);

  prefsChange([](auto& c) { c.toolbarStyle = ToolbarStyle::textOnly; });
  EXPECT_EQ(bar->button(A::write)->toolButtonStyle(), Qt::ToolButtonTextOnly);
  EXPECT_TRUE(bar->button(A::write)->icon().isNull());
  EXPECT_TRUE(bar->button(A::write)->toolTip().isEmpty());
  // The toggle names what a press would do, so with a read message selected it offers to mark it
  // unread.
  bar->setSelectedRead(true);
  EXPECT_EQ(bar->button(A::markReadToggle)->text(), t().messagesMarkUnread());

  prefsChange([](auto& c) { c.toolbarStyle = ToolbarStyle::iconsAndText; });
  EXPECT_EQ(bar->button(A::write)->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  const int area = bar->buttonAreaWidth();
  double sum = 0;
  // Summed only now, since widthOf() uses the toolbar's present style and icons with text need
  // more room than either form above.
  for (ShellAction a : {A::write, A::reply, A::forward}) sum += widthOf(bar, a);
  Q_UNUSED(area);
  // Room for three buttons, 36 for the overflow button and a spare pixel. Six items are set, so
  // the overflow button is needed.
  setAreaWidth(bar, int(std::ceil(sum + 36 + 1)));
  ASSERT_EQ(bar->split().shown.size(), 3);
  // The window keeps its size while the labels grow, so three buttons no longer fit. The wait is
  // for the toolbar to split its items again.
  scope->notifier<PrefNotifier<double>>(textSizeProvider).set(26);
  ASSERT_TRUE(settle([&] { return bar->split().shown.size() < 3; }))
      << "a larger text pushes more into the overflow";
}

// ---- Customising -------------------------------------------------------------------------------

TEST_F(ShellChrome, CustomizeDialogEditsAndStoresOnlyOnDoneOrRestore) {
  setItems({"getMail", "|", "write"});
  auto* page = new QWidget;
  show(page);
  ToolbarCustomizeDialog* dialog = openToolbarCustomizeDialog(page, *scope);
  EXPECT_EQ(dialog->windowTitle(), t().settingsDesktopCustomizeToolbar());
  // The key joins position and item. Separators repeat, and the position keeps them apart: two of
  // them could be "slot-1-|" and "slot-3-|".
  EXPECT_EQ(dialog->list()->item(1)->data(ToolbarCustomizeDialog::kKeyRole).toString(),
            u"slot-1-|"_qs);
  EXPECT_EQ(dialog->list()->item(2)->data(ToolbarCustomizeDialog::kKeyRole).toString(),
            u"slot-2-write"_qs);
  QStringList offered = entryNames(dialog->addMenu());
  // Getmail and write are already in the list and are not offered again. The separator is no
  // action and takes nothing off the count.
  EXPECT_EQ(offered.size(), kShellActionCount - 2);
  EXPECT_FALSE(offered.contains(u"toolbar-add-getMail"_qs));
  EXPECT_EQ(offered.first(), u"toolbar-add-getMailAll"_qs) << "declaration order";
  // Separators repeat; actions once.
  QTest::mouseClick(dialog->addSeparatorButton(), Qt::LeftButton);
  QTest::mouseClick(dialog->addSeparatorButton(), Qt::LeftButton);
  // The first entry is getMailAll, as checked above. Additions go to the end, so the list now
  // reads getMail, separator, write, separator, separator, getMailAll.
  dialog->addMenu()->actions()[0]->trigger();
  EXPECT_EQ(dialog->items(), (QList<ToolbarItem>{A::getMail, std::nullopt, A::write, std::nullopt,
                                                 std::nullopt, A::getMailAll}));
  EXPECT_FALSE(entryNames(dialog->addMenu()).contains(u"toolbar-add-getMailAll"_qs));
  // Drag: the list moves the row (as a drop does), and Alt+Up moves the current row.
  dialog->list()->model()->moveRows({}, 5, 1, {}, 0);
  // The last row went to the front. The keys follow the new positions, so the moved row is now
  // slot 0.
  EXPECT_EQ(dialog->items().first(), ToolbarItem(A::getMailAll));
  EXPECT_EQ(dialog->list()->item(0)->data(ToolbarCustomizeDialog::kKeyRole).toString(),
            u"slot-0-getMailAll"_qs);
  // After the move, row 3 is write, behind getMailAll, getMail and a separator. Alt+Up swaps it
  // with that separator, which leaves it in row 2.
  dialog->list()->setCurrentRow(3);
  QTest::keyClick(dialog->list(), Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(dialog->items()[2], ToolbarItem(A::write));
  // Remove: with the row's close button and with Delete.
  const QRect row = dialog->list()->visualItemRect(dialog->list()->item(0));
  // visualItemRect() is in viewport coordinates, so the click goes to the viewport, 16 pixels in
  // from the row's right edge where the close button lies.
  QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {},
                    QPoint(row.right() - 16, row.center().y()));
  EXPECT_EQ(dialog->items().first(), ToolbarItem(A::getMail));
  // With getMailAll gone, row 0 is getMail. Delete takes it too, and of six rows write and three
  // separators remain.
  dialog->list()->setCurrentRow(0);
  QTest::keyClick(dialog->list(), Qt::Key_Delete);
  EXPECT_EQ(dialog->items().size(), 4);
  // Cancel stores nothing.
  QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
  // Checks both sides: the stored text still matches the provider's value, and that value is still
  // the list set at the start of the test.
  EXPECT_EQ(prefs->desktopShell(), scope->read(desktopShellPrefsProvider).encode());
  EXPECT_EQ(scope->read(desktopShellPrefsProvider).toolbarItems(),
            (std::optional<QStringList>({"getMail", "|", "write"})));
  delete dialog;

  // Done with an empty list stores [].
  dialog = openToolbarCustomizeDialog(page, *scope);
  while (dialog->list()->count() > 0) dialog->removeRow(0);
  QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
  EXPECT_EQ(scope->read(desktopShellPrefsProvider).toolbarItems(),
            std::optional<QStringList>(QStringList()));
  // An empty toolbar must reach the store as an empty list. Were it saved as none, the default
  // buttons would come back.
  EXPECT_TRUE(prefs->desktopShell()->contains(u"\"toolbarItems\":[]"_qs));
  EXPECT_TRUE(parseToolbarItems(scope->read(desktopShellPrefsProvider).toolbarItems()).isEmpty());
  delete dialog;

  // Adding every action disables "Add a button"; Restore stores none (the default set).
  dialog = openToolbarCustomizeDialog(page, *scope);
  EXPECT_TRUE(dialog->addButton()->isEnabled());
  // The stored list is empty at this point, so each action goes in exactly once and nothing is
  // left to offer.
  for (ShellAction a : allShellActions()) dialog->append(a);
  EXPECT_FALSE(dialog->addButton()->isEnabled());
  QTest::mouseClick(dialog->restoreButton(), Qt::LeftButton);
  EXPECT_FALSE(scope->read(desktopShellPrefsProvider).toolbarItems());
  // Reading the stored value gives the same items as reading none, which is the default set.
  EXPECT_EQ(parseToolbarItems(std::nullopt),
            parseToolbarItems(scope->read(desktopShellPrefsProvider).toolbarItems()));
  delete dialog;
}

// ---- Status bar --------------------------------------------------------------------------------

TEST_F(ShellChrome, StatusBarServerSyncCountersAndFilter) {
  auto* bar = new ShellStatusBar(*scope);
  show(bar, {900, 60});
  // The pair is matches and total. No server is selected yet, so the filter count is the only text
  // on the bar.
  bar->setFilterCount(std::pair(2, 30));
  EXPECT_TRUE(bar->serverLabel()->isHidden());
  EXPECT_TRUE(bar->statusLabel()->isHidden());
  EXPECT_EQ(bar->counterLabel()->text(), u"2 of 30 match"_qs);
  EXPECT_TRUE(bar->groupLabel()->isHidden());
  bar->setFilterCount(std::nullopt);

  const qint64 ftn =
      addServer(u"Fido"_qs, ServerKind::ftn, NodeIdentity(FtnAddress(2, 9999, 100, 7)));
  const qint64 imap = addServer(u"Mail"_qs, ServerKind::imap);
  select(ftn);
  ASSERT_TRUE(settle([&] { return bar->serverLabel()->text() == u"Fido · 2:9999/100.7"; }));
  // The server part may take at most 30 percent of the bar, about 270 pixels of 900, so a long
  // name cannot crowd out the rest.
  EXPECT_LE(bar->serverLabel()->width(), int(0.3 * bar->width()));
  select(imap);
  ASSERT_TRUE(settle([&] { return bar->serverLabel()->text() == u"Mail"; }));

  SetSyncStatus& status = syncStatus(imap);
  SyncIdle failed;
  // Four outcomes follow: a failure, a success with 2 warnings, a success with none, and a run
  // still going on with 3 warnings. The first two count as errors. The running one does not,
  // although it has warnings.
  failed.ok = false;
  failed.at = QDateTime::currentDateTime();
  failed.failure = SyncFailure(SyncFailureKind::connectionRefused, SyncPhase::connecting, {});
  SyncIdle warned;
  warned.ok = true;
  warned.at = failed.at;
  warned.warnings = 2;
  SyncIdle clean = warned;
  clean.warnings = 0;
  SyncRunning running;
  running.warnings = 3;
  const std::pair<ServerSyncStatus, bool> cases[] = {
      {failed, true}, {warned, true}, {clean, false}, {running, false}};
  for (const auto& [value, error] : cases) {
    status.set(value);
    ASSERT_FALSE(bar->statusLabel()->spans().isEmpty());
    EXPECT_EQ(bar->statusLabel()->spans()[0].colour == bar->errorColour(), error)
        << bar->statusLabel()->text().toStdString();
    // An invalid colour means the span has none of its own, so the quiet states must not merely
    // differ from the error colour but set no colour at all.
    EXPECT_EQ(bar->statusLabel()->spans()[0].colour.isValid(), error);
  }

  const qint64 gid = addGroup(imap, u"Lists"_qs);
  select(imap, gid);
  ASSERT_TRUE(settle([&] { return bar->groupLabel()->text().startsWith(u"Lists — "); }));
  // The group was just added and has no messages, so both counters are zero.
  EXPECT_EQ(bar->counterLabel()->text(), u"Read 0 · Remaining 0"_qs);
  scope->notifier<PrefNotifier<MessageCounterPlacement>>(messageCounterPlacementProvider)
      .set(MessageCounterPlacement::off);
  // With the placement off the counter label disappears and the group label carries the short form
  // "0/0" instead.
  EXPECT_TRUE(bar->counterLabel()->isHidden());
  EXPECT_TRUE(bar->groupLabel()->text().startsWith(u"Lists — 0/0"));
  // The placement setting rules only the message counters. A filter count shows the label again
  // even when it is off.
  bar->setFilterCount(std::pair(1, 5));
  EXPECT_EQ(bar->counterLabel()->text(), u"1 of 5 match"_qs);
  EXPECT_FALSE(bar->counterLabel()->isHidden());
  // Counter, a gap of 16 and group share 60 percent of the bar, about 540 pixels of 900, beside
  // the 30 percent allowed to the server.
  EXPECT_LE(bar->counterLabel()->width() + 16 + bar->groupLabel()->width(),
            int(0.6 * bar->width()));
}

// ---- Search field ------------------------------------------------------------------------------

TEST_F(ShellChrome, SearchFieldKeysAndButtonsThatKeepTheFocus) {
  // All four callbacks write into one list, so the checks cover the order of the calls as well as
  // their arguments.
  QStringList calls;
  auto* field = new ShellSearchField(
      *scope, {.onExpand = [&] { calls << u"expand"_qs; },
               .onDone = [&] { calls << u"done"_qs; },
               .onSearchAll = [&](const QString& q) { calls << u"all:"_qs + q; },
               .onChanged = [&](const QString& q) { calls << u"changed:"_qs + q; }});
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  // A second widget that accepts focus, so there is somewhere else for it to go when the field
  // gives it up by mistake.
  auto* other = new QLineEdit(page);
  column->addWidget(field);
  column->addWidget(other);
  show(page, {400, 200});
  QLineEdit* edit = field->lineEdit();
  EXPECT_EQ(edit->objectName(), u"shell-search"_qs);
  EXPECT_EQ(edit->placeholderText(), u"Filter messages"_qs);
  edit->setFocus();
  ASSERT_TRUE(settle([&] { return edit->hasFocus(); }));
  EXPECT_FALSE(field->clearAction()->isVisible());
  QTest::keyClicks(edit, u"ab"_qs);
  // One call for each key typed, each with the whole text so far.
  EXPECT_EQ(calls, (QStringList{"changed:a", "changed:ab"}));
  EXPECT_TRUE(field->clearAction()->isVisible());
  calls.clear();

  // Escape that closes a tooltip leaves the text.
  QToolTip::showText(edit->mapToGlobal(QPoint(4, 4)), u"tip"_qs, edit);
  ASSERT_TRUE(QToolTip::isVisible());
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(edit->text(), u"ab"_qs);
  EXPECT_TRUE(calls.isEmpty());
  // Escape clears and keeps the focus; a second one hands it back.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(edit->text(), QString());
  EXPECT_TRUE(edit->hasFocus());
  QTest::keyClick(edit, Qt::Key_Escape);
  // Clearing reported the empty text, and the Escape in the then empty field reported done. The
  // Escape that closed the tooltip added nothing.
  EXPECT_EQ(calls, (QStringList{"changed:", "done"}));
  calls.clear();
  // Enter is done; Ctrl+Enter searches all, also when empty; Meta+Enter too.
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(edit, u"x"_qs);
  QTest::keyClick(edit, Qt::Key_Enter, Qt::MetaModifier);
  // Return gives "done", Ctrl+Return on the empty field "all:", the typed letter "changed:x", and
  // the keypad's Enter with Meta "all:x". Enter with a modifier must not report done as well.
  EXPECT_EQ(calls, (QStringList{"done", "all:", "changed:x", "all:x"}));
  calls.clear();
  // The clear button leaves the focus in the field; neither button takes it.
  QToolButton* clear = field->clearButton();
  ASSERT_TRUE(clear && clear->isVisible());
  EXPECT_EQ(clear->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(field->searchAllButton()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(clear->toolTip(), u"Clear the filter"_qs);
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_EQ(edit->text(), QString());
  EXPECT_TRUE(edit->hasFocus());
  QTest::mouseClick(field->searchAllButton(), Qt::LeftButton);
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(calls, (QStringList{"changed:", "all:"}));
  calls.clear();
  // Disabled: search all cannot be pressed; folded: the icon asks to unfold.
  field->setFieldEnabled(false);
  // QAction::trigger() does nothing on a disabled action, so no search starts. The empty `calls`
  // below covers this as well as the click on the folded icon.
  field->searchAllAction()->trigger();
  field->setCollapsed(true);
  EXPECT_FALSE(edit->isVisible());
  EXPECT_EQ(field->collapsedButton()->objectName(), u"shell-search-collapsed"_qs);
  QTest::mouseClick(field->collapsedButton(), Qt::LeftButton);
  EXPECT_TRUE(calls.isEmpty());
  // Enabling the field while it is folded is enough: the same click now asks to unfold.
  field->setFieldEnabled(true);
  QTest::mouseClick(field->collapsedButton(), Qt::LeftButton);
  EXPECT_EQ(calls, QStringList{"expand"});
}

// ---- Folder pane -------------------------------------------------------------------------------

TEST_F(ShellChrome, ServerSelectorWithoutServersAndChoosingAServer) {
  QList<qint64> chosen;
  auto* sidebar = new ShellSidebar(*scope, {.onSelectServer = [&](qint64 id) { chosen << id; }});
  sidebar->setPush([this](const QString& to) { pushed << to; });
  show(sidebar, {280, 500});
  ServerSelector* selector = sidebar->serverSelector();
  ASSERT_TRUE(selector);
  EXPECT_EQ(selector->fullText(), u"Choose a server"_qs);
  EXPECT_EQ(selector->iconName(), u"network-server"_qs);
  // With no servers the menu offers only adding one, with no separator in front.
  EXPECT_EQ(entryNames(selector->serverMenu()), QStringList{"server-add"});
  EXPECT_EQ(selector->serverMenu()->actions()[0]->text(), u"Add a server…"_qs);
  EXPECT_FALSE(sidebar->findChild<QToolButton*>(u"sidebar-subscriptions"_qs));
  selector->serverMenu()->actions()[0]->trigger();
  EXPECT_EQ(pushed, QStringList{"/server/new"});

  const qint64 fido = addServer(u"Fido"_qs, ServerKind::ftn);
  const qint64 news = addServer(u"News"_qs, ServerKind::nntp);
  // Four entries are the two servers, a separator and "add". The entries for subscriptions and
  // settings come only once a server is selected.
  ASSERT_TRUE(settle([&] {
    return sidebar->serverSelector() &&
           sidebar->serverSelector()->serverMenu()->actions().size() == 4;
  }));
  select(fido);
  ASSERT_TRUE(settle([&] { return sidebar->serverSelector()->fullText() == u"Fido"; }));
  // Fetched again instead of trusting the pointer taken before the servers existed, as the pane
  // may have built another selector since.
  selector = sidebar->serverSelector();
  EXPECT_EQ(selector->iconName(), u"network-workgroup"_qs);
  EXPECT_EQ(entryNames(selector->serverMenu()),
            (QStringList{"server-" + QString::number(fido), "server-" + QString::number(news), "-",
                         "server-add", "server-subscriptions", "server-settings"}));
  // The check mark is on the current server, Fido.
  EXPECT_TRUE(selector->serverMenu()->actions()[0]->isChecked());
  EXPECT_FALSE(selector->serverMenu()->actions()[1]->isChecked());
  EXPECT_TRUE(sidebar->findChild<QToolButton*>(u"sidebar-subscriptions"_qs));
  selector->serverMenu()->actions()[1]->trigger();
  selector->serverMenu()->actions()[0]->trigger();
  EXPECT_EQ(chosen, (QList<qint64>{news, fido})) << "the current server is reported too, once";

  // Counters: bold with unread, " (+3)" for three fresh.
  serverCounts(news).set({3, 5});
  QAction* newsEntry = selector->serverMenu()->actions()[1];
  EXPECT_EQ(newsEntry->text(), u"News (+3)"_qs);
  EXPECT_EQ(newsEntry->font().weight(), QFont::Bold);
  serverCounts(news).set({0, 5});
  EXPECT_EQ(selector->serverMenu()->actions()[1]->text(), u"News"_qs);
}

TEST_F(ShellChrome, AllServersSectionsCollapseAndMarkOnlyTheSelectedServer) {
  const qint64 fido = addServer(u"Fido"_qs, ServerKind::ftn);
  const qint64 news = addServer(u"News"_qs, ServerKind::nntp);
  const qint64 golf = addGroup(fido, u"RU.GOLF"_qs);
  addGroup(news, u"comp.lang.c"_qs);
  prefsChange([](auto& c) { c.sidebarScope = SidebarScope::allServers; });
  QList<qint64> groups;
  auto* sidebar =
      new ShellSidebar(*scope, {.onSelectGroup = [&](const Group& g) { groups << g.id(); }});
  sidebar->setPush([this](const QString& to) { pushed << to; });
  show(sidebar, {280, 600});
  // The sections appear once the pane has the server list, so the test waits for the last one
  // added.
  ASSERT_TRUE(settle([&] { return sidebar->sectionHeader(news) != nullptr; }));
  EXPECT_EQ(sidebar->findChild<QLabel*>(u"sidebar-all-servers"_qs)->text(), u"All servers"_qs);
  EXPECT_FALSE(sidebar->serverSelector());
  serverCounts(fido).set({3, 3});
  auto* name = sidebar->sectionHeader(fido)->findChild<ElidedSpansLabel*>();
  EXPECT_EQ(name->text(), u"Fido (+3)"_qs);
  EXPECT_EQ(name->spans()[0].weight, 700);

  select(fido, golf);
  // Counts the selected rows in one server's list through the model. A server without a list gives
  // -1, so a collapsed section cannot be taken for one with nothing selected.
  auto selectedRows = [&](qint64 server) {
    GroupListBody* body = sidebar->groupList(server);
    int n = 0;
    if (!body) return -1;
    for (int i = 0; i < body->model()->rowCount(); ++i)
      n += body->model()->index(i, 0).data(GroupListModel::selectedRole).toBool();
    return n;
  };
  ASSERT_TRUE(settle([&] { return selectedRows(fido) == 1; }));
  // Zero, not -1: the other server's list is there and has no row selected.
  EXPECT_EQ(selectedRows(news), 0);
  EXPECT_TRUE(sidebar->sectionHeader(fido)->property("selected").toBool());
  EXPECT_FALSE(sidebar->sectionHeader(news)->property("selected").toBool());

  // Collapse with a click and with the keyboard; the state survives a scope switch.
  QTest::mouseClick(sidebar->sectionHeader(news), Qt::LeftButton);
  // A collapsed section has no group list at all, while its header stays so that it can be opened
  // again.
  EXPECT_FALSE(sidebar->groupList(news));
  EXPECT_TRUE(sidebar->sectionHeader(news)->isVisible());
  sidebar->sectionHeader(fido)->setFocus();
  QTest::keyClick(sidebar->sectionHeader(fido), Qt::Key_Space);
  EXPECT_FALSE(sidebar->groupList(fido));
  QTest::keyClick(sidebar->sectionHeader(fido), Qt::Key_Space);
  EXPECT_TRUE(sidebar->groupList(fido));
  // Switching to one server and back swaps the pane's form. The collapsed servers are kept in a
  // provider outside the pane, so News stays closed and Fido open.
  prefsChange([](auto& c) { c.sidebarScope = SidebarScope::singleServer; });
  EXPECT_TRUE(sidebar->serverSelector());
  prefsChange([](auto& c) { c.sidebarScope = SidebarScope::allServers; });
  EXPECT_FALSE(sidebar->groupList(news));
  EXPECT_TRUE(sidebar->groupList(fido));
  // Only News: Fido was collapsed and opened again, which took it out of the set.
  EXPECT_EQ(scope->read(sidebarCollapsedServersProvider), QSet<qint64>{news});

  // The header's subscriptions button pushes the server's subscriptions.
  sidebar->sectionHeader(news)->findChild<QToolButton*>(u"sidebar-subscriptions"_qs)->click();
  EXPECT_EQ(pushed.last(), u"/server/%1/subscriptions"_qs.arg(news));
}

// ---- Screenshots -------------------------------------------------------------------------------

TEST_F(ShellChrome, Screenshots) {
  // Added once, in the scope from SetUp. Every makeScope() in the loop reopens the same store, so
  // these ids stay good in the later scopes.
  const qint64 fido =
      addServer(u"Fido"_qs, ServerKind::ftn, NodeIdentity(FtnAddress(2, 9999, 100, 7)));
  const qint64 golf = addGroup(fido, u"RU.GOLF"_qs);
  addGroup(fido, u"SU.GENERAL"_qs);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Light and dark in English and light alone in Russian, each at two scales, give six images.
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      // Also destroys the window of the previous round, so every combination starts with new
      // widgets in its own language.
      makeScope(locale);
      scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      // The theme is set twice: in the scope for widgets that read it from there, and on the
      // application for its overall look. One without the other would mix two themes in a picture.
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      select(fido, golf);
      auto* page = new QWidget;
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      auto* bar = new ShellToolbar(*scope, {}, page);
      bar->setEnabledActions(everything());
      bar->setSearchField(new ShellSearchField(*scope, {}, bar));
      column->addWidget(bar);
      auto* sidebar = new ShellSidebar(*scope, {}, page);
      sidebar->setPush([](const QString&) {});
      // The stretch gives the folder pane all the height that the toolbar and the status bar
      // leave.
      column->addWidget(sidebar, 1);
      auto* status = new ShellStatusBar(*scope, page);
      column->addWidget(status);
      show(page, {900, 420});
      // Both groups must be listed before the picture is taken, or the pane could be caught empty.
      ASSERT_TRUE(settle([&] {
        return sidebar->groupList(fido) && sidebar->groupList(fido)->model()->rowCount() >= 2;
      }));
      // Lets pending layout and paint events run out, which the row count alone does not ensure.
      for (int i = 0; i < 50; ++i) QApplication::processEvents();
      // Gives "light", "dark" and "light-ru"; the double size adds "@2x", as in
      // "shell-chrome-light-ru@2x".
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      for (int scale : {1, 2}) {
        // The pixmap is sized in device pixels, and the ratio set before rendering maps the page
        // onto it: a page of 900 by 420 at scale 2 fills 1800 by 840 with sharper detail instead
        // of one quarter of it.
        QPixmap shot(page->size() * scale);
        shot.setDevicePixelRatio(scale);
        page->render(&shot);
        EXPECT_TRUE(testing::saveScreenshot(
            page, shot, u"shell-chrome-"_qs + suffix + (scale == 2 ? u"@2x"_qs : QString())));
      }
    }
  }
  // The look belongs to the application, which outlives this test, so the light theme is put back
  // for whatever runs next in the process.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace shell_chrome_test
}  // namespace lw
