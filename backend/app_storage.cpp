/*
 * A null backend and a backend with a null storage pointer fail alike, so a watcher of this
 * provider never receives a null pointer.
 */
#include "backend/app_storage.h"

#include "backend/app_backend.h"

namespace lw {

const Provider<std::shared_ptr<AppStorage>> storageProvider{
    "storage", [](Ref& ref) -> std::shared_ptr<AppStorage> {
      const std::shared_ptr<AppBackend> backend = ref.watch(appBackendProvider);
      if (!backend || !backend->storage)
        throw StateError(
            QStringLiteral("storageProvider (or appBackendProvider) must be overridden"));
      return backend->storage;
    }};

}  // namespace lw
