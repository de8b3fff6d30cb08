// The program's route table: 36 routes, nested as a tree, each with the page size it opens as
// while the desktop shell is active; the matching of a location to its chain of routes, the
// page arguments, the redirect and the shell navigator's location texts. Widget-free: the
// router in app/ builds pages from a match.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "core/runtime/enum_names.h"

namespace lw {

enum class RouteId {
  welcome,
  desktop,
  desktopServerNew,
  serverList,
  settings,
  settingsNotifications,
  settingsTheme,
  settingsBlocked,
  settingsLaunch,
  settingsVolume,
  settingsTemplates,
  settingsTemplateNew,
  settingsTemplate,
  settingsNodelistNew,
  settingsNodelist,
  nodelist,
  about,
  serverNew,
  compose,
  log,
  addressBook,
  addressBookNew,
  addressBookEdit,
  server,
  serverSubscriptions,
  serverEdit,
  serverSearch,
  serverDrafts,
  serverOutbox,
  serverInbound,
  serverFilterNew,
  serverFilterEdit,
  group,
  groupSettings,
  rawMessage,
  groupSearch,
};
inline constexpr int kRouteCount = 36;

// How a route's screen is shown: always a full page, or (while the desktop shell is active) a
// dialog of the narrow form or the wide size over the main window.
enum class RoutePage { full, form, wide };

struct RouteInfo {
  RouteId id;
  // The declared segment: "/welcome", "settings", "templates/:id".
  const char* segment;
  RoutePage page;
  std::optional<RouteId> parent;
};

const RouteInfo& routeInfo(RouteId id);
// The children of a route (or the top-level routes for none) in the order they are tried.
QList<RouteId> childRoutes(std::optional<RouteId> parent);
// The route's full declared path: "/server/:sid/group/:gid".
QString routePath(RouteId id);

// A location matched to its routes.
struct RouteMatch {
  QUrl location;
  // From the top-level route down to the matched one.
  QList<RouteId> chain;
  QMap<QString, QString> pathParameters;
  QMap<QString, QString> queryParameters;

  RouteId route() const { return chain.last(); }
  // The path parameters with the query parameters over them.
  QMap<QString, QString> arguments() const;
  // The location as far as the route at `depth` of the chain ("/server/5" for depth 1 of
  // "/server/5/group/7").
  QString locationAt(int depth) const;
  std::optional<QString> query(const QString& key) const;
  // A path parameter parsed as a decimal integer; none when missing or not one.
  std::optional<qint64> integer(const QString& key) const;
};

// The routes of a location, or none when no route matches it.
std::optional<RouteMatch> matchRoute(const QUrl& location);

// Whether the route's page is a dialog: form and wide routes while the desktop shell is active.
bool routeOpensAsDialog(RouteId id, bool desktopShellActive);

// The redirect before every navigation: none while the phone layout is in use, else the
// desktop redirect of the location.
std::optional<QString> routerRedirect(const QUrl& location, bool desktopShellActive);

// "/desktop?sid=…&gid=…&mid=…&n=…", the server and group only when given.
QString desktopLocation(std::optional<qint64> sid, std::optional<qint64> gid, qint64 mid, qint64 n);

// Whether a composer docks into the desktop shell instead of opening as a page: the shell is
// active, docking is on, the shell is in front (not asked from a dialog) and the window is at
// least 420 wide.
bool composerDocks(bool desktopShellActive, bool composeDocked, bool shellForeground,
                   double windowWidth, bool fromDialog);

template <>
struct EnumInfo<RoutePage> {
  static constexpr const char* typeName = "RoutePage";
  static constexpr std::array names{"full", "form", "wide"};
};

}  // namespace lw
