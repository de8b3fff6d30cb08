// The providers through which views reach servers and groups. Kept for the life of the process.
//
//   serversProvider                       every server, live
//   serverConfigProvider(id)              that server, or none (also while loading or failed)
//   serverKindProvider(id)                its kind, or none
//   serverUserNameProvider(id)            its user name, or "" (no such server)
//   groupsProvider(serverId)              the server's groups, live, in the order of compareGroups
//   visibleGroupsProvider(serverId)       hidden groups left out unless "show_invisible_<id>"
//   groupCountsProvider(groupId)          the counters of an ordinary group, live
//   starredCountsProvider(serverId)       the starred list folded
//   personalCountsProvider(serverId)      the personal list of the server's user name folded
#pragma once

#include <QList>
#include <optional>

#include "backend/app_storage.h"
#include "backend/providers/async_providers.h"
#include "core/model/records.h"

namespace lw {

extern const NotifierProvider<StreamNotifier<QList<ServerConfig>>> serversProvider;
extern const ProviderFamily<std::optional<ServerConfig>, qint64> serverConfigProvider;
extern const ProviderFamily<std::optional<ServerKind>, qint64> serverKindProvider;
extern const ProviderFamily<QString, qint64> serverUserNameProvider;
extern const NotifierFamily<StreamNotifier<QList<Group>>, qint64> groupsProvider;
extern const ProviderFamily<AsyncValue<QList<Group>>, qint64> visibleGroupsProvider;
extern const NotifierFamily<StreamNotifier<GroupCounts>, qint64> groupCountsProvider;
extern const NotifierFamily<StreamNotifier<GroupCounts>, qint64> starredCountsProvider;
extern const NotifierFamily<StreamNotifier<GroupCounts>, qint64> personalCountsProvider;

}  // namespace lw
