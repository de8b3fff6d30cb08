/*
 * Tells the router how to build the composer, drafts and template screens, and builds the docked
 * composer for the desktop shell. The factories run when a route is opened, take their ids or
 * draft from the route state, and throw RouteArgumentError when a required one is absent.
 */
#include "app/screens/compose/compose_routes.h"

#include "app/desktop/docked_compose_scope.h"
#include "app/navigation/router.h"
#include "app/screens/compose/compose_screen.h"
#include "app/screens/drafts/drafts_screen.h"
#include "app/screens/templates/compose_template_edit_screen.h"
#include "app/screens/templates/compose_templates_screen.h"

namespace lw {

void registerComposeScreens(Router& router, ProviderContainer& scope) {
  // The factories are kept by the router beyond this call, so they hold the container's address
  // and the container has to outlive them.
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::compose, [s](const RouteState& state) -> QWidget* {
    // The pointer form of any_cast gives null for another type instead of throwing, so the two
    // accepted types can be tried in turn.
    if (const auto* args = std::any_cast<ComposeArgs>(&state.attached)) {
      return new ComposeScreen(*s, *args);
    }
    if (const auto* draft = std::any_cast<Draft>(&state.attached)) {
      return new ComposeScreen(*s, ComposeArgs{*draft, std::nullopt});
    }
    throw RouteArgumentError(QStringLiteral("The composer opens only with a draft"));
  });
  router.registerScreen(RouteId::serverDrafts, [s](const RouteState& state) -> QWidget* {
    const std::optional<qint64> sid = state.match.integer(QStringLiteral("sid"));
    if (!sid) throw RouteArgumentError(QStringLiteral("No server id in the location"));
    return new DraftsScreen(*s, *sid);
  });
  router.registerScreen(RouteId::settingsTemplates,
                        [s](const RouteState&) { return new ComposeTemplatesScreen(*s); });
  router.registerScreen(RouteId::settingsTemplateNew, [s](const RouteState&) {
    return new ComposeTemplateEditScreen(*s, std::nullopt);
  });
  router.registerScreen(RouteId::settingsTemplate, [s](const RouteState& state) -> QWidget* {
    const std::optional<qint64> id = state.match.integer(QStringLiteral("id"));
    if (!id) throw RouteArgumentError(QStringLiteral("No template id in the location"));
    return new ComposeTemplateEditScreen(*s, int(*id));
  });
}

QWidget* buildDockedComposer(ProviderContainer& scope, const DockedCompose& docked,
                             QWidget* parent) {
  // The dock host is what makes the screen's close() go to this dock instead of to the router.
  auto* screen = new ComposeScreen(scope, docked.args,
                                   std::make_shared<DockUnsavedHost>(scope, docked.dockId));
  return new DockedComposeScope(screen, parent);
}

}  // namespace lw
