// The message repository every screen reads through: what reads return is repaired of
// mis-decoded Cyrillic (subjects, sender and recipient names, body texts) when repair is on,
// for all messages through the setting "repair_mojibake" or for one message through an override
// that the charset toggle of the message header sets. Nothing repaired is written back; writes
// and the reads that give no text pass through untouched (ForwardingMessageRepository).
//
// Lists cost nothing while repair is off everywhere: with the setting off and no override, a
// list read (or a watched list, or a page) returns the very list the store gave, and otherwise a
// copy only when an item changed. Subjects and names go through a memo of at most 20,000 entries,
// cleared wholesale when full. Bodies are repaired on each read, without the memo, and keep their
// raw bytes, codec name and warnings.
//
// A watched list (or window) emits its last list again, repaired anew and without a query, on
// every setOverride, until the inner stream ends. The decorator must outlive the streams it
// gave out. Overrides and the memo live in memory for the life of the decorator.
#pragma once

#include <QHash>
#include <functional>
#include <memory>
#include <optional>

#include "backend/reader/forwarding_message_repository.h"
#include "backend/reader/observable_counter.h"
#include "backend/reader/reader_message_repository.h"

namespace lw {

class MojibakeRepairingMessageRepository
    : public ForwardingMessageRepository<WindowedMessageRepository> {
 public:
  MojibakeRepairingMessageRepository(std::shared_ptr<WindowedMessageRepository> inner,
                                     std::function<bool()> repairDefault);

  static constexpr qsizetype memoCapacity = 20000;

  // The message's override when there is one, else the setting.
  bool isRepairing(qint64 messageId) const;
  // Stores the override and then increases the epoch, also when the value stays the same.
  void setOverride(qint64 messageId, bool on);
  // Whether a forced repair would change the message's subject, names or body: the answer
  // ignores the setting and the overrides. False for a message that does not exist.
  QCoro::Task<bool> repairAvailable(qint64 messageId);
  // Grows by 1 on every setOverride.
  ObservableCounter& epoch() { return _epoch; }
  // The messages with an override, and whether it is on.
  const QHash<qint64, bool>& overrides() const { return _overrides; }
  qsizetype memoSize() const { return _memo.size(); }

  // Repaired reads.
  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) override;
  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override;
  QCoro::Task<Page<MessageSummary>> getPage(qint64 groupId, int limit, MessageOrder order,
                                            std::optional<QString> cursor = std::nullopt,
                                            bool descending = false) override;
  QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode> tree,
                                           std::optional<qint64> groupId) override;
  QCoro::Task<QList<MessageSummary>> queryPersonal(qint64 serverId, QString userName) override;
  QCoro::Task<QList<MessageSummary>> queryStarred(qint64 serverId) override;
  // Asks for at most 200 results.
  QCoro::Task<QList<MessageSummary>> searchText(QString text, std::optional<qint64> groupId,
                                                std::optional<qint64> serverId,
                                                std::optional<QList<qint64>> withinIds,
                                                int limit = 200) override;
  EventStream<QList<MessageSummary>> watchGroup(qint64 groupId,
                                                MessageOrder order = MessageOrder::byDate,
                                                bool descending = false,
                                                bool unreadOnly = false) override;
  EventStream<QList<MessageSummary>> watchPersonal(qint64 serverId, QString userName,
                                                   MessageOrder order = MessageOrder::byDate,
                                                   bool descending = false,
                                                   bool unreadOnly = false) override;
  EventStream<QList<MessageSummary>> watchStarred(qint64 serverId,
                                                  MessageOrder order = MessageOrder::byDate,
                                                  bool descending = false,
                                                  bool unreadOnly = false) override;
  EventStream<QList<MessageSummary>> watchQuery(std::shared_ptr<const FilterNode> tree) override;
  EventStream<MessageWindow> watchGroupWindow(qint64 groupId, MessageOrder order, bool descending,
                                              bool unreadOnly, std::optional<QString> after,
                                              int size) override;
  EventStream<MessageWindow> watchListWindow(MessageListSpec spec, std::optional<QString> after,
                                             int size) override;
  QCoro::Task<Page<MessageSummary>> getListPage(MessageListSpec spec, int limit,
                                                std::optional<QString> cursor) override;
  QCoro::Task<QList<MessageSummary>> getSummaries(QList<qint64> ids) override;

  // The list repaired: the very list when repair is off everywhere or nothing changed, else a
  // copy with the changed items.
  QList<MessageSummary> repairList(const QList<MessageSummary>& list);
  // The page and the window with their items repaired as repairList does.
  Page<MessageSummary> repairPage(Page<MessageSummary> page);
  MessageWindow repairWindow(const MessageWindow& window);

 private:
  // The text repaired through the memo.
  QString repairText(const QString& text);
  // The summary repaired (unless forced, only when repair is on for it); none when nothing
  // changed.
  std::optional<MessageSummary> repairedSummary(const MessageSummary& summary, bool force);
  // The stream's values repaired, and again after every setOverride until the stream ends.
  template <typename T>
  EventStream<T> repairedStream(EventStream<T> inner, std::function<T(const T&)> repair);

  std::function<bool()> _repairDefault;
  QHash<qint64, bool> _overrides;
  ObservableCounter _epoch;
  QHash<QString, std::optional<QString>> _memo;
};

}  // namespace lw
