/*
 * Translates Qt's application states into the sync runner's and forwards their changes.
 * currentAppLifecycleState answers for the moment of the call, while AppLifecycleFeed reports only
 * changes after its construction, so a caller that needs the starting state has to ask for it
 * separately.
 */
#include "backend/sync/app_lifecycle.h"

#include <QGuiApplication>

namespace lw {

AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  // Reached only by a value outside the four enumerators, which then counts as resumed.
  return AppLifecycleState::resumed;
}

AppLifecycleState currentAppLifecycleState() {
  // The cast gives null without an application object and also for a plain QCoreApplication.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return AppLifecycleState::resumed;
  return appLifecycleStateOf(QGuiApplication::applicationState());
}

AppLifecycleFeed::AppLifecycleFeed(std::function<void(AppLifecycleState)> onChange) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || !onChange) return;
  // With _context as the receiver Qt drops the connection when the feed is destroyed, so onChange
  // is not called after that.
  QObject::connect(app, &QGuiApplication::applicationStateChanged, &_context,
                   [onChange = std::move(onChange)](Qt::ApplicationState state) {
                     onChange(appLifecycleStateOf(state));
                   });
}

}  // namespace lw
