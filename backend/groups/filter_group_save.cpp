/*
 * Writes a saved filter and the group that carries its id, so that a failure leaves neither half
 * behind where it can be undone. The filter goes first because the group needs the id its upsert
 * returns. The two AppStorage overloads only gather repositories or values and end in the
 * repository overload, which does the checks, both writes and the undo.
 */
#include "backend/groups/filter_group_save.h"

#include <exception>

#include "backend/app_storage.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"

namespace lw {

QCoro::Task<qint64> saveFilterGroup(GroupRepository& groups, SavedFilterRepository& filters,
                                    FilterGroupSave save) {
  // Must come before the check below, which dereferences the tree.
  if (!save.root) save.root = FilterAll::instance();
  if (save.delta && matchesEverything(*save.root)) {
    throw ArgumentError(QStringLiteral("a score rule must not match every message in the store"));
  }
  // Read before the upsert overwrites it, since the undo below writes this copy back. It stays
  // empty for a new filter.
  std::optional<SavedFilter> previous;
  if (save.existingFilterId) previous = co_await filters.getById(*save.existingFilterId);
  QList<ScoreRule> rules;
  if (save.delta) rules.append(ScoreRule(save.root, *save.delta, save.absolute));
  // Values written are named: GCC 12 destroys temporaries of a co_await expression twice.
  const SavedFilter written(save.existingFilterId.value_or(0), save.name, save.root, rules,
                            save.scope);
  const qint64 filterId = co_await filters.upsert(written);

  // The error is carried out of the handler because co_await is not allowed inside a catch block,
  // and the undo has to await.
  std::exception_ptr failure;
  try {
    std::optional<Group> existing;
    // An id whose group is no longer found falls through to the creation below, which reuses that
    // id.
    if (save.existingGroupId) existing = co_await groups.getById(*save.existingGroupId);
    if (existing) {
      const Group edited = existing->copyWith({.name = save.name, .filterId = filterId});
      const qint64 id = co_await groups.upsert(edited);
      co_return id;
    }
    Group::Fields f;
    f.id = save.existingGroupId.value_or(0);
    f.serverId = save.serverId;
    f.name = save.name;
    f.kind = GroupKind::filter;
    f.subscribed = true;
    f.visible = true;
    f.filterId = filterId;
    const Group created(std::move(f));
    const qint64 id = co_await groups.upsert(created);
    co_return id;
  } catch (...) {
    failure = std::current_exception();
  }
  // Undo the filter write; a failing undo must not hide the group write's error.
  try {
    // With no earlier filter to restore, the one just written is removed by its new id.
    if (previous) {
      co_await filters.upsert(*previous);
    } else {
      co_await filters.remove(filterId);
    }
  } catch (...) {}
  std::rethrow_exception(failure);
}

QCoro::Task<qint64> saveFilterGroup(const AppStorage& storage, FilterGroupSave save) {
  if (!storage.groups || !storage.savedFilters) {
    throw StateError(QStringLiteral("The groups are not available"));
  }
  // The repositories stay alive for the whole write even when the storage goes meanwhile.
  const std::shared_ptr<GroupRepository> groups = storage.groups;
  const std::shared_ptr<SavedFilterRepository> filters = storage.savedFilters;
  const qint64 id = co_await saveFilterGroup(*groups, *filters, save);
  co_return id;
}

QCoro::Task<qint64> saveFilterGroup(const AppStorage& storage, QString name, FilterNodePtr root,
                                    bool absolute, std::optional<qint64> delta, ScoreScope scope,
                                    qint64 serverId, std::optional<qint64> existingGroupId,
                                    std::optional<qint64> existingFilterId) {
  FilterGroupSave save;
  save.name = std::move(name);
  save.root = std::move(root);
  save.absolute = absolute;
  save.delta = delta;
  save.scope = std::move(scope);
  save.serverId = serverId;
  save.existingGroupId = existingGroupId;
  save.existingFilterId = existingFilterId;
  const qint64 id = co_await saveFilterGroup(storage, save);
  co_return id;
}

// The number is always put after the original name: with "News" and "News 2" taken, the third
// look-up tries "News 3", not "News 2 3".
QCoro::Task<QString> uniquifyGroupName(GroupRepository& groups, qint64 serverId, QString name) {
  QString candidate = name;
  for (qint64 n = 2;; ++n) {
    if (!(co_await groups.getByName(serverId, candidate))) co_return candidate;
    candidate = name + u' ' + QString::number(n);
  }
}

}  // namespace lw
