#include "backend/reader/flag_capturing_message_repository.h"

#include <algorithm>

#include "sync/transport_capabilities.h"

namespace lw {

FlagCapturingMessageRepository::FlagCapturingMessageRepository(
    std::shared_ptr<DriftMessageRepository> inner, std::shared_ptr<ServerRepository> servers,
    std::shared_ptr<GroupRepository> groups, std::shared_ptr<FlagOpRepository> flagOps)
    : ForwardingMessageRepository(std::move(inner)),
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
  // group whose messages have none, as of an FTN or news server, reads none). When none has one
  // there is nothing to capture, and the store writes the marks in the same call.
  QCoro::Task<QList<qint64>> numbering = _inner->markReadUnlessNumbered(ids, read);
  const QList<qint64> numbered = co_await std::move(numbering);
  if (numbered.isEmpty()) co_return;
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

QCoro::Task<> FlagCapturingMessageRepository::setFlags(QList<std::pair<qint64, bool>> starred,
                                                       QList<qint64> read, QList<qint64> unread) {
  return MessageRepository::setFlags(std::move(starred), std::move(read), std::move(unread));
}

}  // namespace lw
