// Answers the acknowledgements a netmail can ask for: the return receipt (the RRq attribute),
// sent when the message is stored, and the read confirmation (the CFM flag), sent when the user
// agrees on opening it. A receipt mark per server, kind and message makes each answer leave at
// most once, also when two runs race.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <array>
#include <functional>

#include "core/charset/charset_registry.h"
#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/ports/sync_steps.h"
#include "core/render/gateway_footers.h"
#include "core/runtime/enum_names.h"
#include "ftn/outgoing_message.h"
#include "ftn/robot_answers.h"

namespace lw {

// What an answer acknowledges: the arrival (a return receipt) or the reading (a confirmation).
enum class ReceiptFor { rrq, cfm };

template <>
struct EnumInfo<ReceiptFor> {
  static constexpr const char* typeName = "ReceiptFor";
  static constexpr std::array<const char*, 2> names = {"rrq", "cfm"};
};

// RRq is set, and neither the RRc bit nor the RRC flag marks the message as a receipt itself.
bool wantsReturnReceipt(const IncomingMessage& m);
// The FLAGS hold CFM, and neither the RRc bit nor the RRC flag marks the message as a receipt.
bool wantsReadConfirmation(const IncomingMessage& m);

// The text of the answer to `m`, made at `time`.
QString receiptBody(const IncomingMessage& m, ReceiptFor kind, const FtnAddress& ourAddress,
                    const QDateTime& time);

// The answer to `m` from `ourAddress` to `sender`, written at `time` (local time).
OutgoingMessage buildReceiptMessage(const CharsetRequest& request, const FtnAddress& ourAddress,
                                    ReceiptFor kind, const FtnMsgId& msgId, const QDateTime& time,
                                    const IncomingMessage& m, const FtnAddress& sender,
                                    const QString& ident);

class ReceiptResponder {
 public:
  using LocalClock = RobotContext::LocalClock;
  using Serial = RobotContext::Serial;

  // The repositories and the root must outlive the responder. Without a clock the system's local
  // time is taken, without a serial generator the process's monotonic serials.
  ReceiptResponder(DupeIndex& dupeIndex, GroupRepository& groups,
                   ReceiptMarkRepository& receiptMarks, MessageRepository& messages,
                   ServerRepository& servers, SpoolRepository& spool, QString spoolRoot,
                   QString ident, LocalClock clock = {}, Serial serial = {});

  // The stored-message hook "receipts": sends the return receipt a stored netmail asks for when
  // its server answers them. Errors go to the caller.
  QCoro::Task<> onStored(StoredMessage stored, SyncEmit emitEvent);

  // Whether the stored message asks for a read confirmation that was neither sent nor declined.
  QCoro::Task<bool> readConfirmationPending(qint64 serverId, qint64 messageId);
  // True when this call queued a read confirmation.
  QCoro::Task<bool> answerReadConfirmation(qint64 serverId, qint64 messageId);
  // Records that the user declined the read confirmation.
  QCoro::Task<> declineReadConfirmation(qint64 serverId, qint64 messageId);

 private:
  // True when this call queued an answer; every refusal is silent.
  QCoro::Task<bool> sendAnswer(ServerConfig server, qint64 messageId, IncomingMessage m,
                               ReceiptFor kind, SyncEmit emitEvent);

  RobotContext _context;
  ReceiptMarkRepository& _receiptMarks;
};

}  // namespace lw
