// What the robots that answer received netmail (PING, receipts) share: which of our addresses an
// answer goes out from, the answer's common fields, and its read copy in the server's Sent group.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "core/charset/charset_registry.h"
#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/render/gateway_footers.h"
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

// What both robots answer with: the stores an answer touches, the spool root it is queued under,
// the program's ident, the local clock and the serials of the answers' MSGIDs. The repositories
// must outlive it.
class RobotContext {
 public:
  using LocalClock = std::function<QDateTime()>;
  using Serial = std::function<QString()>;

  // Without a clock the system's local time is taken, without a serial generator the process's
  // monotonic serials.
  RobotContext(DupeIndex& dupeIndex, GroupRepository& groups, MessageRepository& messages,
               ServerRepository& servers, SpoolRepository& spool, QString spoolRoot, QString ident,
               LocalClock clock = {}, Serial serial = {});

  GroupRepository& groups() const { return _groups; }
  MessageRepository& messages() const { return _messages; }
  ServerRepository& servers() const { return _servers; }
  SpoolRepository& spool() const { return _spool; }
  const QString& spoolRoot() const { return _spoolRoot; }
  const QString& ident() const { return _ident; }
  QDateTime now() const { return _clock(); }

  // The address an answer to `m` goes out from: none when the server lacks an identity or an
  // uplink, either side of the message has no FTN address, the sender is one of ours, or the
  // addressee is not.
  static std::optional<FtnAddress> answerFrom(const ServerConfig& server, const IncomingMessage& m);
  // The reply charset of an answer, with the codec of the answered text when it is known.
  CharsetRequest answerCharset(const ServerConfig& server,
                               const std::optional<QString>& answeredCodec) const;
  // A MSGID from `ours` that the dupe index has not seen.
  QCoro::Task<FtnMsgId> claimMsgId(qint64 serverId, FtnAddress ours);
  // Renders the answer for the server's uplink and queues it in the outbound spool; the spool
  // entry's id and the name of the file queued.
  QCoro::Task<std::pair<qint64, QString>> spoolAnswer(ServerConfig server, OutgoingMessage answer,
                                                      FtnMsgId msgId, QDateTime now);
  // fileAnswerInSent with this context's stores.
  QCoro::Task<> fileInSent(qint64 serverId, OutgoingMessage answer, FtnMsgId msgId, QDateTime now);

 private:
  DupeIndex& _dupeIndex;
  GroupRepository& _groups;
  MessageRepository& _messages;
  ServerRepository& _servers;
  SpoolRepository& _spool;
  QString _spoolRoot;
  QString _ident;
  LocalClock _clock;
  Serial _serial;
  CharsetCodecRegistry _charsets;
};

}  // namespace lw
