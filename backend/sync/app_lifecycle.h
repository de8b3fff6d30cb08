// The application's lifecycle as the sync schedule runner takes it: Qt's application states in
// the runner's terms, and a feed that passes every change of the running application on.
#pragma once

#include <QObject>
#include <Qt>
#include <functional>

#include "sync/sync_schedule_runner.h"

namespace lw {

// Active → resumed, inactive → inactive, hidden → hidden, suspended → paused.
AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state);

// The running application's state; resumed without a QGuiApplication.
AppLifecycleState currentAppLifecycleState();

// Passes every lifecycle change of the running QGuiApplication to `onChange` until it is
// destroyed; without a QGuiApplication it passes nothing.
class AppLifecycleFeed {
 public:
  explicit AppLifecycleFeed(std::function<void(AppLifecycleState)> onChange);
  AppLifecycleFeed(const AppLifecycleFeed&) = delete;
  AppLifecycleFeed& operator=(const AppLifecycleFeed&) = delete;

 private:
  QObject _context;  // the connection ends with the feed
};

}  // namespace lw
