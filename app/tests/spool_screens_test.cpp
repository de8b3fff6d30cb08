#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/navigation/router.h"
#include "app/screens/spool/inbound_screen.h"
#include "app/screens/spool/outbox_screen.h"
#include "app/screens/spool/spool_routes.h"
#include "app/theme/app_look.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "testing/fake_outbound_stores.h"
#include "testing/screenshots.h"

namespace lw {
namespace spool_screens_test {

const QDateTime kBase = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A spool whose reads can be held back or made to fail.
class TestSpool : public testing::FakeSpoolRepository {
 public:
  std::optional<Completer<>> gate;
  std::optional<QString> loadFailure;
  QCoro::Task<QList<SpoolEntry>> getByServer(qint64 serverId) override {
    if (gate) co_await gate->task();
    if (loadFailure) throw StateError(*loadFailure);
    co_return co_await FakeSpoolRepository::getByServer(serverId);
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
  for (int i = 0; i < 2000 && !done(); ++i) {
    QApplication::processEvents();
    // Closed dialogs delete themselves later; that later is now.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return done();
}

QDialog* openDialog(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
  }
  return nullptr;
}

// Answers the confirmation that is open; false when none is.
bool answerConfirm(bool yes) {
  if (!settle([] { return openDialog(u"confirmDialog"_qs) != nullptr; })) return false;
  QDialog* dialog = openDialog(u"confirmDialog"_qs);
  dialog->findChild<QPushButton*>(yes ? u"confirmButton"_qs : u"cancelButton"_qs)->click();
  settle([] { return openDialog(u"confirmDialog"_qs) == nullptr; });
  return true;
}

class SpoolScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The confirmation's cancel label follows the default locale, as the application view sets it.
    QLocale::setDefault(QLocale(u"en"_qs));
    ASSERT_TRUE(QDir(root.path()).mkpath(u"server_7"_qs));
    theme = WendrickTheme::forKind(WendrickThemeKind::white);
  }

  void touch(const QString& name, const QByteArray& bytes = "bytes") {
    QFile f(root.filePath(u"server_7/"_qs + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  bool onDisk(const QString& name) const {
    return QFile::exists(QDir(root.path()).filePath(u"server_7/"_qs + name));
  }

  SpoolScreenInputs inputs() {
    SpoolScreenInputs in;
    in.spool = &spool;
    in.spoolRoot = [this]() -> std::optional<QString> {
      if (withoutRoot) return std::nullopt;
      return root.path();
    };
    in.rowDate = [](const QDateTime& t) { return t.toUTC().toString(u"yyyy-MM-dd HH:mm"_qs); };
    in.theme = [this] { return theme; };
    in.textSize = [] { return kDefaultTextSize; };
    in.localizations = []() -> const AppLocalizations& { return lookupAppLocalizations(u"en"_qs); };
    in.notify = [this](const QString& text) { notices.append(text); };
    in.outboxChanged = [this](qint64 sid) { outboxChanges.append(sid); };
    in.chooseSavePath = [this](QWidget*, const QString& suggested,
                               const QRect&) -> std::optional<QString> {
      suggestedNames.append(suggested);
      return savePath;
    };
    in.files = files;
    return in;
  }

  // The page shown and loaded.
  template <typename S>
  void show(S& screen) {
    screen.resize(640, 420);
    screen.show();
    ASSERT_TRUE(settle([&] { return screen.state() != SpoolListPage::State::loading; }));
  }

  QStringList titles(const SpoolListPage& page) const {
    QStringList out;
    for (const auto& row : page.list()->rows()) out.append(row.title);
    return out;
  }

  void clickTrailing(SpoolListPage& page, int row) {
    QTest::mouseClick(page.list()->viewport(), Qt::LeftButton, {},
                      page.list()->trailingButtonRect(row).center());
  }
  void clickRow(SpoolListPage& page, int row) {
    const QRect r = page.list()->visualRect(page.list()->model()->index(row, 0));
    QTest::mouseClick(page.list()->viewport(), Qt::LeftButton, {},
                      r.center() - QPoint(r.width() / 4, 0));
  }

  QTemporaryDir root;
  TestSpool spool;
  bool withoutRoot = false;
  WendrickTheme theme;
  SpoolFiles files = SpoolFiles::disk();
  QStringList notices;
  QList<qint64> outboxChanges;
  QStringList suggestedNames;
  std::optional<QString> savePath;
};

TEST_F(SpoolScreens, LoadingErrorEmptyAndListStates) {
  spool.gate.emplace();
  InboundScreen inbound(inputs(), 7, std::nullopt);
  inbound.show();
  QApplication::processEvents();
  EXPECT_EQ(inbound.state(), SpoolListPage::State::loading);
  EXPECT_EQ(inbound.windowTitle(), u"Files");
  spool.gate->complete();
  ASSERT_TRUE(settle([&] { return inbound.state() != SpoolListPage::State::loading; }));
  EXPECT_EQ(inbound.state(), SpoolListPage::State::empty);
  EXPECT_EQ(inbound.messageLabel()->text(), u"Nothing received");
  spool.gate.reset();

  // The refresh button: its tooltip is its name, and it reads again.
  QToolButton* refresh = inbound.refreshButton();
  EXPECT_EQ(refresh->toolTip(), u"Refresh");
  EXPECT_EQ(refresh->accessibleName(), u"Refresh");
  add(spool, {"a.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 1});
  add(spool, {"sent.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 2});
  refresh->click();
  ASSERT_TRUE(settle([&] { return inbound.state() == SpoolListPage::State::list; }));
  EXPECT_EQ(inbound.reloadCount(), 1);
  EXPECT_EQ(titles(inbound), (QStringList{"a.pkt"}));

  spool.loadFailure = u"disk on fire"_qs;
  inbound.reload();
  ASSERT_TRUE(settle([&] { return inbound.state() == SpoolListPage::State::error; }));
  EXPECT_EQ(inbound.messageLabel()->text(), u"Error: disk on fire");
  EXPECT_EQ(inbound.messageLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  spool.loadFailure.reset();

  InboundScreen picker(inputs(), 7, InboundPick{u"Hello"_qs, std::nullopt});
  show(picker);
  EXPECT_EQ(picker.windowTitle(), u"Choose a file");
  EXPECT_EQ(picker.state(), SpoolListPage::State::empty);
  EXPECT_EQ(picker.messageLabel()->text(), u"No received files to link");

  OutboxScreen outbox(inputs(), 8);
  show(outbox);
  EXPECT_EQ(outbox.windowTitle(), u"Outbox");
  EXPECT_EQ(outbox.messageLabel()->text(), u"Nothing queued");
}

TEST_F(SpoolScreens, LateLoadIsDropped) {
  add(spool, {"a.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 1});
  spool.gate.emplace();
  Completer<> first = *spool.gate;
  InboundScreen inbound(inputs(), 7, std::nullopt);
  // A second load overtakes the first.
  spool.gate.reset();
  inbound.reload();
  ASSERT_TRUE(settle([&] { return inbound.state() == SpoolListPage::State::list; }));
  spool.loadFailure = u"stale"_qs;
  first.complete();
  QApplication::processEvents();
  EXPECT_EQ(inbound.state(), SpoolListPage::State::list);
}

TEST_F(SpoolScreens, InboundRowsAndDetails) {
  add(spool, {"t.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 30});
  add(spool, {"q.zip", IN, SpoolFileKind::bundle, SpoolStatus::quarantined, 20, std::nullopt,
              std::nullopt, u"bad CRC"_qs});
  add(spool, {"a1.dat", IN, SpoolFileKind::file, SpoolStatus::received, 10, u"report.zip"_qs});
  touch(u"a1.dat"_qs, "the report");
  InboundScreen inbound(inputs(), 7, std::nullopt);
  show(inbound);
  EXPECT_EQ(titles(inbound), (QStringList{"report.zip", "q.zip", "t.pkt"}));
  const auto& rows = inbound.list()->rows();
  EXPECT_TRUE(rows[0].monospaceTitle);
  EXPECT_EQ(joinedSubtitle(rows[0].subtitleParts),
            u"received file · a1.dat · 2058 B · received 2026-03-01 12:10");
  EXPECT_EQ(joinedSubtitle(rows[1].subtitleParts),
            u"quarantined · 2068 B · received 2026-03-01 12:20 · file no longer on disk · bad CRC");
  EXPECT_EQ(rows[0].trailingTooltip, u"Remove");
  EXPECT_FALSE(rows[0].tintTrailing);
  EXPECT_EQ(inbound.list()->model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(),
            u"Remove");
  EXPECT_FALSE(inbound.hintLabel()->isVisible());

  // A click on the row opens its details.
  clickRow(inbound, 0);
  ASSERT_TRUE(settle([&] { return inbound.detailsDialog() != nullptr; }));
  QDialog* details = inbound.detailsDialog();
  EXPECT_EQ(details->windowTitle(), u"report.zip");
  EXPECT_EQ(details->findChild<QPlainTextEdit*>(u"detailsText"_qs)->toPlainText(),
            u"received file\na1.dat\nsession bk-0042\n2058 B\nreceived 2026-03-01 12:10");
  QList<QPushButton*> buttons;
  for (auto* b : details->findChildren<QPushButton*>()) buttons.append(b);
  ASSERT_EQ(buttons.size(), 3);
  EXPECT_EQ(buttons[0]->text(), u"Remove");
  EXPECT_EQ(buttons[1]->text(), u"Save…");
  EXPECT_EQ(buttons[2]->text(), u"Done");
  auto* save = details->findChild<QPushButton*>(u"detailsSave"_qs);
  EXPECT_TRUE(save->isEnabled());

  // Saving: the chosen path gets the bytes, the notice names it.
  savePath = root.filePath(u"saved.zip"_qs);
  save->click();
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(suggestedNames, (QStringList{"a1.dat"}));
  EXPECT_EQ(notices, (QStringList{u"Saved to "_qs + *savePath}));
  QFile saved(*savePath);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "the report");
  EXPECT_TRUE(settle([&] { return inbound.detailsDialog() == nullptr; }));

  // Enter on the current row opens the details too; the quarantined bundle has no file.
  inbound.list()->setCurrentIndex(inbound.list()->model()->index(1, 0));
  QTest::keyClick(inbound.list(), Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return inbound.detailsDialog() != nullptr; }));
  EXPECT_EQ(inbound.detailsDialog()->findChild<QPlainTextEdit*>(u"detailsText"_qs)->toPlainText(),
            u"quarantined\nsession bk-0042\n2068 B\nreceived 2026-03-01 12:20\nfile no longer on "
            u"disk\n\nbad CRC");
  EXPECT_FALSE(inbound.detailsDialog()->findChild<QPushButton*>(u"detailsSave"_qs)->isEnabled());
  inbound.detailsDialog()->findChild<QPushButton*>(u"detailsDone"_qs)->click();
  EXPECT_TRUE(settle([&] { return inbound.detailsDialog() == nullptr; }));

  // Saving a row whose file is gone says so.
  notices.clear();
  inbound.save(1);
  EXPECT_EQ(notices, (QStringList{"file no longer on disk"}));
}

TEST_F(SpoolScreens, WithoutSpoolRootEveryFileIsMissing) {
  withoutRoot = true;
  add(spool, {"a1.dat", IN, SpoolFileKind::file, SpoolStatus::received, 10});
  add(spool, {"b.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 5});
  touch(u"a1.dat"_qs);
  InboundScreen inbound(inputs(), 7, std::nullopt);
  show(inbound);
  ASSERT_EQ(inbound.rows().size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(inbound.list()->rows()[i].subtitleParts.last(), u"file no longer on disk");
    inbound.showDetails(i);
    ASSERT_NE(inbound.detailsDialog(), nullptr);
    EXPECT_FALSE(inbound.detailsDialog()->findChild<QPushButton*>(u"detailsSave"_qs)->isEnabled());
    inbound.detailsDialog()->close();
    settle([&] { return inbound.detailsDialog() == nullptr; });
  }
}

TEST_F(SpoolScreens, InboundRemovalFromTheDetailsAndWhenTheDiskRefuses) {
  add(spool, {"a.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 1});
  add(spool, {"b.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 2});
  touch(u"a.pkt"_qs);
  touch(u"b.pkt"_qs);
  files.remove = [](const QString& path) {
    if (path.endsWith(u"a.pkt")) throw StateError(u"Cannot delete a.pkt: busy"_qs);
    SpoolFiles::disk().remove(path);
  };
  InboundScreen inbound(inputs(), 7, std::nullopt);
  show(inbound);
  ASSERT_EQ(titles(inbound), (QStringList{"a.pkt", "b.pkt"}));

  // From the details: confirmed, the dialog closes and the entry goes.
  inbound.showDetails(1);
  inbound.detailsDialog()->findChild<QPushButton*>(u"detailsRemove"_qs)->click();
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, (QStringList{"Removed b.pkt"}));
  EXPECT_TRUE(settle([&] { return inbound.detailsDialog() == nullptr; }));
  EXPECT_FALSE(onDisk(u"b.pkt"_qs));
  ASSERT_TRUE(settle([&] { return titles(inbound) == QStringList{"a.pkt"}; }));

  // The disk refuses: the record stays, the list reads again.
  notices.clear();
  const int reloads = inbound.reloadCount();
  inbound.list()->setFocus();
  QTest::keyClick(inbound.list(), Qt::Key_Delete);
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, (QStringList{"Error: Cannot delete a.pkt: busy"}));
  EXPECT_EQ(spool.rows().size(), 1);
  EXPECT_EQ(inbound.reloadCount(), reloads + 1);
}

TEST_F(SpoolScreens, RefusedConfirmationChangesNothing) {
  add(spool,
      {"mail.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 1, std::nullopt, u"g1"_qs});
  add(spool, {"a.bin", OUT, SpoolFileKind::file, SpoolStatus::received, 2, std::nullopt, u"g1"_qs});
  add(spool, {"in.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 3});
  touch(u"mail.pkt"_qs);
  touch(u"a.bin"_qs);
  touch(u"in.pkt"_qs);
  OutboxScreen outbox(inputs(), 7);
  show(outbox);
  ASSERT_EQ(titles(outbox), (QStringList{"a.bin", "mail.pkt"}));
  EXPECT_EQ(joinedSubtitle(outbox.list()->rows()[0].subtitleParts),
            u"received · attached file · part of a netmail with attachments · 2050 B · queued "
            u"2026-03-01 12:02");

  clickTrailing(outbox, 0);
  ASSERT_TRUE(answerConfirm(false));
  InboundScreen inbound(inputs(), 7, std::nullopt);
  show(inbound);
  inbound.list()->setFocus();
  QTest::keyClick(inbound.list(), Qt::Key_Delete);
  ASSERT_TRUE(answerConfirm(false));
  QApplication::processEvents();
  EXPECT_EQ(spool.rows().size(), 3);
  EXPECT_TRUE(onDisk(u"mail.pkt"_qs) && onDisk(u"a.bin"_qs) && onDisk(u"in.pkt"_qs));
  EXPECT_EQ(outbox.reloadCount(), 0);
  EXPECT_EQ(inbound.reloadCount(), 0);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_TRUE(outboxChanges.isEmpty());

  // Confirmed: the attached file takes its netmail along.
  clickTrailing(outbox, 0);
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, (QStringList{"Removed a.bin"}));
  EXPECT_EQ(outboxChanges, (QList<qint64>{7}));
  EXPECT_FALSE(onDisk(u"mail.pkt"_qs) || onDisk(u"a.bin"_qs));
  EXPECT_TRUE(onDisk(u"in.pkt"_qs));
  ASSERT_TRUE(settle([&] { return outbox.state() == SpoolListPage::State::empty; }));
}

TEST_F(SpoolScreens, RemovalsWaitUntilTheServersExchangeHasEnded) {
  add(spool, {"out.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 1});
  add(spool, {"in.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 2});
  touch(u"out.pkt"_qs);
  touch(u"in.pkt"_qs);
  bool running = true;
  SpoolScreenInputs in = inputs();
  in.exchangeRunning = [&running](qint64 serverId) { return running && serverId == 7; };
  OutboxScreen outbox(in, 7);
  show(outbox);
  InboundScreen inbound(in, 7, std::nullopt);
  show(inbound);
  const QString refused = lookupAppLocalizations(u"en"_qs).commonError(
      lookupAppLocalizations(u"en"_qs).keepAliveTitle());
  clickTrailing(outbox, 0);
  ASSERT_TRUE(answerConfirm(true));
  inbound.list()->setFocus();
  QTest::keyClick(inbound.list(), Qt::Key_Delete);
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices, (QStringList{refused, refused}));
  EXPECT_EQ(spool.rows().size(), 2);
  EXPECT_TRUE(onDisk(u"out.pkt"_qs) && onDisk(u"in.pkt"_qs));
  EXPECT_TRUE(outboxChanges.isEmpty());

  running = false;
  notices.clear();
  clickTrailing(outbox, 0);
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, (QStringList{"Removed out.pkt"}));
  EXPECT_FALSE(onDisk(u"out.pkt"_qs));
}

TEST_F(SpoolScreens, PickerClosesWithTheChosenEntry) {
  add(spool, {"new.bin", IN, SpoolFileKind::file, SpoolStatus::received, 50});
  const qint64 wanted =
      add(spool, {"x1.dat", IN, SpoolFileKind::file, SpoolStatus::received, 1, u"report.zip"_qs});
  add(spool, {"p.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 60});
  QWidget window;
  Router router(&window, [] { return true; });
  registerSpoolScreens(router, [this] { return inputs(); });
  router.go(u"/server/7"_qs);
  window.resize(800, 600);
  window.show();

  for (bool byKey : {false, true}) {
    std::optional<std::any> result;
    auto run = [&]() -> QCoro::Task<> {
      result = co_await router.push(u"/server/7/inbound"_qs,
                                    InboundPick{u"Monthly report"_qs, u"REPORT.ZIP"_qs});
    };
    auto task = run();
    auto* picker = qobject_cast<InboundScreen*>(router.topPage());
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(settle([&] { return picker->state() == SpoolListPage::State::list; }));
    EXPECT_EQ(titles(*picker), (QStringList{"report.zip", "new.bin"}));
    EXPECT_EQ(picker->hintLabel()->text(), u"Choose the file that belongs to “Monthly report”");
    EXPECT_EQ(picker->list()->rows()[0].trailingTooltip, u"Link a received file");
    if (byKey) {
      picker->list()->setFocus();
      QTest::keyClick(picker->list(), Qt::Key_Enter);
    } else {
      clickTrailing(*picker, 0);
    }
    ASSERT_TRUE(settle([&] { return result.has_value(); }));
    const auto* entry = std::any_cast<SpoolEntry>(&*result);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id(), wanted);
  }
  // Left without a choice: nothing.
  std::optional<std::any> result;
  auto run = [&]() -> QCoro::Task<> {
    result = co_await router.push(u"/server/7/inbound"_qs, InboundPick{u"S"_qs, std::nullopt});
  };
  auto task = run();
  router.pop();
  ASSERT_TRUE(settle([&] { return result.has_value(); }));
  EXPECT_FALSE(result->has_value());

  // The outbox route, and a browse inbound without a pick.
  router.go(u"/server/7/outbox"_qs);
  EXPECT_NE(qobject_cast<OutboxScreen*>(router.topPage()), nullptr);
  router.go(u"/server/7/inbound"_qs);
  auto* browse = qobject_cast<InboundScreen*>(router.topPage());
  ASSERT_NE(browse, nullptr);
  EXPECT_FALSE(browse->isPicker());
}

TEST_F(SpoolScreens, ScreenshotsInLightAndDark) {
  add(spool, {"00a1f3c2.pkt", IN, SpoolFileKind::packet, SpoolStatus::tossed, 5});
  add(spool, {"5f0e2b17.su0", IN, SpoolFileKind::bundle, SpoolStatus::quarantined, 12, std::nullopt,
              std::nullopt, u"unknown archive format"_qs});
  add(spool, {"a81c.dat", IN, SpoolFileKind::file, SpoolStatus::received, 30, u"NODEDIFF.Z12"_qs});
  add(spool, {"NODEDIFF.TIC", IN, SpoolFileKind::tic, SpoolStatus::received, 31});
  add(spool, {"7c33aa01.pkt", IN, SpoolFileKind::packet, SpoolStatus::received, 40});
  add(spool, {"netmail.pkt", OUT, SpoolFileKind::packet, SpoolStatus::received, 41, std::nullopt,
              u"n1"_qs});
  add(spool,
      {"photo.jpg", OUT, SpoolFileKind::file, SpoolStatus::received, 42, std::nullopt, u"n1"_qs});
  add(spool, {"echo.pkt", OUT, SpoolFileKind::packet, SpoolStatus::tossed, 20});
  add(spool, {"FILES.REQ", OUT, SpoolFileKind::req, SpoolStatus::received, 43});
  touch(u"a81c.dat"_qs);
  touch(u"NODEDIFF.TIC"_qs);
  touch(u"7c33aa01.pkt"_qs);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
    theme = WendrickTheme::forKind(kind);
    applyLook(*app, theme, kDefaultTextSize);
    const QString suffix = kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs;
    InboundScreen inbound(inputs(), 7, std::nullopt);
    OutboxScreen outbox(inputs(), 7);
    InboundScreen picker(inputs(), 7, InboundPick{u"Nodelist update"_qs, u"nodediff.z12"_qs});
    const QList<std::pair<SpoolListPage*, QString>> pages = {
        {&inbound, u"inbound-"_qs}, {&outbox, u"outbox-"_qs}, {&picker, u"inbound-picker-"_qs}};
    for (const auto& [page, name] : pages) {
      page->resize(720, 460);
      page->show();
      ASSERT_TRUE(settle([&] { return page->state() == SpoolListPage::State::list; }));
      page->list()->setFocus();
      QApplication::processEvents();
      const QImage shot = page->grab().toImage();
      ASSERT_FALSE(shot.isNull());
      EXPECT_TRUE(shot.save(lw::testing::screenshotPath(name + suffix)));
      // The second and third rows show the two stripes at their left edge.
      const QPoint list = page->list()->viewport()->mapTo(page, QPoint(0, 0));
      for (int row = 1; row < std::min(3, int(page->list()->rows().size())); ++row) {
        const QRect r = page->list()->visualRect(page->list()->model()->index(row, 0));
        const QPoint at = list + QPoint(r.left() + 1, r.center().y());
        EXPECT_EQ(shot.pixelColor(at * shot.devicePixelRatio()).rgba(), theme.rowStripe(row))
            << (name + suffix).toStdString() << " row " << row;
      }
    }
  }
  applyLook(*app, WendrickTheme(), kDefaultTextSize);
}

}  // namespace spool_screens_test
}  // namespace lw
