// Answers PING netmail: a netmail to the name "PING" at one of our addresses is bounced back to
// its sender as a PONG that tells where and when it arrived, which Via lines it carried and what
// it said. The PONG is queued in the server's outbound spool and a read copy goes to Sent.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>

#include "core/charset/charset_registry.h"
#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/ports/repositories.h"
#include "core/ports/sync_steps.h"
#include "core/render/gateway_footers.h"
#include "ftn/outgoing_message.h"
#include "ftn/robot_answers.h"

namespace lw {

// The name, trimmed and upper-cased, is "PING".
bool isPingRecipient(const QString& name);

// The values of the message's Via kludges in order; empty without FTN extras or Via lines.
QStringList viaLinesOf(const IncomingMessage& message);

// Control characters (below 32, and 127) become spaces, and the text is cut before the first
// code point that would take its UTF-8 length above `maximum` bytes.
QString sanitizeControlClamp(QStringView text, qsizetype maximum);

// The text of the PONG to `ping`, which arrived at `ourAddress` at `now`; `ownVia` is the Via
// line this system adds (without the kludge name).
QString pongBody(const IncomingMessage& ping, const FtnAddress& ourAddress, const QDateTime& now,
                 const QString& ownVia);

// The PONG from `ourAddress` to `sender`, written at `time` (local time).
OutgoingMessage buildPongMessage(const CharsetRequest& request, const FtnAddress& ourAddress,
                                 const FtnMsgId& msgId, const QDateTime& time,
                                 const IncomingMessage& ping, const FtnAddress& sender,
                                 const QString& ident);

// The consumer step "ping". It keeps no state of its own between events.
class PingResponder {
 public:
  using LocalClock = RobotContext::LocalClock;
  using Serial = RobotContext::Serial;

  // The repositories and the root must outlive the responder. Without a clock the system's local
  // time is taken, without a serial generator the process's monotonic serials.
  PingResponder(DupeIndex& dupeIndex, GroupRepository& groups, MessageRepository& messages,
                ServerRepository& servers, SpoolRepository& spool, QString spoolRoot, QString ident,
                LocalClock clock = {}, Serial serial = {});

  // Answers a received PING netmail of a server that answers PINGs; every other event is
  // ignored. Log lines go to `emitEvent`; errors of the stores and of the spooling go to the
  // caller.
  QCoro::Task<> handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent);

 private:
  RobotContext _context;
};

}  // namespace lw
