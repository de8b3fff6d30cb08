// The repositories of the open backend as screens reach them through storageProvider, in this
// order. Only `messages` is decorated for the screens (see the message-repository join in
// startup/backend_joins.h); every service the backend builds gets the store's own repositories.
#pragma once

#include <memory>

#include "backend/providers/provider_registry.h"
#include "core/ports/repositories.h"

namespace lw {

struct AppStorage {
  std::shared_ptr<ServerRepository> servers;
  std::shared_ptr<GroupRepository> groups;
  std::shared_ptr<MessageRepository> messages;
  std::shared_ptr<DraftRepository> drafts;
  std::shared_ptr<AddressBookRepository> addressBook;
  std::shared_ptr<SavedFilterRepository> savedFilters;
  std::shared_ptr<SpoolRepository> spool;
  std::shared_ptr<DupeIndex> dupeIndex;
  std::shared_ptr<SyncStateStore> syncState;
  std::shared_ptr<AttachmentRepository> attachments;
  std::shared_ptr<NodelistNetworkRepository> nodelistNetworks;
  std::shared_ptr<ComposeTemplateRepository> composeTemplates;
};

// The storage of appBackendProvider's backend. Without one it fails with a StateError
// "storageProvider (or appBackendProvider) must be overridden" unless start-up (or a test)
// overrides it.
extern const Provider<std::shared_ptr<AppStorage>> storageProvider;

}  // namespace lw
