#include "backend/groups/group_providers.h"

#include "backend/groups/group_counts.h"
#include "backend/groups/special_groups.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {

const NotifierProvider<StreamNotifier<QList<ServerConfig>>> serversProvider =
    streamProvider<QList<ServerConfig>>(
        "servers", [](Ref& ref) { return ref.watch(storageProvider)->servers->watchAll(); });

const ProviderFamily<std::optional<ServerConfig>, qint64> serverConfigProvider{
    "serverConfig", [](Ref& ref, const qint64& id) -> std::optional<ServerConfig> {
      const AsyncValue<QList<ServerConfig>> servers = ref.watch(serversProvider);
      if (const auto* list = servers.valueOrNull()) {
        for (const ServerConfig& s : *list) {
          if (s.id() == id) return s;
        }
      }
      return std::nullopt;
    }};

const ProviderFamily<std::optional<ServerKind>, qint64> serverKindProvider{
    "serverKind", [](Ref& ref, const qint64& id) -> std::optional<ServerKind> {
      const auto server = ref.watch(serverConfigProvider(id));
      if (!server) return std::nullopt;
      return server->kind();
    }};

const ProviderFamily<QString, qint64> serverUserNameProvider{
    "serverUserName", [](Ref& ref, const qint64& id) {
      const auto server = ref.watch(serverConfigProvider(id));
      return server ? server->userName() : QString();
    }};

const NotifierFamily<StreamNotifier<QList<Group>>, qint64> groupsProvider = streamFamily<
    QList<Group>, qint64>("groups", [](Ref& ref, const qint64& serverId) {
  return ref.watch(storageProvider)->groups->watchByServer(serverId).map([](const QList<Group>& g) {
    QList<Group> sorted = g;
    sortGroups(sorted);
    return sorted;
  });
});

const ProviderFamily<AsyncValue<QList<Group>>, qint64> visibleGroupsProvider{
    "visibleGroups", [](Ref& ref, const qint64& serverId) {
      const AsyncValue<QList<Group>> groups = ref.watch(groupsProvider(serverId));
      const bool showInvisible = ref.watch(showInvisibleGroupsProvider(serverId));
      const auto* list = groups.valueOrNull();
      if (!list) return groups;  // loading and error pass through
      return AsyncValue<QList<Group>>::data(visibleGroupsOf(*list, showInvisible));
    }};

const NotifierFamily<StreamNotifier<GroupCounts>, qint64> groupCountsProvider =
    streamFamily<GroupCounts, qint64>("groupCounts", [](Ref& ref, const qint64& groupId) {
      return ref.watch(storageProvider)->groups->watchCounts(groupId);
    });

const NotifierFamily<StreamNotifier<GroupCounts>, qint64> starredCountsProvider =
    streamFamily<GroupCounts, qint64>("starredCounts", [](Ref& ref, const qint64& serverId) {
      return ref.watch(storageProvider)->messages->watchStarred(serverId).map(&foldGroupCounts);
    });

const NotifierFamily<StreamNotifier<GroupCounts>, qint64> personalCountsProvider =
    streamFamily<GroupCounts, qint64>("personalCounts", [](Ref& ref, const qint64& serverId) {
      auto storage = ref.watch(storageProvider);
      const QString userName = ref.watch(serverUserNameProvider(serverId));
      return storage->messages->watchPersonal(serverId, userName).map(&foldGroupCounts);
    });

}  // namespace lw
