// What the score rule dialog hands to the filter group editor when the user asks for more than
// the dialog offers: the proposed name, the conditions, the score and its scope. The editor opens
// prefilled from it and counts that as its unedited state.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/search/filters.h"
#include "core/search/saved_filter.h"

namespace lw {

// One condition as the dialog proposes it.
struct FilterSeedCondition {
  FilterField field = FilterField::from;
  FilterRelation relation = FilterRelation::contains;
  QString value;
  bool operator==(const FilterSeedCondition&) const = default;
};

struct FilterSeed {
  // Trimmed.
  QString seedName;
  QList<FilterSeedCondition> seedConditions;
  std::optional<qint64> seedScore;
  bool seedAbsolute = false;
  ScoreScope seedScope = GlobalScoreScope{};
  bool operator==(const FilterSeed&) const = default;
};

}  // namespace lw
