// The rows of compose templates and saved filters.
#pragma once

#include "db/rows/row_support.h"

namespace lw {

#define LW_COMPOSE_TEMPLATE_FIELDS(X)         \
  X(qint64, id, "id")                         \
  X(QString, name, "name")                    \
  X(QString, greeting, "greeting")            \
  X(QString, replyGreeting, "reply_greeting") \
  X(QString, quoteHeader, "quote_header")     \
  X(QString, signature, "signature")          \
  X(QString, origin, "origin")                \
  X(bool, isDefault, "is_default")

#define LW_SAVED_FILTER_FIELDS(X) \
  X(qint64, id, "id")             \
  X(QString, name, "name")        \
  X(QString, filterJson, "filter_json")

LW_DECLARE_ROW(ComposeTemplateRow, LW_COMPOSE_TEMPLATE_FIELDS)
LW_DECLARE_COMPANION(
    ComposeTemplatesCompanion, LW_COMPOSE_TEMPLATE_FIELDS,
    /* The same change set with this `isDefault` entry (absent or a value). */
    ComposeTemplatesCompanion copyWith(std::optional<bool> value) const {
      ComposeTemplatesCompanion out = *this;
      out.isDefault = value;
      return out;
    })
LW_DECLARE_ROW(SavedFilterRow, LW_SAVED_FILTER_FIELDS)
LW_DECLARE_COMPANION(SavedFiltersCompanion, LW_SAVED_FILTER_FIELDS, )

}  // namespace lw
