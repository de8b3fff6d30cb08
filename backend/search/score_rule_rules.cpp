/*
 * Builds a score rule from a message and stores it. ScoreRuleState::start fills the form from the
 * message, checked() turns the ticked, non-empty parts into conditions, and the validity tests,
 * root() and seed() all build on that list or on the parsed score. saveScoreRule then writes the
 * rule and rescores matching messages as a second step, whose failure does not undo the first.
 */
#include "backend/search/score_rule_rules.h"

#include "backend/app_storage.h"
#include "backend/groups/filter_group_save.h"
#include "backend/l10n/app_localizations.h"
#include "core/compose/draft_edits.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/uncaught.h"
#include "core/search/score_rules.h"
#include "core/text/text.h"

namespace lw {

std::optional<qint64> parseScoreAdjustment(const QString& text) {
  const QString trimmed = trimText(text);
  int digitsFrom = 0;
  if (trimmed.startsWith(u'+') || trimmed.startsWith(u'-')) digitsFrom = 1;
  // Refuses empty text as well as a lone sign.
  if (digitsFrom >= trimmed.size()) return std::nullopt;
  for (int i = digitsFrom; i < trimmed.size(); ++i) {
    // Only ASCII digits pass, so "+5" gives 5 and "-20" gives -20, while "1.5" and "+ 5" give
    // none.
    if (trimmed[i] < u'0' || trimmed[i] > u'9') return std::nullopt;
  }
  bool ok = false;
  const qint64 n = trimmed.toLongLong(&ok);
  // The text is all digits by now, so this catches values outside 64 bits, such as
  // 9223372036854775808.
  if (!ok) return std::nullopt;
  return n;
}

ScoreRuleState ScoreRuleState::start(const MessageSummary& summary) {
  ScoreRuleState s;
  s.senderName = trimText(summary.from().name());
  s.senderAddress = trimText(summary.from().addressText());
  s.subject = stripReplyTokens(summary.subject());
  // A message without a sender name starts with the name unticked, since checked() would drop an
  // empty name anyway.
  s.useName = !s.senderName.isEmpty();
  s.scope = GroupScoreScope{{summary.groupId()}};
  return s;
}

bool ScoreRuleState::noProperties() const {
  return senderName.isEmpty() && senderAddress.isEmpty() && subject.isEmpty();
}

// A tick alone is not enough: an empty value is left out, because a "contains" condition on empty
// text would not narrow anything.
QList<FilterSeedCondition> ScoreRuleState::checked() const {
  QList<FilterSeedCondition> out;
  if (useName && !senderName.isEmpty())
    out << FilterSeedCondition{FilterField::fromName, FilterRelation::contains, senderName};
  if (useAddress && !senderAddress.isEmpty())
    out << FilterSeedCondition{FilterField::fromAddress, FilterRelation::contains, senderAddress};
  if (useSubject && !subject.isEmpty())
    out << FilterSeedCondition{FilterField::subject, FilterRelation::contains, subject};
  return out;
}

std::optional<qint64> ScoreRuleState::score() const {
  return parseScoreAdjustment(scoreText);
}

bool ScoreRuleState::scoreValid() const {
  const std::optional<qint64> n = score();
  // Zero is accepted only for an absolute score, where it sets a value; as an adjustment it would
  // change nothing.
  return n && (*n != 0 || absolute);
}

bool ScoreRuleState::scopeValid() const {
  const auto* groups = std::get_if<GroupScoreScope>(&scope);
  // Only a group scope can be incomplete, namely with no group chosen; get_if gives null for the
  // other kinds, which pass.
  return !groups || !groups->groupIds.isEmpty();
}

bool ScoreRuleState::canSave() const {
  return !checked().isEmpty() && scoreValid() && scopeValid() && !trimText(nameText).isEmpty();
}

bool ScoreRuleState::canAdvance() const {
  return !checked().isEmpty();
}

std::optional<QString> ScoreRuleState::prefillValue() const {
  // The first non-empty value wins, in the order name, address, subject, whether ticked or not.
  for (const QString* v : {&senderName, &senderAddress, &subject}) {
    if (!v->isEmpty()) return *v;
  }
  return std::nullopt;
}

FilterNodePtr ScoreRuleState::root() const {
  QList<FilterNodePtr> children;
  for (const FilterSeedCondition& c : checked()) {
    children << std::make_shared<FilterCondition>(c.field, c.relation, StringFilterValue{c.value});
  }
  // The conditions are joined with AND, so a message must meet each of them. Without a checked
  // part the node has no children; canAdvance() tells that case beforehand.
  return std::make_shared<FilterAnd>(std::move(children));
}

FilterSeed ScoreRuleState::seed() const {
  FilterSeed s;
  s.seedName = trimText(nameText);
  s.seedConditions = checked();
  s.seedScore = score();
  s.seedAbsolute = absolute;
  s.seedScope = scope;
  return s;
}

std::optional<QString> scoreRuleRefusal(const AppLocalizations& texts, const FilterNode& root) {
  if (matchesEverything(root)) return texts.filterEditScoreMatchesAll();
  return std::nullopt;
}

// The storage pointer is held by value and stays alive across the awaits. The texts are taken by
// reference and are used after them, so the caller must keep them alive until the task has
// finished.
QCoro::Task<ScoreRuleSaveOutcome> saveScoreRule(std::shared_ptr<AppStorage> storage,
                                                const AppLocalizations& texts, QString name,
                                                FilterNodePtr root, bool absolute,
                                                std::optional<qint64> score, ScoreScope scope,
                                                qint64 serverId) {
  const AppLocalizations* l10n = &texts;
  ScoreRuleSaveOutcome outcome;
  try {
    // Thrown inside the try, so a missing storage reaches the caller as outcome text like a failed
    // write does.
    if (!storage) throw StateError(QStringLiteral("The messages are not available"));
    QCoro::Task<qint64> write =
        saveFilterGroup(*storage, trimText(name), root, absolute, score, scope, serverId);
    co_await std::move(write);
  } catch (...) {
    outcome.text = l10n->commonCouldNotSave(exceptionText(std::current_exception()));
    co_return outcome;
  }
  // Set before the rescoring starts: if that fails, the outcome still says saved, with a text
  // about the rescoring.
  outcome.saved = true;
  try {
    if (!storage->messages || !storage->savedFilters || !storage->groups)
      throw StateError(QStringLiteral("The messages are not available"));
    const std::shared_ptr<SavedFilterRepository> filters = storage->savedFilters;
    // The lambda holds its own shared pointer to the repository and reads the first value of its
    // stream when called.
    SavedFilterSource source = [filters]() { return firstValue(filters->watchAll()); };
    // Only the new rule's root is passed as the filter to match, alongside the source of all saved
    // filters.
    QCoro::Task<qint64> rescore =
        rescoreMatching(*storage->messages, source, {root}, *storage->groups);
    const qint64 changed = co_await std::move(rescore);
    outcome.text = l10n->scoreRuleSavedRescored(changed);
  } catch (...) {
    outcome.text = l10n->scoreRuleRescoreFailed(exceptionText(std::current_exception()));
  }
  co_return outcome;
}

}  // namespace lw
