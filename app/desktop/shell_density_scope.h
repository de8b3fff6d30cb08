// The row density of the desktop lists around a part of the window; rows ask it for their
// vertical padding.
#pragma once

#include <QWidget>

#include "backend/desktop/desktop_shell_prefs.h"

namespace lw {

class ShellDensityScope : public QWidget {
  Q_OBJECT

 public:
  ShellDensityScope(ShellDensity density, QWidget* child, QWidget* parent = nullptr);
  ShellDensity density() const { return _density; }
  // Tells dependents only when the density changes.
  void setDensity(ShellDensity density);

  // The nearest scope above `context`, none outside one.
  static ShellDensityScope* nearest(const QWidget* context);
  // The density of the nearest scope, comfortable outside one.
  static ShellDensity of(const QWidget* context);
  // The padding, halved in compact density.
  static double rowPadding(const QWidget* context, double padding);

 signals:
  void densityChanged(ShellDensity density);

 private:
  ShellDensity _density;
};

}  // namespace lw
