#include "app/program_screens.h"

#include <QString>
#include <optional>
#include <utility>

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
#include "app/screens/message/uue_attachment_tile.h"
#include "app/screens/nodelist/nodelist_card.h"
#include "app/screens/nodelist/nodelist_routes.h"
#include "app/screens/reader/reader_pane.h"
#include "app/screens/reader/reader_routes.h"
#include "app/screens/search/search_screen.h"
#include "app/screens/servers/server_routes.h"
#include "app/screens/settings/settings_routes.h"
#include "app/screens/spool/spool_routes.h"
#include "backend/providers/provider_registry.h"
#include "core/model/ftn_address.h"
#include "core/runtime/async.h"

namespace lw {

void registerProgramScreens(Router& router, ApplicationView& view, ProviderContainer& scope,
                            std::function<WindowFacade*()> facade) {
  registerServerScreens(router, scope);
  registerDesktopShell(router, scope);
  registerSpoolScreens(router, scope);
  registerGroupSettingsScreens(router, scope);
  registerGroupEditorScreens(router, scope);
  registerComposeScreens(router, scope);
  registerSettingsScreens(router, scope);
  registerNodelistScreens(router, scope);
  registerSearchScreens(router, scope);
  registerAddressBookScreens(router, scope);
  ReaderPane::installInMessagesScreen();
  registerReaderScreens(router, scope);
  installMessageContentInReader(scope);
  // The UUE tiles with their picture viewer, and the Geek Code sheet.
  installMessageViewExtras(scope);
  // A sender's or an origin's address in the message view opens its node card.
  ProviderContainer* s = &scope;
  messageViewHooks().showNodelistCard = [s](QWidget* from, const FtnAddress& address,
                                            std::optional<qint64> serverId) {
    detach(showNodelistCard(from, *s, address, serverId), QStringLiteral("node card"));
  };
  // A chip of the message view's attachment strip opens the received file's actions.
  installReceivedFileActions(scope);
  // Content shared by other applications opens as drafts, beside the root view.
  bindShareIntents(router, &view.window(), scope);
  // The menus and keys.
  installMainWindowCommands(view, scope, std::move(facade));
}

}  // namespace lw
