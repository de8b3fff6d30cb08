/*
 * Gives the main window its title and a starting size.
 */
#include "app/main_window.h"

namespace lw {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Larkwing"));
  resize(1100, 720);
}

}  // namespace lw
