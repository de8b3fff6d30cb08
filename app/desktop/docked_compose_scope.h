// The marker around the docked composer's screen: the shell's plain-key shortcuts leave keys
// typed inside it to the composer.
#pragma once

#include <QWidget>

namespace lw {

class DockedComposeScope : public QWidget {
  Q_OBJECT

 public:
  explicit DockedComposeScope(QWidget* child, QWidget* parent = nullptr);
  // Whether `context` (none allowed) lies inside a docked composer.
  static bool contains(const QWidget* context);
};

}  // namespace lw
