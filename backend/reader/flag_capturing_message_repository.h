// A message repository that records the user's read and starred changes on IMAP servers as flag
// operations in the queue the IMAP transport pushes at its next sync. Every other operation goes
// to the plain store unchanged; deleting queues nothing.
//
// What a captured operation names: the server of the message's group; the folder (an echo
// group's name, "INBOX" for the netmail group; no other group kind is captured); the message's
// article number as UID (a message without one is changed locally only); the wire identity
// (messageWireIdentity: "rfc:<Message-ID>" wins over "ftn:<MSGID>").
//
// markRead captures first and writes last, so a failure while capturing leaves the local state
// alone (with the operations queued so far kept); setStarred writes first and captures after.
// The summaries that markRead captures from are read 500 ids at a time.
#pragma once

#include <QHash>
#include <memory>
#include <optional>

#include "backend/reader/reader_message_repository.h"

namespace lw {

class FlagCapturingMessageRepository : public WindowedMessageRepository {
 public:
  FlagCapturingMessageRepository(std::shared_ptr<DriftMessageRepository> inner,
                                 std::shared_ptr<ServerRepository> servers,
                                 std::shared_ptr<GroupRepository> groups,
                                 std::shared_ptr<FlagOpRepository> flagOps);

  // How many summaries one capture read asks for.
  static constexpr int captureBatch = 500;

  // Captured writes.
  QCoro::Task<> markRead(QList<qint64> ids, bool read) override;
  QCoro::Task<> setStarred(qint64 id, bool starred) override;

  // Pass-throughs.
  QCoro::Task<qint64> insert(qint64 groupId, IncomingMessage message,
                             std::optional<BadMailReason> badMailReason = std::nullopt) override;
  QCoro::Task<> replaceContent(qint64 id, IncomingMessage message) override;
  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) override;
  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override;
  QCoro::Task<Page<MessageSummary>> getPage(qint64 groupId, int limit, MessageOrder order,
                                            std::optional<QString> cursor = std::nullopt,
                                            bool descending = false) override;
  QCoro::Task<> remove(QList<qint64> ids) override;
  QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode> tree,
                                           std::optional<qint64> groupId) override;
  EventStream<QList<MessageSummary>> watchQuery(std::shared_ptr<const FilterNode> tree) override;
  QCoro::Task<QList<MessageSummary>> queryPersonal(qint64 serverId, QString userName) override;
  EventStream<QList<MessageSummary>> watchPersonal(qint64 serverId, QString userName,
                                                   MessageOrder order = MessageOrder::byDate,
                                                   bool descending = false,
                                                   bool unreadOnly = false) override;
  QCoro::Task<QList<MessageSummary>> queryStarred(qint64 serverId) override;
  EventStream<QList<MessageSummary>> watchStarred(qint64 serverId,
                                                  MessageOrder order = MessageOrder::byDate,
                                                  bool descending = false,
                                                  bool unreadOnly = false) override;
  QCoro::Task<QList<qint64>> queryUnreadIds(qint64 groupId) override;
  QCoro::Task<QList<ArticleMarks>> articleMarks(qint64 groupId) override;
  EventStream<QList<MessageSummary>> watchGroup(qint64 groupId,
                                                MessageOrder order = MessageOrder::byDate,
                                                bool descending = false,
                                                bool unreadOnly = false) override;
  QCoro::Task<> setScore(qint64 id, qint64 score) override;
  QCoro::Task<> clearArticleNumbers(qint64 groupId) override;
  QCoro::Task<QList<qint64>> findByIdentity(qint64 groupId, std::optional<FtnMsgId> msgId,
                                            std::optional<QString> nntpMessageId) override;
  QCoro::Task<QList<qint64>> groupsWithMsgId(qint64 serverId, FtnMsgId msgId) override;
  // Asks the store for at most 200 results.
  QCoro::Task<QList<MessageSummary>> searchText(QString text, std::optional<qint64> groupId,
                                                std::optional<qint64> serverId,
                                                std::optional<QList<qint64>> withinIds,
                                                int limit = 200) override;
  EventStream<MessageWindow> watchGroupWindow(qint64 groupId, MessageOrder order, bool descending,
                                              bool unreadOnly, std::optional<QString> after,
                                              int size) override;
  EventStream<MessageWindow> watchListWindow(MessageListSpec spec, std::optional<QString> after,
                                             int size) override;
  QCoro::Task<Page<MessageSummary>> getListPage(MessageListSpec spec, int limit,
                                                std::optional<QString> cursor) override;
  EventStream<MessageListIds> watchListIds(MessageListSpec spec, ListIdsOptions options) override;
  EventStream<MessageRowKeys> watchRowKeys(RowKeysSpec spec) override;
  QCoro::Task<QList<MessageThreadKey>> threadKeys(qint64 groupId, bool unreadOnly = false) override;
  QCoro::Task<QList<MessageSummary>> getSummaries(QList<qint64> ids) override;
  DriftMessageRepository* plainStore() override { return _inner.get(); }

 private:
  // Where a group's flag changes go: its server and the folder.
  struct FlagTarget {
    qint64 serverId = 0;
    QString folder;
  };
  // Whether the server's transport pushes flags; the kind is read once per server id and kept
  // for the life of the decorator (a missing server counts as not pushing).
  QCoro::Task<bool> pushesFlags(qint64 serverId);
  // The group's flag target, or none (no group, a server that does not push flags, or a group
  // kind other than echo and netmail).
  QCoro::Task<std::optional<FlagTarget>> flagTarget(qint64 groupId);

  std::shared_ptr<DriftMessageRepository> _inner;
  std::shared_ptr<ServerRepository> _servers;
  std::shared_ptr<GroupRepository> _groups;
  std::shared_ptr<FlagOpRepository> _flagOps;
  QHash<qint64, std::optional<ServerKind>> _kinds;
};

}  // namespace lw
