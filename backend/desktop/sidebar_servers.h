// What the folder pane keeps and shows of each server, without a widget: the servers whose
// section is collapsed in the all-servers form (for the life of the process, never stored), and
// a server's name with its counters as the section headers and the server selector show it.
#pragma once

#include <QSet>
#include <QString>
#include <memory>

#include "backend/groups/group_providers.h"
#include "backend/providers/provider_registry.h"

namespace lw {

class AppLocalizations;

// The collapsed servers; every change publishes a new set.
class CollapsedServersNotifier : public Notifier<QSet<qint64>> {
 public:
  QSet<qint64> build() override { return {}; }
  // Expands a collapsed server, collapses an expanded one.
  void toggle(qint64 serverId);
  void set(QSet<qint64> serverIds) { setState(std::move(serverIds)); }
};
// "sidebarCollapsedServers": empty at every start.
extern const NotifierProvider<CollapsedServersNotifier> sidebarCollapsedServersProvider;

// A server's name with its counters: bold (700) with unread messages, else 400, followed by
// " (+{fresh})" in the negative-score colour when some are fresh.
struct ServerNameLook {
  QString name;
  int weight = 400;
  // Empty when nothing is fresh.
  QString freshBadge;
  bool operator==(const ServerNameLook&) const = default;
};
ServerNameLook serverNameLook(const AppLocalizations& texts, const QString& name,
                              const ServerCounts& counts);

}  // namespace lw
