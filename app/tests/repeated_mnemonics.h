// The Alt letters that more than one shown label (of a field) or button under a widget takes: a
// person pressing one of them reaches only one of those controls.
#pragma once

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace lw::testing {

// Each letter taken again, with the text that took it ("S (&Save)").
inline QStringList repeatedMnemonics(QWidget* root) {
  QStringList seen, repeated;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy()) text = l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    const QKeySequence key = QKeySequence::mnemonic(text);
    if (key.isEmpty()) continue;
    const QString letter = key.toString();
    if (seen.contains(letter)) repeated << letter + QStringLiteral(" (") + text + u')';
    seen << letter;
  }
  return repeated;
}

}  // namespace lw::testing
