// The stored messages: a header row in `messages`, a body row in `message_bodies` and, through the
// schema's triggers, a full-text row in `messages_fts`. Insertion, replacement, deletion, look-ups
// by id and identity, pages of a group, filter queries, the personal and starred lists, watched
// lists that deliver the whole list again after every commit to the tables they read,
// read/starred/score marks and the retention purge.
#pragma once
#include <QSet>

#include "core/ports/repositories.h"
#include "db/sql_value.h"

namespace lw {

class LarkwingDatabase;

class DriftMessageRepository : public MessageRepository {
 public:
  explicit DriftMessageRepository(LarkwingDatabase& database) : _database(database) {}

  // The batch size of marks, purges and searches within ids.
  static constexpr int batchSize = 500;

  QCoro::Task<qint64> insert(qint64 groupId, IncomingMessage message,
                             std::optional<BadMailReason> badMailReason = std::nullopt) override;
  QCoro::Task<> replaceContent(qint64 id, IncomingMessage message) override;
  QCoro::Task<> remove(QList<qint64> ids) override;
  QCoro::Task<> clearArticleNumbers(qint64 groupId) override;
  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) override;
  QCoro::Task<std::optional<MessageBody>> getBody(qint64 messageId) override;
  QCoro::Task<QList<qint64>> findByIdentity(qint64 groupId, std::optional<FtnMsgId> msgId,
                                            std::optional<QString> nntpMessageId) override;
  QCoro::Task<QList<qint64>> groupsWithMsgId(qint64 serverId, FtnMsgId msgId) override;

  QCoro::Task<Page<MessageSummary>> getPage(qint64 groupId, int limit, MessageOrder order,
                                            std::optional<QString> cursor = std::nullopt,
                                            bool descending = false) override;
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
  EventStream<QList<MessageSummary>> watchGroup(qint64 groupId,
                                                MessageOrder order = MessageOrder::byDate,
                                                bool descending = false,
                                                bool unreadOnly = false) override;

  QCoro::Task<QList<MessageSummary>> searchText(QString text, std::optional<qint64> groupId,
                                                std::optional<qint64> serverId,
                                                std::optional<QList<qint64>> withinIds,
                                                int limit = 200) override;

  QCoro::Task<> markRead(QList<qint64> ids, bool read) override;
  QCoro::Task<> setStarred(qint64 id, bool starred) override;
  QCoro::Task<> setScore(qint64 id, qint64 score) override;

  // Deletes the group's messages that the rule lets go, oldest arrival first: read ones when
  // `purgeRead`, then those that arrived before `olderThan`, then the oldest beyond `keepCount`.
  // Starred messages and `exemptIds` are never deleted (but count toward the number kept).
  QCoro::Task<PurgeStats> purgeGroup(qint64 groupId, QSet<qint64> exemptIds,
                                     std::optional<qint64> keepCount,
                                     std::optional<QDateTime> olderThan, bool purgeRead);

 private:
  // Which `messages` rows a list holds: the condition after WHERE and its parameters.
  struct RowSelect {
    QString where;
    SqlParams params;
  };
  // The messages addressed to the name (ignoring the case of A to Z) in the server's echo
  // groups, and the server's starred messages in all its groups.
  static RowSelect personalSelect(qint64 serverId, const QString& userName, bool unreadOnly);
  static RowSelect starredSelect(qint64 serverId, bool unreadOnly);
  // The rows as summaries in the list order of the order and direction.
  static QList<MessageSummary> sortedSummaries(const QList<SqlRow>& rows, MessageOrder order,
                                               bool descending);
  QCoro::Task<QList<MessageSummary>> querySorted(RowSelect select);
  // The selected rows, sorted, again after every commit to one of the tables.
  EventStream<QList<MessageSummary>> watchSorted(QList<TableRef> tables, RowSelect select,
                                                 MessageOrder order, bool descending);
  // A page of a text order: the keys of the group are sorted, the page's rows alone read whole.
  QCoro::Task<Page<MessageSummary>> textPage(qint64 groupId, int limit, MessageOrder order,
                                             std::optional<QString> cursor, bool descending);

  LarkwingDatabase& _database;
};

}  // namespace lw
