/*
 * Decides whether a sender is blocked, and lists the names under which a store can look for
 * candidates. Entries are indexed by cleaned, folded name, so a test costs one hash lookup plus
 * the addresses under that name. The name list is deliberately wider than the block list, so its
 * hits still have to pass the sender test.
 */
#include "backend/groups/blocked_senders.h"

#include "backend/settings/setting_notifiers.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace blocked_senders_detail {

// Both the index and the lookup take their keys from here; folding them differently would make
// blocked names miss.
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
    // The flag wins whatever the order of entries, because matches() reads it before the
    // addresses.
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
  // A sender without an address is blocked by name alone, even if each entry of that name has one.
  if (theirs.isEmpty()) return true;
  const std::optional<FtnAddress> theirFtn = FtnAddress::tryParse(theirs);
  const QString theirFolded = asciiLowerCase(theirs);
  for (const Address& own : it->addresses) {
    // When both sides parse as FTN, that comparison decides and the texts are not tried; a mixed
    // pair is compared as folded text.
    if (own.ftn && theirFtn) {
      if (own.ftn->matches(*theirFtn)) return true;
    } else if (own.folded == theirFolded) {
      return true;
    }
  }
  return false;
}

BlockedSenderNames blockedSenderNames(const BlockedSenderMatcher& matcher) {
  // Built once, on the first call. The loop stops before 0xFFFF because a char16_t counter would
  // wrap to 0 and never end.
  static const QStringList cleared = [] {
    QStringList out;
    for (char16_t u = 0; u < 0xFFFF; ++u)
      if (!QChar::isSurrogate(u) && BlockedSender::clearedAtEnds(QChar(u)))
        out << QString(QChar(u));
    return out;
  }();
  BlockedSenderNames out;
  out.prefixes = cleared;
  for (const BlockedSender& entry : matcher.entries()) {
    const QString name = BlockedSender::field(entry.name);
    QList<qsizetype> blanks;
    for (qsizetype i = 0; i < name.size(); ++i)
      if (name[i] == u' ') blanks << i;
    // Spellings double with each blank, so three give 8 and four would give 16. Beyond three, "a b
    // c d e" yields just the prefixes "a " and "a|".
    if (blanks.size() > 3) {
      out.prefixes << name.left(blanks.first() + 1) << name.left(blanks.first()) + u'|';
      continue;
    }
    // Each bit of `spelling` stands for one blank: for "a b c", the value 2 sets the second bit
    // and gives "a b|c".
    for (int spelling = 0; spelling < (1 << blanks.size()); ++spelling) {
      QString spelt = name;
      for (qsizetype b = 0; b < blanks.size(); ++b)
        if (spelling & (1 << b)) spelt[blanks[b]] = u'|';
      out.names << spelt;
      for (const QString& end : cleared) out.prefixes << spelt + end;
    }
  }
  out.names.removeDuplicates();
  out.prefixes.removeDuplicates();
  return out;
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
