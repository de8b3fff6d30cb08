#include "app/desktop/shell_shortcut_manager.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "app/desktop/docked_compose_scope.h"

namespace lw {

namespace {
namespace shell_shortcut_manager_detail {

// The keys an open menu uses itself.
bool isMenuKey(int key) {
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    default:
      return false;
  }
}

ShellKeyPress pressOf(const QKeyEvent& event) {
  return ShellKeyPress{event.key(), int(event.modifiers())};
}

bool isEditableText(const QWidget* w) {
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<const QTextEdit*>(w)) return !rich->isReadOnly();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
  if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
  return false;
}

// The editable text field the focus is in: the focused widget itself, or the spin box or combo
// box it is the field of; none outside a text field.
QWidget* editableFieldOf(QWidget* focus) {
  QWidget* field = nullptr;
  for (QWidget* w = focus; w; w = w->parentWidget()) {
    if (isEditableText(w)) field = w;
    if (w->isWindow()) break;
  }
  return field;
}

bool isSelectableText(const QWidget* w) {
  if (qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w)) return true;
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    return label->textInteractionFlags() &
           (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  return false;
}

}  // namespace shell_shortcut_manager_detail
}  // namespace

ShellShortcutManager::ShellShortcutManager(QWidget* window, ShellKeyTarget& target)
    : QObject(window), _window(window), _target(target) {
  // Key events reach the focused widget first; only the application's filter sees them before.
  qApp->installEventFilter(this);
}

ShellShortcutManager::~ShellShortcutManager() {
  qApp->removeEventFilter(this);
}

void ShellShortcutManager::setRowMenu(QMenu* menu) {
  _rowMenu = menu;
}

void ShellShortcutManager::holdTypingForComposer() {
  _holding = true;
  _held.clear();
  const int serial = ++_holdSerial;
  // Nothing opened in time: the keys go to a text field that has the focus, else nowhere (never
  // to the shortcuts).
  QTimer::singleShot(kTypingHoldMs, this, [this, serial] {
    if (!_holding || serial != _holdSerial) return;
    QWidget* focus = _window ? _window->focusWidget() : nullptr;
    releaseTypingTo(focusFacts(focus).textField ? focus : nullptr);
  });
}

void ShellShortcutManager::releaseTypingTo(QWidget* field) {
  if (!_holding) return;
  _holding = false;
  const QList<HeldKey> held = std::exchange(_held, {});
  if (!field) return;
  // Delivered at once, so that they stay ahead of the keys typed after them.
  QPointer<QWidget> into = field;
  for (const HeldKey& k : held) {
    if (!into) return;
    QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text, k.autoRepeat);
    QCoreApplication::sendEvent(into, &press);
    if (!into) return;
    QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text);
    QCoreApplication::sendEvent(into, &release);
  }
}

ShellKeyFocus ShellShortcutManager::focusFacts(const QWidget* focus) {
  using namespace shell_shortcut_manager_detail;
  ShellKeyFocus facts;
  // A text field counts with the widgets it is built from (a spin box's or combo box's field).
  for (const QWidget* w = focus; w && !facts.textField; w = w->parentWidget()) {
    facts.textField = isEditableText(w);
    if (w->isWindow()) break;
  }
  facts.dockedComposer = DockedComposeScope::contains(focus);
  for (const QWidget* w = focus; w && !facts.selectableText; w = w->parentWidget()) {
    facts.selectableText = isSelectableText(w);
    if (w->isWindow()) break;
  }
  return facts;
}

bool ShellShortcutManager::activatable(const QWidget* focus) {
  return qobject_cast<const QAbstractButton*>(focus) || qobject_cast<const QComboBox*>(focus);
}

bool ShellShortcutManager::handleRowMenuKey(const QKeyEvent& event) {
  if (shell_shortcut_manager_detail::isMenuKey(event.key())) return false;
  if (!matchShellShortcut(shell_shortcut_manager_detail::pressOf(event))) return false;
  _rowMenu->close();
  return true;
}

bool ShellShortcutManager::handleKeypress(const QKeyEvent& event, QWidget* focus) {
  const ShellKeyPress press = shell_shortcut_manager_detail::pressOf(event);
  const ShellKeyFocus facts = focusFacts(focus);
  if (shellKeySuppressed(press, facts)) return false;
  if (shellTextSelectAll(press, facts)) return false;
  const auto intent = matchShellShortcut(press);
  if (!intent) return false;
  // Space presses a focused button outside the reader pane.
  if (intent->kind == ShellIntent::Kind::readOn && focus && activatable(focus) &&
      !_target.insideReader(focus)) {
    return false;
  }
  return _target.runShellIntent(*intent);
}

bool ShellShortcutManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !_window || !watched->isWidgetType()) {
    return QObject::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  auto* receiver = static_cast<QWidget*>(watched);
  if (_rowMenu && _rowMenu->isVisible()) {
    if (receiver == _rowMenu && handleRowMenuKey(*key)) {
      key->accept();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
  if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
    return QObject::eventFilter(watched, event);
  }
  // Typing while the composer opens is the composer's: kept for it, whatever has the focus.
  // Chords (Ctrl, Alt, Meta) still act, so Escape or Ctrl+Q is never swallowed.
  if (_holding && receiver->window() == _window && key->key() != Qt::Key_Escape &&
      !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
      (!key->text().isEmpty() || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
    _held.append({key->key(), key->modifiers(), key->text(), key->isAutoRepeat()});
    // Typed into the composer's own field already (docked, or on a page over the shell):
    // everything kept goes there now, this key last.
    QWidget* into = QApplication::focusWidget() ? QApplication::focusWidget() : receiver;
    if ((DockedComposeScope::contains(into) || !_target.ownsFocus(into)) &&
        focusFacts(into).textField) {
      releaseTypingTo(into);
    }
    key->accept();
    return true;
  }
  // A key event travels from the focused widget up to its window; it is looked at once, on its
  // first receiver. A text field has its keys first (Escape empties a search field, Home and End
  // move the caret): the shell acts on what the field leaves, when the key travels on to the
  // field's parent.
  QWidget* focus = QApplication::focusWidget();
  QWidget* field = shell_shortcut_manager_detail::editableFieldOf(focus);
  const QWidget* turn = field ? field->parentWidget() : focus ? focus : _window.data();
  if (receiver != turn || receiver->window() != _window || !_target.ownsFocus(focus)) {
    return QObject::eventFilter(watched, event);
  }
  if (handleKeypress(*key, focus)) {
    key->accept();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lw
