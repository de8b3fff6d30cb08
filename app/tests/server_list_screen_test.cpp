// The server list on screen: the empty state with the wizard button, rows with the bold name and
// the fresh badge, two or three lines, the status line in the warning colour, the unsent count,
// an edit button that does not open the server, and the overflow menu's places.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/providers/ui_providers.h"
#include "app/screens/servers/server_list_screen.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/shown_texts.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/striped_two_line_row.h"
#include "app/widgets/sync_button.h"
#include "backend/app_backend.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/sync/server_sync_status_provider.h"

namespace lw {
namespace server_list_screen_test {

// Runs the event loop until the condition holds, for at most 5 s (storage works on its own
// thread); a condition that never holds just waits the time out.
template <typename P>
bool settle(P done, int ms = 5000) {
  return lw::testing::settleUntil(done, ms);
}

// What the test lets each provider answer.
struct World {
  // Rows come out in the order of this list: the tests expect row 0 to show the first server, row
  // 1 the second, and so on.
  QList<ServerConfig> servers;
  // Number of visible groups by server id. An id that is absent means the groups are still
  // loading, which is not the same as a count of 0.
  std::map<qint64, qint64> groups;
  std::map<qint64, ServerCounts> counts;
  std::map<qint64, qint64> unsent;
  // Last known sync state by server id; an absent id is answered with a default SyncIdle.
  std::map<qint64, ServerSyncStatus> status;
};

// Keeps a reference to the test's World and reads it only in build(). A change to the World
// therefore shows nowhere until the provider is invalidated, and the World has to outlive the
// container that holds this notifier. The base gets an empty stream source, because build()
// answers by itself.
class HeldServers : public StreamNotifier<QList<ServerConfig>> {
 public:
  explicit HeldServers(World& w) : StreamNotifier({}), _w(w) {}
  AsyncValue<QList<ServerConfig>> build() override {
    // Answers with data at once, so the screen gets its list without a loading phase in between.
    return AsyncValue<QList<ServerConfig>>::data(_w.servers);
  }

 private:
  World& _w;
};
class HeldCounts : public ServerCountsNotifier {
 public:
  HeldCounts(World& w, qint64 id) : ServerCountsNotifier(id), _w(w), _id(id) {}
  // operator[] adds a value-initialised entry for an id the test did not set, so such a server
  // simply has nothing new.
  ServerCounts build() override { return _w.counts[_id]; }

 private:
  World& _w;
  qint64 _id;
};
class HeldUnsent : public StreamNotifier<qint64> {
 public:
  HeldUnsent(World& w, qint64 id) : StreamNotifier({}), _w(w), _id(id) {}
  // An id without an entry gives 0, that is, nothing waiting to be sent.
  AsyncValue<qint64> build() override { return AsyncValue<qint64>::data(_w.unsent[_id]); }

 private:
  World& _w;
  qint64 _id;
};
class HeldStatus : public ServerSyncStatusNotifier {
 public:
  HeldStatus(World& w, qint64 id) : ServerSyncStatusNotifier(id), _w(w), _id(id) {}
  ServerSyncStatus build() override {
    const auto it = _w.status.find(_id);
    // Looks up with find() so that reading a status does not add an entry to the World.
    return it == _w.status.end() ? ServerSyncStatus(SyncIdle{}) : it->second;
  }

 private:
  World& _w;
  qint64 _id;
};

// Builds a server with just the fields a row needs; the other fields keep the defaults of
// ServerConfig::Fields. The id is the key under which the World holds the server's counters and
// status.
ServerConfig server(qint64 id, const QString& name, const QString& description = {}) {
  ServerConfig::Fields f;
  f.id = id;
  f.name = name;
  f.description = description;
  f.host = u"bbs.example"_qs;
  return ServerConfig(f);
}

class ServerListScreenTest : public ::testing::Test {
 protected:
  // Builds the screen on the container while the World is still empty, so each test starts from
  // the empty state and calls reload() once it has filled the World.
  void SetUp() override {
    QLocale::setDefault(QLocale(u"en"_qs));
    screen = std::make_unique<ServerListScreen>(scope);
    // Navigation is recorded instead of carried out. The prefix tells which callback was used, so
    // a test can tell "go /welcome" from a push of the same place.
    screen->setNavigation({[this](const QString& l) { went << u"go "_qs + l; },
                           [this](const QString& l) { went << u"push "_qs + l; },
                           [this](qint64 id) { went << u"open %1"_qs.arg(id); }});
    screen->resize(640, 480);
    screen->show();
    // The tests ask for isVisible() and send mouse clicks, and both need a window that is really
    // on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  }

  // Makes the screen read the World again after a test has changed it. The per-server providers
  // are separate for each id, so they are invalidated one by one, and only for the servers now in
  // the World.
  void reload() {
    scope.invalidate(serversProvider);
    for (const ServerConfig& s : world.servers) {
      scope.invalidate(visibleGroupsProvider(s.id()));
      scope.invalidate(serverCountsProvider(s.id()));
      scope.invalidate(serverUnsentProvider(s.id()));
      scope.invalidate(serverSyncStatusProvider(s.id()));
    }
    // A plain pause of 50 ms: the condition is never true, so the event loop runs for the whole
    // time and the rebuilt providers reach the screen. Tests that need a certain row count still
    // wait for it themselves.
    settle([] { return false; }, 50);
  }

  // Declared before the container, whose notifiers refer to it. Members are destroyed in reverse
  // order, so the screen goes first, then the container, then the World.
  World world;
  // The user-interface language; a test changes it and invalidates uiLocaleProvider.
  QString locale = u"en"_qs;
  // A fixed value handed to dateStampsProvider, so the way dates are written does not depend on
  // the machine running the test.
  DateStamps stamps{DateStyle::dayMonth, u""_qs, u""_qs, u"en"_qs, u"en"_qs, true};
  ProviderContainer scope{{
      uiLocaleProvider.overrideWith([this](Ref&) { return locale; }),
      dateStampsProvider.overrideWithValue(stamps),
      serversProvider.overrideWith([this] { return std::make_unique<HeldServers>(world); }),
      visibleGroupsProvider.overrideWith([this](Ref&, const qint64& id) {
        // A server without an entry stays in the loading state, which the row shows as "Groups: …"
        // instead of a number.
        const auto it = world.groups.find(id);
        if (it == world.groups.end()) return AsyncValue<QList<Group>>::loading();
        QList<Group> list;
        // Only the number of groups matters here. An entry {1, 4} gives server 1 four visible
        // groups with the ids 1 to 4; another server's groups would start from 1 again.
        for (qint64 i = 0; i < it->second; ++i) {
          Group::Fields g;
          g.id = i + 1;
          g.serverId = id;
          g.visible = true;
          list.append(Group(g));
        }
        return AsyncValue<QList<Group>>::data(list);
      }),
      serverCountsProvider.overrideWith(
          [this](const qint64& id) { return std::make_unique<HeldCounts>(world, id); }),
      serverUnsentProvider.overrideWith(
          [this](const qint64& id) { return std::make_unique<HeldUnsent>(world, id); }),
      serverSyncStatusProvider.overrideWith(
          [this](const qint64& id) { return std::make_unique<HeldStatus>(world, id); }),
  }};
  // Comes after the container so that it is destroyed before it, as the screen is built on that
  // container.
  std::unique_ptr<ServerListScreen> screen;
  // What the navigation callbacks were asked for, in the order of the calls.
  QStringList went;
};

TEST_F(ServerListScreenTest, WithoutServersTheEmptyStateOffersTheWizardAndTheAddButton) {
  // No reload() is needed: the World was empty when SetUp() built the screen.
  ASSERT_TRUE(settle([&] { return screen->emptyState()->isVisible(); }));
  EXPECT_FALSE(screen->list()->isVisible());
  // The text carries an ampersand as the mnemonic marker, which is removed before comparing.
  EXPECT_EQ(screen->welcomeButton()->text().remove(u'&'), u"Set up Fidonet"_qs);
  EXPECT_TRUE(screen->addButton()->isVisible());
  EXPECT_EQ(screen->addButton()->toolTip(), u"Add server"_qs);
  // No engine: no sync-all button.
  EXPECT_FALSE(screen->syncButton()->isVisible());
  screen->welcomeButton()->click();
  screen->addButton()->click();
  // The wizard is reached by go, the editor of a new server by push.
  EXPECT_EQ(went, (QStringList{u"go /welcome"_qs, u"push /server/new"_qs}));
}

TEST_F(ServerListScreenTest, RowsShowTheirCountersLinesAndStatus) {
  world.servers = {server(1, u"Fido"_qs), server(2, u"Othernet"_qs, u"Weekend link"_qs),
                   server(3, u"Failing"_qs)};
  // Server 2 is left out on purpose of the comparison below: its groups are still loading.
  world.groups = {{1, 4}, {3, 2}};
  // The 3 comes back in the badge as " (+3)" and makes the name bold.
  world.counts[1] = {3, 5};
  world.unsent[2] = 7;
  SyncIdle failed;
  failed.ok = false;
  failed.at = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  failed.failure = SyncFailure(SyncFailureKind::other, SyncPhase::connecting, u"refused"_qs);
  world.status[3] = failed;
  // The same time as the failed exchange, so the two statuses differ in their outcome and only the
  // failed one may warn.
  SyncIdle fine;
  fine.ok = true;
  fine.at = failed.at;
  world.status[2] = fine;
  reload();
  // Stays attached until the end of the test, so it also watches the model while the counters
  // change below. In this mode it writes what it finds to the log as warnings.
  QAbstractItemModelTester tester(screen->list()->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Warning);
  ASSERT_TRUE(settle([&] { return screen->list()->model()->rowCount() == 3; }));
  EXPECT_TRUE(screen->list()->isVisible());

  const ServerRowLook fido = screen->lookOf(0);
  EXPECT_EQ(fido.name, u"Fido"_qs);
  EXPECT_EQ(fido.badge, u" (+3)"_qs);
  EXPECT_TRUE(fido.bold);
  EXPECT_EQ(fido.lines, QStringList{u"Groups: 4"_qs});
  // The name takes a line of its own: one line in the list plus the name makes 2. The failing row
  // below has two lines in its list and comes to 3.
  EXPECT_EQ(fido.lineCount(), 2);
  EXPECT_EQ(fido.unsent, 0);

  const ServerRowLook other = screen->lookOf(1);
  EXPECT_TRUE(other.badge.isEmpty());
  EXPECT_FALSE(other.bold);
  // Stops the test here if the count is wrong, since the next lines index into the list.
  ASSERT_EQ(other.lines.size(), 3);
  EXPECT_EQ(other.lines[0], u"Weekend link"_qs);
  EXPECT_EQ(other.lines[1], u"Groups: \u2026"_qs);
  EXPECT_FALSE(other.statusWarns);
  EXPECT_EQ(other.unsent, 7);

  const ServerRowLook failing = screen->lookOf(2);
  ASSERT_EQ(failing.lines.size(), 2);
  EXPECT_EQ(failing.lineCount(), 3);
  EXPECT_TRUE(failing.statusWarns);

  // Two-line rows are lower than three-line ones.
  const auto* model = screen->list()->model();
  // Compares row 0, which has two lines, with row 2, which has three.
  EXPECT_LT(screen->list()->visualRect(model->index(0, 0)).height(),
            screen->list()->visualRect(model->index(2, 0)).height());

  // A change of one server's counters reaches only its row's look.
  world.counts[1] = {0, 0};
  // Only this one provider is invalidated and the server list is left alone, so the row has to
  // pick up the change from its own counters.
  scope.invalidate(serverCountsProvider(1));
  // Asks for the look again each time round, because fido above is a copy taken before the change.
  ASSERT_TRUE(settle([&] { return !screen->lookOf(0).bold; }));
  EXPECT_TRUE(screen->lookOf(0).badge.isEmpty());
}

// A change of language relabels the server list at once: the header's buttons, the overflow
// menu, the rows, the edit command and the empty page say what a list opened in the new language
// says.
TEST_F(ServerListScreenTest, AChangeOfLanguageRelabelsEverythingAtOnce) {
  // One server has counted groups and the other a description and groups still loading, so both
  // forms of the groups line are among the texts compared.
  world.servers = {server(1, u"Fido"_qs), server(2, u"Othernet"_qs, u"Weekend link"_qs)};
  world.groups = {{1, 4}};
  world.counts[1] = {3, 5};
  reload();
  ASSERT_TRUE(settle([&] { return screen->list()->model()->rowCount() == 2; }));
  // Three sets of texts are taken: this one before the change, one from the same screen after it,
  // and one from a screen built afterwards, which serves as the reference.
  const QMap<QString, QString> english = lw::testing::shownTexts(screen.get());

  locale = u"ru"_qs;
  // The override returns the current value of locale, but it runs again only when the provider is
  // invalidated.
  scope.invalidate(uiLocaleProvider);
  settle([] { return false; }, 50);
  const QMap<QString, QString> relabelled = lw::testing::shownTexts(screen.get());
  // Shares the container with the first screen and so shows the same data; a difference between
  // the two then points to a text that was not relabelled.
  ServerListScreen fresh(scope);
  // The same size, so that texts which depend on the room available come out alike.
  fresh.resize(screen->size());
  fresh.show();
  ASSERT_TRUE(settle([&] { return fresh.list()->model()->rowCount() == 2; }));
  settle([] { return false; }, 50);
  const QMap<QString, QString> russian = lw::testing::shownTexts(&fresh);

  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  EXPECT_EQ(screen->addButton()->toolTip(), ru.serverListAddServer());
  EXPECT_EQ(screen->menuButton()->accessibleName(), ru.menuButtonTooltip());
  EXPECT_EQ(screen->overflowMenu()->actions().first()->text(), withMnemonic(ru.logTitle()));
  EXPECT_EQ(screen->welcomeButton()->text(), withMnemonic(ru.welcomeTitle()));
  // Guards the comparison that follows: if the language had not changed at all, the relabelled and
  // the reference texts would agree as well. Texts are matched by key, and a key the new screen
  // lacks reads as an empty string.
  int changed = 0;
  for (auto it = english.begin(); it != english.end(); ++it)
    if (russian.value(it.key()) != it.value()) ++changed;
  EXPECT_GE(changed, 8) << "the two languages should differ";
  EXPECT_EQ(lw::testing::textDifferences(relabelled, russian).toStdString(), "");
}

// An engine that does no work and counts the calls of enqueueAll(). Its own busyServers() is
// empty; the test feeds the busy state through busyServersProvider instead.
class CountingEngine : public SyncEngine {
 public:
  int all = 0;
  QCoro::Task<> enqueue(qint64, SyncScope, SyncTrigger) override { co_return; }
  QCoro::Task<> enqueueAll() override {
    // QCoro tasks start running when they are called, so the count has gone up by the time the
    // click returns.
    ++all;
    co_return;
  }
  QCoro::Task<> cancel(qint64) override { co_return; }
  EventStream<BusyServers> busyServers() override { return {}; }
  EventStream<ServerSyncEvent> events() override { return {}; }
  QCoro::Task<> dispose() override { co_return; }
};

// Sync-all asks for every server; while any exchange runs its progress ring stands in for it.
TEST(ServerListSyncAll, TheSyncAllButtonShowsItsBusyStateWhileAnyServerSyncs) {
  auto engine = std::make_shared<CountingEngine>();
  // The test decides through this stream which servers are busy. It is declared before the
  // container that listens to it.
  StreamController<BusyServers> busy;
  World world;
  ProviderContainer scope{{
      uiLocaleProvider.overrideWithValue(u"en"_qs),
      serversProvider.overrideWith([&] { return std::make_unique<HeldServers>(world); }),
      syncEngineProvider.overrideWithValue(std::shared_ptr<SyncEngine>(engine)),
      busyServersProvider.overrideWith([&] {
        return std::make_unique<StreamNotifier<BusyServers>>([&](Ref&) { return busy.stream(); });
      }),
  }};
  ServerListScreen screen(scope);
  screen.show();
  SyncButton* sync = screen.syncButton();
  ASSERT_TRUE(sync->isVisible());
  // Starts from a known state in which no server is busy.
  busy.add(BusyServers{});
  settle([] { return false; }, 20);
  ASSERT_TRUE(sync->button()->isVisible());
  EXPECT_TRUE(sync->button()->isEnabled());
  sync->button()->click();
  EXPECT_EQ(engine->all, 1);
  // Id 7 belongs to no server in the list, which is empty here: one busy id is enough to show the
  // ring.
  busy.add(BusyServers{7});
  ASSERT_TRUE(settle([&] { return sync->busy(); }));
  EXPECT_FALSE(sync->button()->isVisible());
  EXPECT_TRUE(sync->findChild<QProgressBar*>(u"syncProgress"_qs)->isVisible());
  busy.add(BusyServers{});
  ASSERT_TRUE(settle([&] { return !sync->busy(); }));
  EXPECT_TRUE(sync->button()->isVisible());
}

TEST_F(ServerListScreenTest, TheEditButtonOpensTheEditorAndNotTheServer) {
  world.servers = {server(5, u"Fido"_qs)};
  reload();
  ASSERT_TRUE(settle([&] { return screen->list()->model()->rowCount() == 1; }));
  // visualRect() is in the viewport's coordinates, so the clicks below go to the viewport and not
  // to the list itself.
  const QRect row = screen->list()->visualRect(screen->list()->model()->index(0, 0));
  // The delegate is asked where the button lies, so the test follows its layout and holds no
  // coordinates of its own.
  const QPoint button = screen->rowDelegate()->buttonRect(row).center();
  QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, button);
  // A double click on the button must not count as activating the row either.
  QTest::mouseDClick(screen->list()->viewport(), Qt::LeftButton, {}, button);
  EXPECT_FALSE(went.contains(u"open 5"_qs));
  // Only the first entry is compared, as the double click may ask for the editor once more.
  EXPECT_EQ(went.first(), u"push /server/5/edit"_qs);

  // One click on the row opens the server (a tap is a click here); a double click opens it once.
  went.clear();
  QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(went, QStringList{u"open 5"_qs});
  went.clear();
  // A double click as the desktop delivers it: a click, then the second press as a double click.
  QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(screen->list()->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(went, QStringList{u"open 5"_qs});

  // The row itself opens the server (activation: Enter), F2 the editor.
  went.clear();
  screen->list()->setFocus();
  // The keys act on the current row, so one has to be set, and the list has to have the focus.
  screen->list()->setCurrentIndex(screen->list()->model()->index(0, 0));
  QTest::keyClick(screen->list(), Qt::Key_Return);
  QTest::keyClick(screen->list(), Qt::Key_F2);
  EXPECT_EQ(went, (QStringList{u"open 5"_qs, u"push /server/5/edit"_qs}));
}

TEST_F(ServerListScreenTest, TheOverflowMenuLeadsToTheLogAddressBookSettingsAndAbout) {
  QStringList places;
  for (QAction* a : screen->overflowMenu()->actions()) {
    // Triggering the action does what choosing it would, without opening the menu. The order of
    // the actions is therefore the order of the entries in went.
    a->trigger();
    places << a->text().remove(u'&');
  }
  EXPECT_EQ(places, (QStringList{u"Mail activity"_qs,
                                 screen->overflowMenu()->actions()[1]->text().remove(u'&'),
                                 u"Settings"_qs, u"About"_qs}));
  EXPECT_EQ(went, (QStringList{u"push /log"_qs, u"push /addressbook"_qs, u"push /settings"_qs,
                               u"push /about"_qs}));
}

}  // namespace server_list_screen_test
}  // namespace lw
