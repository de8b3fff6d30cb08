/*
 * Connects the spool's lists to the providers: two families, keyed by server id, load a server's
 * inbound rows and its outbound entries. Each takes its dependencies from ref first and then
 * passes them by value to a coroutine that does the loading. Without a storage or its spool,
 * spoolOf throws before any loading starts.
 */
#include "backend/spool/spool_providers.h"

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "core/runtime/errors.h"

namespace lw {

namespace spool_providers_detail {

std::shared_ptr<SpoolRepository> spoolOf(Ref& ref) {
  const std::shared_ptr<AppStorage> storage = ref.watch(storageProvider);
  if (!storage || !storage->spool) throw StateError(QStringLiteral("The spool is not available"));
  return storage->spool;
}

}  // namespace spool_providers_detail

using spool_providers_detail::spoolOf;

const Provider<SpoolFiles> spoolFilesProvider{"spoolFiles",
                                              [](Ref&) { return SpoolFiles::disk(); }};

const Provider<std::function<bool(qint64)>> exchangeRunningProvider{
    "exchangeRunning", [](Ref& ref) -> std::function<bool(qint64)> {
      const auto backend = ref.watch(appBackendProvider);
      // A missing backend or an unset function reads as no exchange running, so the result can be
      // called without testing it for emptiness.
      if (!backend || !backend->exchangeRunning) return [](qint64) { return false; };
      return backend->exchangeRunning;
    }};

const NotifierFamily<FutureNotifier<QList<InboundRow>>, qint64> inboundRowsProvider =
    futureFamily<QList<InboundRow>, qint64>(
        "inboundRows",
        [](Ref& ref, const qint64& serverId) -> QCoro::Task<QList<InboundRow>> {
          // Everything watched before the first co_await.
          const std::shared_ptr<SpoolRepository> spool = spoolOf(ref);
          const std::optional<QString> root = ref.watch(spoolRootProvider);
          const SpoolFiles files = ref.watch(spoolFilesProvider);
          // The inner lambda captures nothing: its parameters are copied into the coroutine frame,
          // while captures would die with the temporary lambda at the first suspension.
          return
              [](std::shared_ptr<SpoolRepository> spool, qint64 serverId,
                 std::optional<QString> root, SpoolFiles files) -> QCoro::Task<QList<InboundRow>> {
                // No pick is given, so this is the full browse list, from which pickerRowsOf can
                // derive a picker's rows.
                co_return co_await loadInbound(*spool, serverId, root, std::nullopt, files);
              }(spool, serverId, root, files);
        },
        Lifetime::autoDispose);

const NotifierFamily<FutureNotifier<QList<SpoolEntry>>, qint64> outboxEntriesProvider =
    futureFamily<QList<SpoolEntry>, qint64>(
        "outboxEntries",
        [](Ref& ref, const qint64& serverId) -> QCoro::Task<QList<SpoolEntry>> {
          const std::shared_ptr<SpoolRepository> spool = spoolOf(ref);
          return [](std::shared_ptr<SpoolRepository> spool,
                    qint64 serverId) -> QCoro::Task<QList<SpoolEntry>> {
            // loadOutbox holds only a reference; the shared pointer parameter keeps the repository
            // alive until it finishes.
            co_return co_await loadOutbox(*spool, serverId);
          }(spool, serverId);
        },
        Lifetime::autoDispose);

}  // namespace lw
