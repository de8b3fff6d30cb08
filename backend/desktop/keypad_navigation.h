// The numeric keypad as the navigation block while NumLock is off. The toolkit does not report
// NumLock itself: a keypad key that produced no text counts as NumLock off.
#pragma once

#include <QString>
#include <Qt>
#include <optional>

namespace lw {

struct KeypadKeyEvent {
  bool release = false;
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  QString text;
};

// The navigation key a keypad key stands for (7 Home, 1 End, 9 Page Up, 3 Page Down, 8 Up,
// 2 Down, 4 Left, 6 Right, 0 Insert, the decimal point Delete), or none: for releases, keys off
// the keypad, keys that produced text, and with Alt or Meta held. Shift and Ctrl may be held.
std::optional<Qt::Key> keypadNavigationKey(const KeypadKeyEvent& event);

}  // namespace lw
