/*
 * Turns a setting change, a lifecycle change, a periodic timer and a single shot at start-up into
 * calls of one due-check callback. _reconcile() decides from the stored lifecycle state whether
 * the periodic timer runs, and _check() reads the interval setting afresh and launches the
 * callback without waiting for its result. installNodelistRefreshRunner() adds the feed of
 * lifecycle changes, so a runner built directly depends on its owner calling lifecycleChanged().
 */
#include "app/nodelist/nodelist_refresh_runner.h"

#include <QWidget>

#include "backend/nodelist/nodelist_join.h"
#include "backend/providers/provider_registry.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/app_lifecycle.h"
#include "nodelist/service.h"

namespace lw {

namespace {
namespace nodelist_refresh_runner_detail {

// The service comes by value, so the suspended coroutine keeps its own share of it until the
// refresh has finished.
QCoro::Task<> dueCheckOf(std::shared_ptr<NodelistService> service,
                         std::optional<std::chrono::milliseconds> interval) {
  if (!service) co_return;
  auto checking = service->refreshDue(interval);
  co_await checking;
}

}  // namespace nodelist_refresh_runner_detail
}  // namespace

// _timers may refer to the object in _ownTimers, so _ownTimers has to stay declared before it in
// the class.
NodelistRefreshRunner::NodelistRefreshRunner(ProviderContainer& scope, TimerService* timers,
                                             DueCheck dueCheck, AppLifecycleState initial,
                                             QObject* parent)
    : QObject(parent),
      _scope(scope),
      _ownTimers(timers ? nullptr : std::make_unique<QtTimerService>()),
      _timers(timers ? *timers : *_ownTimers),
      _dueCheck(std::move(dueCheck)),
      _lifecycle(initial) {
  _setting = std::make_unique<ProviderSubscription>(
      _scope.listen<int>(nodelistCheckHoursProvider, [this](const int&) { _reconcile(true); }));
  // After the window's first frame: the event loop's next turn.
  _firstFrame = _timers.startSingleShot(std::chrono::milliseconds(0), [this] {
    // The shot is spent, so its id is cleared and the destructor has nothing to cancel.
    _firstFrame = 0;
    _reconcile(true);
  });
}

NodelistRefreshRunner::~NodelistRefreshRunner() {
  // The sources of callbacks go first, so that neither can start the timer again after it is
  // cancelled.
  _feed.reset();
  _setting.reset();
  if (_firstFrame) _timers.cancel(_firstFrame);
  if (_timer) _timers.cancel(_timer);
}

void NodelistRefreshRunner::lifecycleChanged(AppLifecycleState state) {
  const bool wasForeground = isForeground(_lifecycle);
  // Stored before _reconcile(), which decides by _lifecycle. A move between two foreground states
  // passes false and causes no extra check.
  _lifecycle = state;
  // Into the background the timer stops; back in the foreground it starts anew with a check.
  _reconcile(isForeground(state) && !wasForeground);
}

void NodelistRefreshRunner::_reconcile(bool checkNow) {
  if (!isForeground(_lifecycle)) {
    if (_timer) _timers.cancel(_timer);
    _timer = 0;
    return;
  }
  if (!_timer) _timer = _timers.startPeriodic(period, [this] { _check(); });
  if (checkNow) _check();
}

void NodelistRefreshRunner::_check() {
  if (!_dueCheck) return;
  const int hours = _scope.read(nodelistCheckHoursProvider);
  std::optional<std::chrono::milliseconds> interval;
  // A setting of 24 becomes 86,400,000 ms; 0 or less leaves the interval empty.
  if (hours > 0) interval = std::chrono::hours(hours);
  detach(_dueCheck(interval), QStringLiteral("nodelist due-check"));
}

NodelistRefreshRunner::DueCheck NodelistRefreshRunner::serviceDueCheck(ProviderContainer& scope) {
  // The service is read at each check, so a backend opened or replaced later is picked up.
  return [&scope](std::optional<std::chrono::milliseconds> interval) {
    return nodelist_refresh_runner_detail::dueCheckOf(scope.read(nodelistServiceProvider),
                                                      interval);
  };
}

NodelistRefreshRunner* installNodelistRefreshRunner(QWidget& window, ProviderContainer& scope) {
  auto* runner =
      new NodelistRefreshRunner(scope, nullptr, NodelistRefreshRunner::serviceDueCheck(scope),
                                currentAppLifecycleState(), &window);
  runner->_feed = std::make_unique<AppLifecycleFeed>(
      [runner](AppLifecycleState state) { runner->lifecycleChanged(state); });
  return runner;
}

}  // namespace lw
