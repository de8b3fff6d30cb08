/*
 * Turns a saved filter into the plain text fields of an edit form and back, then stores or deletes
 * it and brings message scores up to date. Loading splits the filter's condition tree into rows,
 * and a tree the rows cannot express is carried along untouched. Checking goes the other way: it
 * parses the fields into a new tree and an optional score adjustment, or gives the first error
 * text. Its result is what the save coroutine takes. Saving and deleting write first and rescore
 * afterwards, so a failed rescore becomes a message and does not undo the write.
 */
#include "backend/groups/filter_edit_logic.h"

#include "backend/app_storage.h"
#include "backend/groups/filter_group_save.h"
#include "backend/groups/score_scope_choice.h"
#include "backend/l10n/app_localizations.h"
#include "core/ports/repositories.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/json.h"
#include "core/runtime/uncaught.h"
#include "core/search/score_rules.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace filter_edit_logic_detail {

// The whole text must be a decimal number within the qint64 range: "-15" gives -15, while "12x",
// "1.5" and an overflowing number give nothing.
std::optional<qint64> integerOf(const QString& trimmed) {
  bool ok = false;
  const qint64 n = trimmed.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

// The condition as a row, or none when the rows cannot show it.
std::optional<FilterEditRow> rowOf(const FilterNode& node) {
  const auto* condition = dynamic_cast<const FilterCondition*>(&node);
  // The cast fails for nested and/or nodes, which a flat row has no place for. Body conditions are
  // turned away too, matching filterEditFields, which does not offer that field.
  if (!condition || condition->field() == FilterField::body) return std::nullopt;
  return FilterEditRow{condition->field(), condition->relation(),
                       renderFilterValue(condition->value())};
}

// The messages the conditions touch scored anew; the count of changed scores.
QCoro::Task<qint64> rescore(std::shared_ptr<AppStorage> storage, QList<FilterNodePtr> conditions) {
  // Both callers await this inside a try block, so the error thrown here reaches the user as the
  // outcome's message and not as an exception.
  if (!storage->messages || !storage->savedFilters || !storage->groups) {
    throw StateError(QStringLiteral("The messages are not available"));
  }
  const std::shared_ptr<SavedFilterRepository> filters = storage->savedFilters;
  // The lambda holds its own shared pointer to the repository, so the repository stays alive for
  // as long as the source can be called. Each call takes just the first list the watch delivers.
  SavedFilterSource source = [filters]() { return firstValue(filters->watchAll()); };
  const qint64 changed =
      co_await rescoreMatching(*storage->messages, source, conditions, *storage->groups);
  co_return changed;
}

// All or nothing: a single null, nested or body child makes the whole list unshowable, because a
// partial list of rows would drop conditions when saved. An empty list is refused as well, so a
// group node without children is kept as it is and not replaced by a match-all filter.
std::optional<QList<FilterEditRow>> rowsOf(const QList<FilterNodePtr>& children) {
  if (children.isEmpty()) return std::nullopt;
  QList<FilterEditRow> rows;
  for (const FilterNodePtr& child : children) {
    const std::optional<FilterEditRow> row = child ? rowOf(*child) : std::nullopt;
    if (!row) return std::nullopt;
    rows << *row;
  }
  return rows;
}

}  // namespace filter_edit_logic_detail
}  // namespace

const QList<FilterField>& filterEditFields() {
  static const QList<FilterField> fields{
      FilterField::from,    FilterField::fromName, FilterField::fromAddress, FilterField::to,
      FilterField::subject, FilterField::date,     FilterField::msgId,       FilterField::score};
  return fields;
}

const QList<FilterRelation>& filterEditRelations() {
  static const QList<FilterRelation> relations{
      FilterRelation::equals,       FilterRelation::contains, FilterRelation::startsWith,
      FilterRelation::matchesRegex, FilterRelation::lessThan, FilterRelation::greaterThan};
  return relations;
}

// The switch has no default case, so a compiler can warn when a new field lacks a label. The empty
// string after it serves values outside the enum.
QString filterFieldLabel(const AppLocalizations& texts, FilterField field) {
  switch (field) {
    case FilterField::from:
      return texts.filterEditFieldFromAny();
    case FilterField::fromName:
      return texts.filterEditFieldFromName();
    case FilterField::fromAddress:
      return texts.filterEditFieldFromAddress();
    case FilterField::to:
      return texts.fieldTo();
    case FilterField::subject:
      return texts.fieldSubject();
    case FilterField::body:
      return texts.filterEditFieldBody();
    case FilterField::date:
      return texts.fieldDate();
    case FilterField::msgId:
      return texts.filterEditFieldMsgId();
    case FilterField::score:
      return texts.filterEditFieldScore();
  }
  return QString();
}

QString filterRelationLabel(const AppLocalizations& texts, FilterRelation relation) {
  switch (relation) {
    case FilterRelation::equals:
      return texts.filterEditRelEquals();
    case FilterRelation::contains:
      return texts.filterEditRelContains();
    case FilterRelation::startsWith:
      return texts.filterEditRelStartsWith();
    case FilterRelation::matchesRegex:
      return texts.filterEditRelMatchesRegex();
    case FilterRelation::lessThan:
      return texts.filterEditRelLessThan();
    case FilterRelation::greaterThan:
      return texts.filterEditRelGreaterThan();
  }
  return QString();
}

// The last branch relies on a value that is neither string nor integer being a date; std::get
// would throw for anything else.
QString renderFilterValue(const FilterValue& value) {
  if (const auto* s = std::get_if<StringFilterValue>(&value)) return s->value;
  if (const auto* n = std::get_if<IntFilterValue>(&value)) return QString::number(n->value);
  return filterDateToText(std::get<DateFilterValue>(value).value).left(10);
}

// The field alone decides the value's type. For the score field " 12 " becomes the integer 12 and
// "12x" an error, while for the subject field "12" stays a string. Results are wrapped in
// FilterValue explicitly to keep them apart from the plain QString, which means an error.
std::variant<FilterValue, QString> parseFilterValue(const AppLocalizations& texts,
                                                    FilterField field, const QString& text) {
  const QString trimmed = trimText(text);
  if (trimmed.isEmpty()) return texts.filterEditValueRequired();
  if (field == FilterField::date) {
    try {
      return FilterValue(DateFilterValue{filterDateFromText(trimmed)});
    } catch (const FormatError&) {
      return texts.filterEditDateFormatError();
    }
  }
  if (field == FilterField::score) {
    const std::optional<qint64> n = filter_edit_logic_detail::integerOf(trimmed);
    if (!n) return texts.filterEditScoreNumberError();
    return FilterValue(IntFilterValue{*n});
  }
  return FilterValue(StringFilterValue{trimmed});
}

// The results read as match-all, rows, editable. A match-everything root is editable with no rows,
// and checkFilterEdit turns that back into the same root. Where editable is false the caller has
// to keep the root itself, since the empty rows say nothing about it.
FilterDecomposition decomposeFilter(const FilterNode& root) {
  if (dynamic_cast<const FilterAll*>(&root)) return {true, {}, true};
  if (const auto* all = dynamic_cast<const FilterAnd*>(&root)) {
    if (auto rows = filter_edit_logic_detail::rowsOf(all->children())) return {true, *rows, true};
    return {true, {}, false};
  }
  if (const auto* any = dynamic_cast<const FilterOr*>(&root)) {
    if (auto rows = filter_edit_logic_detail::rowsOf(any->children())) return {false, *rows, true};
    return {true, {}, false};
  }
  // A lone condition is shown as a list of one row; saving it again wraps it in an and-node with
  // one child.
  if (auto row = filter_edit_logic_detail::rowOf(root)) return {true, {*row}, true};
  return {true, {}, false};
}

// Gives a text for comparing two form states: five fixed items, then three per row, so two rows
// make 11 items. The texts go in as typed, so even an added blank changes the result. The kept
// root is left out.
QString filterEditSnapshot(const FilterEditState& state) {
  Json out = Json::array();
  out.push_back(jsonString(state.name));
  out.push_back(jsonString(state.scoreText));
  out.push_back(state.absolute);
  out.push_back(scoreScopeToJson(state.scope));
  out.push_back(state.matchAll);
  for (const FilterEditRow& row : state.rows) {
    out.push_back(jsonString(enumName(row.field)));
    out.push_back(jsonString(enumName(row.relation)));
    out.push_back(jsonString(row.value));
  }
  return writeJson(out);
}

FilterEditState filterEditStateNew(const std::optional<FilterSeed>& seed) {
  FilterEditState state;
  if (!seed) {
    // A new form starts with one default row to fill in; a seed's rows are taken as they are, even
    // when there are none.
    state.rows << FilterEditRow{};
    return state;
  }
  state.name = seed->seedName;
  state.rows = seed->seedConditions;
  if (seed->seedScore) state.scoreText = QString::number(*seed->seedScore);
  state.absolute = seed->seedAbsolute;
  state.scope = seed->seedScope;
  return state;
}

FilterEditState filterEditStateOf(const std::optional<QString>& groupName,
                                  const std::optional<SavedFilter>& filter) {
  FilterEditState state;
  state.name = groupName.value_or(QString());
  if (!filter) {
    state.rows << FilterEditRow{};
    return state;
  }
  // A filter without a root is treated as matching everything, which also makes the dereference
  // below valid.
  const FilterNodePtr root = filter->root() ? filter->root() : FilterAll::instance();
  const FilterDecomposition parts = decomposeFilter(*root);
  state.matchAll = parts.matchAll;
  state.rows = parts.rows;
  // Remembers the tree the rows cannot show, so that saving the form without adding rows writes
  // the same tree back.
  if (!parts.editable) state.keptRoot = root;
  state.scope = filter->scope();
  // The form has room for one adjustment, so the first rule fills it.
  if (!filter->scoreRules().isEmpty()) {
    const ScoreRule& rule = filter->scoreRules().first();
    state.scoreText = QString::number(rule.delta());
    state.absolute = rule.absolute();
  }
  return state;
}

// Checks run in a fixed order, name, rows, then score, and the first failure is returned. The
// score comes last because its check needs the finished root.
std::variant<FilterEditSave, QString> checkFilterEdit(const AppLocalizations& texts,
                                                      const FilterEditState& state) {
  const QString name = trimText(state.name);
  if (name.isEmpty()) return texts.filterEditNameRequired();
  QList<FilterNodePtr> conditions;
  for (const FilterEditRow& row : state.rows) {
    auto value = parseFilterValue(texts, row.field, row.value);
    if (const auto* error = std::get_if<QString>(&value)) {
      return texts.filterEditConditionError(filterFieldLabel(texts, row.field), *error);
    }
    conditions << std::make_shared<FilterCondition>(row.field, row.relation,
                                                    std::get<FilterValue>(value));
  }
  FilterNodePtr root;
  // Rows win over the kept root: adding even one row to a filter that could not be shown replaces
  // its old tree.
  if (!conditions.isEmpty()) {
    root = state.matchAll ? FilterNodePtr(std::make_shared<FilterAnd>(conditions))
                          : FilterNodePtr(std::make_shared<FilterOr>(conditions));
  } else if (state.keptRoot) {
    root = state.keptRoot;
  } else {
    root = FilterAll::instance();
  }
  std::optional<qint64> delta;
  const QString score = trimText(state.scoreText);
  // A blank score means no rule and leaves delta empty, whereas "0" is a number and does give a
  // delta. The scope is checked only when there is a score.
  if (!score.isEmpty()) {
    delta = filter_edit_logic_detail::integerOf(score);
    if (!delta) return texts.filterEditScoreAdjustmentInvalid();
    if (matchesEverything(*root)) return texts.filterEditScoreMatchesAll();
    if (scoreScopeChoosesNothing(state.scope)) return texts.scoreScopeEmptyError();
  }
  return FilterEditSave{name, root, delta};
}

// Old conditions are needed because messages they matched may lose an adjustment, and the new root
// because its matches may gain one. A filter with two rules saved with a score gives three
// conditions. Duplicates are not removed.
QList<FilterNodePtr> filterRescoreConditions(const std::optional<SavedFilter>& before,
                                             const std::optional<FilterEditSave>& after) {
  QList<FilterNodePtr> out;
  if (before) {
    for (const ScoreRule& rule : before->scoreRules()) out << rule.condition();
  }
  if (after && after->delta) out << after->root;
  return out;
}

QCoro::Task<FilterSaveOutcome> saveFilterEdit(std::shared_ptr<AppStorage> storage,
                                              const AppLocalizations& texts, FilterEditSave save,
                                              bool absolute, ScoreScope scope, qint64 serverId,
                                              std::optional<qint64> groupId,
                                              std::optional<SavedFilter> loadedFilter) {
  // The texts are held by address across the awaits, so the caller must keep them alive until the
  // task has finished.
  const AppLocalizations* l10n = &texts;
  FilterGroupSave write;
  write.name = save.name;
  write.root = save.root;
  write.absolute = absolute;
  write.delta = save.delta;
  write.scope = scope;
  write.serverId = serverId;
  write.existingGroupId = groupId;
  if (loadedFilter) write.existingFilterId = loadedFilter->id();
  FilterSaveOutcome outcome;
  // This await stands outside the try block: a failed save propagates to the caller, and no
  // rescoring is attempted.
  outcome.groupId = co_await saveFilterGroup(*storage, write);
  // Uses the filter as it was loaded, before the write, since its old rules are no longer the
  // stored ones.
  const QList<FilterNodePtr> conditions = filterRescoreConditions(loadedFilter, save);
  if (conditions.isEmpty()) co_return outcome;
  try {
    const qint64 changed = co_await filter_edit_logic_detail::rescore(storage, conditions);
    outcome.message = l10n->scoreRuleSavedRescored(changed);
  } catch (...) {
    outcome.message = l10n->scoreRuleRescoreFailed(exceptionText(std::current_exception()));
  }
  co_return outcome;
}

QCoro::Task<FilterDeleteOutcome> deleteFilterGroup(std::shared_ptr<AppStorage> storage,
                                                   const AppLocalizations& texts, Group group,
                                                   std::optional<SavedFilter> loadedFilter) {
  const AppLocalizations* l10n = &texts;
  FilterDeleteOutcome outcome;
  try {
    if (!storage->groups || !storage->savedFilters) {
      throw StateError(QStringLiteral("The groups are not available"));
    }
    // The group goes first, then the filter it refers to, if it has one. An error in either step
    // ends the task with a message and without rescoring.
    co_await storage->groups->remove(group.id());
    if (group.filterId()) co_await storage->savedFilters->remove(*group.filterId());
  } catch (...) {
    outcome.message = l10n->commonError(exceptionText(std::current_exception()));
    co_return outcome;
  }
  // Set before rescoring, so a failure there still reports the group as deleted.
  outcome.deleted = true;
  // With nothing after the deletion, only the old rules' conditions count. They come from the
  // task's own copy of the filter, which outlasts the stored one.
  const QList<FilterNodePtr> conditions = filterRescoreConditions(loadedFilter, std::nullopt);
  if (conditions.isEmpty()) co_return outcome;
  try {
    const qint64 changed = co_await filter_edit_logic_detail::rescore(storage, conditions);
    outcome.message = l10n->scoreRuleRescored(changed);
  } catch (...) {
    outcome.message = l10n->scoreRuleRescoreFailed(exceptionText(std::current_exception()));
  }
  co_return outcome;
}

}  // namespace lw
