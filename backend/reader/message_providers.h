// The providers of the reader's message layer: the sort and read filter of each group, the live
// list of a group (whole, for the starred, personal and filter views; as a window for ordinary
// groups), one message's summary and body, the text-repair state, the Geek Code and the pipe-code
// policy of a message. Every message read goes through AppStorage.messages.
//
//   messageSortOverrideProvider(groupId)   settable, this run only (never stored)
//   messageSortProvider(groupId)           the override, else the default sort setting
//   showReadOverrideProvider(groupId)      settable, this run only (never stored)
//   showReadProvider(groupId)              the override, else "showread"
//   groupMessagesProvider(groupId)         the group's whole list, sorted and filtered
//   groupWindowProvider(key)               a window of an ordinary group's list (see below)
//   groupRowKeysProvider(groupId)          a group's whole list as ids and depths with their
//                                          flags (and chrono times for the flat views); flag
//                                          changes of ordinary groups in place; auto-disposed
//   readerKeptIdsProvider(groupId)         settable, this run only: ids an ordinary group's key
//                                          rows (or a flat starred or personal view's) list
//                                          whatever the read filter and score say
//   messageSummaryProvider(id)             auto-disposed; reloads on the two epochs
//   messageBodyProvider(id)                auto-disposed; reloads on the two epochs
//   refreshedContentEpochProvider          settable counter the sync result listener bumps
//   mojibakeRepositoryProvider             the repairing repository of AppStorage.messages
//   mojibakeEpochProvider                  changes whenever repair may give other results
//   messageMojibakeProvider(id)            none when repair changes nothing, else whether on
//   messageGeekCodeProvider(id)            the Geek Code of the loaded body, or none
//   pipePolicyOverridesProvider            the backend's PipePolicyOverrides; a fresh empty one
//                                          without a backend
//   messagePipePolicyProvider(id)          the override, else auto with "ansi_art", else never
//
// Thread sorts (thread, threadActivity) always read their lists in ascending date order; the
// rows are arranged afterwards (the descending flag orders the threads).
#pragma once

#include <QList>
#include <QSet>
#include <memory>
#include <optional>
#include <tuple>

#include "backend/app_storage.h"
#include "backend/providers/async_providers.h"
#include "backend/reader/mojibake_repairing_message_repository.h"
#include "backend/reader/pipe_policy_overrides.h"
#include "backend/reader/reader_positions.h"
#include "backend/reader/reader_rows.h"
#include "core/model/records.h"
#include "core/render/geek_code.h"

namespace lw {

// A value that its owner sets; starts as T{}.
template <typename T>
class SettableNotifier : public Notifier<T> {
 public:
  T build() override { return T{}; }
  void set(T value) { this->setState(std::move(value)); }
};

// Which window of a group's list: flat sorts start after the cursor `after` (the top without
// one), thread sorts at the row `firstRow` of the flattened threads; `size` rows at most.
struct GroupWindowKey {
  qint64 groupId = 0;
  std::optional<QString> after;
  int firstRow = 0;
  int size = 100;
  bool operator<(const GroupWindowKey& other) const {
    return std::tie(groupId, after, firstRow, size) <
           std::tie(other.groupId, other.after, other.firstRow, other.size);
  }
};

// What a window shows.
struct MessageListWindow {
  // The window's rows in list order (depth 0 for flat sorts).
  QList<ReaderRow> rows;
  // The rows of the whole list (the unread ones for an unread-only list) and the group's
  // unread messages.
  qint64 total = 0;
  qint64 unread = 0;
  // Flat sorts: the cursor after the window's last row when more rows follow.
  std::optional<QString> nextCursor;
  // Thread sorts: the index of rows[0] in the whole list, and the whole list as ids and depths
  // (sixteen bytes a message; the summaries are read for the window only).
  int firstRow = 0;
  QList<ThreadRow<qint64>> threadRows;
};

// A group's whole list as its views hold it: one key row (id, depth, orphan; sixteen bytes) per
// row in list order, flat or threaded by the group's sort, its flags, and the counts. The views
// read the summaries of the rows they show by id (WindowedMessageRepository::getSummaries).
// Messages scoring -100 or less are left out while scoring is on (before threading, as the
// reader's selection leaves them out); the unread ones among them are in `hiddenUnread`.
// An ordinary group's keys are read from its indexes alone (DriftMessageRepository::watchRowKeys),
// the starred, personal and filter views' from their lists' rows (DriftMessageRepository::
// watchListKeys, threaded there in a thread sort); after a read mark, a star or a score both are
// changed in place (`changedIds`).
struct GroupRowKeys {
  QList<ThreadRow<qint64>> rows;
  // One per row: the bits of MessageListIds::flags (read, negativeScore).
  QList<quint8> flags;
  // One per row, the row's chrono time (chronoMillis): for the views; empty for ordinary groups.
  QList<qint64> chrono;
  // The group's rows and unread rows (the list's own for a view; the unread ones for an
  // unread-only list), hidden ones included.
  qint64 total = 0;
  qint64 unread = 0;
  bool threaded = false;
  // The unread messages left out for their score, in id order (the rest of the reader's unread
  // negatives are the unread rows whose flags hold negativeScore).
  QList<qint64> hiddenUnread;
  // What this value changed against the previous value of the same provider: none when the rows
  // may all differ (the first value, new or deleted messages, a row leaving a threaded view);
  // otherwise the rows are the previous ones in the same order and only the rows of these ids
  // have other flags (the counts may differ too; an empty list changed no row).
  std::optional<QList<qint64>> changedIds;
  // An unread-only list of an ordinary group or of a view (starred, personal, filter): a
  // row that turns read while the provider lives stays listed with its read flag set (for an
  // ordinary group a flag change, named in changedIds), also through the re-reads that new or
  // deleted messages cause, threaded with the others, until the sort, the
  // read filter or the scoring choice changes or the provider goes (the group is left). Holders
  // show such rows as they see fit (the reader only as its ghost row).
  bool keepsTurnedRead = false;
  // In threads with keepsTurnedRead, each row's date key (MessageThreadKey::dateKey), in row
  // order: a holder that hides the rows turned read places the threads again by them, as they
  // would be threaded without those rows. Empty otherwise.
  QList<qint64> dateKeys;
  // The rows already leave out the messages whose sender is blocked (isBlockedSender with
  // blockedSenderMatcherProvider's matcher), before threading, and `hiddenUnread` holds none of
  // them: always while no sender is blocked; for ordinary groups also while some are, unless
  // repair of mis-decoded text is on (the list then holds them, and its holder judges them by
  // the names as it shows them). The views likewise, but while a message's charset toggle shows
  // its names otherwise (the list then holds them).
  bool blockedOut = false;
};

// The state of the repair toggles: the setting and, with a repairing repository, its epoch.
struct MojibakeEpoch {
  bool setting = false;
  std::optional<qint64> epoch;
  bool operator==(const MojibakeEpoch&) const = default;
};

extern const NotifierFamily<SettableNotifier<std::optional<MessageSortChoice>>, qint64>
    messageSortOverrideProvider;
extern const ProviderFamily<MessageSortChoice, qint64> messageSortProvider;
extern const NotifierFamily<SettableNotifier<std::optional<bool>>, qint64> showReadOverrideProvider;
extern const ProviderFamily<bool, qint64> showReadProvider;
extern const NotifierFamily<StreamNotifier<QList<MessageSummary>>, qint64> groupMessagesProvider;
extern const NotifierFamily<StreamNotifier<MessageListWindow>, GroupWindowKey> groupWindowProvider;
// Again after every commit to the group's messages. Ordinary groups read their keys and flags
// from the indexes, and after a change of flags alone change just those rows (changedIds); the
// starred and personal views read their keys with flags and times (threaded by the store in a
// thread sort), and filter views in flat sorts likewise the rows their saved filter's tree accepts,
// found by the store; blocked senders are left out by the store as for a group. They change them
// in place likewise, and keep the rows of an unread-only list that turned read as an ordinary
// group's do; filter views in a thread sort read their messages and keep the keys.
//
// Auto-disposed: the watch (and with it what it keeps listed for having turned read) ends when
// nobody listens any more, as when the reader leaves the group.
extern const NotifierFamily<StreamNotifier<GroupRowKeys>, qint64> groupRowKeysProvider;
// The messages an ordinary group's key rows list whatever the read filter and the hidden score
// say, as long as they belong to the group, ordered and threaded with the others
// (RowKeysSpec::keep): the reader sets the message it was sent to that the list would not show
// (a search hit, a reference), and clears it when it moves on. A change reads the group's keys
// again (rows that turned read stay listed across it); it is meant to be rare. A flat starred or
// personal view lists them likewise, whatever group they belong to (ListKeysSpec::keep); the
// filter views and threaded views do not apply it.
extern const NotifierFamily<SettableNotifier<QList<qint64>>, qint64> readerKeptIdsProvider;
extern const NotifierFamily<FutureNotifier<std::optional<MessageSummary>>, qint64>
    messageSummaryProvider;
extern const NotifierFamily<FutureNotifier<std::optional<MessageBody>>, qint64> messageBodyProvider;
extern const NotifierProvider<SettableNotifier<qint64>> refreshedContentEpochProvider;
extern const Provider<std::shared_ptr<MojibakeRepairingMessageRepository>>
    mojibakeRepositoryProvider;
extern const Provider<MojibakeEpoch> mojibakeEpochProvider;
extern const NotifierFamily<FutureNotifier<std::optional<bool>>, qint64> messageMojibakeProvider;
extern const ProviderFamily<std::optional<GeekCode>, qint64> messageGeekCodeProvider;
extern const Provider<std::shared_ptr<PipePolicyOverrides>> pipePolicyOverridesProvider;
extern const ProviderFamily<PipePolicy, qint64> messagePipePolicyProvider;

// Whether the message carries forwarding provenance, from the body provider's current value
// without waiting for it: a body not loaded yet (or none) gives false.
bool messageIsForwarded(ProviderContainer& scope, qint64 messageId);

// The summaries of these ids through AppStorage.messages, in their order (ids not stored left
// out): how a view over groupRowKeysProvider reads the rows it shows.
QCoro::Task<QList<MessageSummary>> readSummaries(ProviderContainer& scope, QList<qint64> ids);

// Where an ordinary group's list opens (EntryCandidates, from the store): among the group's
// unread messages that its key rows list (groupRowKeysProvider: hidden scores and, unless its
// keys say blockedOut is false, blocked senders left out; kept ids listed), the earliest and the
// latest by (chronoMillis, id) and, with the stored position and message, the earliest new one,
// exactly as entryAnchorIdOf's loop finds them over those messages. The holder combines them
// with its listed checks and its first row as entryAnchorIdOf does; the starred, personal and
// filter views hold their chrono times in their keys instead (this answers nothing for them).
QCoro::Task<EntryCandidates> readEntryCandidates(ProviderContainer& scope, qint64 groupId,
                                                 StoredReadingPosition stored);

// The subjects, senders and recipients of these ids as the list shows them (repaired where the
// reader repairs them), in their order (ids not stored left out), in summaries that hold nothing
// else but their ids and groups: what the quick filter of a view and of repaired texts judges.
// Read without the rest of the rows from the plain store under AppStorage.messages (else the
// whole summaries, as readSummaries).
QCoro::Task<QList<MessageSummary>> readQuickFilterTexts(ProviderContainer& scope,
                                                        QList<qint64> ids);

// The ids of the group's messages that the quick filter of `text` keeps, as the store answers
// them (DriftMessageRepository::quickFilterIds: texts as stored, empty for a blank text), through
// the plain store under AppStorage.messages.
QCoro::Task<QSet<qint64>> readQuickFilterIds(ProviderContainer& scope, qint64 groupId,
                                             QString text);

// The tree a filter group without a usable saved filter shows: NOT(ALL), matching nothing.
std::shared_ptr<const FilterNode> matchNothingFilter();

}  // namespace lw
