// The sizes of the program's own layouts, in device-independent pixels: the paddings, widths and
// heights that neither the palette nor the style says. A layout reads its sizes here by name
// instead of writing numbers of its own; the text sizes come from the text-size setting
// (app_look.h), never from here.
#pragma once

namespace lw {

struct ThemeMetrics {
  // The desktop shell: the handle between the folder pane and the main column, and the widths
  // each side keeps.
  int shellSplitHandle = 6;
  int sidebarMinWidth = 160;
  int sidebarMaxWidth = 600;
  int readerMinWidth = 320;
  // The narrow bar that shows the hidden folder pane again: the inset around its button.
  int sidebarRailInset = 2;

  // The strip of the reader and composer tabs over a docked composer.
  int dockTabHeight = 36;
  int dockTabMaxWidth = 320;
  // Left and right of the strip, and between its tabs.
  int dockTabInset = 4;
  int dockTabSpacing = 2;
  // The line between the answered message and the docked composer.
  int dockDivider = 1;
  // Around the answered message shown above the docked composer.
  int dockOriginalInset = 8;

  // What the reader area shows without a group: the inset around it, the gaps after its title
  // and after its button, and its title's size relative to the text.
  int emptyPageInset = 24;
  int emptyTitleGap = 16;
  int emptyButtonGap = 8;
  double emptyTitleScale = 1.15;

  // The plain search field of the shell: the inset left and right of its row and the field's
  // narrowest and widest width.
  int searchInset = 4;
  int searchMinWidth = 180;
  int searchMaxWidth = 320;
};

// The program's metrics.
inline const ThemeMetrics& themeMetrics() {
  static const ThemeMetrics metrics;
  return metrics;
}

}  // namespace lw
