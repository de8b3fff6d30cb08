/*
 * Finds a place for a message by trying the candidates in a fixed order and taking the first that
 * fits.
 */
#include "app/screens/groups/editor_page_support.h"

#include "app/desktop/desktop_dialog.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/snack_bar_host.h"

namespace lw {

void showScreenMessage(ProviderContainer& scope, QWidget* screen, const QString& text) {
  if (!screen) return;
  if (SnackBarHost* host = SnackBarHost::of(screen)) {
    host->showMessage(text);
    return;
  }
  scope.read(noticeProvider)(screen, text);
}

SnackBarHost* messengerAfterClose(QWidget* screen, Router* router) {
  // The dialog is tested before the router, so a screen inside one uses the dialog's messenger
  // even when a router is given.
  if (screen && InDesktopDialog::of(screen)) return InDesktopDialog::messengerForPop(screen);
  if (router) return router->messages();
  return screen ? SnackBarHost::of(screen) : nullptr;
}

}  // namespace lw
