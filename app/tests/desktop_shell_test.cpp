// The desktop shell offscreen in the main window over a real store, with a stand-in reader pane
// that records the controller's calls: the empty reader and the title, the splitter, the dispatch
// of commands, the row menu and Escape, the selection's correction and stepping, the route seed,
// the quick filter in virtual time, the docked composer's tabs and focus, the switch to the
// phone layout with a docked composer and the saving of the window's bounds; screenshots.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

#include "app/application_view.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/main_window_commands.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/compose/compose_header.h"
#include "app/screens/compose/compose_screen.h"
#include "app/screens/reader/reader_pane.h"
#include "app/tests/recording_reader_pane.h"
#include "app/tests/screen_check.h"
#include "app/tests/store_scope.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/compose/unsaved_work.h"
#include "backend/desktop/desktop_selection_seed.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/docked_compose.h"
#include "backend/groups/group_providers.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/startup/desktop_window.h"
#include "backend/startup/window_bounds.h"
#include "testing/async_testing.h"
#include "testing/virtual_time.h"

namespace lw {
namespace desktop_shell_test {

using lw::testing::RecordingReaderPane;
using lw::testing::runTask;
using A = ShellAction;

bool settle(const std::function<bool()>& done, int ms = 5000) {
  return lw::testing::settleUntil(done, ms);
}
void spin(int ms = 40) {
  lw::testing::spinFor(ms);
}

// A draft to "All" in a group.
Draft draft(qint64 server, qint64 group, QString subject = {},
            std::optional<qint64> replyTo = std::nullopt) {
  Draft::Fields f;
  f.serverId = server;
  f.groupId = group;
  f.to = MessageAddressee(u"All"_qs, std::nullopt, std::nullopt);
  f.subject = std::move(subject);
  f.replyTo = replyTo;
  return Draft(f);
}

// The reader pane's place, holding the recording stand-in while it lives.
class StandInReader : public QWidget {
 public:
  StandInReader(ReaderPaneController* c, MessagesScreenInputs in) : recorder(c), inputs(in) {
    setObjectName(QStringLiteral("stand-in-reader"));
  }
  RecordingReaderPane recorder;
  MessagesScreenInputs inputs;
};

// Unsaved work that answers as the test says.
class FakeWork final : public UnsavedWork {
 public:
  FakeWork() { registerUnsavedWork(this); }
  ~FakeWork() override { unregisterUnsavedWork(this); }
  bool hasUnsavedWork() const override { return dirty; }
  QCoro::Task<CloseStep> settleForClose() override {
    ++asked;
    if (answer == CloseStep::settled) dirty = false;
    co_return answer;
  }
  bool dirty = true;
  CloseStep answer = CloseStep::cancelled;
  int asked = 0;
};

class DesktopShellTest : public ::testing::Test, protected lw::testing::StoreScope {
 protected:
  DesktopShellTest() : StoreScope(u"shell.db"_qs) {}
  // The compose service, and whether the shell builds its real reader pane (not the stand-in).
  std::shared_ptr<ComposeService> compose;
  bool realReader = false;
  std::unique_ptr<ApplicationView> view;
  MainWindowCommands* commands = nullptr;
  lw::testing::VirtualTime time;
  QStringList pushed;
  QStringList went;
  QStringList titles;

  void SetUp() override { open({composeServiceProvider.overrideWithValue(compose)}); }
  void TearDown() override {
    view.reset();
    close();
  }

  // The main window with its commands and the shell of "/desktop".
  void start(QString location = u"/desktop"_qs, QSize size = {1200, 800}) {
    view = std::make_unique<ApplicationView>([] { return true; });
    view->router().registerScreen(RouteId::desktop, [this](const RouteState& state) -> QWidget* {
      DesktopShell::Options o;
      o.timers = &time;
      o.push = [this](const QString& to) { pushed << to; };
      o.go = [this](const QString& to) { went << to; };
      o.setTitle = [this](const QString& t) { titles << t; };
      if (!realReader) {
        o.reader = [](ProviderContainer&, const MessagesScreenInputs& in,
                      ReaderPaneController* c) -> QWidget* { return new StandInReader(c, in); };
        o.updateReader = [](QWidget* pane, const MessagesScreenInputs& in) {
          static_cast<StandInReader*>(pane)->inputs = in;
        };
      }
      const QUrl& url = state.match.location;
      return new DesktopShell(*scope, desktopSeedFromQuery(url), url.query(), std::move(o));
    });
    commands = installMainWindowCommands(*view, *scope);
    view->router().go(location);
    view->window().resize(size);
    view->window().show();
    QApplication::setActiveWindow(&view->window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view->window()));
    spin();
  }
  DesktopShell* shell() const { return view->window().findChild<DesktopShell*>(); }
  StandInReader* reader() const { return dynamic_cast<StandInReader*>(shell()->readerPane()); }
  ShellSelection selection() const { return scope->read(shellSelectionProvider); }
  DesktopShellPrefs shellPrefs() const { return scope->read(desktopShellPrefsProvider); }
  void updatePrefs(DesktopShellPrefs::Changes c) {
    scope->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
        .update([c](const DesktopShellPrefs& p) { return p.copyWith(c); });
  }
  void run(ShellAction a) {
    runTask(shell()->run(a));
    spin();
  }
  ReaderPaneStatus status(qint64 id, int count, bool allRead = false) {
    ReaderPaneStatus s;
    s.selectedId = id;
    s.selectedCount = count;
    s.hasRows = true;
    s.contentVisible = true;
    s.allRead = allRead;
    s.canReply = s.canForward = s.canPost = true;
    return s;
  }
  void dock(Draft draft, int id) {
    scope->notifier<DockedComposeNotifier>(dockedComposeProvider)
        .set(DockedCompose{ComposeArgs{std::move(draft), std::nullopt}, id});
    ASSERT_TRUE(settle([&] { return shell()->composer() != nullptr; }));
    spin(100);
  }
  void shot(const QString& name) {
    EXPECT_TRUE(lw::testing::saveScreenshot(&view->window(), view->window().grab(), name));
  }
};

TEST_F(DesktopShellTest, EmptyReaderAndTheWindowTitle) {
  start();
  ASSERT_TRUE(shell());
  ASSERT_TRUE(settle([&] { return shell()->emptyTitle()->text() == u"No servers yet."_qs; }));
  EXPECT_TRUE(shell()->emptyButton()->isVisible());
  EXPECT_EQ(shell()->emptyButton()->text(), u"Set up Fidonet"_qs);
  shot(u"desktop_shell_no_servers"_qs);
  QTest::mouseClick(shell()->emptyButton(), Qt::LeftButton);
  EXPECT_EQ(went, QStringList{u"/welcome"_qs});
  EXPECT_EQ(titles.last(), u"Larkwing"_qs);

  // A server alone: it is selected and asks for an area.
  const qint64 sid = addServer(u"Fido"_qs);
  ASSERT_TRUE(settle([&] { return selection().sid == sid; }));
  ASSERT_TRUE(settle(
      [&] { return shell()->emptyTitle()->text() == u"Select an area in the folder pane"_qs; }));
  EXPECT_FALSE(shell()->emptyButton()->isVisible());

  // Its first area arrives: entered, with its unread count in the title.
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  addMessage(golf, u"One"_qs);
  addMessage(golf, u"Two"_qs);
  ASSERT_TRUE(settle([&] { return selection().gid == golf; }));
  ASSERT_TRUE(settle([&] { return titles.last() == u"RU.GOLF (2) — Larkwing"_qs; }))
      << titles.join(u" | ").toStdString();
  ASSERT_TRUE(reader());
  EXPECT_EQ(reader()->inputs.groupId, golf);
  shot(u"desktop_shell_group"_qs);

  // Closing the shell gives the window its plain name back.
  view->router().go(u"/about"_qs);
  ASSERT_TRUE(settle([&] { return !shell(); }));
  EXPECT_EQ(titles.last(), u"Larkwing"_qs);
}

TEST_F(DesktopShellTest, SplitterLimitsStoreOnReleaseAndADockedComposerMakesRoom) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  start();
  ASSERT_TRUE(settle([&] { return selection().gid == golf; }));
  QWidget* sidebar = shell()->sidebarArea();
  EXPECT_EQ(sidebar->minimumWidth(), 160);
  EXPECT_EQ(sidebar->maximumWidth(), 600);
  EXPECT_EQ(shell()->mainColumn()->minimumWidth(), 320);
  EXPECT_EQ(shell()->splitter()->handleWidth(), 6);
  ASSERT_TRUE(settle([&] { return sidebar->width() == 260; }));

  // Moving the divider stores nothing; releasing the handle stores the width.
  // (No turn of the event loop in between: a rebuild would put the stored width back.)
  shell()->splitter()->setSizes({340, 800});
  EXPECT_EQ(shellPrefs().sidebarWidth(), 260);
  QSplitterHandle* handle = shell()->splitter()->handle(1);
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(2, 20));
  ASSERT_TRUE(settle([&] { return shellPrefs().sidebarWidth() == 340; }));
  EXPECT_EQ(sidebar->width(), 340);

  // A docked composer in a window narrower than the pane's width + 426 hides the pane.
  view->window().resize(760, 700);
  spin();
  EXPECT_TRUE(sidebar->isVisible());
  dock(draft(sid, golf, u"Hello"_qs), 1);
  ASSERT_TRUE(settle([&] { return !sidebar->isVisible(); }));
  EXPECT_TRUE(shellPrefs().sidebarVisible());
  view->window().resize(1000, 700);
  ASSERT_TRUE(settle([&] { return sidebar->isVisible(); }));
}

TEST_F(DesktopShellTest, DispatchOfCommands) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  start();
  ASSERT_TRUE(settle([&] { return reader() && selection().gid == golf; }));
  RecordingReaderPane& pane = reader()->recorder;

  // A groups-menu item on the selected server.
  EXPECT_FALSE(scope->read(unreadGroupsOnlyProvider(sid)));
  run(A::unreadOnly);
  EXPECT_TRUE(scope->read(unreadGroupsOnlyProvider(sid)));
  run(A::unreadOnly);

  // Reader commands reach the pane.
  pane.publish(status(5, 1, true));
  spin();
  run(A::nextUnread);
  run(A::markReadToggle);
  run(A::starToggle);
  run(A::unfoldAllThreads);
  run(A::delete_);
  EXPECT_EQ(pane.calls, (QStringList{u"navigate nextUnread"_qs,
                                     RecordingReaderPane::performed(ArticleAction::markUnread),
                                     u"toggleStar"_qs, u"foldAll false"_qs,
                                     RecordingReaderPane::performed(ArticleAction::remove)}));
  // Routes of the selection.
  run(A::groupSettings);
  run(A::serverSettings);
  EXPECT_EQ(pushed, (QStringList{QStringLiteral("/server/%1/group/%2/settings")
                                     .arg(QString::number(sid), QString::number(golf)),
                                 QStringLiteral("/server/%1/edit").arg(sid)}));

  // Pane and bar switches.
  run(A::toggleStatusBar);
  EXPECT_FALSE(shellPrefs().statusBarVisible());
  EXPECT_FALSE(shell()->statusPart()->widget()->isVisible());
  run(A::layoutWide);
  ASSERT_TRUE(settle([&] { return reader()->inputs.layout == MessagesLayout::horizontalSplit; }));
  // The same group keeps its pane across a layout change.
  EXPECT_EQ(&reader()->recorder, &pane);

  // Zoom between 12 and 28; reset to 18 clears the body size.
  scope->notifier<PrefNotifier<double>>(textSizeProvider).set(28);
  run(A::zoomIn);
  EXPECT_EQ(scope->read(textSizeProvider), 28);
  scope->notifier<PrefNotifier<double>>(textSizeProvider).set(12);
  run(A::zoomOut);
  EXPECT_EQ(scope->read(textSizeProvider), 12);
  scope->notifier<PrefNotifier<std::optional<double>>>(bodyTextSizeProvider).set(22.0);
  run(A::zoomReset);
  EXPECT_EQ(scope->read(textSizeProvider), 18);
  EXPECT_EQ(scope->read(bodyTextSizeProvider), std::nullopt);

  // The same key through the window's dispatcher: N walks to the next unread message.
  shell()->setFocus();
  QTest::keyClick(shell(), Qt::Key_N);
  EXPECT_EQ(pane.calls.last(), u"navigate nextUnread"_qs);

  // Quit asks the window to close.
  run(A::quit);
  ASSERT_TRUE(settle([&] { return !view->window().isVisible(); }));
}

TEST_F(DesktopShellTest, RowMenuEscapeAndTheComposerInFront) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  start();
  ASSERT_TRUE(settle([&] { return reader() && selection().gid == golf; }));
  RecordingReaderPane& pane = reader()->recorder;

  // The row menu opened for a read message.
  const ReaderPaneStatus row = status(5, 1, true);
  pane.publish(row);
  spin();
  QMenu* menu = shell()->openRowMenu(QPoint(100, 100), row);
  ASSERT_TRUE(menu);
  EXPECT_FALSE(menu->actions().isEmpty());
  menu->close();
  // The selection moved meanwhile: dropped.
  pane.setLiveSelection(1, 6);
  shell()->runFromRowMenu(A::markReadToggle, row);
  EXPECT_TRUE(pane.calls.isEmpty());
  // Same selection, the reader's status now unread: the row's state decides.
  pane.publish(status(5, 1, false));
  spin();
  shell()->runFromRowMenu(A::markReadToggle, row);
  EXPECT_EQ(pane.calls, QStringList{RecordingReaderPane::performed(ArticleAction::markUnread)});

  // Escape: three selected end the multi-selection, one closes the message.
  pane.calls.clear();
  pane.publish(status(5, 3));
  spin();
  EXPECT_TRUE(shell()->runShellIntent(ShellIntent::escape()));
  pane.publish(status(5, 1));
  spin();
  EXPECT_TRUE(shell()->runShellIntent(ShellIntent::escape()));
  EXPECT_EQ(pane.calls, (QStringList{u"clearMultiSelection"_qs, u"closeContent"_qs}));

  // With the composer in front: the 20 message commands are off everywhere, Escape does nothing.
  dock(draft(sid, golf, u"Hello"_qs), 1);
  ASSERT_TRUE(shell()->composerInFront());
  const ShellActionSet on = shell()->enabled();
  for (A a : composerFrontWithheldActions()) {
    EXPECT_FALSE(on.contains(a)) << shellActionName(a).toStdString();
    // (Open and close message live in no menu: their keys alone run them.)
    QAction* action = commands->menus().action(a);
    if (!action->associatedObjects().isEmpty()) {
      EXPECT_FALSE(action->isEnabled()) << shellActionName(a).toStdString();
    }
  }
  EXPECT_TRUE(on.contains(A::write));
  pane.calls.clear();
  EXPECT_FALSE(shell()->runShellIntent(ShellIntent::escape()));
  EXPECT_FALSE(shell()->runShellIntent(ShellIntent::ofAction(A::reply)));
  EXPECT_TRUE(pane.calls.isEmpty());
  EXPECT_FALSE(shell()->readerLayer()->isVisible());
  EXPECT_FALSE(DesktopShell::paneVisible(shell()->readerPane()));
  // A reader command brings the reader in front first.
  run(A::nextUnread);
  EXPECT_FALSE(shell()->composerInFront());
  EXPECT_TRUE(shell()->readerLayer()->isVisible());
  EXPECT_TRUE(commands->menus().action(A::reply)->isEnabled());
  EXPECT_EQ(pane.calls, QStringList{u"navigate nextUnread"_qs});
}

TEST_F(DesktopShellTest, SelectionCorrectionSteppingAndTheRouteSeed) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 a = addGroup(sid, u"A.ONE"_qs);
  const qint64 b = addGroup(sid, u"B.TWO"_qs);
  const qint64 c = addGroup(sid, u"C.THREE"_qs);
  const qint64 d = addGroup(sid, u"D.FOUR"_qs);
  addMessage(b, u"unread in b"_qs);
  addMessage(d, u"unread in d"_qs);
  start();
  // First start: the first server's first group.
  ASSERT_TRUE(settle([&] { return selection().gid == a; }));

  // The same server again stays at the server level.
  shell()->chooseServer(sid);
  ASSERT_TRUE(settle([&] { return !selection().gid; }));
  spin(100);
  EXPECT_FALSE(selection().gid);
  EXPECT_EQ(shell()->emptyTitle()->text(), u"Select an area in the folder pane"_qs);

  // Stepping: from B to D, around to B; each other group once.
  shell()->chooseGroup(sid, b);
  ASSERT_TRUE(settle([&] { return selection().gid == b; }));
  spin(100);
  run(A::nextGroupWithUnread);
  ASSERT_TRUE(settle([&] { return selection().gid == d; }));
  run(A::nextGroupWithUnread);
  ASSERT_TRUE(settle([&] { return selection().gid == b; }));
  run(A::prevGroupWithUnread);
  ASSERT_TRUE(settle([&] { return selection().gid == d; }));

  // Unread-only keeps a read group selected.
  shell()->chooseGroup(sid, c);
  ASSERT_TRUE(settle([&] { return selection().gid == c; }));
  spin(100);
  scope->notifier<ServerPrefNotifier<bool>>(unreadGroupsOnlyProvider(sid)).set(true);
  spin(200);
  EXPECT_EQ(selection().gid, c);
  scope->notifier<ServerPrefNotifier<bool>>(unreadGroupsOnlyProvider(sid)).set(false);
  spin(100);

  // Deleting the selected group selects the one now at its place; at the end, the last one.
  runTask(groups->remove(c));
  ASSERT_TRUE(settle([&] { return selection().gid == d; }));
  spin(100);
  runTask(groups->remove(d));
  ASSERT_TRUE(settle([&] { return selection().gid == b; }));

  // The route's seed opens the message in its group, in the same shell.
  const qint64 inA = addMessage(a, u"in a"_qs);
  DesktopShell* before = shell();
  view->router().go(QStringLiteral("/desktop?sid=%1&gid=%2&mid=%3")
                        .arg(QString::number(sid), QString::number(a), QString::number(inA)));
  ASSERT_TRUE(settle([&] { return selection().gid == a && selection().target; }));
  EXPECT_EQ(selection().target->mid, inA);
  ASSERT_TRUE(settle([&] { return reader() && reader()->inputs.openMessageId == inA; }));
  EXPECT_EQ(shell(), before);

  // The last server goes: no selection.
  runTask(servers->remove(sid));
  ASSERT_TRUE(settle([&] { return !selection().sid; }));
  EXPECT_TRUE(settle([&] { return shell()->emptyTitle()->text() == u"No servers yet."_qs; }));
}

TEST_F(DesktopShellTest, QuickFilterInVirtualTimeAndTheSearchField) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  const qint64 chess = addGroup(sid, u"RU.CHESS"_qs);
  start(u"/desktop"_qs, {1200, 800});
  ASSERT_TRUE(settle([&] { return reader() && selection().gid.has_value(); }));
  const qint64 first = *selection().gid;
  const qint64 other = first == golf ? chess : golf;
  auto* field = qobject_cast<QLineEdit*>(shell()->searchPart()->focusWidget());
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->isEnabled());
  field->setFocus();
  QTest::keyClicks(field, u"ru"_qs);
  spin();
  EXPECT_EQ(scope->read(quickFilterProvider), QString());
  time.advance(std::chrono::milliseconds(149));
  EXPECT_EQ(scope->read(quickFilterProvider), QString());
  time.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(scope->read(quickFilterProvider), u"ru"_qs);
  ASSERT_TRUE(settle([&] { return reader()->inputs.quickFilter == u"ru"_qs; }));
  // Clearing: at once.
  field->clear();
  spin();
  EXPECT_EQ(scope->read(quickFilterProvider), QString());

  // A change of group empties the field and drops a pending update.
  QTest::keyClicks(field, u"x"_qs);
  shell()->chooseGroup(sid, other);
  ASSERT_TRUE(settle([&] { return selection().gid == other; }));
  spin();
  EXPECT_TRUE(field->text().isEmpty());
  time.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(scope->read(quickFilterProvider), QString());
  EXPECT_EQ(reader()->inputs.quickFilter, QString());

  // Search all with the trimmed text, encoded.
  field->setText(u"  rain & snow "_qs);
  shell()->searchAll();
  EXPECT_EQ(pushed.last(), QStringLiteral("/server/%1/group/%2/search?q=rain%20%26%20snow")
                               .arg(QString::number(sid), QString::number(other)));
  field->clear();

  // Below 900 pixels the empty, unfocused field folds into its icon until the search command.
  shell()->setFocus();
  view->window().resize(800, 700);
  ASSERT_TRUE(settle([&] { return shell()->chromeState().searchCollapsed; }));
  EXPECT_FALSE(field->isVisible());
  run(A::search);
  ASSERT_TRUE(settle([&] { return field->hasFocus(); }));
  EXPECT_TRUE(shell()->searchExpanded());
  shell()->setFocus();
  spin();
  EXPECT_FALSE(shell()->chromeState().searchCollapsed);
  shell()->chooseGroup(sid, first);
  ASSERT_TRUE(settle([&] { return shell()->chromeState().searchCollapsed; }));
}

TEST_F(DesktopShellTest, DockedComposerTabsFocusAndTheOriginal) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  start();
  ASSERT_TRUE(settle([&] { return reader() && selection().gid == golf; }));

  // A reply with an empty subject whose original is gone.
  dock(draft(sid, golf, {}, 987654), 1);
  EXPECT_TRUE(shell()->dockTabs()->isVisible());
  EXPECT_EQ(shell()->readerTab()->text(), u"RU.GOLF"_qs);
  EXPECT_EQ(shell()->composerTab()->text(), u"Reply"_qs);
  EXPECT_EQ(shell()->composerTab()->property("lwIcon").toString(), u"reply"_qs);
  EXPECT_TRUE(shell()->composerTab()->isChecked());
  ASSERT_TRUE(shell()->originalToggle()->isVisible());
  // At 560 pixels or more the toggle has its label; below, an icon with a tooltip.
  EXPECT_EQ(shell()->originalToggle()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(shell()->originalToggle()->text(), u"Show original"_qs);
  QTest::mouseClick(shell()->originalToggle(), Qt::LeftButton);
  ASSERT_TRUE(
      settle([&] { return shell()->originalView() && shell()->originalView()->isVisible(); }));
  auto* gone = shell()->originalView()->findChild<QLabel*>(u"dock-original-gone"_qs);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(settle([&] { return gone->isVisible(); }));
  EXPECT_EQ(gone->text(), u"The original message is no longer stored"_qs);
  EXPECT_EQ(shell()->originalToggle()->text(), u"Hide original"_qs);
  shot(u"desktop_shell_docked_reply"_qs);
  updatePrefs({.sidebarVisible = false});
  view->window().resize(540, 600);
  EXPECT_TRUE(settle([&] {
    return shell()->originalToggle()->toolButtonStyle() == Qt::ToolButtonIconOnly;
  })) << shell()->dockTabs()->width();
  EXPECT_EQ(shell()->originalToggle()->toolTip(), u"Hide original"_qs);
  view->window().resize(1200, 800);
  updatePrefs({.sidebarVisible = true});

  // A new message: the pen and "New message"; nothing had the focus, so the scope gets it.
  dock(draft(sid, golf), 2);
  EXPECT_EQ(shell()->composerTab()->text(), u"New message"_qs);
  EXPECT_EQ(shell()->composerTab()->property("lwIcon").toString(), u"pen"_qs);
  EXPECT_FALSE(shell()->originalToggle()->isVisible());
  shell()->showReader();
  EXPECT_TRUE(shell()->hasFocus());
  shell()->showComposer();
  ASSERT_TRUE(settle([&] {
    QWidget* f = QApplication::focusWidget();
    return f && shell()->dockLayer()->isAncestorOf(f);
  }));

  // The focus and selection come back, clamped to a shortened text.
  QLineEdit* subject = shell()->composer()->findChild<QLineEdit*>();
  ASSERT_TRUE(subject);
  subject->setFocus();
  subject->setText(u"Weather report"_qs);
  subject->setSelection(8, 6);
  spin();
  shell()->readerTab()->click();
  spin();
  EXPECT_FALSE(shell()->composerInFront());
  subject->setText(u"Weather rep"_qs);
  shell()->composerTab()->click();
  ASSERT_TRUE(settle([&] { return subject->hasFocus(); }));
  spin();
  EXPECT_EQ(subject->selectionStart(), 8);
  EXPECT_EQ(subject->cursorPosition(), 11);
  EXPECT_EQ(subject->selectedText(), u"rep"_qs);

  // Closing the composer gives the keys to the shell.
  scope->notifier<DockedComposeNotifier>(dockedComposeProvider).set(std::nullopt);
  ASSERT_TRUE(settle([&] { return shell()->hasFocus(); }));
  EXPECT_FALSE(shell()->dockTabs()->isVisible());
  EXPECT_TRUE(shell()->readerLayer()->isVisible());
}

TEST_F(DesktopShellTest, PhoneLayoutSettlesTheDockedComposerFirst) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  start();
  ASSERT_TRUE(settle([&] { return reader() && selection().gid == golf; }));
  dock(draft(sid, golf, u"Draft"_qs), 1);
  FakeWork work;
  // Cancelled: the desktop stays, with the composer.
  updatePrefs({.usePhoneLayout = true});
  ASSERT_TRUE(settle([&] { return work.asked == 1 && !shellPrefs().usePhoneLayout(); }));
  EXPECT_TRUE(went.isEmpty());
  EXPECT_TRUE(scope->read(dockedComposeProvider).has_value());
  // Settled: the phone layout's first page.
  work.answer = CloseStep::settled;
  updatePrefs({.usePhoneLayout = true});
  ASSERT_TRUE(settle([&] { return !went.isEmpty(); }));
  EXPECT_EQ(went, QStringList{u"/"_qs});
  EXPECT_FALSE(scope->read(dockedComposeProvider).has_value());
}

// The window's bounds under "desktop_window", saved by the shell while it is shown.
TEST_F(DesktopShellTest, TheWindowBoundsAreSavedWhileTheShellIsShown) {
  start();
  ASSERT_TRUE(shell()->boundsPersister());
  EXPECT_TRUE(shell()->boundsPersister()->attached());
  auto stored = [&] { return WindowBounds::decode(prefs->desktopWindow()); };
  const std::optional<WindowBounds> before = stored();

  // A burst of resizes is written once, 500 ms after the last.
  view->window().resize(900, 700);
  spin();
  time.advance(std::chrono::milliseconds(300));
  view->window().resize(950, 720);
  spin();
  time.advance(std::chrono::milliseconds(499));
  spin();
  EXPECT_EQ(stored(), before);
  time.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(settle([&] { return stored() && stored()->rect.size() == QSizeF(950, 720); }));
  const QRectF normal = stored()->rect;
  EXPECT_FALSE(stored()->maximized);
  EXPECT_EQ(QRectF(view->window().geometry()), normal);

  // Maximizing and restoring rewrite only the flag.
  view->window().showMaximized();
  ASSERT_TRUE(settle([&] { return stored() && stored()->maximized; }));
  time.advance(std::chrono::milliseconds(600));
  spin();
  EXPECT_EQ(stored()->rect, normal);
  view->window().showNormal();
  ASSERT_TRUE(settle([&] { return stored() && !stored()->maximized; }));
  EXPECT_EQ(stored()->rect, normal);

  // A save pending when the shell goes is dropped; nothing is saved without the shell.
  time.advance(std::chrono::milliseconds(600));
  spin();
  const QRectF restored = stored()->rect;
  view->window().resize(1000, 760);
  spin();
  view->router().go(u"/about"_qs);
  ASSERT_TRUE(settle([&] { return !shell(); }));
  view->window().resize(1010, 770);
  spin();
  time.advance(std::chrono::milliseconds(600));
  spin();
  EXPECT_EQ(stored()->rect, restored);
}

// Drafts prepared at once in the group the test gives.
class ReplyCompose final : public ComposeService {
 public:
  qint64 serverId = 0;
  qint64 groupId = 0;
  QStringList calls;
  QCoro::Task<Draft> prepareNew(qint64 group) override {
    calls << QStringLiteral("new %1").arg(group);
    co_return draft(serverId, groupId, u"New"_qs);
  }
  QCoro::Task<Draft> prepareReply(qint64 id, ReplyOptions) override {
    calls << QStringLiteral("reply %1").arg(id);
    co_return draft(serverId, groupId, u"Re: Two"_qs, id);
  }
  QCoro::Task<Draft> prepareForward(qint64 id, qint64) override {
    calls << QStringLiteral("forward %1").arg(id);
    co_return draft(serverId, groupId, u"Fwd"_qs);
  }
  QCoro::Task<> queueForSend(Draft) override { co_return; }
  QCoro::Task<> queueAreafix(qint64, AreafixRequest) override { co_return; }
};

// The shell with its real reader pane and the pane's commands over the store.
class DesktopShellOverRealReader : public DesktopShellTest {
 protected:
  DesktopShellOverRealReader() {
    realReader = true;
    compose = replies;
    // The program's reader repository: the pane writes its marks through it.
    useReaderRepository();
  }
  std::shared_ptr<ReplyCompose> replies = std::make_shared<ReplyCompose>();
  ReaderPane* pane() const { return qobject_cast<ReaderPane*>(shell()->readerPane()); }
  int rowOf(qint64 id) const { return pane()->state().shownIndexOf(id); }
};

TEST_F(DesktopShellOverRealReader, RowMenuMarkReadAndReplyReachTheStoreAndTheDock) {
  const qint64 sid = addServer(u"Fido"_qs);
  const qint64 golf = addGroup(sid, u"RU.GOLF"_qs);
  const qint64 one = addMessage(golf, u"One"_qs);
  const qint64 two = addMessage(golf, u"Two"_qs);
  replies->serverId = sid;
  replies->groupId = golf;
  // The list alone: selecting a row opens (and so marks) nothing.
  updatePrefs({.layout = DesktopReaderLayout::listOnly});
  start();
  // The rows are listed and their summaries read (the marks below need the selected one's); a
  // pane holding the whole list has every summary with its rows.
  ASSERT_TRUE(settle([&] {
    return pane() && selection().gid == golf && rowOf(two) >= 0 &&
           (!pane()->keyedList() || (pane()->heldSummary(one) && pane()->heldSummary(two)));
  }));

  // The row menu is the shell's, opened for the row it was asked on (which gets selected);
  // its read toggle marks that row.
  emit pane()->rowMenuRequested(rowOf(two), QPoint(300, 300));
  ASSERT_TRUE(settle([&] { return shell()->rowMenu() != nullptr; }));
  EXPECT_FALSE(pane()->findChild<QMenu*>(u"reader-row-menu"_qs));
  EXPECT_EQ(pane()->state().selection.selectedId, two);
  QAction* toggle =
      shell()->rowMenu()->findChild<QAction*>(u"menu-"_qs + shellActionName(A::markReadToggle));
  ASSERT_TRUE(toggle);
  toggle->trigger();
  ASSERT_TRUE(settle([&] { return isRead(two); }));
  EXPECT_FALSE(isRead(one));

  // Mark read from the shell marks the selected message, and toggles it back.
  emit pane()->rowMenuRequested(rowOf(one), QPoint(300, 300));
  ASSERT_TRUE(settle([&] { return pane()->state().selection.selectedId == one; }));
  shell()->rowMenu()->close();
  ASSERT_TRUE(settle([&] { return shell()->controller()->status().selectedId == one; }));
  run(A::markReadToggle);
  ASSERT_TRUE(settle([&] { return isRead(one); }));
  ASSERT_TRUE(settle([&] { return shell()->controller()->status().allRead; }));
  run(A::markReadToggle);
  ASSERT_TRUE(settle([&] { return !isRead(one); }));
  EXPECT_TRUE(isRead(two));

  // A reply from the shell docks a composer with the prepared draft in front.
  emit pane()->rowMenuRequested(rowOf(two), QPoint(300, 300));
  ASSERT_TRUE(settle([&] { return shell()->controller()->status().selectedId == two; }));
  shell()->rowMenu()->close();
  run(A::reply);
  ASSERT_TRUE(settle([&] { return shell()->composer() != nullptr; }));
  EXPECT_EQ(replies->calls, QStringList{QStringLiteral("reply %1").arg(two)});
  const std::optional<DockedCompose> docked = scope->read(dockedComposeProvider);
  ASSERT_TRUE(docked);
  EXPECT_EQ(docked->args.draft.subject(), u"Re: Two"_qs);
  EXPECT_TRUE(shell()->composerInFront());
  EXPECT_TRUE(view->router().location().startsWith(u"/desktop"_qs));
  spin(100);
  shot(u"desktop_shell_real_reply"_qs);
}

}  // namespace desktop_shell_test
}  // namespace lw
