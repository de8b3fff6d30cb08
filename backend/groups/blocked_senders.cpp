#include "backend/groups/blocked_senders.h"

#include "backend/settings/setting_notifiers.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace blocked_senders_detail {

QString foldedName(const QString& name) {
  return asciiLowerCase(BlockedSender::field(name));
}

}  // namespace blocked_senders_detail
}  // namespace

BlockedSenderMatcher::BlockedSenderMatcher(const QList<BlockedSender>& entries)
    : _entries(entries) {
  for (const BlockedSender& entry : entries) {
    Name& name = _byName[blocked_senders_detail::foldedName(entry.name)];
    const QString address = BlockedSender::field(entry.address);
    if (address.isEmpty()) {
      name.everyAddress = true;
      continue;
    }
    name.addresses.append({asciiLowerCase(address), FtnAddress::tryParse(address)});
  }
}

bool BlockedSenderMatcher::matches(const MessageAddressee& sender) const {
  if (_byName.isEmpty()) return false;
  const auto it = _byName.constFind(blocked_senders_detail::foldedName(sender.name()));
  if (it == _byName.constEnd()) return false;
  if (it->everyAddress) return true;
  const QString theirs = BlockedSender::field(sender.addressText());
  if (theirs.isEmpty()) return true;
  const std::optional<FtnAddress> theirFtn = FtnAddress::tryParse(theirs);
  const QString theirFolded = asciiLowerCase(theirs);
  for (const Address& own : it->addresses) {
    if (own.ftn && theirFtn) {
      if (own.ftn->matches(*theirFtn)) return true;
    } else if (own.folded == theirFolded) {
      return true;
    }
  }
  return false;
}

bool isBlockedSender(const MessageAddressee& sender, const BlockedSenderMatcher& blocked) {
  return blocked.matches(sender);
}

bool isBlockedSender(const MessageAddressee& sender, const QList<BlockedSender>& blocked) {
  for (const BlockedSender& entry : blocked) {
    if (entry.matches(sender)) return true;
  }
  return false;
}

const Provider<BlockedSenderMatcher> blockedSenderMatcherProvider{
    QStringLiteral("blockedSenderMatcher"),
    [](Ref& ref) { return BlockedSenderMatcher(ref.watch(blockedSendersProvider)); }};

}  // namespace lw
