#include "app/screens/groups/group_settings_routes.h"

#include "app/navigation/router.h"
#include "app/screens/groups/blocked_senders_screen.h"
#include "app/screens/groups/launch_group_screen.h"
#include "app/screens/groups/notification_groups_screen.h"

namespace lw {

void registerGroupSettingsScreens(Router& router, ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::settingsNotifications,
                        [s](const RouteState&) { return new NotificationGroupsScreen(*s); });
  router.registerScreen(RouteId::settingsBlocked,
                        [s](const RouteState&) { return new BlockedSendersScreen(*s); });
  router.registerScreen(RouteId::settingsLaunch,
                        [s](const RouteState&) { return new LaunchGroupScreen(*s); });
}

}  // namespace lw
