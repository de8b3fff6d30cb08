// Seeding and resolving message templates through a template repository: any type with
// getAll() -> Task<QList<ComposeTemplate>>, upsert(ComposeTemplate) -> Task<int> and
// setDefault(int) -> Task<void>.
#pragma once

#include <QCoro/QCoroTask>
#include <optional>

#include "core/compose/compose_template.h"

namespace lw {

// Stores the seeded default template and makes it the default, when the repository holds none.
template <class Repository>
QCoro::Task<void> seedDefaultComposeTemplate(Repository& repository) {
  const QList<ComposeTemplate> all = co_await repository.getAll();
  if (!all.isEmpty()) co_return;
  auto seeded = repository.upsert(ComposeTemplate::seededDefault());  // named for co_await
  const int id = co_await seeded;
  co_await repository.setDefault(id);
}

// All templates loaded, then resolveComposeTemplateIn.
template <class Repository>
QCoro::Task<ComposeTemplate> resolveComposeTemplate(Repository& repository,
                                                    std::optional<int> serverTemplateId,
                                                    std::optional<int> groupTemplateIdOverride,
                                                    std::optional<int> draftPick = std::nullopt) {
  const QList<ComposeTemplate> all = co_await repository.getAll();
  co_return resolveComposeTemplateIn(all, serverTemplateId, groupTemplateIdOverride, draftPick);
}

}  // namespace lw
