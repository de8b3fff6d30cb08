#include <QApplication>

#include "app/application_view.h"
#include "app/main_window.h"
#include "app/navigation/router.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Larkwing"));
  QApplication::setOrganizationName(QStringLiteral("Larkwing"));
  lw::ApplicationView view([] { return true; });
  view.router().go(QStringLiteral("/welcome"));
  view.window().show();
  return app.exec();
}
