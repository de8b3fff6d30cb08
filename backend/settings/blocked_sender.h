// One blocked sender, stored as the line "v1|<name>|<address>" in "blocked_senders".
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lw {

class MessageAddressee;

struct BlockedSender {
  QString name;     // never empty once decoded
  QString address;  // may be empty

  // At least three "|"-separated parts, the first exactly "v1", the second non-empty after
  // trimming; name and address are the trimmed second and third parts. Otherwise nothing.
  static std::optional<BlockedSender> decode(const QString& line);
  // Every line that decodes, in order.
  static QList<BlockedSender> decodeAll(const QStringList& lines);
  // A field as written: every "|" becomes a blank, then the ends are trimmed.
  static QString field(const QString& text);
  // Whether field() drops the character where it ends a text ("|" is a blank; white space).
  static bool clearedAtEnds(QChar c);

  // "v1|" + field(name) + "|" + field(address).
  QString encode() const;
  // Names equal after ASCII lower-casing, addresses exactly equal.
  bool sameAs(const BlockedSender& other) const;
  // Whether the entry blocks the sender: the names are equal once cleaned as field() does and
  // ASCII-folded; then an entry without address, or a sender without one, matches; else the
  // addresses match as FTN addresses (FtnAddress::matches) when both parse as such, otherwise
  // when they are equal after ASCII folding. Parses the entry's address on every call: to test
  // many senders build a BlockedSenderMatcher (backend/groups/blocked_senders.h) once.
  bool matches(const MessageAddressee& sender) const;

  bool operator==(const BlockedSender&) const = default;
};

}  // namespace lw
