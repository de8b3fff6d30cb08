// What the robots that answer received netmail (PING, receipts) share: which of our addresses an
// answer goes out from, and the read copy of an answer filed in the server's Sent group.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <optional>

#include "core/ftn_address.h"
#include "core/message_types.h"
#include "core/repositories.h"
#include "ftn/outgoing_message.h"

namespace lw {

// The first of our addresses that the message's addressee names; none when it is not ours.
std::optional<FtnAddress> answeringAddress(const NodeIdentity& identity,
                                           const FtnAddress& addressee);

// Files a copy of a queued answer in the server's Sent group (created when missing), marked read.
QCoro::Task<> fileAnswerInSent(GroupRepository& groups, MessageRepository& messages,
                               qint64 serverId, OutgoingMessage answer, FtnMsgId msgId,
                               QDateTime now);

}  // namespace lw
