// The program's upgrade steps, one for each target version 2 to 52.
#pragma once

#include "db/migrations/migration_driver.h"

namespace lw {

const MigrationSteps& larkwingMigrationSteps();

// The heart of the step to 35: one compose template for each distinct set of the servers' five
// texts (the most used set the default), every server pointed to the template of its texts.
void migrateServerTextsToComposeTemplates(MigrationDatabase& db);

}  // namespace lw
