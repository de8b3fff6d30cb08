#include "app/widgets/window_placement.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <optional>

#include "backend/desktop/window_placement.h"

namespace lw {

namespace {
namespace window_placement_detail {

// The window manager's frame around a shown window; none while it has none.
QMargins frameMargins(const QWidget* window) {
  if (!window || !window->isVisible()) return {};
  const QRect inside = window->geometry();
  const QRect frame = window->frameGeometry();
  return QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                  frame.right() - inside.right(), frame.bottom() - inside.bottom());
}

}  // namespace window_placement_detail
}  // namespace

void placeWindow(QWidget* window, const QWidget* parent, WindowPlacement placement) {
  using namespace window_placement_detail;
  const QWidget* parentWindow = parent ? parent->window() : nullptr;
  if (parentWindow && !parentWindow->isVisible()) parentWindow = nullptr;
  const QMargins margins = window->isVisible() ? frameMargins(window) : frameMargins(parentWindow);
  const QRect bounds = window->geometry().marginsAdded(margins);
  QScreen* screen = nullptr;
  if (placement == WindowPlacement::keepBounds) screen = QGuiApplication::screenAt(bounds.center());
  if (!screen && parentWindow) screen = parentWindow->screen();
  if (!screen) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QRect frame =
      placement == WindowPlacement::keepBounds
          ? fittedFrame(bounds, available)
          : centredFrame(bounds.size(),
                         parentWindow ? std::optional(parentWindow->frameGeometry()) : std::nullopt,
                         available);
  window->resize(frame.marginsRemoved(margins).size());
  // A window not shown yet takes the position as its frame's corner.
  window->move(frame.topLeft());
}

void fitWindowTitle(QWidget* window) {
  // The frame draws the title in a bold face of about the program's size; 160 pixels leave room
  // for the frame's icon and buttons.
  QFont bold = window->font();
  bold.setBold(true);
  const int titleRoom = QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 160;
  window->setMinimumWidth(std::max(window->minimumWidth(), std::min(titleRoom, 640)));
}

}  // namespace lw
