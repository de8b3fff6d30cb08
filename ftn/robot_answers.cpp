/*
 * Carries a robot's answer from the choice of address to the outbound spool and the Sent group. A
 * robot first asks answerFrom, whose checks the later steps rely on, then takes a MSGID and a
 * charset, builds the message with robotAnswer, spools it and files the copy. RobotContext holds
 * references to the stores and hands them to the free functions, so the robots keep no copies of
 * that plumbing.
 */
#include "ftn/robot_answers.h"

#include "core/model/sent_group.h"
#include "core/runtime/naive_date_time.h"
#include "ftn/ftn_outbound.h"
#include "ftn/outbound_spool.h"
#include "ftn/wire_text.h"

namespace lw {

// Returns our own entry rather than the addressee as written in the message. When several entries
// match, the order of identity.all() decides.
std::optional<FtnAddress> answeringAddress(const NodeIdentity& identity,
                                           const FtnAddress& addressee) {
  for (const FtnAddress& a : identity.all())
    if (a.matches(addressee)) return a;
  return std::nullopt;
}

OutgoingMessage robotAnswer(RobotAnswerText text, const IncomingMessage& answered,
                            const FtnAddress& ours, const FtnAddress& sender, const FtnMsgId& msgId,
                            const QDateTime& time, const CharsetRequest& request,
                            const QString& ident) {
  // Both halves of the answered MSGID are taken over unchanged, so the sender's software can link
  // the answer to its message. Without a MSGID the answer is no reply.
  std::optional<FtnReplyId> replyTo;
  if (answered.msgId())
    replyTo = FtnReplyId(answered.msgId()->origin(), answered.msgId()->serial());
  // The missing area makes this a netmail. `writtenAt` holds no zone, so `tzOffset` has to come
  // from the same `time`: 14:00 at UTC+2 is stored as 14:00 with an offset of 7200 seconds.
  return OutgoingMessage(OutgoingMessage::Fields{
      .from = ours,
      .to = sender,
      .fromName = std::move(text.fromName),
      .toName = std::move(text.toName),
      .subject = std::move(text.subject),
      .body = std::move(text.body),
      .writtenAt = NaiveDateTime::fromDateTime(time),
      .msgId = msgId,
      .area = std::nullopt,
      .replyTo = replyTo,
      .attrs = text.attrs,
      .flags = std::move(text.flags),
      .charset = request.charset,
      .utf8IsPolicy = request.utf8IsPolicy,
      .preferredCharset = request.preferred,
      .utf8Fallback = false,
      .tzOffset = std::chrono::seconds(time.offsetFromUtc()),
      .origin = std::nullopt,
      .seenBy = {},
      .path = {},
      .via = QStringList{ftnViaLine(ours, time)},
      .forward = std::nullopt,
      .pid = ident,
      .tearline = ident,
      .withoutFooter = false,
  });
}

// Marking the copy read needs the id that the insert returns, so the copy is inserted first.
// Without the mark, the program's own answer would stay in Sent as unread mail.
QCoro::Task<> fileAnswerInSent(GroupRepository& groups, MessageRepository& messages,
                               qint64 serverId, OutgoingMessage answer, FtnMsgId msgId,
                               QDateTime now) {
  auto sentLookup = ensureSentGroup(groups, serverId);
  const qint64 sentId = co_await sentLookup;
  auto inserting =
      messages.insert(sentId, ftnLocalCopy(serverId, answer, msgId, now), std::nullopt);
  const qint64 copyId = co_await inserting;
  const QList<qint64> ids{copyId};
  auto marking = messages.markRead(ids, true);
  co_await marking;
}

// Empty functions are replaced here, once, so `_clock` and `_serial` can be called later without a
// check; calling an empty std::function would throw.
RobotContext::RobotContext(DupeIndex& dupeIndex, GroupRepository& groups,
                           MessageRepository& messages, ServerRepository& servers,
                           SpoolRepository& spool, QString spoolRoot, QString ident,
                           LocalClock clock, Serial serial)
    : _dupeIndex(dupeIndex),
      _groups(groups),
      _messages(messages),
      _servers(servers),
      _spool(spool),
      _spoolRoot(std::move(spoolRoot)),
      _ident(std::move(ident)),
      _clock(clock ? std::move(clock) : LocalClock([] { return QDateTime::currentDateTime(); })),
      _serial(serial ? std::move(serial) : Serial(monotonicFtnSerial)),
      _charsets(CharsetCodecRegistry::standard()) {}

std::optional<FtnAddress> RobotContext::answerFrom(const ServerConfig& server,
                                                   const IncomingMessage& m) {
  // The uplink is required here because spoolAnswer dereferences it without a check of its own.
  if (!server.identity() || !server.uplink()) return std::nullopt;
  const std::optional<FtnAddress>& sender = m.from().ftn();
  const std::optional<FtnAddress>& addressee = m.to().ftn();
  if (!sender || !addressee) return std::nullopt;
  const NodeIdentity& identity = *server.identity();
  // Mail from one of our own addresses gets no answer, which also keeps a robot from replying to
  // its own answers.
  if (identity.owns(*sender)) return std::nullopt;
  return answeringAddress(identity, *addressee);
}

// The answered text's codec guides the choice only if the registry knows it. A known "UTF-8" is
// passed on as the evidence with the last argument true; an unknown name gives the server's
// default as the evidence, and false.
CharsetRequest RobotContext::answerCharset(const ServerConfig& server,
                                           const std::optional<QString>& answeredCodec) const {
  const CharsetCodecPtr found = answeredCodec ? _charsets.lookup(*answeredCodec) : nullptr;
  const std::optional<QString> evidence = found ? found->name() : server.defaultCharset();
  return replyCharsetRequest(server.defaultCharset(), true, evidence,
                             found && found->name() == u"UTF-8");
}

// The serial generator is handed over rather than one serial, so that another can be drawn when
// the dupe index already holds the first.
QCoro::Task<FtnMsgId> RobotContext::claimMsgId(qint64 serverId, FtnAddress ours) {
  auto claim = freshFtnMsgId(_dupeIndex, serverId, ours.format(), _serial);
  co_return co_await claim;
}

// The server must have an uplink; answerFrom has checked this for its callers. The serial of the
// answer's own MSGID goes into the rendering.
QCoro::Task<std::pair<qint64, QString>> RobotContext::spoolAnswer(ServerConfig server,
                                                                  OutgoingMessage answer,
                                                                  FtnMsgId msgId, QDateTime now) {
  OutboundArtifact artifact = renderFtnArtifact(answer, now, server.packBundles(), msgId.serial(),
                                                server, *server.uplink());
  // Copied before the artifact is moved into the spool call, because the caller needs the name to
  // find the file if it withdraws the answer.
  const QString name = artifact.name();
  const IoSpoolFiles files(_spoolRoot);
  auto spooling = spoolOutboundArtifact(std::move(artifact), files, now, server.id(), _spool);
  const qint64 entryId = co_await spooling;
  co_return std::pair{entryId, name};
}

QCoro::Task<> RobotContext::fileInSent(qint64 serverId, OutgoingMessage answer, FtnMsgId msgId,
                                       QDateTime now) {
  auto filing = fileAnswerInSent(_groups, _messages, serverId, std::move(answer), std::move(msgId),
                                 std::move(now));
  co_await filing;
}

}  // namespace lw
