// The composition root: the toolkit, the diagnostics log, the adoption of an older data
// directory, then start-up with the program's environment and screens.
#include <QApplication>

#include "app/application_view.h"
#include "app/navigation/router.h"
#include "app/screens/spool/spool_routes.h"
#include "app/screens/startup/startup_launcher.h"
#include "backend/app_backend.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/providers/provider_registry.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/startup/startup.h"
#include "backend/startup/support_directory.h"
#include "core/runtime/async.h"

namespace {

// The screens that exist so far, over the opened backend.
void registerProgramScreens(lw::Router& router, lw::ApplicationView& view,
                            lw::ProviderContainer& scope) {
  lw::ProviderContainer* s = &scope;
  lw::ApplicationView* v = &view;
  lw::registerSpoolScreens(router, [s, v] {
    const std::shared_ptr<lw::AppBackend> backend = s->read(lw::appBackendProvider);
    lw::SpoolScreenInputs base;
    base.spool = backend->storage->spool.get();
    const QString root = backend->spoolRoot;
    base.spoolRoot = [root]() -> std::optional<QString> { return root; };
    base.exchangeRunning = backend->exchangeRunning;
    return lw::spoolScreenInputsOf(*v, base);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Larkwing"));
  QApplication::setOrganizationName(QStringLiteral("Larkwing"));
  lw::DiagnosticsLog::install();
  // Before anything opens the settings or the database.
  lw::adoptLegacyWindowsSupportDir(lw::appSupportDirectory());
  lw::StartupLauncher launcher(lw::programStartupEnvironment(), &registerProgramScreens);
  lw::detach(launcher.launch(), QStringLiteral("startup"));
  return app.exec();
}
