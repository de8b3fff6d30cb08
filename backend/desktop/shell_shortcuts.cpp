/*
 * Turns key presses into intents through one fixed table, and chords back into text. A press
 * becomes one or more candidate chords, each compared with the rows for exact equality: the keypad
 * form first, then the key as reported, then the key under a shifted symbol. Matching knows
 * nothing of the focus, so the two focus rules have to be consulted before a match is acted on.
 * The only state is the table, built on first use and unchanged afterwards.
 */
#include "backend/desktop/shell_shortcuts.h"

#include <QStringList>
#include <Qt>
#include <array>
#include <utility>

namespace lw {

namespace {
namespace shell_shortcuts_detail {

using A = ShellAction;
using I = ShellIntent;

// Takes shift before ctrl, the reverse of the field order in ShellKeyChord, so setting the fields
// by name keeps the two from being swapped. Alt and Meta have no parameter and stay false: a press
// with either held matches no row.
ShellBinding bind(int key, ShellIntent intent, bool shift = false, bool ctrl = false,
                  bool keypad = false) {
  ShellKeyChord chord;
  chord.key = key;
  chord.shift = shift;
  chord.ctrl = ctrl;
  chord.keypad = keypad;
  return ShellBinding{chord, intent};
}

// No chord occurs twice, so the first hit in lookup is the only one; a second row with the same
// chord would never be reached. Several chords may share an intent, as N and the period do for
// nextUnread.
QList<ShellBinding> buildTable() {
  constexpr bool kShift = true;
  constexpr bool kCtrl = true;
  constexpr bool kPad = true;
  return {
      bind(Qt::Key_N, I::ofAction(A::nextUnread)),                                   // 1
      bind(Qt::Key_Period, I::ofAction(A::nextUnread)),                              // 2
      bind(Qt::Key_P, I::ofAction(A::prevUnread)),                                   // 3
      bind(Qt::Key_Comma, I::ofAction(A::prevUnread)),                               // 4
      bind(Qt::Key_T, I::ofAction(A::nextThread)),                                   // 5
      bind(Qt::Key_T, I::ofAction(A::prevThread), kShift),                           // 6
      bind(Qt::Key_N, I::ofAction(A::nextUnreadThread), kShift),                     // 7
      bind(Qt::Key_G, I::ofAction(A::nextGroupWithUnread)),                          // 8
      bind(Qt::Key_G, I::ofAction(A::prevGroupWithUnread), kShift),                  // 9
      bind(Qt::Key_End, I::ofAction(A::jumpToNewest)),                               // 10
      bind(Qt::Key_Home, I::ofAction(A::firstArticle)),                              // 11
      bind(Qt::Key_Down, I::ofAction(A::nextArticle)),                               // 12
      bind(Qt::Key_Up, I::ofAction(A::prevArticle)),                                 // 13
      bind(Qt::Key_Left, I::fold(false)),                                            // 14
      bind(Qt::Key_Right, I::fold(true)),                                            // 15
      bind(Qt::Key_Backslash, I::ofAction(A::foldAllThreads)),                       // 16
      bind(Qt::Key_Asterisk, I::ofAction(A::unfoldAllThreads), false, false, kPad),  // 17
      bind(Qt::Key_8, I::ofAction(A::unfoldAllThreads), kShift),                     // 18
      bind(Qt::Key_PageDown, I::page(true)),                                         // 19
      bind(Qt::Key_PageUp, I::page(false)),                                          // 20
      bind(Qt::Key_Space, I::readOn(true)),                                          // 21
      bind(Qt::Key_Space, I::readOn(false), kShift),                                 // 22
      bind(Qt::Key_Return, I::ofAction(A::openMessage)),                             // 23
      bind(Qt::Key_Escape, I::escape()),                                             // 24
      bind(Qt::Key_Down, I::extendSelection(true), kShift),                          // 25
      bind(Qt::Key_Up, I::extendSelection(false), kShift),                           // 26
      bind(Qt::Key_M, I::ofAction(A::markReadToggle)),                               // 27
      bind(Qt::Key_C, I::ofAction(A::markAllRead), kShift),                          // 28
      bind(Qt::Key_Delete, I::ofAction(A::delete_)),                                 // 29
      bind(Qt::Key_Backspace, I::ofAction(A::delete_)),                              // 30
      bind(Qt::Key_R, I::ofAction(A::reply)),                                        // 31
      bind(Qt::Key_R, I::ofAction(A::replyToRecipient), kShift),                     // 32
      bind(Qt::Key_L, I::ofAction(A::forward)),                                      // 33
      bind(Qt::Key_F9, I::ofAction(A::toggleSidebar)),                               // 34
      bind(Qt::Key_F5, I::ofAction(A::getMail)),                                     // 35
      bind(Qt::Key_N, I::ofAction(A::write), false, kCtrl),                          // 36
      bind(Qt::Key_N, I::ofAction(A::postFile), kShift, kCtrl),                      // 37
      bind(Qt::Key_F, I::ofAction(A::search), false, kCtrl),                         // 38
      bind(Qt::Key_F, I::ofAction(A::searchServer), kShift, kCtrl),                  // 39
      bind(Qt::Key_R, I::ofAction(A::getMail), kShift, kCtrl),                       // 40
      bind(Qt::Key_S, I::ofAction(A::subscriptions), kShift, kCtrl),                 // 41
      bind(Qt::Key_Comma, I::ofAction(A::settings), false, kCtrl),                   // 42
      bind(Qt::Key_B, I::ofAction(A::addressBook), false, kCtrl),                    // 43
      bind(Qt::Key_B, I::ofAction(A::nodelist), kShift, kCtrl),                      // 44
      bind(Qt::Key_F10, I::ofAction(A::lookupSender)),                               // 45
      bind(Qt::Key_A, I::ofAction(A::selectAllMessages), false, kCtrl),              // 46
      bind(Qt::Key_S, I::ofAction(A::saveAs), false, kCtrl),                         // 47
      bind(Qt::Key_Q, I::ofAction(A::quit), false, kCtrl),                           // 48
      bind(Qt::Key_Equal, I::ofAction(A::zoomIn), false, kCtrl),                     // 49
      bind(Qt::Key_Equal, I::ofAction(A::zoomIn), kShift, kCtrl),                    // 50
      bind(Qt::Key_Plus, I::ofAction(A::zoomIn), false, kCtrl),                      // 51
      bind(Qt::Key_Plus, I::ofAction(A::zoomIn), kShift, kCtrl),                     // 52
      bind(Qt::Key_Plus, I::ofAction(A::zoomIn), false, kCtrl, kPad),                // 53
      bind(Qt::Key_Minus, I::ofAction(A::zoomOut), false, kCtrl),                    // 54
      bind(Qt::Key_Minus, I::ofAction(A::zoomOut), false, kCtrl, kPad),              // 55
      bind(Qt::Key_0, I::ofAction(A::zoomReset), false, kCtrl),                      // 56
      bind(Qt::Key_0, I::ofAction(A::zoomReset), false, kCtrl, kPad),                // 57
  };
}

// The symbols a US layout types with Shift, and the key that carries each.
constexpr std::array<std::pair<int, int>, 21> kShiftedSymbols{{
    {Qt::Key_Exclam, Qt::Key_1},
    {Qt::Key_At, Qt::Key_2},
    {Qt::Key_NumberSign, Qt::Key_3},
    {Qt::Key_Dollar, Qt::Key_4},
    {Qt::Key_Percent, Qt::Key_5},
    {Qt::Key_AsciiCircum, Qt::Key_6},
    {Qt::Key_Ampersand, Qt::Key_7},
    {Qt::Key_Asterisk, Qt::Key_8},
    {Qt::Key_ParenLeft, Qt::Key_9},
    {Qt::Key_ParenRight, Qt::Key_0},
    {Qt::Key_Underscore, Qt::Key_Minus},
    {Qt::Key_Plus, Qt::Key_Equal},
    {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
    {Qt::Key_BraceRight, Qt::Key_BracketRight},
    {Qt::Key_Bar, Qt::Key_Backslash},
    {Qt::Key_Colon, Qt::Key_Semicolon},
    {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
    {Qt::Key_Less, Qt::Key_Comma},
    {Qt::Key_Greater, Qt::Key_Period},
    {Qt::Key_Question, Qt::Key_Slash},
    {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
}};

// The keypad keys with Num Lock off and the digit each stands for with Num Lock on.
constexpr std::array<std::pair<int, int>, 10> kKeypadNavigation{{
    {Qt::Key_Insert, Qt::Key_0},
    {Qt::Key_End, Qt::Key_1},
    {Qt::Key_Down, Qt::Key_2},
    {Qt::Key_PageDown, Qt::Key_3},
    {Qt::Key_Left, Qt::Key_4},
    {Qt::Key_Clear, Qt::Key_5},
    {Qt::Key_Right, Qt::Key_6},
    {Qt::Key_Home, Qt::Key_7},
    {Qt::Key_Up, Qt::Key_8},
    {Qt::Key_PageUp, Qt::Key_9},
}};

// The keypad keys that differ from keys of the main block.
bool isKeypadSymbol(int key) {
  // The range test relies on Qt giving the ten digits consecutive codes. Arrows, Home, End and the
  // like are left out, so they count only once mapped to a digit.
  return (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Asterisk || key == Qt::Key_Plus ||
         key == Qt::Key_Minus || key == Qt::Key_Slash || key == Qt::Key_Period ||
         key == Qt::Key_Comma || key == Qt::Key_Equal;
}

bool isFunctionKey(int key) {
  // Qt numbers these keys consecutively. F13 and above fall outside and get neither the exemption
  // from suppression nor an "F" label.
  return key >= Qt::Key_F1 && key <= Qt::Key_F12;
}

// Compares every chord field, so an extra modifier is a miss: Ctrl+T finds nothing although T and
// Shift+T are bound.
std::optional<ShellIntent> lookup(const ShellKeyChord& chord) {
  for (const ShellBinding& b : shellShortcuts()) {
    if (b.chord == chord) return b.intent;
  }
  return std::nullopt;
}

// The keypad flag comes from the caller, not from the modifier bits, so that a press carrying the
// keypad bit can also be tried as a main-block chord.
ShellKeyChord chordOf(int key, int modifiers, bool keypad) {
  ShellKeyChord chord;
  chord.key = key;
  chord.ctrl = modifiers & Qt::ControlModifier;
  chord.shift = modifiers & Qt::ShiftModifier;
  chord.alt = modifiers & Qt::AltModifier;
  chord.meta = modifiers & Qt::MetaModifier;
  chord.keypad = keypad;
  return chord;
}

}  // namespace shell_shortcuts_detail
}  // namespace

const QList<ShellBinding>& shellShortcuts() {
  // Initialised once, during the first call, and kept until the process ends, so the returned
  // reference stays valid.
  static const QList<ShellBinding> table = shell_shortcuts_detail::buildTable();
  return table;
}

std::optional<ShellIntent> matchShellShortcut(const ShellKeyPress& press) {
  using namespace shell_shortcuts_detail;
  const bool keypad = press.modifiers & Qt::KeypadModifier;
  if (keypad) {
    int digitKey = press.key;
    // With Num Lock off the keypad's 0 arrives as Insert; mapping it to Key_0 lets Ctrl with that
    // key still find zoomReset.
    for (const auto& [navigation, digit] : kKeypadNavigation) {
      if (press.key == navigation) digitKey = digit;
    }
    if (isKeypadSymbol(digitKey)) {
      // A miss must not end the search: keypad End becomes Key_1, which has no keypad row, and
      // then has to match as plain End below.
      if (auto hit = lookup(chordOf(digitKey, press.modifiers, true))) return hit;
    }
    // Digits and symbols that missed stop here. Otherwise the keypad's period would go on to match
    // the main block's period and give nextUnread.
    if (isKeypadSymbol(press.key)) return std::nullopt;
  }
  if (auto hit = lookup(chordOf(press.key, press.modifiers, false))) return hit;
  // Tried only after the direct lookup has failed. Shift+8 arrives as Key_Asterisk with Shift; the
  // only asterisk row is a keypad one, so the symbol is replaced by Key_8 and row 18 gives
  // unfoldAllThreads.
  if (press.modifiers & Qt::ShiftModifier) {
    for (const auto& [symbol, base] : kShiftedSymbols) {
      // Shift stays set in this lookup, so Shift+period, reported as Key_Greater, does not match
      // the bare period row. Each symbol is listed once, which makes a miss here final.
      if (symbol == press.key) return lookup(chordOf(base, press.modifiers, false));
    }
  }
  return std::nullopt;
}

bool shellKeySuppressed(const ShellKeyPress& press, const ShellKeyFocus& focus) {
  // Shift is left out of this mask: Shift+N types a capital letter and must reach a text field
  // like N alone, while Ctrl+N stays a command.
  if (press.modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
  if (press.key == Qt::Key_Escape) return false;
  if (shell_shortcuts_detail::isFunctionKey(press.key)) return false;
  if (focus.textField) return true;
  // The composer holds back plain keys even when its focused control is no text field. Selectable
  // text does not, so single-key bindings keep working in a message body.
  return focus.dockedComposer;
}

// Needed because shellKeySuppressed lets chords with Ctrl or Meta through, and Ctrl+A would then
// match the selectAllMessages row.
bool shellTextSelectAll(const ShellKeyPress& press, const ShellKeyFocus& focus) {
  return press.key == Qt::Key_A && (press.modifiers & (Qt::ControlModifier | Qt::MetaModifier)) &&
         (focus.textField || focus.selectableText);
}

QString shellKeyLabel(const ShellKeyChord& chord) {
  const int key = chord.key;
  // Keypad names come first, or the keypad's plus would get the same text as the main block's.
  if (chord.keypad) {
    switch (key) {
      case Qt::Key_Asterisk:
        return QStringLiteral("Numpad Multiply");
      case Qt::Key_Plus:
        return QStringLiteral("Numpad Add");
      case Qt::Key_Minus:
        return QStringLiteral("Numpad Subtract");
      case Qt::Key_Slash:
        return QStringLiteral("Numpad Divide");
      case Qt::Key_Period:
        return QStringLiteral("Numpad Decimal");
      // Keypad keys without a name here, such as the comma, leave the switch and get the ordinary
      // label.
      default:
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
          return QStringLiteral("Numpad ") + QChar(u'0' + (key - Qt::Key_0));
        }
    }
  }
  if (shell_shortcuts_detail::isFunctionKey(key)) {
    // Key_F9 lies 8 above Key_F1, and adding 1 gives "F9".
    return QStringLiteral("F") + QString::number(key - Qt::Key_F1 + 1);
  }
  // Apart from Space, these codes lie above the Latin-1 range handled below; Space would come out
  // there as a blank.
  switch (key) {
    case Qt::Key_Delete:
      return QStringLiteral("Del");
    case Qt::Key_Backspace:
      return QStringLiteral("⌫");
    case Qt::Key_Down:
      return QStringLiteral("↓");
    case Qt::Key_Up:
      return QStringLiteral("↑");
    case Qt::Key_Left:
      return QStringLiteral("Arrow Left");
    case Qt::Key_Right:
      return QStringLiteral("Arrow Right");
    case Qt::Key_End:
      return QStringLiteral("End");
    case Qt::Key_Home:
      return QStringLiteral("Home");
    case Qt::Key_Return:
      return QStringLiteral("Enter");
    case Qt::Key_Escape:
      return QStringLiteral("Escape");
    case Qt::Key_Space:
      return QStringLiteral("Space");
    case Qt::Key_PageDown:
      return QStringLiteral("Page Down");
    case Qt::Key_PageUp:
      return QStringLiteral("Page Up");
    default:
      break;
  }
  // The printable keys: Qt's key codes of Latin-1 characters are those characters, letters in
  // upper case.
  if (key >= 0x20 && key <= 0xff) return QString(QChar(key)).toUpper();
  // Last resort for keys without a text: Key_F13 gives "Key 0x100003c".
  return QStringLiteral("Key 0x") + QString::number(key, 16);
}

// The joining sign is not escaped, so Ctrl with the plus key reads "Ctrl++". The keypad flag shows
// in the key's part, as in "Ctrl+Numpad Add".
QString shellChordLabel(const ShellKeyChord& chord) {
  QStringList parts;
  if (chord.ctrl) parts << QStringLiteral("Ctrl");
  if (chord.meta) parts << QStringLiteral("Meta");
  if (chord.alt) parts << QStringLiteral("Alt");
  if (chord.shift) parts << QStringLiteral("Shift");
  parts << shellKeyLabel(chord);
  return parts.join(u'+');
}

}  // namespace lw
