// The routes of the group editors: "/server/<sid>/group/<gid>/settings" builds a
// GroupSettingsScreen, "/server/<sid>/filter/new" a FilterEditScreen for a new filter group
// (prefilled when the navigation carries a FilterSeed) and "/server/<sid>/filter/<gid>/edit" one
// for that filter group. While the desktop shell is active they open as windows beside the main
// window.
#pragma once

namespace lw {

class ProviderContainer;
class Router;

// The screens read through `scope`, which outlives the router.
void registerGroupEditorScreens(Router& router, ProviderContainer& scope);

}  // namespace lw
