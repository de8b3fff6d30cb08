// The routes of the spool screens: "/server/<sid>/inbound" builds an InboundScreen (a picker when
// the navigation carries an InboundPick; the router's push then completes with the chosen
// SpoolEntry, or empty when the user leaves) and "/server/<sid>/outbox" an OutboxScreen.
#pragma once

namespace lw {

class ProviderContainer;
class Router;

// The screens read through `scope`, which outlives the router.
void registerSpoolScreens(Router& router, ProviderContainer& scope);

}  // namespace lw
