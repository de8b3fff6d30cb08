/*
 * Turns Escape and keypad presses into navigation through two event filters set on one content
 * widget. Each filter acts on key presses alone and hands the work to a free function, whose true
 * result makes it accept the event and stop it there. Both functions start from the application's
 * focused widget, not from the widget being filtered, so without focus neither a pop nor a
 * substitute key happens.
 */
#include "app/desktop/keyboard_filters.h"

#include <QApplication>
#include <QKeyEvent>
#include <QToolTip>
#include <QWidget>

#include "app/navigation/router.h"
#include "backend/desktop/keypad_navigation.h"

namespace lw {

bool escapeDismissedTransient() {
  if (!QToolTip::isVisible()) return false;
  // hideText() only fades the tip out after a while; the next Escape must find it gone.
  QToolTip::hideText();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->inherits("QTipLabel")) top->hide();
  }
  return true;
}

bool escapeGoesBack(const QKeyEvent& event) {
  // Auto-repeat is refused so that holding Escape down acts once instead of popping page after
  // page.
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat() || event.key() != Qt::Key_Escape) {
    return false;
  }
  constexpr Qt::KeyboardModifiers held =
      Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier;
  if (event.modifiers() & held) return false;
  // The tooltip goes first and uses up this press; the router is asked on the next one.
  if (escapeDismissedTransient()) return true;
  QWidget* focused = QApplication::focusWidget();
  if (!focused) return false;
  Router* router = Router::of(focused);
  if (!router) return false;
  router->maybePop();
  return true;
}

bool redispatchKeypadNavigation(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease) return false;
  const auto key = keypadNavigationKey(KeypadKeyEvent{
      event.type() == QEvent::KeyRelease, event.key(), event.modifiers(), event.text()});
  if (!key) return false;
  QWidget* focused = QApplication::focusWidget();
  if (!focused) return false;
  // The substitute is a press without the keypad modifier and with empty text, so a widget sees a
  // plain navigation key and has no digit to insert.
  QKeyEvent substitute(QEvent::KeyPress, *key, event.modifiers() & ~Qt::KeypadModifier,
                       event.nativeScanCode(), event.nativeVirtualKey(), event.nativeModifiers(),
                       QString(), event.isAutoRepeat(), 1, event.device());
  substitute.setTimestamp(event.timestamp());
  // Key events travel from the focused widget up to its window until one takes them.
  substitute.setAccepted(false);
  QCoreApplication::sendEvent(focused, &substitute);
  // Acceptance, not sendEvent's result, tells whether a widget on the way up took the key.
  return substitute.isAccepted();
}

EscapeGoesBack::EscapeGoesBack(QWidget* content) : QObject(content) {
  content->installEventFilter(this);
}

bool EscapeGoesBack::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && escapeGoesBack(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

NumpadNavigation::NumpadNavigation(QWidget* content) : QObject(content) {
  content->installEventFilter(this);
}

bool NumpadNavigation::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      redispatchKeypadNavigation(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void installKeyboardFilters(QWidget* content) {
  // The filter installed last sees an event first.
  new EscapeGoesBack(content);
  new NumpadNavigation(content);
}

}  // namespace lw
