// The guard on the main window's close: closing must not lose unsaved work. A close request (the
// close button, the system's close command, the quit command through requestWindowClose) lets
// every piece of unsaved work settle, each asked by its own screen, and closes the window only
// when all of them settled.
//
// State: settled (the work was settled for this close), destroying (the window is being closed
// for good), settling (the questions are open).
// Events: a close request runs close(); the platform's exit request asks exitAnswer().
// Invariants:
//   1. Once destroying, close requests do nothing; a failed destroy clears destroying and
//      settled, so that the next request starts over.
//   2. settled never skips the questions while unsaved work exists: work edited after an earlier
//      settling (one that was then cancelled by the platform) is asked about again.
//   3. One settling at a time: a close request while the questions are open does nothing.
//   4. A settling that fails (a draft that cannot be saved) keeps the window open: it is recorded
//      as "window: close settling failed — <error>" and shown to the user, who may discard and
//      close again.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "backend/startup/desktop_window.h"

namespace lw {

// What the guard asks of the registered unsaved work.
struct UnsavedWorkHooks {
  // True when any registered unsaved work has changes.
  std::function<bool()> hasUnsavedWork;
  // Asks each piece of work with changes to settle; true when nothing unsettled is left, false
  // when the user cancelled one (or a settling already runs).
  std::function<QCoro::Task<bool>()> settleUnsavedWorkForClose;
};

class WindowCloseGuard final : public WindowListener,
                               public std::enable_shared_from_this<WindowCloseGuard> {
 public:
  // `showError` shows the error of a failed settling to the user.
  WindowCloseGuard(WindowFacade& window, UnsavedWorkHooks work,
                   std::function<void(const QString& error)> showError);

  void onWindowClose() override;
  // One close request: restores a minimized window with unsaved work so that the questions are
  // seen, settles, then closes the window for good.
  QCoro::Task<> close();
  QCoro::Task<bool> settle();
  // The answer to the platform's request to leave the application: true = leave.
  QCoro::Task<bool> exitAnswer();

  bool settled() const { return _settled; }
  bool destroying() const { return _destroying; }

 private:
  WindowFacade& _window;
  UnsavedWorkHooks _work;
  std::function<void(const QString&)> _showError;
  bool _settled = false;
  bool _destroying = false;
  bool _settling = false;
};

// Switches on prevent-close and puts a guard on the window, held for the window's life. A second
// call gives the guard already there. When prevent-close cannot be switched on, records "window:
// close guard not installed — <error>" and gives none: the window then closes without asking.
WindowCloseGuard* installWindowCloseGuard(WindowFacade& window, UnsavedWorkHooks work,
                                          std::function<void(const QString& error)> showError);

// The quit command: asks the window to close, which reaches its guard; without a window, or when
// it cannot be asked, `quit` leaves the application instead.
void requestWindowClose(WindowFacade* window, const std::function<void()>& quit);

}  // namespace lw
