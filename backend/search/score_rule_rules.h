// The rules of the score rule dialog, without widgets: what a message offers to match, which of
// its properties are ticked, whether the typed score and the chosen scope can be saved, the rule's
// filter tree and the seed handed to the filter group editor.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "backend/groups/filter_seed.h"
#include "core/model/message_types.h"
#include "core/search/filters.h"
#include "core/search/saved_filter.h"

namespace lw {

class AppLocalizations;
struct AppStorage;

// The score text trimmed, as a whole number with an optional sign ("+5", "-100", " 7 "); none
// for anything else ("5.5", "abc", "").
std::optional<qint64> parseScoreAdjustment(const QString& text);

struct ScoreRuleState {
  // The message's properties, trimmed (the subject without its reply tokens).
  QString senderName;
  QString senderAddress;
  QString subject;
  bool useName = false;
  bool useAddress = false;
  bool useSubject = false;
  bool absolute = false;
  ScoreScope scope = GlobalScoreScope{};
  // The two fields as typed.
  QString nameText;
  QString scoreText;

  // The start for a message: the name ticked when there is one, this group only.
  static ScoreRuleState start(const MessageSummary& summary);

  // Whether the message offers nothing to match (all three properties empty).
  bool noProperties() const;
  // The ticked non-empty values, in the order name, address, subject, with their fields.
  QList<FilterSeedCondition> checked() const;
  std::optional<qint64> score() const;
  // Parses, and is not 0 unless absolute.
  bool scoreValid() const;
  // Not a group scope without groups.
  bool scopeValid() const;
  bool canSave() const;
  // "Advanced…": at least one checked value.
  bool canAdvance() const;
  // The first non-empty of name, address and subject, ticked or not; none when all are empty.
  std::optional<QString> prefillValue() const;
  // A FilterAnd of one "contains" condition per checked value.
  FilterNodePtr root() const;
  FilterSeed seed() const;
};

// The refusal of a rule whose tree matches every stored message (the filter editor's text), none
// for any other.
std::optional<QString> scoreRuleRefusal(const AppLocalizations& texts, const FilterNode& root);

// Saving the rule: the filter group with its one score rule, then the stored messages the root
// matches rescored. `saved` false: nothing is stored and `text` is "Could not save: …"; saved:
// `text` is "Rule saved — …" or, when only the rescoring failed, its failure text.
struct ScoreRuleSaveOutcome {
  bool saved = false;
  QString text;
};
QCoro::Task<ScoreRuleSaveOutcome> saveScoreRule(std::shared_ptr<AppStorage> storage,
                                                const AppLocalizations& texts, QString name,
                                                FilterNodePtr root, bool absolute,
                                                std::optional<qint64> score, ScoreScope scope,
                                                qint64 serverId);

}  // namespace lw
