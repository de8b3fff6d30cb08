// The nodelist screens over a real nodelist service with networks in memory: the network editor
// (URL autofill, field checks, saving, importing and reinstalling), the node card (titles,
// actions, netmail, copy and share, the facts' layout, the control names) and the browser
// (offered networks, tree and hits, reloading after an install, the route with a search).
#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/nodelist/nodelist_card.h"
#include "app/screens/nodelist/nodelist_network_edit_screen.h"
#include "app/screens/nodelist/nodelist_platform.h"
#include "app/screens/nodelist/nodelist_routes.h"
#include "app/screens/nodelist/nodelist_screen.h"
#include "app/tests/screen_check.h"
#include "app/tests/shown_texts.h"
#include "app/theme/app_look.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/docked_compose.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/providers/app_providers.h"
#include "backend/providers/async_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/wendrick_theme.h"
#include "nodelist/crc16.h"
#include "nodelist/service.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/fake_group_repository.h"

namespace lw {
namespace nodelist_screens_test {

// Runs the event loop until the condition holds, for at most `ms` (parses run on workers).
template <typename P>
bool settle(P done, int ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested once more on return, so one that comes true just as the time runs out
  // still counts as met.
  while (!done() && clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    // No event loop is running through exec() here, and processEvents() alone does not deliver
    // deferred deletions. Without this line, objects released by deleteLater() would stay alive
    // and waits for their end would time out.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Gives worker threads a moment to run, and is skipped once the condition holds so that a
    // finished wait returns at once.
    if (!done()) QThread::msleep(1);
  }
  return done();
}

// Hidden dialogs are passed over, so one that is closed but not yet deleted does not count as
// open. The null result lets callers use the call directly as the condition of settle().
QDialog* openDialog(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
  return nullptr;
}

// A nodelist of one zone, one net and a few nodes, with its CRC.
QByteArray listText(int day, int zone = 2, int net = 5020, bool nodediff = false,
                    const QByteArray& extra = {}) {
  // The body is put together first because the checksum in the header is calculated with it. With
  // the default values it starts with zone 2 and, inside it, net 5020.
  QByteArray body = "Zone," + QByteArray::number(zone) +
                    ",Zone_Coord,Europe,Zc_Sysop,-Unpublished-,300,CM\r\n"
                    "Host," +
                    QByteArray::number(net) +
                    ",Net_Host,Moscow,Host_Sysop,-Unpublished-,300,CM\r\n";
  // Twelve nodes, numbered 1 to 12, follow the Host line and so belong to that net. The browser
  // test relies on this count and on the names: "node 1" has to match 1, 10, 11 and 12.
  for (int i = 1; i <= 12; ++i)
    body += "," + QByteArray::number(i) + ",Node_" + QByteArray::number(i) + ",City,Sysop_" +
            QByteArray::number(i) + ",7-495-000,300,CM,IBN:node" + QByteArray::number(i) +
            ".example.org\r\n";
  // Extra lines land in the same net, after node 12, and before the checksum is taken, so a list
  // with them still has a matching header.
  body += extra;
  // The two kinds differ in this first line alone; the body of a NODEDIFF made here is that of an
  // ordinary list. The NODEDIFF header pads the day to three digits, so day 5 reads 005.
  const QByteArray header = nodediff ? ";A Nodediff for Friday, January 5, 2024 -- Day number " +
                                           QByteArray::number(day).rightJustified(3, '0')
                                     : ";A Nodelist issue " + QByteArray::number(day) + " of 2024";
  // The function gets the text with a header that does not carry the number yet. The result is
  // dereferenced unchecked, which relies on this text being one it can calculate.
  const int crc = *nodelistCrc16(header + "\r\n" + body);
  // The number follows " : " and is padded to five digits, so 123 would be written as 00123.
  return header + " : " + QByteArray::number(crc).rightJustified(5, '0') + "\r\n" + body;
}

// Records every request and fails it at once.
class RecordingNam : public QNetworkAccessManager {
 public:
  // The list is borrowed and must outlive the manager. The fixture declares it before the service
  // whose factory makes these managers.
  explicit RecordingNam(QStringList* seen) : _seen(seen) {}

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                               QIODevice* data) override {
    // The address asked for is noted before it is replaced below, so tests see what the service
    // wanted to fetch.
    _seen->append(request.url().toString());
    // The request is redirected to port 1 of the local machine, where nothing is expected to
    // listen. The caller gets a real reply object that fails, and the host it named is not
    // contacted.
    QNetworkRequest refused(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    return QNetworkAccessManager::createRequest(op, refused, data);
  }

 private:
  QStringList* _seen;
};

// Stands in for the platform's sharing. What the card or the editor hands over is kept in the two
// lists for the test to compare, and setting fail makes sharing a text end in an error.
class FakeShare : public ShareFacility {
 public:
  QStringList texts;
  QStringList files;
  bool fail = false;
  QCoro::Task<> shareText(QWidget*, QString text) override {
    // This is a coroutine, so the exception is kept in the task and reaches the caller when it
    // awaits the result, not at the call itself.
    if (fail) throw StateError(QStringLiteral("no sharing here"));
    texts.append(text);
    co_return;
  }
  // Keeps the path and leaves the file alone; the fail switch has no effect on this method.
  QCoro::Task<> shareFile(QWidget*, QString path) override {
    files.append(path);
    co_return;
  }
};

// Provides a fixed server list as finished data from build(), so screens that read it have no
// loading state to wait for.
class Servers : public StreamNotifier<QList<ServerConfig>> {
 public:
  explicit Servers(QList<ServerConfig> list) : StreamNotifier({}), _list(std::move(list)) {}
  AsyncValue<QList<ServerConfig>> build() override {
    return AsyncValue<QList<ServerConfig>>::data(_list);
  }

 private:
  QList<ServerConfig> _list;
};

// The identity is the point 9:999/1.7. The netmail test installs a nodelist of zone 9, net 999 to
// go with it, while most other tests use zone 2.
ServerConfig ftnServer(qint64 id, const QString& name) {
  ServerConfig::Fields f;
  f.id = id;
  f.name = name;
  f.kind = ServerKind::ftn;
  f.active = true;
  f.identity = NodeIdentity(FtnAddress(9, 999, 1, 7));
  return ServerConfig(f);
}

// SetUp() builds the service, hangs it and the storage on the backend, and then makes the provider
// scope that hands both to the screens. Tests add networks to rows, open a screen through one of
// the helpers, and wait with settle() for work that ends in the event loop or on a worker.
// Whatever leaves the screens, such as drafts, launched addresses or requests, ends up in the
// recording members.
class NodelistScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the default locale so that the formatting of dates and numbers does not depend on the
    // machine running the tests.
    QLocale::setDefault(QLocale(QStringLiteral("en")));
    QDir().mkpath(store->root());
    // This callback is how the service reads files carried with the app. A path is recorded even
    // if nothing is found for it, which lets tests see that the service asked. No test fills
    // assets, so each read here ends with nothing.
    service = std::make_shared<NodelistService>(
        [this](const QString& path) -> std::optional<QByteArray> {
          assetReads.append(path);
          if (!assets.contains(path)) return std::nullopt;
          return assets.value(path);
        },
        rows, store);
    // Downloads go through managers that write to the fixture's request list, so a refresh can be
    // observed without a network.
    service->cdn.httpFactory = [this] { return std::make_unique<RecordingNam>(&requests); };
    backend->storage = storage;
    storage->nodelistNetworks = rows;
    storage->groups = groups;
    backend->nodelistService = service;
    servers = {ftnServer(1, QStringLiteral("Uplink"))};
    // The scope takes the backend as a value, so the storage and the service are put into it
    // first.
    makeScope();
    window.resize(1000, 760);
    window.setCentralWidget(router.view());
    registerNodelistScreens(router, *scope);
    // Plain labels stand in for the screens outside this test's subject; the routes still have to
    // exist for the router to open them.
    router.registerScreen(RouteId::serverList,
                          [](const RouteState&) { return new QLabel("home"); });
    // The composer may be handed either its full arguments or a bare draft. Both end up in the
    // same list, so tests need not know which form the card used.
    router.registerScreen(RouteId::compose, [this](const RouteState& s) -> QWidget* {
      // The pointer form of any_cast gives null for another type instead of throwing, so both
      // types can be tried in turn.
      if (const auto* args = std::any_cast<ComposeArgs>(&s.attached)) drafts.append(args->draft);
      if (const auto* draft = std::any_cast<Draft>(&s.attached)) drafts.append(*draft);
      return new QLabel("composer");
    });
    // Keeps the prefilled entry that the card passes on, which is what the address book checks
    // look at.
    router.registerScreen(RouteId::addressBookNew, [this](const RouteState& s) -> QWidget* {
      if (const auto* e = std::any_cast<AddressBookEntry>(&s.attached)) bookEntries.append(*e);
      return new QLabel("address editor");
    });
    router.go(QStringLiteral("/"));
    window.show();
    QApplication::setActiveWindow(&window);
    // The tests of keys and focus need an active window. A failure here is fatal in SetUp(), so
    // the test body does not run at all.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // The scope's language is `language` until `locale` is changed and the provider invalidated.
  void makeScope(const QString& language = QStringLiteral("en")) {
    locale = language;
    // The overrides that capture this read the fixture's members when a provider is built, not
    // when the scope is. Changing desktop therefore needs that provider invalidated afterwards,
    // and a test that changes the server list makes a new scope.
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs), appBackendProvider.overrideWithValue(backend),
        uiLocaleProvider.overrideWith([this](Ref&) { return locale; }),
        desktopShellActiveProvider.overrideWith([this](Ref&) { return desktop; }),
        serversProvider.overrideWith([this] { return std::make_unique<Servers>(servers); }),
        shareFacilityProvider.overrideWithValue(std::shared_ptr<ShareFacility>(share)),
        urlLauncherProvider.overrideWithValue(UrlLauncher([this](QUrl url) -> QCoro::Task<bool> {
          // Records the address and reports success without opening a browser.
          launched.append(url.toString());
          co_return true;
        })),
        nodelistFilePickerProvider.overrideWithValue(
            NodelistFilePicker([this](QWidget*) -> QCoro::Task<std::optional<QString>> {
              std::optional<QString> chosen = picked;  // co_return moves from what it is given
              co_return chosen;
            }))});
  }

  // Writes a row into the fake storage without installing a file, so the network exists but has no
  // nodelist until install() is called.
  NodelistNetwork addNetwork(const QString& domain, bool enabled = true) {
    NodelistNetwork::Fields f;
    f.domain = domain;
    // FidoNet has a name that differs from its domain, so a test can tell which of the two a text
    // was made from.
    f.displayName = domain == QStringLiteral("fidonet") ? QStringLiteral("FidoNet") : domain;
    f.defaultZone = 2;
    f.enabled = enabled;
    f.generation = 100;
    rows->put(NodelistNetwork(f));
    // Returns the row as the storage holds it, not the value that was passed in.
    return rows->rows.at(domain);
  }
  // Imports the bytes through the real service and returns once the import has ended. A refused
  // list fails the test here rather than in a later and less clear place.
  void install(const QString& domain, const QByteArray& text) {
    bool done = false;
    // The coroutine works on the captures of this lambda, so the lambda is kept in a variable that
    // lives until the wait below is over. A temporary would be gone after the first suspension.
    auto run = [&]() -> QCoro::Task<> {
      const QString fileName = QStringLiteral("nodelist.005");
      auto importing = service->importBytes(domain, text, fileName, {}, true);
      const auto result = co_await importing;
      EXPECT_TRUE(result.installed) << domain.toStdString();
      done = true;
    };
    auto task = run();
    // A fatal assertion leaves this helper only; the calling test carries on after it.
    ASSERT_TRUE(settle([&] { return done; }));
  }
  // The text the snack bar of a screen shows now. Without a host the result is an empty string, so
  // a comparison fails with a readable message instead of a crash.
  QString message(QWidget* w) {
    SnackBarHost* host = w->findChild<SnackBarHost*>();
    return host ? host->currentText() : QString();
  }
  // No domain opens the form for a new network; a domain opens the stored one. Loading ends in the
  // event loop, so the form is returned only after the wait, with its fields filled in.
  NodelistNetworkEditScreen* openEditor(std::optional<QString> domain) {
    auto* screen = new NodelistNetworkEditScreen(*scope, domain);
    // The fixture owns the form from here on, and tests use the plain pointer.
    screens.emplace_back(screen);
    screen->resize(700, 700);
    // Has to be shown, since many checks ask isVisible(), which is false for children of a hidden
    // window.
    screen->show();
    EXPECT_TRUE(settle([&] { return screen->loaded(); }));
    return screen;
  }
  // Runs a flow of the screen to its end.
  template <typename F>
  void runFlow(F flow, std::function<void()> whileRunning = {}) {
    // Both flags and lambdas are locals captured by reference, which works because this function
    // does not normally return before the flow has ended.
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
      co_await flow();
      done = true;
    };
    auto task = run();
    // The flow has already run up to its first suspension at this point. One that waits for an
    // answer to a dialog needs it from here; without it, the wait below would last the full 30
    // seconds and fail.
    if (whileRunning) whileRunning();
    ASSERT_TRUE(settle([&] { return done; }));
  }
  // Opens a card on a lookup given by the caller, without asking the service. That allows cards
  // for entries no installed nodelist contains.
  NodelistCard* card(const NodelistLookup& lookup, NodelistCardLayout layout,
                     std::optional<qint64> serverId = std::nullopt) {
    auto* c = new NodelistCard(*scope, lookup, serverId, layout, &router, &window);
    // The card deletes itself after it is finished. Pointers returned from here are therefore not
    // to be used once the card has closed and the event loop has run.
    QObject::connect(c, &QDialog::finished, c, &QObject::deleteLater);
    c->open();
    EXPECT_TRUE(settle([&] { return c->isVisible(); }));
    return c;
  }
  // Asks the service for an address, so the nodelist of its network should be installed first.
  NodelistLookup lookupOf(const QString& address) {
    // The outer optional means "no answer yet". An answer without an entry is still an answer and
    // ends the wait.
    std::optional<NodelistLookup> found;
    auto run = [&]() -> QCoro::Task<> {
      const FtnAddress parsed = FtnAddress::parse(address);
      auto looking = service->lookup(parsed, std::nullopt);
      found = co_await looking;
    };
    auto task = run();
    EXPECT_TRUE(settle([&] { return found.has_value(); }));
    // Dereferenced even if the wait above failed, since that expectation is not fatal.
    return *found;
  }

  // Declared first because the store takes its path from it, and so destroyed last, after
  // everything that may still use files in it.
  QTemporaryDir dir;
  std::shared_ptr<testing::FakeNodelistNetworks> rows =
      std::make_shared<testing::FakeNodelistNetworks>();
  std::shared_ptr<NodelistStore> store =
      std::make_shared<NodelistStore>(dir.filePath(QStringLiteral("nodelists")));
  // The files the app is taken to carry, by path. Left empty, it means that no network has a
  // bundled nodelist.
  QHash<QString, QByteArray> assets;
  QStringList assetReads;
  QStringList requests;
  std::shared_ptr<NodelistService> service;
  std::shared_ptr<testing::FakeGroupRepository> groups =
      std::make_shared<testing::FakeGroupRepository>();
  std::shared_ptr<AppStorage> storage = std::make_shared<AppStorage>();
  std::shared_ptr<AppBackend> backend = std::make_shared<AppBackend>();
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::shared_ptr<FakeShare> share = std::make_shared<FakeShare>();
  // Read when the servers provider is built, so a later change needs a new scope.
  QList<ServerConfig> servers;
  QString locale;
  // Selects the layout of a card opened by address: a dialog when true, a sheet when false. It
  // starts as true.
  bool desktop = true;
  QStringList launched;
  // The path the file picker returns. It stays set after use, so a second import reads the same
  // file again; empty means that nothing was chosen.
  std::optional<QString> picked;
  QList<Draft> drafts;
  QList<AddressBookEntry> bookEntries;
  std::unique_ptr<ProviderContainer> scope;
  QMainWindow window;
  // The router asks for this value through the callback, without the caching a provider does.
  // Tests that change desktop reach both, provided they also invalidate the provider.
  Router router{&window, [this] { return desktop; }};
  // Declared last and so destroyed first: the forms refer to the scope and must be gone before it.
  std::vector<std::unique_ptr<QWidget>> screens;
};

// ---- Network editor ----

TEST_F(NodelistScreens, ANewNetworksDomainFillsTheDefaultUrlUntilAnotherIsTyped) {
  NodelistNetworkEditScreen* screen = openEditor(std::nullopt);
  EXPECT_EQ(screen->windowTitle(), uiTexts(*scope).nodelistNewTitle());
  // The leading blank and the capitals test that the domain is trimmed and put in lower case
  // before the address is made from it: " FSXNet" gives the address of fsxnet.
  QTest::keyClicks(screen->domainField()->edit(), QStringLiteral(" FSXNet"));
  EXPECT_EQ(screen->urlField()->text(),
            NodelistNetwork::defaultSourceUrl(QStringLiteral("fsxnet")));
  screen->urlField()->setText(QStringLiteral("https://lists.example.org/fsx"));
  // After the address was changed by hand, typing on in the domain must leave it alone.
  QTest::keyClicks(screen->domainField()->edit(), QStringLiteral("2"));
  EXPECT_EQ(screen->urlField()->text(), QStringLiteral("https://lists.example.org/fsx"));
  EXPECT_TRUE(screen->urlResetButton()->toolTip().startsWith(QStringLiteral("Reset to ")));
  screen->urlResetButton()->click();
  // The reset uses the domain as it is now, fsxnet2, and not the one the address was last filled
  // from.
  EXPECT_EQ(screen->urlField()->text(),
            NodelistNetwork::defaultSourceUrl(QStringLiteral("fsxnet2")));
}

TEST_F(NodelistScreens, TheDefaultZoneMustLieBetween1And65535) {
  NodelistNetworkEditScreen* screen = openEditor(std::nullopt);
  screen->domainField()->setText(QStringLiteral("fsxnet"));
  // 0 and 65536 lie just outside the range and "abc" is no number. The three are refused with the
  // same text, and nothing may reach the storage.
  for (const char* bad : {"0", "65536", "abc"}) {
    screen->zoneField()->setText(QString::fromLatin1(bad));
    runFlow([&] { return screen->save(); });
    EXPECT_EQ(screen->zoneField()->error(), QStringLiteral("Required")) << bad;
    EXPECT_FALSE(rows->rows.contains(QStringLiteral("fsxnet")));
  }
  // The largest value allowed. The same form is used again, so this also tests that a refused save
  // leaves it usable and that the error goes away.
  screen->zoneField()->setText(QStringLiteral("65535"));
  bool closed = false;
  QObject::connect(screen, &NodelistNetworkEditScreen::closed, [&] { closed = true; });
  runFlow([&] { return screen->save(); });
  EXPECT_FALSE(screen->zoneField()->error());
  ASSERT_TRUE(rows->rows.contains(QStringLiteral("fsxnet")));
  EXPECT_EQ(rows->rows.at(QStringLiteral("fsxnet")).defaultZone(), 65535);
  EXPECT_TRUE(closed);
}

TEST_F(NodelistScreens, ALocalFileNetworkHidesTheUrlRowsAndSavesWithoutAUrl) {
  NodelistNetworkEditScreen* screen = openEditor(std::nullopt);
  QTest::keyClicks(screen->domainField()->edit(), QStringLiteral("fsxnet"));
  // The address was filled in from the domain by now, so what follows tests that switching to a
  // file drops an address that is present.
  ASSERT_TRUE(screen->urlRowsShown());
  EXPECT_TRUE(screen->autoUpdateSwitch()->isVisible());
  screen->fileSourceButton()->click();
  EXPECT_FALSE(screen->urlRowsShown());
  EXPECT_FALSE(screen->urlField()->isVisible());
  EXPECT_FALSE(screen->autoUpdateSwitch()->isVisible());
  EXPECT_FALSE(screen->acceptCrcSwitch()->isVisible());
  runFlow([&] { return screen->save(); });
  ASSERT_TRUE(rows->rows.contains(QStringLiteral("fsxnet")));
  const NodelistNetwork saved = rows->rows.at(QStringLiteral("fsxnet"));
  // The filled-in address stays behind in the hidden field and must not be saved with the network.
  EXPECT_FALSE(saved.sourceUrl());
  EXPECT_EQ(saved.sourceKind(), NodelistSourceKind::file);
  // An empty name is saved as the domain.
  EXPECT_EQ(saved.displayName(), QStringLiteral("fsxnet"));
  // A new file network asks for its carried issue but refreshes nothing.
  ASSERT_TRUE(settle([&] { return !assetReads.isEmpty(); }));
  // The wait for the asset read comes first. Checked straight after the save, an empty list would
  // prove little, since the follow-up work could still be waiting to start.
  EXPECT_TRUE(requests.isEmpty());
}

TEST_F(NodelistScreens, SavingANewEnabledUrlNetworkReinstallsRefreshesAndCloses) {
  NodelistNetworkEditScreen* screen = openEditor(std::nullopt);
  QTest::keyClicks(screen->domainField()->edit(), QStringLiteral("fsxnet"));
  screen->urlField()->setText(QStringLiteral("http://127.0.0.1:9/fsxnet.json"));
  bool closed = false;
  QObject::connect(screen, &NodelistNetworkEditScreen::closed, [&] { closed = true; });
  // runFlow() covers the save itself. The reinstall and the refresh it sets off may still be
  // running after the form has closed, hence the separate wait further down.
  runFlow([&] { return screen->save(); });
  EXPECT_TRUE(closed);
  EXPECT_FALSE(screen->busy());
  EXPECT_EQ(rows->rows.at(QStringLiteral("fsxnet")).sourceUrl(),
            QStringLiteral("http://127.0.0.1:9/fsxnet.json"));
  ASSERT_TRUE(settle([&] { return !assetReads.isEmpty() && !requests.isEmpty(); }));
  // The manifest comes before any nodelist file, as it tells the service what is carried.
  EXPECT_EQ(assetReads.first(), service->manifestAsset);
  EXPECT_EQ(requests.first(), QStringLiteral("http://127.0.0.1:9/fsxnet.json"));
  // A second network of that domain is refused by the form.
  NodelistNetworkEditScreen* again = openEditor(std::nullopt);
  // Written in capitals to test that the comparison with existing domains ignores case.
  again->domainField()->setText(QStringLiteral("FSXNET"));
  runFlow([&] { return again->save(); });
  EXPECT_EQ(again->domainField()->error(),
            QStringLiteral("A network with this domain already exists"));
}

// The form opens over the Settings window. Escape leaves the form alone, the window stays; with
// an edit it asks first (Cancel keeps the form and the edit, Discard leaves it).
TEST_F(NodelistScreens, EscapeClosesTheNetworkFormAloneAndAsksAboutAnEdit) {
  router.registerScreen(RouteId::settings,
                        [](const RouteState&) { return new QLabel("settings"); });
  // Looks the form up anew at each use and gives null while another page is on top, so no pointer
  // is kept to a form that Escape may have removed.
  const auto form = [&]() -> NodelistNetworkEditScreen* {
    return qobject_cast<NodelistNetworkEditScreen*>(router.topPage());
  };
  // The expected stack after leaving the form: home and settings, with the settings page still
  // there.
  const QList<RouteId> settingsOnly = {RouteId::serverList, RouteId::settings};
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "untouched");
    router.go(QStringLiteral("/settings/nodelist/new"));
    ASSERT_TRUE(settle([&] { return form() && form()->loaded(); }));
    QLineEdit* domain = form()->domainField()->edit();
    // The form may lie in a window other than the fixture's main window, and keys and focus need
    // the one that really holds the field.
    QApplication::setActiveWindow(domain->window());
    domain->setFocus();
    if (edited) QTest::keyClicks(domain, QStringLiteral("fsxnet"));
    EXPECT_EQ(form()->edited(), edited);
    QTest::keyClick(domain, Qt::Key_Escape);
    if (!edited) {
      ASSERT_TRUE(settle([&] { return router.stackRoutes() == settingsOnly; }));
      EXPECT_TRUE(router.view()->window()->isVisible());
      // The untouched form is finished here; a question about unsaved changes would have kept it
      // on the stack and failed the wait above.
      continue;
    }
    ASSERT_TRUE(settle([&] { return form()->guard()->question() != nullptr; }));
    form()->guard()->question()->findChild<QAbstractButton*>(u"cancelButton"_qs)->click();
    ASSERT_TRUE(settle([&] { return form()->guard()->question() == nullptr; }));
    // Home, settings and the form: Cancel must not have taken a page away.
    EXPECT_EQ(router.stackRoutes().size(), 3);
    EXPECT_EQ(form()->domainField()->text(), QStringLiteral("fsxnet"));
    // The second Escape has to ask again, which shows that answering with Cancel did not use up
    // the guard.
    QTest::keyClick(form()->domainField()->edit(), Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return form()->guard()->question() != nullptr; }));
    form()->guard()->question()->findChild<QAbstractButton*>(u"discardButton"_qs)->click();
    ASSERT_TRUE(settle([&] { return router.stackRoutes() == settingsOnly; }));
  }
  // Neither way of leaving the form may save the typed network.
  EXPECT_TRUE(rows->rows.empty());
}

TEST_F(NodelistScreens, AChangeOfLanguageRelabelsTheNetworkFormAndKeepsWhatWasTyped) {
  using lw::testing::shownTexts;
  addNetwork(QStringLiteral("fidonet"));
  // The installed file is needed for the share button, which the form of the existing network then
  // shows.
  install(QStringLiteral("fidonet"), listText(5));
  const struct {
    const char* name;
    std::optional<QString> domain;
  } forms[] = {
      {"a new network", std::nullopt},
      {"an existing network with its file", QStringLiteral("fidonet")},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // The pass before this one ended in Russian, so the language is put back before the next form
    // opens.
    locale = u"en"_qs;
    scope->invalidate(uiLocaleProvider);
    // The same typing in each form: a domain (a new one), a name with part of it selected, a zone
    // out of range (its error shows), another charset and a switch turned on.
    const auto type = [&](NodelistNetworkEditScreen& screen) {
      // The domain of an existing network cannot be edited, so it is typed for a new one only.
      if (screen.isNew()) QTest::keyClicks(screen.domainField()->edit(), u"othernet"_qs);
      // Selecting the old text first makes the typing replace it rather than add to it.
      screen.nameField()->edit()->selectAll();
      QTest::keyClicks(screen.nameField()->edit(), u"Typed name"_qs);
      screen.zoneField()->edit()->selectAll();
      QTest::keyClicks(screen.zoneField()->edit(), u"0"_qs);
      screen.charsetBox()->setCurrentText(u"CP866"_qs);
      screen.acceptCrcSwitch()->setChecked(true);
      screen.nameField()->edit()->setFocus();
      // A condition that never holds simply runs the event loop for the given time, here 20 ms.
      settle([] { return false; }, 20);
      // Three characters from position 2 of "Typed name" are "ped", the text expected after the
      // change of language.
      screen.nameField()->edit()->setSelection(2, 3);
    };
    NodelistNetworkEditScreen* screen = openEditor(form.domain);
    type(*screen);
    ASSERT_TRUE(screen->edited());
    ASSERT_TRUE(screen->guard()->isDirty());
    ASSERT_TRUE(screen->zoneField()->error().has_value());
    // A snapshot by widget, used below to prove that the languages differ in the first place.
    const QMap<QString, QString> english = shownTexts(screen);
    const QString url = screen->urlField()->text();
    // Left alone on purpose: relabelling sets texts in the form, and that must not count as an
    // edit.
    NodelistNetworkEditScreen* untouched = openEditor(form.domain);
    ASSERT_FALSE(untouched->guard()->isDirty());

    locale = u"ru"_qs;
    scope->invalidate(uiLocaleProvider);
    // Nothing visible to every form marks the end of relabelling, so the loop is given a fixed 50
    // ms.
    settle([] { return false; }, 50);
    const QMap<QString, QString> relabelled = shownTexts(screen);
    // The selection is read before another form takes the focus away.
    EXPECT_EQ(screen->nameField()->edit()->selectionStart(), 2);
    EXPECT_EQ(screen->nameField()->edit()->selectedText(), u"ped"_qs);
    // The reference: a form opened in Russian from the start, with the same typing. The relabelled
    // form has to show the same texts as this one.
    NodelistNetworkEditScreen* fresh = openEditor(form.domain);
    type(*fresh);
    settle([] { return false; }, 50);
    const QMap<QString, QString> russian = shownTexts(fresh);

    const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
    EXPECT_EQ(screen->windowTitle(), form.domain ? ru.nodelistEditTitle() : ru.nodelistNewTitle());
    // The error was raised in English, so its text must be made anew in the current language and
    // not merely kept.
    EXPECT_EQ(screen->zoneField()->error(), ru.commonRequired());
    // Ctrl+S still saves: the new text did not take the shortcut over.
    EXPECT_EQ(screen->saveButton()->shortcut(), QKeySequence(QKeySequence::Save));
    // Counts the texts that differ between the languages. If the Russian texts were missing, both
    // forms would show English and the comparison below would pass without testing anything.
    int changed = 0;
    for (auto it = english.begin(); it != english.end(); ++it)
      if (russian.value(it.key()) != it.value()) ++changed;
    EXPECT_GE(changed, 15) << "the two languages should differ";
    EXPECT_EQ(lw::testing::textDifferences(relabelled, russian).toStdString(), "");

    // What was typed and the unsaved state stay; a form left alone is still unchanged.
    EXPECT_EQ(screen->domainField()->text(), form.domain.value_or(u"othernet"_qs));
    EXPECT_EQ(screen->nameField()->text(), u"Typed name"_qs);
    EXPECT_EQ(screen->zoneField()->text(), u"0"_qs);
    EXPECT_EQ(screen->urlField()->text(), url);
    EXPECT_EQ(screen->charsetBox()->currentText(), u"CP866"_qs);
    EXPECT_TRUE(screen->acceptCrcSwitch()->isChecked());
    // The share button belongs to the network with an installed file; relabelling must neither
    // show nor hide it.
    EXPECT_EQ(screen->shareButton()->isVisible(), form.domain.has_value());
    EXPECT_TRUE(screen->edited());
    EXPECT_TRUE(screen->guard()->isDirty());
    EXPECT_EQ(untouched->windowTitle(), screen->windowTitle());
    EXPECT_FALSE(untouched->edited());
    EXPECT_FALSE(untouched->guard()->isDirty());
    // Destroys the three forms of this pass, so they no longer react when the next one changes the
    // language.
    screens.clear();
  }
}

TEST_F(NodelistScreens, EditingAnExistingNetworkKeepsItsDomainAndMakesAChangedZoneExplicit) {
  addNetwork(QStringLiteral("fidonet"));
  NodelistNetworkEditScreen* screen = openEditor(QStringLiteral("fidonet"));
  EXPECT_EQ(screen->windowTitle(), uiTexts(*scope).nodelistEditTitle());
  EXPECT_FALSE(screen->domainField()->edit()->isEnabled());
  // The 2 comes from addNetwork(), so the change to 1 below is a real one.
  EXPECT_EQ(screen->zoneField()->text(), QStringLiteral("2"));
  EXPECT_TRUE(screen->importButton()->isVisible());
  EXPECT_FALSE(screen->shareButton()->isVisible());  // no file installed
  screen->zoneField()->setText(QStringLiteral("1"));
  screen->urlField()->setText(QStringLiteral("https://lists.example.org/fido"));
  runFlow([&] { return screen->save(); });
  const NodelistNetwork saved = rows->rows.at(QStringLiteral("fidonet"));
  EXPECT_EQ(saved.defaultZone(), 1);
  // Saving a zone other than the stored one marks it as the user's own choice.
  EXPECT_TRUE(saved.defaultZoneExplicit());
  EXPECT_EQ(saved.displayName(), QStringLiteral("FidoNet"));
  // An existing network is not refreshed by a save.
  QApplication::processEvents();
  EXPECT_TRUE(requests.isEmpty());

  // A network that is gone closes the editor at once.
  bool closed = false;
  // openEditor() cannot be used here because it waits until the form is loaded, and this one
  // closes instead. Connecting after the constructor is early enough, as the wait below relies on
  // the signal coming from the event loop.
  auto* missing = new NodelistNetworkEditScreen(*scope, QStringLiteral("gone"));
  screens.emplace_back(missing);
  QObject::connect(missing, &NodelistNetworkEditScreen::closed, [&] { closed = true; });
  EXPECT_TRUE(settle([&] { return closed; }));
}

TEST_F(NodelistScreens, ImportingChecksTheSizeAndReportsRefusalsAndQuestions) {
  addNetwork(QStringLiteral("fidonet"));
  NodelistNetworkEditScreen* screen = openEditor(QStringLiteral("fidonet"));
  // The file object closes at the end of the lambda, which writes out its buffer, so the content
  // is complete before the picker hands over the path.
  const auto fileOf = [&](const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  };
  // Exactly 16 MiB goes to the service (which cannot read it); one byte more never gets there.
  picked = fileOf(QStringLiteral("big.bin"), QByteArray(16777216, 'x'));
  // The limit is 16 x 1024 x 1024 = 16777216 bytes and belongs to the accepted side. The message
  // about installing shows that the content was looked at, unlike the one about the size below.
  runFlow([&] { return screen->importFile(); });
  EXPECT_TRUE(message(screen).startsWith(QStringLiteral("This file cannot be installed: ")))
      << message(screen).toStdString();
  picked = fileOf(QStringLiteral("bigger.bin"), QByteArray(16777217, 'x'));
  runFlow([&] { return screen->importFile(); });
  EXPECT_EQ(message(screen), QStringLiteral("The file is larger than 16 MB"));

  // The text differs from a nodelist in its header and carries a matching checksum, so the refusal
  // is about the kind of file and not about damage.
  picked = fileOf(QStringLiteral("nodediff.005"), listText(5, 2, 5020, true));
  runFlow([&] { return screen->importFile(); });
  EXPECT_EQ(message(screen),
            QStringLiteral("This file cannot be installed: it is a NODEDIFF, not a nodelist."));
  // A file of the wrong kind is refused outright; no question offers to install it anyway.
  EXPECT_FALSE(openDialog(QStringLiteral("confirmDialog")));

  picked = fileOf(QStringLiteral("nodelist.005"), listText(5));
  runFlow([&] { return screen->importFile(); });
  EXPECT_EQ(message(screen), QStringLiteral("Nodelist installed: issue 5"));
  EXPECT_TRUE(screen->shareButton()->isVisible());
  // The picker still returns the same file. Importing the installed issue again is reported as up
  // to date and neither as an error nor as a question.
  runFlow([&] { return screen->importFile(); });
  EXPECT_EQ(message(screen), QStringLiteral("FidoNet: nodelist is up to date"))
      << message(screen).toStdString();

  // An older issue asks first; confirmed, it is installed.
  picked = fileOf(QStringLiteral("nodelist.003"), listText(3));
  runFlow([&] { return screen->importFile(); },
          [&] {
            // A fatal assertion in this lambda returns from the lambda alone. The flow would then
            // stay unanswered and the wait in runFlow() would fail as well.
            ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")); }));
            QDialog* ask = openDialog(QStringLiteral("confirmDialog"));
            EXPECT_EQ(ask->windowTitle(), QStringLiteral("Install anyway?"));
            EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("confirmBody"))->text(),
                      QStringLiteral("This file was not accepted automatically: not newer than "
                                     "the installed issue."));
            // Confirming overrides the check of the issue's age, so issue 3 replaces issue 5.
            ask->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
          });
  EXPECT_EQ(message(screen), QStringLiteral("Nodelist installed: issue 3"));

  // Sharing hands the installed file to the facility.
  runFlow([&] { return screen->shareFile(); });
  // Exactly one hand-over, and of a file that exists on disk, since the receiving program has to
  // be able to open it.
  ASSERT_EQ(share->files.size(), 1);
  EXPECT_TRUE(QFile::exists(share->files.first()));
}

TEST_F(NodelistScreens, ReinstallingWithoutACarriedNodelistSaysSo) {
  addNetwork(QStringLiteral("fidonet"));
  NodelistNetworkEditScreen* screen = openEditor(QStringLiteral("fidonet"));
  // The fixture carries no assets, so the service finds neither a manifest nor an issue.
  runFlow([&] { return screen->reinstallBundled(); });
  EXPECT_EQ(message(screen), QStringLiteral("The app bundles no nodelist for this network"));
  // The end without a result must also release the form; otherwise its buttons would stay
  // disabled.
  EXPECT_FALSE(screen->busy());
  EXPECT_TRUE(screen->saveButton()->isEnabled());
}

TEST_F(NodelistScreens, RemovingANetworkAsksFirst) {
  addNetwork(QStringLiteral("fidonet"));
  NodelistNetworkEditScreen* screen = openEditor(QStringLiteral("fidonet"));
  // The first round answers with Cancel and the row must survive; the second confirms and it must
  // go. The same form serves both, so Cancel may not close it or leave it busy.
  runFlow([&] { return screen->removeNetwork(); },
          [&] {
            ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")); }));
            openDialog(QStringLiteral("confirmDialog"))
                ->findChild<QPushButton*>(QStringLiteral("cancelButton"))
                ->click();
          });
  EXPECT_TRUE(rows->rows.contains(QStringLiteral("fidonet")));
  runFlow([&] { return screen->removeNetwork(); },
          [&] {
            ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")); }));
            openDialog(QStringLiteral("confirmDialog"))
                ->findChild<QPushButton*>(QStringLiteral("confirmButton"))
                ->click();
          });
  EXPECT_FALSE(rows->rows.contains(QStringLiteral("fidonet")));
}

// ---- Node card ----

NodelistEntry entryOf(NodelistEntryKind kind,
                      std::function<void(NodelistEntry::Fields&)> edit = {}) {
  // One listed node, 2:5020/1, with the fields as a parser would leave them: underscores still in
  // the names and the phone as written in the list.
  NodelistEntry::Fields f;
  f.address = FtnAddress(2, 5020, 1);
  f.kind = kind;
  f.systemName = QStringLiteral("Some_BBS");
  f.location = QStringLiteral("Moscow");
  f.sysopName = QStringLiteral("Ivan_Petrov");
  f.phone = QStringLiteral("-Unpublished-");
  f.flags = {QStringLiteral("CM"), QStringLiteral("IBN")};
  f.zone = 2;
  f.hostNet = 5020;
  // Fixed text that is not made from the fields above, so an edit that changes a field has to
  // change this too if the raw line matters.
  f.raw = QStringLiteral(",1,Some_BBS,Moscow,Ivan_Petrov,-Unpublished-,300,CM,IBN");
  // Runs on the fields before the entry is built from them, which lets a caller change a single
  // value.
  if (edit) edit(f);
  return NodelistEntry(f);
}

// A complete answer made by hand, with entry, network and issue. Card tests based on it need
// neither an installed file nor the service.
NodelistLookup fidoLookup(NodelistEntryKind kind = NodelistEntryKind::node) {
  NodelistLookup lookup;
  lookup.address = FtnAddress(2, 5020, 1);
  lookup.entry = entryOf(kind);
  NodelistNetwork::Fields f;
  f.domain = QStringLiteral("fidonet");
  f.displayName = QStringLiteral("FidoNet");
  lookup.network = NodelistNetwork(f);
  lookup.issue = NodelistIssue(2024, 5);
  return lookup;
}

QStringList keysOf(NodelistCard* c) {
  QStringList out;
  // Searches for plain objects instead of widgets so that the actions in the overflow menu are
  // found too.
  for (QObject* o : c->findChildren<QObject*>())
    if (o->objectName().startsWith(QStringLiteral("nodelist-card-"))) out.append(o->objectName());
  // Sorted by name, so the expected lists do not depend on the order in which the card creates its
  // parts.
  out.sort();
  return out;
}

TEST_F(NodelistScreens, AnUnlistedPointShowsItsBossAndNetmailGoesToItsSysop) {
  // The list installed below is for zone 9, net 999, the net of the fixture's server, with an
  // extra node 99 whose point 5 is asked for. The list has no such point, so the card has to show
  // the node.
  addNetwork(QStringLiteral("fidonet"));
  install(QStringLiteral("fidonet"),
          listText(5, 9, 999, false, ",99,Node_99,City,Sysop_99,-Unpublished-,300,CM\r\n"));
  Group::Fields g;
  g.serverId = 1;
  g.name = QStringLiteral("NETMAIL");
  g.kind = GroupKind::netmail;
  const qint64 netmail = groups->add(Group(g));
  // The call is a task that nobody awaits here; detach() lets it run on while the test watches for
  // the dialog.
  detach(showNodelistCard(router.view(), *scope, FtnAddress(9, 999, 99, 5)), "card");
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("nodelistCard")); }));
  auto* c = qobject_cast<NodelistCard*>(openDialog(QStringLiteral("nodelistCard")));
  EXPECT_EQ(c->cardLayout(), NodelistCardLayout::dialog);
  EXPECT_EQ(c->width(), 640);
  EXPECT_EQ(c->titleLabel()->text(), QStringLiteral("9:999/99  Node 99"));
  EXPECT_EQ(c->subtitleLabel()->text(), QStringLiteral("Node · Point 5 of 9:999/99"));
  // One netmail server: no question.
  c->findChild<QPushButton*>(QStringLiteral("nodelist-card-action-Write netmail"))->click();
  ASSERT_TRUE(settle([&] { return !drafts.isEmpty(); }));
  EXPECT_FALSE(openDialog(QStringLiteral("nodelistChooseServer")));
  // Once the composer has its draft, the card is closed as well.
  EXPECT_FALSE(openDialog(QStringLiteral("nodelistCard")));
  // The listed name, Sysop 99, belongs to the node and not to the point, so the draft is addressed
  // to the general name.
  EXPECT_EQ(drafts.first().to().name(), QStringLiteral("Sysop"));
  // The address keeps the point, although the card shows the entry of its node.
  EXPECT_EQ(drafts.first().to().ftn()->format(), QStringLiteral("9:999/99.5"));
  EXPECT_EQ(drafts.first().groupId(), netmail);
  EXPECT_EQ(drafts.first().attrs(), 1);

  // The sheet layout: every action a row; the address book entry gets no name.
  desktop = false;
  // The provider has cached the earlier value, so the change above would not be seen without this.
  scope->invalidate(desktopShellActiveProvider);
  detach(showNodelistCard(router.view(), *scope, FtnAddress(9, 999, 99, 5)), "card");
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("nodelistCard")); }));
  c = qobject_cast<NodelistCard*>(openDialog(QStringLiteral("nodelistCard")));
  EXPECT_EQ(c->cardLayout(), NodelistCardLayout::sheet);
  // The sheet has room for its actions as rows and so has no overflow menu.
  EXPECT_FALSE(c->findChild<QWidget*>(QStringLiteral("nodelist-card-more")));
  c->findChild<QToolButton*>(QStringLiteral("nodelist-card-action-Add to address book"))->click();
  ASSERT_TRUE(settle([&] { return !bookEntries.isEmpty(); }));
  // The same reason as for netmail: the name in the list is not that of the point's user, so it is
  // left for the user to fill in.
  EXPECT_EQ(bookEntries.first().name(), QString());
  EXPECT_EQ(bookEntries.first().ftnAddress()->format(), QStringLiteral("9:999/99.5"));
  EXPECT_EQ(bookEntries.first().routeFlavor(), RouteFlavor::normal);
}

// A card whose lookup must first read and index its nodelist shows the busy pointer once the
// wait has lasted the loading delay, and takes it away when the card opens.
TEST_F(NodelistScreens, ASlowLookupShowsTheBusyPointerUntilTheCardOpens) {
  addNetwork(QStringLiteral("fidonet"));
  install(QStringLiteral("fidonet"), listText(5, 2, 5020));
  // The import left a parsed list in the service. Dropping it forces the next lookup to parse the
  // file, which is the slow step this test needs.
  service->invalidate(QStringLiteral("fidonet"));
  // Shared with the worker thread: atomic because two threads use it, and held by a shared pointer
  // so that the worker can still read it if the test ends early.
  auto release = std::make_shared<std::atomic<bool>>(false);
  service->parseWorker = [release](const NodelistBytes& bytes, const QString& domain,
                                   const QString& charset, int zone) {
    // Waits until released, but for at most 500 x 10 ms = 5 s, so a failed assertion before the
    // release cannot hold the worker for ever.
    for (int i = 0; i < 500 && !*release; ++i) QThread::msleep(10);
    return parseNodelistInWorker(bytes, domain, charset, zone);
  };
  detach(showNodelistCard(router.view(), *scope, FtnAddress(2, 5020, 1)), "card");
  // The delay itself plus 150 ms in hand for the timer and the start of the lookup.
  QTest::qWait(AsyncStatePane::kLoadingDelayMs + 150);
  ASSERT_TRUE(QGuiApplication::overrideCursor());
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
  EXPECT_FALSE(openDialog(QStringLiteral("nodelistCard")));
  *release = true;
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("nodelistCard")); }));
  // An override cursor applies to the whole application, so one left behind would also affect the
  // tests that follow.
  EXPECT_FALSE(QGuiApplication::overrideCursor());
  openDialog(QStringLiteral("nodelistCard"))->close();
}

TEST_F(NodelistScreens, AnUnknownDomainOffersOnlyAddCopyAndShare) {
  NodelistLookup lookup;
  lookup.address = FtnAddress(2, 5020, 1, std::nullopt, QStringLiteral("othernet"));
  // Neither an entry nor a network is set, so actions that need one of them have to be absent from
  // the list below.
  lookup.unknownDomain = QStringLiteral("othernet");
  NodelistCard* c = card(lookup, NodelistCardLayout::dialog);
  EXPECT_EQ(c->subtitleLabel()->text(), QStringLiteral("No nodelist configured for @othernet"));
  EXPECT_EQ(
      keysOf(c),
      (QStringList{"nodelist-card-action-Add to address book", "nodelist-card-action-Copy address",
                   "nodelist-card-action-Share", "nodelist-card-close", "nodelist-card-more"}));
  // With no entry there is nothing to list, and the block is not created at all.
  EXPECT_FALSE(c->facts());
  c->close();
}

TEST_F(NodelistScreens, HistoryOnlyForFidonetWithAnHttpsSite) {
  // The settings are changed while the card is open, so this also tests that the card follows
  // them.
  auto& site = scope->notifier<PrefNotifier<NodelistHistorySite>>(nodelistHistorySiteProvider);
  auto& custom = scope->notifier<PrefNotifier<QString>>(nodelistHistoryCustomUrlProvider);
  site.set(NodelistHistorySite::custom);
  custom.set(QStringLiteral("http://history.example.org/"));
  NodelistCard* c = card(fidoLookup(), NodelistCardLayout::dialog);
  // Searches again at each call, because the object name contains the host and changes with the
  // setting. It captures c by reference and so also works for the second card opened below.
  const auto history = [&] {
    for (auto* b : c->findChildren<QPushButton*>())
      if (b->objectName().startsWith(QStringLiteral("nodelist-card-action-History"))) return b;
    return static_cast<QPushButton*>(nullptr);
  };
  // The address is set but uses plain http, which is not offered; an empty one is not offered
  // either.
  EXPECT_FALSE(history());
  custom.set(QStringLiteral(""));
  EXPECT_FALSE(history());
  custom.set(QStringLiteral("https://history.example.org/dir"));
  ASSERT_TRUE(history());
  EXPECT_EQ(history()->objectName(),
            QStringLiteral("nodelist-card-action-History on history.example.org"));
  // An ampersand in a button's text marks its shortcut letter and is not part of the label, so it
  // is removed before comparing.
  EXPECT_EQ(history()->text().remove(u'&'), QStringLiteral("History"));
  EXPECT_EQ(history()->toolTip(), QStringLiteral("History on history.example.org"));
  history()->click();
  ASSERT_TRUE(settle([&] { return !launched.isEmpty(); }));
  // The path is added to the directory of the configured address: /node/ and then zone, net and
  // node, each after a slash.
  EXPECT_EQ(launched.first(), QStringLiteral("https://history.example.org/dir/node/2/5020/1"));
  c->close();

  // The same entry and a valid site, with just the network changed, so the missing button can have
  // no other cause.
  NodelistLookup fsx = fidoLookup();
  NodelistNetwork::Fields f;
  f.domain = QStringLiteral("fsxnet");
  f.displayName = QStringLiteral("fsxNet");
  fsx.network = NodelistNetwork(f);
  c = card(fsx, NodelistCardLayout::dialog);
  EXPECT_FALSE(history());
  c->close();
}

TEST_F(NodelistScreens, TheCardsOwnServerWinsAndOtherwiseTheUserChooses) {
  servers = {ftnServer(1, QStringLiteral("Uplink")), ftnServer(2, QStringLiteral("Second"))};
  // The servers provider builds from the list as it is at that time, so a new scope makes sure
  // that it sees two servers.
  makeScope();
  for (qint64 sid : {1, 2}) {
    // Both servers need a netmail group: one without it could not send, and there would be nothing
    // to choose.
    Group::Fields g;
    g.serverId = sid;
    g.name = QStringLiteral("NETMAIL");
    g.kind = GroupKind::netmail;
    groups->add(Group(g));
  }
  // The card is opened for server 2, which settles the choice without a question.
  NodelistCard* c = card(fidoLookup(), NodelistCardLayout::dialog, 2);
  c->trigger(NodelistCardActionKind::writeNetmail);
  ASSERT_TRUE(settle([&] { return !drafts.isEmpty(); }));
  EXPECT_EQ(drafts.first().serverId(), 2);
  EXPECT_EQ(drafts.first().to().name(), QStringLiteral("Ivan Petrov"));
  // Emptied because the next wait takes a draft in the list as its signal and would otherwise end
  // at once.
  drafts.clear();

  c = card(fidoLookup(), NodelistCardLayout::dialog);
  c->trigger(NodelistCardActionKind::writeNetmail);
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("nodelistChooseServer")); }));
  QDialog* ask = openDialog(QStringLiteral("nodelistChooseServer"));
  EXPECT_EQ(ask->windowTitle(), QStringLiteral("Send from which server?"));
  auto* list = ask->findChild<QListWidget*>();
  ASSERT_EQ(list->count(), 2);
  // Rows follow the order of the servers, so row 1 is the second one, with id 2. Row 0 is avoided
  // because a preselected first row would prove nothing.
  list->setCurrentRow(1);
  ask->accept();
  ASSERT_TRUE(settle([&] { return !drafts.isEmpty(); }));
  EXPECT_EQ(drafts.first().serverId(), 2);
}

TEST_F(NodelistScreens, ADownNodeShowsTheBandAndAsksBeforeNetmail) {
  Group::Fields g;
  g.serverId = 1;
  g.kind = GroupKind::netmail;
  groups->add(Group(g));
  NodelistCard* c = card(fidoLookup(NodelistEntryKind::down), NodelistCardLayout::dialog);
  ASSERT_TRUE(c->band());
  EXPECT_TRUE(c->band()->isVisible());
  EXPECT_EQ(c->band()->text(),
            QStringLiteral("Listed as Down: mail may not be sent or routed to this node"));
  c->trigger(NodelistCardActionKind::writeNetmail);
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")); }));
  QDialog* ask = openDialog(QStringLiteral("confirmDialog"));
  EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("confirmBody"))->text(),
            QStringLiteral("This node is listed as Down. Write netmail anyway?"));
  ask->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
  settle([] { return !openDialog(QStringLiteral("confirmDialog")); });
  // Gives a draft that was wrongly sent on a moment to arrive before the test finds the list
  // empty.
  QApplication::processEvents();
  EXPECT_TRUE(drafts.isEmpty());
  // Cancel goes back to the card, from which the same action can be started again below.
  EXPECT_TRUE(c->isVisible());
  c->trigger(NodelistCardActionKind::writeNetmail);
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("confirmDialog")); }));
  openDialog(QStringLiteral("confirmDialog"))
      ->findChild<QPushButton*>(QStringLiteral("confirmButton"))
      ->click();
  ASSERT_TRUE(settle([&] { return !drafts.isEmpty(); }));
  // The counterpart: for an ordinary node the band does not exist, rather than being hidden.
  EXPECT_FALSE(card(fidoLookup(), NodelistCardLayout::dialog)->band());
}

TEST_F(NodelistScreens, AnUnpublishedPhoneIsShownAsSuchAndLeftOutOfTheShareText) {
  NodelistCard* c = card(fidoLookup(), NodelistCardLayout::dialog);
  QStringList texts;
  for (QLabel* l : c->facts()->findChildren<QLabel*>()) texts.append(l->text());
  EXPECT_TRUE(texts.contains(QStringLiteral("Unpublished")));
  // The marker from the list is replaced by a readable word and must not appear beside it.
  EXPECT_FALSE(texts.contains(QStringLiteral("-Unpublished-")));
  c->trigger(NodelistCardActionKind::share);
  ASSERT_TRUE(settle([&] { return !share->texts.isEmpty(); }));
  // Underscores have become spaces, and the phone line is missing altogether because the number is
  // unpublished.
  EXPECT_EQ(share->texts.first(), QStringLiteral("2:5020/1 Some BBS\nSysop: Ivan Petrov\n"
                                                 "Location: Moscow\nFlags: CM,IBN"));
  // The exception from the facility arrives while the card awaits it and has to end as a message
  // in the card.
  share->fail = true;
  c->trigger(NodelistCardActionKind::share);
  ASSERT_TRUE(settle([&] { return c->messages()->isShowingMessage(); }));
  EXPECT_EQ(c->messages()->currentText(), QStringLiteral("Error: no sharing here"));
  // A flag chip explains itself below the chips.
  auto* chip = c->findChild<QToolButton*>(QStringLiteral("nodelistFlag-CM"));
  ASSERT_TRUE(chip);
  EXPECT_FALSE(chip->toolTip().isEmpty());
  chip->click();
  EXPECT_TRUE(c->facts()->flagHint()->text().startsWith(QString::fromUtf8("CM — ")));
  c->close();
}

TEST_F(NodelistScreens, CopyShowsAMessageInTheDialogAndClosesTheSheet) {
  NodelistCard* c = card(fidoLookup(), NodelistCardLayout::dialog);
  // Becomes null when the card is deleted, which is how the test below sees that it has closed.
  QPointer<NodelistCard> dialog(c);
  // The overflow menu holds copy, share and search.
  auto* more = c->findChild<QToolButton*>(QStringLiteral("nodelist-card-more"));
  ASSERT_TRUE(more && more->menu());
  QStringList items;
  for (QAction* a : more->menu()->actions()) items.append(a->objectName());
  // The key of the search action is made from the translated label, so it is put together here in
  // the same way.
  EXPECT_EQ(items, (QStringList{"nodelist-card-action-Copy address", "nodelist-card-action-Share",
                                "nodelist-card-action-" + uiTexts(*scope).nodelistCardSearch()}));
  EXPECT_EQ(more->toolTip(), QStringLiteral("More"));
  more->menu()->actions().first()->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("2:5020/1"));
  EXPECT_EQ(c->messages()->currentText(), QStringLiteral("Address copied"));
  // The dialog stays open, which is where the message above is shown.
  EXPECT_TRUE(c->isVisible());
  c->findChild<QToolButton*>(QStringLiteral("nodelist-card-close"))->click();
  EXPECT_TRUE(settle([&] { return !dialog; }));

  NodelistLookup withDomain = fidoLookup();
  // A point and a domain are added to test that the copied text has the full form,
  // 2:5020/1.3@fidonet.
  withDomain.address = FtnAddress(2, 5020, 1, 3, QStringLiteral("fidonet"));
  QPointer<NodelistCard> sheet(card(withDomain, NodelistCardLayout::sheet));
  sheet->findChild<QToolButton*>(QStringLiteral("nodelist-card-action-Copy address"))->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("2:5020/1.3@fidonet"));
  // The sheet goes away after copying, unlike the dialog.
  EXPECT_TRUE(settle([&] { return !sheet; }));
}

TEST_F(NodelistScreens, TheFactsStackBelow480AndFormATableFrom480) {
  const NodelistCardView view = nodelistCardView(uiTexts(*scope), fidoLookup());
  NodelistFactsBlock block(view.facts);
  block.show();
  block.resize(479, 300);
  // The condition never holds, so this runs the loop for 100 ms. A layout change that came late
  // would have happened by then and would be caught by the next line.
  settle([&] { return false; }, 100);
  EXPECT_FALSE(block.isTable());
  block.resize(480, 300);
  EXPECT_TRUE(settle([&] { return block.isTable(); }));
  // Back below the limit, to test that the change works in both directions and not just on the way
  // up.
  block.resize(479, 300);
  EXPECT_TRUE(settle([&] { return !block.isTable(); }));
}

TEST_F(NodelistScreens, SearchNodelistOpensTheBrowserOnTheAddress) {
  desktop = false;
  scope->invalidate(desktopShellActiveProvider);
  addNetwork(QStringLiteral("fidonet"));
  install(QStringLiteral("fidonet"), listText(5));
  NodelistLookup lookup = lookupOf(QStringLiteral("2:5020/1"));
  ASSERT_TRUE(lookup.entry);
  NodelistCard* c = card(lookup, NodelistCardLayout::sheet);
  c->trigger(NodelistCardActionKind::search);
  // The browser opens through the router, so its route in the stack is the sign that the action
  // has finished.
  ASSERT_TRUE(settle([&] { return router.stackRoutes().contains(RouteId::nodelist); }));
  // The address is escaped in the query: the colon becomes %3A and the slash %2F.
  EXPECT_EQ(router.location(), QStringLiteral("/nodelist?domain=fidonet&q=2%3A5020%2F1"));
}

// ---- Browser ----

TEST_F(NodelistScreens, TheBrowserOffersEnabledInstalledNetworksOnly) {
  addNetwork(QStringLiteral("fidonet"));
  install(QStringLiteral("fidonet"), listText(5));
  addNetwork(QStringLiteral("fsxnet"));
  install(QStringLiteral("fsxnet"), listText(5, 21, 1));
  // Switched off after its install, so it has a file and is left out for being disabled alone. The
  // third network is enabled but has no file.
  rows->put(rows->rows.at(QStringLiteral("fsxnet")).copyWith({.enabled = false}));
  addNetwork(QStringLiteral("amiganet"));  // nothing installed
  // Asks for the disabled network, so the screen has to fall back to the one it can offer.
  auto* screen = new NodelistScreen(*scope, QStringLiteral("fsxnet"), std::nullopt);
  screens.emplace_back(screen);
  // Checks the model at each change of its rows and stops the program on a broken rule, such as a
  // row count that does not fit the signals.
  QAbstractItemModelTester tester(screen->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  screen->resize(800, 600);
  screen->show();
  ASSERT_TRUE(settle([&] { return screen->area() == NodelistListArea::tree; }));
  EXPECT_EQ(screen->shownDomain(), QStringLiteral("fidonet"));
  // With a single network there is nothing to choose.
  EXPECT_FALSE(screen->chooser()->isVisible());
  // Compares the start alone; what follows the issue number is not part of this test.
  EXPECT_EQ(screen->issueLine()->text().left(8), QStringLiteral("Issue 5 "));
  // Roots unfolded, everything below folded; leaves have no expander.
  ASSERT_EQ(screen->model()->rowCount(), 2);
  EXPECT_TRUE(screen->model()->index(0).data(NodelistRowsModel::kExpandedRole).toBool());
  EXPECT_TRUE(screen->model()->index(1).data(NodelistRowsModel::kHasChildrenRole).toBool());
  EXPECT_FALSE(screen->model()->index(1).data(NodelistRowsModel::kExpandedRole).toBool());
  // Row 1 is the host. Unfolding it adds its twelve nodes to the two rows: 2 + 12 = 14.
  screen->toggle(1);
  ASSERT_EQ(screen->model()->rowCount(), 14);
  // The zone has depth 0, the host 1 and a node 2.
  EXPECT_EQ(screen->model()->index(2).data(NodelistRowsModel::kDepthRole).toInt(), 2);
  EXPECT_FALSE(screen->model()->index(2).data(NodelistRowsModel::kHasChildrenRole).toBool());
  // The badge for the flag IBN shows the name of the protocol and not the flag.
  EXPECT_EQ(screen->model()->index(2).data(NodelistRowsModel::kBadgesRole).toStringList(),
            (QStringList{"CM", "binkp"}));

  // A search of blanks is the tree; a search lists hits without expanders.
  screen->searchField()->setText(QStringLiteral("   "));
  EXPECT_EQ(screen->area(), NodelistListArea::tree);
  EXPECT_EQ(screen->model()->rowCount(), 14);
  // The keys are added after the three blanks still in the field, so leading blanks must not
  // matter. The names are written with underscores in the list and are found with a space.
  QTest::keyClicks(screen->searchField(), QStringLiteral("node 1"));
  EXPECT_EQ(screen->area(), NodelistListArea::hits);
  ASSERT_EQ(screen->model()->rowCount(), 4);  // Node 1, 10, 11, 12
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(screen->model()->index(i).data(NodelistRowsModel::kHasChildrenRole).toBool());
  screen->searchField()->setText(QStringLiteral("nothing-like-it"));
  EXPECT_EQ(screen->area(), NodelistListArea::noMatches);
  EXPECT_EQ(screen->message()->text(), QStringLiteral("No matches"));
  screen->searchField()->clear();
  EXPECT_EQ(screen->model()->rowCount(), 14);  // the unfolding outlived the search

  // A new issue of the shown network loads again and folds back to the roots.
  const int loads = screen->loadCount();
  install(QStringLiteral("fidonet"), listText(6));
  // The load ends after the parse on a worker: wait for the folded tree, not for the start.
  ASSERT_TRUE(
      settle([&] { return screen->loadCount() > loads && screen->model()->rowCount() == 2; }));
  EXPECT_EQ(screen->area(), NodelistListArea::tree);
  EXPECT_EQ(screen->issueLine()->text().left(8), QStringLiteral("Issue 6 "));

  // A second offered network brings the chooser.
  rows->put(rows->rows.at(QStringLiteral("fsxnet")).copyWith({.enabled = true}));
  ASSERT_TRUE(settle([&] { return screen->chooser()->isVisible(); }));
  screen->chooser()->findChild<QPushButton*>(QStringLiteral("nodelistNetwork-fsxnet"))->click();
  // The domain may change before its list has been loaded, so the wait asks for both.
  ASSERT_TRUE(settle([&] {
    return screen->shownDomain() == QStringLiteral("fsxnet") &&
           screen->area() == NodelistListArea::tree;
  }));
  // A zone line carries no net of its own; its address repeats the zone as the net and has node 0.
  EXPECT_EQ(screen->model()->index(0).data(NodelistRowsModel::kAddressRole).toString(),
            QStringLiteral("21:21/0"));
}

TEST_F(NodelistScreens, TheBrowserWithoutNetworksOrWithAnUnreadableOne) {
  auto* screen = new NodelistScreen(*scope, std::nullopt, std::nullopt);
  screens.emplace_back(screen);
  screen->show();
  EXPECT_EQ(screen->area(), NodelistListArea::noNetwork);
  EXPECT_EQ(screen->message()->text(),
            QStringLiteral("No nodelist installed. Add one in Settings → Nodelist."));
  // Without a service to read it, an installed network cannot be read.
  backend->nodelistService.reset();
  // The scope may still hold the service, so it is made to ask the backend again and finds none.
  scope->invalidate(nodelistServiceProvider);
  NodelistNetwork::Fields f = addNetwork(QStringLiteral("fidonet")).fields();
  // Naming a file is enough to make the network count as installed, although no such file was
  // written.
  f.currentFile = QStringLiteral("nodelist.005");
  rows->put(NodelistNetwork(f));
  ASSERT_TRUE(settle([&] { return screen->area() == NodelistListArea::unreadable; }));
  EXPECT_EQ(screen->message()->text(),
            QStringLiteral("This nodelist could not be read. Update it or import a file in "
                           "Settings → Nodelist."));
}

TEST_F(NodelistScreens, TheRouteWithASearchOpensOnTheHitsWithTheFieldFocused) {
  desktop = false;
  scope->invalidate(desktopShellActiveProvider);
  addNetwork(QStringLiteral("fidonet"));
  install(QStringLiteral("fidonet"), listText(5));
  // Colon and slash stand unescaped here, while the card's link escapes them; the route has to
  // accept both.
  router.go(QStringLiteral("/nodelist?domain=fidonet&q=2:5020/1"));
  auto* screen = qobject_cast<NodelistScreen*>(router.topPage());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(settle([&] { return screen->area() == NodelistListArea::hits; }));
  EXPECT_EQ(screen->searchField()->text(), QStringLiteral("2:5020/1"));
  EXPECT_EQ(screen->model()->index(0).data(NodelistRowsModel::kAddressRole).toString(),
            QStringLiteral("2:5020/1"));
  // The focus is set from the event loop after the page has opened, hence the wait.
  EXPECT_TRUE(settle([&] { return screen->searchField()->hasFocus(); }));
  // Keyboard: down into the list, Enter opens the entry's card.
  QTest::keyClick(screen->searchField(), Qt::Key_Tab);
  EXPECT_TRUE(screen->list()->hasFocus());
  screen->list()->setCurrentIndex(screen->model()->index(0));
  QTest::keyClick(screen->list(), Qt::Key_Return);
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("nodelistCard")); }));
  auto* c = qobject_cast<NodelistCard*>(openDialog(QStringLiteral("nodelistCard")));
  EXPECT_EQ(c->titleLabel()->text(), QStringLiteral("2:5020/1  Node 1"));
  // The search named no domain, so the one on the card comes from the network being browsed.
  EXPECT_EQ(c->lookup().address.domain(), QStringLiteral("fidonet"));
  c->close();
  // The closed card must be gone before the next step, or the wait for a new one would find the
  // old one.
  ASSERT_TRUE(settle([] { return !openDialog(QStringLiteral("nodelistCard")); }));

  // A tap is one click: one click on a hit opens its card.
  const QPoint hit = screen->list()->visualRect(screen->model()->index(0)).center();
  QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, hit);
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("nodelistCard")); }))
      << "one click on a hit opened nothing";
  openDialog(QStringLiteral("nodelistCard"))->close();
  ASSERT_TRUE(settle([] { return !openDialog(QStringLiteral("nodelistCard")); }));

  // In the tree, a click on a row's arrow folds it and opens nothing; a click on the row opens
  // its card.
  screen->searchField()->clear();
  ASSERT_TRUE(settle([&] { return screen->area() == NodelistListArea::tree; }));
  const int rows = screen->model()->rowCount();
  ASSERT_TRUE(screen->model()->index(0).data(NodelistRowsModel::kHasChildrenRole).toBool());
  const QRect root = screen->list()->visualRect(screen->model()->index(0));
  // The zone row is not indented, so its arrow lies at the left edge; 10 pixels in hits it and not
  // the text.
  QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {},
                    QPoint(root.left() + 10, root.center().y()));
  EXPECT_NE(screen->model()->rowCount(), rows) << "a click on the arrow did not fold the row";
  // The card opens after a lookup in the event loop. Several rounds give a wrongly started one
  // time to appear before its absence is checked.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_FALSE(openDialog(QStringLiteral("nodelistCard"))) << "the arrow's click opened the card";
  // Folding removed rows below the first one, so the rectangle read before it still fits.
  QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, root.center());
  ASSERT_TRUE(settle([] { return openDialog(QStringLiteral("nodelistCard")); }));
  openDialog(QStringLiteral("nodelistCard"))->close();
}

// ---- Screenshots ----

TEST_F(NodelistScreens, Screenshots) {
  addNetwork(QStringLiteral("fidonet"));
  install(QStringLiteral("fidonet"),
          listText(5, 2, 5020, false,
                   "Down,77,Old_Node,Tver,Old_Sysop,-Unpublished-,300\r\n"
                   "Pvt,78,Quiet_Node,Tula,Quiet_Sysop,-Unpublished-,300,CM\r\n"));
  addNetwork(QStringLiteral("fsxnet"));
  install(QStringLiteral("fsxnet"), listText(5, 21, 1));
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Draws a widget at single and double density. The pixmap grows by the scale and its pixel ratio
  // is set to the same value, so the layout stays equal and only the number of pixels doubles.
  const auto save = [](QWidget* w, const QString& name) {
    QApplication::processEvents();
    for (int scale : {1, 2}) {
      QPixmap shot(w->size() * scale);
      shot.setDevicePixelRatio(scale);
      w->render(&shot);
      EXPECT_TRUE(testing::saveScreenshot(w, shot, name + (scale == 2 ? "@2x" : "")));
    }
  };
  for (const QString& locale : {QStringLiteral("en"), QStringLiteral("ru")}) {
    // A new scope for each language; the browser and the editor of a pass are locals and are gone
    // by then.
    makeScope(locale);
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      // Russian is drawn in the light look alone, which leaves three sets: light, dark and
      // light-ru.
      if (locale == QStringLiteral("ru") && kind == WendrickThemeKind::black) continue;
      scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      // The setting alone does not restyle the application here, so the look is applied to it as
      // well.
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      const QString suffix =
          (kind == WendrickThemeKind::white ? QStringLiteral("light") : QStringLiteral("dark")) +
          (locale == QStringLiteral("en") ? QString() : u'-' + locale);

      auto browser = std::make_unique<NodelistScreen>(*scope, std::nullopt, std::nullopt);
      browser->resize(760, 560);
      browser->show();
      ASSERT_TRUE(settle([&] { return browser->area() == NodelistListArea::tree; }));
      // Unfolds the host; otherwise the picture would show just two rows, and row 3, selected
      // next, would not exist.
      browser->toggle(1);
      browser->list()->setCurrentIndex(browser->model()->index(3));
      save(browser.get(), QStringLiteral("nodelist-browser-") + suffix);

      auto editor = std::make_unique<NodelistNetworkEditScreen>(*scope, QStringLiteral("fidonet"));
      editor->resize(640, 760);
      editor->show();
      ASSERT_TRUE(settle([&] { return editor->loaded(); }));
      save(editor.get(), QStringLiteral("nodelist-editor-") + suffix);

      // Node 77 is the one listed as Down, so the picture includes the warning band.
      NodelistLookup lookup = lookupOf(QStringLiteral("2:5020/77"));
      // The fields are copied, extended and made into a new entry, which gives the picture more
      // endpoints and flags than the short line in the list holds.
      lookup.entry = NodelistEntry([&] {
        NodelistEntry::Fields f = lookup.entry->fields();
        f.endpoints = {{NodelistProtocol::ibn, QStringLiteral("old.example.org"), 24554},
                       {NodelistProtocol::itn, QStringLiteral("2001:db8::7"), 23}};
        f.flags = {QStringLiteral("CM"), QStringLiteral("IBN"), QStringLiteral("ITN"),
                   QStringLiteral("XA"), QStringLiteral("V34")};
        f.userFlags = {QStringLiteral("ENC")};
        return f;
      }());
      for (NodelistCardLayout layout : {NodelistCardLayout::dialog, NodelistCardLayout::sheet}) {
        NodelistCard* c = card(lookup, layout);
        // The width belongs to the layout and is kept; the height is fixed so that the pictures
        // can be compared.
        c->resize(c->width(), 620);
        save(c, QStringLiteral("nodelist-card-") +
                    (layout == NodelistCardLayout::dialog ? QStringLiteral("dialog-")
                                                          : QStringLiteral("sheet-")) +
                    suffix);
        c->close();
      }
    }
  }
  // The look belongs to the application object, which the tests share, so the default one is put
  // back.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace nodelist_screens_test
}  // namespace lw
