// The routes of the server setup screens: "/welcome" (WelcomeScreen), "/" (ServerListScreen; also
// the main window's page at "/desktop" while the desktop shell has no page of its own),
// "/server/new", "/desktop/server/new" and "/server/<sid>/edit" (ServerEditPage), "/about"
// (AboutPage) and "/log" (LogScreen, the mail activity the list's menu leads to); and the
// listener that shows the exchanges' outcomes in the window's message area.
#pragma once

namespace lw {

class ProviderContainer;
class Router;

// The screens read through `scope`, which outlives the router.
void registerServerScreens(Router& router, ProviderContainer& scope);

}  // namespace lw
