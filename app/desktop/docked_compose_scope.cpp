/*
 * Wraps a child in a box without margins that can later be found by walking up from a widget
 * inside it.
 */
#include "app/desktop/docked_compose_scope.h"

#include <QVBoxLayout>

namespace lw {

DockedComposeScope::DockedComposeScope(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dockedComposeScope"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

// The walk starts at `context` itself, so the scope counts as inside; null gives false.
bool DockedComposeScope::contains(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (qobject_cast<const DockedComposeScope*>(w)) return true;
  }
  return false;
}

}  // namespace lw
