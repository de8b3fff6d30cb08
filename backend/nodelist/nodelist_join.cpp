/*
 * Creates the nodelist service when a backend opens and hangs it into the backend, together with a
 * hook that runs an action under the service's locks. A foreground process also starts a detached
 * reconcile, whose failure is reported as a line of text and does not stop the start-up. The
 * providers at the end read the result back from the open backend and give null or an empty list
 * while there is none.
 */
#include "backend/nodelist/nodelist_join.h"

#include <QFile>
#include <exception>

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/startup/backend_joins.h"
#include "backend/startup/legacy_adoption.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "db/drift_mail_store.h"
#include "db/repositories/drift_nodelist_network_repository.h"
#include "nodelist/service.h"
#include "nodelist/store.h"

namespace lw {

namespace {
namespace nodelist_join_detail {

// The pointer is rethrown because its type can only be told apart by catching it. Error comes
// first so that its own message is used.
QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Both parameters are taken by value: the coroutine runs detached, so its frame must own the
// service and the callback across the suspension. Everything is caught because no caller awaits
// the result.
QCoro::Task<> reconcileReported(std::shared_ptr<NodelistService> service,
                                std::function<void(const QString&)> stderrLine) {
  try {
    auto running = service->reconcileAll();
    co_await running;
  } catch (...) {
    stderrLine(QStringLiteral("larkwing: nodelist reconcile failed: ") +
               errorText(std::current_exception()));
  }
}

}  // namespace nodelist_join_detail
}  // namespace

std::optional<QByteArray> loadAppAsset(const QString& path) {
  QFile file(QStringLiteral(":/") + path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll gives no sign of a failed read, so the error state is checked to keep truncated bytes
  // from passing as the asset. An empty file still gives an empty array, not nullopt.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

void joinNodelistService(AppBackend& backend, BackendParts& parts,
                         std::function<void(const QString&)> stderrLine) {
  if (!stderrLine) stderrLine = &writeStderrLine;
  std::shared_ptr<NodelistNetworkRepository> networks = parts.storage.nodelistNetworks;
  // Aliasing an empty shared_ptr yields a pointer that owns nothing and will not delete the
  // store's repository.
  if (!networks)  // the store facade outlives the service (the backend's resources hold it)
    networks = std::shared_ptr<NodelistNetworkRepository>(std::shared_ptr<void>(),
                                                          &parts.store.nodelistNetworks());
  NodelistAssetLoader loader;
  if (!parts.background) loader = &loadAppAsset;
  auto service = std::make_shared<NodelistService>(
      loader, networks, std::make_shared<NodelistStore>(parts.nodelistsRoot), &parts.clock,
      &parts.timers);
  backend.nodelistService = service;
  // The hook holds the service weakly, so a stored copy of it does not keep the service alive.
  std::weak_ptr<NodelistService> weak = service;
  backend.withNodelistLocks =
      [weak](std::function<QCoro::Task<>(QSet<QString>)> action) -> QCoro::Task<> {
    // The strong pointer lives in the coroutine frame and keeps the service alive until the action
    // has finished.
    const std::shared_ptr<NodelistService> held = weak.lock();
    // Without a service there is nothing to lock, but the action still runs, with an empty set, so
    // the caller's work is not skipped.
    if (!held) {
      const QSet<QString> none;
      auto running = action(none);
      co_await running;
      co_return;
    }
    auto locked = held->withAllLocks<void>(std::move(action));
    co_await locked;
  };
  if (!parts.background)
    detach(nodelist_join_detail::reconcileReported(service, std::move(stderrLine)),
           QStringLiteral("nodelist reconcile"));
}

const Provider<std::shared_ptr<NodelistService>> nodelistServiceProvider{
    "nodelistService", [](Ref& ref) -> std::shared_ptr<NodelistService> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->nodelistService : nullptr;
    }};

const NotifierProvider<StreamNotifier<QList<NodelistNetwork>>> nodelistNetworksProvider =
    streamProvider<QList<NodelistNetwork>>(
        "nodelistNetworks", [](Ref& ref) -> EventStream<QList<NodelistNetwork>> {
          const auto backend = ref.watch(appBackendProvider);
          // With no repository to watch, the stream below delivers one empty list and closes, so
          // listeners get a value instead of waiting. Watching the backend provider rebuilds the
          // stream when the backend changes.
          if (backend && backend->storage && backend->storage->nodelistNetworks)
            return backend->storage->nodelistNetworks->watchAll();
          return EventStream<QList<NodelistNetwork>>([](StreamSink<QList<NodelistNetwork>> sink) {
            sink.add(QList<NodelistNetwork>{});
            sink.close();
          });
        });

}  // namespace lw
