#include "ftn/robot_answers.h"

#include "core/runtime/naive_date_time.h"
#include "core/model/sent_group.h"
#include "ftn/ftn_outbound.h"
#include "ftn/wire_text.h"

namespace lw {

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
  std::optional<FtnReplyId> replyTo;
  if (answered.msgId())
    replyTo = FtnReplyId(answered.msgId()->origin(), answered.msgId()->serial());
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

}  // namespace lw
