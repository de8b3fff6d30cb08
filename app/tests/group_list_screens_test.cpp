// The group list offscreen: the model's rows and roles over a real store (tool rows, hidden
// groups, counters, the tree's folders), the row menu and its actions, the rescan dialog, the
// groups menu, the group list screen and the group picker; screenshots.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/providers/ui_providers.h"
#include "app/screens/groups/group_list_body.h"
#include "app/screens/groups/group_list_model.h"
#include "app/screens/groups/group_list_screen.h"
#include "app/screens/groups/group_picker_dialog.h"
#include "app/screens/groups/groups_menu.h"
#include "app/tests/screen_check.h"
#include "app/tests/shown_texts.h"
#include "app/tests/store_scope.h"
#include "app/theme/app_look.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/sync_button.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/lease_guarded_action.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_message_repository.h"
#include "sync/maintenance_steps.h"
#include "sync/sync_status_db.h"
#include "testing/async_testing.h"
#include "testing/recording_compose_service.h"

namespace lw {
namespace group_list_screens_test {

using testing::runTask;

// Messages that cannot be marked read: the disk is full.
class UnmarkableMessages : public DriftMessageRepository {
 public:
  using DriftMessageRepository::DriftMessageRepository;
  // The unreachable co_return is what makes this function a coroutine. The exception is therefore
  // kept in the returned task and comes out where the task is awaited, as a failed write would; a
  // plain function would throw at the call itself.
  QCoro::Task<> markRead(QList<qint64>, bool) override {
    throw StateError(u"disk full"_qs);
    co_return;
  }
};

// Polls the condition with 10000 as the limit and reports whether it came true. Callers assert on
// the result, because the lines after it use rows or dialogs that exist only once the condition
// holds.
template <typename P>
bool settle(P done) {
  return testing::settleUntil(done, 10000);
}

// Drives real widgets over a real store. The store side comes from StoreScope; this class adds one
// shown window at a time, a purger, the sync status database and a record of the routes that pages
// ask to open.
class GroupListScreens : public ::testing::Test, public testing::StoreScope {
 protected:
  GroupListScreens() : StoreScope(u"groups.db"_qs) {}
  void SetUp() override {
    // Has to exist before makeScope, which hands its raw address to the provider override.
    purger = std::make_unique<RetentionPurger>(*storage->servers, *storage->groups, *messages,
                                               *storage->drafts, dupes, [] { return -1; });
    // An English scope for tests that need nothing else. A test that needs another language or a
    // compose service calls makeScope again, which replaces this one.
    makeScope(u"en"_qs);
  }
  // followLanguage: the language follows its setting, as in the program (chooseLanguage).
  void makeScope(const QString& locale, bool followLanguage = false) {
    // The widgets in the window were built over *scope, so they go before another scope is opened.
    host.reset();
    // The purger override uses the aliasing form of shared_ptr: an empty owner with the purger's
    // address. Copies of it never delete the purger; the fixture's unique_ptr stays the sole
    // owner, and must therefore outlive the scope.
    std::vector<Override> overrides{
        retentionProvider.overrideWithValue(
            std::shared_ptr<RetentionPurger>(std::shared_ptr<void>(), purger.get())),
        syncStatusProvider.overrideWithValue(status)};
    // Null while SetUp runs, so that scope keeps the provider's own service. A test that wants
    // requests recorded sets compose first and then calls makeScope again.
    if (compose)
      overrides.push_back(
          composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>(compose)));
    if (followLanguage)
      openFollowingLanguage(std::move(overrides));
    else
      open(std::move(overrides), locale);
  }
  // Same order as in makeScope: the window with its widgets first, then what they were built over.
  void TearDown() override {
    host.reset();
    close();
  }
  // Stores a server and returns its id. The name is the same for all of them, so tests tell
  // servers apart by id alone.
  qint64 addServer(ServerKind kind, TosserDialect dialect = TosserDialect::auto_,
                   std::optional<int> product = std::nullopt) {
    ServerConfig::Fields f;
    f.name = u"Fido"_qs;
    f.kind = kind;
    f.tosserDialect = dialect;
    const qint64 id = runTask(storage->servers->upsert(ServerConfig(std::move(f))));
    // The product code is learned from the uplink's packets, never written by upsert.
    if (product) runTask(storage->servers->setUplinkProductCode(id, *product));
    return id;
  }
  // Stores a group and returns the id the store gave it. No id is set in the fields, so each call
  // is meant to add a group, not to change one.
  qint64 addGroup(qint64 server, const QString& name, GroupKind kind = GroupKind::echo,
                  bool visible = true) {
    Group::Fields f;
    f.serverId = server;
    f.name = name;
    f.kind = kind;
    f.visible = visible;
    return runTask(storage->groups->upsert(Group(f)));
  }
  // Stores one unread message. All fields but the subject are fixed, the arrival time too, so
  // results don't depend on the clock. It writes through the fixture's messages member and not
  // through storage->messages, which lets a test swap the latter for a failing repository.
  void addMessage(qint64 groupId, const QString& subject) {
    IncomingMessage::Fields f;
    f.envelope.from = MessageAddressee(u"Ann"_qs, FtnAddress(2, 5020, 1));
    f.envelope.to = MessageAddressee(u"All"_qs);
    f.envelope.subject = subject;
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);
    f.area = u"AREA"_qs;
    f.body = EncodedText(u"text"_qs, QByteArray("text"), u"utf-8"_qs);
    runTask(messages->insert(groupId, IncomingMessage(f)));
  }
  // Counts the unread messages only. It serves as the group's total here because the tests never
  // succeed in marking one read; the same number also shows that a failed marking left the message
  // unread.
  qint64 storedIn(qint64 groupId) {
    return runTask(storage->messages->queryUnreadIds(groupId)).size();
  }
  // Puts the page into a new window, which takes ownership of it. The previous window is destroyed
  // with its page, so pointers to an earlier page or its model are dead after this call.
  void show(QWidget* page) {
    host = std::make_unique<QMainWindow>();
    host->setCentralWidget(page);
    new SnackBarHost(host.get());
    host->resize(420, 640);
    host->show();
    // Focus and key events need an active window. The assertion leaves only this helper: on
    // failure the test is marked failed, but the caller goes on.
    QApplication::setActiveWindow(host.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  }
  // Builds and shows a group list whose navigation is recorded in pushed instead of opening pages.
  // The window owns the result, which stays valid until the next show() or makeScope().
  GroupListBody* body(qint64 server, GroupRowStyle style, bool tree = false) {
    GroupListBody::Options o;
    o.style = style;
    o.tree = tree;
    auto* b = new GroupListBody(*scope, server, o);
    b->setPush([this](const QString& to) { pushed << to; });
    show(b);
    return b;
  }
  // The display text of the rows from top to bottom, read from the model, so rows scrolled out of
  // view count too.
  static QStringList names(const GroupListBody& b) {
    QStringList out;
    for (int i = 0; i < b.model()->rowCount(); ++i) out << b.model()->index(i, 0).data().toString();
    return out;
  }
  // Gives -1 when no row has that name, which the tests use to see that a row has gone. The row is
  // looked up again before each use, since a change in the list can shift the numbers.
  int rowNamed(const GroupListBody& b, const QString& name) { return names(b).indexOf(name); }
  QVariant role(const GroupListBody& b, const QString& name, int role) {
    return b.model()->index(rowNamed(b, name), 0).data(role);
  }

  // Declared before the purger that refers to it, so it is destroyed after the purger.
  DriftDupeIndex dupes{db};
  // The areafix robot's requests, when a test gives the scope a compose service.
  std::shared_ptr<testing::RecordingComposeService> compose;
  std::unique_ptr<RetentionPurger> purger;
  // The same object is given to the scope, so a lease taken through this pointer is one that the
  // actions under test run into.
  std::shared_ptr<SyncStatusDb> status =
      std::make_shared<SyncStatusDb>(SyncStatusDb::inDir(dir.path()));
  std::unique_ptr<QMainWindow> host;
  // Kept across pages of one test; tests that check several steps clear it between them.
  QStringList pushed;
};

// Three stored groups give six rows on an FTN server in the desktop style, because drafts, outbox
// and inbound files are added as tool rows between netmail and the rest. The order in which the
// groups were stored doesn't matter: RU.GOLF went in first and is listed last.
TEST_F(GroupListScreens, RowOrderPerStyleAndServerKind) {
  const qint64 ftn = addServer(ServerKind::ftn);
  addGroup(ftn, u"RU.GOLF"_qs);
  addGroup(ftn, u"Netmail"_qs, GroupKind::netmail);
  addGroup(ftn, u"Starred"_qs, GroupKind::starred);
  {
    auto* desktop = body(ftn, GroupRowStyle::desktop);
    // Checks the model's signals and indexes at each change and aborts on an inconsistency. The
    // enclosing block ends its life before the next body() call destroys the model it watches.
    QAbstractItemModelTester tester(desktop->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(settle([&] { return desktop->model()->rowCount() == 6; }));
    EXPECT_EQ(names(*desktop),
              QStringList({"Netmail", "Drafts", "Outbox", "Inbound files", "Starred", "RU.GOLF"}));
    // No outbox number while nothing is queued.
    EXPECT_EQ(role(*desktop, u"Outbox"_qs, GroupListModel::counterRole).toString(), QString());
  }

  // A news server gets two tool rows, without inbound files, so one group makes three rows.
  const qint64 nntp = addServer(ServerKind::nntp);
  addGroup(nntp, u"comp.lang.c"_qs);
  auto* news = body(nntp, GroupRowStyle::desktop);
  ASSERT_TRUE(settle([&] { return news->model()->rowCount() == 3; }));
  EXPECT_EQ(names(*news), QStringList({"Drafts", "Outbox", "comp.lang.c"}));

  // Hidden groups appear through "Show invisible", dimmed; the hint when all are hidden.
  const qint64 quiet = addServer(ServerKind::ftn);
  // The only group is hidden, and the phone style adds no tool rows, so the hint is the single row
  // and row 0 is the one to activate.
  addGroup(quiet, u"RU.HIDDEN"_qs, GroupKind::echo, false);
  auto* phone = body(quiet, GroupRowStyle::phone);
  ASSERT_TRUE(settle([&] { return names(*phone) == QStringList({"All groups are hidden"}); }));
  phone->activateRow(0);  // "Show invisible"
  ASSERT_TRUE(settle([&] { return names(*phone) == QStringList({"RU.HIDDEN"}); }));
  EXPECT_DOUBLE_EQ(role(*phone, u"RU.HIDDEN"_qs, GroupListModel::opacityRole).toDouble(), 0.55);
  // Activating the hint goes through the same per-server setting as the menu entry, so the choice
  // is held in the scope and not in the page.
  EXPECT_TRUE(scope->read(showInvisibleGroupsProvider(quiet)));
}

// The model alone, without store or widgets, so each number can be traced from the row or the
// counts to the role that shows it.
TEST_F(GroupListScreens, CountersFoldersAndTheirChanges) {
  GroupListModel model(lookupAppLocalizations(u"en"_qs));
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  Group::Fields f;
  f.id = 7;
  f.serverId = 1;
  f.name = u"RU.GOLF"_qs;
  f.kind = GroupKind::echo;
  GroupListRow golf;
  golf.group = Group(f);
  GroupListRow folder;
  folder.kind = GroupListRowKind::folder;
  folder.path = u"ru"_qs;
  folder.label = u"RU"_qs;
  folder.count = 12;
  folder.unread = 5;
  model.setStyle(GroupRowStyle::desktop);
  model.setRows({folder, golf});
  // A folder shows unread and then its count, here 5 and 12, and is bold (700) while something in
  // it is unread.
  EXPECT_EQ(model.index(0, 0).data(GroupListModel::counterRole).toString(), u"5 · 12"_qs);
  EXPECT_EQ(model.index(0, 0).data(GroupListModel::weightRole).toInt(), 700);
  // A counter change reports its own row only.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // Ten messages, three of them unread. The counter shows the unread 3 first; once read messages
  // are to be shown it gives 10 - 3 = 7. The group is addressed by its id 7, which sits in row 1
  // below the folder.
  model.setCounts(7, GroupCounts(10, 3, 0, 0));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(model.index(1, 0).data(GroupListModel::weightRole).toInt(), 700);
  EXPECT_EQ(model.index(1, 0).data(GroupListModel::counterRole).toString(), u"3"_qs);
  model.setShowRead(true);
  EXPECT_EQ(model.index(1, 0).data(GroupListModel::counterRole).toString(), u"7"_qs);
  // The third number goes to the badges as an arrow with 2, apart from the counter. With no unread
  // left, the weight falls back to 400.
  model.setCounts(7, GroupCounts(10, 0, 2, 0));
  EXPECT_EQ(model.index(1, 0).data(GroupListModel::weightRole).toInt(), 400);
  EXPECT_EQ(model.index(1, 0).data(GroupListModel::badgesRole).toString(), u" ↑2"_qs);
  // The folder without unread: only its count, plain; the list applied as changes.
  folder.unread = 0;
  // The spies start before the second setRows, to prove that rows already listed are updated in
  // place. A reset or a reinsertion would cost a view its current row and its scroll position.
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  GroupListRow deep = golf;
  // The depth reported for indenting is capped: a row at depth 6 gives 4, so a deep tree keeps
  // room for the names.
  deep.depth = 6;
  model.setRows({folder, deep});
  EXPECT_EQ(reset.size(), 0);
  EXPECT_EQ(inserted.size(), 0);
  EXPECT_EQ(model.index(0, 0).data(GroupListModel::counterRole).toString(), u"12"_qs);
  EXPECT_EQ(model.index(0, 0).data(GroupListModel::weightRole).toInt(), 400);
  EXPECT_EQ(model.index(1, 0).data(GroupListModel::depthRole).toInt(), 4);
}

// A paint device that keeps the texts drawn on it.
class TextRecorder : public QPaintDevice {
 public:
  // Filled by the engine through a reference, one entry for each text item drawn, in drawing
  // order.
  QStringList texts;
  // The base class declares this const but wants a pointer to a non-const engine, hence the
  // mutable member.
  QPaintEngine* paintEngine() const override { return &_engine; }

 protected:
  // QPainter and the font code ask the device for its size and resolution. The fixed answers, 400
  // by 100 at 96 dpi, make the measured text widths independent of the screen.
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return 400;
      case PdmHeight:
        return 100;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDepth:
        return 32;
      case PdmDevicePixelRatio:
        return 1;
      // Qt divides this value by the same scale to get the ratio, so the scale itself means 1.0.
      // The default answer of 1 would give a ratio close to zero.
      case PdmDevicePixelRatioScaled:
        return int(QPaintDevice::devicePixelRatioFScale());
      default:
        return 1;
    }
  }

 private:
  // Keeps texts and drops pictures and shapes. It claims all features, so that QPainter passes the
  // drawing on instead of emulating parts of it.
  class Engine : public QPaintEngine {
   public:
    explicit Engine(QStringList& out) : QPaintEngine(AllFeatures), _out(out) {}
    // QPainter stays inactive when this returns false, and then nothing would be recorded.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    // An item is one run of text handed over in one piece, already shortened if the delegate
    // shortened it. That is why the test can look for the cut name and for the whole counter.
    void drawTextItem(const QPointF&, const QTextItem& item) override { _out.append(item.text()); }
    Type type() const override { return User; }

   private:
    QStringList& _out;
  };
  mutable Engine _engine{texts};
};

// Paints two rows with the same wide counter into 260 pixels: the short name must come out whole,
// the long one cut with an ellipsis, and the counter whole in both.
TEST_F(GroupListScreens, AFolderPaneRowCutsALongNameBeforeItsCounters) {
  GroupListModel model(lookupAppLocalizations(u"en"_qs));
  model.setStyle(GroupRowStyle::desktop);
  Group::Fields f;
  f.serverId = 1;
  f.kind = GroupKind::echo;
  QList<GroupListRow> rows;
  for (const QString& name : {u"RU.TEST"_qs, u"RU.A.VERY.LONG.ECHO.NAME.FOR.THE.FOLDER.PANE"_qs}) {
    // Ids run 1, 2 in row order, so row + 1 below names the group whose counts are set.
    f.id = rows.size() + 1;
    f.name = name;
    GroupListRow row;
    row.group = Group(f);
    rows.append(row);
  }
  model.setRows(rows);
  GroupRowDelegate delegate;
  QListView view;  // the style's host
  for (int row = 0; row < 2; ++row) {
    // Chosen for a wide text: 99993 unread, and the fourth number adds (+99993) as a badge.
    // Asserting the exact string first makes sure the painting is tested with a counter that
    // really takes up room.
    model.setCounts(row + 1, GroupCounts(100000, 99993, 0, 99993));
    const QModelIndex index = model.index(row, 0);
    const QString counters = index.data(GroupListModel::counterRole).toString() +
                             index.data(GroupListModel::badgesRole).toString();
    ASSERT_EQ(counters, u"99993 (+99993)"_qs);
    QStyleOptionViewItem option;
    // Takes palette, font and state from the view; the widget set next lets the delegate find a
    // style, as it would inside a real list.
    option.initFrom(&view);
    option.widget = &view;
    option.rect = QRect(0, 0, 260, delegate.sizeHint(option, index).height());
    TextRecorder device;
    {
      // The block ends the painter before the device's texts are read, and before the device
      // itself goes.
      QPainter painter(&device);
      delegate.paint(&painter, option, index);
    }
    // On a failure this prints all the texts that were drawn, which tells a missing name from one
    // cut differently.
    SCOPED_TRACE(device.texts.join(u" | "_qs).toStdString());
    EXPECT_TRUE(device.texts.contains(counters));
    if (row == 0) {
      EXPECT_TRUE(device.texts.contains(u"RU.TEST"_qs));
    } else {
      EXPECT_TRUE(std::any_of(device.texts.begin(), device.texts.end(), [](const QString& t) {
        return t.startsWith(u"RU.A."_qs) && t.endsWith(u"…"_qs);
      }));
    }
  }
}

TEST_F(GroupListScreens, TheRowMenuAndItsActions) {
  const qint64 ftn = addServer(ServerKind::ftn);
  const qint64 netmail = addGroup(ftn, u"Netmail"_qs, GroupKind::netmail);
  const qint64 golf = addGroup(ftn, u"RU.GOLF"_qs);
  auto* b = body(ftn, GroupRowStyle::desktop);
  // Netmail, three tool rows and RU.GOLF; waiting for all five keeps the row numbers stable for
  // the lines below.
  ASSERT_TRUE(settle([&] { return b->model()->rowCount() == 5; }));
  // The netmail group without unread mail opens its settings at once.
  EXPECT_EQ(b->openRowMenu(rowNamed(*b, u"Netmail"_qs)), nullptr);
  EXPECT_EQ(pushed, QStringList({u"/server/%1/group/%2/settings"_qs.arg(
                        QString::number(ftn), QString::number(netmail))}));
  // An echo's menu: entries named group-menu-<action>, subtitles as tooltips, 200..520 wide.
  QMenu* menu = b->openRowMenu(rowNamed(*b, u"RU.GOLF"_qs), QPoint(10, 10));
  ASSERT_NE(menu, nullptr);
  QStringList objects;
  for (QAction* a : menu->actions()) objects << a->objectName();
  EXPECT_EQ(objects,
            QStringList({"group-menu-settings", "group-menu-delete", "group-menu-toggleHidden"}));
  // Index 2 is toggleHidden, as the list of object names just checked shows.
  EXPECT_EQ(menu->actions()[2]->toolTip(), u"Removed from the group list; mail keeps arriving"_qs);
  EXPECT_GE(menu->minimumWidth(), 200);
  EXPECT_LE(menu->maximumWidth(), 520);
  menu->close();
  // Hiding stores the group hidden and says how to bring it back.
  b->runRowAction(rowNamed(*b, u"RU.GOLF"_qs), GroupRowAction::toggleHidden);
  ASSERT_TRUE(settle([&] { return rowNamed(*b, u"RU.GOLF"_qs) < 0; }));
  // The row has left the list because the change reached the store, so the stored group is read
  // back too and not only the view.
  EXPECT_FALSE(runTask(storage->groups->getById(golf))->visible());
  auto* snack = SnackBarHost::of(b);
  ASSERT_NE(snack, nullptr);
  EXPECT_EQ(snack->currentText(),
            u"RU.GOLF hidden — «Show invisible» in the menu brings it back"_qs);
}

// The desktop folder pane: one click opens an area (the drafts and tool rows too), the current
// row follows the area shown, and rows coming and going open nothing.
TEST_F(GroupListScreens, InTheFolderPaneOneClickOpensAndTheCurrentRowFollowsTheAreaShown) {
  const qint64 ftn = addServer(ServerKind::ftn);
  addGroup(ftn, u"Netmail"_qs, GroupKind::netmail);
  const qint64 golf = addGroup(ftn, u"RU.GOLF"_qs);
  const qint64 test = addGroup(ftn, u"RU.TEST"_qs);
  auto* b = body(ftn, GroupRowStyle::desktop);
  ASSERT_TRUE(settle([&] { return rowNamed(*b, u"RU.TEST"_qs) >= 0; }));
  // Clicks where the row is at that moment; the event goes to the viewport because item views take
  // their mouse input there.
  const auto click = [&](const QString& name) {
    const QModelIndex i = b->model()->index(rowNamed(*b, name), 0);
    QTest::mouseClick(b->view()->viewport(), Qt::LeftButton, {}, b->view()->visualRect(i).center());
  };
  const QString server = u"/server/"_qs + QString::number(ftn);
  click(u"RU.GOLF"_qs);
  EXPECT_EQ(pushed, QStringList({server + u"/group/"_qs + QString::number(golf)}));
  // Nothing reacts to the recorded route, so the test itself plays the page that tells the list
  // which area is now shown.
  b->setSelectedGroup(golf);
  EXPECT_EQ(b->view()->currentIndex().row(), rowNamed(*b, u"RU.GOLF"_qs));
  click(u"Drafts"_qs);
  EXPECT_EQ(pushed.last(), server + u"/drafts"_qs) << "a tool row opens on one click";
  pushed.clear();

  // The area shown moves elsewhere (a message opened in its own group): the current row follows
  // without opening anything; a group hidden above it moves it without opening anything either.
  b->setSelectedGroup(test);
  EXPECT_EQ(b->view()->currentIndex().row(), rowNamed(*b, u"RU.TEST"_qs));
  // RU.GOLF stands above RU.TEST, so its removal moves the current row up by one. The current row
  // must follow the group, not the number, and that move must not count as an activation.
  b->runRowAction(rowNamed(*b, u"RU.GOLF"_qs), GroupRowAction::toggleHidden);
  ASSERT_TRUE(settle([&] { return rowNamed(*b, u"RU.GOLF"_qs) < 0; }));
  EXPECT_EQ(b->view()->currentIndex().row(), rowNamed(*b, u"RU.TEST"_qs));
  EXPECT_TRUE(pushed.isEmpty()) << pushed.join(u", "_qs).toStdString();
  // Exactly one row stays selected; a leftover selection would highlight two areas at once.
  EXPECT_EQ(b->view()->selectionModel()->selectedRows().size(), 1);
}

// A tap is one click on this desktop: in the folder pane and in the phone layout one click folds
// or unfolds a folder of the echo tree and opens a group; Enter does the same; a double click
// does it once.
TEST_F(GroupListScreens, OneClickOrEnterOpensEveryRowAndADoubleClickOpensOnce) {
  const qint64 ftn = addServer(ServerKind::ftn);
  const qint64 chess = addGroup(ftn, u"RU.CHESS"_qs);
  addGroup(ftn, u"RU.GO"_qs);
  const QString server = u"/server/"_qs + QString::number(ftn);
  for (GroupRowStyle style : {GroupRowStyle::desktop, GroupRowStyle::phone}) {
    SCOPED_TRACE(style == GroupRowStyle::desktop ? "desktop" : "phone");
    // The unfolded folders are kept in the scope for each server and outlive the page, so each
    // pass starts by folding everything.
    scope->notifier<ExpandedFoldersNotifier>(sidebarExpandedProvider(ftn)).set({});
    pushed.clear();
    auto* b = body(ftn, style, true);
    // The row of RU.CHESS, or -1 while its folder is folded. It matches on the ending only, so it
    // holds whether a leaf shows its full name or a shortened one.
    const auto leaf = [&] {
      for (const QString& name : names(*b))
        if (name.endsWith(u"CHESS"_qs)) return int(names(*b).indexOf(name));
      return -1;
    };
    ASSERT_TRUE(settle([&] { return rowNamed(*b, u"RU"_qs) >= 0; }))
        << names(*b).join(u", "_qs).toStdString();
    const auto at = [&](int row) {
      return b->view()->visualRect(b->model()->index(row, 0)).center();
    };
    // A double click as the desktop delivers it: a click, then the second press as a double click.
    const auto doubleClick = [&](int row) {
      const QPoint p = at(row);
      QTest::mouseClick(b->view()->viewport(), Qt::LeftButton, {}, p);
      QTest::mouseDClick(b->view()->viewport(), Qt::LeftButton, {}, p);
    };
    QTest::mouseClick(b->view()->viewport(), Qt::LeftButton, {}, at(rowNamed(*b, u"RU"_qs)));
    ASSERT_TRUE(settle([&] { return leaf() >= 0; }))
        << "one click did not unfold RU: " << names(*b).join(u", "_qs).toStdString();
    // RU is unfolded at this point, so a double click that counts once leaves it folded. Counted
    // twice it would fold and unfold, and the leaf would still be there.
    doubleClick(rowNamed(*b, u"RU"_qs));
    ASSERT_TRUE(settle([&] { return leaf() < 0; })) << "a double click folded and unfolded RU";
    QTest::mouseClick(b->view()->viewport(), Qt::LeftButton, {}, at(rowNamed(*b, u"RU"_qs)));
    ASSERT_TRUE(settle([&] { return leaf() >= 0; }));
    QTest::mouseClick(b->view()->viewport(), Qt::LeftButton, {}, at(leaf()));
    EXPECT_EQ(pushed, QStringList({server + u"/group/"_qs + QString::number(chess)}));
    pushed.clear();
    doubleClick(leaf());
    EXPECT_EQ(pushed.size(), 1) << "a double click opened the group twice";
    // A right click opens the row's menu, not the row.
    pushed.clear();
    QTest::mouseClick(b->view()->viewport(), Qt::RightButton, {}, at(rowNamed(*b, u"RU"_qs)));
    EXPECT_TRUE(leaf() >= 0) << "a right click folded RU";
    // Enter on the current row: the folder folds, as a click folds it.
    b->view()->setFocus();
    // Making the row current must not open it by itself; the fold comes from the key press, and
    // pushed staying empty shows that a folder opens no page.
    b->view()->setCurrentIndex(b->model()->index(rowNamed(*b, u"RU"_qs), 0));
    QTest::keyClick(b->view(), Qt::Key_Return);
    EXPECT_TRUE(settle([&] { return leaf() < 0; }));
    EXPECT_TRUE(pushed.isEmpty());
  }
}

TEST_F(GroupListScreens, TheRescanDialogAndRefusals) {
  const AppLocalizations& t = lookupAppLocalizations(u"en"_qs);
  // The last two arguments decide the dialog's form: with the first one false there is no number
  // field, and with the second one true a warning about subscribing appears. The further dialogs
  // below cover both.
  std::unique_ptr<QDialog> dialog(RescanCountDialog::build(nullptr, t, u"RU.GOLF"_qs, true, false));
  auto* field = dialog->findChild<QLineEdit*>(u"rescanCount"_qs);
  auto* request = dialog->findChild<QPushButton*>(u"rescanRequest"_qs);
  auto* error = dialog->findChild<QLabel*>(u"rescanCountError"_qs);
  auto* large = dialog->findChild<QLabel*>(u"rescanCountLargeWarning"_qs);
  ASSERT_TRUE(field && request && error && large);
  // isVisible() is false for any child of a window that isn't shown, so without this the checks on
  // the error and warning labels would mean nothing.
  dialog->show();
  EXPECT_EQ(dialog->windowTitle(), u"Rescan RU.GOLF"_qs);
  EXPECT_EQ(field->text(), u"100"_qs);
  EXPECT_TRUE(request->isEnabled());
  // 0 and 1000001 lie just outside the range 1 to 1000000, and an empty field is refused as well.
  // 20000 is accepted with a warning, and the spaces around 250 are ignored. The error label shows
  // exactly when the button is disabled.
  const struct {
    const char* text;
    bool enabled;
    bool largeShown;
  } cases[] = {{"0", false, false},
               {"1000001", false, false},
               {"", false, false},
               {"20000", true, true},
               {" 250 ", true, false}};
  for (const auto& c : cases) {
    field->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(request->isEnabled(), c.enabled) << c.text;
    EXPECT_EQ(error->isVisible(), !c.enabled) << c.text;
    EXPECT_EQ(large->isVisible(), c.largeShown) << c.text;
  }
  EXPECT_EQ(error->text(), u"Enter a number from 1 to 1000000"_qs);
  // Reads the field as the last case left it, so " 250 " has to stay at the end of the table.
  EXPECT_EQ(rescanDialogCount(dialog.get()), 250);

  std::unique_ptr<QDialog> dbridge(
      RescanCountDialog::build(nullptr, t, u"RU.GOLF"_qs, false, false));
  EXPECT_EQ(dbridge->findChild<QLineEdit*>(u"rescanCount"_qs), nullptr);
  EXPECT_NE(dbridge->findChild<QLabel*>(u"rescanNoCount"_qs), nullptr);
  // No count rather than a default, so a caller can tell that the dialog didn't ask for one.
  EXPECT_EQ(rescanDialogCount(dbridge.get()), std::nullopt);
  std::unique_ptr<QDialog> fastecho(
      RescanCountDialog::build(nullptr, t, u"RU.GOLF"_qs, true, true));
  EXPECT_NE(fastecho->findChild<QLabel*>(u"rescanSubscribesWarning"_qs), nullptr);
}

TEST_F(GroupListScreens, RescanFromTheRowMenuRefusesGEchoAndBbbsUplinks) {
  // Set before makeScope, which puts it into the new scope; the one from SetUp was built without
  // it.
  compose = std::make_shared<testing::RecordingComposeService>();
  makeScope(u"en"_qs);
  const AppLocalizations& t = lookupAppLocalizations(u"en"_qs);
  // With the automatic dialect the product code decides, so 0x61 leads to a refusal. The last case
  // has the same code but a dialect set by hand, which wins and brings up the normal count dialog.
  const struct {
    TosserDialect dialect;
    int product;
    const char* dialog;
    QString text;
  } cases[] = {{TosserDialect::auto_, 0x61, "rescanRefusal", t.rescanNoCommandGecho()},
               {TosserDialect::auto_, 0x1FF, "rescanRefusal", t.rescanNoCommandBbbs()},
               {TosserDialect::auto_, 0x110, "rescanRefusal", t.rescanNoCommandBbbs()},
               {TosserDialect::hpt, 0x61, "rescanCountDialog", QString()}};
  for (const auto& c : cases) {
    const qint64 ftn = addServer(ServerKind::ftn, c.dialect, c.product);
    addGroup(ftn, u"RU.GOLF"_qs);
    auto* b = body(ftn, GroupRowStyle::desktop);
    // The row can be listed before the server's kind, which brings the areafix entries, is read.
    ASSERT_TRUE(settle([&] {
      const int row = rowNamed(*b, u"RU.GOLF"_qs);
      if (row < 0) return false;
      for (const GroupRowMenuEntry& e : b->rowMenuEntries(row))
        if (e.action == GroupRowAction::rescan) return true;
      return false;
    })) << c.product;
    QMenu* menu = b->openRowMenu(rowNamed(*b, u"RU.GOLF"_qs), QPoint(10, 10));
    ASSERT_NE(menu, nullptr);
    auto* rescan = menu->findChild<QAction*>(u"group-menu-rescan"_qs);
    ASSERT_NE(rescan, nullptr) << c.product;
    rescan->trigger();
    menu->close();
    // The dialog appears only after asynchronous work started by the entry, so it isn't expected
    // right after the trigger.
    ASSERT_TRUE(settle([&] { return b->rescanDialog() != nullptr; })) << c.product;
    QDialog* dialog = b->rescanDialog();
    EXPECT_EQ(dialog->objectName(), QString::fromLatin1(c.dialog)) << c.product;
    // An empty text marks the case that expects the count dialog, where there is no refusal to
    // compare.
    if (!c.text.isEmpty()) {
      auto* text = dialog->findChild<QLabel*>(u"rescanRefusalText"_qs);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text(), c.text);
      EXPECT_EQ(dialog->findChild<QLineEdit*>(u"rescanCount"_qs), nullptr);
    }
    dialog->reject();
    // Lets work that was already queued run, so a request sent in spite of the rejected dialog
    // would be recorded before the check.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_TRUE(compose->areafixCalls.isEmpty()) << c.product;
  }
}

// The top-level dialog of that object name, if one is open.
QDialog* openDialog(const QString& name) {
  // Only visible dialogs count: one that was answered may still exist until it is deleted, and a
  // second question must not be mistaken for the first.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible())
      return d;
  return nullptr;
}

TEST_F(GroupListScreens, EmptyingStepsBackWhileAnExchangeHoldsTheLease) {
  const qint64 ftn = addServer(ServerKind::ftn);
  const qint64 dupesId = addGroup(ftn, u"Dupes"_qs, GroupKind::dupes);
  addMessage(dupesId, u"a"_qs);
  addMessage(dupesId, u"b"_qs);
  auto* b = body(ftn, GroupRowStyle::desktop);
  // Finds the row by the group's id, so the test doesn't depend on the label given to this kind of
  // group.
  ASSERT_TRUE(settle([&] { return b->model()->rowOfGroup(dupesId) >= 0; }));
  QStringList objects;
  for (const GroupRowMenuEntry& e : b->rowMenuEntries(b->model()->rowOfGroup(dupesId)))
    objects << groupRowActionName(e.action);
  ASSERT_TRUE(objects.contains(u"empty"_qs)) << objects.join(u',').toStdString();
  auto* snack = SnackBarHost::of(b);
  ASSERT_NE(snack, nullptr);
  // The lease is kept per server under this key, for example server_3 for id 3; another key
  // wouldn't collide with the action under test.
  const QString key = u"server_"_qs + QString::number(ftn);
  ASSERT_TRUE(status->tryAcquireLease(key, u"sync-9"_qs));
  // Runs the action and answers its question with yes. The question comes up even while the lease
  // is held; the refusal follows the answer. It is used twice, so both attempts take the same
  // path.
  auto emptyConfirmed = [&] {
    b->runRowAction(b->model()->rowOfGroup(dupesId), GroupRowAction::empty);
    ASSERT_TRUE(settle([] { return openDialog(u"confirmDialog"_qs) != nullptr; }));
    openDialog(u"confirmDialog"_qs)->findChild<QPushButton*>(u"confirmButton"_qs)->click();
  };
  emptyConfirmed();
  ASSERT_TRUE(settle([&] { return !snack->currentText().isEmpty(); }));
  EXPECT_EQ(snack->currentText(), u"A mail exchange is running — try again when it finishes"_qs);
  // The refusal must come before anything is deleted: both messages are still there.
  EXPECT_EQ(storedIn(dupesId), 2);
  // Once the exchange is over the same question empties the group.
  status->releaseLease(key, u"sync-9"_qs);
  emptyConfirmed();
  ASSERT_TRUE(settle([&] { return storedIn(dupesId) == 0; }));
  ASSERT_TRUE(settle([&] { return snack->currentText() == u"Purged 2 messages (2 unread)"_qs; }));
}

TEST_F(GroupListScreens, MarkingReadThatFailsSaysSoAndLogsIt) {
  const qint64 ftn = addServer(ServerKind::ftn);
  const qint64 golf = addGroup(ftn, u"RU.GOLF"_qs);
  addMessage(golf, u"a"_qs);
  // Swapped in before the list is built, so the actions find the failing repository. Only markRead
  // is replaced; reading and counting still work on the same database.
  storage->messages = std::make_shared<UnmarkableMessages>(db);
  // Earlier tests in the same process may have left lines, and the search below must match only
  // those of this test.
  DiagnosticsLog::clearForTesting();
  auto* b = body(ftn, GroupRowStyle::desktop);
  ASSERT_TRUE(settle([&] { return rowNamed(*b, u"RU.GOLF"_qs) >= 0; }));
  auto* snack = SnackBarHost::of(b);
  ASSERT_NE(snack, nullptr);
  // Looks for one line with both the action's name and the error's text, so two unrelated lines
  // can't satisfy it together.
  auto logged = [](const QString& what) {
    for (const QString& line : DiagnosticsLog::lines())
      if (line.contains(u"group list: "_qs + what + u" — "_qs) && line.contains(u"disk full"_qs))
        return true;
    return false;
  };
  // From the row menu.
  b->runRowAction(rowNamed(*b, u"RU.GOLF"_qs), GroupRowAction::markRead);
  ASSERT_TRUE(settle([&] { return snack->currentText().startsWith(u"Error: "_qs); }));
  EXPECT_TRUE(snack->currentText().contains(u"disk full"_qs)) << snack->currentText().toStdString();
  EXPECT_TRUE(logged(u"mark read"_qs));
  // Marking all echoes read, after its question.
  detach(markAllEchoesReadFlow(b, *scope, ftn), u"mark all"_qs);
  ASSERT_TRUE(settle([] { return openDialog(u"confirmDialog"_qs) != nullptr; }));
  openDialog(u"confirmDialog"_qs)->findChild<QPushButton*>(u"confirmButton"_qs)->click();
  // Waits for the log and not for the snack bar, which still shows the error of the first action
  // and would end the wait at once.
  ASSERT_TRUE(settle([&] { return logged(u"mark all echoes read"_qs); }));
  EXPECT_TRUE(snack->currentText().startsWith(u"Error: "_qs));
  // Neither failure marked the message read.
  EXPECT_EQ(storedIn(golf), 1);
}

TEST_F(GroupListScreens, TheGroupsMenuIsRebuiltAtEveryOpening) {
  const qint64 nntp = addServer(ServerKind::nntp);
  addGroup(nntp, u"comp.lang.c"_qs);
  auto* screen = new GroupListScreen(*scope, nntp);
  show(screen);
  // The screen lists the group alone, without the tool rows of the desktop style.
  ASSERT_TRUE(settle([&] { return screen->body()->model()->rowCount() == 1; }));
  EXPECT_EQ(screen->subscriptionsButton()->toolTip(), u"Subscriptions"_qs);
  EXPECT_EQ(screen->menuButton()->toolTip(), u"Menu"_qs);
  fillGroupsMenu(screen->menu(), screen, *scope, nntp);
  QStringList objects;
  for (QAction* a : screen->menu()->actions())
    if (!a->isSeparator()) objects << a->objectName();
  EXPECT_EQ(objects, QStringList({"groups-menu-search", "groups-menu-newFilterGroup",
                                  "groups-menu-unreadOnly", "groups-menu-showInvisible",
                                  "groups-menu-markAllEchoesRead", "groups-menu-outbox",
                                  "groups-menu-syncLog", "groups-menu-subscriptions"}));
  auto* unread = screen->menu()->findChild<QAction*>(u"groups-menu-unreadOnly"_qs);
  EXPECT_FALSE(unread->isChecked());
  unread->trigger();
  EXPECT_TRUE(scope->read(unreadGroupsOnlyProvider(nntp)));
  fillGroupsMenu(screen->menu(), screen, *scope, nntp);
  // Refilling replaces the menu's actions, so the earlier pointer must not be used any more. The
  // new entry takes its check mark from the setting that the first trigger changed.
  unread = screen->menu()->findChild<QAction*>(u"groups-menu-unreadOnly"_qs);
  EXPECT_TRUE(unread->isChecked());
  unread->trigger();
  EXPECT_FALSE(scope->read(unreadGroupsOnlyProvider(nntp)));
}

// The phone layout's group list relabels at once on a change of language: its buttons, its list
// and every row (the tool rows, the counters) say what a list opened in the new language says.
TEST_F(GroupListScreens, ThePhoneGroupListRelabelsAtOnceWhenTheLanguageChanges) {
  // The second argument ties the language to its setting; with a fixed language chooseLanguage
  // would change nothing on the page.
  makeScope(u"en"_qs, true);
  const qint64 ftn = addServer(ServerKind::ftn);
  addGroup(ftn, u"Netmail"_qs, GroupKind::netmail);
  const qint64 golf = addGroup(ftn, u"RU.GOLF"_qs);
  addMessage(golf, u"Fore"_qs);
  addGroup(ftn, u"RU.CHESS"_qs);
  addGroup(ftn, u"RU.HIDDEN"_qs, GroupKind::echo, false);
  // Waits for the rows and a little longer for late texts such as the counter, then returns the
  // shown texts by their place. The rows are only expected, not asserted, because a lambda that
  // returns a value can't use ASSERT.
  const auto shown = [&](GroupListScreen* screen) {
    // Netmail, RU.CHESS and RU.GOLF (with its counter).
    EXPECT_TRUE(settle([&] { return screen->body()->model()->rowCount() == 3; }));
    QTest::qWait(50);
    return lw::testing::shownTexts(screen);
  };
  auto* screen = new GroupListScreen(*scope, ftn);
  show(screen);
  const QMap<QString, QString> english = shown(screen);
  ASSERT_EQ(screen->subscriptionsButton()->toolTip(), u"Subscriptions"_qs);

  chooseLanguage(AppLanguageChoice::ru);
  const QMap<QString, QString> relabelled = shown(screen);
  // A second window, because show() would destroy the screen being compared. It gets the same
  // size, so that differences come from the language and not from the layout.
  QMainWindow freshHost;
  auto* fresh = new GroupListScreen(*scope, ftn);
  freshHost.setCentralWidget(fresh);
  freshHost.resize(host->size());
  freshHost.show();
  const QMap<QString, QString> russian = shown(fresh);

  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  EXPECT_EQ(screen->subscriptionsButton()->toolTip(), ru.subscriptionsTitle());
  EXPECT_EQ(screen->menuButton()->accessibleName(), ru.desktopMenuButton());
  EXPECT_EQ(screen->body()->view()->accessibleName(), ru.groupListTitle());
  EXPECT_EQ(screen->syncButton()->button()->toolTip(), ru.syncThisServerTooltip());
  // Guards the final comparison: if both languages gave the same texts, a list that never
  // relabelled would pass too.
  int changed = 0;
  for (auto it = english.begin(); it != english.end(); ++it)
    if (russian.value(it.key()) != it.value()) ++changed;
  EXPECT_GE(changed, 5) << "the two languages should differ";
  EXPECT_EQ(lw::testing::textDifferences(relabelled, russian).toStdString(), "");
}

TEST_F(GroupListScreens, ThePickerOffersEchoAndNetmailGroupsLive) {
  const qint64 ftn = addServer(ServerKind::ftn);
  addGroup(ftn, u"Netmail"_qs, GroupKind::netmail);
  addGroup(ftn, u"RU.GOLF"_qs);
  addGroup(ftn, u"RU.HIDDEN"_qs, GroupKind::echo, false);
  // One group of each of these six kinds, and none of them may be offered. The hidden echo, on the
  // other hand, is offered.
  for (GroupKind k : {GroupKind::starred, GroupKind::personal, GroupKind::sent, GroupKind::filter,
                      GroupKind::dupes, GroupKind::badMail})
    addGroup(ftn, u"special %1"_qs.arg(int(k)), k);
  auto* picker = new GroupPickerDialog(*scope, ftn, u"Post to which group?"_qs);
  // The picker has no parent, so this owner deletes it when the test ends, also after a failed
  // assertion.
  std::unique_ptr<QDialog> owner(picker);
  picker->show();
  auto items = [&] {
    QStringList out;
    for (int i = 0; i < picker->list()->count(); ++i) out << picker->list()->item(i)->text();
    return out;
  };
  ASSERT_TRUE(settle([&] { return items().size() == 3; }));
  EXPECT_EQ(items(), QStringList({"Netmail", "RU.GOLF", "RU.HIDDEN"}));
  EXPECT_EQ(picker->windowTitle(), u"Post to which group?"_qs);
  // Added while the picker is open: it must appear by itself and in its sorted place, which moves
  // RU.GOLF from index 1 to 2.
  addGroup(ftn, u"RU.CHESS"_qs);
  ASSERT_TRUE(settle([&] { return items().size() == 4; }));
  EXPECT_EQ(items(), QStringList({"Netmail", "RU.CHESS", "RU.GOLF", "RU.HIDDEN"}));
  picker->list()->setCurrentRow(2);
  // Emits the signal directly, because whether one click or two activate an item depends on the
  // platform's style.
  emit picker->list()->itemActivated(picker->list()->item(2));
  ASSERT_TRUE(picker->chosen().has_value());
  EXPECT_EQ(picker->chosen()->name(), u"RU.GOLF"_qs);
}

// Renders the flat screen and the tree in three looks, English light, English dark and Russian
// light, at two scales: 3 * 2 * 2 = 12 pictures.
TEST_F(GroupListScreens, Screenshots) {
  const qint64 ftn = addServer(ServerKind::ftn);
  addGroup(ftn, u"Netmail"_qs, GroupKind::netmail);
  addGroup(ftn, u"RU.GAMES.CHESS"_qs);
  addGroup(ftn, u"RU.GAMES.GO"_qs);
  addGroup(ftn, u"RU.GOLF"_qs);
  addGroup(ftn, u"SU.GENERAL"_qs, GroupKind::echo, false);
  addGroup(ftn, u"Starred"_qs, GroupKind::starred);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      makeScope(locale);
      // The preferences are set again after each makeScope, for the scope the pages are about to
      // be built over.
      scope->notifier<ServerPrefNotifier<bool>>(showInvisibleGroupsProvider(ftn)).set(true);
      scope->notifier<ExpandedFoldersNotifier>(sidebarExpandedProvider(ftn)).set({u"ru"_qs});
      scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      for (bool tree : {false, true}) {
        GroupListBody::Options o;
        o.style = GroupRowStyle::desktop;
        o.tree = tree;
        QWidget* page = tree ? static_cast<QWidget*>(new GroupListBody(*scope, ftn, o))
                             : new GroupListScreen(*scope, ftn);
        show(page);
        ASSERT_TRUE(settle([&] {
          // findChild searches below the page but not the page itself, so the tree page, which is
          // a GroupListBody, is found by the cast.
          auto* b = page->findChild<GroupListBody*>();
          b = b ? b : qobject_cast<GroupListBody*>(page);
          return b && b->model()->rowCount() >= 5;
        }));
        for (int i = 0; i < 50; ++i) QApplication::processEvents();
        for (int scale : {1, 2}) {
          // The page keeps its logical size and only the number of pixels grows: 420 by 600 at
          // scale 2 gives 840 by 1200 pixels with the same layout.
          QPixmap shot(page->size() * scale);
          shot.setDevicePixelRatio(scale);
          page->render(&shot);
          const QString file = (tree ? u"group-list-tree-"_qs : u"group-list-"_qs) + suffix +
                               (scale == 2 ? u"@2x"_qs : QString());
          EXPECT_TRUE(testing::saveScreenshot(page, shot, file));
        }
      }
    }
  }
  // The look belongs to the application, which later tests in this process share, so the light one
  // is put back.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace group_list_screens_test
}  // namespace lw
