// The program's upgrade steps, one for each target version 2 to 36.
#pragma once

#include "db/migrations/migration_driver.h"

namespace lw {

const MigrationSteps& larkwingMigrationSteps();

}  // namespace lw
