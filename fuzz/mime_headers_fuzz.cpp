// Any bytes as the header fields and body of a gated article: encoded words, wire header fields,
// quoted-printable and flowed bodies, Content-Type parameters, Date and From headers and the
// choice of the article's charset never fault.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "core/charset/charset_registry.h"
#include "core/render/gateway_headers.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lw::CharsetCodecRegistry registry = lw::CharsetCodecRegistry::standard();
  const lw::fuzz::FuzzInput input(data, size);
  const QString field = input.latin1();
  const QString text = input.text();
  const QString cp866 = QStringLiteral("CP866");

  (void)lw::decodeEncodedWords(field, registry);
  (void)lw::decodeEncodedWords(text, registry);
  (void)lw::decodeWireHeaderField(field, registry, cp866, std::nullopt);
  (void)lw::decodeWireHeaderField(field, registry, cp866, QStringLiteral("KOI8-R"));
  (void)lw::decodeQuotedPrintableBody(input.bytes());
  (void)lw::decodeFlowed(text, input.first() & 1);
  (void)lw::contentTypeParameter(field, QStringLiteral("charset"));
  (void)lw::contentTypeParameter(field, QStringLiteral("format"));
  (void)lw::parseRfc5322Date(field);
  const lw::MessageAddressee from = lw::parseFromHeader(text);
  (void)lw::withoutShowTo(from, QStringLiteral("All"));

  const QList<QString> pieces = input.pieces(3);
  lw::ArticleCharsetMemory memory;
  (void)lw::gatewayCharset(registry, lw::mimeCharsetParameter(pieces[0]), cp866, pieces[1],
                           input.first() & 2, memory, pieces[2].toLatin1(), {pieces[1]},
                           input.first() & 4);
  return 0;
}
