/*
 * Turns a matched location into a spool screen: each builder takes the server id from the match
 * and the screen's data from the captured container. A picked entry goes back as the result of
 * popping the router.
 */
#include "app/screens/spool/spool_routes.h"

#include <QPointer>

#include "app/navigation/router.h"
#include "app/screens/spool/inbound_screen.h"
#include "app/screens/spool/outbox_screen.h"

namespace lw {

namespace spool_routes_detail {

qint64 serverIdOf(const RouteState& state) {
  const std::optional<qint64> sid = state.match.integer(QStringLiteral("sid"));
  if (!sid) throw RouteArgumentError(QStringLiteral("No server id in the location"));
  return *sid;
}

}  // namespace spool_routes_detail

void registerSpoolScreens(Router& router, ProviderContainer& scope) {
  // A guarded pointer, because the picker's callback may outlive the router; it then does nothing.
  QPointer<Router> guard(&router);
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::serverInbound, [s, guard](const RouteState& state) {
    std::optional<InboundPick> pick;
    // The pointer form of any_cast gives null for an empty or different attachment, so the screen
    // then opens without a pick instead of throwing.
    if (const auto* asked = std::any_cast<InboundPick>(&state.attached)) pick = *asked;
    auto* screen = new InboundScreen(*s, spool_routes_detail::serverIdOf(state), std::move(pick));
    if (screen->isPicker()) {
      screen->setOnPicked([guard](const SpoolEntry& entry) {
        if (guard) guard->pop(std::any(entry));
      });
    }
    return screen;
  });
  router.registerScreen(RouteId::serverOutbox, [s](const RouteState& state) {
    return new OutboxScreen(*s, spool_routes_detail::serverIdOf(state));
  });
}

}  // namespace lw
