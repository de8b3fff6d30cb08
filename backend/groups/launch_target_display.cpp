/*
 * Resolves the stored launch target, which is only a kind and an id, into the records to display.
 * A group target takes two lookups, first the group and then the server it belongs to; a server
 * target takes one. A failed lookup ends the computation with none.
 */
#include "backend/groups/launch_target_display.h"

#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {

const NotifierProvider<FutureNotifier<std::optional<LaunchTargetDisplay>>>
    launchTargetDisplayProvider = futureProvider<std::optional<LaunchTargetDisplay>>(
        "launchTargetDisplay", [](Ref& ref) -> QCoro::Task<std::optional<LaunchTargetDisplay>> {
          const std::optional<LaunchTarget> target = ref.watch(launchTargetProvider);
          if (!target) co_return std::nullopt;
          // The value is not used; watching it only makes a change of the server list run this
          // again.
          ref.watch(serversProvider);
          const std::shared_ptr<AppStorage> storage = ref.watch(storageProvider);
          std::optional<Group> group;
          // Right as it stands for a server target. For a group target the id is the group's and
          // is replaced below: group 12 on server 3 ends with a lookup of server 3.
          qint64 serverId = target->id;
          if (target->kind == LaunchTarget::Kind::group) {
            auto finding = storage->groups->getById(target->id);
            group = co_await finding;
            if (!group) co_return std::nullopt;
            serverId = group->serverId();
          }
          auto finding = storage->servers->getById(serverId);
          std::optional<ServerConfig> server = co_await finding;
          if (!server) co_return std::nullopt;
          co_return LaunchTargetDisplay{std::move(group), std::move(*server)};
        });

}  // namespace lw
