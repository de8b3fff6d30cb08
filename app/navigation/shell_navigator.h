// The navigation operations every screen uses instead of naming locations itself; each does the
// right thing for the active layout (the desktop shell or the phone layout).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/desktop/docked_compose.h"
#include "core/model/records.h"

namespace lw {

class Router;
class ProviderContainer;

class ShellNavigator {
 public:
  // `dock` docks a composer into the desktop shell (none until the shell exists); `windowWidth`
  // and `shellForeground` answer at the moment of the call; `now` gives microseconds.
  struct Hooks {
    std::function<void(const ComposeArgs&)> dock;
    std::function<double()> windowWidth;
    std::function<bool()> shellForeground;
    std::function<qint64()> nowMicros;
    // The screen the navigator was made for; a composer opened from a dialog closes the dialog
    // that holds it (none: the topmost page).
    QPointer<QWidget> context;
  };

  ShellNavigator(Router& router, ProviderContainer& scope, Hooks hooks);
  // The navigator of the screen `context` shows in: its composers dock into the desktop shell
  // while the shell is in the foreground and the window is wide enough, else "/compose" is
  // pushed. None when `context` lies under no router.
  static std::optional<ShellNavigator> of(QWidget* context, ProviderContainer& scope);

  // Opens a message in its group; with `stack` (phone layout) the group opens above the current
  // page and the call completes when it is closed.
  QCoro::Task<> openMessage(std::optional<qint64> serverId, std::optional<qint64> groupId,
                            qint64 messageId, bool stack = false);
  QCoro::Task<> openGroup(qint64 serverId, qint64 groupId);
  QCoro::Task<> openServer(qint64 serverId);
  void openDrafts(qint64 serverId);
  void openInbound(qint64 serverId);
  void openOutbox(qint64 serverId);
  // Docks the composer or pushes "/compose" (the bare draft without a file, else ComposeArgs).
  // `fromDialog`: the caller's dialog or window closes first, and the composer opens in front.
  void openComposer(const Draft& draft, std::optional<ComposeAttachment> attach = std::nullopt,
                    bool fromDialog = false);

 private:
  bool desktopActive();

  Router& _router;
  ProviderContainer& _scope;
  Hooks _hooks;
};

}  // namespace lw
