// The FTN spool tosser and the bad-mail re-toss over the program's repositories.
#pragma once

#include "core/ports/repositories.h"
#include "ftn/bad_mail_retoss.h"
#include "ftn/spool_tosser.h"
#include "sync/tosser.h"

namespace lw {

// What FtnSpoolTosser reads and marks, from the group and spool repositories.
class RepositorySpoolTossStore final : public SpoolTossStore {
 public:
  RepositorySpoolTossStore(GroupRepository& groups, SpoolRepository& spool)
      : _groups(groups), _spool(spool) {}

  QCoro::Task<QList<Group>> serverGroups(qint64 serverId) override;
  QCoro::Task<QList<SpoolEntry>> pendingToss(qint64 serverId) override;
  QCoro::Task<> markTossed(qint64 entryId, QDateTime at) override;
  QCoro::Task<> markQuarantined(qint64 entryId, QString diagnostics) override;
  QCoro::Task<> markKind(qint64 entryId, SpoolFileKind kind) override;

 private:
  GroupRepository& _groups;
  SpoolRepository& _spool;
};

// The re-toss of quarantined mail over the repositories. It files through a tosser of its own
// (built here over the same stores, without stored-message hooks), so its per-server state
// never mixes with the consumer chain's; its log lines are dropped.
class RepositoryBadMailRetossPorts final : public BadMailRetossPorts {
 public:
  // With `writer` (which must outlive this), a message and its dupe key are stored in one
  // transaction.
  explicit RepositoryBadMailRetossPorts(TosserPorts ports,
                                        const Clock& clock = SystemClock::instance(),
                                        TossBatchWriter* writer = nullptr)
      : _ports(ports), _tosser(ports, {}, clock, TosserOptions{.batchWriter = writer}) {}

  QCoro::Task<std::optional<ServerConfig>> server(qint64 serverId) override;
  QCoro::Task<QList<Group>> serverGroups(qint64 serverId) override;
  QCoro::Task<QList<MessageSummary>> groupMessages(qint64 groupId) override;
  QCoro::Task<std::optional<MessageBody>> body(qint64 messageId) override;
  QCoro::Task<> deleteMessage(qint64 messageId) override;
  QCoro::Task<std::optional<qint64>> retossQuarantined(qint64 serverId,
                                                       IncomingMessage message) override;

 private:
  TosserPorts _ports;
  Tosser _tosser;
};

}  // namespace lw
