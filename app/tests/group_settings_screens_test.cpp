// The groups' settings pages offscreen: the launch group screen (a choice is stored at once, the
// legacy key goes, hidden groups dimmed), the notification groups screen (effective choices,
// "All" and "None" writing only what changes, the banner only on a refusal) and the blocked
// senders screen (empty text, unblock with Undo), each walked by keyboard; and the question
// and messages of deleting groups.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/desktop/desktop_dialog.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/blocked_senders_screen.h"
#include "app/screens/groups/group_delete_dialogs.h"
#include "app/screens/groups/group_settings_routes.h"
#include "app/screens/groups/launch_group_screen.h"
#include "app/screens/groups/notification_groups_screen.h"
#include "app/tests/screen_check.h"
#include "app/tests/store_scope.h"
#include "app/tests/watched_groups.h"
#include "app/theme/app_look.h"
#include "backend/app_storage.h"
#include "backend/groups/notification_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "testing/async_testing.h"

namespace lw {
namespace group_settings_screens_test {

using testing::runTask;

// Runs the event loop until the condition holds or 10 s passed (the database answers from a
// thread of its own).
template <typename P>
bool settle(P done) {
  // A false result means the time ran out, so callers wrap it in ASSERT_TRUE; going on would read
  // rows or writes that have not arrived yet.
  return testing::settleUntil(done, 10000);
}

// Fixture for the settings pages. The StoreScope base supplies the database, storage, prefs and
// scope, and it is built before the members here, which lets the counted member take the base's db
// in its initializer.
class GroupSettingsScreens : public ::testing::Test, public testing::StoreScope {
 protected:
  GroupSettingsScreens() : StoreScope(u"groups.db"_qs) {}
  void SetUp() override {
    // The counting store goes in before open(), so that whatever the scope takes from
    // storage->groups goes through the counter.
    storage->groups = counted;
    // The override reads the granted member each time the provider is built, not once here. A test
    // that changes granted must therefore invalidate the provider, or the screen keeps the earlier
    // answer.
    open({notificationsGrantedProvider.overrideWith([this] {
      return std::make_unique<FutureNotifier<std::optional<bool>>>(
          [this](Ref&) -> QCoro::Task<std::optional<bool>> { co_return granted; });
    })});
  }
  void TearDown() override {
    // The window owns the page, and the page was built on the scope, so the window has to go
    // before close() ends what the page refers to.
    host.reset();
    close();
  }

  qint64 addServer(const QString& name) {
    ServerConfig::Fields f;
    f.name = name;
    return runTask(storage->servers->upsert(ServerConfig(std::move(f))));
  }
  // Stores a group and returns its id. With the defaults it is a visible echo group without a
  // notification override. Each call is itself an upsert through the counting store, so a test
  // that counts writes must reset the counter after its setup.
  qint64 addGroup(qint64 server, const QString& name, GroupKind kind = GroupKind::echo,
                  bool visible = true, std::optional<bool> notify = std::nullopt,
                  const QString& description = {}) {
    Group::Fields f;
    f.serverId = server;
    f.name = name;
    f.kind = kind;
    f.visible = visible;
    f.notifyOverride = notify;
    f.description = description;
    const qint64 id = runTask(storage->groups->upsert(Group(f)));
    // The description is written in a step of its own through setDescription, which needs the id
    // that upsert has just returned. An empty description skips the step.
    if (!description.isEmpty()) runTask(storage->groups->setDescription(id, description));
    return id;
  }
  // Reads the override back from the store, not from the screen. An empty result means that no
  // choice was stored and the group's default applies, which differs from a stored false. The
  // group must exist, since the result of getById is dereferenced unchecked.
  std::optional<bool> storedNotify(qint64 groupId) {
    return runTask(storage->groups->getById(groupId))->notifyOverride();
  }

  // The page in an active window of its own (shortcuts need one).
  void show(QWidget* page) {
    // Assigning a new window deletes the former one together with its page, so pointers into a
    // page shown earlier are dead after this line.
    host = std::make_unique<QMainWindow>();
    host->setCentralWidget(page);
    host->resize(640, 720);
    host->show();
    QApplication::setActiveWindow(host.get());
    // A failed ASSERT here returns from show() alone; the calling test records the failure but
    // runs on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  }
  // The store's groups, counting the writes.
  std::shared_ptr<testing::WatchedGroups> counted = std::make_shared<testing::WatchedGroups>(db);
  // Empty stands for no answer from the platform, false for a refusal and true for permission.
  std::optional<bool> granted;
  std::unique_ptr<QMainWindow> host;
};

// The titles come in the order in which the buttons were added to the button group, so comparing
// the list checks the order of the rows as well as their texts.
QStringList radioTitles(const LaunchGroupScreen& screen) {
  QStringList out;
  for (QAbstractButton* b : screen.choices()->buttons()) out << b->text();
  return out;
}

TEST_F(GroupSettingsScreens, TheLaunchScreenStoresEachChoiceAtOnceAndDimsHiddenGroups) {
  const qint64 fido = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(fido, u"RU.GOLF"_qs, GroupKind::echo, true, {}, u"Golf talk"_qs);
  const qint64 hidden = addGroup(fido, u"RU.HIDDEN"_qs, GroupKind::echo, false);
  addGroup(fido, u"Netmail"_qs, GroupKind::netmail);
  // The choice is seeded under the legacy key, as a bare group id, so the screen has to turn it
  // into a group target by itself.
  runTask(prefs->backend().setInt(u"launch_group"_qs, golf));

  auto* screen = new LaunchGroupScreen(*scope);
  show(screen);
  // Five rows are one for no target, one for the server's group list and one for each of the three
  // groups. Netmail was added last but is expected ahead of the echo areas.
  ASSERT_TRUE(settle([&] { return radioTitles(*screen).size() == 5; }));
  EXPECT_EQ(radioTitles(*screen),
            QStringList({"Nothing", "Group list", "Netmail", "RU.GOLF", "RU.HIDDEN"}));
  EXPECT_EQ(screen->windowTitle(), u"Open at launch"_qs);
  EXPECT_EQ(screen->checkedValue(), LaunchTarget::group(golf));
  EXPECT_EQ(screen->buttonFor(LaunchTarget::group(golf))->accessibleDescription(), u"Golf talk"_qs);
  EXPECT_EQ(screen->buttonFor(LaunchTarget::server(fido))->accessibleDescription(),
            u"All groups on Fido"_qs);
  // The effect sits on the row that holds the button, not on the button. A row without an effect
  // counts as fully opaque, which is how an ordinary group passes with 1.0.
  auto opacityOf = [&](std::optional<LaunchTarget> value) -> double {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(
        screen->buttonFor(value)->parentWidget()->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
  };
  EXPECT_DOUBLE_EQ(opacityOf(LaunchTarget::group(hidden)), 0.55);
  EXPECT_DOUBLE_EQ(opacityOf(LaunchTarget::group(golf)), 1.0);

  // Keyboard only: the arrow keys walk the radio rows and each step is stored.
  screen->buttonFor(LaunchTarget::group(golf))->setFocus();
  // The key goes to whichever widget has the focus, so the step also fails if setFocus() did not
  // take. RU.HIDDEN follows RU.GOLF in the list, so one Down selects it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(prefs->launchTarget(), LaunchTarget::group(hidden));
  // Storing a choice must drop the legacy key, otherwise two keys could name different targets.
  // The new key holds text, for example "group:2" for the group with id 2.
  EXPECT_EQ(prefs->backend().find(u"launch_group"_qs), nullptr);
  EXPECT_EQ(prefs->backend().find(u"launch_target"_qs)->get<std::string>(),
            "group:" + std::to_string(hidden));

  screen->buttonFor(LaunchTarget::server(fido))->click();
  EXPECT_EQ(prefs->launchTarget(), LaunchTarget::server(fido));
  // The row for no target removes the key instead of storing a value for "nothing".
  screen->buttonFor(std::nullopt)->click();
  EXPECT_EQ(prefs->launchTarget(), std::nullopt);
  EXPECT_EQ(prefs->backend().find(u"launch_target"_qs), nullptr);

  // A target that names nothing listed checks no row.
  scope->notifier<PrefNotifier<std::optional<LaunchTarget>>>(launchTargetProvider)
      .set(LaunchTarget::group(hidden + 50));
  // The check follows set() directly, so the screen must react within that call. The row checked
  // before, "Nothing", has to be released too, though an exclusive button group normally keeps one
  // button checked.
  EXPECT_EQ(screen->choices()->checkedButton(), nullptr);
}

TEST_F(GroupSettingsScreens, NotificationChoicesAllAndNoneWriteOnlyWhatChanges) {
  const qint64 fido = addServer(u"Fido"_qs);
  const qint64 empty = addServer(u"Empty"_qs);
  addGroup(empty, u"Sent"_qs, GroupKind::sent);
  const qint64 netmail = addGroup(fido, u"Netmail"_qs, GroupKind::netmail);
  const qint64 quiet = addGroup(fido, u"RU.QUIET"_qs, GroupKind::echo, true, false);
  const qint64 hidden = addGroup(fido, u"RU.HIDDEN"_qs, GroupKind::echo, false);
  const qint64 personal = addGroup(fido, u"Personal"_qs, GroupKind::personal);
  addGroup(fido, u"Sent"_qs, GroupKind::sent);
  // The six addGroup calls above went through the counting store as well, so the count starts
  // again from zero.
  counted->upserts = 0;

  auto* screen = new NotificationGroupsScreen(*scope);
  show(screen);
  // The list arrives asynchronously; a check box for one of the groups shows that the rows have
  // been built.
  ASSERT_TRUE(settle([&] { return screen->checkBoxFor(personal) != nullptr; }));
  EXPECT_EQ(screen->noneButtonFor(empty), nullptr);  // no eligible group: no section
  // Netmail has no stored override, so its tick comes from the default for its kind, while
  // RU.QUIET is off through its stored false.
  EXPECT_TRUE(screen->checkBoxFor(netmail)->isChecked());
  EXPECT_FALSE(screen->checkBoxFor(quiet)->isChecked());
  ASSERT_NE(screen->checkBoxFor(hidden), nullptr);
  EXPECT_EQ(screen->checkBoxFor(personal)->accessibleDescription(),
            u"Messages addressed to you in any echo area"_qs);
  EXPECT_EQ(screen->checkBoxFor(netmail)->accessibleDescription(), QString());
  // Four boxes are Netmail, RU.QUIET, RU.HIDDEN and Personal. Hidden groups are listed, and both
  // Sent groups are left out.
  EXPECT_EQ(screen->body()->findChildren<QCheckBox*>().size(), 4);
  // With granted still empty there is no answer, which must not be shown as a refusal.
  EXPECT_FALSE(screen->bannerLabel()->isVisibleTo(screen));

  // "None" writes the netmail group alone (the only one on by default), explicitly off.
  screen->noneButtonFor(fido)->click();
  ASSERT_TRUE(settle([&] { return screen->pendingWrites() == 0; }));
  EXPECT_EQ(counted->upserts, 1);
  EXPECT_EQ(storedNotify(netmail), false);
  // The hidden group was already off by default, so "None" leaves it without an override instead
  // of writing false.
  EXPECT_EQ(storedNotify(hidden), std::nullopt);
  // The end of the write and the redrawn row are separate events, so the tick is awaited on its
  // own.
  ASSERT_TRUE(settle([&] { return !screen->checkBoxFor(netmail)->isChecked(); }));

  // "All" turns every listed group on, the hidden one included; again, it writes nothing.
  screen->allButtonFor(fido)->click();
  ASSERT_TRUE(settle([&] { return screen->pendingWrites() == 0; }));
  // The count runs on from the single write of "None": all four groups are off at this point, so
  // "All" adds four and 1 + 4 makes 5.
  EXPECT_EQ(counted->upserts, 5);
  for (qint64 id : {netmail, quiet, hidden, personal}) EXPECT_EQ(storedNotify(id), true) << id;
  // Waiting until a row shows its new state lets the second click on "All" start from the choices
  // just stored.
  ASSERT_TRUE(settle([&] { return screen->checkBoxFor(quiet)->isChecked(); }));
  screen->allButtonFor(fido)->click();
  ASSERT_TRUE(settle([&] { return screen->pendingWrites() == 0; }));
  EXPECT_EQ(counted->upserts, 5);

  // Keyboard only: Space on a focused row stores its new state.
  screen->checkBoxFor(hidden)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(settle([&] { return screen->pendingWrites() == 0; }));
  // The stored value is an explicit false, although off is also this group's default: a choice
  // made on the row itself is written, not reduced to no override.
  EXPECT_EQ(storedNotify(hidden), false);
}

TEST_F(GroupSettingsScreens, TheBlockedBannerShowsOnlyWhenThePlatformSaysNo) {
  const qint64 fido = addServer(u"Fido"_qs);
  addGroup(fido, u"Netmail"_qs, GroupKind::netmail);
  auto* screen = new NotificationGroupsScreen(*scope);
  show(screen);
  EXPECT_FALSE(screen->bannerLabel()->isVisibleTo(screen));  // no answer
  granted = false;
  // Invalidating makes the override run again and read the new value of granted; the assignment
  // alone would change nothing on the screen.
  scope->invalidate(notificationsGrantedProvider);
  ASSERT_TRUE(settle([&] { return screen->bannerLabel()->isVisibleTo(screen); }));
  EXPECT_EQ(screen->bannerLabel()->text(),
            u"The system is blocking notifications — these choices stay silent until you allow "
            u"them in system settings"_qs);
  granted = true;
  scope->invalidate(notificationsGrantedProvider);
  ASSERT_TRUE(settle([&] { return !screen->bannerLabel()->isVisibleTo(screen); }));
}

TEST_F(GroupSettingsScreens, BlockedSendersUnblockWithUndo) {
  auto* screen = new BlockedSendersScreen(*scope);
  // The tester watches the model's signals through all the changes below and aborts on an
  // inconsistent one, so it is attached before the first sender is blocked. Being a local, it is
  // gone before TearDown deletes the screen.
  QAbstractItemModelTester tester(screen->list()->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  show(screen);
  // Nothing is awaited in this test: the list and the pane must follow each change of the blocked
  // senders within the same call.
  EXPECT_EQ(screen->pane()->state(), AsyncStatePane::State::empty);
  EXPECT_EQ(screen->pane()->messageLabel()->text(),
            u"No blocked senders.\nYou can block a sender from a message's menu in the reader."_qs);
  EXPECT_FALSE(screen->unblockAction()->isEnabled());

  auto& blocked = scope->notifier<BlockedSendersNotifier>(blockedSendersProvider);
  blocked.block({u"Joe Fido"_qs, u"2:5020/1"_qs});
  // A sender without an address is allowed; its row then has no subtitle at all, not an empty one.
  blocked.block({u"Ann Point"_qs, QString()});
  blocked.block({u"Bob Node"_qs, u"bob@example.org"_qs});
  ASSERT_EQ(screen->pane()->state(), AsyncStatePane::State::content);
  const auto* model = screen->list()->model();
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->index(0, 0).data().toString(), u"Joe Fido"_qs);
  EXPECT_EQ(model->index(0, 0).data(StripedRow::kSubtitleRole).toString(), u"2:5020/1"_qs);
  EXPECT_FALSE(model->index(1, 0).data(StripedRow::kSubtitleRole).isValid());
  EXPECT_EQ(screen->unblockButton()->toolTip(), u"Unblock"_qs);

  // Keyboard only: Delete on the current row unblocks it, Ctrl+Z puts it back at the end.
  screen->list()->setFocus();
  // Unblocking acts on the current row, so the row is made current before the key is pressed.
  screen->list()->setCurrentIndex(model->index(0, 0));
  QTest::keyClick(screen->list(), Qt::Key_Delete);
  // Each entry is stored as version, name and address split by bars, so a missing address leaves a
  // closing bar, as in "v1|Ann Point|".
  EXPECT_EQ(prefs->blockedSenders(), QStringList({"v1|Ann Point|", "v1|Bob Node|bob@example.org"}));
  EXPECT_EQ(screen->messages()->currentText(), u"Unblocked Joe Fido"_qs);
  EXPECT_TRUE(screen->undoAction()->isEnabled());
  QTest::keyClick(screen->list(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(prefs->blockedSenders(),
            QStringList({"v1|Ann Point|", "v1|Bob Node|bob@example.org", "v1|Joe Fido|2:5020/1"}));
  // Undoing by keyboard must also take the message away, or its button would offer the same undo
  // again.
  EXPECT_FALSE(screen->messages()->isShowingMessage());

  // The message's own Undo button does the same.
  screen->list()->setCurrentIndex(model->index(0, 0));
  screen->unblockAction()->trigger();
  EXPECT_EQ(screen->messages()->currentText(), u"Unblocked Ann Point"_qs);
  screen->messages()->findChild<QPushButton*>(u"snackBarAction"_qs)->click();
  EXPECT_EQ(prefs->blockedSenders().last(), u"v1|Ann Point|"_qs);
  EXPECT_EQ(prefs->blockedSenders().size(), 3);

  // Blocked again meanwhile: Undo adds nothing.
  screen->list()->setCurrentIndex(model->index(0, 0));
  screen->unblockAction()->trigger();
  // The name differs in case from the entry just unblocked, yet it counts as the same sender. Undo
  // therefore keeps the newer spelling and the list stays at three.
  blocked.block({u"BOB NODE"_qs, u"bob@example.org"_qs});
  screen->undoAction()->trigger();
  EXPECT_EQ(prefs->blockedSenders(),
            QStringList({"v1|Joe Fido|2:5020/1", "v1|Ann Point|", "v1|BOB NODE|bob@example.org"}));
}

TEST_F(GroupSettingsScreens, TheRoutesOpenTheThreeScreensAsWindowsOfTheirOwn) {
  QMainWindow window;
  // The callback answers true here, and the pages are then expected outside the given window.
  Router router(&window, [] { return true; });
  window.setCentralWidget(router.view());
  registerGroupSettingsScreens(router, *scope);
  router.go(u"/"_qs);
  const struct {
    const char* location;
    const char* objectName;
  } routes[] = {{"/settings/notifications", "notificationGroupsScreen"},
                {"/settings/blocked", "blockedSendersScreen"},
                {"/settings/launch", "launchGroupScreen"}};
  for (const auto& r : routes) {
    router.go(QString::fromLatin1(r.location));
    QWidget* top = router.topPage();
    ASSERT_NE(top, nullptr) << r.location;
    EXPECT_EQ(top->objectName(), QString::fromLatin1(r.objectName));
    // Comparing top-level windows shows that the page was not placed in the router's own view; the
    // next check makes sure that it does not block the other windows.
    ASSERT_NE(top->window(), &window) << r.location;
    EXPECT_FALSE(top->window()->isModal());
  }
}

TEST_F(GroupSettingsScreens, DeletingAsksWithCancelFirstAndReportsInTheMessageArea) {
  const qint64 fido = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(fido, u"RU.GOLF"_qs);
  QWidget page;
  // The message area belongs to the page that is handed to the delete call, which is how the
  // report reaches it without being passed along.
  SnackBarHost bar(&page);
  page.resize(400, 300);
  page.show();

  // It starts as true so that the false expected below must come from the dialog.
  bool answer = true;
  // The task is kept, not awaited: it stays suspended while the dialog is open, and the test needs
  // that time to find the dialog and press a key.
  auto asking = confirmDeleteGroups(&page, *scope, {u"RU.GOLF"_qs}, true, false);
  QDialog* dialog = nullptr;
  ASSERT_TRUE(settle([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == u"confirmDialog"_qs && w->isVisible())
        dialog = qobject_cast<QDialog*>(w);
    }
    return dialog != nullptr;
  }));
  EXPECT_EQ(dialog->windowTitle(), u"Delete echo area?"_qs);
  QTest::keyClick(dialog, Qt::Key_Return);  // Enter never deletes
  answer = runTask(std::move(asking));
  EXPECT_FALSE(answer);

  // This call does not ask again; it takes the groups as read from the store and deletes them, so
  // the refusal above must have left RU.GOLF in place.
  const GroupDeleteReport report =
      runTask(deleteGroupsConfirmed(&page, *scope, {*runTask(storage->groups->getById(golf))}));
  EXPECT_EQ(report.deleted, QStringList({"RU.GOLF"}));
  EXPECT_EQ(bar.currentText(), u"RU.GOLF deleted"_qs);
  EXPECT_FALSE(runTask(storage->groups->getById(golf)).has_value());
}

TEST_F(GroupSettingsScreens, Screenshots) {
  const qint64 fido = addServer(u"Fido"_qs);
  addGroup(fido, u"Netmail"_qs, GroupKind::netmail);
  addGroup(fido, u"Personal"_qs, GroupKind::personal);
  const qint64 golf =
      addGroup(fido, u"RU.GOLF"_qs, GroupKind::echo, true, true, u"Golf and golfers"_qs);
  addGroup(fido, u"RU.HIDDEN"_qs, GroupKind::echo, false);
  addServer(u"Eternal September"_qs);
  runTask(prefs->setLaunchTarget(LaunchTarget::group(golf)));
  runTask(prefs->setBlockedSenders(
      {"v1|Joe Fido|2:5020/1", "v1|Ann Point|", "v1|Bob Node|bob@example.org"}));
  granted = false;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      // Russian is taken in the light look alone, which leaves three passes: English light,
      // English dark and Russian light.
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      // The old page still refers to the scope that open() is about to replace, so its window goes
      // first.
      host.reset();
      open({notificationsGrantedProvider.overrideWith([] {
             return std::make_unique<FutureNotifier<std::optional<bool>>>(
                 [](Ref&) -> QCoro::Task<std::optional<bool>> { co_return false; });
           })},
           locale);
      // The kind is set in the scope for widgets that read the theme there, and applyLook sets it
      // on the application.
      scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      // All three pages are built at once without a parent; show() then hands each to a window,
      // which deletes the page before it.
      const QList<std::pair<QWidget*, QString>> pages = {
          {new LaunchGroupScreen(*scope), u"launch-group-"_qs},
          {new NotificationGroupsScreen(*scope), u"notification-groups-"_qs},
          {new BlockedSendersScreen(*scope), u"blocked-senders-"_qs}};
      for (const auto& [page, name] : pages) {
        show(page);
        // The pages fetch their data asynchronously, so the event loop gets a number of turns
        // before the picture is taken.
        for (int i = 0; i < 50; ++i) QApplication::processEvents();
        for (int scale : {1, 2}) {
          // The pixmap grows with the scale while its device pixel ratio keeps the layout the
          // same: a page of 640 by 720 gives 1280 by 1440 pixels at scale 2.
          QPixmap shot(page->size() * scale);
          shot.setDevicePixelRatio(scale);
          page->render(&shot);
          // The parts join to names such as "launch-group-light-ru@2x".
          const QString file = name + suffix + (scale == 2 ? u"@2x"_qs : QString());
          EXPECT_TRUE(testing::saveScreenshot(page, shot, file));
        }
      }
    }
  }
  // The look belongs to the whole application, so it is put back for the tests that run after this
  // one.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace group_settings_screens_test
}  // namespace lw

namespace lw::group_settings_screens_test {

TEST_F(GroupSettingsScreens, AThousandAndAHalfGroupsKeepTheFocusedRowAcrossARebuild) {
  const qint64 fido = addServer(u"Fido"_qs);
  QList<qint64> ids;
  // Padding to four digits makes the order by name equal the order by number: 7 becomes AREA.0007.
  for (int i = 0; i < 1500; ++i) ids << addGroup(fido, u"AREA.%1"_qs.arg(i, 4, 10, QChar(u'0')));
  auto* screen = new LaunchGroupScreen(*scope);
  show(screen);
  // The 1502 rows are the 1500 groups, the row for no target and the server's group list.
  ASSERT_TRUE(
      settle([&] { return screen->choices() && screen->choices()->buttons().size() == 1502; }));
  // This pointer is for use before the rebuild. Afterwards the row is recognised by its text,
  // because a rebuild may put other buttons in its place.
  QAbstractButton* row = screen->buttonFor(LaunchTarget::group(ids[900]));
  auto* scroll = screen->findChild<QScrollArea*>(u"groupPageScroll"_qs);
  scroll->ensureWidgetVisible(row);
  row->setFocus();
  const int scrolled = scroll->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  // The count is taken before the new group is stored, so the wait below cannot miss the rebuild.
  const int builds = screen->buildCount();
  // The name sorts ahead of every AREA group, so the focused row changes its position in the list
  // and cannot be found again by its index.
  addGroup(fido, u"AAA.FIRST"_qs);
  ASSERT_TRUE(settle([&] { return screen->buildCount() > builds; }));
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(qobject_cast<QAbstractButton*>(focused)->text(), u"AREA.0900"_qs);
  // The scroll bar has to keep its value even though a row was added further up.
  EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
}

}  // namespace lw::group_settings_screens_test
