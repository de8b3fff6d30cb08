// The saved bounds of the main window: the value, its text under the setting "desktop_window",
// and the fitting of a saved rectangle to the displays present now.
//
//   WindowBounds   rect (screen coordinates; for a maximized window the rectangle it had before)
//                  and maximized; stored as {"x", "y", "w", "h", "maximized"} in that key order
//   restoreRect    the saved size cut to [minimum, work area], kept where it was when a display
//                  still shows 100 × 100 of it (moved just enough that its whole title bar is on
//                  that display), else centred on the work area
#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <chrono>
#include <optional>

namespace lw {

// The smallest size the main window may take.
inline constexpr double minimumWindowWidth = 720;
inline constexpr double minimumWindowHeight = 480;
// How much of a window a display must show (each way) for the window to count as on it.
inline constexpr double windowDisplayOverlap = 100;
// The band at the top of the window that must lie wholly on one display, so the window can be
// grabbed and moved: its title bar.
inline constexpr double windowTitleBarHeight = 32;
// How long the bounds rest before they are saved.
inline constexpr std::chrono::milliseconds windowBoundsSaveDelay{500};

struct WindowBounds {
  QRectF rect;
  bool maximized = false;

  // Absent for a missing, empty or malformed text, for "x", "y", "w" or "h" that is not a finite
  // number, and for a size below the minimum. "maximized" is true only as the JSON value true.
  static std::optional<WindowBounds> decode(const std::optional<QString>& text);
  // {"x":…,"y":…,"w":…,"h":…,"maximized":…} with the numbers written as floating-point numbers.
  QString encode() const;
  // "WindowBounds(<rect>, maximized: <flag>)" for logs.
  QString toString() const;

  bool operator==(const WindowBounds& other) const {
    return rect == other.rect && maximized == other.maximized;
  }
};

// The rectangle to give the window for `saved`, with `displays` the visible rectangles of all
// displays and `workArea` that of the primary one. Throws StateError when the work area is
// smaller than the minimum window size, for which no size fits.
QRectF restoreRect(const WindowBounds& saved, const QList<QRectF>& displays,
                   const QRectF& workArea);

}  // namespace lw
