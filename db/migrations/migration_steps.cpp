#include "db/migrations/migration_steps.h"

#include "core/errors.h"

namespace lw {

namespace {
namespace migration_steps_detail {

// A step not written yet: the file cannot be raised past the version before it and stays as it
// was (the driver rolls back).
MigrationStep missingStep() {
  return [](MigrationDatabase&, const SchemaSnapshot& target) {
    throw ArgumentError(QStringLiteral("Unknown migration from ") +
                        QString::number(target.version() - 1));
  };
}

}  // namespace migration_steps_detail
}  // namespace

const MigrationSteps& larkwingMigrationSteps() {
  static const MigrationSteps steps = [] {
    QList<MigrationStep> list;
    for (int to = SchemaSnapshot::firstVersion; to <= SchemaSnapshot::lastVersion; ++to)
      list << migration_steps_detail::missingStep();
    return MigrationSteps(std::move(list));
  }();
  return steps;
}

}  // namespace lw
