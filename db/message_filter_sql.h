// Filter trees as SQL: the condition over the columns of `messages` that holds for exactly the
// rows whose summaries (and bodies) a tree accepts, so that a filter group's rows are found by
// the store. Every operand is a bound parameter. Conditions on the sender's name and the subject
// that compare whole lower-cased texts or their starts are compared with the fold keys the list
// indexes hold; the score against an integer directly; everything else goes to the
// fido_filter_cond function, which judges the condition itself on the row's columns.
#pragma once

#include <QString>

#include "core/search/filters.h"
#include "db/sql_value.h"

namespace lw {

class SqlConnection;

struct FilterWhere {
  // An expression over `messages` (never NULL: 0 or 1) and its parameters, in order.
  QString sql;
  SqlParams params;
  // Whether it reads the bodies (a body condition): a watch of it then watches message_bodies.
  bool readsBodies = false;
};

FilterWhere filterWhereSql(const FilterNode& tree);

// Registers fido_filter_cond(condition, a, b, c): 1 when the condition (its JSON text, as
// filterNodeToJson writes a single condition) accepts the row whose columns for the condition's
// field are a, b and c, else 0. Every Larkwing connection does this when it opens.
void registerFilterFunctions(SqlConnection& connection);

}  // namespace lw
