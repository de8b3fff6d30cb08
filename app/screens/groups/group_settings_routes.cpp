/*
 * Registers builders that turn a matched route into a new screen. Nothing is built at
 * registration; the router calls a builder later with the route's state, and the two server routes
 * read their server id from the path first.
 */
#include "app/screens/groups/group_settings_routes.h"

#include "app/navigation/router.h"
#include "app/screens/groups/blocked_senders_screen.h"
#include "app/screens/groups/group_list_screen.h"
#include "app/screens/groups/launch_group_screen.h"
#include "app/screens/groups/notification_groups_screen.h"
#include "app/screens/groups/subscriptions_screen.h"

namespace lw {

void registerGroupSettingsScreens(Router& router, ProviderContainer& scope) {
  // The builders run after this function has returned, so they hold a pointer to the container
  // itself, not to anything local.
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::settingsNotifications,
                        [s](const RouteState&) { return new NotificationGroupsScreen(*s); });
  router.registerScreen(RouteId::settingsBlocked,
                        [s](const RouteState&) { return new BlockedSendersScreen(*s); });
  router.registerScreen(RouteId::settingsLaunch,
                        [s](const RouteState&) { return new LaunchGroupScreen(*s); });
  registerSubscriptionsScreen(router, scope);
  router.registerScreen(RouteId::server, [s](const RouteState& state) -> QWidget* {
    bool ok = false;
    const qint64 sid = state.match.pathParameters.value(QStringLiteral("sid")).toLongLong(&ok);
    // A missing id fails like a malformed one, since an empty text is no number either: "12" gives
    // 12, "abc" throws before a screen is made.
    if (!ok) throw RouteArgumentError(QStringLiteral("sid must be an integer"));
    return new GroupListScreen(*s, sid);
  });
}

void registerSubscriptionsScreen(Router& router, ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  Router* r = &router;
  router.registerScreen(RouteId::serverSubscriptions, [s, r](const RouteState& state) -> QWidget* {
    bool ok = false;
    const qint64 sid = state.match.pathParameters.value(QStringLiteral("sid")).toLongLong(&ok);
    if (!ok) throw RouteArgumentError(QStringLiteral("sid must be an integer"));
    auto* screen = new SubscriptionsScreen(*s, sid);
    // The router is the receiver, so the connection ends with whichever of the two goes first, and
    // the captured pointers are valid whenever it fires.
    QObject::connect(screen, &SubscriptionsScreen::closeRequested, r,
                     [r, screen] { r->closePageOf(screen); });
    return screen;
  });
}

}  // namespace lw
