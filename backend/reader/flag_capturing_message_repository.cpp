#include "backend/reader/flag_capturing_message_repository.h"

#include <algorithm>

#include "sync/transport_capabilities.h"

namespace lw {

FlagCapturingMessageRepository::FlagCapturingMessageRepository(
    std::shared_ptr<DriftMessageRepository> inner, std::shared_ptr<ServerRepository> servers,
    std::shared_ptr<GroupRepository> groups, std::shared_ptr<FlagOpRepository> flagOps)
    : _inner(std::move(inner)),
      _servers(std::move(servers)),
      _groups(std::move(groups)),
      _flagOps(std::move(flagOps)) {}

QCoro::Task<bool> FlagCapturingMessageRepository::pushesFlags(qint64 serverId) {
  auto it = _kinds.constFind(serverId);
  if (it == _kinds.cend()) {
    const auto server = co_await _servers->getById(serverId);
    it = _kinds.insert(serverId, server ? std::optional(server->kind()) : std::nullopt);
  }
  co_return it->has_value() && TransportCapabilities::of(**it).pushesFlags;
}

QCoro::Task<std::optional<FlagCapturingMessageRepository::FlagTarget>>
FlagCapturingMessageRepository::flagTarget(qint64 groupId) {
  const auto group = co_await _groups->getById(groupId);
  if (!group) co_return std::nullopt;
  if (!co_await pushesFlags(group->serverId())) co_return std::nullopt;
  switch (group->kind()) {
    case GroupKind::echo:
      co_return FlagTarget{group->serverId(), group->name()};
    case GroupKind::netmail:
      co_return FlagTarget{group->serverId(), QStringLiteral("INBOX")};
    default:
      co_return std::nullopt;
  }
}

QCoro::Task<> FlagCapturingMessageRepository::markRead(QList<qint64> ids, bool read) {
  // Capture first: summaries in batches, each group's target worked out once per call. Only
  // messages with an article number can be captured: the summaries of those alone are read (a
  // group whose messages have none, as of an FTN or news server, reads none).
  QCoro::Task<QList<qint64>> numbering = _inner->withArticleNumbers(ids);
  const QList<qint64> numbered = co_await std::move(numbering);
  QHash<qint64, MessageSummary> summaries;
  for (qsizetype start = 0; start < numbered.size(); start += captureBatch) {
    QList<qint64> batchIds = numbered.mid(start, captureBatch);
    auto reading = _inner->getSummaries(std::move(batchIds));
    const auto batch = co_await reading;
    for (const MessageSummary& s : batch) summaries.insert(s.id(), s);
  }
  QHash<qint64, std::optional<FlagTarget>> targets;
  QList<FlagOp> ops;
  for (const qint64 id : ids) {
    const auto it = summaries.constFind(id);
    if (it == summaries.cend() || !it->articleNumber()) continue;
    auto target = targets.constFind(it->groupId());
    if (target == targets.cend())
      target = targets.insert(it->groupId(), co_await flagTarget(it->groupId()));
    if (!target->has_value()) continue;
    FlagOp::Fields f;
    f.serverId = (*target)->serverId;
    f.folder = (*target)->folder;
    f.uid = *it->articleNumber();
    f.isRead = read;
    f.identity = messageWireIdentity(it->msgId(), it->nntpMessageId());
    ops.append(FlagOp(std::move(f)));
  }
  if (!ops.isEmpty()) co_await _flagOps->enqueueAll(std::move(ops));
  // Then the local write.
  co_await _inner->markRead(std::move(ids), read);
}

QCoro::Task<> FlagCapturingMessageRepository::setStarred(qint64 id, bool starred) {
  co_await _inner->setStarred(id, starred);
  const auto summary = co_await _inner->getSummary(id);
  if (!summary || !summary->articleNumber()) co_return;
  const auto target = co_await flagTarget(summary->groupId());
  if (!target) co_return;
  FlagOp::Fields f;
  f.serverId = target->serverId;
  f.folder = target->folder;
  f.uid = *summary->articleNumber();
  f.isStarred = starred;
  f.identity = messageWireIdentity(summary->msgId(), summary->nntpMessageId());
  FlagOp op(std::move(f));
  auto enqueueing = _flagOps->enqueue(std::move(op));
  co_await enqueueing;
}

QCoro::Task<qint64> FlagCapturingMessageRepository::insert(
    qint64 groupId, IncomingMessage message, std::optional<BadMailReason> badMailReason) {
  return _inner->insert(groupId, std::move(message), badMailReason);
}
QCoro::Task<> FlagCapturingMessageRepository::replaceContent(qint64 id, IncomingMessage message) {
  return _inner->replaceContent(id, std::move(message));
}
QCoro::Task<std::optional<MessageSummary>> FlagCapturingMessageRepository::getSummary(qint64 id) {
  return _inner->getSummary(id);
}
QCoro::Task<std::optional<MessageBody>> FlagCapturingMessageRepository::getBody(qint64 id) {
  return _inner->getBody(id);
}
QCoro::Task<Page<MessageSummary>> FlagCapturingMessageRepository::getPage(
    qint64 groupId, int limit, MessageOrder order, std::optional<QString> cursor, bool descending) {
  return _inner->getPage(groupId, limit, order, std::move(cursor), descending);
}
QCoro::Task<> FlagCapturingMessageRepository::remove(QList<qint64> ids) {
  return _inner->remove(std::move(ids));
}
QCoro::Task<QList<MessageSummary>> FlagCapturingMessageRepository::query(
    std::shared_ptr<const FilterNode> tree, std::optional<qint64> groupId) {
  return _inner->query(std::move(tree), groupId);
}
EventStream<QList<MessageSummary>> FlagCapturingMessageRepository::watchQuery(
    std::shared_ptr<const FilterNode> tree) {
  return _inner->watchQuery(std::move(tree));
}
QCoro::Task<QList<MessageSummary>> FlagCapturingMessageRepository::queryPersonal(qint64 serverId,
                                                                                 QString userName) {
  return _inner->queryPersonal(serverId, std::move(userName));
}
EventStream<QList<MessageSummary>> FlagCapturingMessageRepository::watchPersonal(
    qint64 serverId, QString userName, MessageOrder order, bool descending, bool unreadOnly) {
  return _inner->watchPersonal(serverId, std::move(userName), order, descending, unreadOnly);
}
QCoro::Task<QList<MessageSummary>> FlagCapturingMessageRepository::queryStarred(qint64 serverId) {
  return _inner->queryStarred(serverId);
}
EventStream<QList<MessageSummary>> FlagCapturingMessageRepository::watchStarred(qint64 serverId,
                                                                                MessageOrder order,
                                                                                bool descending,
                                                                                bool unreadOnly) {
  return _inner->watchStarred(serverId, order, descending, unreadOnly);
}
QCoro::Task<QList<qint64>> FlagCapturingMessageRepository::queryUnreadIds(qint64 groupId) {
  return _inner->queryUnreadIds(groupId);
}
QCoro::Task<QList<ArticleMarks>> FlagCapturingMessageRepository::articleMarks(qint64 groupId) {
  return _inner->articleMarks(groupId);
}
EventStream<QList<MessageSummary>> FlagCapturingMessageRepository::watchGroup(qint64 groupId,
                                                                              MessageOrder order,
                                                                              bool descending,
                                                                              bool unreadOnly) {
  return _inner->watchGroup(groupId, order, descending, unreadOnly);
}
QCoro::Task<> FlagCapturingMessageRepository::setScore(qint64 id, qint64 score) {
  return _inner->setScore(id, score);
}
QCoro::Task<> FlagCapturingMessageRepository::clearArticleNumbers(qint64 groupId) {
  return _inner->clearArticleNumbers(groupId);
}
QCoro::Task<QList<qint64>> FlagCapturingMessageRepository::findByIdentity(
    qint64 groupId, std::optional<FtnMsgId> msgId, std::optional<QString> nntpMessageId) {
  return _inner->findByIdentity(groupId, std::move(msgId), std::move(nntpMessageId));
}
QCoro::Task<QList<qint64>> FlagCapturingMessageRepository::groupsWithMsgId(qint64 serverId,
                                                                           FtnMsgId msgId) {
  return _inner->groupsWithMsgId(serverId, std::move(msgId));
}
QCoro::Task<QList<MessageSummary>> FlagCapturingMessageRepository::searchText(
    QString text, std::optional<qint64> groupId, std::optional<qint64> serverId,
    std::optional<QList<qint64>> withinIds, int limit) {
  return _inner->searchText(std::move(text), groupId, serverId, std::move(withinIds),
                            std::min(limit, 200));
}
EventStream<MessageWindow> FlagCapturingMessageRepository::watchGroupWindow(
    qint64 groupId, MessageOrder order, bool descending, bool unreadOnly,
    std::optional<QString> after, int size) {
  return _inner->watchGroupWindow(groupId, order, descending, unreadOnly, std::move(after), size);
}
EventStream<MessageWindow> FlagCapturingMessageRepository::watchListWindow(
    MessageListSpec spec, std::optional<QString> after, int size) {
  return _inner->watchListWindow(std::move(spec), std::move(after), size);
}
QCoro::Task<Page<MessageSummary>> FlagCapturingMessageRepository::getListPage(
    MessageListSpec spec, int limit, std::optional<QString> cursor) {
  return _inner->getListPage(std::move(spec), limit, std::move(cursor));
}
EventStream<MessageListIds> FlagCapturingMessageRepository::watchListIds(MessageListSpec spec,
                                                                         ListIdsOptions options) {
  return _inner->watchListIds(std::move(spec), options);
}
EventStream<MessageRowKeys> FlagCapturingMessageRepository::watchRowKeys(RowKeysSpec spec) {
  return _inner->watchRowKeys(spec);
}
QCoro::Task<QList<MessageThreadKey>> FlagCapturingMessageRepository::threadKeys(qint64 groupId,
                                                                                bool unreadOnly) {
  return _inner->threadKeys(groupId, unreadOnly);
}
QCoro::Task<QList<MessageSummary>> FlagCapturingMessageRepository::getSummaries(QList<qint64> ids) {
  return _inner->getSummaries(std::move(ids));
}

}  // namespace lw
