#include "core/errors.h"
#include "db/larkwing_database.h"

namespace lw {

// No upgrade steps are known yet: every older file is refused and left as it was.
void upgradeLarkwingSchema(SqlConnection&, int from, int) {
  throw ArgumentError(QStringLiteral("Unknown migration from %1").arg(from));
}

}  // namespace lw
