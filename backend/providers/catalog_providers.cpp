/*
 * Defines providers that hand out catalogue fetch functions, which run when the caller invokes
 * them, and one that loads a server's stored folder layout. Overriding a fetch provider replaces
 * the network access behind it.
 */
#include "backend/providers/catalog_providers.h"

#include <memory>

#include "backend/app_storage.h"
#include "core/model/sync_types.h"

namespace lw {

const Provider<NewsgroupCatalogFetch> newsgroupCatalogProvider{
    QStringLiteral("newsgroupCatalog"), [](Ref&) {
      // The lambda passes the config alone, so the other parameters keep their defaults; a
      // std::function cannot carry default arguments.
      return NewsgroupCatalogFetch(
          [](ServerConfig config) { return fetchNewsgroups(std::move(config)); });
    }};

const Provider<ImapFolderCatalogFetch> imapFolderCatalogProvider{
    QStringLiteral("imapFolderCatalog"), [](Ref&) {
      return ImapFolderCatalogFetch([](ServerConfig config, ImapFolderLayout stored) {
        return fetchImapFolders(std::move(config), std::move(stored));
      });
    }};

const NotifierFamily<FutureNotifier<ImapFolderLayout>, qint64> imapFolderLayoutProvider =
    futureFamily<ImapFolderLayout, qint64>(
        QStringLiteral("imapFolderLayout"),
        [](Ref& ref, const qint64& serverId) -> QCoro::Task<ImapFolderLayout> {
          std::shared_ptr<AppStorage> storage = ref.watch(storageProvider);  // before any wait
          // The local shared_ptr keeps the storage alive while the load is awaited.
          auto loading = storage->syncState->load(serverId);
          const SyncState state = co_await loading;
          co_return imapFolderLayout(state.transportData());
        },
        Lifetime::autoDispose);

}  // namespace lw
