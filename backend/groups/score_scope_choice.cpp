/*
 * Translates between a stored score scope and what the scope field shows. One direction reduces a
 * scope to a drop-down choice and its label; the other functions supply the group picker with its
 * candidates, its starting selection and the line of chosen names. They are pure functions of
 * their arguments, so the caller keeps the scope and asks again after a change.
 */
#include "backend/groups/score_scope_choice.h"

#include <QStringList>
#include <algorithm>

#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

ScoreScopeChoice scoreScopeChoiceFor(const ScoreScope& scope,
                                     const std::optional<qint64>& currentGroupId) {
  if (std::holds_alternative<GlobalScoreScope>(scope)) return ScoreScopeChoice::all;
  if (std::holds_alternative<ServerScoreScope>(scope)) return ScoreScopeChoice::thisServer;
  // std::get throws for any other alternative, so a further kind of scope would need its own test
  // above.
  const auto& groups = std::get<GroupScoreScope>(scope).groupIds;
  // With group 7 current, the scope {7} is thisGroup, while {7, 8} and {8} are chooseGroups.
  // Without a current group {7} is chooseGroups too, which matches the choices
  // scoreScopeChoicesOffered gives then.
  if (currentGroupId && groups.size() == 1 && groups.contains(*currentGroupId)) {
    return ScoreScopeChoice::thisGroup;
  }
  return ScoreScopeChoice::chooseGroups;
}

QList<ScoreScopeChoice> scoreScopeChoicesOffered(const std::optional<qint64>& currentGroupId) {
  if (currentGroupId) {
    return {ScoreScopeChoice::all, ScoreScopeChoice::thisServer, ScoreScopeChoice::thisGroup,
            ScoreScopeChoice::chooseGroups};
  }
  return {ScoreScopeChoice::all, ScoreScopeChoice::thisServer, ScoreScopeChoice::chooseGroups};
}

QString scoreScopeChoiceLabel(const AppLocalizations& texts, ScoreScopeChoice choice) {
  switch (choice) {
    case ScoreScopeChoice::all:
      return texts.scoreScopeAll();
    case ScoreScopeChoice::thisServer:
      return texts.scoreScopeThisServer();
    case ScoreScopeChoice::thisGroup:
      return texts.scoreScopeThisGroup();
    case ScoreScopeChoice::chooseGroups:
      return texts.scoreScopeChooseGroups();
  }
  return QString();
}

QList<Group> scoreScopeEligibleGroups(const QList<Group>& groups) {
  QList<Group> out;
  for (const Group& g : groups) {
    if (g.kind() == GroupKind::echo || g.kind() == GroupKind::netmail) out << g;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Group& a, const Group& b) { return compareGroups(a, b) < 0; });
  return out;
}

std::optional<QString> scoreScopeChosenNames(const ScoreScope& scope, const QList<Group>& eligible,
                                             const AppLocalizations& texts) {
  // Empty for global and server scopes, so these end in none below.
  const QSet<qint64> chosen = scoreScopeInitialSelection(scope);
  QStringList names;
  // Walks the eligible list because a QSet has no defined order. Chosen ids that are not in the
  // list are passed over: {3, 9} with only 3 eligible names one group.
  for (const Group& g : eligible) {
    if (chosen.contains(g.id())) names << displayName(g, texts);
  }
  if (names.isEmpty()) return std::nullopt;
  return names.join(QStringLiteral(", "));
}

QSet<qint64> scoreScopeInitialSelection(const ScoreScope& scope) {
  if (const auto* groups = std::get_if<GroupScoreScope>(&scope)) return groups->groupIds;
  return {};
}

bool scoreScopeChoosesNothing(const ScoreScope& scope) {
  // Null for global and server scopes, which therefore never count as choosing nothing.
  const auto* groups = std::get_if<GroupScoreScope>(&scope);
  return groups && groups->groupIds.isEmpty();
}

}  // namespace lw
