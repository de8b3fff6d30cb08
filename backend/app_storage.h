// The repositories of the open backend as the providers reach them. A stand-in, kept to what the
// group providers use: the opening of the backend extends this struct and overrides
// storageProvider (or provides it from appBackendProvider).
#pragma once

#include <memory>

#include "backend/providers/provider_registry.h"
#include "core/ports/repositories.h"

namespace lw {

struct AppStorage {
  std::shared_ptr<ServerRepository> servers;
  std::shared_ptr<GroupRepository> groups;
  std::shared_ptr<MessageRepository> messages;
  std::shared_ptr<SavedFilterRepository> savedFilters;
  std::shared_ptr<SpoolRepository> spool;
  std::shared_ptr<SyncStateStore> syncState;
  std::shared_ptr<DraftRepository> drafts;
  std::shared_ptr<ComposeTemplateRepository> composeTemplates;
  std::shared_ptr<AddressBookRepository> addressBook;
};

// Fails with a StateError "storageProvider (or appBackendProvider) must be overridden" unless
// start-up (or a test) overrides it.
extern const Provider<std::shared_ptr<AppStorage>> storageProvider;

}  // namespace lw
