/*
 * Registers factories that turn matched locations into editor widgets, reading the ids anew at
 * each navigation.
 */
#include "app/screens/groups/group_editor_routes.h"

#include <QPointer>

#include "app/navigation/router.h"
#include "app/screens/groups/filter_edit_screen.h"
#include "app/screens/groups/group_settings_screen.h"
#include "backend/groups/filter_seed.h"

namespace lw {

namespace {
namespace group_editor_routes_detail {

// Throws when the location has no integer under `key`, so no screen is built with a made-up id.
// `what` only words the message, as in "No group id in the location".
qint64 idOf(const RouteState& state, const char* key, const char* what) {
  const std::optional<qint64> id = state.match.integer(QString::fromLatin1(key));
  if (!id)
    throw RouteArgumentError(
        QStringLiteral("No %1 id in the location").arg(QString::fromLatin1(what)));
  return *id;
}

}  // namespace group_editor_routes_detail
}  // namespace

void registerGroupEditorScreens(Router& router, ProviderContainer& scope) {
  // The router keeps these factories, so they hold it weakly, and a screen gets null if it is
  // gone.
  QPointer<Router> guard(&router);
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::groupSettings, [s, guard](const RouteState& state) {
    return new GroupSettingsScreen(*s, group_editor_routes_detail::idOf(state, "gid", "group"),
                                   guard.data());
  });
  router.registerScreen(RouteId::serverFilterNew, [s, guard](const RouteState& state) {
    std::optional<FilterSeed> seed;
    // The pointer form of any_cast gives null instead of throwing when nothing, or something of
    // another type, is attached.
    if (const auto* given = std::any_cast<FilterSeed>(&state.attached)) seed = *given;
    return new FilterEditScreen(*s, group_editor_routes_detail::idOf(state, "sid", "server"),
                                std::nullopt, std::move(seed), guard.data());
  });
  router.registerScreen(RouteId::serverFilterEdit, [s, guard](const RouteState& state) {
    return new FilterEditScreen(*s, group_editor_routes_detail::idOf(state, "sid", "server"),
                                group_editor_routes_detail::idOf(state, "gid", "group"),
                                std::nullopt, guard.data());
  });
}

}  // namespace lw
