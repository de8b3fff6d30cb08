// The one key dispatcher of the desktop main window. It looks at every key press (and key repeat)
// meant for a widget of the window before that widget does, while no popup and no modal dialog is
// active, keeps plain keys with the text field or docked composer that has the focus, leaves
// Ctrl+A to a focused text, and consumes a key only when its intent runs. While the row context
// menu is open, a bound key (other than the menu's own navigation keys) only closes the menu.
//
// States: idle (no row menu) and rowMenuOpen (the menu given to setRowMenu is visible). The menu's
// hiding moves back to idle; nothing is dispatched in rowMenuOpen. Apart from these, holding:
// between holdTypingForComposer() (a reply or a new message is being prepared) and
// releaseTypingTo() (its composer took the keyboard) or the hold's time running out, the keys
// typed are kept, in order, and handed to the composer's field when it shows, so that what the
// user types straight after R lands in the reply and never runs a shortcut.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "backend/desktop/shell_shortcuts.h"

class QKeyEvent;
class QMenu;
class QWidget;

namespace lw {

// What the shell does with the intents.
class ShellKeyTarget {
 public:
  virtual ~ShellKeyTarget() = default;
  // Runs the intent; false when nothing runs (a disabled action, an intent without effect now).
  virtual bool runShellIntent(const ShellIntent& intent) = 0;
  // Whether `widget` lies inside the reader pane, where Space reads on even on a button.
  virtual bool insideReader(const QWidget* widget) const {
    Q_UNUSED(widget);
    return false;
  }
  // Whether keys typed in `focus` belong to the shell at all (false inside a page or dialog
  // shown over it).
  virtual bool ownsFocus(const QWidget* focus) const {
    Q_UNUSED(focus);
    return true;
  }
};

class ShellShortcutManager : public QObject {
  Q_OBJECT

 public:
  // Dispatches the keys of `window` (and of the widgets inside it) to `target`, which outlives
  // the manager.
  ShellShortcutManager(QWidget* window, ShellKeyTarget& target);
  ~ShellShortcutManager() override;

  // The row context menu; none clears it.
  void setRowMenu(QMenu* menu);

  // Keeps the keys typed from now on for the composer being opened (at most kTypingHoldMs).
  void holdTypingForComposer();
  // Ends the hold: the kept keys go to `field` in the order typed (dropped without one).
  void releaseTypingTo(QWidget* field);
  bool holdingTyping() const { return _holding; }
  static constexpr int kTypingHoldMs = 3000;

  // Handles one key press as the filter does; true when it was consumed.
  bool handleKeypress(const QKeyEvent& event, QWidget* focus);

  // The focus facts of a widget: an editable text field, inside the docked composer, inside
  // selectable text.
  static ShellKeyFocus focusFacts(const QWidget* focus);
  // A focused control that Space activates (a button, a check box).
  static bool activatable(const QWidget* focus);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool handleRowMenuKey(const QKeyEvent& event);

  QPointer<QWidget> _window;
  ShellKeyTarget& _target;
  QPointer<QMenu> _rowMenu;
  bool _holding = false;
  // Bumped by each hold, so that a hold's time-out does not end a later one.
  int _holdSerial = 0;
  struct HeldKey {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool autoRepeat;
  };
  QList<HeldKey> _held;
};

}  // namespace lw
