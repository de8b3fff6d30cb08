// The main window's platform layer on real widgets: a guarded close is held back until the
// questions are answered and the maximize state reaches the listeners.
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "app/window_facade.h"
#include "core/runtime/async.h"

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

}  // namespace window_facade_test
