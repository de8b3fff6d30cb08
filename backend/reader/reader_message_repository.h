// The message repository that every screen reads and writes through, and the one function that
// builds it. The chain is text repair over flag capture over the plain store:
//
//   MojibakeRepairingMessageRepository  repairs what reads return (subjects, names, bodies)
//     FlagCapturingMessageRepository     queues read and starred changes for IMAP servers
//       DriftMessageRepository           the store itself
//
// Only the user-interface side goes through it. The sync side (tosser, robots, retention purger)
// and the compose service keep the plain DriftMessageRepository, so flags that a server sends are
// never queued back to it and stored text is never rewritten by the repair.
//
// Beyond MessageRepository, the chain passes on the windowed reads of the store (a watched window
// and the pages of a group's, the personal or the starred list, the lean thread keys of a group,
// the summaries of a window of rows), so a reader showing a list of a million messages reads what
// its window shows. What the windowed reads take and give is the contract of
// core/ports/message_list_contract.h; the screens include this header and that one, never the
// store's.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "core/ports/message_list_contract.h"
#include "core/ports/repositories.h"
#include "core/search/threading.h"

namespace lw {

class DriftMessageRepository;
class MojibakeRepairingMessageRepository;

// A message repository that also offers the store's windowed reads.
class WindowedMessageRepository : public MessageRepository {
 public:
  // As DriftMessageRepository::watchGroupWindow.
  virtual EventStream<MessageWindow> watchGroupWindow(qint64 groupId, MessageOrder order,
                                                      bool descending, bool unreadOnly,
                                                      std::optional<QString> after, int size) = 0;
  // As DriftMessageRepository::watchListWindow and getListPage: a window and the pages of any
  // list (a group's, the personal or the starred messages).
  virtual EventStream<MessageWindow> watchListWindow(MessageListSpec spec,
                                                     std::optional<QString> after, int size) = 0;
  virtual QCoro::Task<Page<MessageSummary>> getListPage(MessageListSpec spec, int limit,
                                                        std::optional<QString> cursor) = 0;
  // As DriftMessageRepository::watchListIds. This default reads the whole list as one window
  // and keeps its ids, flags and chrono times (for repositories without a lean read of their
  // own).
  virtual EventStream<MessageListIds> watchListIds(MessageListSpec spec, ListIdsOptions options);
  // As DriftMessageRepository::watchRowKeys: a group's whole list as key rows with their flags.
  // This default reads the whole list as one window every time (never in place).
  virtual EventStream<MessageRowKeys> watchRowKeys(RowKeysSpec spec);
  // As DriftMessageRepository::threadKeys and getSummaries.
  virtual QCoro::Task<QList<MessageThreadKey>> threadKeys(qint64 groupId, bool unreadOnly) = 0;
  virtual QCoro::Task<QList<MessageSummary>> getSummaries(QList<qint64> ids) = 0;
  // The plain store under the chain, for the reads that give ids alone (no text to repair, no
  // flag to capture): the quick filter's ids, a group's entry candidates. None (this default)
  // for a repository over another store.
  virtual DriftMessageRepository* plainStore() { return nullptr; }
};

// The key rows of these messages, which are in list order (ascending by date for threads): the
// rows scoring at or below `hiddenScore` left out (the unread ones among them in `hiddenUnread`),
// flattened into threads with `threaded` as flattenMessageThreads does; `each` is called with the
// message of every row, in row order. The counts are left to the caller.
MessageRowKeys rowKeysOfMessages(const QList<MessageSummary>& messages, bool threaded,
                                 bool byActivity, bool newestFirst,
                                 std::optional<qint64> hiddenScore,
                                 const std::function<void(const MessageSummary&)>& each = {});

// The repositories the chain needs besides the plain message store.
struct ReaderRepositoryParts {
  std::shared_ptr<DriftMessageRepository> plain;
  std::shared_ptr<ServerRepository> servers;
  std::shared_ptr<GroupRepository> groups;
  std::shared_ptr<FlagOpRepository> flagOps;
  // The setting "repair_mojibake", asked at every use (a changed setting applies to the next
  // read). An empty function counts as off.
  std::function<bool()> repairDefault;
};

// Builds the chain once per backend. Start-up stores the result as AppStorage.messages; the sync
// side, the robots, the purger and the compose service are given `parts.plain` itself.
std::shared_ptr<MojibakeRepairingMessageRepository> readerMessageRepository(
    ReaderRepositoryParts parts);

}  // namespace lw
