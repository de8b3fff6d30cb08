/*
 * Converts score rules and scopes to and from JSON, hashes and prints scopes, and decides whether
 * a scope covers a message. The JSON readers go through the helpers at the top, which turn a
 * missing key into null and reject a wrong type with FormatError, so a reader either returns a
 * complete value or throws. Group ids sit in an unordered set, so the text and JSON forms share
 * one sorting helper and the hash adds up per-id hashes; equal scopes thus give equal results.
 * Functions that take a scope test for the server and group alternatives and treat what remains as
 * global.
 */
#include "core/search/saved_filter.h"

#include <QHash>

#include "core/runtime/errors.h"

namespace lw {
namespace {
namespace saved_filter_detail {

// Used for error messages: a string bypasses the JSON writer and appears as its bare text.
QString shownJson(const Json& value) {
  if (value.is_string()) return jsonToString(value);
  return writeJson(value);
}

// A missing key yields a static null, so callers treat absent and null alike. Otherwise the
// reference points into `map` and must not outlive it.
const Json& memberOf(const Json& map, const char* key) {
  static const Json kNull;
  const auto it = map.find(key);
  return it == map.end() ? kNull : *it;
}

// Unsigned values above the qint64 maximum are refused because the later conversion would wrap:
// 9223372036854775808 would read as a negative number. A float such as 7.0 is not an integer here
// either.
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

}  // namespace saved_filter_detail
}  // namespace

size_t qHash(const ScoreScope& scope, size_t seed) {
  if (const auto* s = std::get_if<ServerScoreScope>(&scope)) {
    return ::qHash(s->serverId, ::qHash(1, seed));
  }
  if (const auto* g = std::get_if<GroupScoreScope>(&scope)) {
    // Independent of the set's order.
    size_t h = 0;
    // The per-id seed is fixed, so the sum depends on the ids alone; the caller's seed enters
    // once, in the return below.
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
    for (qint64 id : saved_filter_detail::sortedIds(g->groupIds)) ids.append(QString::number(id));
    return QStringLiteral("ScoreScope.groups(") + ids.join(u',') + u')';
  }
  return QStringLiteral("ScoreScope.global");
}

ScoreRule scoreRuleFromJson(const Json& map) {
  const Json& condition = saved_filter_detail::memberOf(map, "condition");
  if (!condition.is_object()) {
    throw FormatError(QStringLiteral("Expected object at rule.condition, got ") +
                      saved_filter_detail::shownJson(condition));
  }
  FilterNodePtr node = filterNodeFromJson(condition);
  // There is no default for `delta`: an absent key arrives as null and fails the integer check.
  const qint64 delta =
      saved_filter_detail::readInt64(saved_filter_detail::memberOf(map, "delta"), "delta");
  const Json& absolute = saved_filter_detail::memberOf(map, "absolute");
  if (!absolute.is_null() && !absolute.is_boolean()) {
    throw FormatError(QStringLiteral("Expected a boolean absolute, got ") +
                      saved_filter_detail::shownJson(absolute));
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
  const Json& kind = saved_filter_detail::memberOf(map, "kind");
  if (kind == "global") return GlobalScoreScope{};
  if (kind == "server")
    return ServerScoreScope{
        saved_filter_detail::readInt64(saved_filter_detail::memberOf(map, "serverId"), "serverId")};
  if (kind == "groups") {
    GroupScoreScope scope;
    const Json& ids = saved_filter_detail::memberOf(map, "groupIds");
    // An absent or null list gives an empty set, which covers no message at all, unlike the global
    // scope. Repeated ids collapse in the set.
    if (!ids.is_null()) {
      if (!ids.is_array()) {
        throw FormatError(QStringLiteral("Expected a list of integers groupIds, got ") +
                          saved_filter_detail::shownJson(ids));
      }
      for (const Json& id : ids)
        scope.groupIds.insert(saved_filter_detail::readInt64(id, "group id"));
    }
    return scope;
  }
  throw FormatError(QStringLiteral("Unknown score scope kind: ") +
                    saved_filter_detail::shownJson(kind));
}

Json scoreScopeToJson(const ScoreScope& scope) {
  Json out = Json::object();
  if (const auto* s = std::get_if<ServerScoreScope>(&scope)) {
    out["kind"] = "server";
    out["serverId"] = s->serverId;
  } else if (const auto* g = std::get_if<GroupScoreScope>(&scope)) {
    out["kind"] = "groups";
    out["groupIds"] = Json::array();
    // Sorting keeps the output independent of set order: {9, 2, 5} is written as [2, 5, 9].
    for (qint64 id : saved_filter_detail::sortedIds(g->groupIds)) out["groupIds"].push_back(id);
  } else {
    out["kind"] = "global";
  }
  return out;
}

// A server scope rejects a message whose server is unknown. A group scope looks at `groupId`
// alone, so callers need `serverId` only when server scopes are in play.
bool scoreScopeApplies(const ScoreScope& scope, qint64 groupId, std::optional<qint64> serverId) {
  if (const auto* s = std::get_if<ServerScoreScope>(&scope)) {
    return serverId && *serverId == s->serverId;
  }
  if (const auto* g = std::get_if<GroupScoreScope>(&scope)) return g->groupIds.contains(groupId);
  return true;
}

}  // namespace lw
