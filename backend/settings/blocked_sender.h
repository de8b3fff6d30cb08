// One blocked sender, stored as the line "v1|<name>|<address>" in "blocked_senders".
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lw {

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

  // "v1|" + field(name) + "|" + field(address).
  QString encode() const;
  // Names equal after ASCII lower-casing, addresses exactly equal.
  bool sameAs(const BlockedSender& other) const;

  bool operator==(const BlockedSender&) const = default;
};

}  // namespace lw
