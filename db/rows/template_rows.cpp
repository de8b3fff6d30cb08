/*
 * Expands the field lists of compose templates and saved filters into the definitions of their
 * rows and change sets, each with its table.
 */
#include "db/rows/template_rows.h"

#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(ComposeTemplateRow, LW_COMPOSE_TEMPLATE_FIELDS, composeTemplatesTable)
LW_DEFINE_COMPANION(ComposeTemplatesCompanion, LW_COMPOSE_TEMPLATE_FIELDS, composeTemplatesTable)
LW_DEFINE_ROW(SavedFilterRow, LW_SAVED_FILTER_FIELDS, savedFiltersTable)
LW_DEFINE_COMPANION(SavedFiltersCompanion, LW_SAVED_FILTER_FIELDS, savedFiltersTable)

}  // namespace lw
