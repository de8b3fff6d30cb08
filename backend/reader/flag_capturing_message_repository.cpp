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

std::optional<FlagOp> FlagCapturingMessageRepository::captured(const FlagTarget& target,
                                                               const MessageSummary& message) {
  FlagOp::Fields f;
  f.serverId = target.serverId;
  f.folder = target.folder;
  f.identity = messageWireIdentity(message.msgId(), message.nntpMessageId());
  if (message.articleNumber())
    f.uid = *message.articleNumber();
  else if (!f.identity)
    return std::nullopt;  // nothing finds its message on the server
  else
    f.uid = 0;  // waits for its message by identity (FlagOpRepository::enqueue)
  return FlagOp(std::move(f));
}

QCoro::Task<> FlagCapturingMessageRepository::markRead(QList<qint64> ids, bool read) {
  // Capture first: summaries in batches, each group's target worked out once per call. Only
  // messages with an article number, and those with an identity but no article number in a
  // group with a target, can be captured: the summaries of those alone are read (a group whose
  // messages have none, as of an FTN or news server, reads none). When the look-up finds nothing
  // to capture (the groups of the unnumbered ones known to have no target), the store writes the
  // marks with it, in one turn.
  QCoro::Task<DriftMessageRepository::CaptureCandidates> looking =
      _inner->markReadUnlessCapturable(ids, read, _silentGroups);
  const DriftMessageRepository::CaptureCandidates found = co_await std::move(looking);
  if (found.written) co_return;
  QList<qint64> capturable = found.numbered;
  QHash<qint64, std::optional<FlagTarget>> targets;
  for (const qint64 id : ids) {
    const auto group = found.unnumbered.constFind(id);
    if (group == found.unnumbered.cend() || _silentGroups.contains(*group)) continue;
    auto target = targets.constFind(*group);
    if (target == targets.cend()) {
      target = targets.insert(*group, co_await flagTarget(*group));
      if (!target->has_value()) _silentGroups.insert(*group);
    }
    if (target->has_value()) capturable.append(id);
  }
  QHash<qint64, MessageSummary> summaries;
  for (qsizetype start = 0; start < capturable.size(); start += captureBatch) {
    QList<qint64> batchIds = capturable.mid(start, captureBatch);
    auto reading = _inner->getSummaries(std::move(batchIds));
    const auto batch = co_await reading;
    for (const MessageSummary& s : batch) summaries.insert(s.id(), s);
  }
  QList<FlagOp> ops;
  for (const qint64 id : ids) {
    const auto it = summaries.constFind(id);
    if (it == summaries.cend() || _silentGroups.contains(it->groupId())) continue;
    auto target = targets.constFind(it->groupId());
    if (target == targets.cend()) {
      target = targets.insert(it->groupId(), co_await flagTarget(it->groupId()));
      if (!target->has_value()) _silentGroups.insert(it->groupId());
    }
    if (!target->has_value()) continue;
    std::optional<FlagOp> op = captured(**target, *it);
    if (!op) continue;
    FlagOp::Fields f = op->fields();
    f.isRead = read;
    ops.append(FlagOp(std::move(f)));
  }
  if (!ops.isEmpty()) co_await _flagOps->enqueueAll(std::move(ops));
  // Then the local write.
  co_await _inner->markRead(std::move(ids), read);
}

QCoro::Task<> FlagCapturingMessageRepository::setStarred(qint64 id, bool starred) {
  co_await _inner->setStarred(id, starred);
  const auto summary = co_await _inner->getSummary(id);
  if (!summary) co_return;
  const auto target = co_await flagTarget(summary->groupId());
  if (!target) co_return;
  std::optional<FlagOp> op = captured(*target, *summary);
  if (!op) co_return;
  FlagOp::Fields f = op->fields();
  f.isStarred = starred;
  auto enqueueing = _flagOps->enqueue(FlagOp(std::move(f)));
  co_await enqueueing;
}

QCoro::Task<> FlagCapturingMessageRepository::setFlags(QList<std::pair<qint64, bool>> starred,
                                                       QList<qint64> read, QList<qint64> unread) {
  return MessageRepository::setFlags(std::move(starred), std::move(read), std::move(unread));
}

}  // namespace lw
