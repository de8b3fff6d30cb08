// Any bytes as a received packet: reading never faults or reads outside the input, every message
// lies inside it in order, and mapping, re-reading and the raw view of each message work.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "core/charset/charset_registry.h"
#include "ftn/message_mapper.h"
#include "ftn/pkt_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lw::CharsetCodecRegistry registry = lw::CharsetCodecRegistry::standard();
  static const lw::AreaCharsetFor charsetFor = lw::areaCharsetFallback({}, QStringLiteral("CP866"));
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const lw::PktFile file = lw::readPkt(bytes);
    const char* next = bytes.constData() + 58;
    for (const lw::PackedMessage& m : file.messages()) {
      if (m.raw().data() != next) std::abort();
      next = m.raw().data() + m.raw().size();
      if (next > bytes.constData() + bytes.size()) std::abort();
      const lw::IncomingMessage in = lw::mapPackedMessage(
          m, QDateTime(), registry, QStringLiteral("CP866"), charsetFor, file.header(), 1);
      const std::optional<lw::PackedMessage> again = lw::readPackedMessage(*in.rawBytes());
      if (!again || again->raw() != m.raw()) std::abort();
      if (!lw::renderRawPackedMessage(*in.rawBytes(), *registry.lookup(u"CP866"))) std::abort();
    }
  } catch (const lw::PktFormatError&) {
    if (size >= 58 && (data[18] == 2 && data[19] == 0)) std::abort();
  }
  return 0;
}
