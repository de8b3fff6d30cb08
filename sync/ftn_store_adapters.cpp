/*
 * Passes the store calls of the spool tosser and the bad-mail re-toss on to the repositories,
 * adding no checks or error handling. The exception is server(), which first resets the private
 * tosser that retossQuarantined() files through. A re-toss run therefore has to begin with
 * server() and must not call it again halfway, or the tosser loses what it has looked up.
 */
#include "sync/ftn_store_adapters.h"

namespace lw {

QCoro::Task<QList<Group>> RepositorySpoolTossStore::serverGroups(qint64 serverId) {
  return _groups.getByServer(serverId);
}

QCoro::Task<QList<SpoolEntry>> RepositorySpoolTossStore::pendingToss(qint64 serverId) {
  return _spool.pendingToss(serverId);
}

QCoro::Task<> RepositorySpoolTossStore::markTossed(qint64 entryId, QDateTime at) {
  return _spool.markTossed(entryId, std::move(at));
}

QCoro::Task<> RepositorySpoolTossStore::markQuarantined(qint64 entryId, QString diagnostics) {
  return _spool.markQuarantined(entryId, std::move(diagnostics));
}

QCoro::Task<> RepositorySpoolTossStore::markKind(qint64 entryId, SpoolFileKind kind) {
  return _spool.markKind(entryId, kind);
}

QCoro::Task<std::optional<ServerConfig>> RepositoryBadMailRetossPorts::server(qint64 serverId) {
  // A re-toss run starts here: the private tosser forgets what an earlier run looked up, as a
  // session's end makes the chain's tosser forget.
  QCoro::Task<> forget = _tosser.handle(serverId, SyncCompleted{}, {});
  co_await forget;
  QCoro::Task<std::optional<ServerConfig>> task = _ports.servers.getById(serverId);
  co_return co_await task;
}

QCoro::Task<QList<Group>> RepositoryBadMailRetossPorts::serverGroups(qint64 serverId) {
  return _ports.groups.getByServer(serverId);
}

// Takes the first value of the watch as a snapshot, so messages filed or deleted later in the run
// don't change the list the caller walks.
QCoro::Task<QList<MessageSummary>> RepositoryBadMailRetossPorts::groupMessages(qint64 groupId) {
  return firstValue(_ports.messages.watchGroup(groupId));
}

QCoro::Task<std::optional<MessageBody>> RepositoryBadMailRetossPorts::body(qint64 messageId) {
  return _ports.messages.getBody(messageId);
}

QCoro::Task<> RepositoryBadMailRetossPorts::deleteMessage(qint64 messageId) {
  return _ports.messages.remove({messageId});
}

// Calls made since the last server() share the tosser's per-server state.
QCoro::Task<std::optional<qint64>> RepositoryBadMailRetossPorts::retossQuarantined(
    qint64 serverId, IncomingMessage message) {
  return _tosser.retossQuarantined(serverId, std::move(message), {});
}

}  // namespace lw
