// The routes of the groups' settings pages below "/settings": "notifications" builds a
// NotificationGroupsScreen, "blocked" a BlockedSendersScreen and "launch" a LaunchGroupScreen.
// All three are wide pages: windows of their own beside the main window. "/server/{sid}" builds
// the server's GroupListScreen (the phone layout; the desktop shell takes that location itself).
#pragma once

namespace lw {

class ProviderContainer;
class Router;

// The screens read through `scope`, which outlives the router.
void registerGroupSettingsScreens(Router& router, ProviderContainer& scope);
// "/server/{sid}/subscriptions": a SubscriptionsScreen of the server, closed after an apply.
// Registered by registerGroupSettingsScreens.
void registerSubscriptionsScreen(Router& router, ProviderContainer& scope);

}  // namespace lw
