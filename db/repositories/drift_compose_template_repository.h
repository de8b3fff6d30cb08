// Message templates over compose_templates; exactly one of them is the default once seeded.
#pragma once

#include "core/ports/repositories.h"
#include "db/larkwing_database.h"

namespace lw {

class DriftComposeTemplateRepository : public ComposeTemplateRepository {
 public:
  explicit DriftComposeTemplateRepository(LarkwingDatabase& database) : _database(database) {}

  QCoro::Task<QList<ComposeTemplate>> getAll() override;
  EventStream<QList<ComposeTemplate>> watchAll() override;
  QCoro::Task<std::optional<ComposeTemplate>> getById(int id) override;
  QCoro::Task<int> upsert(ComposeTemplate t) override;
  QCoro::Task<> setDefault(int id) override;
  QCoro::Task<> remove(int id) override;
  QCoro::Task<ComposeTemplateUsers> usersOf(int id) override;

 private:
  LarkwingDatabase& _database;
};

}  // namespace lw
