// The plain chrome the desktop shell builds when it is given none (ShellChrome's empty
// factories): a tool bar of the window's shared command actions, a line edit as the search
// field, a server chooser over the group list as the folder pane and a status bar with the
// quick filter's count. Tests build the shell with them; the program uses the real chrome
// (shell_chrome_parts.h).
#pragma once

#include <memory>

#include "app/desktop/desktop_shell.h"

namespace lw {

// "shell-toolbar": the shared actions in the stored toolbar order and style.
std::unique_ptr<ShellChromePart> makeToolbarStandIn(DesktopShell& shell);
// "shell-search-box" with the field "shell-search" (its trailing action "shell-search-all"),
// folded into the icon "shell-search-icon" in a narrow window.
std::unique_ptr<ShellSearchPart> makeSearchStandIn(DesktopShell& shell);
// "shell-sidebar": the chooser "shell-server-selector" (shown with more than one server, or
// without a selection) over the selected server's group list.
std::unique_ptr<ShellChromePart> makeSidebarStandIn(DesktopShell& shell);
// "shell-status-bar" with the label "shell-status-filter".
std::unique_ptr<ShellChromePart> makeStatusStandIn(DesktopShell& shell);

}  // namespace lw
