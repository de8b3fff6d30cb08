#include "backend/settings/blocked_sender.h"

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/text/text.h"

namespace lw {

std::optional<BlockedSender> BlockedSender::decode(const QString& line) {
  const QStringList parts = line.split(u'|');
  if (parts.size() < 3 || parts[0] != u"v1") return std::nullopt;
  const QString name = trimText(parts[1]);
  if (name.isEmpty()) return std::nullopt;
  return BlockedSender{name, trimText(parts[2])};
}

QList<BlockedSender> BlockedSender::decodeAll(const QStringList& lines) {
  QList<BlockedSender> out;
  for (const QString& line : lines) {
    if (auto sender = decode(line)) out << *sender;
  }
  return out;
}

QString BlockedSender::field(const QString& text) {
  QString out = text;
  out.replace(u'|', u' ');
  return trimText(out);
}

QString BlockedSender::encode() const {
  return QStringLiteral("v1|") + field(name) + u'|' + field(address);
}

bool BlockedSender::sameAs(const BlockedSender& other) const {
  return asciiLowerCase(name) == asciiLowerCase(other.name) && address == other.address;
}

bool BlockedSender::matches(const MessageAddressee& sender) const {
  if (asciiLowerCase(field(name)) != asciiLowerCase(field(sender.name()))) return false;
  const QString own = field(address);
  if (own.isEmpty()) return true;
  const QString theirs = field(sender.addressText());
  if (theirs.isEmpty()) return true;
  const std::optional<FtnAddress> ownFtn = FtnAddress::tryParse(own);
  const std::optional<FtnAddress> theirFtn = FtnAddress::tryParse(theirs);
  if (ownFtn && theirFtn) return ownFtn->matches(*theirFtn);
  return asciiLowerCase(own) == asciiLowerCase(theirs);
}

}  // namespace lw
