// Any bytes through every codec of the registry: decoding and encoding never fault, a single-byte
// code page gives one character per byte, and its decoding re-encoded reads back the same
// wherever the code page defines the byte.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "core/charset/charset_registry.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lw::CharsetCodecRegistry registry = lw::CharsetCodecRegistry::standard();
  const lw::fuzz::FuzzInput input(data, size);
  const QByteArray& bytes = input.bytes();
  for (const QString& name : registry.canonicalNames()) {
    const lw::CharsetCodecPtr codec = registry.lookup(name);
    if (!codec) std::abort();
    const QString text = codec->decode(bytes, [](const QString&) {});
    const QByteArray again = codec->encode(text, [](const QString&) {});
    if (const auto* single = dynamic_cast<const lw::SingleByteCharsetCodec*>(codec.get())) {
      if (text.size() != bytes.size() || again.size() != bytes.size()) std::abort();
      const QString back = codec->decode(again);
      for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (text[i] != QChar(0xFFFD) && back[i] != text[i]) std::abort();
      }
    }
    (void)codec->encode(input.text());
  }
  // The bytes as a charset name and as a Content-Type value.
  const QString name = input.latin1();
  (void)registry.lookup(name);
  (void)registry.decode(bytes, name, QStringLiteral("CP866"));
  (void)lw::mimeCharsetParameter(name);
  return 0;
}
