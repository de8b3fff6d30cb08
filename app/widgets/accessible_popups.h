// Open pop-up menus on the accessibility tree. Qt lists an application's windows as the
// children of its accessible root but leaves pop-ups out, so a context menu (the group row menu)
// or a button's drop-down (the Menu button) opened on its own is reachable by no assistive
// tool that walks the tree, only by its focus events. This root lists every open pop-up menu
// after the windows.
#pragma once

namespace lw {

// Installs the root for the application object (once; later calls do nothing). Call before the
// first window is shown.
void installAccessiblePopups();

}  // namespace lw
