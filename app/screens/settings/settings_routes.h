// The routes of the settings screens: "/settings" builds a SettingsScreen (two-pane while the
// desktop shell is active, where the route opens as a window of its own; the single list in the
// phone layout), "/settings/theme" the ThemeEditorScreen and "/settings/volume" a VolumeKeysScreen. The rows of the settings screen open
// "/settings/launch", "/settings/templates", "/settings/blocked" and "/settings/notifications"
// through the router, whose own factories (or placeholder pages) show them.
#pragma once

namespace lw {

class ProviderContainer;
class Router;

// The screens read through `scope`, which outlives the router.
void registerSettingsScreens(Router& router, ProviderContainer& scope);

}  // namespace lw
