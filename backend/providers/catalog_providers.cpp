#include "backend/providers/catalog_providers.h"

namespace lw {

const Provider<NewsgroupCatalogFetch> newsgroupCatalogProvider{
    QStringLiteral("newsgroupCatalog"), [](Ref&) {
      return NewsgroupCatalogFetch(
          [](ServerConfig config) { return fetchNewsgroups(std::move(config)); });
    }};

}  // namespace lw
