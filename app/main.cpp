// The composition root: the toolkit, the diagnostics log, the adoption of an older data
// directory, then start-up with the program's environment and screens.
#include <QApplication>

#include "app/application_view.h"
#include "app/navigation/router.h"
#include "app/screens/servers/server_routes.h"
#include "app/screens/spool/spool_routes.h"
#include "app/screens/startup/startup_launcher.h"
#include "app/widgets/app_icons.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/providers/provider_registry.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/startup/startup.h"
#include "backend/startup/support_directory.h"
#include "core/runtime/async.h"

namespace {

// The screens that exist so far, over the opened backend.
void registerProgramScreens(lw::Router& router, lw::ApplicationView&,
                            lw::ProviderContainer& scope) {
  lw::registerServerScreens(router, scope);
  lw::registerSpoolScreens(router, scope);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Larkwing"));
  QApplication::setOrganizationName(QStringLiteral("Larkwing"));
  lw::DiagnosticsLog::install();
  lw::installIconTheme();
  // Before anything opens the settings or the database.
  lw::adoptLegacyWindowsSupportDir(lw::appSupportDirectory());
  lw::StartupLauncher launcher(lw::programStartupEnvironment(), &registerProgramScreens);
  lw::detach(launcher.launch(), QStringLiteral("startup"));
  return app.exec();
}
