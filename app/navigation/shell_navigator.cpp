/*
 * Turns requests such as opening a message, a group or a composer into router locations or, on the
 * desktop shell, into changes of the shell's selection. Most operations ask for the active layout
 * anew at the moment of the call, so one navigator stays correct when the layout changes. Results
 * of detached pushes are not used here. The navigator holds references to the router and the
 * provider scope, so both must outlive it.
 */
#include "app/navigation/shell_navigator.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/navigation/router.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/shell_selection.h"
#include "backend/navigation/routes.h"
#include "backend/providers/provider_registry.h"
#include "core/runtime/async.h"

namespace lw {

namespace shell_navigator_detail {

QString serverPath(qint64 serverId) {
  return QStringLiteral("/server/") + QString::number(serverId);
}

}  // namespace shell_navigator_detail

using namespace shell_navigator_detail;

ShellNavigator::ShellNavigator(Router& router, ProviderContainer& scope, Hooks hooks)
    : _router(router), _scope(scope), _hooks(std::move(hooks)) {}

// The hooks keep a plain pointer to the scope, which must therefore also outlive a composer queued
// by openComposer. The window is held weakly, and a destroyed one reports width 0.
std::optional<ShellNavigator> ShellNavigator::of(QWidget* context, ProviderContainer& scope) {
  Router* router = Router::of(context);
  if (!router) return std::nullopt;
  ProviderContainer* s = &scope;
  QPointer<QWidget> window = context->window();
  Hooks hooks;
  hooks.dock = [s](const ComposeArgs& args) {
    detach(dockComposer(*s, args), QStringLiteral("dock composer"));
  };
  hooks.windowWidth = [window]() -> double { return window ? window->width() : 0; };
  hooks.shellForeground = [s] { return s->read(shellForegroundProvider); };
  hooks.context = context;
  return ShellNavigator(*router, scope, std::move(hooks));
}

bool ShellNavigator::desktopActive() {
  return _scope.read(desktopShellActiveProvider);
}

QCoro::Task<> ShellNavigator::openMessage(std::optional<qint64> serverId,
                                          std::optional<qint64> groupId, qint64 messageId,
                                          bool stack) {
  if (desktopActive()) {
    // Milliseconds are scaled to microseconds, so 1500 ms becomes 1500000.
    const qint64 n =
        _hooks.nowMicros ? _hooks.nowMicros() : QDateTime::currentMSecsSinceEpoch() * 1000;
    _router.go(desktopLocation(serverId, groupId, messageId, n));
    co_return;
  }
  // A missing id becomes 0: server 3, no group and message 42 give "/server/3/group/0?mid=42".
  const QString location = serverPath(serverId.value_or(0)) + QStringLiteral("/group/") +
                           QString::number(groupId.value_or(0)) + QStringLiteral("?mid=") +
                           QString::number(messageId);
  if (stack) {
    auto pushing = _router.push(location);
    co_await pushing;
  } else {
    _router.go(location);
  }
}

QCoro::Task<> ShellNavigator::openGroup(qint64 serverId, qint64 groupId) {
  if (desktopActive()) {
    // The desktop branch changes the selection and leaves the router's location alone.
    co_await _scope.notifier<ShellSelectionNotifier>(shellSelectionProvider)
        .selectGroup(serverId, groupId);
    co_return;
  }
  _router.go(serverPath(serverId) + QStringLiteral("/group/") + QString::number(groupId));
}

QCoro::Task<> ShellNavigator::openServer(qint64 serverId) {
  if (desktopActive()) {
    co_await _scope.notifier<ShellSelectionNotifier>(shellSelectionProvider).selectServer(serverId);
    co_return;
  }
  _router.go(serverPath(serverId));
}

// On the desktop the drafts go on top of the current stack, while the phone layout replaces the
// stack by the location's chain.
void ShellNavigator::openDrafts(qint64 serverId) {
  const QString location = serverPath(serverId) + QStringLiteral("/drafts");
  if (desktopActive()) {
    detach(_router.push(location), QStringLiteral("open drafts"));
  } else {
    _router.go(location);
  }
}

void ShellNavigator::openInbound(qint64 serverId) {
  detach(_router.push(serverPath(serverId) + QStringLiteral("/inbound")),
         QStringLiteral("open inbound"));
}

void ShellNavigator::openOutbox(qint64 serverId) {
  detach(_router.push(serverPath(serverId) + QStringLiteral("/outbox")),
         QStringLiteral("open outbox"));
}

void ShellNavigator::openComposer(const Draft& draft, std::optional<ComposeAttachment> attach,
                                  bool fromDialog) {
  const bool active = desktopActive();
  const bool docked = _scope.read(desktopShellPrefsProvider).composeDocked();
  const double width = _hooks.windowWidth ? _hooks.windowWidth() : 0;
  const bool foreground = _hooks.shellForeground && _hooks.shellForeground();
  // The hook is tested first, so a true result guarantees that it can be called later. The choice
  // is made before any dialog closes and is not repeated when the composer opens.
  const bool dock = _hooks.dock && composerDocks(active, docked, foreground, width, fromDialog);
  ComposeArgs args{draft, std::move(attach)};
  // Holds no pointer to the navigator: a navigator made for one call is gone when a dialog's
  // composer opens after the frame.
  auto openIt = [router = &_router, hook = _hooks.dock, dock, args, fromDialog]() {
    if (dock) {
      hook(args);
    } else {
      // The reader of the attached value must match the exact type stored: ComposeArgs with a
      // file, Draft without.
      std::any attached = args.attach ? std::any(args) : std::any(args.draft);
      detach(router->push(QStringLiteral("/compose"), std::move(attached)),
             QStringLiteral("open composer"));
    }
    // The window the dialog stood over may lie behind other windows of the program.
    if (fromDialog) router->raiseWindow();
  };
  // In the phone layout nothing is closed, and the composer opens at once.
  if (fromDialog && active) {
    // Close the dialog first (the one that holds the caller, else the topmost); dock or push
    // once it is gone.
    if (_hooks.context && _router.holdsPage(_hooks.context)) {
      _router.closePageOf(_hooks.context);
    } else {
      _router.pop();
    }
    // Runs on a later pass of the event loop. With the router as context object, the call is
    // dropped if the router is destroyed first, which keeps the captured router pointer valid.
    QTimer::singleShot(0, &_router, openIt);
    return;
  }
  openIt();
}

}  // namespace lw
