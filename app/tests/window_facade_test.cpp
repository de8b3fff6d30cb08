// The main window's platform layer on real widgets: a guarded close is held back until the
// questions are answered and the maximize state reaches the listeners.
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "app/window_facade.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace window_facade_test {

struct Events final : lw::WindowListener {
  QStringList seen;
  void onWindowMaximize() override { seen << QStringLiteral("maximize"); }
  void onWindowUnmaximize() override { seen << QStringLiteral("unmaximize"); }
  void onWindowClose() override { seen << QStringLiteral("close"); }
};

TEST(QtWindowFacade, AGuardedCloseWaitsForTheQuestionsAndTheStateReachesTheListeners) {
  // The guard's close must not end the test's event loop.
  const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QWidget window;
  window.resize(800, 500);
  window.show();
  lw::QtWindowFacade facade(&window);
  Events events;
  facade.addListener(&events);

  std::optional<lw::Completer<bool>> question;
  lw::WindowCloseGuard* guard = lw::installWindowCloseGuard(facade,
                                                            {[] { return true; },
                                                             [&question]() -> QCoro::Task<bool> {
                                                               question.emplace();
                                                               return question->task();
                                                             }},
                                                            {});
  ASSERT_TRUE(guard);
  EXPECT_FALSE(window.close()) << "the close is held back";
  EXPECT_TRUE(window.isVisible());
  ASSERT_TRUE(question);
  lw::Completer<bool> answer = *question;
  question.reset();
  answer.complete(true);
  EXPECT_FALSE(window.isVisible()) << "closed once settled";

  window.show();
  facade.maximize();
  window.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(events.seen, QStringList({QStringLiteral("close"), QStringLiteral("maximize"),
                                      QStringLiteral("unmaximize")}));
  EXPECT_EQ(window.minimumSize(), QSize(0, 0)) << "nothing applied the bounds here";
  QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
}

// How the unsaved work answers the first close; the second close always finds it settled.
enum class Settling { atOnce, suspendsThenSettles, fails, cancelled };

struct CloseCase {
  const char* name;
  Settling settling;
  bool closedByFirst;
};

// The close guard on a real widget as Qt hands it the close: a settling that completes inside the
// close event (nothing unsaved: the quit that must end the program), one that suspends on a
// question, one that fails and one the user cancels; then a second close.
TEST(QtWindowFacade, EachKindOfSettlingClosesOnceAndLeavesTheGuardReadyForTheNext) {
  const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const CloseCase cases[] = {
      {"settles at once", Settling::atOnce, true},
      {"suspends, then settles", Settling::suspendsThenSettles, true},
      {"fails", Settling::fails, false},
      {"cancelled", Settling::cancelled, false},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.show();
    lw::QtWindowFacade facade(&window);
    int asked = 0;
    std::optional<lw::Completer<bool>> question;
    bool unsaved = c.settling != Settling::atOnce;
    lw::WindowCloseGuard* guard = lw::installWindowCloseGuard(
        facade,
        {[&unsaved] { return unsaved; },
         [&]() -> QCoro::Task<bool> {
           ++asked;
           lw::Completer<bool> answer;
           if (asked > 1) {
             answer.complete(true);  // the second close: the user discards
           } else if (c.settling == Settling::atOnce) {
             answer.complete(true);
           } else if (c.settling == Settling::fails) {
             answer.fail(std::make_exception_ptr(lw::StateError(QStringLiteral("disk full"))));
           } else {
             question.emplace(answer);
           }
           return answer.task();
         }},
        {});
    ASSERT_TRUE(guard);
    window.close();
    if (question) {
      lw::Completer<bool> answer = *question;
      question.reset();
      answer.complete(c.settling == Settling::suspendsThenSettles);
    }
    EXPECT_EQ(!window.isVisible(), c.closedByFirst) << "after the first close";
    EXPECT_EQ(guard->destroying(), c.closedByFirst);

    window.close();
    EXPECT_FALSE(window.isVisible()) << "after the second close";
    EXPECT_EQ(asked, c.closedByFirst ? 1 : 2) << "questions asked over both closes";
    EXPECT_TRUE(guard->destroying());
  }
  QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
}

}  // namespace window_facade_test
