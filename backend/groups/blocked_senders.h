// Leaving blocked senders' messages out: the blocked-sender list prepared once for testing many
// senders, the test itself, and the provider that keeps the prepared list in step with the
// setting.
//
//   BlockedSenderMatcher            the entries by folded name, their addresses parsed once
//   isBlockedSender(sender, ...)    whether any entry blocks the sender (BlockedSender::matches)
//   blockedSenderNames(matcher)     the names and name prefixes under which a store finds every
//                                   sender the matcher may block
//   blockedSenderMatcherProvider    the matcher of blockedSendersProvider's list, rebuilt when
//                                   a sender is blocked or unblocked
//
// Example
//   const BlockedSenderMatcher& blocked = ref.watch(blockedSenderMatcherProvider);
//   rows.removeIf([&](const MessageSummary& m) { return isBlockedSender(m.from(), blocked); });
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "backend/providers/provider_registry.h"
#include "backend/settings/blocked_sender.h"
#include "core/model/ftn_address.h"
#include "core/model/message_types.h"

namespace lw {

// The entries of a blocked-sender list keyed by their folded names, each address cleaned, folded
// and parsed as an FTN address once, when the matcher is built. Testing a sender looks up its
// folded name and compares addresses only with the entries of that name. Equal to another
// matcher of the same entries.
class BlockedSenderMatcher {
 public:
  BlockedSenderMatcher() = default;
  explicit BlockedSenderMatcher(const QList<BlockedSender>& entries);

  // The same answer as any entry's BlockedSender::matches.
  bool matches(const MessageAddressee& sender) const;
  bool isEmpty() const { return _entries.isEmpty(); }
  const QList<BlockedSender>& entries() const { return _entries; }

  bool operator==(const BlockedSenderMatcher& other) const { return _entries == other._entries; }

 private:
  struct Address {
    QString folded;  // cleaned and ASCII-folded
    std::optional<FtnAddress> ftn;
  };
  struct Name {
    // An entry of this name without an address: every sender of the name is blocked.
    bool everyAddress = false;
    QList<Address> addresses;
  };

  QList<BlockedSender> _entries;
  QHash<QString, Name> _byName;
};

// Whether an entry of the matcher blocks the sender.
bool isBlockedSender(const MessageAddressee& sender, const BlockedSenderMatcher& blocked);
// The same over a plain list, entry by entry (an entry's address is parsed whenever its name
// matches): for a single test; lists and search hits test through a matcher.
bool isBlockedSender(const MessageAddressee& sender, const QList<BlockedSender>& blocked);

// Where a list of names finds every sender the matcher may block, the names lower-cased alike
// (Unicode lower case merges at least what the matcher's ASCII folding merges): `names` equal to
// a blocked name as BlockedSender::field cleans it, in every spelling with its blanks written as
// "|"; `prefixes`, each such spelling followed by a character field() drops at the ends, and
// each such character alone, for names that start with one. A name of more than three blanks
// comes as the prefixes of its first word followed by a blank or a "|". Every sender found
// there, judged by isBlockedSender, gives the blocked ones exactly.
struct BlockedSenderNames {
  QStringList names;
  QStringList prefixes;
};
BlockedSenderNames blockedSenderNames(const BlockedSenderMatcher& matcher);

extern const Provider<BlockedSenderMatcher> blockedSenderMatcherProvider;

}  // namespace lw
