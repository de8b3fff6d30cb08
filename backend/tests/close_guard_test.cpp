// The guard on the main window's close over a fake window and a scripted set of unsaved work:
// each settling is answered by the test, so that questions can be left open.
#include <gtest/gtest.h>

#include "backend/diagnostics/diagnostics_log.h"
#include "backend/startup/close_guard.h"
#include "backend/tests/fake_window_facade.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace close_guard_test {

using lw::DiagnosticsLog;
using lw::testing::FakeWindowFacade;

// Cuts the nine characters of time and space from every log line, so the expected texts don't
// depend on the clock.
QStringList linesAfterTime() {
  QStringList found;
  for (const QString& line : DiagnosticsLog::lines()) found << line.mid(9);  // "HH:mm:ss "
  return found;
}

// Unsaved work whose questions stay open until the test answers them.
struct ScriptedWork {
  bool dirty = false;
  int asked = 0;
  // At most one question is held. It is empty when nothing is waiting, so answer() may only be
  // called after a close has really asked.
  std::optional<lw::Completer<bool>> open;

  lw::UnsavedWorkHooks hooks() {
    return {[this] { return dirty; },
            [this]() -> QCoro::Task<bool> {
              // The outer lambda is not a coroutine, so the count and the new completer are in
              // place as soon as the hook is called. Clean work answers true at once and is not
              // counted as a question.
              if (!dirty) return []() -> QCoro::Task<bool> { co_return true; }();
              ++asked;
              open.emplace();
              return open->task();
            }};
  }
  // The user's answer to the open question: save or discard (true) or cancel (false).
  void answer(bool settled) {
    // Completing resumes the waiting guard before complete() returns, which is why tests can check
    // the window right after answer(). The completer is therefore copied out and the member
    // emptied first, and dirty is already cleared when the guard looks again.
    lw::Completer<bool> question = *open;
    open.reset();
    if (settled) dirty = false;
    question.complete(settled);
  }
};

class CloseGuard : public ::testing::Test {
 protected:
  // The log is shared by the whole process, so it is emptied before each test. The hooks point
  // into work and shown, which are already built when this body runs.
  CloseGuard() {
    DiagnosticsLog::clearForTesting();
    guard = lw::installWindowCloseGuard(window, work.hooks(),
                                        [this](const QString& error) { shown << error; });
  }

  FakeWindowFacade window;
  ScriptedWork work;
  QStringList shown;
  lw::WindowCloseGuard* guard = nullptr;
};

TEST_F(CloseGuard, WithoutUnsavedWorkTheFirstCloseEndsTheWindow) {
  ASSERT_TRUE(guard);
  EXPECT_TRUE(window.preventClose);
  // A second install returns the guard already there and adds no listener; the empty hooks passed
  // here never replace the real ones.
  EXPECT_EQ(lw::installWindowCloseGuard(window, {}, {}), guard) << "installed once";
  EXPECT_EQ(window.listeners().size(), 1);
  window.userClose();
  EXPECT_TRUE(window.destroyed);
  EXPECT_EQ(work.asked, 0);
}

TEST_F(CloseGuard, AMinimizedWindowWithADraftIsRestoredAndAsksAgainAfterACancel) {
  work.dirty = true;
  window.minimized = true;
  window.userClose();
  EXPECT_EQ(window.restores, 1);
  EXPECT_EQ(work.asked, 1);
  work.answer(false);
  EXPECT_FALSE(window.destroyed);
  // A cancel must not leave the guard settled, or the next close would destroy the window without
  // asking.
  EXPECT_FALSE(guard->settled());
  window.userClose();
  EXPECT_EQ(work.asked, 2) << "a later close asks again";
  work.answer(true);
  EXPECT_TRUE(window.destroyed);
}

TEST_F(CloseGuard, TwoQuickCloseRequestsAskOnce) {
  work.dirty = true;
  window.userClose();
  window.userClose();
  // The callback is the way out when there is no window to ask. Here a window exists and its
  // question is open, so this request joins it like the second userClose().
  lw::requestWindowClose(&window, [] { FAIL() << "the window could be asked"; });
  EXPECT_EQ(work.asked, 1);
  work.answer(true);
  EXPECT_TRUE(window.destroyed);
}

TEST_F(CloseGuard, AFailingDestroyClearsBothFlagsSoTheNextCloseStartsOver) {
  window.failingDestroys = 1;
  window.userClose();
  EXPECT_FALSE(window.destroyed);
  EXPECT_FALSE(guard->settled());
  EXPECT_FALSE(guard->destroying());
  EXPECT_EQ(linesAfterTime(),
            QStringList(QStringLiteral("window: destroy failed — the window is busy")));
  // The work becomes dirty only after the failed destroy. Being asked now shows that the earlier
  // settled state was not reused.
  work.dirty = true;
  window.userClose();
  EXPECT_EQ(work.asked, 1);
  work.answer(true);
  EXPECT_TRUE(window.destroyed);
}

TEST_F(CloseGuard, WorkEditedAfterASettledExitIsAskedAboutAgain) {
  work.dirty = true;
  bool leave = false;
  // The pointers are passed as parameters because a coroutine copies those into its frame.
  // Captures would live in the temporary lambda, which is gone by the time the answer arrives.
  lw::detach([](lw::WindowCloseGuard* g,
                bool* out) -> QCoro::Task<> { *out = co_await g->exitAnswer(); }(guard, &leave),
             QStringLiteral("exit"));
  work.answer(true);
  EXPECT_TRUE(leave);
  EXPECT_TRUE(guard->settled());
  // The session manager cancelled the logout; the user edits again and closes.
  work.dirty = true;
  // The guard is still settled from the exit, yet dirty work outweighs that and a second question
  // opens.
  window.userClose();
  EXPECT_EQ(work.asked, 2);
  work.answer(false);
  EXPECT_FALSE(window.destroyed);
}

TEST_F(CloseGuard, ASettlingThatFailsKeepsTheWindowOpenAndSaysWhy) {
  FakeWindowFacade other;
  lw::WindowCloseGuard* failing =
      lw::installWindowCloseGuard(other,
                                  {[] { return true; },
                                   []() -> QCoro::Task<bool> {
                                     throw lw::StateError(QStringLiteral("disk full"));
                                     // Never reached, but it makes the lambda a coroutine, so the
                                     // error is kept in the task and surfaces where the guard
                                     // awaits it, not at the call.
                                     co_return true;
                                   }},
                                  [this](const QString& error) { shown << error; });
  other.userClose();
  EXPECT_FALSE(other.destroyed);
  EXPECT_FALSE(failing->settled());
  EXPECT_EQ(shown, QStringList(QStringLiteral("disk full")));
  EXPECT_EQ(linesAfterTime(),
            QStringList(QStringLiteral("window: close settling failed — disk full")));
}

// Uses no fixture, since the fixture would install a guard of its own on a working window.
TEST(CloseGuardInstall, AFailureLeavesTheWindowClosingWithoutAsking) {
  DiagnosticsLog::clearForTesting();
  FakeWindowFacade window;
  window.preventCloseFailure = QStringLiteral("no window manager");
  EXPECT_EQ(lw::installWindowCloseGuard(window, {}, {}), nullptr);
  EXPECT_EQ(linesAfterTime(),
            QStringList(QStringLiteral("window: close guard not installed — no window manager")));
  // With no guard in place, nothing holds the close back and the window goes at once.
  window.userClose();
  EXPECT_TRUE(window.destroyed);

  bool quit = false;
  lw::requestWindowClose(nullptr, [&quit] { quit = true; });
  EXPECT_TRUE(quit) << "without a window the application is asked to leave";
}

}  // namespace close_guard_test
