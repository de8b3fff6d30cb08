/*
 * Produces the raw view of a message, from its stored bytes where a codec is found for them and
 * otherwise pieced together from the parsed fields.
 */
#include "backend/reader/raw_message_text.h"

#include "core/charset/charset_registry.h"
#include "ftn/pkt_reader.h"

namespace lw {

namespace {
namespace raw_message_text_detail {

constexpr qsizetype kSeenByLineLimit = 79;

}  // namespace raw_message_text_detail
}  // namespace

QStringList seenByLines(const QList<FtnAddress>& seenBy) {
  QStringList lines;
  QString line;
  for (const FtnAddress& a : seenBy) {
    const QString entry = QString::number(a.net()) + QLatin1Char('/') + QString::number(a.node());
    // The 1 is the space before the entry. "SEEN-BY: " takes 9 characters, so with entries like
    // 5020/1042, also 9, seven entries fill 78 and the eighth starts a new line.
    if (!line.isEmpty() &&
        line.size() + 1 + entry.size() <= raw_message_text_detail::kSeenByLineLimit) {
      line += QLatin1Char(' ') + entry;
      continue;
    }
    if (!line.isEmpty()) lines.append(line);
    line = QStringLiteral("SEEN-BY: ") + entry;
  }
  if (!line.isEmpty()) lines.append(line);
  return lines;
}

QString rawMessageText(const MessageBody& body, const CharsetCodecRegistry& registry) {
  if (body.rawBytes()) {
    if (const CharsetCodecPtr codec = registry.lookup(body.body().codec())) {
      if (std::optional<QString> packed = renderRawPackedMessage(*body.rawBytes(), *codec)) {
        return *packed;
      }
      QString text = codec->decode(*body.rawBytes());
      // The pairs must go first; replacing each CR alone beforehand would turn every CR LF into
      // two line ends.
      text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
      return text;
    }
  }
  // Also reached when raw bytes exist but the registry does not know their codec.
  QStringList lines = body.rawHeaderLines();
  if (body.extras()) {
    for (const FtnKludge& kludge : body.extras()->kludges()) {
      for (const QString& value : kludge.second) {
        lines.append(QLatin1Char('@') + kludge.first + QStringLiteral(": ") + value);
      }
    }
  }
  lines.append(QString());
  lines.append(body.body().text());
  if (body.extras()) lines.append(seenByLines(body.extras()->seenBy()));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace lw
