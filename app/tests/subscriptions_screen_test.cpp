// The subscriptions screen offscreen over a real database: reserved entries, the first ticks,
// the FTN unsubscribe question with and without deleting the local groups, the IMAP deletion
// question, the filter, a reload after "Add by name…", and the busy state of an apply.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/providers/ui_providers.h"
#include "app/screens/groups/add_area_dialog.h"
#include "app/screens/groups/subscriptions_screen.h"
#include "app/tests/screen_check.h"
#include "app/tests/store_scope.h"
#include "app/tests/watched_groups.h"
#include "app/theme/app_look.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/providers/app_providers.h"
#include "backend/providers/catalog_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "testing/async_testing.h"
#include "testing/recording_compose_service.h"

namespace lw {
namespace subscriptions_screen_test {

using namespace Qt::StringLiterals;
using testing::runTask;

// Runs the event loop until `done` holds or the limit is reached, and returns whether it held.
// Screens load and apply asynchronously, so tests wait on a visible result through this instead of
// checking right after a click.
template <typename P>
bool settle(P done) {
  return testing::settleUntil(done, 10000);
}

class SubscriptionsScreenTest : public ::testing::Test, public testing::StoreScope {
 protected:
  SubscriptionsScreenTest() : StoreScope(u"subscriptions.db"_qs) {}
  void SetUp() override {
    // Set before `open()`, so that code taking the groups from the storage meets the repository
    // whose inserts can fail. The base member `groups` still names the plain one.
    storage->groups = failable;
    // Both fetches read the fixture's lists when they are called, not here, so a test may fill the
    // lists after `SetUp()` as long as it does so before the screen loads.
    open({composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>(compose)),
          imapFolderCatalogProvider.overrideWithValue(ImapFolderCatalogFetch(
              [this](ServerConfig, ImapFolderLayout layout) -> QCoro::Task<ImapFolderCatalogue> {
                ImapFolderCatalogue catalogue{.folders = {}, .layout = layout};
                for (const QString& path : folders) catalogue.folders.append({.path = path});
                co_return catalogue;
              })),
          newsgroupCatalogProvider.overrideWithValue(
              NewsgroupCatalogFetch([this](ServerConfig) -> QCoro::Task<QList<NewsgroupInfo>> {
                QList<NewsgroupInfo> list = newsgroups;
                co_return list;
              }))});
  }
  void TearDown() override {
    // The window takes its screen with it, and the screen refers to the container that `close()`
    // destroys, so the order matters.
    host.reset();
    close();
  }

  // Sets no identity, unlike the base helper, so even an FTN server made here has none.
  qint64 addServer(ServerKind kind) {
    ServerConfig::Fields f;
    f.name = u"Uplink"_qs;
    f.kind = kind;
    return runTask(storage->servers->upsert(ServerConfig(std::move(f))));
  }
  qint64 addGroup(qint64 server, const QString& name, GroupKind kind = GroupKind::echo) {
    Group::Fields f;
    f.serverId = server;
    f.name = name;
    f.kind = kind;
    f.subscribed = true;
    f.visible = true;
    return runTask(storage->groups->upsert(Group(f)));
  }
  bool hasGroup(qint64 server, const QString& name) {
    return runTask(storage->groups->getByName(server, name)).has_value();
  }
  // Takes ownership of `screen` through the window; a later call deletes the previous window and
  // its screen. Returns once the picks are loaded, because before that `picks()` is empty and
  // tests dereference it. A failed assertion here leaves only this helper, not the calling test.
  void show(SubscriptionsScreen* screen) {
    host = std::make_unique<QMainWindow>();
    host->setCentralWidget(screen);
    host->resize(640, 720);
    host->show();
    // Attached before the wait, so that model changes made while the list loads are checked for
    // consistency as well as those made later by the test.
    tester = std::make_unique<QAbstractItemModelTester>(screen->model());
    ASSERT_TRUE(settle([&] { return screen->picks().has_value(); }));
  }
  // Dialogs may open some time after the click, so the lookup is repeated until one is found and
  // visible. On a timeout the last lookup's result is returned: null if there was no such dialog,
  // otherwise one that is still hidden.
  QDialog* dialogOf(QWidget* screen, const char* name) {
    QDialog* found = nullptr;
    settle([&] {
      found = screen->findChild<QDialog*>(QString::fromLatin1(name));
      return found && found->isVisible();
    });
    return found;
  }
  static void press(QWidget* in, const char* button) {
    auto* b = in->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
  }

  // The store's groups, whose inserts can be made to fail.
  std::shared_ptr<testing::WatchedGroups> failable = std::make_shared<testing::WatchedGroups>(db);
  // Records each areafix request instead of sending it, and can be told to fail or to call back
  // into the test during the call.
  std::shared_ptr<testing::RecordingComposeService> compose =
      std::make_shared<testing::RecordingComposeService>();
  QStringList folders;
  QList<NewsgroupInfo> newsgroups;
  // Owns the screen under test as its central widget.
  std::unique_ptr<QMainWindow> host;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(SubscriptionsScreenTest, ReservedEntriesAndASubscribedAreaWithoutLocalGroup) {
  const qint64 fido = addServer(ServerKind::ftn);
  addGroup(fido, u"Netmail"_qs, GroupKind::netmail);
  // The local group is "Netmail" and the uplink's entry "NETMAIL", so the reservation has to
  // ignore case. The entry is marked subscribed, which would otherwise tick it, as it does RU.NEW.
  auto* screen =
      new AreafixPickerScreen(*scope, fido,
                              {{u"NETMAIL"_qs, {}, AreafixAreaStatus::subscribed},
                               {u"RU.NEW"_qs, u"New things"_qs, AreafixAreaStatus::subscribed}},
                              {}, {{u"RU.NEW"_qs, u"New things"_qs}});
  show(screen);
  // Opened on a reply: neither refresh nor add.
  EXPECT_FALSE(screen->refreshButton()->isVisibleTo(screen));
  EXPECT_FALSE(screen->addButton()->isVisibleTo(screen));
  QStandardItem* reserved = screen->itemOf(u"NETMAIL"_qs);
  ASSERT_NE(reserved, nullptr);
  EXPECT_FALSE(reserved->isCheckable());
  EXPECT_FALSE(reserved->isEnabled());
  EXPECT_EQ(reserved->checkState(), Qt::Unchecked);
  EXPECT_EQ(screen->model()->index(reserved->row(), 1).data().toString(),
            u"name reserved by a special group"_qs);
  // Ticking from code has to be refused as well as ticking by hand, or the plan would create a
  // second group under the reserved name.
  screen->setChecked(u"NETMAIL"_qs, true);
  EXPECT_EQ(reserved->checkState(), Qt::Unchecked);
  EXPECT_FALSE(screen->picks()->plan().create.contains(u"NETMAIL"_qs));

  QStandardItem* fresh = screen->itemOf(u"RU.NEW"_qs);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->checkState(), Qt::Checked);
  EXPECT_EQ(screen->model()->index(fresh->row(), 1).data().toString(),
            u"New things — subscribed"_qs);
  // Nothing was ticked by the test: an area subscribed at the uplink but lacking a local group is
  // already a change to apply.
  ASSERT_TRUE(screen->applyButton()->isEnabled());
  bool closed = false;
  QObject::connect(screen, &SubscriptionsScreen::closeRequested, [&] { closed = true; });
  screen->applyButton()->click();
  ASSERT_TRUE(settle([&] { return closed; }));
  EXPECT_EQ(screen->messages()->currentText(), u"Local groups created: 1"_qs);
  EXPECT_TRUE(hasGroup(fido, u"RU.NEW"_qs));
  EXPECT_EQ(runTask(storage->groups->getByName(fido, u"RU.NEW"_qs))->description(),
            u"New things"_qs);
  // The uplink already has the subscription, so only the local group is created and no request
  // goes out.
  EXPECT_TRUE(compose->areafixCalls.isEmpty());
}

TEST_F(SubscriptionsScreenTest, UntickingAnFtnAreaAsksAndQueuesTheUnsubscribe) {
  // Each pass adds its own server, so the group deleted or kept by one pass doesn't affect the
  // other. The recorded calls are cleared to let the count of 1 below hold in both.
  for (const bool alsoDelete : {false, true}) {
    compose->areafixCalls.clear();
    const qint64 fido = addServer(ServerKind::ftn);
    addGroup(fido, u"RU.ONE"_qs);
    addGroup(fido, u"RU.TWO"_qs);
    auto* screen = new SubscriptionsScreen(*scope, fido);
    show(screen);
    // The local echoes, with the banner asking for the uplink's list.
    EXPECT_TRUE(screen->bannerLabel()->isVisibleTo(screen));
    // Only the first 28 characters, the length of the expected text, are compared; the rest of the
    // banner is left open.
    EXPECT_EQ(screen->bannerLabel()->text().left(28), u"No area list from the uplink"_qs);
    // The ticks still equal the local groups, so there is nothing to apply.
    EXPECT_FALSE(screen->applyButton()->isEnabled());
    // Keyboard: Space on the focused row unticks it.
    screen->view()->setFocus();
    // The key acts on the view's current row, so that row is chosen first.
    screen->view()->setCurrentIndex(screen->itemOf(u"RU.ONE"_qs)->index());
    QTest::keyClick(screen->view(), Qt::Key_Space);
    EXPECT_EQ(screen->itemOf(u"RU.ONE"_qs)->checkState(), Qt::Unchecked);
    ASSERT_TRUE(screen->applyButton()->isEnabled());
    bool closed = false;
    QObject::connect(screen, &SubscriptionsScreen::closeRequested, [&] { closed = true; });
    screen->applyButton()->click();
    QDialog* dialog = dialogOf(screen, "confirmChangesDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(u"removeNote"_qs)->text(),
              u"An unsubscribe request for 1 areas will be queued to the uplink: RU.ONE. The local "
              "groups stay unless you tick the box below."_qs);
    auto* box = dialog->findChild<QCheckBox*>(u"alsoDeleteBox"_qs);
    ASSERT_NE(box, nullptr);
    box->setChecked(alsoDelete);
    press(dialog, "applyButton");
    ASSERT_TRUE(settle([&] { return closed; }));
    ASSERT_EQ(compose->areafixCalls.size(), 1);
    EXPECT_EQ(compose->areafixCalls[0].request.unsubscribe, QStringList{u"RU.ONE"_qs});
    // The request is queued either way; the box decides only whether the local group goes too.
    EXPECT_EQ(hasGroup(fido, u"RU.ONE"_qs), !alsoDelete);
    EXPECT_EQ(screen->messages()->currentText(),
              alsoDelete ? u"Areafix queued: +0 / -1 — 1 echo areas deleted"_qs
                         : u"Areafix queued: +0 / -1"_qs);
    // Deletes the screen while this pass's `closed`, which the connected lambda refers to, still
    // exists.
    host.reset();
  }
}

TEST_F(SubscriptionsScreenTest, UntickingAnImapFolderAsksAndDeletesTheGroup) {
  const qint64 imap = addServer(ServerKind::imap);
  folders = {u"Echoes/fido/A.ONE"_qs, u"Echoes/fido/A.TWO"_qs, u"Echoes/fido/A.THREE"_qs};
  addGroup(imap, u"Echoes/fido/A.ONE"_qs);
  auto* screen = new SubscriptionsScreen(*scope, imap);
  show(screen);
  // The three folders share a prefix and fold into one top row. Its label counts ticked against
  // all, "(1/3)" with one local group, and falls back to the plain total "(3)" when none is
  // ticked.
  ASSERT_EQ(screen->model()->rowCount(), 1);
  EXPECT_EQ(screen->model()->index(0, 0).data().toString(), u"fido.A (1/3)"_qs);
  screen->setChecked(u"Echoes/fido/A.ONE"_qs, false);
  EXPECT_EQ(screen->model()->index(0, 0).data().toString(), u"fido.A (3)"_qs);

  // Cancel changes nothing.
  screen->applyButton()->click();
  QDialog* dialog = dialogOf(screen, "confirmChangesDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>(u"deletionText"_qs)->text(),
            u"Echoes/fido/A.ONE, all of its messages, and any unsent drafts in it will be deleted "
            "from this device."_qs);
  press(dialog, "cancelButton");
  settle([&] { return !dialog->isVisible(); });
  EXPECT_TRUE(hasGroup(imap, u"Echoes/fido/A.ONE"_qs));
  // Cancelling keeps the group but also the pending untick, which is why the second apply below
  // needs no new change.
  EXPECT_FALSE(screen->picks()->isChecked(u"Echoes/fido/A.ONE"_qs));

  bool closed = false;
  QObject::connect(screen, &SubscriptionsScreen::closeRequested, [&] { closed = true; });
  screen->applyButton()->click();
  // The cancelled dialog may still be a child of the screen under the same name. Asking for a
  // visible one keeps the wait going until the lookup gives the newly opened dialog.
  settle([&] {
    dialog = screen->findChild<QDialog*>(u"confirmChangesDialog"_qs);
    return dialog && dialog->isVisible();
  });
  press(dialog, "applyButton");
  ASSERT_TRUE(settle([&] { return closed; }));
  EXPECT_EQ(screen->messages()->currentText(), u"0 added, 1 removed"_qs);
  EXPECT_FALSE(hasGroup(imap, u"Echoes/fido/A.ONE"_qs));
}

TEST_F(SubscriptionsScreenTest, TheFilterListsMatchesFlatAndSaysWhenNothingMatches) {
  const qint64 news = addServer(ServerKind::nntp);
  // The entries differ on purpose: one has a description and a count, one only a count, and one
  // neither.
  newsgroups = {{u"fido7.ru.golded"_qs, u"GoldED talk"_qs, 300, true},
                {u"fido7.ru.linux"_qs, {}, 12, false},
                {u"comp.lang.c"_qs, {}, std::nullopt, false}};
  auto* screen = new SubscriptionsScreen(*scope, news);
  show(screen);
  EXPECT_FALSE(screen->refreshButton()->isVisibleTo(screen));
  // Typed in capitals against a lower-case name, so the match must ignore case. The single row
  // shows the full group name, where the tree would have put it under a folder.
  QTest::keyClicks(screen->filterField(), u"GOLD"_qs);
  ASSERT_EQ(screen->model()->rowCount(), 1);
  EXPECT_EQ(screen->model()->index(0, 0).data().toString(), u"fido7.ru.golded"_qs);
  EXPECT_EQ(screen->model()->index(0, 2).data().toString(), u"~300"_qs);
  // The surrounding spaces are dropped before matching, as the quoted "xyz" in the status shows.
  screen->filterField()->setText(u"  xyz  "_qs);
  EXPECT_EQ(screen->statusText(), u"No areas match \"xyz\""_qs);
  screen->filterField()->clear();
  EXPECT_EQ(screen->statusText(), QString());
  // Back to the tree: "comp.lang.c" and the "fido7.ru" folder.
  EXPECT_EQ(screen->model()->rowCount(), 2);
}

TEST_F(SubscriptionsScreenTest, AReloadAfterAddByNameKeepsAnUnappliedTick) {
  const qint64 fido = addServer(ServerKind::ftn);
  addGroup(fido, u"RU.ONE"_qs);
  addGroup(fido, u"RU.TWO"_qs);
  auto* screen = new SubscriptionsScreen(*scope, fido);
  show(screen);
  // Made before the add and never applied: the reload that follows rebuilds the list from the
  // store, where RU.TWO is still a group, and would tick it again if pending choices weren't
  // carried over.
  screen->setChecked(u"RU.TWO"_qs, false);
  screen->addButton()->click();
  auto* dialog = qobject_cast<AddAreaDialog*>(dialogOf(screen, "addAreaDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->browseButton(), nullptr);
  ASSERT_NE(dialog->subscribeBox(), nullptr);
  // With the box cleared the area is only added locally, so no areafix call may be recorded.
  dialog->subscribeBox()->setChecked(false);
  // The name is trimmed and put in capitals: " ru.new " becomes "RU.NEW", the key the wait below
  // looks for.
  QTest::keyClicks(dialog->nameField(), u" ru.new "_qs);
  QTest::keyClick(dialog->nameField(), Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return screen->itemOf(u"RU.NEW"_qs) != nullptr; }));
  EXPECT_TRUE(compose->areafixCalls.isEmpty());
  EXPECT_EQ(screen->itemOf(u"RU.NEW"_qs)->checkState(), Qt::Checked);
  EXPECT_EQ(screen->itemOf(u"RU.TWO"_qs)->checkState(), Qt::Unchecked);
  // RU.NEW is already in the store, so the change left to apply is the untick of RU.TWO.
  EXPECT_TRUE(screen->applyButton()->isEnabled());
}

TEST_F(SubscriptionsScreenTest, BusyDisablesEverythingAndAThrowingApplyStillEnds) {
  const qint64 fido = addServer(ServerKind::ftn);
  addGroup(fido, u"RU.ONE"_qs);
  auto* screen = new AreafixPickerScreen(*scope, fido,
                                         {{u"RU.ONE"_qs, {}, AreafixAreaStatus::subscribed},
                                          {u"RU.TWO"_qs, {}, AreafixAreaStatus::available}});
  show(screen);
  screen->setChecked(u"RU.TWO"_qs, true);
  bool sawBusy = false;
  // Runs inside the areafix call, while the apply is under way; once the wait below returns, the
  // busy state is over and could no longer be seen. The hook refers to the first screen, so no
  // areafix call may follow after that screen is destroyed.
  compose->onAreafix = [&](const testing::RecordingComposeService::AreafixCall&) {
    sawBusy = screen->busy() && screen->busyIndicator()->isVisible() &&
              !screen->view()->isEnabled() && !screen->filterField()->isEnabled() &&
              !screen->applyButton()->isEnabled();
  };
  compose->failAreafixWith = u"Server Uplink has no FTN identity/uplink"_qs;
  screen->applyButton()->click();
  // Both conditions are needed: "not busy" alone could also hold before the apply has begun.
  ASSERT_TRUE(settle([&] { return !compose->areafixCalls.isEmpty() && !screen->busy(); }));
  EXPECT_TRUE(sawBusy);
  EXPECT_FALSE(screen->busyIndicator()->isVisible());
  EXPECT_EQ(screen->messages()->currentText(),
            u"Areafix failed: Server Uplink has no FTN identity/uplink"_qs);
  // The ticks stay; the screen can be applied again.
  EXPECT_TRUE(screen->picks()->isChecked(u"RU.TWO"_qs));
  EXPECT_TRUE(screen->applyButton()->isEnabled());
  // The second half uses an IMAP server, whose apply stores groups without going through areafix,
  // so the failure comes from the store this time.
  host.reset();

  // A source whose apply throws (a store failure that is no refusal) still ends busy.
  const qint64 imap = addServer(ServerKind::imap);
  folders = {u"Echoes/fido/A.ONE"_qs};
  auto* second = new SubscriptionsScreen(*scope, imap);
  show(second);
  second->setChecked(u"Echoes/fido/A.ONE"_qs, true);
  // Set only after the screen has loaded, so that the insert made by the apply is what fails.
  failable->failInsert = u"disk I/O error"_qs;
  second->applyButton()->click();
  // The new screen has its own message area, empty until the apply reports, so the first text to
  // appear is the outcome. Its "Error:" prefix tells this path from the "Areafix failed:" one
  // above.
  ASSERT_TRUE(settle([&] { return !second->messages()->currentText().isEmpty(); }));
  EXPECT_FALSE(second->busy());
  EXPECT_TRUE(second->view()->isEnabled());
  EXPECT_EQ(second->messages()->currentText(), u"Error: disk I/O error"_qs);
}

TEST_F(SubscriptionsScreenTest, Screenshots) {
  const qint64 fido = addServer(ServerKind::ftn);
  addGroup(fido, u"Netmail"_qs, GroupKind::netmail);
  addGroup(fido, u"RU.GOLF"_qs);
  // Covers the subscribed, available and rejected states and, through the local "Netmail" group, a
  // reserved name. RU.CHESS is both an area and the prefix of two others.
  const QList<AreafixEntry> reply{
      {u"RU.GOLF"_qs, u"Golf and golfers"_qs, AreafixAreaStatus::subscribed},
      {u"RU.CHESS"_qs, u"Chess"_qs, AreafixAreaStatus::available},
      {u"RU.CHESS.PROBLEMS"_qs, u"Chess problems"_qs, AreafixAreaStatus::available},
      {u"RU.CHESS.TOURNAMENTS"_qs, u"Tournaments"_qs, AreafixAreaStatus::subscribed},
      {u"SU.LINUX"_qs, u"Linux"_qs, AreafixAreaStatus::rejected},
      {u"NETMAIL"_qs, {}, AreafixAreaStatus::available}};
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Russian is taken only in the light theme, which leaves three looks; at two scales each that
  // makes six images.
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      host.reset();
      // Every `open()` starts again from the base overrides, so those given in `SetUp()` are lost
      // and the compose service has to be passed once more. The catalogue fetches aren't, as the
      // entries come from `reply`. The previous window is reset first because its screen refers to
      // the container replaced here.
      open({composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>(compose))},
           locale);
      // The theme is set twice, in the scope for what reads the provider and on the application
      // for its general look; the two must agree or the picture would mix themes.
      scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      auto* screen = new AreafixPickerScreen(*scope, fido, reply, {u"Unknown area FOO.BAR"_qs});
      show(screen);
      screen->view()->expandAll();
      // Gives pending layout and repaint events several rounds to run, since expanding the tree
      // can post further ones.
      for (int i = 0; i < 50; ++i) QApplication::processEvents();
      for (int scale : {1, 2}) {
        // The pixmap has `scale` times the pixels in each direction and the same device pixel
        // ratio, so the screen keeps its layout and only gains detail: 600 by 700 at scale 2 is
        // drawn into 1200 by 1400 pixels.
        QPixmap shot(screen->size() * scale);
        shot.setDevicePixelRatio(scale);
        screen->render(&shot);
        // Gives names such as "subscriptions-dark" and "subscriptions-light-ru@2x", so no image
        // overwrites another.
        const QString file = u"subscriptions-"_qs + suffix + (scale == 2 ? u"@2x"_qs : QString());
        EXPECT_TRUE(testing::saveScreenshot(screen, shot, file));
      }
      host.reset();
    }
  }
  // The look belongs to the application object, which outlives this test, so the light theme is
  // put back for whatever runs next in the process.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace subscriptions_screen_test
}  // namespace lw
