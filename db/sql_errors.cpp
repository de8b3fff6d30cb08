/*
 * Sorts failures by SQLite's result codes; a stored exception is rethrown and caught again to
 * learn its type, and a null one or another type answers false.
 */
#include "db/sql_errors.h"

#include <sqlite3.h>

#include "db/sql_value.h"

namespace lw {

bool isUniqueConstraintFailure(const SqliteError& error) {
  // CHECK and NOT NULL failures share the primary code, so only the extended one tells.
  return error.extendedCode() == SQLITE_CONSTRAINT_UNIQUE ||
         error.extendedCode() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool isUniqueConstraintFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const SqliteError& e) {
    return isUniqueConstraintFailure(e);
  } catch (...) {
    return false;
  }
}

bool isDiskFullFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const SqliteError& e) {
    return e.code() == SQLITE_FULL;
  } catch (...) {
    return false;
  }
}

}  // namespace lw
