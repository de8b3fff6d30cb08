#include "backend/settings/blocked_sender.h"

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

}  // namespace lw
