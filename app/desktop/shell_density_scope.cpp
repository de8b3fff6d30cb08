/*
 * Wraps one child in a margin-free column and carries a row density that widgets below it find by
 * climbing their parents.
 */
#include "app/desktop/shell_density_scope.h"

#include <QVBoxLayout>

#include "backend/desktop/desktop_tints.h"

namespace lw {

ShellDensityScope::ShellDensityScope(ShellDensity density, QWidget* child, QWidget* parent)
    : QWidget(parent), _density(density) {
  setObjectName(QStringLiteral("shellDensityScope"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void ShellDensityScope::setDensity(ShellDensity density) {
  if (density == _density) return;
  // Stored before the signal, so a slot that calls density() reads the new value.
  _density = density;
  emit densityChanged(density);
}

ShellDensityScope* ShellDensityScope::nearest(const QWidget* context) {
  // The climb starts at the context itself: a scope passed in finds itself, and a null context
  // finds none.
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<ShellDensityScope*>(const_cast<QWidget*>(w))) return scope;
  }
  return nullptr;
}

ShellDensity ShellDensityScope::of(const QWidget* context) {
  const ShellDensityScope* scope = nearest(context);
  return scope ? scope->density() : ShellDensity::comfortable;
}

double ShellDensityScope::rowPadding(const QWidget* context, double padding) {
  return shellRowPadding(of(context), padding);
}

}  // namespace lw
