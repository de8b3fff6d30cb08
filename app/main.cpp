// The composition root: the toolkit, the diagnostics log, the adoption of an older data
// directory, then start-up with the program's environment and screens.
#include <QApplication>
#include <QCoro/QCoroTask>
#include <optional>

#include "app/application_view.h"
#include "app/desktop/desktop_shell.h"
#include "app/desktop/main_window_commands.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/screens/addressbook/address_book_routes.h"
#include "app/screens/compose/compose_routes.h"
#include "app/screens/files/received_file_actions.h"
#include "app/screens/files/share_intent.h"
#include "app/screens/groups/group_editor_routes.h"
#include "app/screens/groups/group_settings_routes.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/message/reader_content.h"
#include "app/screens/nodelist/nodelist_card.h"
#include "app/screens/nodelist/nodelist_routes.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/servers/server_routes.h"
#include "app/screens/settings/settings_routes.h"
#include "app/screens/spool/spool_routes.h"
#include "app/screens/startup/startup_launcher.h"
#include "app/widgets/app_icons.h"
#include "app/window_facade.h"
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
  lw::registerServerScreens(router, scope);
  lw::registerDesktopShell(router, scope);
  lw::registerSpoolScreens(router, scope);
  lw::registerGroupSettingsScreens(router, scope);
  lw::registerGroupEditorScreens(router, scope);
  lw::registerComposeScreens(router, scope);
  lw::registerSettingsScreens(router, scope);
  lw::registerNodelistScreens(router, scope);
  lw::registerAddressBookScreens(router, scope);
  lw::ReaderPane::installInMessagesScreen();
  lw::installMessageContentInReader(scope);
  // A sender's or an origin's address in the message view opens its node card.
  lw::ProviderContainer* s = &scope;
  lw::messageViewHooks().showNodelistCard = [s](QWidget* from, const lw::FtnAddress& address,
                                                std::optional<qint64> serverId) {
    lw::detach(lw::showNodelistCard(from, *s, address, serverId), QStringLiteral("node card"));
  };
  // A chip of the message view's attachment strip opens the received file's actions.
  lw::installReceivedFileActions(scope);
  // Content shared by other applications opens as drafts, beside the root view.
  lw::bindShareIntents(router, &view.window(), scope);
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
  lw::StartupLauncher* running = nullptr;
  lw::StartupLauncher launcher(
      lw::programStartupEnvironment(),
      [&running](lw::Router& router, lw::ApplicationView& view, lw::ProviderContainer& scope) {
        registerProgramScreens(router, view, scope);
        // The menus and keys; Quit reaches the close guard through the window's facade.
        lw::installMainWindowCommands(view, scope, [&running]() -> lw::WindowFacade* {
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
