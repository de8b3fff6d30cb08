// The composition root: the toolkit, the diagnostics log, the adoption of an older data
// directory, then start-up with the program's environment and screens.
#include <QApplication>
#include <QCoro/QCoroTask>
#include <optional>

#include "app/program_screens.h"
#include "app/screens/startup/startup_launcher.h"
#include "app/theme/bundled_fonts.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/form_wheel_guard.h"
#include "app/window_facade.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/startup/startup.h"
#include "backend/startup/support_directory.h"
#include "core/runtime/async.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Larkwing"));
  QApplication::setOrganizationName(QStringLiteral("Larkwing"));
  // The licence of the carried monospace font, for the licences page.
  lw::registerBundledFontLicence();
  lw::DiagnosticsLog::install();
  lw::installIconTheme();
  // The wheel over a scrolled form scrolls it, past the drop-downs and spin boxes in it.
  lw::installFormWheelGuard(app);
  // Before anything opens the settings or the database.
  lw::adoptLegacyWindowsSupportDir(lw::appSupportDirectory());
  lw::StartupLauncher* running = nullptr;
  lw::StartupLauncher launcher(
      lw::programStartupEnvironment(),
      [&running](lw::Router& router, lw::ApplicationView& view, lw::ProviderContainer& scope) {
        // Quit reaches the close guard through the window's facade.
        lw::registerProgramScreens(router, view, scope, [&running]() -> lw::WindowFacade* {
          lw::MainWindowBinding* binding = running ? running->windowBinding() : nullptr;
          return binding ? &binding->facade() : nullptr;
        });
      });
  running = &launcher;
  lw::detach(launcher.launch(), QStringLiteral("startup"));
  const int code = app.exec();
  // The engine stops and the database closes before the process ends.
  QCoro::waitFor(launcher.shutdown());
  return code;
}
