#include "backend/app_storage.h"

namespace lw {

const Provider<std::shared_ptr<AppStorage>> storageProvider{
    "storage", [](Ref&) -> std::shared_ptr<AppStorage> {
      throw StateError(
          QStringLiteral("storageProvider (or appBackendProvider) must be overridden"));
    }};

}  // namespace lw
