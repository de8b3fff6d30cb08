// A message repository that records the user's read and starred changes on IMAP servers as flag
// operations in the queue the IMAP transport pushes at its next sync. Every other operation goes
// to the plain store unchanged (ForwardingMessageRepository); deleting queues nothing.
//
// What a captured operation names: the server of the message's group; the folder (an echo
// group's name, "INBOX" for the netmail group; no other group kind is captured); the message's
// article number as UID; the wire identity (messageWireIdentity: "rfc:<Message-ID>" wins over
// "ftn:<MSGID>"). A message without an article number (its held copy lost its UID when the
// server renumbered the folder, until a fetch matches it again) is queued at UID 0, to wait for
// its message by identity, so that the pull that follows never reverts the mark; one without an
// identity either is changed locally only.
//
// markRead captures first and writes last, so a failure while capturing leaves the local state
// alone (with the operations queued so far kept); setStarred writes first and captures after.
// The summaries that markRead captures from are read 500 ids at a time.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <memory>
#include <optional>
#include <utility>

#include "backend/reader/forwarding_message_repository.h"
#include "db/repositories/drift_message_repository.h"

namespace lw {

class FlagCapturingMessageRepository : public ForwardingMessageRepository<DriftMessageRepository> {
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
  // Each mark through markRead and setStarred (MessageRepository::setFlags), so that each is
  // captured; the store's own setFlags would write them past the capture.
  QCoro::Task<> setFlags(QList<std::pair<qint64, bool>> starred, QList<qint64> read,
                         QList<qint64> unread) override;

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
  // The operation that names `message` in `target`, its wishes still absent; none for a message
  // that neither an article number nor an identity can find on the server.
  static std::optional<FlagOp> captured(const FlagTarget& target, const MessageSummary& message);

  std::shared_ptr<ServerRepository> _servers;
  std::shared_ptr<GroupRepository> _groups;
  std::shared_ptr<FlagOpRepository> _flagOps;
  QHash<qint64, std::optional<ServerKind>> _kinds;
  // The groups found without a flag target (their server pushes no flags, or their kind is
  // neither echo nor netmail; neither changes): a mark there is not looked up again each time.
  QSet<qint64> _silentGroups;
};

}  // namespace lw
