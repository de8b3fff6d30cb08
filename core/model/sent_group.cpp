#include "core/model/sent_group.h"

#include <exception>

#include "core/ports/repositories.h"
#include "core/runtime/errors.h"

namespace lw {

QCoro::Task<qint64> ensureSentGroup(GroupRepository& groups, qint64 serverId) {
  const QString name = QStringLiteral("Sent");
  if (auto existing = co_await groups.getByName(serverId, name)) co_return existing->id();

  std::exception_ptr insertFailure;
  try {
    Group::Fields sent;  // every optional field absent
    sent.id = 0;
    sent.serverId = serverId;
    sent.name = name;
    sent.description = QString();
    sent.kind = GroupKind::sent;
    sent.subscribed = true;
    sent.visible = true;
    sent.purgeRead = false;
    Group group(std::move(sent));  // named for co_await (core/runtime/async.h)
    auto stored = groups.upsert(std::move(group));
    co_return co_await stored;
  } catch (const StateError&) {
    // Group names are unique per server: a concurrent caller may have stored it first.
    insertFailure = std::current_exception();
  }
  if (auto stored = co_await groups.getByName(serverId, name)) co_return stored->id();
  std::rethrow_exception(insertFailure);
}

}  // namespace lw
