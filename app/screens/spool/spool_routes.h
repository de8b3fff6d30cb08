// The routes of the spool screens: "/server/<sid>/inbound" builds an InboundScreen (a picker when
// the navigation carries an InboundPick; the router's push then completes with the chosen
// SpoolEntry, or empty when the user leaves) and "/server/<sid>/outbox" an OutboxScreen.
#pragma once

#include <functional>

#include "app/screens/spool/spool_screen_inputs.h"

namespace lw {

class ApplicationView;
class Router;

// `base` with the look, the texts and the notices of the application view: its theme, text size
// and language, and its main window's status bar. The view outlives the screens.
SpoolScreenInputs spoolScreenInputsOf(const ApplicationView& view, SpoolScreenInputs base);

// `inputs` is asked at every page build.
void registerSpoolScreens(Router& router, std::function<SpoolScreenInputs()> inputs);

}  // namespace lw
