// The desktop shell's real chrome: the toolbar, search field, folder pane and status bar
// widgets, each adapted to the shell's chrome part (it follows the shell's state and its
// callbacks run the shell's operations).
#pragma once

#include "app/desktop/desktop_shell.h"

namespace lw {

// The four factories of the real chrome. The search field sits inside the toolbar's row when the
// toolbar is the real one (the search part's own widget is then an empty placeholder).
ShellChrome desktopShellChrome();

}  // namespace lw
