// The reader of the running program (its own screens, backend and router, offscreen) over a point
// whose uplink wrote it a netmail asking for a read confirmation and whose echo area holds one
// message: opening the netmail asks under the server's mode "ask" and queues the confirmation
// under "always"; Message → View raw article opens the raw article in a window named by its
// subject; in the phone layout a group opens as its messages screen; the list's dates follow the
// date settings, and the date column is as wide as the dates of the chosen style.
#include <QApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/application_view.h"
#include "app/desktop/desktop_shell.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/program_screens.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/reader/message_list.h"
#include "app/screens/reader/messages_screen.h"
#include "app/screens/reader/raw_message_screen.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/reader/reader_phone_chrome.h"
#include "app/screens/startup/startup_launcher.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/program_directory.h"
#include "app/theme/text_styles.h"
#include "app/widgets/snack_bar_host.h"
#include "app/window_facade.h"
#include "backend/app_storage.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/shell_selection.h"
#include "backend/groups/special_groups.h"
#include "backend/reader/read_receipt_on_open.h"
#include "backend/settings/setting_notifiers.h"
#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "ftn/receipt_robot.h"
#include "testing/async_testing.h"

namespace lw {
namespace reader_program_test {

using lw::testing::runTask;
using lw::testing::settleUntil;
using lw::testing::spinFor;

class ReaderProgram : public ::testing::Test {
 protected:
  SeededDirectory directory;
  std::unique_ptr<StartupLauncher> launcher;
  qint64 sid = 0;
  qint64 netmail = 0, area = 0;
  qint64 request = 0, echo = 0;

  void TearDown() override {
    stopProgram(launcher);
    // Each test is a run of its own.
    readConfirmationLedger() = ReadConfirmationLedger();
  }

  // What an earlier run left: the point, its netmail asking for a read confirmation and an echo
  // area with one message; then the program started over it.
  void start(ReadConfirmationMode mode) {
    readConfirmationLedger() = ReadConfirmationLedger();
    std::shared_ptr<AppBackend> backend =
        runTask(directory.environment().openBackend(directory.prefs, directory.support));
    ASSERT_TRUE(backend);
    AppStorage& store = *backend->storage;
    ServerConfig::Fields f;
    f.name = QStringLiteral("Fido");
    f.kind = ServerKind::ftn;
    f.userName = QStringLiteral("Jane Doe");
    f.identity = NodeIdentity(*FtnAddress::tryParse(QStringLiteral("2:9999/48.1")));
    f.uplink = FtnAddress::tryParse(QStringLiteral("2:9999/48"));
    f.readConfirmations = mode;
    sid = runTask(store.servers->upsert(ServerConfig(f)));
    runTask(ensureSpecialGroups(*store.groups, sid, ServerKind::ftn));
    for (const Group& g : runTask(store.groups->getByServer(sid)))
      if (g.kind() == GroupKind::netmail) netmail = g.id();
    ASSERT_NE(netmail, 0);
    Group::Fields g;
    g.serverId = sid;
    g.name = QStringLiteral("A.ONE");
    g.kind = GroupKind::echo;
    g.subscribed = true;
    g.visible = true;
    area = runTask(store.groups->upsert(Group(g)));

    IncomingMessage::Fields n;
    n.envelope.from = MessageAddressee(QStringLiteral("Ann Sysop"), FtnAddress(2, 9999, 48));
    n.envelope.to = MessageAddressee(QStringLiteral("Jane Doe"), FtnAddress(2, 9999, 48, 1));
    n.envelope.subject = QStringLiteral("Did you read this?");
    n.envelope.writtenAt = NaiveDateTime(2025, 12, 1, 9, 30, 0);
    n.envelope.arrivedAt = QDateTime(QDate(2025, 12, 1), QTime(9, 31), Qt::UTC);
    n.envelope.msgId = FtnMsgId(QStringLiteral("2:9999/48"), QStringLiteral("0badcafe"));
    n.area = QString();
    FtnMessageExtras::Fields x;
    x.kludges = {{QStringLiteral("FLAGS"), {QStringLiteral("CFM")}}};
    x.rawKludgeLines = {QStringLiteral("FLAGS CFM")};
    n.extras = FtnMessageExtras(x);
    const QString asked = QStringLiteral("Please confirm.");
    n.body = EncodedText(asked, asked.toUtf8(), QStringLiteral("utf-8"));
    request = runTask(store.messages->insert(netmail, IncomingMessage(n), std::nullopt));

    IncomingMessage::Fields e;
    e.envelope.from = MessageAddressee(QStringLiteral("Bob"), FtnAddress(2, 9999, 10));
    e.envelope.to = MessageAddressee(QStringLiteral("All"));
    e.envelope.subject = QStringLiteral("Board news");
    e.envelope.writtenAt = NaiveDateTime(2025, 12, 2, 10, 0, 0);
    e.envelope.arrivedAt = QDateTime(QDate(2025, 12, 2), QTime(10, 5), Qt::UTC);
    e.area = QStringLiteral("A.ONE");
    const QString news = QStringLiteral("|15Welcome to the board.");
    e.body = EncodedText(news, news.toUtf8(), QStringLiteral("utf-8"));
    echo = runTask(store.messages->insert(area, IncomingMessage(e), std::nullopt));
    runTask(backend->close());
    runTask(directory.prefs->setOnboardingDone());

    ASSERT_TRUE(launchProgram(directory, launcher));
    ASSERT_TRUE(settleUntil([&] { return shell() && selection().gid.has_value(); }));
  }

  MainWindow& window() const { return launcher->applicationView()->window(); }
  Router& router() const { return launcher->applicationView()->router(); }
  DesktopShell* shell() const { return window().findChild<DesktopShell*>(); }
  ProviderContainer& scope() const { return *launcher->scope(); }
  ShellSelection selection() const { return scope().read(shellSelectionProvider); }
  AppBackend& backend() const { return *scope().read(appBackendProvider); }
  bool pending() const {
    return runTask(scope().read(receiptResponderProvider)->readConfirmationPending(sid, request));
  }
  qsizetype outbound() const { return runTask(backend().storage->spool->pendingSend(sid)).size(); }
  QDialog* question() const {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(top);
          d && d->isVisible() && d->objectName() == u"read-confirmation-dialog"_qs)
        return d;
    return window().findChild<QDialog*>(QStringLiteral("read-confirmation-dialog"));
  }
  std::optional<qint64> openMessage() const {
    const ReaderPaneStatus& s = shell()->controller()->status();
    return s.contentVisible ? s.selectedId : std::nullopt;
  }
  void enter(qint64 gid) {
    runTask(scope().notifier<ShellSelectionNotifier>(shellSelectionProvider).selectGroup(sid, gid));
    ASSERT_TRUE(settleUntil([&] { return selection().gid == gid; }));
  }
};

TEST_F(ReaderProgram, AskAsksBeforeTheConfirmationGoesOut) {
  start(ReadConfirmationMode::ask);
  // The first start enters the Netmail and opens its unread message: the question comes.
  ASSERT_EQ(selection().gid, netmail);
  ASSERT_TRUE(settleUntil([&] { return question() && question()->isVisible(); }));
  EXPECT_EQ(question()->windowTitle(), u"Send a read confirmation?"_qs);
  EXPECT_TRUE(pending());
  EXPECT_EQ(outbound(), 0);
  question()->findChild<QPushButton*>(QStringLiteral("cfm-send"))->click();
  ASSERT_TRUE(settleUntil([&] { return !question() && outbound() == 1; })) << outbound();
  EXPECT_FALSE(pending());
  // Opened again in this run, it asks nothing more.
  enter(area);
  enter(netmail);
  spinFor(300);
  EXPECT_EQ(question(), nullptr);
  EXPECT_EQ(outbound(), 1);
}

TEST_F(ReaderProgram, AlwaysQueuesTheConfirmationWithoutAsking) {
  start(ReadConfirmationMode::always);
  ASSERT_EQ(selection().gid, netmail);
  ASSERT_TRUE(settleUntil([&] { return outbound() == 1; })) << outbound();
  EXPECT_FALSE(pending());
  EXPECT_EQ(question(), nullptr);
  // The window's message area says so.
  EXPECT_TRUE(settleUntil([&] {
    for (SnackBarHost* host : window().findChildren<SnackBarHost*>())
      if (host->currentText() == u"Read confirmation queued"_qs) return true;
    return false;
  }));
}

TEST_F(ReaderProgram, ViewRawArticleOpensTheRawScreen) {
  start(ReadConfirmationMode::never);
  enter(area);
  ASSERT_TRUE(settleUntil([&] { return openMessage() == echo; }));
  runTask(shell()->run(ShellAction::viewRaw));
  RawMessageScreen* raw = nullptr;
  ASSERT_TRUE(settleUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && (raw = top->findChild<RawMessageScreen*>())) return true;
    return false;
  }));
  EXPECT_EQ(raw->messageId(), echo);
  ASSERT_TRUE(settleUntil([&] { return raw->window()->windowTitle() == u"Board news"_qs; }))
      << raw->window()->windowTitle().toStdString();
  EXPECT_EQ(raw->heading()->text(), u"Board news"_qs);
  // Stored without its raw bytes: the header lines, a blank line and the body.
  ASSERT_TRUE(settleUntil([&] { return !raw->textView()->toPlainText().isEmpty(); }));
  EXPECT_TRUE(raw->textView()->toPlainText().endsWith(u"\n|15Welcome to the board."_qs))
      << raw->textView()->toPlainText().toStdString();
  EXPECT_EQ(window().findChild<QWidget*>(QStringLiteral("routePlaceholderPage")), nullptr);
}

TEST_F(ReaderProgram, ThePhoneLayoutOpensAGroupAsItsMessagesScreen) {
  start(ReadConfirmationMode::never);
  scope()
      .notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
      .update([](const DesktopShellPrefs& p) { return p.copyWith({.usePhoneLayout = true}); });
  router().go(QStringLiteral("/"));
  ASSERT_TRUE(settleUntil([&] { return shell() == nullptr; }));
  const QString group = u"/server/%1/group/%2"_qs.arg(QString::number(sid), QString::number(area));
  router().go(group);
  ASSERT_TRUE(settleUntil([&] { return router().location() == group; }));
  auto* screen = qobject_cast<MessagesScreen*>(router().topPage());
  ASSERT_NE(screen, nullptr);
  auto* pane = qobject_cast<ReaderPane*>(screen->pane());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->inputs().chrome, ReaderChrome::phone);
  ASSERT_NE(pane->appBar(), nullptr);
  ASSERT_TRUE(settleUntil([&] { return pane->appBar()->title()->text() == u"A.ONE"_qs; }))
      << pane->appBar()->title()->text().toStdString();
  ASSERT_TRUE(settleUntil([&] { return pane->list()->model()->rowCount() == 1; }));
  // The raw article of its message opens over it as a page of its own, and Back returns.
  router().go(group + u"/message/%1/raw"_qs.arg(QString::number(echo)));
  ASSERT_TRUE(settleUntil([&] { return qobject_cast<RawMessageScreen*>(router().topPage()); }));
  router().pop();
  ASSERT_TRUE(settleUntil([&] { return router().topPage() == screen; }));
  EXPECT_EQ(window().findChild<QWidget*>(QStringLiteral("routePlaceholderPage")), nullptr);
}

TEST_F(ReaderProgram, ListDatesFollowTheDateSettingsAndFitTheirColumn) {
  start(ReadConfirmationMode::never);
  enter(area);
  // The area's list (the Netmail's pane may still be on its way out), asked for afresh each time.
  const auto areaList = [&]() -> MessageList* {
    for (MessageList* list : shell()->findChildren<MessageList*>(QStringLiteral("message-list")))
      if (list->isVisible() && list->model()->rowCount() == 1 &&
          list->model()->index(0, 0).data(MessageRowsModel::kIdRole).toLongLong() == echo)
        return list;
    return nullptr;
  };
  ASSERT_TRUE(settleUntil([&] { return areaList() != nullptr; }));
  const MessageSummary m = *runTask(backend().storage->messages->getSummary(echo));
  const struct Case {
    DateStyle style;
    const char* shown;
  } cases[] = {
      {DateStyle::dayMonth, "02.12 10:00"},
      {DateStyle::dayMonthYear, "02.12.25 10:00"},
      {DateStyle::dayMonthName, "2 Dec 10:00"},
      {DateStyle::dayMonthNameYear, "2 Dec 25 10:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    scope().notifier<PrefNotifier<DateStyle>>(dateStyleProvider).set(c.style);
    ASSERT_TRUE(settleUntil([&] {
      return areaList() && areaList()->rowDelegate()->dateOf(m) == QString::fromLatin1(c.shown);
    }));
    const MessageRowDelegate* rows = areaList()->rowDelegate();
    ASSERT_TRUE(rows->columnLayout().has_value());
    // The cell's 8 pixels of padding on each side, and the date in the row's date font.
    const double needed = QFontMetricsF(monospaceFont(rows->style().textSize - 4))
                              .horizontalAdvance(rows->dateOf(m)) +
                          16;
    EXPECT_GE(rows->columnLayout()->widthOf(MessageColumn::date), needed);
  }
}

}  // namespace reader_program_test
}  // namespace lw
