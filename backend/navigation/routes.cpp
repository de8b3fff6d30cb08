/*
 * Holds the route tree as one flat table and translates between it and locations. matchRoute
 * splits a path into segments and lets matchFrom search the tree, with matchSegments testing one
 * route at a time; the resulting RouteMatch then answers for its arguments and for shorter
 * locations along its chain. routePath goes the other way, from a route up through its parents.
 * The remaining functions settle what depends on the desktop shell: dialogs, the redirect, the
 * shell's own location and the docking of the composer.
 */
#include "backend/navigation/routes.h"

#include <QUrlQuery>
#include <array>

#include "backend/desktop/desktop_selection_seed.h"

namespace lw {

namespace routes_detail {

using R = RouteId;
using P = RoutePage;

// In declaration order of RouteId; within one parent the order is the order of trying.
constexpr std::array<RouteInfo, kRouteCount> kRoutes{{
    {R::welcome, "/welcome", P::full, std::nullopt},
    {R::desktop, "/desktop", P::full, std::nullopt},
    {R::desktopServerNew, "server/new", P::form, R::desktop},
    {R::serverList, "/", P::full, std::nullopt},
    {R::settings, "settings", P::wide, R::serverList},
    {R::settingsNotifications, "notifications", P::wide, R::settings},
    {R::settingsTheme, "theme", P::wide, R::settings},
    {R::settingsBlocked, "blocked", P::wide, R::settings},
    {R::settingsLaunch, "launch", P::wide, R::settings},
    {R::settingsVolume, "volume", P::wide, R::settings},
    {R::settingsTemplates, "templates", P::wide, R::settings},
    {R::settingsTemplateNew, "templates/new", P::form, R::settings},
    {R::settingsTemplate, "templates/:id", P::form, R::settings},
    {R::settingsNodelistNew, "nodelist/new", P::form, R::settings},
    {R::settingsNodelist, "nodelist/:domain", P::form, R::settings},
    {R::nodelist, "nodelist", P::wide, R::serverList},
    {R::about, "about", P::wide, R::serverList},
    {R::serverNew, "server/new", P::form, R::serverList},
    {R::compose, "compose", P::full, R::serverList},
    {R::log, "log", P::wide, R::serverList},
    {R::addressBook, "addressbook", P::wide, R::serverList},
    {R::addressBookNew, "new", P::form, R::addressBook},
    {R::addressBookEdit, ":aid/edit", P::form, R::addressBook},
    {R::server, "server/:sid", P::full, R::serverList},
    {R::serverSubscriptions, "subscriptions", P::wide, R::server},
    {R::serverEdit, "edit", P::form, R::server},
    {R::serverSearch, "search", P::wide, R::server},
    {R::serverDrafts, "drafts", P::wide, R::server},
    {R::serverOutbox, "outbox", P::wide, R::server},
    {R::serverInbound, "inbound", P::wide, R::server},
    {R::serverFilterNew, "filter/new", P::wide, R::server},
    {R::serverFilterEdit, "filter/:gid/edit", P::wide, R::server},
    {R::group, "group/:gid", P::full, R::server},
    {R::groupSettings, "settings", P::wide, R::group},
    {R::rawMessage, "message/:mid/raw", P::wide, R::group},
    {R::groupSearch, "search", P::wide, R::group},
}};

// Empty parts are dropped, so "/settings/" and "settings" give the same list and "/" gives an
// empty one.
QStringList segmentsOf(const QString& path) {
  QStringList out;
  for (const QString& part : path.split(u'/')) {
    if (!part.isEmpty()) out.append(part);
  }
  return out;
}

// Matches the route's declared segments at `at`; on success appends the route and its
// parameters and returns the position after them.
std::optional<qsizetype> matchSegments(const RouteInfo& info, const QStringList& parts,
                                       qsizetype at, QMap<QString, QString>& params) {
  const QStringList declared = segmentsOf(QString::fromLatin1(info.segment));
  if (at + declared.size() > parts.size()) return std::nullopt;
  // Gathered apart from params so that a late mismatch leaves nothing behind: "filter/:gid/edit"
  // against "filter/3/view" has already read gid as 3 when "edit" fails.
  QMap<QString, QString> found;
  for (qsizetype i = 0; i < declared.size(); ++i) {
    const QString& d = declared[i];
    if (d.startsWith(u':')) {
      found.insert(d.mid(1), parts[at + i]);
    } else if (d != parts[at + i]) {
      return std::nullopt;
    }
  }
  for (auto it = found.cbegin(); it != found.cend(); ++it) params.insert(it.key(), it.value());
  return at + declared.size();
}

// Depth-first search with backtracking, successful only when the whole path is used up. For
// "/settings/templates/new" settingsTemplates takes "templates" but has no child for "new", so it
// is removed from the chain and settingsTemplateNew takes both segments. serverList declares no
// segment and matches without using one, which is how its children come to be tried at the start
// of a path.
bool matchFrom(std::optional<RouteId> parent, const QStringList& parts, qsizetype at,
               QList<RouteId>& chain, QMap<QString, QString>& params) {
  for (RouteId child : childRoutes(parent)) {
    // Each candidate works on a copy, so parameters read on a failed branch never reach the
    // caller.
    QMap<QString, QString> tried = params;
    const auto next = matchSegments(routeInfo(child), parts, at, tried);
    if (!next) continue;
    chain.append(child);
    if (*next == parts.size() || matchFrom(child, parts, *next, chain, tried)) {
      params = tried;
      return true;
    }
    chain.removeLast();
  }
  return false;
}

}  // namespace routes_detail

using namespace routes_detail;

// The enum value is the index into the table, so a row out of step with RouteId would return
// another route's data. A new route needs its row at the same position and kRouteCount raised.
const RouteInfo& routeInfo(RouteId id) {
  return kRoutes[static_cast<size_t>(id)];
}

// Two empty optionals compare equal, which is what selects the top-level routes. Table order is
// kept because it decides between overlapping segments: "templates/new" must come before
// "templates/:id", or the parameter would take "new".
QList<RouteId> childRoutes(std::optional<RouteId> parent) {
  QList<RouteId> out;
  for (const RouteInfo& r : kRoutes) {
    if (r.parent == parent) out.append(r.id);
  }
  return out;
}

QString routePath(RouteId id) {
  QStringList parts;
  for (std::optional<RouteId> r = id; r; r = routeInfo(*r).parent) {
    parts.prepend(segmentsOf(QString::fromLatin1(routeInfo(*r).segment)).join(u'/'));
  }
  // serverList adds an empty string here; left in, it would turn the path of the server route into
  // "//server/:sid".
  parts.removeAll(QString());
  return u'/' + parts.join(u'/');
}

QMap<QString, QString> RouteMatch::arguments() const {
  QMap<QString, QString> out = pathParameters;
  for (auto it = queryParameters.cbegin(); it != queryParameters.cend(); ++it) {
    out.insert(it.key(), it.value());
  }
  return out;
}

// Depth 0 of "/server/5/group/7" is serverList, whose path is empty and becomes "/". A depth past
// the end of the chain gives the whole path, and the query is not included.
QString RouteMatch::locationAt(int depth) const {
  QString path;
  for (int i = 0; i <= depth && i < chain.size(); ++i) {
    const QStringList declared = segmentsOf(QString::fromLatin1(routeInfo(chain[i]).segment));
    for (const QString& d : declared) {
      path += u'/' + (d.startsWith(u':') ? pathParameters.value(d.mid(1)) : d);
    }
  }
  return path.isEmpty() ? QStringLiteral("/") : path;
}

// Keeps a missing key apart from a key that is present with an empty value.
std::optional<QString> RouteMatch::query(const QString& key) const {
  if (!queryParameters.contains(key)) return std::nullopt;
  return queryParameters.value(key);
}

std::optional<qint64> RouteMatch::integer(const QString& key) const {
  if (!pathParameters.contains(key)) return std::nullopt;
  return parseIntegerText(pathParameters.value(key));
}

std::optional<RouteMatch> matchRoute(const QUrl& location) {
  const QStringList parts = segmentsOf(location.path());
  RouteMatch m;
  m.location = location;
  if (parts.isEmpty()) {
    m.chain = {RouteId::serverList};
  } else if (!matchFrom(std::nullopt, parts, 0, m.chain, m.pathParameters)) {
    return std::nullopt;
  }
  for (const auto& [key, value] : QUrlQuery(location).queryItems(QUrl::FullyDecoded)) {
    // The first of repeated keys wins: "n=1&n=2" keeps 1.
    if (!m.queryParameters.contains(key)) m.queryParameters.insert(key, value);
  }
  return m;
}

bool routeOpensAsDialog(RouteId id, bool desktopShellActive) {
  return desktopShellActive && routeInfo(id).page != RoutePage::full;
}

std::optional<QString> routerRedirect(const QUrl& location, bool desktopShellActive) {
  if (!desktopShellActive) return std::nullopt;
  return desktopRedirect(location);
}

// The values are plain numbers, so they are joined without any escaping.
QString desktopLocation(std::optional<qint64> sid, std::optional<qint64> gid, qint64 mid,
                        qint64 n) {
  QStringList parts;
  if (sid) parts.append(QStringLiteral("sid=") + QString::number(*sid));
  if (gid) parts.append(QStringLiteral("gid=") + QString::number(*gid));
  parts.append(QStringLiteral("mid=") + QString::number(mid));
  parts.append(QStringLiteral("n=") + QString::number(n));
  return QStringLiteral("/desktop?") + parts.join(u'&');
}

// The shell, the docking setting and the width must all agree, and a width of exactly 420 still
// docks. After that a request from a dialog docks even when shellForeground is false.
bool composerDocks(bool desktopShellActive, bool composeDocked, bool shellForeground,
                   double windowWidth, bool fromDialog) {
  if (!desktopShellActive || !composeDocked || windowWidth < 420) return false;
  return fromDialog || shellForeground;
}

}  // namespace lw
