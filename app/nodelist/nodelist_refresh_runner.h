// Drives the nodelist due-check while the application is in the foreground: every 900 s, at
// once on a return to the foreground, when the check interval setting changes, and once after
// the window is first shown. In the background the timer is stopped.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "sync/sync_schedule_runner.h"

class QWidget;

namespace lw {

class AppLifecycleFeed;
class ProviderContainer;
class ProviderSubscription;

class NodelistRefreshRunner : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds period{900000};
  // Starts the refreshes that are due for the interval (none: automatic checks are off).
  using DueCheck = std::function<QCoro::Task<>(std::optional<std::chrono::milliseconds> interval)>;

  // `scope` and `timers` outlive the runner (Qt's timers of its own when null); `initial` is
  // the application's lifecycle state.
  NodelistRefreshRunner(ProviderContainer& scope, TimerService* timers, DueCheck dueCheck,
                        AppLifecycleState initial = AppLifecycleState::resumed,
                        QObject* parent = nullptr);
  ~NodelistRefreshRunner() override;

  void lifecycleChanged(AppLifecycleState state);
  AppLifecycleState lifecycle() const { return _lifecycle; }
  bool timerRunning() const { return _timer != 0; }

  // The due-check of the scope's nodelist service; nothing while no backend is open.
  static DueCheck serviceDueCheck(ProviderContainer& scope);

 private:
  void _reconcile(bool checkNow);
  void _check();

  ProviderContainer& _scope;
  std::unique_ptr<TimerService> _ownTimers;
  TimerService& _timers;
  DueCheck _dueCheck;
  AppLifecycleState _lifecycle;
  TimerId _timer = 0;
  TimerId _firstFrame = 0;
  std::unique_ptr<ProviderSubscription> _setting;
  std::unique_ptr<AppLifecycleFeed> _feed;
  friend NodelistRefreshRunner* installNodelistRefreshRunner(QWidget&, ProviderContainer&);
};

// The program's runner, owned by `window`: Qt's application state, Qt's timers and the open
// backend's nodelist service.
NodelistRefreshRunner* installNodelistRefreshRunner(QWidget& window, ProviderContainer& scope);

}  // namespace lw
