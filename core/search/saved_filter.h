// Score rules, the scopes they apply to and saved filters: the values the saved-filter store
// keeps and the rescoring reads.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <variant>

#include "core/runtime/json.h"
#include "core/search/filters.h"

namespace lw {

// Adds `delta` to a message's score when the condition holds, or sets the score to `delta` when
// `absolute`. Compared by identity.
class ScoreRule {
 public:
  ScoreRule(FilterNodePtr condition, qint64 delta, bool absolute = false)
      : _condition(std::move(condition)), _delta(delta), _absolute(absolute) {}

  const FilterNodePtr& condition() const { return _condition; }
  qint64 delta() const { return _delta; }
  bool absolute() const { return _absolute; }

 private:
  FilterNodePtr _condition;
  qint64 _delta;
  bool _absolute;
};

// All messages. Every value equals every other.
struct GlobalScoreScope {
  bool operator==(const GlobalScoreScope&) const { return true; }
};
// The messages of the groups of one server.
struct ServerScoreScope {
  qint64 serverId = 0;
  bool operator==(const ServerScoreScope& other) const { return serverId == other.serverId; }
};
// The messages of a set of groups.
struct GroupScoreScope {
  QSet<qint64> groupIds;
  bool operator==(const GroupScoreScope& other) const { return groupIds == other.groupIds; }
};
using ScoreScope = std::variant<GlobalScoreScope, ServerScoreScope, GroupScoreScope>;

size_t qHash(const ScoreScope& scope, size_t seed = 0);
// "ScoreScope.global", "ScoreScope.server(7)", "ScoreScope.groups(2,5,9)".
QString scoreScopeText(const ScoreScope& scope);

// A named filter: the tree of its filter group and the score rules it carries. Compared by
// identity.
class SavedFilter {
 public:
  SavedFilter(qint64 id, QString name, FilterNodePtr root, QList<ScoreRule> scoreRules = {},
              ScoreScope scope = GlobalScoreScope{})
      : _id(id),
        _name(std::move(name)),
        _root(std::move(root)),
        _scoreRules(std::move(scoreRules)),
        _scope(std::move(scope)) {}

  qint64 id() const { return _id; }
  const QString& name() const { return _name; }
  const FilterNodePtr& root() const { return _root; }
  const QList<ScoreRule>& scoreRules() const { return _scoreRules; }
  const ScoreScope& scope() const { return _scope; }

 private:
  qint64 _id;
  QString _name;
  FilterNodePtr _root;
  QList<ScoreRule> _scoreRules;
  ScoreScope _scope;
};

// {"condition": node, "delta": n, "absolute": bool}; a missing "absolute" reads as false.
ScoreRule scoreRuleFromJson(const Json& map);
Json scoreRuleToJson(const ScoreRule& rule);
// {"kind": "global"}, {"kind": "server", "serverId": n}, {"kind": "groups", "groupIds": [...]}
// (ids ascending).
ScoreScope scoreScopeFromJson(const Json& map);
Json scoreScopeToJson(const ScoreScope& scope);

// Whether the scope covers a message of that group; `serverId` is the group's server when known.
bool scoreScopeApplies(const ScoreScope& scope, qint64 groupId, std::optional<qint64> serverId);

}  // namespace lw
