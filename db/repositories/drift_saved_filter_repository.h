// Saved filters over the saved_filters table: a name and the filter tree with its score rules and
// scope as one JSON object {"root", "scoreRules", "scoreScope"}.
#pragma once

#include "core/ports/repositories.h"
#include "db/larkwing_database.h"

namespace lw {

// The stored JSON text of a filter: root, then its rules (condition, delta, absolute), then scope.
QString savedFilterToJson(const SavedFilter& filter);
// The filter of a stored row. Text that is no JSON object, lacks an object "root", or has
// members of the wrong type fails with a FormatError or TypeError.
SavedFilter savedFilterFromJson(qint64 id, QString name, const QString& json);

class DriftSavedFilterRepository final : public SavedFilterRepository {
 public:
  explicit DriftSavedFilterRepository(LarkwingDatabase& database) : _db(database) {}

  QCoro::Task<std::optional<SavedFilter>> getById(qint64 id) override;
  EventStream<QList<SavedFilter>> watchAll() override;
  QCoro::Task<qint64> upsert(SavedFilter filter) override;
  QCoro::Task<> remove(qint64 id) override;

 private:
  LarkwingDatabase& _db;
};

}  // namespace lw
