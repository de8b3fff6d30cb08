/*
 * Saves filters as a name plus one JSON text and rebuilds them on reading. upsert passes the
 * filter through savedFilterToJson; getById and watchAll pass rows through filterOfRow to
 * savedFilterFromJson, which checks the shape before it builds anything. The two JSON functions
 * must stay in step, since text written by one is read by the other.
 */
#include "db/repositories/drift_saved_filter_repository.h"

#include "core/runtime/errors.h"
#include "db/rows/template_rows.h"
#include "db/sql_connection.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_saved_filter_repository_detail {

// Errors from the JSON text pass straight through. In watchAll this means that one malformed row
// fails the whole list, not just its own entry.
SavedFilter filterOfRow(const SqlRow& row) {
  return savedFilterFromJson(row.at(u"id").toInteger(), row.at(u"name").toText(),
                             row.at(u"filter_json").toText());
}

}  // namespace drift_saved_filter_repository_detail
}  // namespace

// The filter must have a root, because the pointer is dereferenced here without a test.
QString savedFilterToJson(const SavedFilter& filter) {
  Json out = Json::object();
  out["root"] = filterNodeToJson(*filter.root());
  Json rules = Json::array();
  for (const ScoreRule& rule : filter.scoreRules()) {
    const Json written = scoreRuleToJson(rule);
    // Always in this member order, whatever the rule writer produces.
    Json ordered = Json::object();
    ordered["condition"] = written.at("condition");
    ordered["delta"] = written.at("delta");
    // A rule written without "absolute" is stored with false, so a rule with only a condition and
    // a delta of 5 gets all three members in the text.
    ordered["absolute"] = written.contains("absolute") ? written.at("absolute") : Json(false);
    rules.push_back(std::move(ordered));
  }
  out["scoreRules"] = std::move(rules);
  out["scoreScope"] = scoreScopeToJson(filter.scope());
  return writeJson(out);
}

SavedFilter savedFilterFromJson(qint64 id, QString name, const QString& json) {
  const Json parsed = parseJson(json);
  if (!parsed.is_object())
    throw TypeError(QStringLiteral("Expected a JSON object of a saved filter, found %1")
                        .arg(jsonKindName(parsed)));
  // The root is the one required member. The iterator is compared with end() first, as it may not
  // be dereferenced when the member is missing.
  const auto root = parsed.find("root");
  if (root == parsed.end() || !root->is_object())
    throw TypeError(QStringLiteral("Expected an object \"root\" in a saved filter"));
  FilterNodePtr tree = filterNodeFromJson(*root);

  QList<ScoreRule> rules;
  const auto rulesIt = parsed.find("scoreRules");
  // Missing and null both mean no rules. A value of another kind is an error, so damaged text is
  // not mistaken for a filter without rules.
  if (rulesIt != parsed.end() && !rulesIt->is_null()) {
    if (!rulesIt->is_array())
      throw TypeError(QStringLiteral("Expected an array \"scoreRules\" in a saved filter, found %1")
                          .arg(jsonKindName(*rulesIt)));
    for (const Json& rule : *rulesIt) {
      if (!rule.is_object())
        throw TypeError(
            QStringLiteral("Expected a score rule object, found %1").arg(jsonKindName(rule)));
      rules.append(scoreRuleFromJson(rule));
    }
  }

  // The scope used when the member is missing or null. A text holding nothing but a valid "root"
  // thus loads with no score rules and the global scope.
  ScoreScope scope = GlobalScoreScope{};
  const auto scopeIt = parsed.find("scoreScope");
  if (scopeIt != parsed.end() && !scopeIt->is_null()) {
    if (!scopeIt->is_object())
      throw TypeError(
          QStringLiteral("Expected an object \"scoreScope\" in a saved filter, found %1")
              .arg(jsonKindName(*scopeIt)));
    scope = scoreScopeFromJson(*scopeIt);
  }
  // The id and name come from the row's own columns; the JSON text carries neither.
  return SavedFilter(id, std::move(name), std::move(tree), std::move(rules), std::move(scope));
}

QCoro::Task<std::optional<SavedFilter>> DriftSavedFilterRepository::getById(qint64 id) {
  auto read = _db.worker().run([id](SqlConnection& c) -> std::optional<SavedFilter> {
    const auto row = c.selectOne(QStringLiteral("SELECT * FROM saved_filters WHERE id = ?"), {id});
    // Only a missing row gives nullopt. A row whose text cannot be read throws instead, so the two
    // cases stay apart for the caller.
    if (!row) return std::nullopt;
    return drift_saved_filter_repository_detail::filterOfRow(*row);
  });
  auto result = co_await read;
  co_return result;
}

EventStream<QList<SavedFilter>> DriftSavedFilterRepository::watchAll() {
  return _db.worker().watch({savedFiltersTable()}, [](SqlConnection& c) {
    QList<SavedFilter> out;
    // There is no ORDER BY, so the order of the list is not guaranteed; a caller that needs one
    // has to sort.
    for (const SqlRow& row : c.select(QStringLiteral("SELECT * FROM saved_filters")))
      out.append(drift_saved_filter_repository_detail::filterOfRow(row));
    return out;
  });
}

// An id of 0 marks a filter that has not been saved yet: it is inserted, and the new id is
// returned. Another id must belong to an existing row, and the same id comes back.
QCoro::Task<qint64> DriftSavedFilterRepository::upsert(SavedFilter filter) {
  const qint64 id = filter.id();
  SavedFiltersCompanion changes;
  // The id is not among the changes, so an insert leaves it to the database and an update cannot
  // alter it.
  changes.name = filter.name();
  changes.filterJson = savedFilterToJson(filter);
  const ChangeSet row = changes.toChangeSet();
  if (id == 0) {
    const QList<TableUpdate> updates{TableUpdate{savedFiltersTable(), UpdateKind::insert}};
    auto insert = _db.worker().write(
        updates, [row](SqlConnection& c) { return savedFiltersTable().insert(c, row); });
    const qint64 newId = co_await insert;
    co_return qint64(newId);
  }
  const QList<TableUpdate> updates{TableUpdate{savedFiltersTable(), UpdateKind::update}};
  auto update = _db.worker().write(updates, [row, id](SqlConnection& c) {
    return savedFiltersTable().update(c, row, QStringLiteral("id = ?"), {id});
  });
  const qint64 changed = co_await update;
  // An update that matches no row is no SQL error, so the count is checked here. Without it,
  // saving a filter that was deleted meanwhile would look like a success.
  if (changed == 0)
    throw StateError(QStringLiteral("Cannot update missing saved filter %1").arg(id));
  co_return qint64(id);
}

// Deleting an id that has no row does nothing and raises no error, unlike upsert.
QCoro::Task<> DriftSavedFilterRepository::remove(qint64 id) {
  const QList<TableUpdate> updates{TableUpdate{savedFiltersTable(), UpdateKind::remove}};
  auto done = _db.worker().write(updates, [id](SqlConnection& c) {
    c.execute(QStringLiteral("DELETE FROM saved_filters WHERE id = ?"), {id});
  });
  co_await done;
}

}  // namespace lw
