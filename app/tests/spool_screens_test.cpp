/*
 * Runs the inbound page, its picker form and the outbox page against a fake spool and a temporary
 * folder. A test adds records with add() and files with touch(), opens a page with show(), then
 * acts through actions, clicks or keys. Work goes on in coroutines and posted events, so settle()
 * turns the event loop until the expected state appears. What the pages did is read from their
 * lists and from the notices, suggested names and removals that were noted on the way. The last
 * tests check the icons, the list model, a very large outbox and the rendered pages.
 */
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/spool/inbound_screen.h"
#include "app/screens/spool/outbox_screen.h"
#include "app/screens/spool/spool_routes.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/spool/spool_providers.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "testing/fake_outbound_stores.h"

namespace lw {
namespace spool_screens_test {

// Received times are whole minutes after this fixed moment, so order and stamps do not depend on
// when the tests run.
const QDateTime kBase = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A spool whose reads can be held back or made to fail, and which records its removals.
class TestSpool : public testing::FakeSpoolRepository {
 public:
  // While set, a read waits for it. To hold back a page's first load it has to be set before the
  // page is built.
  std::optional<Completer<>> gate;
  std::optional<QString> loadFailure;
  QList<qint64> removed;
  // The failure is looked up after the wait, so a read held at the gate also fails if loadFailure
  // was set in the meantime.
  QCoro::Task<QList<SpoolEntry>> getByServer(qint64 serverId) override {
    if (gate) co_await gate->task();
    if (loadFailure) throw StateError(*loadFailure);
    co_return co_await FakeSpoolRepository::getByServer(serverId);
  }
  // The id is noted before the removal is done, so the list gives the order of the requests.
  QCoro::Task<> remove(qint64 id) override {
    removed.append(id);
    co_await FakeSpoolRepository::remove(id);
  }
};

struct Row {
  QString filename;
  SpoolDirection direction;
  std::optional<SpoolFileKind> kind;
  SpoolStatus status;
  int minutes;
  std::optional<QString> wireName = std::nullopt;
  std::optional<QString> groupId = std::nullopt;
  std::optional<QString> diagnostics = std::nullopt;
};

// Stores a record for server 7 and returns its id. No file is made; a row whose file should exist
// needs touch() as well. The upsert has to finish without suspending, because id is read as soon
// as run() returns and would still be 0 otherwise.
qint64 add(TestSpool& spool, const Row& r) {
  SpoolEntry::Fields f;
  f.serverId = 7;
  f.direction = r.direction;
  f.kind = r.kind;
  f.status = r.status;
  f.filename = r.filename;
  f.wireName = r.wireName;
  f.groupId = r.groupId;
  f.diagnostics = r.diagnostics;
  // minutes sets both size and time: 10 gives 2058 bytes, received at 12:10.
  f.sizeBytes = 2048 + r.minutes;
  f.receivedAt = kBase.addSecs(r.minutes * 60);
  f.sessionId = QStringLiteral("bk-0042");
  QCoro::Task<qint64> task = spool.upsert(SpoolEntry(f));
  qint64 id = 0;
  auto run = [&]() -> QCoro::Task<> { id = co_await std::move(task); };
  auto runner = run();
  return id;
}

constexpr auto IN = SpoolDirection::inbound;
constexpr auto OUT = SpoolDirection::outbound;

// Runs the event loop until the condition holds (or a bounded number of turns passed).
template <typename P>
bool settle(P done) {
  // The condition is asked before each turn, so one that already holds costs nothing. The limit
  // counts turns, not time: 2000 idle turns can pass in a moment, so a state that hangs on a timer
  // is better waited for with qWait.
  for (int i = 0; i < 2000 && !done(); ++i) {
    QApplication::processEvents();
    // Closed dialogs delete themselves later; that later is now.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return done();
}

// Looks at visible windows only, because a closed dialog stays among the top-level widgets until
// it is deleted. Null when none matches.
QDialog* openDialog(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
  }
  return nullptr;
}

QDialog* waitConfirm() {
  settle([] { return openDialog(u"confirmDialog"_qs) != nullptr; });
  return openDialog(u"confirmDialog"_qs);
}

// Answers the confirmation that is open; false when none is.
bool answerConfirm(bool yes) {
  QDialog* dialog = waitConfirm();
  if (!dialog) return false;
  dialog->findChild<QPushButton*>(yes ? u"confirmButton"_qs : u"cancelButton"_qs)->click();
  // Closing is awaited so that the next question is not mistaken for this one. The removal itself
  // may still be under way, so callers then wait for its notice.
  settle([] { return openDialog(u"confirmDialog"_qs) == nullptr; });
  return true;
}

QString plain(QString text) {
  return text.remove(u'&');
}

// Server 7, with its records in spool and its files in the folder server_7 under root. The two are
// filled separately, so a record without a file is simply one that had no touch(). The overrides
// made in makeScope capture this and read the fields later, which lets a test change conditions by
// setting a field.
class SpoolScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default locale is fixed so that the texts do not follow the machine's settings.
    QLocale::setDefault(QLocale(u"en"_qs));
    ASSERT_TRUE(QDir(root.path()).mkpath(u"server_7"_qs));
    storage->spool = spool;
    makeScope(u"en"_qs);
  }

  // Replaces the whole scope, so pages built on the old one have to be gone before. withoutRoot
  // and files are read when a provider's function runs, and tests set them before opening a page;
  // running and savePath are read at each call and may change while a page is open.
  void makeScope(const QString& locale) {
    screenScope.reset();
    screenScope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs), storageProvider.overrideWithValue(storage),
        spoolRootProvider.overrideWith([this](Ref&) -> std::optional<QString> {
          if (withoutRoot) return std::nullopt;
          return root.path();
        }),
        spoolFilesProvider.overrideWith([this](Ref&) { return files; }),
        exchangeRunningProvider.overrideWithValue(
            std::function<bool(qint64)>([this](qint64 sid) { return running && sid == 7; })),
        uiLocaleProvider.overrideWithValue(locale), dateStampsProvider.overrideWithValue(stamps),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices.append(text); })),
        savePathChooserProvider.overrideWithValue(
            SavePathChooser([this](QWidget*, const QString& suggested, const QRect&) {
              suggestedNames.append(suggested);
              return savePath;
            }))});
  }

  ProviderContainer& scope() { return *screenScope; }

  // The content need not match the record's size, which is what the rows show. A failed assertion
  // here ends touch(), not the test that called it.
  void touch(const QString& name, const QByteArray& bytes = "bytes") {
    QFile f(root.filePath(u"server_7/"_qs + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  bool onDisk(const QString& name) const {
    return QFile::exists(QDir(root.path()).filePath(u"server_7/"_qs + name));
  }

  // The page in an active window of its own (shortcuts need one), loaded.
  template <typename S>
  void show(S& screen, QMainWindow& host) {
    // The host takes ownership of the page, which is why tests create pages with a bare new and
    // keep the host alive as long as they use them.
    host.setCentralWidget(&screen);
    host.resize(720, 460);
    host.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    // Loaded means neither waiting nor loading: empty, error and content all end the wait, and the
    // test checks which one came.
    ASSERT_TRUE(settle([&] {
      const auto s = screen.pane()->state();
      return s != AsyncStatePane::State::waiting && s != AsyncStatePane::State::loading;
    }));
  }

  static QStringList titles(const SpoolListPage& page) {
    QStringList out;
    const auto* model = page.list()->model();
    for (int i = 0; i < model->rowCount(); ++i) out.append(model->index(i, 0).data().toString());
    return out;
  }
  static QString subtitle(const SpoolListPage& page, int row) {
    return page.list()->model()->index(row, 0).data(StripedRow::kSubtitleRole).toString();
  }
  // Selects the given rows, of which there must be at least one, and makes the first of them
  // current.
  static void select(SpoolListPage& page, const QList<int>& rows) {
    auto* selection = page.list()->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      selection->select(page.list()->model()->index(row, 0), QItemSelectionModel::Select);
    }
    // NoUpdate moves the current row without touching the selection; setCurrentIndex on the view
    // itself would leave that row alone selected.
    selection->setCurrentIndex(page.list()->model()->index(rows.first(), 0),
                               QItemSelectionModel::NoUpdate);
    // Several tests keep two hosts open, and shortcuts work in the active one.
    QApplication::setActiveWindow(page.window());
    page.list()->setFocus();
  }

  QTemporaryDir root;
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::shared_ptr<TestSpool> spool = std::make_shared<TestSpool>();
  std::shared_ptr<AppStorage> storage = std::make_shared<AppStorage>();
  // Shared with the pages, so expected times are made with row() and the tests do not spell out a
  // format.
  DateStamps stamps{DateStyle::dayMonth, u""_qs, u""_qs, u"en"_qs, u"en"_qs, true};
  bool withoutRoot = false;
  bool running = false;
  SpoolFiles files = SpoolFiles::disk();
  QStringList notices;
  QStringList suggestedNames;
  std::optional<QString> savePath;
  // Declared last, so it is destroyed first, while the fields its overrides refer to still exist.
  std::unique_ptr<ProviderContainer> screenScope;
};

TEST_F(SpoolScreens, LoadingEmptyErrorAndContentThroughTheProviders) {
  // With the gate in place before the page is built, the first load stops there and both early
  // states can be seen.
  spool->gate.emplace();
  QMainWindow host;
  auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
  host.setCentralWidget(inbound);
  host.show();
  QApplication::processEvents();
  // A load shows nothing at first, the busy indicator only once it takes a while.
  EXPECT_EQ(inbound->pane()->state(), AsyncStatePane::State::waiting);
  // A real wait, as the indicator depends on elapsed time, with 100 ms to spare.
  QTest::qWait(AsyncStatePane::kLoadingDelayMs + 100);
  EXPECT_EQ(inbound->pane()->state(), AsyncStatePane::State::loading);
  EXPECT_EQ(inbound->windowTitle(), u"Files");
  spool->gate->complete();
  ASSERT_TRUE(settle([&] { return inbound->pane()->state() == AsyncStatePane::State::empty; }));
  EXPECT_EQ(inbound->pane()->messageLabel()->text(), u"Nothing received");
  spool->gate.reset();

  add(*spool, {"a.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 1});
  // The outbound record belongs to the same server and must stay off the inbound list.
  add(*spool, {"sent.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 2});
  inbound->refreshAction()->trigger();
  ASSERT_TRUE(settle([&] { return inbound->pane()->state() == AsyncStatePane::State::content; }));
  // The first load is not counted, only the refresh.
  EXPECT_EQ(inbound->reloadCount(), 1);
  EXPECT_EQ(titles(*inbound), (QStringList{"a.pkt"}));

  // A failure offers Retry, which reads again.
  spool->loadFailure = u"disk on fire"_qs;
  scope().invalidate(inboundRowsProvider(7));
  ASSERT_TRUE(settle([&] { return inbound->pane()->state() == AsyncStatePane::State::error; }));
  EXPECT_EQ(inbound->pane()->messageLabel()->text(), u"Error: disk on fire");
  QPushButton* retry = inbound->pane()->actionButton();
  EXPECT_TRUE(retry->isVisible());
  EXPECT_EQ(plain(retry->text()), u"Try again");
  // Cleared before the click, so the second read succeeds.
  spool->loadFailure.reset();
  retry->click();
  ASSERT_TRUE(settle([&] { return inbound->pane()->state() == AsyncStatePane::State::content; }));

  QMainWindow pickerHost, outboxHost;
  // The spool still holds a.pkt, but the picker offers no packets and so counts as empty.
  InboundScreen* picker = new InboundScreen(scope(), 7, InboundPick{u"Hello"_qs, std::nullopt});
  show(*picker, pickerHost);
  EXPECT_EQ(picker->windowTitle(), u"Link a received file");
  EXPECT_EQ(picker->pane()->messageLabel()->text(), u"No received files to link");
  // Records are stored for server 7, so the outbox of server 8 is empty.
  auto* outbox = new OutboxScreen(scope(), 8);
  show(*outbox, outboxHost);
  EXPECT_EQ(outbox->windowTitle(), u"Outbox");
  EXPECT_EQ(outbox->pane()->messageLabel()->text(), u"Nothing queued");
}

TEST_F(SpoolScreens, InboundRowsAndDetails) {
  add(*spool, {"t.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 30});
  add(*spool, {"q.zip", IN, SpoolFileKind::bundle, SpoolStatus::quarantined, 20, std::nullopt,
               std::nullopt, u"bad CRC"_qs});
  add(*spool, {"a1.dat", IN, SpoolFileKind::file, SpoolStatus::received, 10, u"report.zip"_qs});
  add(*spool, {"odd", IN, std::nullopt, SpoolStatus::quarantined, 40});
  touch(u"a1.dat"_qs, "the report");
  QMainWindow host;
  auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
  show(*inbound, host);
  // Received files come first, then quarantined, then tossed, and within a status the newest is on
  // top: odd (minute 40) stands above q.zip (minute 20), yet below report.zip (minute 10). The
  // outbox, by contrast, goes by time alone.
  EXPECT_EQ(titles(*inbound), (QStringList{"report.zip", "odd", "q.zip", "t.pkt"}));
  const QString at10 = stamps.row(kBase.addSecs(600)), at20 = stamps.row(kBase.addSecs(1200));
  // The title is the wire name when there is one; the stored name then moves into the subtitle.
  EXPECT_EQ(subtitle(*inbound, 0), u"received file · a1.dat · 2058 B · received "_qs + at10);
  EXPECT_EQ(subtitle(*inbound, 2), u"quarantined · 2068 B · received "_qs + at20 +
                                       u" · file no longer on disk · bad CRC"_qs);
  // Quarantine and warning have icons of their own; every row reads as its own text.
  const auto* model = inbound->list()->model();
  // Both odd and q.zip are quarantined, but the one without a kind gets the warning icon.
  const QList<AppIcon> icons = {AppIcon::file, AppIcon::warning, AppIcon::quarantine,
                                AppIcon::mail};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(model->index(i, 0).data(StripedRow::kIconRole).toInt(), int(icons[i])) << i;
    EXPECT_EQ(model->index(i, 0).data(Qt::AccessibleTextRole).toString(),
              titles(*inbound)[i] + u", "_qs + subtitle(*inbound, i));
  }
  EXPECT_TRUE(model->index(0, 0).data(StripedRow::kMonospaceRole).toBool());
  EXPECT_FALSE(inbound->hintLabel()->isVisible());

  // Enter activates the current row: its details, in a window that leaves the list usable.
  inbound->list()->setCurrentIndex(model->index(0, 0));
  QTest::keyClick(inbound->list(), Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return inbound->detailsDialog() != nullptr; }));
  QDialog* details = inbound->detailsDialog();
  EXPECT_FALSE(details->isModal());
  EXPECT_EQ(details->windowTitle(), u"report.zip");
  EXPECT_EQ(details->findChild<QPlainTextEdit*>(u"detailsText"_qs)->toPlainText(),
            u"received file\na1.dat\nsession bk-0042\n2058 B\nreceived "_qs + at10);
  QStringList buttons;
  for (auto* b : details->findChildren<QPushButton*>()) buttons.append(b->text());
  EXPECT_EQ(buttons, (QStringList{"&Remove", "&Save…", "&Done"}));
  EXPECT_TRUE(details->findChild<QPushButton*>(u"detailsDone"_qs)->isDefault());
  auto* save = details->findChild<QPushButton*>(u"detailsSave"_qs);
  EXPECT_TRUE(save->isEnabled());

  // Saving: the chosen path gets the bytes, the notice names it.
  savePath = root.filePath(u"saved.zip"_qs);
  save->click();
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  // The chooser is offered the stored name, not the title report.zip.
  EXPECT_EQ(suggestedNames, (QStringList{"a1.dat"}));
  EXPECT_EQ(notices, (QStringList{u"Saved to "_qs + *savePath}));
  QFile saved(*savePath);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "the report");
  EXPECT_TRUE(settle([&] { return inbound->detailsDialog() == nullptr; }));

  // The quarantined bundle has no file: its save is disabled, and saving it says so.
  inbound->showDetails(2);
  ASSERT_NE(inbound->detailsDialog(), nullptr);
  EXPECT_FALSE(inbound->detailsDialog()->findChild<QPushButton*>(u"detailsSave"_qs)->isEnabled());
  inbound->detailsDialog()->close();
  notices.clear();
  // Called directly, past the disabled button. The notice has to be there when save() returns,
  // since no events run in between.
  inbound->save(2);
  EXPECT_EQ(notices, (QStringList{"file no longer on disk"}));
}

// A received file bound to its netmail is shown as stored with it, not as lost; what the outbox
// holds is waiting to be sent or sent, never "received".
TEST_F(SpoolScreens, RowsSayWhereAFileWentAndWhatIsWaiting) {
  // No touch() here: the file is absent from the folder, and the tossed status alone decides what
  // the row says.
  add(*spool, {"a1.dat", IN, SpoolFileKind::file, SpoolStatus::tossed, 10, u"report.zip"_qs});
  add(*spool, {"0000ffff.su0", OUT, SpoolFileKind::bundle, SpoolStatus::received, 20});
  add(*spool, {"echo.pkt", OUT, SpoolFileKind::packet, SpoolStatus::tossed, 5});
  QMainWindow inboundHost, outboxHost;
  auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
  show(*inbound, inboundHost);
  ASSERT_EQ(inbound->rows().size(), 1);
  const QString at10 = stamps.row(kBase.addSecs(600));
  EXPECT_EQ(subtitle(*inbound, 0),
            u"stored with its netmail · a1.dat · 2058 B · received "_qs + at10);
  auto* outbox = new OutboxScreen(scope(), 7);
  show(*outbox, outboxHost);
  ASSERT_EQ(outbox->list()->model()->rowCount(), 2);
  EXPECT_TRUE(subtitle(*outbox, 0).startsWith(u"waiting to be sent · "_qs))
      << subtitle(*outbox, 0).toStdString();
  EXPECT_TRUE(subtitle(*outbox, 1).startsWith(u"sent · "_qs)) << subtitle(*outbox, 1).toStdString();
}

TEST_F(SpoolScreens, WithoutSpoolRootEveryFileIsMissing) {
  withoutRoot = true;
  add(*spool, {"a1.dat", IN, SpoolFileKind::file, SpoolStatus::received, 10});
  add(*spool, {"b.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 5});
  // The file does exist, but without a root the page has no folder to look in.
  touch(u"a1.dat"_qs);
  QMainWindow host;
  auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
  show(*inbound, host);
  ASSERT_EQ(inbound->rows().size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(subtitle(*inbound, i).endsWith(u"file no longer on disk")) << i;
    inbound->showDetails(i);
    ASSERT_NE(inbound->detailsDialog(), nullptr);
    EXPECT_FALSE(inbound->detailsDialog()->findChild<QPushButton*>(u"detailsSave"_qs)->isEnabled());
    inbound->detailsDialog()->close();
    // The dialog has to be gone before the next row is opened, or detailsDialog() could still give
    // the old one.
    settle([&] { return inbound->detailsDialog() == nullptr; });
  }
}

TEST_F(SpoolScreens, EnterInEveryRemovalQuestionCancels) {
  // Row 0 of the inbound list is a.pkt, not yet tossed, and row 1 is b.pkt. In the outbox, newest
  // first, row 0 is p.pkt, already sent, and row 1 is o.pkt, still waiting.
  add(*spool, {"a.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 1});
  add(*spool, {"b.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 2});
  add(*spool, {"o.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 3});
  add(*spool, {"p.pkt", OUT, SpoolFileKind::packet, SpoolStatus::tossed, 4});
  QMainWindow inboundHost, outboxHost;
  auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
  show(*inbound, inboundHost);
  auto* outbox = new OutboxScreen(scope(), 7);
  show(*outbox, outboxHost);

  struct Case {
    SpoolListPage* page;
    QList<int> rows;
    QString title;
    QString body;
  };
  // A mixed selection gets the graver text: one file not yet tossed, or one message not yet sent,
  // is enough to bring up the warning of a loss.
  const QList<Case> cases = {
      {inbound,
       {0},
       "Remove inbound file?",
       "This file has not been tossed yet — its messages will be lost."},
      {inbound, {1}, "Remove inbound file?", "Removes the kept file and its record."},
      {inbound,
       {0, 1},
       "Remove 2 entries?",
       "This file has not been tossed yet — its messages will be lost."},
      {outbox,
       {1},
       "Remove from outbox?",
       "This message has not been sent yet; it will not go out."},
      {outbox,
       {0, 1},
       "Remove 2 entries?",
       "This message has not been sent yet; it will not go out."},
      {outbox,
       {0},
       "Remove from outbox?",
       "This was already sent — removing it only clears the record."},
  };
  // Six cases, each asked twice. Since cancelling removes nothing, the row numbers stay valid
  // through all twelve rounds.
  for (const Case& c : cases) {
    for (bool tabFirst : {false, true}) {
      SCOPED_TRACE(c.title.toStdString() + " " + std::to_string(c.rows.size()) +
                   (tabFirst ? " after Tab" : ""));
      select(*c.page, c.rows);
      QTest::keyClick(c.page->list(), Qt::Key_Delete);
      QDialog* dialog = waitConfirm();
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->findChild<QLabel*>(u"confirmTitle"_qs)->text(), c.title);
      EXPECT_EQ(dialog->findChild<QLabel*>(u"confirmBody"_qs)->text(), c.body);
      EXPECT_NE(dialog->findChild<QLabel*>(u"confirmIcon"_qs), nullptr);
      auto* confirmButton = dialog->findChild<QPushButton*>(u"confirmButton"_qs);
      auto* box = dialog->findChild<QDialogButtonBox*>();
      EXPECT_EQ(box->buttonRole(confirmButton), QDialogButtonBox::DestructiveRole);
      EXPECT_TRUE(dialog->findChild<QPushButton*>(u"cancelButton"_qs)->isDefault());
      // Even with the focus moved onto the remove button, Enter answers Cancel.
      if (tabFirst) confirmButton->setFocus();
      QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Return);
      ASSERT_TRUE(settle([] { return openDialog(u"confirmDialog"_qs) == nullptr; }));
    }
  }
  // One more turn gives a removal started by mistake the chance to show up in the counts.
  QApplication::processEvents();
  EXPECT_EQ(spool->rows().size(), 4);
  EXPECT_TRUE(spool->removed.isEmpty());
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SpoolScreens, OneQuestionForASelectionRemovesInTheListedOrder) {
  const qint64 older = add(*spool, {"old.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 1});
  add(*spool, {"keep.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 2});
  const qint64 newer = add(*spool, {"new.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 3});
  // The shared group id g1 ties the attachment to its netmail; lone.pkt has none.
  const qint64 mail = add(*spool, {"mail.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 4,
                                   std::nullopt, u"g1"_qs});
  const qint64 attached = add(*spool, {"a.bin", OUT, SpoolFileKind::file, SpoolStatus::received, 5,
                                       std::nullopt, u"g1"_qs});
  const qint64 lone =
      add(*spool, {"lone.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 6});
  for (const char* name : {"old.pkt", "keep.pkt", "new.pkt", "mail.pkt", "a.bin", "lone.pkt"}) {
    touch(QString::fromLatin1(name));
  }
  QStringList deletedFiles;
  // Notes the name, then deletes for real, so that both the order and the effect can be checked.
  files.remove = [&deletedFiles](const QString& path) {
    deletedFiles.append(QFileInfo(path).fileName());
    SpoolFiles::disk().remove(path);
  };
  QMainWindow inboundHost, outboxHost;
  auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
  show(*inbound, inboundHost);
  ASSERT_EQ(titles(*inbound), (QStringList{"new.pkt", "keep.pkt", "old.pkt"}));
  // Rows 0 and 2 leave out keep.pkt in the middle, which must survive.
  select(*inbound, {0, 2});
  inbound->removeAction()->trigger();
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_TRUE(openDialog(u"confirmDialog"_qs) == nullptr);
  EXPECT_EQ(notices, (QStringList{"Removed 2 entries"}));
  // List order, not the order of adding: new.pkt goes first although old.pkt was stored before it.
  EXPECT_EQ(deletedFiles, (QStringList{"new.pkt", "old.pkt"}));
  EXPECT_EQ(spool->removed, (QList<qint64>{newer, older}));
  ASSERT_TRUE(settle([&] { return titles(*inbound) == QStringList{"keep.pkt"}; }));

  // The outbox: the attached file and its netmail go together once, then the lone packet.
  notices.clear();
  deletedFiles.clear();
  spool->removed.clear();
  auto* outbox = new OutboxScreen(scope(), 7);
  show(*outbox, outboxHost);
  ASSERT_EQ(titles(*outbox), (QStringList{"lone.pkt", "a.bin", "mail.pkt"}));
  select(*outbox, {0, 1, 2});
  QTest::keyClick(outbox->list(), Qt::Key_Delete);
  QDialog* question = waitConfirm();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->findChild<QLabel*>(u"confirmTitle"_qs)->text(), u"Remove 3 entries?");
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, (QStringList{"Removed 3 entries"}));
  // lone.pkt is the top row, so it goes first. Which of the pair follows is left open.
  EXPECT_EQ(spool->removed.first(), lone);
  // Both halves of the pair were selected, and removing one takes the other with it; exactly three
  // ids show that nothing was removed twice.
  EXPECT_EQ(spool->removed.size(), 3);
  EXPECT_TRUE(spool->removed.contains(mail) && spool->removed.contains(attached));
  EXPECT_EQ(deletedFiles.first(), u"lone.pkt");
  ASSERT_TRUE(settle([&] { return outbox->pane()->state() == AsyncStatePane::State::empty; }));
}

TEST_F(SpoolScreens, RemovalFailuresAndARunningExchange) {
  add(*spool, {"a.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 1});
  add(*spool, {"out.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 2});
  touch(u"a.pkt"_qs);
  touch(u"out.pkt"_qs);
  files.remove = [](const QString& path) {
    if (path.endsWith(u"a.pkt")) throw StateError(u"Cannot delete a.pkt: busy"_qs);
    SpoolFiles::disk().remove(path);
  };
  QMainWindow inboundHost, outboxHost;
  auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
  show(*inbound, inboundHost);
  auto* outbox = new OutboxScreen(scope(), 7);
  show(*outbox, outboxHost);

  // The disk refuses: the record stays, the list reads again.
  select(*inbound, {0});
  inbound->removeAction()->trigger();
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, (QStringList{"Error: Cannot delete a.pkt: busy"}));
  EXPECT_EQ(spool->rows().size(), 2);
  EXPECT_EQ(inbound->reloadCount(), 1);

  // While the server's exchange runs nothing is removed.
  running = true;
  notices.clear();
  // The expected text comes from the localizations, so a change of wording does not break the
  // test.
  const QString refused = lookupAppLocalizations(u"en"_qs).commonError(
      lookupAppLocalizations(u"en"_qs).keepAliveTitle());
  select(*outbox, {0});
  outbox->removeAction()->trigger();
  // The question is still asked while an exchange runs; the refusal comes after the answer.
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, (QStringList{refused}));
  EXPECT_TRUE(onDisk(u"out.pkt"_qs));
  EXPECT_TRUE(spool->removed.isEmpty());

  running = false;
  notices.clear();
  // No new select() is needed: the refused removal left out.pkt selected.
  outbox->removeAction()->trigger();
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, (QStringList{"Removed out.pkt"}));
  EXPECT_FALSE(onDisk(u"out.pkt"_qs));
}

TEST_F(SpoolScreens, KeyboardOnly) {
  add(*spool, {"a.dat", IN, SpoolFileKind::file, SpoolStatus::received, 1});
  add(*spool, {"b.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 2});
  touch(u"a.dat"_qs);
  QMainWindow host;
  auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
  show(*inbound, host);
  StripedRowList* list = inbound->list();
  list->setFocus();
  EXPECT_EQ(list->accessibleName(), u"Files");
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_TRUE(list->currentIndex().isValid());

  // Tab order: the header's buttons, then the list; every button has a name.
  QStringList names;
  // The focus chain is a ring, so from the list it wraps round to the header; three buttons and
  // then the list again make four steps. Widgets that take no focus or are not visible are passed
  // over.
  QWidget* w = list;
  for (int i = 0; i < 4; ++i) {
    w = w->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus || !w->isVisible()) w = w->nextInFocusChain();
    names.append(w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName());
  }
  EXPECT_EQ(names, (QStringList{"Remove", "Save…", "Refresh", "Files"}));

  // F5 reads again; Delete asks; Enter opens the details.
  QTest::keyClick(list, Qt::Key_F5);
  EXPECT_EQ(inbound->reloadCount(), 1);
  // Row 1 is b.pkt: received files stand above tossed ones, though b.pkt is newer. Cancelling the
  // question keeps it current, so Enter then opens the same row.
  list->setCurrentIndex(list->model()->index(1, 0));
  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_TRUE(answerConfirm(false));
  QTest::keyClick(list, Qt::Key_Enter);
  ASSERT_TRUE(settle([&] { return inbound->detailsDialog() != nullptr; }));
  EXPECT_EQ(inbound->detailsDialog()->windowTitle(), u"b.pkt");
  inbound->detailsDialog()->close();

  // The Menu key and Shift+F10: the row's commands, at the current row.
  for (bool shiftF10 : {false, true}) {
    QStringList shown;
    // keyClick returns only after the menu has closed, so the menu cannot be read from the line
    // after it. The timer fires while the menu is open, notes the texts and closes it, which lets
    // keyClick return.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* a : menu->actions()) shown.append(plain(a->text()));
        menu->close();
        poll.stop();
      }
    });
    poll.start(10);
    if (shiftF10) {
      QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    } else {
      QTest::keyClick(list, Qt::Key_Menu);
    }
    EXPECT_EQ(shown, (QStringList{"Remove", "Save…"})) << shiftF10;
  }
}

TEST_F(SpoolScreens, PickerClosesWithTheChosenEntry) {
  // Newest first would put new.bin (minute 50) on top; x1.dat (minute 1) wins because its wire
  // name matches the one asked for, REPORT.ZIP, without regard to case. p.pkt is left out as a
  // packet.
  add(*spool, {"new.bin", IN, SpoolFileKind::file, SpoolStatus::received, 50});
  const qint64 wanted =
      add(*spool, {"x1.dat", IN, SpoolFileKind::file, SpoolStatus::received, 1, u"report.zip"_qs});
  add(*spool, {"p.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 60});
  QWidget window;
  // Answering true stands for an active desktop shell, which the last part of the test relies on.
  Router router(&window, [] { return true; });
  registerSpoolScreens(router, scope());
  router.go(u"/server/7"_qs);
  window.resize(800, 600);
  window.show();

  for (bool byKey : {false, true}) {
    // Two levels: the outer optional tells that the route has closed, the any inside whether it
    // brought something back.
    std::optional<std::any> result;
    auto run = [&]() -> QCoro::Task<> {
      auto pushing =
          router.push(u"/server/7/inbound"_qs, InboundPick{u"Monthly report"_qs, u"REPORT.ZIP"_qs});
      result = co_await pushing;
    };
    auto task = run();
    auto* picker = qobject_cast<InboundScreen*>(router.topPage());
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(settle([&] { return picker->pane()->state() == AsyncStatePane::State::content; }));
    EXPECT_EQ(titles(*picker), (QStringList{"report.zip", "new.bin"}));
    EXPECT_EQ(picker->hintLabel()->text(), u"Choose the file that belongs to “Monthly report”");
    EXPECT_FALSE(picker->removeAction()->isVisible());
    if (byKey) {
      picker->list()->setFocus();
      picker->list()->setCurrentIndex(picker->list()->model()->index(0, 0));
      QTest::keyClick(picker->list(), Qt::Key_Enter);
    } else {
      select(*picker, {0});
      picker->linkAction()->trigger();
    }
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    const auto* entry = std::any_cast<SpoolEntry>(&*result);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id(), wanted);
  }
  // Left without a choice: nothing.
  std::optional<std::any> result;
  auto run = [&]() -> QCoro::Task<> {
    auto pushing = router.push(u"/server/7/inbound"_qs, InboundPick{u"S"_qs, std::nullopt});
    result = co_await pushing;
  };
  auto task = run();
  router.pop();
  ASSERT_TRUE(settle([&] { return result.has_value(); }));
  EXPECT_FALSE(result->has_value());

  // A wide route is a window of its own beside the shell, not modal.
  router.go(u"/server/7/outbox"_qs);
  EXPECT_NE(qobject_cast<OutboxScreen*>(router.topPage()), nullptr);
  QWidget* outboxWindow = router.topPage()->window();
  EXPECT_NE(outboxWindow, &window);
  EXPECT_EQ(outboxWindow->windowModality(), Qt::NonModal);
  EXPECT_EQ(outboxWindow->windowTitle(), u"Outbox");
}

TEST(ScreenKit, EveryIconIsThereAndSymbolicOnesTakeTheTint) {
  installIconTheme();
  const QColor tint(10, 200, 30);
  // Goes by number up to contactNew, so an icon added after it is tested only once the bound
  // moves.
  for (int i = 0; i <= int(AppIcon::contactNew); ++i) {
    const auto icon = AppIcon(i);
    SCOPED_TRACE(appIconName(icon).toStdString());
    EXPECT_FALSE(appIcon(icon).isNull());
    // 22 logical pixels at a ratio of 2.0 give 44 real ones on each side.
    const QImage image = appIconPixmap(icon, 22, 2.0, tint).toImage();
    ASSERT_EQ(image.size(), QSize(44, 44));
    int opaque = 0, tinted = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Soft edges are left out, because their colour can shift by rounding when it is stored
        // with partial alpha.
        if (c.alpha() < 250) continue;
        ++opaque;
        if (c.rgb() == tint.rgb()) ++tinted;
      }
    }
    // Without this an empty picture of a symbolic icon would pass the next check, with 0 equal to
    // 0.
    EXPECT_GT(opaque, 0);
    // A symbolic icon is the tint throughout; the coloured ones keep their colours.
    EXPECT_EQ(tinted == opaque, isSymbolicIcon(icon));
  }
}

TEST_F(SpoolScreens, RecordModelAppliesChangesWithoutAReset) {
  struct R {
    qint64 id;
    QString text;
  };
  RecordListModel<R> model([](const R& r) { return r.id; },
                           [](const R& r, int role) -> QVariant {
                             return role == Qt::DisplayRole ? QVariant(r.text) : QVariant();
                           });
  // Checks the model's change signals against its contents and aborts at the first breach.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  int resets = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  auto texts = [&] {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) out.append(model.index(i, 0).data().toString());
    return out;
  };
  model.setRecords({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}});
  // Points at key 3 in row 2. It follows its record only as long as the model reports its changes
  // properly instead of resetting.
  QPersistentModelIndex c = model.index(2, 0);
  // Removal, a change of content, insertions at both ends and a duplicate key.
  model.setRecords({{0, "z"}, {1, "a"}, {3, "C"}, {4, "d"}, {5, "e"}, {5, "dup"}});
  // For the repeated key 5 the first record stays and "dup" is dropped.
  EXPECT_EQ(texts(), (QStringList{"z", "a", "C", "d", "e"}));
  // Still row 2: key 0 came in above it and key 2 went.
  EXPECT_EQ(c.row(), 2);
  // Moves: the persistent index follows its key.
  model.setRecords({{4, "d"}, {3, "C"}, {6, "f"}, {1, "a"}});
  EXPECT_EQ(texts(), (QStringList{"d", "C", "f", "a"}));
  EXPECT_EQ(c.row(), 1);
  model.setRecords({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(c.isValid());
  EXPECT_EQ(resets, 0);
}

TEST_F(SpoolScreens, ALargeOutboxKeepsTheCurrentEntryAndScrollAcrossARemoval) {
  constexpr int kEntries = 100000;
  // The minute rises with i, so the newest-first list runs backwards: row 0 is i = 99999 and row
  // 50000 is i = 49999.
  for (int i = 0; i < kEntries; ++i) {
    add(*spool, {QStringLiteral("%1.pkt").arg(i, 8, 16, QChar(u'0')), OUT, SpoolFileKind::packet,
                 SpoolStatus::received, i});
  }
  QMainWindow host;
  auto* outbox = new OutboxScreen(scope(), 7);
  show(*outbox, host);
  StripedRowList* list = outbox->list();
  ASSERT_EQ(list->model()->rowCount(), kEntries);
  // Row 50000 current and in view; row 49990 removed above it.
  const QModelIndex target = list->model()->index(50000, 0);
  list->setCurrentIndex(target);
  list->scrollTo(target, QAbstractItemView::PositionAtCenter);
  QApplication::processEvents();
  // Key and position are noted beforehand, as target is a plain index and cannot be relied on once
  // a row above it is gone.
  const qint64 currentKey = target.data(KeyedListModel::kKeyRole).toLongLong();
  const int viewY = list->visualRect(target).top();
  const qint64 removedKey =
      list->model()->index(49990, 0).data(KeyedListModel::kKeyRole).toLongLong();
  // The record goes straight from the store, not through the page, so the page learns of it only
  // through the refresh below.
  auto run = [&]() -> QCoro::Task<> { co_await spool->remove(removedKey); };
  auto task = run();
  outbox->refreshAction()->trigger();
  ASSERT_TRUE(settle([&] { return list->model()->rowCount() == kEntries - 1; }));
  QApplication::processEvents();
  EXPECT_EQ(list->currentIndex().data(KeyedListModel::kKeyRole).toLongLong(), currentKey);
  // One row above it has gone, so 50000 becomes 49999.
  EXPECT_EQ(list->currentIndex().row(), 49999);
  // The current entry stays where it was on screen, within one row.
  EXPECT_LE(std::abs(list->visualRect(list->currentIndex()).top() - viewY),
            list->rowDelegate()->rowHeight());
}

// The screens with sample data, light and dark, at 1x and 2x, and in Russian.
TEST_F(SpoolScreens, Screenshots) {
  add(*spool, {"00a1f3c2.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 5});
  add(*spool, {"5f0e2b17.su0", IN, SpoolFileKind::bundle, SpoolStatus::quarantined, 12,
               std::nullopt, std::nullopt, u"unknown archive format"_qs});
  add(*spool, {"a81c.dat", IN, SpoolFileKind::file, SpoolStatus::received, 30, u"NODEDIFF.Z12"_qs});
  add(*spool, {"NODEDIFF.TIC", IN, SpoolFileKind::tic, SpoolStatus::received, 31});
  add(*spool, {"7c33aa01.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 40});
  add(*spool, {"netmail.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 41, std::nullopt,
               u"n1"_qs});
  add(*spool,
      {"photo.jpg", OUT, SpoolFileKind::file, SpoolStatus::received, 42, std::nullopt, u"n1"_qs});
  add(*spool, {"echo.pkt", OUT, SpoolFileKind::packet, SpoolStatus::tossed, 20});
  add(*spool, {"FILES.REQ", OUT, SpoolFileKind::req, SpoolStatus::received, 43});
  touch(u"a81c.dat"_qs);
  touch(u"NODEDIFF.TIC"_qs);
  touch(u"7c33aa01.pkt"_qs);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    // The pages of the round before are gone by now: their hosts live in the body of the inner
    // loop.
    makeScope(locale);
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      // Three looks in all: English light and dark, and Russian light. With three pages and two
      // scales that makes 18 pictures.
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      const WendrickTheme theme = WendrickTheme::forKind(kind);
      scope().notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      applyLook(*app, theme, kDefaultTextSize);
      // Gives names such as inbound-light-ru@2x or outbox-dark.
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      QMainWindow inboundHost, outboxHost, pickerHost;
      auto* inbound = new InboundScreen(scope(), 7, std::nullopt);
      auto* outbox = new OutboxScreen(scope(), 7);
      auto* picker =
          new InboundScreen(scope(), 7, InboundPick{u"Nodelist update"_qs, u"nodediff.z12"_qs});
      const QList<std::tuple<SpoolListPage*, QMainWindow*, QString>> pages = {
          {inbound, &inboundHost, u"inbound-"_qs},
          {outbox, &outboxHost, u"outbox-"_qs},
          {picker, &pickerHost, u"inbound-picker-"_qs}};
      for (const auto& [page, host, name] : pages) {
        show(*page, *host);
        // Keeps a picture of an empty or failed page from being saved as a good one.
        ASSERT_EQ(page->pane()->state(), AsyncStatePane::State::content);
        page->list()->setFocus();
        select(*page, {1});
        QApplication::processEvents();
        for (int scale : {1, 2}) {
          // The pixmap has the page's size times the scale in real pixels; the ratio lets render()
          // draw in logical ones and still fill it.
          QPixmap shot(page->size() * scale);
          shot.setDevicePixelRatio(scale);
          page->render(&shot);
          const QString file = name + suffix + (scale == 2 ? u"@2x"_qs : QString());
          EXPECT_TRUE(lw::testing::saveScreenshot(page, shot, file));
          // The third row shows its stripe at its left edge.
          const QImage image = shot.toImage();
          // visualRect counts from the viewport, so the viewport's offset in the page is added.
          const QPoint list = page->list()->viewport()->mapTo(page, QPoint(0, 0));
          const QRect r = page->list()->visualRect(page->list()->model()->index(2, 0));
          // One pixel in from the left edge, at half height. The image is read in real pixels, so
          // at scale 2 a logical (1, 30) becomes (2, 60).
          const QPoint at = (list + QPoint(r.left() + 1, r.center().y())) * scale;
          EXPECT_EQ(image.pixelColor(at).rgba(), theme.rowStripe(2)) << file.toStdString();
        }
      }
    }
  }
  // The look belongs to the application, not to the fixture, and would otherwise carry over to
  // later tests.
  applyLook(*app, WendrickTheme(), kDefaultTextSize);
}

}  // namespace spool_screens_test
}  // namespace lw
