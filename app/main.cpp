#include <QApplication>

#include "app/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Larkwing"));
  QApplication::setOrganizationName(QStringLiteral("Larkwing"));
  lw::MainWindow window;
  window.show();
  return app.exec();
}
