// What the robots that answer received netmail (PING, receipts) share: which of our addresses an
// answer goes out from, the answer's common fields, and its read copy in the server's Sent group.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/render/gateway_footers.h"
#include "core/model/message_types.h"
#include "core/ports/repositories.h"
#include "ftn/outgoing_message.h"

namespace lw {

// The first of our addresses that the message's addressee names; none when it is not ours.
std::optional<FtnAddress> answeringAddress(const NodeIdentity& identity,
                                           const FtnAddress& addressee);

// What differs between the robots' answers.
struct RobotAnswerText {
  QString fromName;
  QString toName;
  QString subject;
  QString body;
  int attrs = 0;
  QStringList flags;
};

// A netmail answer to `answered` from our address `ours` to `sender`, written at `time`: a reply
// to the answered MSGID when it has one, our Via line, the charset chosen for the reply, and the
// program's ident as PID and tearline.
OutgoingMessage robotAnswer(RobotAnswerText text, const IncomingMessage& answered,
                            const FtnAddress& ours, const FtnAddress& sender, const FtnMsgId& msgId,
                            const QDateTime& time, const CharsetRequest& request,
                            const QString& ident);

// Files a copy of a queued answer in the server's Sent group (created when missing), marked read.
QCoro::Task<> fileAnswerInSent(GroupRepository& groups, MessageRepository& messages,
                               qint64 serverId, OutgoingMessage answer, FtnMsgId msgId,
                               QDateTime now);

}  // namespace lw
