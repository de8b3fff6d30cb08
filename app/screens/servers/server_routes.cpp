/*
 * Connects the routes of the server setup screens to the functions that build their pages.
 * Registration creates no page: each builder runs when the router calls it and makes a new page,
 * reading the route state where the page depends on the location. The listener for exchange
 * outcomes is the exception, as it is created right here.
 */
#include "app/screens/servers/server_routes.h"

#include "app/navigation/router.h"
#include "app/screens/servers/about_page.h"
#include "app/screens/servers/server_edit_page.h"
#include "app/screens/servers/server_list_screen.h"
#include "app/screens/servers/welcome_screen.h"
#include "app/screens/sync/log_screen.h"
#include "app/screens/sync/sync_snack_bar_listener.h"
#include "core/model/record_enums.h"
#include "core/runtime/enum_names.h"

namespace lw {

void registerServerScreens(Router& router, ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::welcome, [s](const RouteState&) { return new WelcomeScreen(*s); });
  router.registerScreen(RouteId::serverList,
                        [s](const RouteState&) { return new ServerListScreen(*s); });
  // "?kind=nntp" (or imap) opens the editor of a new server with that kind chosen.
  const auto newServer = [s](const RouteState& state) {
    // Without the query the page gets no kind at all; the nullopt in the server's place is what
    // sets this page apart from the edit route below.
    const std::optional<QString> kind = state.match.query(QStringLiteral("kind"));
    return new ServerEditPage(*s, std::nullopt, nullptr,
                              kind ? tryEnumFromName<ServerKind>(*kind) : std::nullopt);
  };
  router.registerScreen(RouteId::serverNew, newServer);
  router.registerScreen(RouteId::desktopServerNew, newServer);
  router.registerScreen(RouteId::serverEdit, [s](const RouteState& state) {
    const std::optional<qint64> sid = state.match.integer(QStringLiteral("sid"));
    // Thrown before a page exists, so no editor is built without an id.
    if (!sid) throw RouteArgumentError(QStringLiteral("No server id in the location"));
    return new ServerEditPage(*s, *sid);
  });
  router.registerScreen(RouteId::about, [s](const RouteState&) { return new AboutPage(*s); });
  router.registerScreen(RouteId::log, [s](const RouteState&) { return new LogScreen(*s); });
  // The exchanges' outcomes in the window's message area, whichever page is shown.
  new SyncSnackBarListener(router, scope);
}

}  // namespace lw
