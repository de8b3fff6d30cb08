// The base of the reader's repository decorators (flag capture, text repair): a windowed message
// repository that hands every operation to the repository it wraps, unchanged, so that a
// decorator overrides only what it changes. `Inner` is the plain store (DriftMessageRepository)
// or another windowed repository: both offer these operations under the same names.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "backend/reader/reader_message_repository.h"
#include "core/ports/message_list_contract.h"
#include "core/ports/repositories.h"
#include "core/search/threading.h"

namespace lw {

// Gives a decorator a complete windowed repository to start from, so that it compiles and works
// with only a few overrides. Each call goes straight to the wrapped object and hands back that
// object's own task or stream; no operation here is built from another one of this class.
// Overriding one method therefore changes that method alone: a decorator that alters rows has to
// override each read, page, window and stream that delivers them. Decorators can be stacked, each
// holding a share of the next, and plainStore walks down such a stack to the store at its end.
template <typename Inner>
class ForwardingMessageRepository : public WindowedMessageRepository {
 public:
  // The pointer must not be null: it is not checked here, and each operation dereferences it.
  explicit ForwardingMessageRepository(std::shared_ptr<Inner> inner) : _inner(std::move(inner)) {}

  // An ordinary function rather than a coroutine: the message is moved on within the call, and the
  // caller awaits the inner task directly. The default for badMailReason is repeated because C++
  // takes default arguments from the static type of the call, not from the override that runs; the
  // same goes for the other defaults in this class, which should stay equal to those of the base.
  QCoro::Task<qint64> insert(qint64 groupId, IncomingMessage message,
                             std::optional<BadMailReason> badMailReason = std::nullopt) override {
    return _inner->insert(groupId, std::move(message), badMailReason);
  }
  QCoro::Task<> replaceContent(qint64 id, IncomingMessage message) override {
    return _inner->replaceContent(id, std::move(message));
  }
  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) override {
    return _inner->getSummary(id);
  }
  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override {
    return _inner->getBody(id);
  }
  QCoro::Task<Page<MessageSummary>> getPage(qint64 groupId, int limit, MessageOrder order,
                                            std::optional<QString> cursor = std::nullopt,
                                            bool descending = false) override {
    return _inner->getPage(groupId, limit, order, std::move(cursor), descending);
  }
  QCoro::Task<> remove(QList<qint64> ids) override { return _inner->remove(std::move(ids)); }
  QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode> tree,
                                           std::optional<qint64> groupId) override {
    return _inner->query(std::move(tree), groupId);
  }
  // The stream is the inner one itself, so its events reach the listener without passing through
  // the decorator again. Changing them takes an override that wraps the stream.
  EventStream<QList<MessageSummary>> watchQuery(std::shared_ptr<const FilterNode> tree) override {
    return _inner->watchQuery(std::move(tree));
  }
  QCoro::Task<QList<MessageSummary>> queryPersonal(qint64 serverId, QString userName) override {
    return _inner->queryPersonal(serverId, std::move(userName));
  }
  EventStream<QList<MessageSummary>> watchPersonal(qint64 serverId, QString userName,
                                                   MessageOrder order = MessageOrder::byDate,
                                                   bool descending = false,
                                                   bool unreadOnly = false) override {
    return _inner->watchPersonal(serverId, std::move(userName), order, descending, unreadOnly);
  }
  QCoro::Task<QList<MessageSummary>> queryStarred(qint64 serverId) override {
    return _inner->queryStarred(serverId);
  }
  EventStream<QList<MessageSummary>> watchStarred(qint64 serverId,
                                                  MessageOrder order = MessageOrder::byDate,
                                                  bool descending = false,
                                                  bool unreadOnly = false) override {
    return _inner->watchStarred(serverId, order, descending, unreadOnly);
  }
  QCoro::Task<QList<qint64>> queryUnreadIds(qint64 groupId) override {
    return _inner->queryUnreadIds(groupId);
  }
  EventStream<QList<MessageSummary>> watchGroup(qint64 groupId,
                                                MessageOrder order = MessageOrder::byDate,
                                                bool descending = false,
                                                bool unreadOnly = false) override {
    return _inner->watchGroup(groupId, order, descending, unreadOnly);
  }
  QCoro::Task<> setScore(qint64 id, qint64 score) override { return _inner->setScore(id, score); }
  QCoro::Task<> clearArticleNumbers(qint64 groupId) override {
    return _inner->clearArticleNumbers(groupId);
  }
  // Both identities are moved on as optionals, so an absent one arrives as absent and not as an
  // empty value.
  QCoro::Task<QList<qint64>> findByIdentity(qint64 groupId, std::optional<FtnMsgId> msgId,
                                            std::optional<QString> nntpMessageId) override {
    return _inner->findByIdentity(groupId, std::move(msgId), std::move(nntpMessageId));
  }
  QCoro::Task<QList<qint64>> groupsWithMsgId(qint64 serverId, FtnMsgId msgId) override {
    return _inner->groupsWithMsgId(serverId, std::move(msgId));
  }
  QCoro::Task<QList<ArticleMarks>> articleMarks(qint64 groupId) override {
    return _inner->articleMarks(groupId);
  }
  // A decorator that overrides this still needs the plain write, and gets it by calling
  // _inner->markRead, as FlagCapturingMessageRepository does after queueing its operations.
  // Calling its own markRead there would recurse.
  QCoro::Task<> markRead(QList<qint64> ids, bool read) override {
    return _inner->markRead(std::move(ids), read);
  }
  QCoro::Task<> setStarred(qint64 id, bool starred) override {
    return _inner->setStarred(id, starred);
  }
  // Goes to the inner setFlags and not through this object's markRead and setStarred. A decorator
  // that overrides those two must override this as well, or marks set in bulk go past it.
  QCoro::Task<> setFlags(QList<std::pair<qint64, bool>> starred, QList<qint64> read,
                         QList<qint64> unread) override {
    return _inner->setFlags(std::move(starred), std::move(read), std::move(unread));
  }
  // No withinIds and an empty withinIds list reach the inner repository as different values. A
  // call through this type that names no limit passes 200.
  QCoro::Task<QList<MessageSummary>> searchText(QString text, std::optional<qint64> groupId,
                                                std::optional<qint64> serverId,
                                                std::optional<QList<qint64>> withinIds,
                                                int limit = 200) override {
    return _inner->searchText(std::move(text), groupId, serverId, std::move(withinIds), limit);
  }

  EventStream<MessageWindow> watchGroupWindow(qint64 groupId, MessageOrder order, bool descending,
                                              bool unreadOnly, std::optional<QString> after,
                                              int size) override {
    return _inner->watchGroupWindow(groupId, order, descending, unreadOnly, std::move(after), size);
  }
  EventStream<MessageWindow> watchListWindow(MessageListSpec spec, std::optional<QString> after,
                                             int size) override {
    return _inner->watchListWindow(std::move(spec), std::move(after), size);
  }
  QCoro::Task<Page<MessageSummary>> getListPage(MessageListSpec spec, int limit,
                                                std::optional<QString> cursor) override {
    return _inner->getListPage(std::move(spec), limit, std::move(cursor));
  }
  EventStream<MessageListIds> watchListIds(MessageListSpec spec, ListIdsOptions options) override {
    return _inner->watchListIds(std::move(spec), options);
  }
  EventStream<MessageRowKeys> watchRowKeys(RowKeysSpec spec) override {
    return _inner->watchRowKeys(std::move(spec));
  }
  QCoro::Task<QList<MessageThreadKey>> threadKeys(qint64 groupId,
                                                  bool unreadOnly = false) override {
    return _inner->threadKeys(groupId, unreadOnly);
  }
  // Called on _inner, this gives the rows as the wrapped repository delivers them, before any
  // change the decorator makes to its own reads.
  QCoro::Task<QList<MessageSummary>> getSummaries(QList<qint64> ids) override {
    return _inner->getSummaries(std::move(ids));
  }
  // Finds the store under any number of decorators. With a decorator around a decorator around the
  // store, the outer call takes the else branch, the inner one has the store as its Inner and
  // returns the pointer. if constexpr drops the branch not taken when the template is
  // instantiated, so the store type itself needs no plainStore. The pointer carries no ownership:
  // it must not be deleted or kept beyond the life of the store. Calls made through it skip the
  // overrides of each decorator above.
  DriftMessageRepository* plainStore() override {
    if constexpr (std::is_same_v<Inner, DriftMessageRepository>)
      return _inner.get();
    else
      return _inner->plainStore();
  }

 protected:
  // Protected so that overrides can reach the undecorated operation. A derived class that is
  // itself a template must write this->_inner, since the name then depends on a template
  // parameter.
  std::shared_ptr<Inner> _inner;
};

}  // namespace lw
