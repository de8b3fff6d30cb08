#include "app/screens/compose/compose_routes.h"

#include "app/desktop/docked_compose_scope.h"
#include "app/navigation/router.h"
#include "app/screens/compose/compose_screen.h"

namespace lw {

void registerComposeScreens(Router& router, ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::compose, [s](const RouteState& state) -> QWidget* {
    if (const auto* args = std::any_cast<ComposeArgs>(&state.attached)) {
      return new ComposeScreen(*s, *args);
    }
    if (const auto* draft = std::any_cast<Draft>(&state.attached)) {
      return new ComposeScreen(*s, ComposeArgs{*draft, std::nullopt});
    }
    throw RouteArgumentError(QStringLiteral("The composer opens only with a draft"));
  });
}

QWidget* buildDockedComposer(ProviderContainer& scope, const DockedCompose& docked,
                             QWidget* parent) {
  auto* screen = new ComposeScreen(scope, docked.args,
                                   std::make_shared<DockUnsavedHost>(scope, docked.dockId));
  return new DockedComposeScope(screen, parent);
}

}  // namespace lw
