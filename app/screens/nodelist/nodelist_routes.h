// The routes of the nodelist screens: "/nodelist?domain=…&q=…" (NodelistScreen),
// "/settings/nodelist/new" and "/settings/nodelist/<domain>" (NodelistNetworkEditScreen).
#pragma once

namespace lw {

class ProviderContainer;
class Router;

// The screens read through `scope`, which outlives the router.
void registerNodelistScreens(Router& router, ProviderContainer& scope);

}  // namespace lw
