// The keyboard bindings of the desktop main window: the table of 57 key chords and the intents
// they stand for, the matching of a key as Qt reports it to a chord, and the two rules that keep
// plain keys with the control the user types in (suppression and select-all). Widget-free: the
// shortcut manager in app/desktop/ feeds it the key events and the focus facts.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "backend/desktop/shell_actions.h"

namespace lw {

// One logical key with the four modifier flags. `keypad` tells the numeric keypad's keys (digits,
// "*", "+", "-") from the main block's; the other keys ignore it.
struct ShellKeyChord {
  int key = 0;  // a Qt::Key value
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool keypad = false;

  bool operator==(const ShellKeyChord&) const = default;
};

// What a binding asks the shell to do.
struct ShellIntent {
  enum class Kind { action, page, readOn, extendSelection, fold, escape };
  Kind kind = Kind::action;
  // For Kind::action.
  ShellAction action = ShellAction::nextUnread;
  // page: forward (Page Down); readOn: forward (Space); extendSelection: down; fold: expand.
  bool flag = false;

  static ShellIntent ofAction(ShellAction a) { return {Kind::action, a, false}; }
  static ShellIntent page(bool forward) { return {Kind::page, ShellAction::nextUnread, forward}; }
  static ShellIntent readOn(bool forward) {
    return {Kind::readOn, ShellAction::nextUnread, forward};
  }
  static ShellIntent extendSelection(bool down) {
    return {Kind::extendSelection, ShellAction::nextUnread, down};
  }
  static ShellIntent fold(bool expand) { return {Kind::fold, ShellAction::nextUnread, expand}; }
  static ShellIntent escape() { return {Kind::escape, ShellAction::nextUnread, false}; }

  bool operator==(const ShellIntent&) const = default;
};

struct ShellBinding {
  ShellKeyChord chord;
  ShellIntent intent;
};

// The 57 bindings in table order (menuChords and shortcutHints walk them in this order).
const QList<ShellBinding>& shellShortcuts();

// A key press (or repeat) as Qt reports it: the key code and the modifier bits, the keypad bit
// included.
struct ShellKeyPress {
  int key = 0;
  int modifiers = 0;  // Qt::KeyboardModifiers as an int
};

// The binding a key press matches, or none. Each modifier must be held exactly when the chord
// has it. Qt reports a shifted symbol under the symbol's own code (Shift+8 on a US layout is
// Key_Asterisk with Shift, Shift+= is Key_Plus): such a press also matches the chord of the key
// that carries the symbol on a US layout (Shift+8, Shift+=). Keypad digits and symbols match
// only the keypad chords; other keys match whether the keypad bit is set or not.
std::optional<ShellIntent> matchShellShortcut(const ShellKeyPress& press);

// The facts about the focus that the two rules below read.
struct ShellKeyFocus {
  // The focused control is an editable text field.
  bool textField = false;
  // It lies inside the docked composer.
  bool dockedComposer = false;
  // It lies inside a region of selectable text (a message body).
  bool selectableText = false;
};

// Whether the key goes to the focused control as if the shell had no bindings: never for a
// chord with Ctrl, Meta or Alt, for Escape or F1 to F12; else while a text field or the docked
// composer has the focus.
bool shellKeySuppressed(const ShellKeyPress& press, const ShellKeyFocus& focus);
// Ctrl+A or Meta+A in a text field or selectable text selects that text, not the messages.
bool shellTextSelectAll(const ShellKeyPress& press, const ShellKeyFocus& focus);

// The chord as the menus write it: the modifiers in the order Ctrl, Meta, Alt, Shift, then the
// key's text, joined by "+" ("Ctrl+Shift+N", "Del", "Numpad Multiply").
QString shellChordLabel(const ShellKeyChord& chord);
// The key's text alone ("N", "↓", "F9", "Numpad Multiply").
QString shellKeyLabel(const ShellKeyChord& chord);

}  // namespace lw
