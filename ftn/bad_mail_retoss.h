// Files bad mail anew once its areas exist: each unknown-area message of a secure session is
// rebuilt from its stored packed bytes and handed to the sync engine's tosser again.
#pragma once

#include <QList>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/message_types.h"
#include "core/model/records.h"

namespace lw {

struct RetossReport {
  int retossed = 0;         // filed anew and removed from the bad-mail group
  int leftQuarantined = 0;  // still in the bad-mail group
  bool operator==(const RetossReport&) const = default;
};

// What the re-toss needs of the stores and of the engine's tosser.
class BadMailRetossPorts {
 public:
  virtual ~BadMailRetossPorts() = default;
  virtual QCoro::Task<std::optional<ServerConfig>> server(qint64 serverId) = 0;
  virtual QCoro::Task<QList<Group>> serverGroups(qint64 serverId) = 0;
  // The group's messages as they stand now.
  virtual QCoro::Task<QList<MessageSummary>> groupMessages(qint64 groupId) = 0;
  virtual QCoro::Task<std::optional<MessageBody>> body(qint64 messageId) = 0;
  virtual QCoro::Task<> deleteMessage(qint64 messageId) = 0;
  // The engine tosser's re-toss: the id of the group that received the message, or none. Its
  // log lines are dropped.
  virtual QCoro::Task<std::optional<qint64>> retossQuarantined(qint64 serverId,
                                                               IncomingMessage message) = 0;
};

QCoro::Task<RetossReport> retossBadMail(BadMailRetossPorts& ports, qint64 serverId);

}  // namespace lw
