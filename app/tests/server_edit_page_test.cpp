// The server editor on screen, over a real database inside the router: rows and labels per kind,
// the kind selector only for a new server, the name focused first, the guard asking while dirty
// and not while saving, saving (validation, the expiry question, closing or the snack bar),
// deleting with the server's name, the template default item, a failed load shown in place of
// the form, and the about page with its read-only terms.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/file_request_dialog.h"
#include "app/screens/servers/about_page.h"
#include "app/screens/servers/server_edit_page.h"
#include "app/screens/servers/server_routes.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/repeated_mnemonics.h"
#include "app/tests/shown_texts.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/ugc_terms_dialog.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/unsaved_work.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/servers/server_edit_flows.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "sync/outbound_enqueue.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw {
namespace server_edit_page_test {

using lw::testing::repeatedMnemonics;
using lw::testing::runTask;

// Runs the event loop until the condition holds, for at most 5 s (storage works on its own
// thread); a condition that never holds just waits the time out.
template <typename P>
bool settle(P done, int ms = 5000) {
  // The result says whether the condition held, so ASSERT_TRUE around it fails on a timeout. With
  // a condition that is false by design and 50 ms it is a plain pause, used where a test shows
  // that something does not happen.
  return lw::testing::settleUntil(done, ms);
}

// Finds an open top-level window by object name. Hidden ones are passed over, since a closed
// dialog may exist for a while before it is deleted. Null when there is none, or when the name
// fits but the class does not.
template <typename D>
D* openNamed(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return qobject_cast<D*>(w);
  }
  return nullptr;
}

// Answers the confirmation that is open; its title and body through the pointers.
bool answerConfirm(bool yes, QString* title = nullptr, QString* body = nullptr) {
  // The question may come up some turns of the event loop after the action that asks it, so wait
  // for it; false when it does not come.
  if (!settle([] { return openNamed<QDialog>(u"confirmDialog"_qs) != nullptr; })) return false;
  QDialog* d = openNamed<QDialog>(u"confirmDialog"_qs);
  if (title) *title = d->windowTitle();
  if (body) {
    // The body is told from the other labels by its opening curly quote. Without such a label the
    // caller's string stays as it was.
    for (QLabel* l : d->findChildren<QLabel*>()) {
      if (l->text().contains(u"\u201C"_qs)) *body = l->text();
    }
  }
  d->findChild<QPushButton*>(yes ? u"confirmButton"_qs : u"cancelButton"_qs)->click();
  // Waiting for the dialog to go keeps a second call from finding this one again and answering it
  // twice.
  return settle([] { return openNamed<QDialog>(u"confirmDialog"_qs) == nullptr; });
}

// The servers of the database, with reads that can be made to fail.
class TestServers : public ServerRepository {
 public:
  // Works on the test's own database, with a fake store in place of the system's secret storage.
  TestServers(LarkwingDatabase& db) : _inner(db, std::make_shared<testing::FakeSecretStore>()) {}
  // Affects getById alone. getAll still reads, so a test can look at the stored servers while the
  // editor's load fails.
  bool failReads = false;
  // While set and not completed, every upsert waits here, which holds the editor in its saving
  // state for as long as a test needs. Empty, upserts go straight through.
  std::optional<Completer<>> upsertGate;
  QCoro::Task<QList<ServerConfig>> getAll() override { return _inner.getAll(); }
  QCoro::Task<std::optional<ServerConfig>> getById(qint64 id) override {
    // The function is a coroutine because of the co_return below, so the error reaches the caller
    // where it awaits the task, as one from the database would.
    if (failReads) throw StateError(u"database is locked"_qs);
    co_return co_await _inner.getById(id);
  }
  EventStream<QList<ServerConfig>> watchAll() override { return _inner.watchAll(); }
  QCoro::Task<qint64> upsert(ServerConfig c) override {
    // The wait comes before the database is touched, so nothing is stored while the gate is
    // closed. The config is taken by value and therefore outlives the suspension.
    if (upsertGate) co_await upsertGate->task();
    co_return co_await _inner.upsert(std::move(c));
  }
  QCoro::Task<> setUplinkProductCode(qint64 id, qint64 code) override {
    return _inner.setUplinkProductCode(id, code);
  }
  QCoro::Task<> remove(qint64 id) override { return _inner.remove(id); }

 private:
  DriftServerRepository _inner;
};

// A complete FTN server: point 56 of the node 2:9999/10, with that node as its uplink. Receipts
// are on, so a test that switches them off and discards can tell from the database that nothing
// was written.
ServerConfig ftnServer(const QString& name) {
  ServerConfig::Fields f;
  f.name = name;
  f.kind = ServerKind::ftn;
  f.host = u"bbs.example"_qs;
  f.defaultCharset = u"cp866"_qs;
  f.identity = NodeIdentity(FtnAddress::parse(u"2:9999/10.56"_qs));
  f.uplink = FtnAddress::parse(u"2:9999/10"_qs);
  f.returnReceipts = true;
  f.packBundles = true;
  f.readConfirmations = ReadConfirmationMode::ask;
  return ServerConfig(f);
}

class ServerEditPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the tests from depending on the language of the machine they run on.
    QLocale::setDefault(QLocale(u"en"_qs));
    registerServerScreens(router, scope);
    window.setCentralWidget(router.view());
    window.resize(900, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    // Several tests look at hasFocus(), which stays false in a window that is not active, so stop
    // here if the platform does not activate it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Gives the stack a home page beneath the editors, for pop and for the way home after a
    // delete.
    router.go(u"/"_qs);
  }

  // Pushes an editor and waits until it has loaded or failed to. Null when no editor came to the
  // top. With another editor already on top the first wait is met by that one too, so the tests
  // that stack two check that the pointers differ.
  ServerEditPage* open(const QString& location) {
    // Detached, because the push ends with the page and awaiting it here would block the test. The
    // router and the location are parameters, not captures: a coroutine keeps its parameters,
    // while the captures would go with the temporary lambda.
    detach(
        [](Router* r, QString l) -> QCoro::Task<> {
          try {
            auto pushing = r->push(l);
            co_await pushing;
          } catch (...) {
            // The page went with the test.
          }
        }(&router, location),
        u"push"_qs);
    settle([&] { return qobject_cast<ServerEditPage*>(router.topPage()) != nullptr; });
    auto* page = qobject_cast<ServerEditPage*>(router.topPage());
    // A failed load has to end the wait as well, or the test of the failure would sit out the full
    // 5 s.
    if (page) settle([&] { return !page->loading() || page->loadFailed(); });
    return page;
  }
  // Sends key events instead of calling setText, so the field reports the change as one made by
  // the user. Selecting everything first makes the new text replace the old.
  void type(ServerEditPage* page, EditField f, const QString& text) {
    QLineEdit* e = page->field(f)->edit();
    e->setFocus();
    e->selectAll();
    if (text.isEmpty()) {
      // An empty text has no keys to click; deleting the selection is what clears the field.
      QTest::keyClick(e, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(e, text);
    }
  }
  QList<ServerConfig> servers() { return runTask(storage->servers->getAll()); }
  qint64 store(ServerConfig c) { return runTask(storage->servers->upsert(std::move(c))); }

  // The order of these members matters, as they are destroyed from the last to the first: the
  // router and the window with its pages, then the scope, the repositories, the database, and at
  // the end the directory that holds its file.
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath(u"edit.db"_qs)};
  // The same object as storage->servers, kept under its own type so that tests can reach failReads
  // and upsertGate.
  std::shared_ptr<TestServers> serverRepo = std::make_shared<TestServers>(db);
  std::shared_ptr<AppStorage> storage = [this] {
    auto s = std::make_shared<AppStorage>();
    s->servers = serverRepo;
    s->groups = std::make_shared<DriftGroupRepository>(db);
    s->messages = std::make_shared<DriftMessageRepository>(db);
    s->savedFilters = std::make_shared<DriftSavedFilterRepository>(db);
    s->composeTemplates = std::make_shared<DriftComposeTemplateRepository>(db);
    s->drafts = std::make_shared<DriftDraftRepository>(db);
    s->spool = std::make_shared<DriftSpoolRepository>(db);
    return s;
  }();
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  QList<QUrl> opened;
  // The interface language; a change reaches the pages once uiLocaleProvider is invalidated.
  QString locale = u"en"_qs;
  // The container the pages read their dependencies from. Its lambdas refer to the members above,
  // which therefore have to be declared before it.
  ProviderContainer scope{{
      storageProvider.overrideWithValue(storage),
      prefsProvider.overrideWithValue(prefs),
      uiLocaleProvider.overrideWith([this](Ref&) { return locale; }),
      serverExchangeGuardProvider.overrideWith([](Ref&) { return ServerExchangeGuard{}; }),
      spoolRootProvider.overrideWithValue(std::optional<QString>(dir.filePath(u"spool"_qs))),
      urlLauncherProvider.overrideWithValue(UrlLauncher([this](QUrl u) -> QCoro::Task<bool> {
        // Records the link and reports success, so no browser or mail program starts during a
        // test.
        opened << u;
        co_return true;
      })),
  }};
  // Declared before the router, which is given its address and has to go first.
  QMainWindow window;
  Router router{&window, [] { return false; }};
};

// "Set up an NNTP or IMAP server instead" opens the editor with the kind it names chosen, as the
// form's start (nothing to ask about when left at once).
TEST_F(ServerEditPageTest, ANewServerOfAGivenKindStartsWithThatKindChosen) {
  // The third location names a kind the editor does not know, which falls back to FTN.
  for (const auto& [location, kind] : {std::pair{u"/server/new?kind=nntp"_qs, ServerKind::nntp},
                                       std::pair{u"/server/new?kind=imap"_qs, ServerKind::imap},
                                       std::pair{u"/server/new?kind=other"_qs, ServerKind::ftn}}) {
    SCOPED_TRACE(location.toStdString());
    ServerEditPage* page = open(location);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->kindSegment(kind)->isChecked());
    EXPECT_TRUE(page->kindSegment(ServerKind::ftn)->isEnabled());
    // The kind from the location belongs to the starting values, so it does not count as an edit.
    EXPECT_FALSE(router.topPage()->findChild<UnsavedChangesGuard*>()->isDirty());
    router.pop();
    // Wait until the page has left the top, or the next open() would take it for the new one.
    settle([&] { return qobject_cast<ServerEditPage*>(router.topPage()) == nullptr; });
  }
}

TEST_F(ServerEditPageTest, ANewServerShowsTheRowsOfEachKind) {
  ServerEditPage* page = open(u"/server/new"_qs);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->titleLabel()->text(), u"New server"_qs);
  EXPECT_FALSE(page->deleteButton()->isVisible());
  EXPECT_TRUE(page->kindSegment(ServerKind::nntp)->isEnabled());
  EXPECT_TRUE(page->kindSegment(ServerKind::ftn)->isChecked());
  // The focus is set some time after the page is shown, hence the wait.
  ASSERT_TRUE(settle([&] { return page->field(EditField::name)->edit()->hasFocus(); }));

  struct Case {
    ServerKind kind;
    QString host, username, password;
    // Each flag stands for a group of rows: tls for the TLS and news charset choices, pkt for the
    // packet password, the own address and the FTN charset. An empty username means that its row
    // is hidden.
    bool tls, pkt, certPin;
  };
  const Case cases[] = {
      {ServerKind::nntp, u"NNTP host"_qs, u"Username (blank = anonymous)"_qs, u"Password"_qs, true,
       false, true},
      {ServerKind::imap, u"IMAP host"_qs, u"Username"_qs, u"Password"_qs, false, false, true},
      {ServerKind::ftn, u"binkp host"_qs, QString(), u"Session password"_qs, false, true, false},
  };
  for (const Case& c : cases) {
    // The same page goes through all three kinds, so rows shown for one must also disappear again
    // for the next.
    page->kindSegment(c.kind)->click();
    SCOPED_TRACE(c.host.toStdString());
    EXPECT_EQ(page->field(EditField::host)->label(), c.host);
    EXPECT_EQ(page->field(EditField::password)->label(), c.password);
    EXPECT_EQ(page->rowShown(page->field(EditField::username)), !c.username.isEmpty());
    if (!c.username.isEmpty()) {
      EXPECT_EQ(page->field(EditField::username)->label(), c.username);
    }
    EXPECT_EQ(page->rowShown(page->tlsChoice()), c.tls);
    EXPECT_EQ(page->rowShown(page->newsCharsetChoice()), c.tls);
    EXPECT_EQ(page->rowShown(page->field(EditField::pktPassword)), c.pkt);
    EXPECT_EQ(page->rowShown(page->field(EditField::ownAddress)), c.pkt);
    EXPECT_EQ(page->rowShown(page->ftnCharsetChoice()), c.pkt);
    EXPECT_EQ(page->rowShown(page->field(EditField::certPin)), c.certPin);
    EXPECT_TRUE(page->rowShown(page->field(EditField::yourName)));
    // Two labels with the same Alt letter would make the key ambiguous. It is checked for each
    // kind, since the visible rows and their labels differ.
    EXPECT_TRUE(repeatedMnemonics(page).isEmpty())
        << repeatedMnemonics(page).join(u", "_qs).toStdString();
  }
  EXPECT_EQ(page->newsCharsetChoice()->currentText(), u"UTF-8"_qs);
  // The minutes only with a custom schedule.
  EXPECT_FALSE(page->rowShown(page->field(EditField::scheduleMinutes)));
  page->scheduleChoice()->setCurrentIndex(1);
  // Setting the index from code does not emit activated(), which Qt keeps for a choice by the
  // user, so it is sent by hand.
  emit page->scheduleChoice()->activated(1);
  EXPECT_TRUE(page->rowShown(page->field(EditField::scheduleMinutes)));
  // The template's first item names the default.
  ASSERT_GE(page->templateChoice()->count(), 1);
  EXPECT_EQ(page->templateChoice()->itemText(0), u"App default (Default)"_qs);
}

TEST_F(ServerEditPageTest, ThePortTakesOneToSixtyFiveThousandFiveHundredThirtyFive) {
  ServerEditPage* page = open(u"/server/new"_qs);
  ASSERT_TRUE(page);
  const QString refused = u"Port must be 1–65535"_qs;
  struct Case {
    QString text;
    std::optional<QString> error;
  };
  // Both ends of the range are tried from both sides: 0 and 65536 are refused, 1 and 65535 taken.
  // Spaces around a number are ignored, a letter after the digits is not, and an empty port is no
  // error.
  const Case cases[] = {
      {u"0"_qs, refused},          {u"70000"_qs, refused},        {u"65536"_qs, refused},
      {u"-1"_qs, refused},         {u"2455a"_qs, refused},        {u"1"_qs, std::nullopt},
      {u"65535"_qs, std::nullopt}, {u" 24554 "_qs, std::nullopt}, {QString(), std::nullopt},
  };
  for (ServerKind kind : {ServerKind::ftn, ServerKind::nntp, ServerKind::imap}) {
    page->kindSegment(kind)->click();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text.toStdString());
      // One page takes all values in turn, so the 1 after the refused 2455a also shows that an
      // error goes away once the text is good.
      type(page, EditField::port, c.text);
      EXPECT_EQ(page->field(EditField::port)->error(), c.error);
      // The line under the field is there just for the error; a port in range leaves it hidden.
      EXPECT_EQ(page->field(EditField::port)->helperWidget()->isVisible(), c.error.has_value());
    }
  }
}

// A typo in the pin: Save stores nothing, puts the keyboard in the pin and scrolls it into view
// with its error under it.
TEST_F(ServerEditPageTest, ABadPinIsShownWithItsErrorWhenSaving) {
  ServerEditPage* page = open(u"/server/new"_qs);
  ASSERT_TRUE(page);
  page->kindSegment(ServerKind::imap)->click();
  type(page, EditField::name, u"Mail"_qs);
  type(page, EditField::host, u"imap.example"_qs);
  type(page, EditField::username, u"ann"_qs);
  type(page, EditField::password, u"secret"_qs);
  // One digit short of the 64 a SHA-256 fingerprint has. The other fields are filled in, so the
  // pin is what stops the save.
  type(page, EditField::certPin, QString(63, u'a'));
  settle([] { return false; }, 50);  // the name takes the keyboard once the page is shown
  page->field(EditField::name)->edit()->setFocus();
  // Start as far from the pin as possible, with the keyboard in the name and the form at its top,
  // so that the focus and the scrolling seen later are the work of save().
  page->scrollArea()->verticalScrollBar()->setValue(0);
  page->save();
  FormTextField* pin = page->field(EditField::certPin);
  EXPECT_TRUE(servers().isEmpty());
  EXPECT_EQ(pin->error(), u"Not a SHA-256 fingerprint (64 hex digits, separators allowed)"_qs);
  EXPECT_TRUE(pin->edit()->hasFocus());
  QWidget* viewport = page->scrollArea()->viewport();
  // The error line has to lie in the viewport as a whole, so its rectangle is mapped there first.
  // Waiting gives the form time to lay out the new line and scroll to it.
  ASSERT_TRUE(settle([&] {
    const QRect seen(pin->helperWidget()->mapTo(viewport, QPoint(0, 0)),
                     pin->helperWidget()->size());
    return viewport->rect().contains(seen);
  }));
  // A line squashed to almost nothing would also lie inside the viewport, so its height is checked
  // against the font, and that of the pin against its minimum.
  EXPECT_GE(pin->helperWidget()->height(), pin->helperWidget()->fontMetrics().height());
  EXPECT_GE(pin->edit()->height(), pin->edit()->minimumSizeHint().height());
}

// The uplink's files: the row of a stored FTN server opens the request dialog, and what is asked
// there waits in the outbound as the uplink's request file.
TEST_F(ServerEditPageTest, TheFileRequestRowSpoolsARequestForTheUplink) {
  ServerConfig::Fields news;
  news.name = u"News"_qs;
  news.kind = ServerKind::nntp;
  news.host = u"news.example"_qs;
  ServerEditPage* nntp = open(u"/server/%1/edit"_qs.arg(store(ServerConfig(news))));
  ASSERT_TRUE(nntp);
  // A stored server of another kind has the button but hides its row, while the editor of a new
  // server has no button at all, as the null below shows.
  EXPECT_FALSE(nntp->rowShown(nntp->fileRequestButton()));
  router.pop();
  ServerEditPage* fresh = open(u"/server/new"_qs);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->fileRequestButton(), nullptr);
  router.pop();

  ServerConfig::Fields fido = ftnServer(u"Fido"_qs).fields();
  // The net and node give the name of the request file expected below: 345 is 0159 and 6 is 0006
  // in hexadecimal, together 01590006.req.
  fido.uplink = FtnAddress(2, 345, 6);
  const qint64 id = store(ServerConfig(fido));
  ServerEditPage* page = open(u"/server/%1/edit"_qs.arg(id));
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->fileRequestButton()->isVisible());
  // The ampersand marks the Alt letter and is not part of the wording.
  EXPECT_EQ(page->fileRequestButton()->text().remove(u'&'), u"Request files from the uplink"_qs);
  page->fileRequestButton()->click();
  ASSERT_TRUE(settle([&] { return qobject_cast<FileRequestDialog*>(router.topPage()); }));
  auto* dialog = qobject_cast<FileRequestDialog*>(router.topPage());
  ASSERT_TRUE(settle([&] { return dialog->field()->hasFocus(); }));
  QTest::keyClicks(dialog->field(), u"NODELIST.Z?? +100"_qs);
  // Return starts a second line here and does not send the request, which is left to the button.
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  QTest::keyClicks(dialog->field(), u"FILES !secret -7"_qs);
  dialog->sendButton()->click();
  ASSERT_TRUE(settle([&] { return router.topPage() == page; }));
  QList<SpoolEntry> queued;
  // The dialog may close before the entry is in the spool, so the query is repeated until there is
  // one, and the last result is kept for the checks.
  ASSERT_TRUE(settle([&] {
    queued = runTask(storage->spool->pendingSend(id));
    return !queued.isEmpty();
  }));
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued.first().wireName(), u"01590006.req"_qs);
  EXPECT_EQ(queued.first().kind(), std::optional(SpoolFileKind::req));
  // The path is built from the same spool root that the scope gives to the app, so this reads the
  // very file the dialog wrote.
  QFile file(*spoolEntryFile(dir.filePath(u"spool"_qs), id, queued.first().filename()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // What was typed arrives unchanged, the !secret and the +100 included. Each line ends with CR
  // LF, also the last one, after which Return was not pressed.
  EXPECT_EQ(file.readAll(), QByteArray("NODELIST.Z?? +100\r\nFILES !secret -7\r\n"));
}

TEST_F(ServerEditPageTest, AnExistingServerLoadsCleanAndTheGuardFollowsTheEdits) {
  const qint64 id = store(ftnServer(u"Fido"_qs));
  ServerEditPage* page = open(u"/server/%1/edit"_qs.arg(id));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->titleLabel()->text(), u"Edit server"_qs);
  EXPECT_TRUE(page->deleteButton()->isVisible());
  // The kind of a stored server is fixed; its selector takes clicks just for a new one.
  EXPECT_FALSE(page->kindSegment(ServerKind::nntp)->isEnabled());
  EXPECT_EQ(page->field(EditField::ownAddress)->text(), u"2:9999/10.56"_qs);
  EXPECT_EQ(page->ftnCharsetChoice()->currentText(), u"CP866"_qs);
  EXPECT_TRUE(repeatedMnemonics(page).isEmpty())
      << repeatedMnemonics(page).join(u", "_qs).toStdString();
  EXPECT_FALSE(page->edited());
  EXPECT_FALSE(page->guard()->isDirty());
  // The keyboard starts in the name, as for a new server.
  ASSERT_TRUE(settle([&] { return page->field(EditField::name)->edit()->hasFocus(); }));
  // Asked again after the focus has arrived: taking the keyboard must not count as an edit.
  EXPECT_FALSE(page->guard()->isDirty());

  type(page, EditField::name, u"Fido2"_qs);
  EXPECT_TRUE(page->guard()->isDirty());
  type(page, EditField::name, u"Fido"_qs);
  // The form is compared with what was loaded, so typing the old name again makes it unchanged,
  // which a flag set at the first key would miss.
  EXPECT_FALSE(page->guard()->isDirty());
  page->returnReceiptsSwitch()->click();
  EXPECT_TRUE(page->guard()->isDirty());

  // Leaving while dirty asks; Cancel keeps the page, Discard closes it without storing.
  router.maybePop();
  ASSERT_TRUE(settle([&] { return page->guard()->question() != nullptr; }));
  page->guard()->question()->findChild<QAbstractButton*>(u"cancelButton"_qs)->click();
  settle([&] { return page->guard()->question() == nullptr; });
  EXPECT_EQ(router.topPage(), page);
  // Discard may delete the page. The QPointer turns null then, so the wait below can accept both a
  // page that is gone and one that has merely left the top.
  QPointer<ServerEditPage> alive(page);
  router.maybePop();
  ASSERT_TRUE(settle([&] { return page->guard()->question() != nullptr; }));
  page->guard()->question()->findChild<QAbstractButton*>(u"discardButton"_qs)->click();
  ASSERT_TRUE(settle([&] { return alive.isNull() || router.topPage() != alive; }));
  // The switch was turned off on the page, but the database still holds the value of ftnServer().
  EXPECT_TRUE(servers().first().returnReceipts());
}

// Another language relabels the open editor as if it had been opened in it: titles, labels, tips,
// accessible names, choice items, hints, a field's error and the password warning. What was
// typed, selected and chosen stays, the guard still counts the form as changed, and Delete asks
// in the new language.
TEST_F(ServerEditPageTest, AChangeOfLanguageRelabelsTheFormAndKeepsWhatWasTyped) {
  const qint64 id = store(ftnServer(u"Fido"_qs));
  const QString password = u"s3cret-password"_qs;
  // The same edits on each page: a name, a long session password (the packet password warns),
  // a refused port, another read confirmation, receipts off and a part of the name selected.
  const auto edit = [&](ServerEditPage* page) {
    type(page, EditField::name, u"Fido typed"_qs);
    type(page, EditField::password, password);
    type(page, EditField::port, u"0"_qs);
    // As in the schedule test, the signal is sent by hand, since setting the index alone does not
    // count as a choice by the user.
    page->readConfirmationsChoice()->setCurrentIndex(2);
    emit page->readConfirmationsChoice()->activated(2);
    page->returnReceiptsSwitch()->click();
    page->field(EditField::name)->edit()->setFocus();
    // Four characters from index 1 of "Fido typed" are "ido " with the space, which is what the
    // selection must still hold after the change.
    page->field(EditField::name)->edit()->setSelection(1, 4);
  };
  ServerEditPage* page = open(u"/server/%1/edit"_qs.arg(id));
  ASSERT_TRUE(page);
  edit(page);
  ASSERT_TRUE(page->guard()->isDirty());
  settle([] { return false; }, 50);
  // Taken before the switch, to prove later that the two languages really differ in what the page
  // shows.
  const QMap<QString, QString> english = lw::testing::shownTexts(page);

  locale = u"ru"_qs;
  scope.invalidate(uiLocaleProvider);
  settle([] { return false; }, 50);
  const QMap<QString, QString> relabelled = lw::testing::shownTexts(page);

  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  EXPECT_EQ(page->titleLabel()->text(), ru.serverEditTitleEdit());
  // Ctrl+S still saves: the new text did not take the shortcut over.
  EXPECT_EQ(page->saveButton()->shortcut(), QKeySequence(QKeySequence::Save));
  EXPECT_EQ(page->field(EditField::port)->error(), ru.onboardingPortRange());
  EXPECT_EQ(page->field(EditField::pktPassword)->helper(), ru.pktPasswordReuseWarning());
  QLineEdit* name = page->field(EditField::name)->edit();
  EXPECT_EQ(name->text(), u"Fido typed"_qs);
  EXPECT_EQ(name->selectedText(), u"ido "_qs);
  EXPECT_TRUE(name->hasFocus());
  QLineEdit* secret = page->field(EditField::password)->edit();
  EXPECT_EQ(secret->text(), password);
  // The texts of the field were renewed, yet the password must stay hidden, and the loop below
  // makes sure that it turned up in none of the texts shown.
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  EXPECT_EQ(page->readConfirmationsChoice()->currentIndex(), 2);
  EXPECT_FALSE(page->returnReceiptsSwitch()->isChecked());
  EXPECT_EQ(page->model().text(EditField::name), u"Fido typed"_qs);
  EXPECT_TRUE(page->edited());
  EXPECT_TRUE(page->guard()->isDirty());
  EXPECT_TRUE(repeatedMnemonics(page).isEmpty())
      << repeatedMnemonics(page).join(u", "_qs).toStdString();
  for (const QString& text : relabelled) EXPECT_FALSE(text.contains(password));

  // The yardstick: an editor opened when the language is already Russian, given the same edits.
  // The relabelled page has to show the same texts as this one.
  ServerEditPage* fresh = open(u"/server/%1/edit"_qs.arg(id));
  ASSERT_TRUE(fresh);
  // Guards against open() having returned the editor that was on top before; comparing a page with
  // itself would prove nothing.
  ASSERT_NE(fresh, page);
  edit(fresh);
  settle([] { return false; }, 50);
  const QMap<QString, QString> russian = lw::testing::shownTexts(fresh);
  int changed = 0;
  // Counts the texts that differ between English and Russian. Were both pages still English, the
  // comparison below would find no difference and pass for the wrong reason.
  for (auto it = english.begin(); it != english.end(); ++it)
    if (russian.value(it.key()) != it.value()) ++changed;
  EXPECT_GE(changed, 30) << "the two languages should differ";
  EXPECT_EQ(lw::testing::textDifferences(relabelled, russian).toStdString(), "");

  // The actions speak the new language too.
  QPointer<ServerEditPage> alive(page);
  // A plain pop leaves without asking, although this editor has edits; maybePop would bring up the
  // guard's question.
  router.pop();
  ASSERT_TRUE(settle([&] { return router.topPage() == page; }));
  page->remove();
  QString title;
  ASSERT_TRUE(answerConfirm(false, &title));
  EXPECT_EQ(title.toStdString(), ru.serverEditDeleteDialogTitle().toStdString());
  // The answer was Cancel, so the editor is still there.
  EXPECT_TRUE(alive);
}

TEST_F(ServerEditPageTest, TheGuardsSaveStoresAndTheEditorClosesItself) {
  const qint64 id = store(ftnServer(u"Fido"_qs));
  ServerEditPage* page = open(u"/server/%1/edit"_qs.arg(id));
  ASSERT_TRUE(page);
  type(page, EditField::location, u"Riga"_qs);
  QPointer<ServerEditPage> alive(page);
  router.maybePop();
  ASSERT_TRUE(settle([&] { return page->guard()->question() != nullptr; }));
  page->guard()->question()->findChild<QAbstractButton*>(u"saveButton"_qs)->click();
  // Nothing in the test pops the page: after Save in the question the editor has to store and
  // leave by itself.
  ASSERT_TRUE(settle([&] { return alive.isNull() || router.topPage() != alive; }));
  EXPECT_EQ(servers().first().location(), u"Riga"_qs);
}

TEST_F(ServerEditPageTest, ClosingTheWindowAsksTheNewestEditorFirstAndOnlyTheTopOneOffersSave) {
  const qint64 a = store(ftnServer(u"Fido"_qs));
  const qint64 b = store(ftnServer(u"Other"_qs));
  ServerEditPage* lower = open(u"/server/%1/edit"_qs.arg(a));
  ASSERT_TRUE(lower);
  type(lower, EditField::location, u"Riga"_qs);
  ServerEditPage* upper = open(u"/server/%1/edit"_qs.arg(b));
  ASSERT_TRUE(upper && upper != lower);
  type(upper, EditField::location, u"Oslo"_qs);
  ASSERT_TRUE(hasUnsavedWork());

  // Stays empty until every question is settled, so a value tells that the close was decided, and
  // which way.
  std::optional<bool> closes;
  // Detached, since the task ends after answers that the test gives further down. The result goes
  // out through a pointer passed as a parameter, which the coroutine keeps while it waits.
  detach(
      [](std::optional<bool>* out) -> QCoro::Task<> {
        *out = co_await settleUnsavedWorkForClose();
      }(&closes),
      u"settle"_qs);
  ASSERT_TRUE(settle([&] { return upper->guard()->question() != nullptr; }));
  // A second close while the first asks is refused at once.
  std::optional<bool> second;
  detach(
      [](std::optional<bool>* out) -> QCoro::Task<> {
        *out = co_await settleUnsavedWorkForClose();
      }(&second),
      u"settle"_qs);
  ASSERT_TRUE(settle([&] { return second.has_value(); }));
  EXPECT_FALSE(*second);
  EXPECT_TRUE(upper->guard()->question()->findChild<QAbstractButton*>(u"saveButton"_qs));
  // Discarding the upper editor settles that one alone, and the close goes on to the editor
  // beneath it.
  upper->guard()->question()->findChild<QAbstractButton*>(u"discardButton"_qs)->click();
  ASSERT_TRUE(settle([&] { return lower->guard()->question() != nullptr; }));
  // Beneath another page: no Save.
  EXPECT_FALSE(lower->guard()->question()->findChild<QAbstractButton*>(u"saveButton"_qs));
  lower->guard()->question()->findChild<QAbstractButton*>(u"cancelButton"_qs)->click();
  ASSERT_TRUE(settle([&] { return closes.has_value(); }));
  // One Cancel is enough to refuse the whole close, even after the other editor's edits were given
  // up.
  EXPECT_FALSE(*closes);
}

TEST_F(ServerEditPageTest, SavingValidatesAsksBeforeExpiryAndCloses) {
  ServerEditPage* page = open(u"/server/new"_qs);
  ASSERT_TRUE(page);
  // Saving the empty form marks all missing fields at once, not just the first, and opens no
  // question.
  page->save();
  EXPECT_EQ(page->field(EditField::name)->error(), u"Required"_qs);
  EXPECT_EQ(page->field(EditField::host)->error(), u"Required"_qs);
  EXPECT_TRUE(servers().isEmpty());

  type(page, EditField::name, u"Fido"_qs);
  type(page, EditField::host, u"bbs.example"_qs);
  type(page, EditField::ownAddress, u"2:9999/10.56"_qs);
  // A number of days to keep messages is what brings up the expiry question, since it lets old
  // messages be deleted.
  type(page, EditField::keepDays, u"30"_qs);
  page->save();
  QString title;
  ASSERT_TRUE(answerConfirm(false, &title));
  EXPECT_EQ(title, u"Enable message expiry?"_qs);
  // Declining the question cancels the whole save: nothing is stored and the editor stays open, so
  // the second attempt starts from the same text.
  EXPECT_TRUE(servers().isEmpty());
  EXPECT_EQ(router.topPage(), page);

  QPointer<ServerEditPage> alive(page);
  page->save();
  ASSERT_TRUE(answerConfirm(true));
  // The page leaves the top after the store has finished, so the database can be read right after
  // this.
  ASSERT_TRUE(settle([&] { return alive.isNull() || router.topPage() != alive; }));
  ASSERT_EQ(servers().size(), 1);
  EXPECT_EQ(servers().first().keepDays(), 30);
}

TEST_F(ServerEditPageTest, WhileSavingTheGuardIsBusyAndAFailureShowsTheSnack) {
  const qint64 id = store(ftnServer(u"Fido"_qs));
  ServerEditPage* page = open(u"/server/%1/edit"_qs.arg(id));
  ASSERT_TRUE(page);
  type(page, EditField::name, u"Gone"_qs);
  // The server vanishes before the save: updating it fails.
  runTask(storage->servers->remove(id));
  // Set after store(), which goes through the same upsert and would wait for ever behind a closed
  // gate, and before save(), so that the saving state lasts long enough to be looked at.
  serverRepo->upsertGate.emplace();
  page->save();
  // save() returns at its first wait with the state already set, so no event loop is needed before
  // these checks.
  EXPECT_TRUE(page->saving());
  EXPECT_TRUE(page->guard()->isBusy());
  EXPECT_FALSE(page->saveButton()->isEnabled());
  // A leave request while saving is ignored.
  router.maybePop();
  // That no question appears cannot be waited for, so give one 50 ms to show up.
  settle([] { return false; }, 50);
  EXPECT_EQ(page->guard()->question(), nullptr);
  // Lets the held update go on; it now finds no server with this id and fails.
  serverRepo->upsertGate->complete();
  ASSERT_TRUE(settle([&] { return page->messages()->isShowingMessage(); }));
  EXPECT_EQ(page->messages()->currentText(),
            u"Could not save: Cannot update missing server %1"_qs.arg(id));
  EXPECT_FALSE(page->saving());
  EXPECT_TRUE(page->saveButton()->isEnabled());
  // After the failure the typed name is still unsaved, so the button works again and leaving would
  // ask.
  EXPECT_TRUE(page->guard()->isDirty());
}

TEST_F(ServerEditPageTest, DeletingAsksWithTheNameAndGoesHome) {
  const qint64 id = store(ftnServer(u"Fido"_qs));
  ServerEditPage* page = open(u"/server/%1/edit"_qs.arg(id));
  ASSERT_TRUE(page);
  page->remove();
  QString title, body;
  ASSERT_TRUE(answerConfirm(false, &title, &body));
  EXPECT_EQ(title, u"Delete server?"_qs);
  // The name stands in the same curly quotes by which answerConfirm() picks out the body.
  EXPECT_TRUE(
      body.contains(u"\u201CFido\u201D and all its groups and messages will be removed."_qs));
  EXPECT_EQ(servers().size(), 1);
  // Asked a second time after the Cancel, which must not have left the editor unable to delete.
  page->remove();
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return servers().isEmpty(); }));
  // The route is checked too, because the pages of a deleted server have nothing left to show.
  ASSERT_TRUE(settle([&] { return router.location() == u"/"_qs; }));
}

TEST_F(ServerEditPageTest, AFailedLoadShowsTheErrorInPlaceOfTheFormAndSaveDoesNothing) {
  const qint64 id = store(ftnServer(u"Fido"_qs));
  // Set after the server is stored, so that the one thing to fail is the editor's own load.
  serverRepo->failReads = true;
  ServerEditPage* page = open(u"/server/%1/edit"_qs.arg(id));
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->loadFailed());
  EXPECT_TRUE(page->failureLabel()->isVisible());
  EXPECT_EQ(page->failureLabel()->text(), u"Error: database is locked"_qs);
  EXPECT_FALSE(page->formWidget()->isVisible());
  EXPECT_FALSE(page->saveButton()->isEnabled());
  // Called directly, since the disabled button would not pass a click on; save() itself has to
  // refuse a form that was not loaded, or empty fields could replace the stored server.
  page->save();
  settle([] { return false; }, 50);
  EXPECT_EQ(openNamed<QDialog>(u"confirmDialog"_qs), nullptr);
  // Reads through getAll, which failReads leaves alone.
  EXPECT_EQ(servers().first().name(), u"Fido"_qs);
}

TEST_F(ServerEditPageTest, TheAboutPageOpensItsLinksAndShowsTheTermsReadOnly) {
  AboutPage about(scope);
  about.show();
  about.openContact();
  about.openPrivacy();
  // The links are opened by tasks, so both may arrive after the calls have returned; the ASSERT
  // that follows protects the indexing.
  settle([&] { return opened.size() == 2; });
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0].toString(), u"mailto:larkwing@kesrel.net"_qs);
  EXPECT_TRUE(opened[1].toString().endsWith(u"/larkwing-zireze/privacy.html"_qs));
  about.showTerms();
  ASSERT_TRUE(settle([] { return openNamed<QDialog>(u"ugcTermsDialog"_qs) != nullptr; }));
  QDialog* terms = openNamed<QDialog>(u"ugcTermsDialog"_qs);
  // Reading the terms offers Close and no Agree, so it cannot change the stored consent, as the
  // last check confirms.
  EXPECT_TRUE(terms->findChild<QPushButton*>(u"ugcClose"_qs));
  EXPECT_FALSE(terms->findChild<QPushButton*>(u"ugcAgree"_qs));
  terms->findChild<QPushButton*>(u"ugcClose"_qs)->click();
  EXPECT_TRUE(settle([] { return openNamed<QDialog>(u"ugcTermsDialog"_qs) == nullptr; }));
  EXPECT_FALSE(prefs->ugcTermsAccepted());
}

TEST_F(ServerEditPageTest, TheTermsAnswerAgreeCancelAndEscapeAsNoAnswer) {
  QWidget host;
  host.show();
  const AppLocalizations& en = uiTexts(scope);
  struct Case {
    const char* press;
    // Empty means that the dialog was dismissed without a choice, which is kept apart from the
    // false of Cancel.
    std::optional<bool> answer;
  };
  for (const Case& c : {Case{"ugcAgree", true}, Case{"ugcCancel", false}, Case{"escape", {}}}) {
    SCOPED_TRACE(c.press);
    // Two levels: the outer one is empty while the dialog is open, the inner one holds the answer.
    // After Escape the outer has a value and the inner is empty, so the wait below can still tell
    // that the dialog has ended.
    std::optional<std::optional<bool>> got;
    detach(
        [](QWidget* h, const AppLocalizations* t,
           std::optional<std::optional<bool>>* out) -> QCoro::Task<> {
          *out = co_await showUgcTermsDialog(h, *t, false);
        }(&host, &en, &got),
        u"terms"_qs);
    ASSERT_TRUE(settle([] { return openNamed<QDialog>(u"ugcTermsDialog"_qs) != nullptr; }));
    QDialog* d = openNamed<QDialog>(u"ugcTermsDialog"_qs);
    EXPECT_EQ(d->windowTitle(), u"Before you post"_qs);
    if (QString::fromLatin1(c.press) == u"escape"_qs) {
      QTest::keyClick(d, Qt::Key_Escape);
    } else {
      // For the buttons, the text in the table is the object name of the one to click.
      d->findChild<QPushButton*>(QString::fromLatin1(c.press))->click();
    }
    ASSERT_TRUE(settle([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.answer);
  }
}

}  // namespace server_edit_page_test
}  // namespace lw
