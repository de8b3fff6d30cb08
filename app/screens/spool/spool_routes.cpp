#include "app/screens/spool/spool_routes.h"

#include <QPointer>
#include <QStatusBar>

#include "app/application_view.h"
#include "app/main_window.h"

#include "app/navigation/router.h"
#include "app/screens/spool/inbound_screen.h"
#include "app/screens/spool/outbox_screen.h"

namespace lw {

namespace spool_routes_detail {

qint64 serverIdOf(const RouteState& state) {
  const std::optional<qint64> sid = state.match.integer(QStringLiteral("sid"));
  if (!sid) throw RouteArgumentError(QStringLiteral("No server id in the location"));
  return *sid;
}

}  // namespace spool_routes_detail

SpoolScreenInputs spoolScreenInputsOf(const ApplicationView& view, SpoolScreenInputs base) {
  const ApplicationView* v = &view;
  base.theme = [v] { return v->theme(); };
  base.textSize = [v] { return v->textSize(); };
  base.localizations = [v]() -> const AppLocalizations& { return v->localizations(); };
  base.notify = [v](const QString& text) {
    v->window().statusBar()->showMessage(text, kSpoolNoticeMs);
  };
  return base;
}

void registerSpoolScreens(Router& router, std::function<SpoolScreenInputs()> inputs) {
  QPointer<Router> guard(&router);
  router.registerScreen(RouteId::serverInbound, [inputs, guard](const RouteState& state) {
    std::optional<InboundPick> pick;
    if (const auto* asked = std::any_cast<InboundPick>(&state.attached)) pick = *asked;
    auto* screen =
        new InboundScreen(inputs(), spool_routes_detail::serverIdOf(state), std::move(pick));
    if (screen->isPicker()) {
      screen->setOnPicked([guard](const SpoolEntry& entry) {
        if (guard) guard->pop(std::any(entry));
      });
    }
    return screen;
  });
  router.registerScreen(RouteId::serverOutbox, [inputs](const RouteState& state) {
    return new OutboxScreen(inputs(), spool_routes_detail::serverIdOf(state));
  });
}

}  // namespace lw
