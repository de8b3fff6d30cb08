// Filter groups as one unit with their saved filter: saveFilterGroup writes the filter and then
// the group, and puts the filter back as it was when the group cannot be written;
// uniquifyGroupName proposes a name that no group of the server bears yet.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "core/search/saved_filter.h"

namespace lw {

class GroupRepository;
class SavedFilterRepository;
struct AppStorage;

// What a filter group is saved from. `name` is trimmed and non-empty (the callers check); no
// `delta` means the filter carries no score rule; the scope is stored also without one.
struct FilterGroupSave {
  QString name;
  FilterNodePtr root;
  bool absolute = false;
  std::optional<qint64> delta;
  ScoreScope scope = GlobalScoreScope{};
  qint64 serverId = 0;
  std::optional<qint64> existingGroupId;
  std::optional<qint64> existingFilterId;
};

// Writes the saved filter (with one score rule over `root` when a delta is given), then the
// group: the edited one with only its name and filter replaced, else a new visible, subscribed
// filter group. Returns the group's id. A score rule whose tree matches every message fails with
// the ArgumentError "a score rule must not match every message in the store" before anything is
// written. When the group write fails, a new filter is deleted again and an edited one written
// back as it was read; then the group write's error propagates.
QCoro::Task<qint64> saveFilterGroup(GroupRepository& groups, SavedFilterRepository& filters,
                                    FilterGroupSave save);
QCoro::Task<qint64> saveFilterGroup(const AppStorage& storage, FilterGroupSave save);
// The same with the values one by one, in the order the score rule dialog has them.
QCoro::Task<qint64> saveFilterGroup(const AppStorage& storage, QString name, FilterNodePtr root,
                                    bool absolute, std::optional<qint64> delta, ScoreScope scope,
                                    qint64 serverId,
                                    std::optional<qint64> existingGroupId = std::nullopt,
                                    std::optional<qint64> existingFilterId = std::nullopt);

// The first of name, "name 2", "name 3", … that no group of the server bears in any mix of
// letter case.
QCoro::Task<QString> uniquifyGroupName(GroupRepository& groups, qint64 serverId, QString name);

}  // namespace lw
