// The rules of the score scope field: which of its four choices a scope shows as, which groups a
// rule can be limited to, the scope a choice stands for, and the line naming the chosen groups.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/model/records.h"
#include "core/runtime/enum_names.h"
#include "core/search/saved_filter.h"

namespace lw {

class AppLocalizations;

// The drop-down's choices, in this order.
enum class ScoreScopeChoice { all, thisServer, thisGroup, chooseGroups };

template <>
struct EnumInfo<ScoreScopeChoice> {
  static constexpr const char* typeName = "ScoreScopeChoice";
  static constexpr std::array names{"all", "thisServer", "thisGroup", "chooseGroups"};
};

// all for the global scope, thisServer for a server scope, thisGroup for exactly the current
// group (never without one), chooseGroups for every other group scope (also an empty one).
ScoreScopeChoice scoreScopeChoiceFor(const ScoreScope& scope,
                                     const std::optional<qint64>& currentGroupId);
// The choices the drop-down offers: thisGroup only with a current group.
QList<ScoreScopeChoice> scoreScopeChoicesOffered(const std::optional<qint64>& currentGroupId);
QString scoreScopeChoiceLabel(const AppLocalizations& texts, ScoreScopeChoice choice);

// The server's echo and netmail groups in group order (special and filter groups never).
QList<Group> scoreScopeEligibleGroups(const QList<Group>& groups);
// The display names of the eligible groups the scope holds, in eligible order, joined by ", ";
// none when the scope holds none of them.
std::optional<QString> scoreScopeChosenNames(const ScoreScope& scope, const QList<Group>& eligible,
                                             const AppLocalizations& texts);
// The group ids the picker starts with: those of a group scope, else none.
QSet<qint64> scoreScopeInitialSelection(const ScoreScope& scope);

// Whether a scope limited to chosen groups chooses none (a rule with it cannot be saved).
bool scoreScopeChoosesNothing(const ScoreScope& scope);

}  // namespace lw
