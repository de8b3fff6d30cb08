/*
 * Recomputes message scores after score rules changed and writes back the ones that differ.
 * Candidates are collected first from the changed conditions; each is then run through the rules
 * of all saved filters whose scope covers it, starting from zero. Bodies and groups are fetched
 * only if some filter needs them, which is settled before the loop.
 */
#include "core/search/score_rules.h"

#include <QHash>

#include "core/model/message_types.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"

namespace lw {

// The repositories are held by reference across suspensions and must outlive the task; the source
// and the conditions are taken by value and live in the coroutine.
QCoro::Task<qint64> rescoreMatching(MessageRepository& messages, SavedFilterSource savedFilters,
                                    QList<FilterNodePtr> conditions, GroupRepository& groups) {
  if (conditions.isEmpty()) co_return 0;
  const QList<SavedFilter> filters = co_await savedFilters();

  QList<MessageSummary> candidates;
  bool testsScore = false;
  for (const FilterNodePtr& condition : conditions) {
    if (treeUsesField(*condition, FilterField::score)) testsScore = true;
  }
  // A query on the score would compare stored scores, while the rules below see 0, so it could
  // miss messages that now match. All messages are taken instead.
  if (testsScore) {
    const FilterNodePtr everything = FilterAll::instance();
    auto querying = messages.query(everything, std::nullopt);
    candidates = co_await querying;
  } else {
    // A message found by two conditions is kept once; otherwise it would be rescored and counted
    // twice.
    QSet<qint64> seen;
    for (const FilterNodePtr& condition : conditions) {
      const QList<MessageSummary> found = co_await messages.query(condition, std::nullopt);
      for (const MessageSummary& summary : found) {
        if (seen.contains(summary.id())) continue;
        seen.insert(summary.id());
        candidates.append(summary);
      }
    }
  }
  if (candidates.isEmpty()) co_return 0;

  bool needsBody = false;
  bool needsServer = false;
  for (const SavedFilter& filter : filters) {
    if (std::holds_alternative<ServerScoreScope>(filter.scope())) needsServer = true;
    for (const ScoreRule& rule : filter.scoreRules()) {
      if (treeUsesField(*rule.condition(), FilterField::body)) needsBody = true;
    }
  }

  // An unknown group is cached too, as an empty value, so it is not looked up again for its next
  // message.
  QHash<qint64, std::optional<qint64>> serverOfGroup;
  qint64 changed = 0;
  for (const MessageSummary& candidate : candidates) {
    std::optional<QString> bodyText;
    if (needsBody) {
      const std::optional<MessageBody> body = co_await messages.getBody(candidate.id());
      if (body) bodyText = body->body().text();
    }
    std::optional<qint64> serverId;
    if (needsServer) {
      const auto known = serverOfGroup.constFind(candidate.groupId());
      if (known != serverOfGroup.constEnd()) {
        serverId = *known;
      } else {
        const std::optional<Group> group = co_await groups.getById(candidate.groupId());
        if (group) serverId = group->serverId();
        serverOfGroup.insert(candidate.groupId(), serverId);
      }
    }
    // The score is recomputed from nothing: rules that test the score see 0.
    const MessageSummary unscored = candidate.withState(candidate.state().copyWith(0));
    const FilterContext context(unscored, bodyText);
    qint64 score = 0;
    for (const SavedFilter& filter : filters) {
      if (!scoreScopeApplies(filter.scope(), candidate.groupId(), serverId)) continue;
      for (const ScoreRule& rule : filter.scoreRules()) {
        if (!rule.condition()->evaluate(context)) continue;
        // Order matters: +5, absolute 10, +3 gives 13, while +5, +3, absolute 10 gives 10. An
        // absolute rule drops the sum so far but does not stop later rules.
        score = rule.absolute() ? rule.delta() : score + rule.delta();
      }
    }
    if (score != candidate.state().score()) {
      co_await messages.setScore(candidate.id(), score);
      ++changed;
    }
  }
  co_return changed;
}

}  // namespace lw
