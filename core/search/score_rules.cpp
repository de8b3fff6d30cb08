#include "core/search/score_rules.h"

#include <QHash>

#include "core/runtime/errors.h"
#include "core/model/message_types.h"
#include "core/ports/repositories.h"

namespace lw {
namespace {
namespace score_rules_detail {

QString shownJson(const Json& value) {
  if (value.is_string()) return jsonToString(value);
  return writeJson(value);
}

const Json& memberOf(const Json& map, const char* key) {
  static const Json kNull;
  const auto it = map.find(key);
  return it == map.end() ? kNull : *it;
}

bool isInt64(const Json& value) {
  return value.is_number_integer() &&
         !(value.is_number_unsigned() &&
           value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()));
}

qint64 readInt64(const Json& value, const char* what) {
  if (!isInt64(value)) {
    throw FormatError(QStringLiteral("Expected an integer ") + QLatin1StringView(what) +
                      QStringLiteral(", got ") + shownJson(value));
  }
  return value.get<qint64>();
}

QList<qint64> sortedIds(const QSet<qint64>& ids) {
  QList<qint64> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace score_rules_detail
}  // namespace

size_t qHash(const ScoreScope& scope, size_t seed) {
  if (const auto* s = std::get_if<ServerScoreScope>(&scope)) {
    return ::qHash(s->serverId, ::qHash(1, seed));
  }
  if (const auto* g = std::get_if<GroupScoreScope>(&scope)) {
    // Independent of the set's order.
    size_t h = 0;
    for (qint64 id : g->groupIds) h += ::qHash(id, 0x9e37);
    return ::qHash(quint64(h), ::qHash(2, seed));
  }
  return ::qHash(0, seed);
}

QString scoreScopeText(const ScoreScope& scope) {
  if (const auto* s = std::get_if<ServerScoreScope>(&scope)) {
    return QStringLiteral("ScoreScope.server(") + QString::number(s->serverId) + u')';
  }
  if (const auto* g = std::get_if<GroupScoreScope>(&scope)) {
    QStringList ids;
    for (qint64 id : score_rules_detail::sortedIds(g->groupIds)) ids.append(QString::number(id));
    return QStringLiteral("ScoreScope.groups(") + ids.join(u',') + u')';
  }
  return QStringLiteral("ScoreScope.global");
}

ScoreRule scoreRuleFromJson(const Json& map) {
  const Json& condition = score_rules_detail::memberOf(map, "condition");
  if (!condition.is_object()) {
    throw FormatError(QStringLiteral("Expected object at rule.condition, got ") +
                      score_rules_detail::shownJson(condition));
  }
  FilterNodePtr node = filterNodeFromJson(condition);
  const qint64 delta =
      score_rules_detail::readInt64(score_rules_detail::memberOf(map, "delta"), "delta");
  const Json& absolute = score_rules_detail::memberOf(map, "absolute");
  if (!absolute.is_null() && !absolute.is_boolean()) {
    throw FormatError(QStringLiteral("Expected a boolean absolute, got ") +
                      score_rules_detail::shownJson(absolute));
  }
  return ScoreRule(std::move(node), delta, absolute.is_boolean() && absolute.get<bool>());
}

Json scoreRuleToJson(const ScoreRule& rule) {
  Json out = Json::object();
  out["condition"] = filterNodeToJson(*rule.condition());
  out["delta"] = rule.delta();
  out["absolute"] = rule.absolute();
  return out;
}

ScoreScope scoreScopeFromJson(const Json& map) {
  const Json& kind = score_rules_detail::memberOf(map, "kind");
  if (kind == "global") return GlobalScoreScope{};
  if (kind == "server")
    return ServerScoreScope{
        score_rules_detail::readInt64(score_rules_detail::memberOf(map, "serverId"), "serverId")};
  if (kind == "groups") {
    GroupScoreScope scope;
    const Json& ids = score_rules_detail::memberOf(map, "groupIds");
    if (!ids.is_null()) {
      if (!ids.is_array()) {
        throw FormatError(QStringLiteral("Expected a list of integers groupIds, got ") +
                          score_rules_detail::shownJson(ids));
      }
      for (const Json& id : ids)
        scope.groupIds.insert(score_rules_detail::readInt64(id, "group id"));
    }
    return scope;
  }
  throw FormatError(QStringLiteral("Unknown score scope kind: ") +
                    score_rules_detail::shownJson(kind));
}

Json scoreScopeToJson(const ScoreScope& scope) {
  Json out = Json::object();
  if (const auto* s = std::get_if<ServerScoreScope>(&scope)) {
    out["kind"] = "server";
    out["serverId"] = s->serverId;
  } else if (const auto* g = std::get_if<GroupScoreScope>(&scope)) {
    out["kind"] = "groups";
    out["groupIds"] = Json::array();
    for (qint64 id : score_rules_detail::sortedIds(g->groupIds)) out["groupIds"].push_back(id);
  } else {
    out["kind"] = "global";
  }
  return out;
}

bool scoreScopeApplies(const ScoreScope& scope, qint64 groupId, std::optional<qint64> serverId) {
  if (const auto* s = std::get_if<ServerScoreScope>(&scope)) {
    return serverId && *serverId == s->serverId;
  }
  if (const auto* g = std::get_if<GroupScoreScope>(&scope)) return g->groupIds.contains(groupId);
  return true;
}

QCoro::Task<qint64> rescoreMatching(MessageRepository& messages, SavedFilterSource savedFilters,
                                    QList<FilterNodePtr> conditions, GroupRepository& groups) {
  if (conditions.isEmpty()) co_return 0;
  const QList<SavedFilter> filters = co_await savedFilters();

  QList<MessageSummary> candidates;
  bool testsScore = false;
  for (const FilterNodePtr& condition : conditions) {
    if (treeUsesField(*condition, FilterField::score)) testsScore = true;
  }
  if (testsScore) {
    candidates = co_await messages.query(FilterAll::instance(), std::nullopt);
  } else {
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
