// What the filter group editor shows and saves, without a window: the fields and relations it
// offers with their labels, the decomposition of a stored tree into condition rows, the reading
// of a row's value, the edit state and its snapshot, the checks and the tree that saving writes,
// and the conditions rescored after a save or a delete.
//
// A stored tree the rows cannot show (a Not, nesting, a body condition, an empty And or Or) is
// kept: the editor opens without rows and with a notice, and saving writes that tree again as
// long as no row was added; name, score and scope stay editable.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

#include "backend/groups/filter_seed.h"
#include "core/search/filters.h"
#include "core/search/saved_filter.h"

namespace lw {

class AppLocalizations;
class Group;
struct AppStorage;

using FilterEditRow = FilterSeedCondition;

// Every field but the body, in declaration order; every relation.
const QList<FilterField>& filterEditFields();
const QList<FilterRelation>& filterEditRelations();
QString filterFieldLabel(const AppLocalizations& texts, FilterField field);
QString filterRelationLabel(const AppLocalizations& texts, FilterRelation relation);

// A string unchanged, an integer in decimal, a date as its ISO year-month-day (ten characters).
QString renderFilterValue(const FilterValue& value);
// The trimmed text as the field's value: a date (yyyy-mm-dd with an optional time), an integer
// for the score, text otherwise; else the error text ("Value is required", …).
std::variant<FilterValue, QString> parseFilterValue(const AppLocalizations& texts,
                                                    FilterField field, const QString& text);

struct FilterDecomposition {
  bool matchAll = true;
  QList<FilterEditRow> rows;
  bool editable = true;
};
FilterDecomposition decomposeFilter(const FilterNode& root);

// The editor's state. The snapshot compares texts as typed.
struct FilterEditState {
  QString name;
  QString scoreText;
  bool absolute = false;
  ScoreScope scope = GlobalScoreScope{};
  bool matchAll = true;
  QList<FilterEditRow> rows;
  // The stored tree that the rows cannot show; written again while there are no rows.
  FilterNodePtr keptRoot;
};
// The JSON array of name, score text, absolute, scope, matchAll and each row's field, relation
// and value.
QString filterEditSnapshot(const FilterEditState& state);

// A new group: one blank row; from a seed: its name, rows, score, absolute flag and scope.
FilterEditState filterEditStateNew(const std::optional<FilterSeed>& seed);
// An edited group: its name and the filter's rows, scope and first score rule. No filter or a
// tree the rows cannot show: one blank row, unless the tree is kept (see above); an editable
// FilterAll: no row.
FilterEditState filterEditStateOf(const std::optional<QString>& groupName,
                                  const std::optional<SavedFilter>& filter);

// What saving writes once every check passed.
struct FilterEditSave {
  QString name;
  FilterNodePtr root;
  std::optional<qint64> delta;
};
// The checks of saving in order (name, each row, score, a rule matching everything, an empty
// group choice); the first failure's text, or what to write.
std::variant<FilterEditSave, QString> checkFilterEdit(const AppLocalizations& texts,
                                                      const FilterEditState& state);

// The conditions to rescore: every score rule of the filter as it was before, then the new tree
// when it carries a score.
QList<FilterNodePtr> filterRescoreConditions(const std::optional<SavedFilter>& before,
                                             const std::optional<FilterEditSave>& after);

// Saving: the filter group through saveFilterGroup (its failure propagates: "Could not save"),
// then the rescoring of filterRescoreConditions with its message ("Rule saved — …", or the
// rescoring's failure); no message when nothing is rescored.
struct FilterSaveOutcome {
  qint64 groupId = 0;
  std::optional<QString> message;
};
QCoro::Task<FilterSaveOutcome> saveFilterEdit(std::shared_ptr<AppStorage> storage,
                                              const AppLocalizations& texts, FilterEditSave save,
                                              bool absolute, ScoreScope scope, qint64 serverId,
                                              std::optional<qint64> groupId,
                                              std::optional<SavedFilter> loadedFilter);

// Deleting: the group, then its saved filter; a failure gives "Error: …" and deleted false.
// When the filter had score rules their conditions are rescored ("… stored messages rescored").
struct FilterDeleteOutcome {
  bool deleted = false;
  std::optional<QString> message;
};
QCoro::Task<FilterDeleteOutcome> deleteFilterGroup(std::shared_ptr<AppStorage> storage,
                                                   const AppLocalizations& texts, Group group,
                                                   std::optional<SavedFilter> loadedFilter);

}  // namespace lw
