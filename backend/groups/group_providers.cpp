#include "backend/groups/group_providers.h"

#include <QSet>
#include <variant>

#include "backend/app_backend.h"
#include "backend/groups/group_counts.h"
#include "backend/groups/group_counts_batch.h"
#include "backend/groups/special_groups.h"
#include "backend/reader/reader_message_repository.h"
#include "backend/settings/setting_notifiers.h"
#include "core/runtime/stream_helpers.h"
#include "core/search/saved_filter.h"
#include "db/repositories/drift_message_repository.h"

namespace lw {

namespace {
namespace group_providers_detail {

// A stream that never emits: its provider stays loading until a watched value changes.
template <typename T>
EventStream<T> pendingStream() {
  return EventStream<T>([](StreamSink<T>) {});
}

template <typename T>
EventStream<T> errorStream(std::exception_ptr error) {
  return EventStream<T>([error](StreamSink<T> out) { out.addError(error); });
}

EventStream<GroupCounts> zeroCountsOnce() {
  return EventStream<GroupCounts>([](StreamSink<GroupCounts> out) {
    out.add(zeroGroupCounts());
    out.close();
  });
}

// Loads the saved filter, then forwards its watched query kept to `groupIds`, folded.
// What a filter group's counts listen to: the store's counts of its list, or the summaries of
// every match where the store cannot count them.
struct FilterCountsWatch {
  Subscription<GroupCounts> counts;
  Subscription<QList<MessageSummary>> query;
};

QCoro::Task<> runFilterCounts(std::shared_ptr<AppStorage> storage, qint64 filterId, qint64 serverId,
                              QSet<qint64> groupIds, StreamSink<GroupCounts> out,
                              std::shared_ptr<FilterCountsWatch> watch) {
  std::optional<SavedFilter> filter;
  try {
    auto load = storage->savedFilters->getById(filterId);
    filter = co_await load;
  } catch (...) {
    out.addError(std::current_exception());
    co_return;
  }
  if (out.isCancelled()) co_return;
  if (!filter) {
    out.add(zeroGroupCounts());
    out.close();
    co_return;
  }
  if (const auto windowed = std::dynamic_pointer_cast<WindowedMessageRepository>(storage->messages))
    if (DriftMessageRepository* store = windowed->plainStore()) {
      // Counted by the store, a read mark changing the counts of its row alone.
      watch->counts = store->watchFilterCounts(serverId, filter->root())
                          .listen([out](const GroupCounts& counts) { out.add(counts); },
                                  [out](std::exception_ptr e) { out.addError(e); });
      co_return;
    }
  watch->query = storage->messages->watchQuery(filter->root())
                     .listen(
                         [out, groupIds](const QList<MessageSummary>& all) {
                           QList<MessageSummary> own;
                           for (const MessageSummary& m : all) {
                             if (groupIds.contains(m.groupId())) own.append(m);
                           }
                           out.add(foldGroupCounts(own));
                         },
                         [out](std::exception_ptr e) { out.addError(e); });
}

// The server's drafts (when `withDrafts`) plus its outbound spool entries waiting to be sent.
QCoro::Task<qint64> countWaiting(std::shared_ptr<SpoolRepository> spool, qint64 serverId,
                                 bool withDrafts, QList<Draft> drafts) {
  auto read = spool->pendingSend(serverId);
  const QList<SpoolEntry> pending = co_await read;
  qint64 n = pending.size();
  if (withDrafts) {
    for (const Draft& d : drafts) {
      if (d.serverId() == serverId) ++n;
    }
  }
  co_return n;
}

// One count per drafts list, in order and one at a time (so a value never goes back to an older
// state); the member is invalidated, and so counts afresh, after every completed sync.
EventStream<qint64> waitingStream(Ref& ref, qint64 serverId, bool withDrafts,
                                  const ProviderBase& self) {
  auto storage = ref.watch(storageProvider);
  const EventStream<ServerSyncEvent> events = ref.watch(syncCompletionEventsProvider);
  ProviderContainer* scope = &ref.container();
  const ProviderBase* member = &self;
  auto completions = std::make_shared<Subscription<ServerSyncEvent>>(
      events.listen([scope, member](const ServerSyncEvent& e) {
        if (std::holds_alternative<SyncCompleted>(e.event)) scope->invalidate(*member);
      }));
  ref.onDispose([completions] { completions->cancel(); });
  std::shared_ptr<SpoolRepository> spool = storage->spool;
  return asyncMap(storage->drafts->watchAll(), [spool, serverId, withDrafts](QList<Draft> drafts) {
    return countWaiting(spool, serverId, withDrafts, std::move(drafts));
  });
}

}  // namespace group_providers_detail
}  // namespace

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

const NotifierFamily<FutureNotifier<std::optional<Group>>, qint64> groupProvider =
    futureFamily<std::optional<Group>, qint64>(
        "group", [](Ref& ref, const qint64& groupId) -> QCoro::Task<std::optional<Group>> {
          return ref.watch(storageProvider)->groups->getById(groupId);
        });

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

const ProviderFamily<AsyncValue<QList<Group>>, qint64> filteredGroupsProvider{
    "filteredGroups", [](Ref& ref, const qint64& serverId) {
      const AsyncValue<QList<Group>> visible = ref.watch(visibleGroupsProvider(serverId));
      const bool unreadOnly = ref.watch(unreadGroupsOnlyProvider(serverId));
      const auto* list = visible.valueOrNull();
      if (!list || !unreadOnly) return visible;
      QList<Group> kept;
      for (const Group& g : *list) {
        const GroupKind kind = g.kind();
        if (kind == GroupKind::netmail || kind == GroupKind::sent || kind == GroupKind::starred) {
          kept.append(g);  // kept whatever their counters say: not watched
          continue;
        }
        const AsyncValue<GroupCounts> counts = groupRowCounts(ref, g);
        const CountsState state = counts.hasValue()   ? CountsState::ready
                                  : counts.hasError() ? CountsState::failed
                                                      : CountsState::loading;
        const qint64 unread = counts.hasValue() ? counts.valueOrNull()->unread() : 0;
        if (keptWhenUnreadOnly(kind, state, unread)) kept.append(g);
      }
      return AsyncValue<QList<Group>>::data(std::move(kept));
    }};

const NotifierProvider<StreamNotifier<QList<ComposeTemplate>>> composeTemplatesProvider =
    streamProvider<QList<ComposeTemplate>>("composeTemplates", [](Ref& ref) {
      return ref.watch(storageProvider)->composeTemplates->watchAll();
    });

const ProviderFamily<std::optional<ComposeTemplate>, ResolvedTemplateKey> resolvedTemplateProvider{
    "resolvedTemplate",
    [](Ref& ref, const ResolvedTemplateKey& key) -> std::optional<ComposeTemplate> {
      const AsyncValue<QList<ComposeTemplate>> templates = ref.watch(composeTemplatesProvider);
      const std::optional<ServerConfig> server = ref.watch(serverConfigProvider(key.serverId));
      const AsyncValue<QList<Group>> groups = ref.watch(groupsProvider(key.serverId));
      if (!templates.hasValue() || !server || !groups.hasValue()) return std::nullopt;
      const Group* group = nullptr;
      for (const Group& g : *groups.valueOrNull()) {
        if (g.id() == key.groupId) group = &g;
      }
      return resolveComposeTemplateIn(*templates.valueOrNull(), &*server, group, key.draftPick);
    }};

const NotifierProvider<StreamNotifier<QList<AddressBookEntry>>> addressBookProvider =
    streamProvider<QList<AddressBookEntry>>("addressBook", [](Ref& ref) {
      return ref.watch(storageProvider)->addressBook->watchAll();
    });

const NotifierFamily<StreamNotifier<GroupCounts>, qint64> groupQueryCountsProvider =
    streamFamily<GroupCounts, qint64>("groupQueryCounts", [](Ref& ref, const qint64& groupId) {
      return ref.watch(storageProvider)->groups->watchCounts(groupId);
    });

const ProviderFamily<AsyncValue<GroupCounts>, qint64> groupCountsProvider{
    "groupCounts", [](Ref& ref, const qint64& groupId) -> AsyncValue<GroupCounts> {
      if (!ref.watch(serverGroupCountsSourceProvider)) {
        return ref.watch(groupQueryCountsProvider(groupId));
      }
      // The group's server, loaded once (a group never moves to another server).
      const AsyncValue<std::optional<Group>> group = ref.watch(groupProvider(groupId));
      if (group.hasError()) return AsyncValue<GroupCounts>::error(group.errorOrNull());
      if (group.isLoading()) return AsyncValue<GroupCounts>::loading();
      const std::optional<Group>& g = *group.valueOrNull();
      if (!g) return AsyncValue<GroupCounts>::data(zeroGroupCounts());  // as the query counts it
      const AsyncValue<ServerGroupCounts> all = ref.watch(serverGroupCountsProvider(g->serverId()));
      if (all.hasError()) return AsyncValue<GroupCounts>::error(all.errorOrNull());
      if (all.isLoading()) return AsyncValue<GroupCounts>::loading();
      return AsyncValue<GroupCounts>::data(all.valueOrNull()->value(groupId, zeroGroupCounts()));
    }};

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

const NotifierFamily<StreamNotifier<GroupCounts>, qint64> filterCountsProvider =
    streamFamily<GroupCounts, qint64>("filterCounts", [](Ref& ref, const qint64& groupId) {
      using group_providers_detail::errorStream;
      using group_providers_detail::pendingStream;
      auto storage = ref.watch(storageProvider);
      const AsyncValue<std::optional<Group>> group = ref.watch(groupProvider(groupId));
      if (group.hasError()) return errorStream<GroupCounts>(group.errorOrNull());
      if (group.isLoading()) return pendingStream<GroupCounts>();
      const std::optional<Group>& g = *group.valueOrNull();
      if (!g || !g->filterId()) return group_providers_detail::zeroCountsOnce();
      const AsyncValue<QList<Group>> serverGroups = ref.watch(groupsProvider(g->serverId()));
      if (serverGroups.hasError()) return errorStream<GroupCounts>(serverGroups.errorOrNull());
      if (serverGroups.isLoading()) return pendingStream<GroupCounts>();
      QSet<qint64> ids;
      for (const Group& member : *serverGroups.valueOrNull()) ids.insert(member.id());
      const qint64 filterId = *g->filterId();
      const qint64 serverId = g->serverId();
      return EventStream<GroupCounts>([storage, filterId, serverId,
                                       ids](StreamSink<GroupCounts> out) {
        auto watch = std::make_shared<group_providers_detail::FilterCountsWatch>();
        out.onCancel([watch] {
          watch->counts.cancel();
          watch->query.cancel();
        });
        detach(
            group_providers_detail::runFilterCounts(storage, filterId, serverId, ids, out, watch),
            QStringLiteral("filter counts"));
      });
    });

const ProviderOf<AsyncValue<GroupCounts>>& countsProviderFor(const Group& group) {
  switch (countsSourceOf(group.kind())) {
    case CountsSource::starred:
      return starredCountsProvider(group.serverId());
    case CountsSource::personal:
      return personalCountsProvider(group.serverId());
    case CountsSource::filter:
      return filterCountsProvider(group.id());
    case CountsSource::group:
      break;
  }
  return groupCountsProvider(group.id());
}

ServerCounts ServerCountsNotifier::build() {
  ServerCounts sum;
  const AsyncValue<QList<Group>> groups = ref().watch(groupsProvider(_serverId));
  std::map<qint64, GroupCounts> last;
  if (const auto* list = groups.valueOrNull()) {
    for (const Group& g : *list) {
      if (!g.visible()) continue;
      const AsyncValue<GroupCounts> counts = ref().watch(groupCountsProvider(g.id()));
      std::optional<GroupCounts> value;
      if (const GroupCounts* now = counts.valueOrNull()) {
        value = *now;
      } else if (counts.hasError()) {
        const auto it = _last.find(g.id());
        if (it != _last.end()) value = it->second;  // the last value counts while failed
      }
      if (!value) continue;
      last.insert_or_assign(g.id(), *value);
      sum.fresh += value->fresh();
      sum.unread += value->unread();
    }
  }
  _last = std::move(last);
  return sum;
}

const NotifierFamily<ServerCountsNotifier, qint64> serverCountsProvider{
    "serverCounts",
    [](const qint64& serverId) { return std::make_unique<ServerCountsNotifier>(serverId); }};

const NotifierFamily<StreamNotifier<QList<Draft>>, qint64> serverDraftsProvider = streamFamily<
    QList<Draft>, qint64>("serverDrafts", [](Ref& ref, const qint64& serverId) {
  return ref.watch(storageProvider)->drafts->watchAll().map([serverId](const QList<Draft>& all) {
    QList<Draft> own;
    for (const Draft& d : all) {
      if (d.serverId() == serverId) own.append(d);
    }
    return own;
  });
});

const NotifierFamily<StreamNotifier<qint64>, qint64> serverUnsentProvider =
    streamFamily<qint64, qint64>("serverUnsent", [](Ref& ref, const qint64& serverId) {
      return group_providers_detail::waitingStream(ref, serverId, true,
                                                   serverUnsentProvider(serverId));
    });

const NotifierFamily<StreamNotifier<qint64>, qint64> serverOutboxCountProvider =
    streamFamily<qint64, qint64>("serverOutboxCount", [](Ref& ref, const qint64& serverId) {
      return group_providers_detail::waitingStream(ref, serverId, false,
                                                   serverOutboxCountProvider(serverId));
    });

const Provider<EventStream<ServerSyncEvent>> syncCompletionEventsProvider{
    "syncCompletionEvents", [](Ref& ref) { return ref.watch(syncEventsProvider); }};

}  // namespace lw
