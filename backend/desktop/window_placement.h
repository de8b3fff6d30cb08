// Where a window of the program opens. Every rectangle here is a frame, the title bar and the
// borders included, in screen coordinates: a window opens inside the available area of its
// screen, centred on its parent's frame where it has a parent and on the area otherwise, and
// bounds remembered from an earlier run are moved (and, if they are larger, shrunk) into it.
#pragma once

#include <QRect>
#include <QSize>
#include <optional>

namespace lw {

// A frame of `size` centred on `parentFrame` (none: on `available`), then fitted.
QRect centredFrame(QSize size, std::optional<QRect> parentFrame, QRect available);
// `frame` shrunk to at most the size of `available` and moved the least way into it.
QRect fittedFrame(QRect frame, QRect available);

}  // namespace lw
