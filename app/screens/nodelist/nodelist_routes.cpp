/*
 * Tells the router how to build the nodelist browser and the network editor from a location.
 */
#include "app/screens/nodelist/nodelist_routes.h"

#include "app/navigation/router.h"
#include "app/screens/nodelist/nodelist_network_edit_screen.h"
#include "app/screens/nodelist/nodelist_screen.h"

namespace lw {

void registerNodelistScreens(Router& router, ProviderContainer& scope) {
  // The factories run after this function has returned, so they hold the scope's address by value.
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::nodelist, [s](const RouteState& state) {
    return new NodelistScreen(*s, state.match.query(QStringLiteral("domain")),
                              state.match.query(QStringLiteral("q")));
  });
  router.registerScreen(RouteId::settingsNodelistNew, [s](const RouteState&) {
    return new NodelistNetworkEditScreen(*s, std::nullopt);
  });
  router.registerScreen(RouteId::settingsNodelist, [s](const RouteState& state) {
    const auto domain = state.match.pathParameters.value(QStringLiteral("domain"));
    // The editor takes std::nullopt as a new network, so an empty domain would pass for an
    // existing one.
    if (domain.isEmpty()) throw RouteArgumentError(QStringLiteral("No network in the location"));
    return new NodelistNetworkEditScreen(*s, domain);
  });
}

}  // namespace lw
