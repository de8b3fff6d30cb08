// The program as it starts over a data directory that already holds mail, offscreen, with the
// program's own screens, backend and close guard: it comes up in the desktop shell with an area
// entered; N, Space and G walk the unread messages across the areas, each marked read in the
// store as it is read; and closing the window with an edited docked reply asks first, where
// Cancel keeps the window and the draft and Discard closes it.
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QListView>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/application_view.h"
#include "app/compose/misspelling_text_controller.h"
#include "app/desktop/desktop_shell.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/program_screens.h"
#include "app/screens/compose/compose_body_edit.h"
#include "app/screens/compose/compose_header.h"
#include "app/screens/compose/compose_screen.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/reader/messages_screen.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/startup/startup_launcher.h"
#include "app/tests/program_directory.h"
#include "app/tests/screen_check.h"
#include "app/tests/store_scope.h"
#include "app/window_facade.h"
#include "backend/app_backend.h"
#include "backend/compose/unsaved_work.h"
#include "backend/desktop/docked_compose.h"
#include "backend/desktop/shell_selection.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/startup.h"
#include "core/compose/draft_edits.h"
#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw {
namespace desktop_program_test {

using lw::testing::runTask;
using lw::testing::settleUntil;
using lw::testing::spinFor;

class DesktopProgram : public ::testing::Test {
 protected:
  SeededDirectory directory;
  std::unique_ptr<StartupLauncher> launcher;
  qint64 sid = 0;
  qint64 a = 0, b = 0, c = 0;
  qint64 a1 = 0, a2 = 0, a3 = 0, b1 = 0, c1 = 0;

  void SetUp() override {
    // What an earlier run left in the directory: one point with three areas, the middle one
    // read.
    std::shared_ptr<AppBackend> backend =
        runTask(directory.environment().openBackend(directory.prefs, directory.support));
    ASSERT_TRUE(backend);
    AppStorage& store = *backend->storage;
    ServerConfig::Fields f;
    f.name = QStringLiteral("Fido");
    f.kind = ServerKind::ftn;
    f.userName = QStringLiteral("Jane Doe");
    f.identity = NodeIdentity(*FtnAddress::tryParse(QStringLiteral("2:9999/999.1")));
    f.uplink = FtnAddress::tryParse(QStringLiteral("2:9999/999"));
    sid = runTask(store.servers->upsert(ServerConfig(f)));
    auto group = [&](const char* name) {
      Group::Fields g;
      g.serverId = sid;
      g.name = QString::fromLatin1(name);
      g.kind = GroupKind::echo;
      g.subscribed = true;
      g.visible = true;
      return runTask(store.groups->upsert(Group(g)));
    };
    a = group("A.ONE");
    b = group("B.TWO");
    c = group("C.THREE");
    int minute = 0;
    auto message = [&](qint64 in, const char* subject) {
      IncomingMessage::Fields m;
      m.envelope.from = MessageAddressee(QStringLiteral("Ann"), FtnAddress(2, 5020, 1));
      m.envelope.to = MessageAddressee(QStringLiteral("All"));
      m.envelope.subject = QString::fromLatin1(subject);
      m.envelope.arrivedAt =
          QDateTime::fromMSecsSinceEpoch(1767225600000LL + 60000LL * ++minute, Qt::UTC);
      m.area = QStringLiteral("AREA");
      const QString text = QStringLiteral("Hello from ") + m.envelope.subject;
      m.body = EncodedText(text, text.toUtf8(), QStringLiteral("utf-8"));
      return runTask(store.messages->insert(in, IncomingMessage(m), std::nullopt));
    };
    a1 = message(a, "First in one");
    a2 = message(a, "Second in one");
    a3 = message(a, "Third in one");
    b1 = message(b, "Read in two");
    c1 = message(c, "Only in three");
    runTask(store.messages->markRead({b1}, true));
    runTask(backend->close());
    runTask(directory.prefs->setOnboardingDone());

    ASSERT_TRUE(launchProgram(directory, launcher));
  }
  void TearDown() override { stopProgram(launcher); }

  MainWindow& window() const { return launcher->applicationView()->window(); }
  DesktopShell* shell() const { return window().findChild<DesktopShell*>(); }
  ProviderContainer& scope() const { return *launcher->scope(); }
  ShellSelection selection() const { return scope().read(shellSelectionProvider); }
  bool isRead(qint64 id) const {
    const std::optional<MessageSummary> m =
        runTask(scope().read(appBackendProvider)->storage->messages->getSummary(id));
    return m && m->state().isRead();
  }
  // The message the reader shows.
  std::optional<qint64> openMessage() const {
    const ReaderPaneStatus& s = shell()->controller()->status();
    return s.contentVisible ? s.selectedId : std::nullopt;
  }
  // A key as the user types it: to whatever has the focus in the window.
  void type(Qt::Key key) {
    QWidget* to = QApplication::focusWidget();
    QTest::keyClick(to && to->window() == &window() ? to : shell(), key);
  }
  // The label of the toolbar's read toggle.
  QString readToggle() const {
    auto* button = window().findChild<QToolButton*>(QStringLiteral("markReadToggle"));
    return button ? button->text() : QString();
  }
  QMessageBox* question() const {
    return window().findChild<QMessageBox*>(QStringLiteral("unsavedChangesQuestion"));
  }
};

TEST_F(DesktopProgram, NSpaceAndGWalkTheUnreadMailAcrossTheAreas) {
  ASSERT_TRUE(settleUntil([&] { return shell() != nullptr; }));
  EXPECT_EQ(launcher->applicationView()->router().location(), QStringLiteral("/desktop"));
  // The first start enters the first group, the server's Netmail (special groups lead the list).
  ASSERT_TRUE(settleUntil([&] { return selection().gid.has_value(); }));
  const std::optional<Group> first =
      runTask(scope().read(appBackendProvider)->storage->groups->getById(*selection().gid));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind(), GroupKind::netmail);
  ASSERT_TRUE(settleUntil([&] { return window().windowTitle() == u"Netmail (0) — Larkwing"_qs; }))
      << window().windowTitle().toStdString();
  spinFor(200);

  // G: the first area with unread mail, entered at its first unread message, which is read
  // from then on.
  type(Qt::Key_G);
  ASSERT_TRUE(settleUntil([&] { return selection().gid == a; })) << selection().gid.value_or(-1);
  ASSERT_TRUE(settleUntil([&] { return openMessage() == a1 && isRead(a1); }));
  ASSERT_TRUE(settleUntil([&] { return window().windowTitle() == u"A.ONE (2) — Larkwing"_qs; }))
      << window().windowTitle().toStdString();
  EXPECT_FALSE(isRead(a2));
  // The classic layout's list fits its three rows whole above the message.
  auto* list = shell()->findChild<QListView*>(QStringLiteral("message-list"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(settleUntil([&] {
    return list->model()->rowCount() == 3 && list->verticalScrollBar()->maximum() == 0;
  })) << list->verticalScrollBar()->maximum();
  spinFor(200);
  // M on the shown message: unread in the store, and the toolbar's toggle says so; M again
  // marks it read.
  ASSERT_TRUE(settleUntil([&] { return readToggle() == u"Mark unread"_qs; }))
      << readToggle().toStdString();
  type(Qt::Key_M);
  ASSERT_TRUE(settleUntil([&] { return !isRead(a1) && readToggle() == u"Mark read"_qs; }))
      << readToggle().toStdString();
  EXPECT_EQ(openMessage(), a1);
  spinFor(100);
  EXPECT_FALSE(isRead(a1));
  type(Qt::Key_M);
  ASSERT_TRUE(settleUntil([&] { return isRead(a1) && readToggle() == u"Mark unread"_qs; }))
      << readToggle().toStdString();
  spinFor(100);
  // N: the next unread message.
  type(Qt::Key_N);
  ASSERT_TRUE(settleUntil([&] { return openMessage() == a2 && isRead(a2); }));
  EXPECT_FALSE(isRead(a3));
  spinFor(200);
  // Space: the short message is read to its end, so it reads on to the next unread one.
  type(Qt::Key_Space);
  ASSERT_TRUE(settleUntil([&] { return openMessage() == a3 && isRead(a3); }));
  ASSERT_TRUE(settleUntil([&] { return window().windowTitle() == u"A.ONE (0) — Larkwing"_qs; }))
      << window().windowTitle().toStdString();
  lw::testing::settleEvents(100);
  EXPECT_TRUE(lw::testing::saveScreenshot(&window(), window().grab(), u"desktop_program_walk"_qs));

  // G again: the next area with unread mail, past the read one.
  type(Qt::Key_G);
  ASSERT_TRUE(settleUntil([&] { return selection().gid == c; })) << selection().gid.value_or(-1);
  ASSERT_TRUE(settleUntil([&] { return openMessage() == c1 && isRead(c1); }));
  ASSERT_TRUE(settleUntil([&] { return window().windowTitle() == u"C.THREE (0) — Larkwing"_qs; }));
  // Nothing unread is left: G stays.
  spinFor(200);
  type(Qt::Key_G);
  spinFor(300);
  EXPECT_EQ(selection().gid, c);
}

TEST_F(DesktopProgram, ClosingWithAnEditedDockedDraftAsksAndCancelKeepsBoth) {
  ASSERT_TRUE(settleUntil([&] { return shell() && selection().gid.has_value(); }));
  spinFor(200);
  type(Qt::Key_G);
  ASSERT_TRUE(settleUntil([&] { return selection().gid == a && openMessage() == a1; }));
  spinFor(200);
  // R docks a reply; the user writes a line.
  ASSERT_TRUE(shell()->enabled().contains(ShellAction::reply));
  // With "Add a single \"Re:\"" chosen the subject reaches the docked composer with it.
  runTask(directory.prefs->setReplyRe(ReplyReMode::plain));
  type(Qt::Key_R);
  ASSERT_TRUE(settleUntil([&] { return shell()->composer() != nullptr; }));
  ComposeScreen* composer = shell()->composer();
  EXPECT_EQ(composer->header()->subjectField()->text(), u"Re: First in one"_qs);
  EXPECT_EQ(shell()->composerTab()->text(), u"Re: First in one"_qs);
  ASSERT_TRUE(settleUntil([&] { return composer->body()->isVisible(); }));
  // The header band has room for every row it shows: the subject is not cut off at its foot.
  spinFor(100);
  QWidget* subject = composer->header()->subjectField();
  const QRect shown = composer->headerBand()->viewport()->rect();
  const QRect at(subject->mapTo(composer->headerBand()->viewport(), QPoint(0, 0)), subject->size());
  EXPECT_TRUE(shown.contains(at)) << at.bottom() << " below " << shown.bottom();
  composer->body()->setFocus();
  QTest::keyClicks(composer->body(), QStringLiteral("Thanks, Ann."));
  ASSERT_TRUE(settleUntil([] { return hasUnsavedWork(); }));
  const QString edited = composer->body()->toPlainText();
  ASSERT_TRUE(edited.contains(u"Thanks, Ann."_qs));

  // Closing asks; Cancel keeps the window, the docked composer and its text.
  window().close();
  ASSERT_TRUE(settleUntil([&] { return question() && question()->isVisible(); }));
  EXPECT_TRUE(window().isVisible());
  EXPECT_TRUE(
      lw::testing::saveScreenshot(&window(), window().grab(), u"desktop_program_close_asks"_qs));
  question()->findChild<QAbstractButton*>(QStringLiteral("cancelButton"))->click();
  ASSERT_TRUE(settleUntil([&] { return !question(); }));
  spinFor(100);
  EXPECT_TRUE(window().isVisible());
  ASSERT_EQ(shell()->composer(), composer);
  EXPECT_EQ(composer->body()->toPlainText(), edited);
  EXPECT_TRUE(scope().read(dockedComposeProvider).has_value());
  EXPECT_TRUE(hasUnsavedWork());

  // A later close asks again; Discard closes the window.
  window().close();
  ASSERT_TRUE(settleUntil([&] { return question() && question()->isVisible(); }));
  question()->findChild<QAbstractButton*>(QStringLiteral("discardButton"))->click();
  EXPECT_TRUE(settleUntil([&] { return !window().isVisible(); }));
}

}  // namespace desktop_program_test
}  // namespace lw
