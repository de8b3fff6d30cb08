/*
 * Gives the router one factory for each of the three settings routes; a screen is built anew
 * whenever its factory runs, on the scope captured here.
 */
#include "app/screens/settings/settings_routes.h"

#include "app/navigation/router.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/settings/theme_editor_screen.h"
#include "app/screens/settings/volume_keys_screen.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/navigation/routes.h"

namespace lw {

void registerSettingsScreens(Router& router, ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::settings, [s](const RouteState&) {
    // The shell state is read when the route is built, not at registration, so it is the state of
    // that moment. With a null context this flag alone picks the layout.
    const bool dialog = routeOpensAsDialog(RouteId::settings, s->read(desktopShellActiveProvider));
    return new SettingsScreen(*s, SettingsScreen::layoutFor(nullptr, dialog));
  });
  router.registerScreen(RouteId::settingsTheme,
                        [s](const RouteState&) { return new ThemeEditorScreen(*s); });
  router.registerScreen(RouteId::settingsVolume,
                        [s](const RouteState&) { return new VolumeKeysScreen(*s); });
}

}  // namespace lw
