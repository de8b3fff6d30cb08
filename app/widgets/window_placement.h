// Places a top-level window of the program before it is shown, by its frame: the title bar and
// the borders stay inside the available area of its screen (centredFrame, fittedFrame). Until
// the window manager has framed the window, its frame is taken to be as wide as its parent's (or,
// without a framed parent, as the window itself), and the position is handed over as the frame's
// corner, so the window manager puts the title bar, not the window's inside, there.
//
//   window->resize(960, 720);
//   const bool restored = window->restoreGeometry(saved);
//   placeWindow(window, parent, restored ? WindowPlacement::keepBounds : WindowPlacement::centre);
//   window->show();
#pragma once

class QWidget;

namespace lw {

enum class WindowPlacement {
  // Centred on the parent's frame (without a parent: on the screen).
  centre,
  // Where its bounds are now (remembered ones), moved into the screen where they reach out.
  keepBounds,
};

void placeWindow(QWidget* window, const QWidget* parent, WindowPlacement placement);

// Gives the window at least the width its frame needs to show the whole window title beside the
// frame's buttons (a frame cuts a longer title in its middle), within reason on a small screen.
// Call it after the title is set.
void fitWindowTitle(QWidget* window);

}  // namespace lw
