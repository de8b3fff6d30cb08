// The reader's routes: "/server/{sid}/group/{gid}" (with the optional query "mid") builds the
// group's MessagesScreen, a reader pane in the phone chrome that counts as covered while another
// page lies over it; ".../message/{mid}/raw" builds the RawMessageScreen of the message, whose
// window title follows the message's subject.
#pragma once

namespace lw {

class ProviderContainer;
class Router;

// The screens read through `scope`, which outlives the router.
void registerReaderScreens(Router& router, ProviderContainer& scope);

}  // namespace lw
