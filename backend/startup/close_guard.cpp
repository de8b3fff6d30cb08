/*
 * Runs a close request as a coroutine that first has unsaved work settled and then destroys the
 * window. The window's close event and the platform's exit request both pass through settle() and
 * share its flags: work settled for an exit answer lets a later close go ahead without questions,
 * unless new unsaved work has appeared. Installing the guard hands its ownership to the window.
 */
#include "backend/startup/close_guard.h"

#include "backend/diagnostics/diagnostics_log.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

WindowCloseGuard::WindowCloseGuard(WindowFacade& window, UnsavedWorkHooks work,
                                   std::function<void(const QString& error)> showError)
    : _window(window), _work(std::move(work)), _showError(std::move(showError)) {}

void WindowCloseGuard::onWindowClose() {
  lw::detach(close(), QStringLiteral("window close"));
}

QCoro::Task<> WindowCloseGuard::close() {
  // Holds the guard until the coroutine ends, since its members are used after the wait; this
  // needs a guard owned by a shared_ptr.
  const std::shared_ptr<WindowCloseGuard> self = shared_from_this();
  if (_destroying) co_return;  // I1
  try {
    if (_work.hasUnsavedWork() && _window.isMinimized()) _window.restore();
  } catch (...) {
    // The questions then show on a minimized window; the close goes on.
  }
  const bool settled = co_await settle();
  if (!settled || _destroying) co_return;
  // Set before destroy(), so that a close request raised while the window goes down returns at the
  // first check.
  _destroying = true;
  try {
    _window.destroy();
  } catch (...) {
    DiagnosticsLog::record(QStringLiteral("window: destroy failed — ") +
                           exceptionText(std::current_exception()));
    _destroying = false;  // I1
    _settled = false;
  }
}

QCoro::Task<bool> WindowCloseGuard::settle() {
  const std::shared_ptr<WindowCloseGuard> self = shared_from_this();
  if (_settled && !_work.hasUnsavedWork()) co_return true;  // I2
  if (_settling) co_return false;                           // I3
  _settling = true;
  QString failure;
  try {
    _settled = co_await _work.settleUnsavedWorkForClose();
  } catch (...) {
    _settled = false;  // I4
    failure = exceptionText(std::current_exception());
  }
  // Cleared before the error is shown, so that a close requested from there can settle anew.
  _settling = false;
  if (!failure.isNull()) {
    DiagnosticsLog::record(QStringLiteral("window: close settling failed — ") + failure);
    if (_showError) _showError(failure);
  }
  co_return _settled;
}

QCoro::Task<bool> WindowCloseGuard::exitAnswer() {
  const std::shared_ptr<WindowCloseGuard> self = shared_from_this();
  co_return co_await settle();
}

WindowCloseGuard* installWindowCloseGuard(WindowFacade& window, UnsavedWorkHooks work,
                                          std::function<void(const QString& error)> showError) {
  // The hooks passed with a repeated call are dropped.
  if (auto* existing = dynamic_cast<WindowCloseGuard*>(window.closeGuard().get())) return existing;
  try {
    window.setPreventClose(true);
  } catch (...) {
    DiagnosticsLog::record(QStringLiteral("window: close guard not installed — ") +
                           exceptionText(std::current_exception()));
    return nullptr;
  }
  auto guard = std::make_shared<WindowCloseGuard>(window, std::move(work), std::move(showError));
  window.addListener(guard.get());
  // The listener list holds a bare pointer; this shared one keeps the guard alive after the
  // return.
  window.setCloseGuard(guard);
  return guard.get();
}

void requestWindowClose(WindowFacade* window, const std::function<void()>& quit) {
  bool asked = false;
  try {
    asked = window && window->requestClose();
  } catch (...) {
    asked = false;
  }
  if (!asked && quit) quit();
}

}  // namespace lw
