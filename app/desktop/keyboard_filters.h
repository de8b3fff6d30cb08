// The key handling every screen shares, as filters on the widget above the router's pages: they
// see the key events that no focused widget took.
//   EscapeGoesBack: a plain Escape closes a visible tooltip first, else goes back one page or
//   closes the current dialog (its leave guard may refuse); it is consumed even when nothing
//   can be popped.
//   NumpadNavigation: with NumLock off, keypad keys act as the navigation block, offered to the
//   focused widget and then its ancestors.
#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

namespace lw {

// Hides a visible tooltip; true when one was visible. The shell's search field and the
// composer call it first in their own Escape handling. (This desktop shows no text selection
// toolbar to hide.)
bool escapeDismissedTransient();
// Whether the event was taken as a plain Escape: a transient closed, or a pop asked of the
// router that shows the focused widget. False without a focused widget or a router.
bool escapeGoesBack(const QKeyEvent& event);
// Offers the navigation key a keypad key stands for to the focused widget and its ancestors;
// true when one of them took it.
bool redispatchKeypadNavigation(const QKeyEvent& event);

class EscapeGoesBack : public QObject {
  Q_OBJECT
 public:
  // Filters `content` and lives as long as it.
  explicit EscapeGoesBack(QWidget* content);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class NumpadNavigation : public QObject {
  Q_OBJECT
 public:
  explicit NumpadNavigation(QWidget* content);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Escape around keypad navigation around `content` (the keypad filter sees a key first).
void installKeyboardFilters(QWidget* content);

}  // namespace lw
