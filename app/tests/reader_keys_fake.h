// The list a reader pane test hands groupMessagesProvider, also as the store hands a list held as
// key rows: groupRowKeysProvider's value made from that same list (threaded by the group's sort,
// scores of -100 or less left out while scoring is on, the counts of the list, and no chrono
// times, as for an ordinary group), and the pane's summary, quick-filter and entry readers over
// it. The
// pane then holds the test's list as key rows (unless LARKWING_KEYED_READER=0 makes it hold the
// list whole, when nothing reads these).
//
//   ProviderContainer scope{{..., groupMessagesProvider.overrideWith(...), keyedListOverride()}};
#pragma once

#include <QSet>

#include "app/screens/reader/reader_pane.h"
#include "backend/providers/async_providers.h"
#include "backend/providers/provider_registry.h"
#include "backend/reader/key_rows.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/reader_message_repository.h"
#include "backend/reader/reader_pane_layout.h"
#include "backend/reader/reader_positions.h"
#include "backend/reader/reader_selection.h"
#include "backend/settings/setting_notifiers.h"

namespace lw::testing {

// The groups whose keys were made from their held lists, by the scope that holds them (the
// summary reader looks there; a scope without any reads the store).
inline QHash<const ProviderContainer*, QSet<qint64>>& keyedFakeGroups() {
  static QHash<const ProviderContainer*, QSet<qint64>> groups;
  return groups;
}

class KeysOfHeldList : public StreamNotifier<GroupRowKeys> {
 public:
  explicit KeysOfHeldList(qint64 groupId)
      : StreamNotifier([](Ref&) { return EventStream<GroupRowKeys>(); }), _groupId(groupId) {}
  ~KeysOfHeldList() override {
    if (_scope) keyedFakeGroups().remove(_scope);
  }
  AsyncValue<GroupRowKeys> build() override {
    _scope = &ref().container();
    keyedFakeGroups()[_scope].insert(_groupId);
    const AsyncValue<QList<MessageSummary>> held = ref().watch(groupMessagesProvider(_groupId));
    const MessageSortChoice sort = ref().watch(messageSortProvider(_groupId));
    const ScoringPrefs scoring = ref().watch(scoringPrefsProvider);
    if (held.isLoading()) return AsyncValue<GroupRowKeys>::loading();
    if (held.hasError()) return AsyncValue<GroupRowKeys>::error(held.errorOrNull());
    const QList<MessageSummary>& list = *held.valueOrNull();
    const bool threaded =
        sort.mode == MessageSortMode::thread || sort.mode == MessageSortMode::threadActivity;
    const MessageRowKeys made = rowKeysOfMessages(
        list, threaded, sort.mode == MessageSortMode::threadActivity, sort.descending,
        scoring.enabled ? std::optional<qint64>(ReaderSelection::hideScore) : std::nullopt);
    GroupRowKeys keys;
    keys.rows = made.rows;
    keys.flags = made.flags;
    keys.hiddenUnread = made.hiddenUnread;
    keys.threaded = threaded;
    keys.total = list.size();
    for (const MessageSummary& m : list) keys.unread += m.state().isRead() ? 0 : 1;
    return AsyncValue<GroupRowKeys>::data(keys);
  }

 private:
  qint64 _groupId;
  const ProviderContainer* _scope = nullptr;
};

// The summaries of these ids among the held lists of the faked groups, in the ids' order.
inline QCoro::Task<QList<MessageSummary>> readHeldSummaries(ProviderContainer& scope,
                                                            QList<qint64> ids) {
  const auto groups = keyedFakeGroups().constFind(&scope);
  if (groups == keyedFakeGroups().cend()) co_return co_await readSummaries(scope, std::move(ids));
  QHash<qint64, MessageSummary> byId;
  for (const qint64 group : *groups) {
    const AsyncValue<QList<MessageSummary>> held = scope.read(groupMessagesProvider(group));
    if (const QList<MessageSummary>* list = held.valueOrNull())
      for (const MessageSummary& m : *list) byId.insert(m.id(), m);
  }
  QList<MessageSummary> out;
  for (const qint64 id : ids)
    if (const auto it = byId.constFind(id); it != byId.cend()) out.append(*it);
  co_return out;
}

// The texts the quick filter judges: the held summaries of the faked groups, else the program's.
inline QCoro::Task<QList<MessageSummary>> readHeldFilterTexts(ProviderContainer& scope,
                                                              QList<qint64> ids) {
  if (keyedFakeGroups().contains(&scope))
    co_return co_await readHeldSummaries(scope, std::move(ids));
  co_return co_await readQuickFilterTexts(scope, std::move(ids));
}

// The ids of a faked group's held list that the quick filter of `text` keeps.
inline QCoro::Task<QSet<qint64>> readHeldFilterIds(ProviderContainer& scope, qint64 groupId,
                                                   QString text) {
  if (!keyedFakeGroups().value(&scope).contains(groupId))
    co_return co_await readQuickFilterIds(scope, groupId, std::move(text));
  const AsyncValue<QList<MessageSummary>> held = scope.read(groupMessagesProvider(groupId));
  QSet<qint64> ids;
  const QList<MessageSummary>* list = held.valueOrNull();
  if (!list) co_return ids;
  QuickFilterCache cache;
  if (const std::optional<MessageMatcher> matcher = cache.matcherFor(text, *list))
    for (const MessageSummary& m : *list)
      if ((*matcher)(m)) ids.insert(m.id());
  co_return ids;
}

// The entry candidates among a faked group's unread messages that its key rows list.
inline QCoro::Task<EntryCandidates> readHeldEntryCandidates(ProviderContainer& scope,
                                                            qint64 groupId,
                                                            StoredReadingPosition stored) {
  if (!keyedFakeGroups().value(&scope).contains(groupId))
    co_return co_await readEntryCandidates(scope, groupId, stored);
  const AsyncValue<QList<MessageSummary>> held = scope.read(groupMessagesProvider(groupId));
  const AsyncValue<GroupRowKeys> keys = scope.read(groupRowKeysProvider(groupId));
  if (!held.valueOrNull() || !keys.valueOrNull()) co_return EntryCandidates{};
  QHash<qint64, qint64> times;
  for (const MessageSummary& m : *held.valueOrNull()) times.insert(m.id(), chronoMillis(m));
  const KeyRows rows = KeyRows::of(*keys.valueOrNull());
  co_return entryCandidatesOf(
      rows, [&](qsizetype i) { return times.value(rows.idAt(i)); }, stored);
}

inline Override keyedListOverride() {
  ReaderPane::setSummaryReader(readHeldSummaries);
  ReaderPane::setFilterTextsReader(readHeldFilterTexts);
  ReaderPane::setFilterReader(readHeldFilterIds);
  ReaderPane::setEntryReader(readHeldEntryCandidates);
  return groupRowKeysProvider.overrideWith(
      [](const qint64& id) { return std::make_unique<KeysOfHeldList>(id); });
}

}  // namespace lw::testing
