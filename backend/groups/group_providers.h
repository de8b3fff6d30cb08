// The providers through which views reach servers, groups, templates, the address book and the
// counters. Every family is kept for the life of the process.
//
//   serversProvider                       every server, live
//   serverConfigProvider(id)              that server, or none (also while loading or failed)
//   serverKindProvider(id)                its kind, or none
//   serverUserNameProvider(id)            its user name, or "" (no such server)
//   groupProvider(groupId)                one group, loaded once; new only when invalidated
//   groupsProvider(serverId)              the server's groups, live, in the order of compareGroups
//   visibleGroupsProvider(serverId)       hidden groups left out unless "show_invisible_<id>"
//   filteredGroupsProvider(serverId)      under "unread_groups_only_<id>", groups with nothing
//                                         unread left out (their counters watched)
//   composeTemplatesProvider              every compose template, live, by name then id
//   resolvedTemplateProvider(key)         the template a message in that group would use
//   addressBookProvider                   every address-book entry, live
//
//   groupCountsProvider(groupId)          the counters of an ordinary group, live (batched per
//                                         server when a batch source is set)
//   starredCountsProvider(serverId)       the starred list folded
//   personalCountsProvider(serverId)      the personal list of the server's user name folded
//   filterCountsProvider(groupId)         a filter group's query, kept to its server, folded
//   countsProviderFor / groupRowCounts    the counters a group row shows, chosen by kind
//   serverCountsProvider(serverId)        fresh and unread summed over the visible groups
//   serverDraftsProvider(serverId)        the server's drafts, live
//   serverUnsentProvider(serverId)        drafts plus outbound spool entries waiting
//   serverOutboxCountProvider(serverId)   outbound spool entries waiting
//
// The unsent and outbox counts are counted again after every completed sync of any server. They
// hear of syncs through syncCompletionEventsProvider: the open backend's engine's broadcast
// events (SyncEngine::events()); a stream that ends at once without a backend.
#pragma once

#include <QList>
#include <map>
#include <optional>

#include "backend/app_storage.h"
#include "backend/providers/async_providers.h"
#include "core/compose/compose_template.h"
#include "core/model/records.h"
#include "sync/sync_engine.h"

namespace lw {

extern const NotifierProvider<StreamNotifier<QList<ServerConfig>>> serversProvider;
extern const ProviderFamily<std::optional<ServerConfig>, qint64> serverConfigProvider;
extern const ProviderFamily<std::optional<ServerKind>, qint64> serverKindProvider;
extern const ProviderFamily<QString, qint64> serverUserNameProvider;
extern const NotifierFamily<FutureNotifier<std::optional<Group>>, qint64> groupProvider;
extern const NotifierFamily<StreamNotifier<QList<Group>>, qint64> groupsProvider;
extern const ProviderFamily<AsyncValue<QList<Group>>, qint64> visibleGroupsProvider;
extern const ProviderFamily<AsyncValue<QList<Group>>, qint64> filteredGroupsProvider;
extern const NotifierProvider<StreamNotifier<QList<ComposeTemplate>>> composeTemplatesProvider;

// Which template a message of the group would use; draftPick is the draft's own choice.
struct ResolvedTemplateKey {
  std::optional<int> draftPick;
  qint64 groupId = 0;
  qint64 serverId = 0;
  auto operator<=>(const ResolvedTemplateKey&) const = default;
};
// None until the templates, the server and its groups have data (and when the server is gone).
extern const ProviderFamily<std::optional<ComposeTemplate>, ResolvedTemplateKey>
    resolvedTemplateProvider;
extern const NotifierProvider<StreamNotifier<QList<AddressBookEntry>>> addressBookProvider;

// The counters of an ordinary group: from its server's batched map when start-up set a
// serverGroupCountsSourceProvider (group_counts_batch.h), else from the group's own query.
extern const ProviderFamily<AsyncValue<GroupCounts>, qint64> groupCountsProvider;
// The group's own query (GroupRepository::watchCounts).
extern const NotifierFamily<StreamNotifier<GroupCounts>, qint64> groupQueryCountsProvider;
extern const NotifierFamily<StreamNotifier<GroupCounts>, qint64> starredCountsProvider;
extern const NotifierFamily<StreamNotifier<GroupCounts>, qint64> personalCountsProvider;
// All-zero counts (once, then the stream ends) for a missing group or filter.
extern const NotifierFamily<StreamNotifier<GroupCounts>, qint64> filterCountsProvider;

// The counters a row of the group reads: starred and personal by the server, filter groups by
// their query, every other kind by its own query.
const ProviderOf<AsyncValue<GroupCounts>>& countsProviderFor(const Group& group);
// `watch` is the caller's own watch (a Ref's, a view's): called with the chosen provider, it
// returns its value and makes the caller follow it.
template <typename Watch>
AsyncValue<GroupCounts> groupRowCounts(Watch&& watch, const Group& group) {
  return watch(countsProviderFor(group));
}
inline AsyncValue<GroupCounts> groupRowCounts(Ref& ref, const Group& group) {
  return ref.watch(countsProviderFor(group));
}

struct ServerCounts {
  qint64 fresh = 0;
  qint64 unread = 0;
  bool operator==(const ServerCounts&) const = default;
};
// Sums the counters of the groups whose own flag is visible (the "show invisible" setting plays
// no part). A group whose counters failed adds its last value; one without any value adds 0.
class ServerCountsNotifier : public Notifier<ServerCounts> {
 public:
  explicit ServerCountsNotifier(qint64 serverId) : _serverId(serverId) {}
  ServerCounts build() override;

 private:
  qint64 _serverId;
  std::map<qint64, GroupCounts> _last;
};
extern const NotifierFamily<ServerCountsNotifier, qint64> serverCountsProvider;

extern const NotifierFamily<StreamNotifier<QList<Draft>>, qint64> serverDraftsProvider;
extern const NotifierFamily<StreamNotifier<qint64>, qint64> serverUnsentProvider;
extern const NotifierFamily<StreamNotifier<qint64>, qint64> serverOutboxCountProvider;

// The sync engine's broadcast events, for the recounts above. Start-up overrides it with the
// engine's events() (or the stream of its own sync-events provider); until then it never emits.
extern const Provider<EventStream<ServerSyncEvent>> syncCompletionEventsProvider;

}  // namespace lw
