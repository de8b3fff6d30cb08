#include "ftn/robot_answers.h"

#include "core/sent_group.h"
#include "ftn/ftn_outbound.h"

namespace lw {

std::optional<FtnAddress> answeringAddress(const NodeIdentity& identity,
                                           const FtnAddress& addressee) {
  for (const FtnAddress& a : identity.all())
    if (a.matches(addressee)) return a;
  return std::nullopt;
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
