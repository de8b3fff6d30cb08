/*
 * Turns a keypad press into a navigation key in two steps: the event is filtered by release, text
 * and modifiers, and only what passes is looked up by key code.
 */
#include "backend/desktop/keypad_navigation.h"

namespace lw {

namespace keypad_navigation_detail {

std::optional<Qt::Key> mapped(int key) {
  switch (key) {
    case Qt::Key_7:
      return Qt::Key_Home;
    case Qt::Key_1:
      return Qt::Key_End;
    case Qt::Key_9:
      return Qt::Key_PageUp;
    case Qt::Key_3:
      return Qt::Key_PageDown;
    case Qt::Key_8:
      return Qt::Key_Up;
    case Qt::Key_2:
      return Qt::Key_Down;
    case Qt::Key_4:
      return Qt::Key_Left;
    case Qt::Key_6:
      return Qt::Key_Right;
    case Qt::Key_0:
      return Qt::Key_Insert;
    // The decimal point is a comma on some layouts.
    case Qt::Key_Period:
    case Qt::Key_Comma:
      return Qt::Key_Delete;
    // Keys without a navigation meaning here, such as 5, Enter or plus, yield nothing.
    default:
      return std::nullopt;
  }
}

}  // namespace keypad_navigation_detail

std::optional<Qt::Key> keypadNavigationKey(const KeypadKeyEvent& event) {
  // A keypad 7 carrying the text "7" stays a digit; with empty text it goes on to become Home.
  if (event.release || !event.text.isEmpty()) return std::nullopt;
  if (!event.modifiers.testFlag(Qt::KeypadModifier)) return std::nullopt;
  if (event.modifiers & (Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  return keypad_navigation_detail::mapped(event.key);
}

}  // namespace lw
