#include "db/larkwing_database.h"
#include "db/migrations/migration_steps.h"

namespace lw {

// Step by step from the stored version, inside the opening's transaction.
void upgradeLarkwingSchema(SqlConnection& connection, int from, int to) {
  upgradeSchema(connection, from, to, larkwingMigrationSteps());
}

}  // namespace lw
