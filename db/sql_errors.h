// Telling SQLite's failures apart where the program words some of them itself.
#pragma once

#include <exception>

namespace lw {

class SqliteError;

// True for a UNIQUE or PRIMARY KEY violation only (the "already exists" cases); CHECK, NOT NULL
// and every other failure keep their own message.
bool isUniqueConstraintFailure(const SqliteError& error);
bool isUniqueConstraintFailure(const std::exception_ptr& error);

// True for SQLite's "database or disk is full": the disk that holds the database has no room
// left (or the database reached its largest size).
bool isDiskFullFailure(const std::exception_ptr& error);

}  // namespace lw
