// Any bytes as one message fetched from an IMAP folder, header and body as the session splits
// them (the header up to the first empty line, the body with its transfer encoding undone),
// through the message parser in both dialects, for a folder and for the netmail mailbox: it
// throws nothing, a message it gives keeps the folder, the UID and the server it was given, and
// the charset memory stays within its bound of keys.
//
// The input: one byte of options (bit 0 the Synchronet dialect, bit 1 the netmail mailbox), then
// the message.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/charset/charset_registry.h"
#include "core/render/gateway_headers.h"
#include "fuzz/fuzz_input.h"
#include "imap/client_session.h"
#include "imap/message_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lw::CharsetCodecRegistry registry = lw::CharsetCodecRegistry::standard();
  const lw::fuzz::FuzzInput input(data, size);
  const QByteArray bytes = input.rest();
  const lw::ImapDialect dialect =
      (input.first() & 1) ? lw::ImapDialect::synchronet : lw::ImapDialect::larkwing;
  const std::optional<QString> area =
      (input.first() & 2) ? std::nullopt : std::optional<QString>(QStringLiteral("FIDO.TEST"));

  qsizetype cut = bytes.indexOf("\r\n\r\n");
  qsizetype skip = 4;
  const qsizetype lf = bytes.indexOf("\n\n");
  if (lf >= 0 && (cut < 0 || lf < cut)) {
    cut = lf;
    skip = 2;
  }
  lw::ImapFetchedMessage fetched;
  fetched.uid = 4711;
  fetched.headers = lw::parseImapHeaderFields(cut < 0 ? bytes : bytes.left(cut + skip / 2));
  if (cut >= 0) {
    fetched.body = lw::decodeImapBody(fetched.headers, bytes.mid(cut + skip));
    fetched.text = QString::fromUtf8(*fetched.body);
  }

  lw::ArticleCharsetMemory memory;
  const QDateTime arrived = QDateTime::fromMSecsSinceEpoch(1797209252000LL, QTimeZone::utc());
  const std::optional<lw::IncomingMessage> message =
      lw::parseImapMessage(fetched, area, arrived, memory, registry, dialect, 7);
  if (message) {
    if (message->area() != area || message->serverId() != 7) std::abort();
    if (message->articleNumber() != std::optional<qint64>(4711)) std::abort();
  }
  if (memory.size() > lw::ArticleCharsetMemory::kMaxKeys) std::abort();
  (void)lw::parseImapRfcFrom(input.latin1());
  return 0;
}
