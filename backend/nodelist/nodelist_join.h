// The nodelist service's place in the open backend: the store under the nodelists directory, the
// service over the store facade's network repository, the repair started at start-up, and the
// lock hook of the backup. Also the providers through which the screens reach it.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "backend/providers/async_providers.h"
#include "backend/providers/provider_registry.h"
#include "core/model/nodelist_network.h"
#include "core/runtime/event_stream.h"

namespace lw {

class NodelistService;
struct AppBackend;
struct BackendParts;

// The asset at `path` from the application's resources (":/<path>"); nothing on any failure.
std::optional<QByteArray> loadAppAsset(const QString& path);

// Builds the service into backend.nodelistService and backend.withNodelistLocks. In the program's
// own process (not `background`) it uses the application's assets and starts reconcileAll without
// waiting; a failure goes to `stderrLine` as "larkwing: nodelist reconcile failed: <error>".
void joinNodelistService(AppBackend& backend, BackendParts& parts,
                         std::function<void(const QString&)> stderrLine = {});

// The open backend's service, or nothing while no backend is open.
extern const Provider<std::shared_ptr<NodelistService>> nodelistServiceProvider;
// Every nodelist network by domain, again after each change (empty while loading or without a
// backend).
extern const NotifierProvider<StreamNotifier<QList<NodelistNetwork>>> nodelistNetworksProvider;

}  // namespace lw
