/*
 * Carries out the Edit commands and finds the composer around a widget. runShellEdit sends the
 * find commands to the active composer and the text commands to the focused widget, where
 * editFocused tries one control type after another until editText accepts. findInComposerIfFocused
 * does not ask for the active composer: it climbs from the focus to the nearest ComposeFindScope
 * marker.
 */
#include "app/desktop/shell_edit.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace lw {

namespace {
namespace shell_edit_detail {

// The text operations of one kind of control.
template <typename Field>
bool editText(Field* field, ShellEditKind kind) {
  // A failed cast arrives here as null, so editFocused can pass each cast on unchecked. True means
  // the control took the command, even where a read-only field left cut or paste undone.
  if (!field) return false;
  switch (kind) {
    case ShellEditKind::cut:
      if (!field->isReadOnly()) field->cut();
      return true;
    case ShellEditKind::copy:
      field->copy();
      return true;
    case ShellEditKind::paste:
      if (!field->isReadOnly()) field->paste();
      return true;
    case ShellEditKind::selectAll:
      field->selectAll();
      return true;
    case ShellEditKind::findInDraft:
    case ShellEditKind::replaceInDraft:
      return false;
  }
  return false;
}

bool editFocused(QWidget* focus, ShellEditKind kind) {
  if (auto* combo = qobject_cast<QComboBox*>(focus); combo && combo->lineEdit()) {
    focus = combo->lineEdit();
  }
  if (editText(qobject_cast<QLineEdit*>(focus), kind)) return true;
  if (editText(qobject_cast<QPlainTextEdit*>(focus), kind)) return true;
  if (editText(qobject_cast<QTextEdit*>(focus), kind)) return true;
  // Select all is the one command answered here, because QAbstractSpinBox offers it directly while
  // its line edit is protected.
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus);
      spin && kind == ShellEditKind::selectAll) {
    spin->selectAll();
    return true;
  }
  return false;
}

}  // namespace shell_edit_detail
}  // namespace

ComposeFindScope::ComposeFindScope(QWidget* composer, ComposeFindOpener opener)
    : QObject(composer), _opener(std::move(opener)) {
  setObjectName(QStringLiteral("composeFindScope"));
}

void ComposeFindScope::open(bool replace) const {
  if (_opener) _opener(replace);
}

const ComposeFindScope* ComposeFindScope::around(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    // Direct children only: a marker deeper inside w belongs to a composer that need not contain
    // the context.
    if (auto* scope = w->findChild<ComposeFindScope*>(QString(), Qt::FindDirectChildrenOnly)) {
      return scope;
    }
  }
  return nullptr;
}

void runShellEdit(ShellEditKind kind) {
  if (kind == ShellEditKind::findInDraft || kind == ShellEditKind::replaceInDraft) {
    activeComposeFind().open(kind == ShellEditKind::replaceInDraft);
    return;
  }
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return;
  shell_edit_detail::editFocused(focus, kind);
}

bool findInComposerIfFocused() {
  const ComposeFindScope* scope = ComposeFindScope::around(QApplication::focusWidget());
  if (!scope) return false;
  scope->open(false);
  return true;
}

}  // namespace lw
