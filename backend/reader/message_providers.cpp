#include "backend/reader/message_providers.h"

#include <algorithm>
#include <mutex>

#include "backend/app_backend.h"
#include "backend/groups/blocked_senders.h"
#include "backend/groups/group_providers.h"
#include "backend/providers/async_providers.h"
#include "backend/reader/article_gates.h"
#include "backend/reader/reader_message_repository.h"
#include "backend/reader/reader_rows.h"
#include "backend/settings/setting_notifiers.h"
#include "core/charset/mojibake_repair.h"
#include "core/search/filters.h"
#include "core/search/message_paging.h"
#include "core/search/saved_filter.h"
#include "core/search/threading.h"
#include "db/repositories/drift_message_repository.h"

namespace lw {
namespace {
namespace message_providers_detail {

bool isThreaded(MessageSortMode mode) {
  return mode == MessageSortMode::thread || mode == MessageSortMode::threadActivity;
}

// Messages scoring at or below this are left out of the lists while scoring is on.
constexpr qint64 hiddenScore = -100;

// A stream that never emits: the provider stays loading until a watched value changes.
template <typename T>
EventStream<T> pendingStream() {
  return EventStream<T>([](StreamSink<T>) {});
}

std::shared_ptr<WindowedMessageRepository> windowedOf(const std::shared_ptr<AppStorage>& storage) {
  auto repository = std::dynamic_pointer_cast<WindowedMessageRepository>(storage->messages);
  if (!repository)
    throw StateError(QStringLiteral("AppStorage.messages does not offer windowed reads"));
  return repository;
}

DriftMessageRepository& plainStoreOf(const std::shared_ptr<WindowedMessageRepository>& repository) {
  DriftMessageRepository* store = repository->plainStore();
  if (!store) throw StateError(QStringLiteral("AppStorage.messages is not over the message store"));
  return *store;
}

// A stream that `make` gives once it has read what it needs (its failure is the stream's
// error); cancelling, pausing and resuming reach the stream it gave.
template <typename T>
EventStream<T> deferredStream(std::function<QCoro::Task<EventStream<T>>()> make) {
  struct Run {
    bool cancelled = false;
    Subscription<T> subscription;
  };
  return EventStream<T>([make](StreamSink<T> sink) {
    auto run = std::make_shared<Run>();
    sink.onCancel([run] {
      run->cancelled = true;
      run->subscription.cancel();
    });
    sink.onPause([run] { run->subscription.pause(); });
    sink.onResume([run] { run->subscription.resume(); });
    const auto start = [](std::function<QCoro::Task<EventStream<T>>()> make,
                          std::shared_ptr<Run> run, StreamSink<T> sink) -> QCoro::Task<> {
      std::optional<EventStream<T>> stream;
      try {
        QCoro::Task<EventStream<T>> made = make();
        stream = co_await std::move(made);
      } catch (...) {
        if (!run->cancelled) sink.addError(std::current_exception());
        co_return;
      }
      if (run->cancelled) co_return;
      run->subscription = stream->listen([sink](const T& value) { sink.add(value); },
                                         [sink](std::exception_ptr e) { sink.addError(e); },
                                         [sink] { sink.close(); });
    };
    (void)start(make, run, sink);
  });
}

// The tree of the filter group's saved filter, read once; one that matches nothing when the
// group has no filter or it is gone.
QCoro::Task<std::shared_ptr<const FilterNode>> savedFilterTree(std::shared_ptr<AppStorage> storage,
                                                               Group group) {
  if (group.filterId()) {
    QCoro::Task<std::optional<SavedFilter>> read =
        storage->savedFilters->getById(*group.filterId());
    if (const std::optional<SavedFilter> saved = co_await std::move(read)) co_return saved->root();
  }
  co_return matchNothingFilter();
}

// The saved filters, kept while the program runs: a filter group's key rows find their tree here
// at once (a tree read when they are watched again would come after the writes queued meanwhile,
// such as the read mark of the row that was chosen, and miss the rows those writes change).
const NotifierProvider<StreamNotifier<QList<SavedFilter>>> savedFiltersProvider =
    streamProvider<QList<SavedFilter>>("readerSavedFilters", [](Ref& ref) {
      return ref.watch(storageProvider)->savedFilters->watchAll();
    });

// The filter group's list: the saved filter read once, then its live query kept to the server's
// groups, to unread messages unless read ones are shown, and sorted.
EventStream<QList<MessageSummary>> filterGroupStream(std::shared_ptr<AppStorage> storage,
                                                     Group group, QSet<qint64> serverGroups,
                                                     MessageOrder order, bool descending,
                                                     bool showRead) {
  return deferredStream<QList<MessageSummary>>(
      [=]() -> QCoro::Task<EventStream<QList<MessageSummary>>> {
        const std::shared_ptr<const FilterNode> tree = co_await savedFilterTree(storage, group);
        const MessageCompare compare = messageComparator(order, descending);
        co_return storage->messages->watchQuery(tree).map([=](const QList<MessageSummary>& list) {
          QList<MessageSummary> kept;
          for (const MessageSummary& m : list)
            if (serverGroups.contains(m.groupId()) && (showRead || !m.state().isRead()))
              kept.append(m);
          std::stable_sort(kept.begin(), kept.end(),
                           [&compare](const MessageSummary& a, const MessageSummary& b) {
                             return compare(a, b) < 0;
                           });
          return kept;
        });
      });
}

// Whether two key lists give the same threads: everything but the read marks is equal.
bool sameThreads(const QList<MessageThreadKey>& a, const QList<MessageThreadKey>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].dateKey != b[i].dateKey || a[i].threadId != b[i].threadId ||
        a[i].parentId != b[i].parentId)
      return false;
  return true;
}

// The state of one subscription to a thread window.
struct ThreadWindowRun {
  bool cancelled = false;
  bool reading = false;
  bool again = false;
  MessageWindow counts;
  // The keys last read and their flattening; none before the first read.
  std::optional<QList<MessageThreadKey>> lastKeys;
  QList<ThreadRow<qint64>> lastRows;
  Subscription<MessageWindow> trigger;
};

// Reads the summaries of the window's rows of the last flattening and emits the window.
QCoro::Task<> emitThreadWindow(std::shared_ptr<WindowedMessageRepository> repo, GroupWindowKey key,
                               std::shared_ptr<ThreadWindowRun> run,
                               StreamSink<MessageListWindow> sink) {
  MessageListWindow window;
  window.threadRows = run->lastRows;
  window.total = window.threadRows.size();
  window.unread = run->counts.unread;
  window.firstRow = std::clamp(key.firstRow, 0, int(window.threadRows.size()));
  const auto slice = window.threadRows.mid(window.firstRow, std::max(0, key.size));
  QList<qint64> ids;
  ids.reserve(slice.size());
  for (const auto& row : slice) ids.append(row.item);
  QList<MessageSummary> summaries;
  if (!ids.isEmpty()) summaries = co_await repo->getSummaries(ids);
  if (run->cancelled) co_return;
  QHash<qint64, qsizetype> at;
  for (qsizetype i = 0; i < summaries.size(); ++i) at.insert(summaries[i].id(), i);
  for (const auto& row : slice)
    if (const auto it = at.constFind(row.item); it != at.cend())
      window.rows.append(ReaderRow{summaries[*it], row.depth, row.orphan});
  sink.add(std::move(window));
}

// One round of reads for the triggers seen so far: the window at once from the last flattening
// (so a changed mark shows after a read of the window's rows alone), then the keys, and the
// window again when the threads changed. Triggers that come meanwhile give one more round.
QCoro::Task<> readThreadWindow(std::shared_ptr<WindowedMessageRepository> repo, GroupWindowKey key,
                               bool byActivity, bool newestFirst, bool unreadOnly,
                               std::shared_ptr<ThreadWindowRun> run,
                               StreamSink<MessageListWindow> sink) {
  run->reading = true;
  do {
    run->again = false;
    try {
      if (run->lastKeys) {
        co_await emitThreadWindow(repo, key, run, sink);
        if (run->cancelled) co_return;
      }
      auto keys = co_await repo->threadKeys(key.groupId, unreadOnly);
      if (run->cancelled) co_return;
      const bool changed = !run->lastKeys || !sameThreads(keys, *run->lastKeys);
      if (changed) run->lastRows = flattenThreadKeys(keys, byActivity, newestFirst);
      run->lastKeys = std::move(keys);
      if (changed) co_await emitThreadWindow(repo, key, run, sink);
    } catch (...) {
      if (!run->cancelled) sink.addError(std::current_exception());
    }
  } while (run->again && !run->cancelled);
  run->reading = false;
}

// The thread window: after every commit to the group's messages (the one-row window watch
// serves as the trigger and gives the counts), a round of readThreadWindow.
EventStream<MessageListWindow> threadWindowStream(std::shared_ptr<WindowedMessageRepository> repo,
                                                  GroupWindowKey key, bool byActivity,
                                                  bool newestFirst, bool unreadOnly) {
  return EventStream<MessageListWindow>([=](StreamSink<MessageListWindow> sink) {
    auto run = std::make_shared<ThreadWindowRun>();
    sink.onCancel([run] {
      run->cancelled = true;
      run->trigger.cancel();
    });
    run->trigger =
        repo->watchGroupWindow(key.groupId, MessageOrder::byDate, false, unreadOnly, std::nullopt,
                               1)
            .listen(
                [=](const MessageWindow& counts) {
                  run->counts = counts;
                  if (run->reading) {
                    run->again = true;
                    return;
                  }
                  (void)readThreadWindow(repo, key, byActivity, newestFirst, unreadOnly, run, sink);
                },
                [sink](std::exception_ptr e) { sink.addError(e); }, [sink] { sink.close(); });
  });
}

}  // namespace message_providers_detail
}  // namespace

bool messageIsForwarded(ProviderContainer& scope, qint64 messageId) {
  const AsyncValue<std::optional<MessageBody>> body = scope.read(messageBodyProvider(messageId));
  const auto* loaded = body.valueOrNull();
  return loaded && loaded->has_value() && articleIsForwarded((*loaded)->extras());
}

std::shared_ptr<const FilterNode> matchNothingFilter() {
  static const std::shared_ptr<const FilterNode> tree =
      std::make_shared<FilterNot>(FilterAll::instance());
  return tree;
}

const NotifierFamily<SettableNotifier<std::optional<MessageSortChoice>>, qint64>
    messageSortOverrideProvider{
        "messageSortOverride", [](const qint64&) {
          return std::make_unique<SettableNotifier<std::optional<MessageSortChoice>>>();
        }};

const ProviderFamily<MessageSortChoice, qint64> messageSortProvider{
    "messageSort", [](Ref& ref, const qint64& groupId) {
      const auto chosen = ref.watch(messageSortOverrideProvider(groupId));
      return chosen ? *chosen : ref.watch(defaultMessageSortProvider);
    }};

const NotifierFamily<SettableNotifier<std::optional<bool>>, qint64> showReadOverrideProvider{
    "showReadOverride",
    [](const qint64&) { return std::make_unique<SettableNotifier<std::optional<bool>>>(); }};

const ProviderFamily<bool, qint64> showReadProvider{
    "showRead", [](Ref& ref, const qint64& groupId) {
      const auto chosen = ref.watch(showReadOverrideProvider(groupId));
      return chosen ? *chosen : ref.watch(defaultShowReadProvider);
    }};

const NotifierFamily<StreamNotifier<QList<MessageSummary>>, qint64> groupMessagesProvider =
    streamFamily<QList<MessageSummary>, qint64>(
        "groupMessages", [](Ref& ref, const qint64& groupId) -> EventStream<QList<MessageSummary>> {
          ref.watch(repairMojibakeProvider);
          const MessageSortChoice sort = ref.watch(messageSortProvider(groupId));
          const MessageOrder order = messageSortModeOrder(sort.mode);
          const bool descending =
              message_providers_detail::isThreaded(sort.mode) ? false : sort.descending;
          const bool showRead = ref.watch(showReadProvider(groupId));
          const bool unreadOnly = !showRead;
          auto storage = ref.watch(storageProvider);
          const auto& repository = storage->messages;
          const AsyncValue<std::optional<Group>> loaded = ref.watch(groupProvider(groupId));
          if (loaded.hasError()) loaded.value();  // rethrows: the list shows the error
          const auto* group = loaded.valueOrNull();
          if (!group) return message_providers_detail::pendingStream<QList<MessageSummary>>();
          if (!group->has_value())
            return repository->watchGroup(groupId, order, descending, unreadOnly);
          const Group& g = **group;
          switch (g.kind()) {
            case GroupKind::starred:
              return repository->watchStarred(g.serverId(), order, descending, unreadOnly);
            case GroupKind::personal:
              return repository->watchPersonal(g.serverId(),
                                               ref.watch(serverUserNameProvider(g.serverId())),
                                               order, descending, unreadOnly);
            case GroupKind::filter: {
              const AsyncValue<QList<Group>> groups = ref.watch(groupsProvider(g.serverId()));
              if (groups.hasError()) groups.value();
              const auto* list = groups.valueOrNull();
              if (!list) return message_providers_detail::pendingStream<QList<MessageSummary>>();
              QSet<qint64> ids;
              for (const Group& member : *list) ids.insert(member.id());
              return message_providers_detail::filterGroupStream(storage, g, ids, order, descending,
                                                                 showRead);
            }
            default:
              return repository->watchGroup(groupId, order, descending, unreadOnly);
          }
        });

const NotifierFamily<StreamNotifier<MessageListWindow>, GroupWindowKey> groupWindowProvider =
    streamFamily<MessageListWindow, GroupWindowKey>(
        "groupWindow", [](Ref& ref, const GroupWindowKey& key) -> EventStream<MessageListWindow> {
          ref.watch(repairMojibakeProvider);
          const MessageSortChoice sort = ref.watch(messageSortProvider(key.groupId));
          const bool unreadOnly = !ref.watch(showReadProvider(key.groupId));
          auto repository = message_providers_detail::windowedOf(ref.watch(storageProvider));
          if (message_providers_detail::isThreaded(sort.mode))
            return message_providers_detail::threadWindowStream(
                repository, key, sort.mode == MessageSortMode::threadActivity, sort.descending,
                unreadOnly);
          return repository
              ->watchGroupWindow(key.groupId, messageSortModeOrder(sort.mode), sort.descending,
                                 unreadOnly, key.after, key.size)
              .map([](const MessageWindow& window) {
                MessageListWindow out;
                out.rows.reserve(window.items.size());
                for (const MessageSummary& m : window.items)
                  out.rows.append(ReaderRow{m, 0, false});
                out.total = window.total;
                out.unread = window.unread;
                out.nextCursor = window.nextCursor;
                return out;
              });
        });

const NotifierFamily<SettableNotifier<QList<qint64>>, qint64> readerKeptIdsProvider{
    "readerKeptIds",
    [](const qint64&) { return std::make_unique<SettableNotifier<QList<qint64>>>(); }};

namespace {
namespace message_providers_detail {

// The senders' names as the reader shows them with repair on, each stored name repaired once
// (the store's thread judges them; the lock keeps the memo whole should two threads).
class RepairedSenderNames {
 public:
  MessageAddressee shown(const MessageAddressee& sender) {
    const QString name = sender.name();
    QString repaired;
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      if (const auto it = _repaired.constFind(name); it != _repaired.cend()) {
        repaired = *it;
      } else {
        repaired = repairMojibake(name).text;
        if (_repaired.size() >= 100000) _repaired.clear();
        _repaired.insert(name, repaired);
      }
    }
    return repaired == name ? sender : MessageAddressee(repaired, sender.ftn(), sender.raw());
  }

 private:
  std::mutex _mutex;
  QHash<QString, QString> _repaired;
};

// What the store leaves out for their senders as the key rows do: none while no sender is
// blocked. With repair on the names are judged repaired, as the reader shows them: any stored
// spelling may repair to a blocked name, so every distinct stored name is judged once, alone
// (an entry's address only narrows what its name blocks), and the rows of the names it may
// block are judged with their addresses.
std::optional<SenderFilter> blockedFilterOf(const BlockedSenderMatcher& blocked, bool repairing) {
  if (blocked.isEmpty()) return std::nullopt;
  if (repairing) {
    auto names = std::make_shared<RepairedSenderNames>();
    return SenderFilter{{},
                        {},
                        [blocked, names](const MessageAddressee& sender) {
                          return isBlockedSender(names->shown(sender), blocked);
                        },
                        true};
  }
  const BlockedSenderNames names = blockedSenderNames(blocked);
  return SenderFilter{names.names, names.prefixes, [blocked](const MessageAddressee& sender) {
                        return isBlockedSender(sender, blocked);
                      }};
}

// What one keys provider's last watch kept listed for having turned read, and of which list: a
// rebuild for the same list (the kept ids changed) carries them over to its new watch.
struct TurnedReadMemo {
  MessageSortMode mode = MessageSortMode::date;
  bool descending = false;
  bool unreadOnly = false;
  std::optional<qint64> hiddenScore;
  QList<qint64> ids;

  // Forgets what it kept when the list watched now is another.
  void takeList(const MessageSortChoice& sort, bool unread, std::optional<qint64> hidden) {
    if (mode != sort.mode || descending != sort.descending || unreadOnly != unread ||
        hiddenScore != hidden)
      *this = {sort.mode, sort.descending, unread, hidden, {}};
  }
};

EventStream<GroupRowKeys> groupRowKeysStream(Ref& ref, qint64 groupId,
                                             const std::shared_ptr<TurnedReadMemo>& memo) {
  const MessageSortChoice sort = ref.watch(messageSortProvider(groupId));
  const bool showRead = ref.watch(showReadProvider(groupId));
  const bool unreadOnly = !showRead;
  const bool threaded = message_providers_detail::isThreaded(sort.mode);
  const std::optional<qint64> hiddenScore =
      ref.watch(scoringPrefsProvider).enabled
          ? std::optional<qint64>(message_providers_detail::hiddenScore)
          : std::nullopt;
  const QList<qint64> kept = ref.watch(readerKeptIdsProvider(groupId));
  const BlockedSenderMatcher blocked = ref.watch(blockedSenderMatcherProvider);
  // The store judges the senders' names as the reader shows them (repaired with repair on), but
  // for the messages whose charset toggle shows them otherwise: while any is toggled, it leaves
  // the blocked senders to the holder.
  bool blockedByStore = true;
  if (!blocked.isEmpty()) {
    ref.watch(mojibakeEpochProvider);
    const auto repairing = ref.watch(mojibakeRepositoryProvider);
    blockedByStore = !repairing || repairing->overrides().isEmpty();
  }
  auto storage = ref.watch(storageProvider);
  auto repository = message_providers_detail::windowedOf(storage);
  const AsyncValue<std::optional<Group>> loaded = ref.watch(groupProvider(groupId));
  if (loaded.hasError()) loaded.value();  // rethrows: the list shows the error
  const auto* group = loaded.valueOrNull();
  if (!group) return message_providers_detail::pendingStream<GroupRowKeys>();
  const GroupKind kind = group->has_value() ? (*group)->kind() : GroupKind::echo;
  const bool view =
      kind == GroupKind::starred || kind == GroupKind::personal || kind == GroupKind::filter;
  const bool noneBlocked = blocked.isEmpty();
  const auto ofIds = [threaded, noneBlocked](const MessageListIds& list) {
    GroupRowKeys out;
    out.blockedOut = noneBlocked;
    out.rows.reserve(list.ids.size());
    for (qint64 id : list.ids) out.rows.append(ThreadRow<qint64>{id, 0, false});
    out.flags = list.flags;
    out.chrono = list.chrono;
    out.total = list.total;
    out.unread = list.unread;
    out.threaded = threaded;
    return out;
  };
  if (!view) {
    // Keys and flags from the group's indexes; flag changes in place.
    RowKeysSpec spec;
    spec.groupId = groupId;
    spec.order = threaded ? MessageOrder::byDate : messageSortModeOrder(sort.mode);
    spec.descending = sort.descending;
    spec.unreadOnly = unreadOnly;
    spec.threaded = threaded;
    spec.byActivity = sort.mode == MessageSortMode::threadActivity;
    spec.hiddenScore = hiddenScore;
    spec.keepTurnedRead = unreadOnly;
    spec.keep = kept;
    if (!blocked.isEmpty() && blockedByStore)
      spec.blocked = blockedFilterOf(blocked, ref.watch(repairMojibakeProvider));
    memo->takeList(sort, unreadOnly, hiddenScore);
    spec.turnedRead = memo->ids;
    return repository->watchRowKeys(spec).map(
        [threaded, unreadOnly, memo, blockedByStore](const MessageRowKeys& keys) {
          memo->ids = keys.turnedRead;
          GroupRowKeys out;
          out.rows = keys.rows;
          out.flags = keys.flags;
          out.total = keys.total;
          out.unread = keys.unread;
          out.threaded = threaded;
          out.hiddenUnread = keys.hiddenUnread;
          out.changedIds = keys.changedIds;
          out.keepsTurnedRead = unreadOnly;
          out.dateKeys = keys.dateKeys;
          out.blockedOut = blockedByStore;
          return out;
        });
  }
  const Group& g = **group;
  // A view's keys with their flags and times from the store, threaded there in a thread sort;
  // flag changes in place. An unread-only list keeps listing the rows that turned read while
  // it is watched, as an ordinary group's keys do (the same list watched again keeps them too).
  // Blocked senders and kept rows as for a group.
  memo->takeList(sort, unreadOnly, hiddenScore);
  ListKeysSpec spec;
  if (kind == GroupKind::starred)
    spec.list.scope = MessageListScope::starred(g.serverId());
  else if (kind == GroupKind::personal)
    spec.list.scope =
        MessageListScope::personal(g.serverId(), ref.watch(serverUserNameProvider(g.serverId())));
  spec.list.order = threaded ? MessageOrder::byDate : messageSortModeOrder(sort.mode);
  spec.list.descending = sort.descending;
  spec.list.unreadOnly = unreadOnly;
  spec.hiddenScore = hiddenScore;
  spec.keepTurnedRead = unreadOnly;
  spec.turnedRead = memo->ids;
  spec.threaded = threaded;
  spec.byActivity = sort.mode == MessageSortMode::threadActivity;
  spec.keep = kept;
  if (!blocked.isEmpty() && blockedByStore)
    spec.blocked = blockedFilterOf(blocked, ref.watch(repairMojibakeProvider));
  // The last value's rows and times, shared by the next one that changes flags alone.
  auto last = std::make_shared<GroupRowKeys>();
  const auto keysOf = [ofIds, unreadOnly, memo, last, blockedByStore](const MessageListKeys& keys) {
    memo->ids = keys.turnedRead;
    GroupRowKeys out;
    if (keys.changedIds && last->rows.size() == keys.list.ids.size()) {
      out = *last;
      out.flags = keys.list.flags;
      out.total = keys.list.total;
      out.unread = keys.list.unread;
    } else {
      out = ofIds(keys.list);
      if (out.threaded) {
        out.rows = keys.threadRows;
        out.dateKeys = keys.dateKeys;
      }
    }
    out.hiddenUnread = keys.hiddenUnread;
    out.changedIds = keys.changedIds;
    out.keepsTurnedRead = unreadOnly;
    out.blockedOut = blockedByStore;
    *last = out;
    return out;
  };
  if (kind == GroupKind::filter) {
    // The rows of the server's groups that the saved filter's tree accepts, found by the store
    // (none without a filter, or when it is gone).
    const AsyncValue<QList<SavedFilter>> filters =
        ref.watch(message_providers_detail::savedFiltersProvider);
    if (filters.hasError()) filters.value();
    const auto* saved = filters.valueOrNull();
    if (!saved) return message_providers_detail::pendingStream<GroupRowKeys>();
    std::shared_ptr<const FilterNode> tree = matchNothingFilter();
    for (const SavedFilter& f : *saved)
      if (g.filterId() && f.id() == *g.filterId()) tree = f.root();
    spec.list.scope = MessageListScope::filtered(g.serverId(), std::move(tree));
  }
  return message_providers_detail::plainStoreOf(repository)
      .watchListKeys(std::move(spec))
      .map(keysOf);
}

}  // namespace message_providers_detail
}  // namespace

const NotifierFamily<StreamNotifier<GroupRowKeys>, qint64> groupRowKeysProvider{
    "groupRowKeys",
    [](const qint64& groupId) {
      auto memo = std::make_shared<message_providers_detail::TurnedReadMemo>();
      return std::make_unique<StreamNotifier<GroupRowKeys>>([groupId, memo](Ref& ref) {
        return message_providers_detail::groupRowKeysStream(ref, groupId, memo);
      });
    },
    Lifetime::autoDispose};

QCoro::Task<QList<MessageSummary>> readSummaries(ProviderContainer& scope, QList<qint64> ids) {
  auto repository = message_providers_detail::windowedOf(scope.read(storageProvider));
  co_return co_await repository->getSummaries(std::move(ids));
}

QCoro::Task<EntryCandidates> readEntryCandidates(ProviderContainer& scope, qint64 groupId,
                                                 StoredReadingPosition stored) {
  EntrySpec spec;
  spec.groupId = groupId;
  if (scope.read(scoringPrefsProvider).enabled)
    spec.hiddenScore = message_providers_detail::hiddenScore;
  spec.keep = scope.read(readerKeptIdsProvider(groupId));
  spec.blocked = message_providers_detail::blockedFilterOf(scope.read(blockedSenderMatcherProvider),
                                                           scope.read(repairMojibakeProvider));
  spec.messageId = stored.messageId;
  spec.position = stored.position;
  spec.top = stored.top;
  auto repository = message_providers_detail::windowedOf(scope.read(storageProvider));
  co_return co_await message_providers_detail::plainStoreOf(repository)
      .entryCandidates(std::move(spec));
}

QCoro::Task<QList<MessageSummary>> readQuickFilterTexts(ProviderContainer& scope,
                                                        QList<qint64> ids) {
  auto repository = message_providers_detail::windowedOf(scope.read(storageProvider));
  DriftMessageRepository* store = repository->plainStore();
  if (!store) co_return co_await repository->getSummaries(std::move(ids));
  const QList<MessageSummary> stored = co_await store->filterTexts(std::move(ids));
  // The texts as the reader's repository shows them (the same repair of the same fields).
  if (const auto repairing =
          std::dynamic_pointer_cast<MojibakeRepairingMessageRepository>(repository))
    co_return repairing->repairList(stored);
  co_return stored;
}

QCoro::Task<QSet<qint64>> readQuickFilterIds(ProviderContainer& scope, qint64 groupId,
                                             QString text) {
  // The chain is kept alive by the frame while the store answers.
  auto repository = message_providers_detail::windowedOf(scope.read(storageProvider));
  co_return co_await message_providers_detail::plainStoreOf(repository)
      .quickFilterIds(groupId, std::move(text));
}

const NotifierFamily<FutureNotifier<std::optional<MessageSummary>>, qint64> messageSummaryProvider =
    futureFamily<std::optional<MessageSummary>, qint64>(
        "messageSummary",
        [](Ref& ref, const qint64& id) -> QCoro::Task<std::optional<MessageSummary>> {
          ref.watch(mojibakeEpochProvider);
          ref.watch(refreshedContentEpochProvider);
          auto storage = ref.watch(storageProvider);
          co_return co_await storage->messages->getSummary(id);
        },
        Lifetime::autoDispose);

const NotifierFamily<FutureNotifier<std::optional<MessageBody>>, qint64> messageBodyProvider =
    futureFamily<std::optional<MessageBody>, qint64>(
        "messageBody",
        [](Ref& ref, const qint64& id) -> QCoro::Task<std::optional<MessageBody>> {
          ref.watch(mojibakeEpochProvider);
          ref.watch(refreshedContentEpochProvider);
          auto storage = ref.watch(storageProvider);
          co_return co_await storage->messages->getBody(id);
        },
        Lifetime::autoDispose);

const NotifierProvider<SettableNotifier<qint64>> refreshedContentEpochProvider{
    "refreshedContentEpoch", [] { return std::make_unique<SettableNotifier<qint64>>(); }};

const Provider<std::shared_ptr<MojibakeRepairingMessageRepository>> mojibakeRepositoryProvider{
    "mojibakeRepository", [](Ref& ref) -> std::shared_ptr<MojibakeRepairingMessageRepository> {
      std::shared_ptr<AppStorage> storage;
      try {
        storage = ref.watch(storageProvider);
      } catch (const StateError&) {
        return nullptr;  // no backend: no repairing repository
      }
      return std::dynamic_pointer_cast<MojibakeRepairingMessageRepository>(storage->messages);
    }};

const Provider<MojibakeEpoch> mojibakeEpochProvider{
    "mojibakeEpoch", [](Ref& ref) {
      MojibakeEpoch out;
      out.setting = ref.watch(repairMojibakeProvider);
      auto repository = ref.watch(mojibakeRepositoryProvider);
      if (!repository) return out;
      ProviderContainer* scope = &ref.container();
      const qint64 token =
          repository->epoch().addListener([scope] { scope->invalidate(mojibakeEpochProvider); });
      ref.onDispose([repository, token] { repository->epoch().removeListener(token); });
      out.epoch = repository->epoch().value();
      return out;
    }};

const NotifierFamily<FutureNotifier<std::optional<bool>>, qint64> messageMojibakeProvider =
    futureFamily<std::optional<bool>, qint64>(
        "messageMojibake",
        [](Ref& ref, const qint64& id) -> QCoro::Task<std::optional<bool>> {
          ref.watch(mojibakeEpochProvider);
          auto repository = ref.watch(mojibakeRepositoryProvider);
          if (!repository) co_return std::nullopt;
          if (!co_await repository->repairAvailable(id)) co_return std::nullopt;
          co_return repository->isRepairing(id);
        },
        Lifetime::autoDispose);

const ProviderFamily<std::optional<GeekCode>, qint64> messageGeekCodeProvider{
    "messageGeekCode",
    [](Ref& ref, const qint64& id) -> std::optional<GeekCode> {
      const AsyncValue<std::optional<MessageBody>> body = ref.watch(messageBodyProvider(id));
      const auto* loaded = body.valueOrNull();
      if (!loaded || !loaded->has_value()) return std::nullopt;
      const MessageBody& b = **loaded;
      return detectGeekCode(b.body().text(), b.extras() ? &*b.extras() : nullptr);
    },
    Lifetime::autoDispose};

const Provider<std::shared_ptr<PipePolicyOverrides>> pipePolicyOverridesProvider{
    "pipePolicyOverrides", [](Ref& ref) {
      const std::shared_ptr<AppBackend> backend = ref.watch(appBackendProvider);
      return backend && backend->pipePolicyOverrides ? backend->pipePolicyOverrides
                                                     : std::make_shared<PipePolicyOverrides>();
    }};

const ProviderFamily<PipePolicy, qint64> messagePipePolicyProvider{
    "messagePipePolicy",
    [](Ref& ref, const qint64& id) {
      auto overrides = ref.watch(pipePolicyOverridesProvider);
      ProviderContainer* scope = &ref.container();
      const qint64 token = overrides->revision().addListener(
          [scope, id] { scope->invalidate(messagePipePolicyProvider(id)); });
      ref.onDispose([overrides, token] { overrides->revision().removeListener(token); });
      return overrides->policyFor(id, ref.watch(ansiArtProvider));
    },
    Lifetime::autoDispose};

}  // namespace lw
