/*
 * Flips one server's membership in the published collapsed set, and derives the weight and badge
 * of a server's name from its counters.
 */
#include "backend/desktop/sidebar_servers.h"

#include "backend/l10n/app_localizations.h"

namespace lw {

void CollapsedServersNotifier::toggle(qint64 serverId) {
  QSet<qint64> next = state();
  // remove reports whether the id was present, so one call both tests and expands; an absent id is
  // inserted.
  if (!next.remove(serverId)) next.insert(serverId);
  setState(std::move(next));
}

const NotifierProvider<CollapsedServersNotifier> sidebarCollapsedServersProvider{
    QStringLiteral("sidebarCollapsedServers"),
    [] { return std::make_unique<CollapsedServersNotifier>(); }};

ServerNameLook serverNameLook(const AppLocalizations& texts, const QString& name,
                              const ServerCounts& counts) {
  ServerNameLook look;
  look.name = name;
  look.weight = counts.unread >= 1 ? 700 : 400;
  if (counts.fresh > 0) look.freshBadge = texts.freshBadge(int(counts.fresh));
  return look;
}

}  // namespace lw
