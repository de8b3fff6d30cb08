// The screens of the running program over the opened backend, and the main window's menus and
// keys: what start-up hands to StartupLauncher as its RegisterScreens.
#pragma once

#include <functional>

namespace lw {

class ApplicationView;
class ProviderContainer;
class Router;
class WindowFacade;

// Registers every route's screen that exists so far and installs the window's commands; Quit
// reaches the close guard through the window facade `facade` returns (none: the window closes).
void registerProgramScreens(Router& router, ApplicationView& view, ProviderContainer& scope,
                            std::function<WindowFacade*()> facade);

}  // namespace lw
